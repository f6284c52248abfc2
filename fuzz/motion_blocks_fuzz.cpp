// The axis, group, master, device, CSV file and path blocks on argument
// lists, structured areas and pin values from downloaded code: whatever the
// indices, offsets, counts, values and file names, a handler reads and
// writes only inside the database and its own instance and class data, and
// files only inside the CSV folder of a scratch base folder. No card is
// open, so every device call answers at once; the group member records are
// filled with any numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "csv_files.h"
#include "fuzz_input.h"
#include "handlers.h"
#include "motion_state.h"
#include "scratch_folder.h"
#include "vm_fixture.h"
#include "z8/z8plugin.h"

using fuzzing::Input;

namespace {

const BlockHandler kHandlers[] = {
    MC_MOVEABSOLUTE_I,       MC_MOVERELATIVE_I,      MC_MOVEVELOCITY_I,      MC_POWER_I,
    MC_RESET_I,              MC_STOP_I,              MCV_HALT_I,             MC_HOME_I,
    MC_SETPOSITION_I,        MC_READACTUALPOSITION_I, MC_READACTUALVELOCITY_I, MC_READPARAMETER_I,
    MC_READBOOLPARAMETER_I,  MC_READAXISERROR_I,     MC_READSTATUS_I,        MC_READMOTIONSTATE_I,
    MC_READAXISINFO_I,       MC_WRITEPARAMETER_I,    MC_WRITEBOOLPARAMETER_I, MC_READDIGITALINPUT_I,
    MC_READDIGITALOUTPUT_I,  MC_WRITEDIGITALOUTPUT_I, MCV_AXISASSIGN_I,  EM_INITMASTER_I,
    EM_READSDO_I,            EM_WRITESDO_I,          EM_READPDO_I,           EM_WRITEPDO_I,
    EM_READLOCALDIALL_I,     EM_WRITELOCALDOALL_I,   EM_READSERIALNO_I,      EM_WRITECMDTIMEOUT_I,
    EM_HEARTBEAT_I,          ECAT_READ_M8R40,        XN4_TEST_GET,           MC_ADDAXISTOGROUP_I,
    MC_REMOVEAXISFROMGROUP_I, MC_UNGROUPALLAXIS_I,   MC_GRPENABLE_I,         MC_GRPDISABLE_I,
    MC_MOVELINEARABSOLUTE_I, MC_MOVELINEARRELATIVE_I, MC_MOVECIRCABS_I,      MC_MOVECIRCREL_I,
    MC_GRPSTOP_I,            MCV_GRPHALT_I,          MC_GRPINTERRUPT_I,      MC_GRPCONTINUE_I,
    MC_GRPRESET_I,           MC_GRPREADACTPOS_I,     MC_GRPREADACTVEL_I,     MC_GRPREADSTATUS_I,
    MC_GRPREADERROR_I,
    MCV_CSVFILE_OPEN_I,      MCV_CSVFILE_ADDPOINT_I, MCV_CSVFILE_CLOSE_I,    MCV_INCPATHLOADFILECSV_I,
    MCV_GRPMOVEINCPATH_I,
};
constexpr size_t kHandlerCount = sizeof(kHandlers) / sizeof(kHandlers[0]);
constexpr size_t kMostPins = 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  UseScratchFolder(argc, argv);
  if (const char* root = getenv("CORVANE_ROOT")) ostrel::SetCsvBaseFolder(root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InScratchFolder scratch;
  Input in(data, size);
  z8test::VmLayout layout;
  layout.structBytes = in.Take<uint8_t>() % 2 ? in.Take<uint16_t>() % 400 : in.Take<uint8_t>() % 72;
  z8test::VmMachine vm(layout);
  BlockHandler h = kHandlers[in.Take<uint8_t>() % kHandlerCount];
  // Class and instance data exactly as large as the handler answers, so
  // that the sanitizer sees any access beyond them.
  std::vector<uint8_t> cls(h(2, nullptr, nullptr, nullptr, nullptr));
  std::vector<uint8_t> inst(h(3, nullptr, nullptr, nullptr, nullptr));
  void* clsData = cls.empty() ? nullptr : cls.data();
  h(4, nullptr, clsData, nullptr, nullptr);
  h(6, vm.db(), clsData, inst.data(), nullptr);
  // The number of words the call names stands before them: mostly all the
  // pins, at times fewer.
  uint16_t list[kMostPins + 1];
  list[0] = in.Take<uint8_t>() % 8 == 0 ? in.Take<uint8_t>() % (kMostPins + 1) : kMostPins;
  uint16_t* args = list + 1;
  for (uint16_t i = 0; i < kMostPins; ++i) args[i] = in.Take<uint16_t>() % 80;
  // The array count entries, lying at will: 4 of the axis blocks, 6 of the
  // PDO blocks, 3 and 4 of the group lines and readers, 4 and 6 of the arcs.
  for (size_t at : {3, 4, 6}) {
    if (in.Take<uint8_t>() % 4 == 0) args[at] = in.Take<uint16_t>();
  }
  ostrel::FbGroupMemberList& record = ostrel::FbGroupMembers[in.Take<uint8_t>() % 128];
  record.count = in.Take<uint8_t>() % 20;
  for (uint16_t& axis : record.axes) axis = in.Take<uint8_t>() % 40;
  const Z8STR_DBTABLE& area = vm.db()[Z8T_STRUCT];
  if (auto* p = static_cast<uint8_t*>(z8_resolve_n(vm.db(), area.data, area.rawSize))) {
    for (uint32_t i = 0; i < area.rawSize && !in.empty(); ++i) p[i] = in.Take<uint8_t>();
  }
  for (uint16_t i = 1; i <= 8; ++i) vm.setD(i, in.Take<uint32_t>());
  for (uint16_t i = 1; i <= 8; ++i) vm.setH(i, in.Take<uint16_t>());
  for (uint16_t i = 1; i <= 8; ++i) vm.setQ(i, in.Take<uint64_t>());
  // File names of any bytes.
  for (uint16_t i = 1; i <= 2; ++i) {
    std::string name;
    for (uint8_t n = in.Take<uint8_t>() % 17; n > 0; --n) name.push_back(static_cast<char>(in.Take<uint8_t>()));
    vm.setS(i, name);
  }
  while (!in.empty()) {
    uint8_t step = in.Take<uint8_t>();
    vm.setB(static_cast<uint16_t>(1 + step % 16), in.Take<uint8_t>());
    h(step & 0x80 ? in.Take<uint16_t>() % 16 : 0, vm.db(), clsData, inst.data(), args);
  }
  h(7, vm.db(), clsData, inst.data(), args);
  h(5, nullptr, clsData, nullptr, nullptr);
  ostrel::CsvCloseAll();
  return 0;
}
