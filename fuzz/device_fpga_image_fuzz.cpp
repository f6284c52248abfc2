// FPGA configuration files of any content and length, sent to the virtual
// card: the download ends, sends the file's bytes from 256 on in blocks of
// at most 256 and then its first 256 bytes (zero-filled) as the closing
// block, and leaves the progress at 100. The input's first byte picks a
// firmware status for the flash mailbox now and then.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "card_driver/flash_sim.h"
#include "card_driver/virtual_card.h"
#include "virtual_card_fuzz.h"
#include "zorvex/flash.h"

namespace {

std::string g_file;

bool Setup() {
  if (!fuzzing::OpenVirtualCard("device-fpga-image-fuzz")) return false;
  char name[] = "/tmp/device-fpga-image-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return false;
  close(fd);
  g_file = name;
  atexit([] { unlink(g_file.c_str()); });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready || size == 0) return 0;
  cardsim::Card* card = cardsim::CardAt(0);
  const uint8_t pick = data[0];
  cardsim::FlashFault fault;
  if (pick >= 0xF0) fault = {true, static_cast<uint32_t>(pick & 7) << 8, (pick & 8) != 0, false};
  card->SetFlashFault(fault);
  cardsim::flash::ClearFpgaBlocks(*card);
  const uint8_t* file = data + 1;
  const size_t fileBytes = size - 1;
  if (FILE* f = fopen(g_file.c_str(), "wb")) {
    if (fileBytes) fwrite(file, 1, fileBytes, f);
    fclose(f);
  } else {
    return 0;
  }
  const int32_t r = ECAT_WriteDeviceXilinx(0, g_file.c_str());
  uint8_t progress = 0;
  if (ECAT_GetDeviceXilinx_Process(0, &progress) != 0 || progress != 100) abort();
  if (fault.active) {
    card->SetFlashFault({});
    return 0;
  }
  if (r != 0) abort();
  std::vector<uint8_t> sent;
  const auto blocks = cardsim::flash::FpgaBlocks(*card);
  if (blocks.empty()) abort();
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    if (blocks[i].sequence != i || blocks[i].bytes.empty() || blocks[i].bytes.size() > 256) abort();
    sent.insert(sent.end(), blocks[i].bytes.begin(), blocks[i].bytes.end());
  }
  std::vector<uint8_t> rest(file + (fileBytes > 256 ? 256 : fileBytes), file + fileBytes);
  if (sent != rest) abort();
  std::vector<uint8_t> first(256, 0);
  std::memcpy(first.data(), file, fileBytes < 256 ? fileBytes : 256);
  if (blocks.back().bytes != first || blocks.back().sequence != blocks.size() - 1) abort();
  return 0;
}
