// A CSV path file of any bytes under a name of any bytes, loaded by
// MCV_INCPATHLOADFILECSV_I into a table of the virtual card: a load that
// ends Done has sent the file whole, the card's text is the file's bytes and
// BytesLoaded their count; a load that fails touches nothing outside the
// CSV folder. The file's lines are then read by the card as a path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "card_driver/motion_sim.h"
#include "csv_files.h"
#include "fuzz_input.h"
#include "handlers.h"
#include "scratch_folder.h"
#include "virtual_card_fuzz.h"
#include "vm_fixture.h"
#include "z8/z8plugin.h"

namespace {

bool g_cardOpen = false;
std::string g_base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  g_cardOpen = fuzzing::OpenVirtualCard("motion_blocks_csv_fuzz");
  UseScratchFolder(argc, argv);
  g_base = std::string(getenv("CORVANE_ROOT") ? getenv("CORVANE_ROOT") : "") + "/base";
  ostrel::SetCsvBaseFolder(g_base);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_cardOpen) return 0;
  InScratchFolder scratch;
  fuzzing::Input in(data, size);
  const uint8_t nameBytes = in.Take<uint8_t>() % 24;
  std::string name;
  for (uint8_t i = 0; i < nameBytes; ++i) name.push_back(static_cast<char>(in.Take<uint8_t>()));
  const uint16_t table = in.Take<uint8_t>() % 17;
  std::string content;
  while (!in.empty()) content.push_back(static_cast<char>(in.Take<uint8_t>()));

  std::error_code ec;
  std::filesystem::create_directories(g_base + "/Motion/CSV", ec);
  const std::string path = ostrel::CsvPath(g_base + "/Motion/CSV", name);
  bool written = false;
  if (!path.empty()) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
      written = std::fclose(f) == 0 && written;
    }
  }

  z8test::VmLayout layout;
  layout.strings = 2;
  layout.stringMax = 255;
  z8test::VmMachine vm(layout);
  // Card, Execute, FileName, Table, Done, Busy, Error, ErrorID, SystemError, BytesLoaded.
  // The number of words stands before them.
  const uint16_t list[11] = {10, 1, 1, 1, 2, 2, 3, 4, 3, 4, 5};
  const uint16_t* args = list + 1;
  vm.setS(1, name);
  vm.setH(2, table);
  uint8_t inst[588] = {};
  MCV_INCPATHLOADFILECSV_I(6, vm.db(), nullptr, inst, nullptr);
  vm.setB(1, 1);
  for (int cycle = 0; cycle < 200; ++cycle) {
    MCV_INCPATHLOADFILECSV_I(0, vm.db(), nullptr, inst, args);
    if (!vm.b(3)) break;  // not busy
  }
  const bool done = vm.b(2) != 0;
  if (done) {
    if (!written || table > 15) __builtin_trap();
    if (static_cast<int32_t>(vm.d(5)) != static_cast<int32_t>(content.size())) __builtin_trap();
    if (cardsim::motion::ProfileText(*cardsim::CardAt(0), table) != content) __builtin_trap();
    std::vector<std::vector<double>> points;
    cardsim::motion::ParseProfileText(content, 2, &points);
  } else if (written && table <= 15 && !vm.b(4)) {
    __builtin_trap();  // neither done nor failed
  }
  MCV_INCPATHLOADFILECSV_I(7, vm.db(), nullptr, inst, args);
  ostrel::CsvCloseAll();
  return 0;
}
