/*
 * Answers the housekeeping commands that the blocks share, from one table row per block, and
 * exports the block names and the handlers of the stub blocks. Compile-time checks first tie the
 * hand-written block numbers to the rows. A handler passes its command to CommonCommand and runs
 * its own cycle only when that returns false. Class data must go through the class initialisation
 * before a ClassLock is made on it, since the lock is the first word of that memory.
 */
#include "block_table.h"

#include <sched.h>

#include <atomic>
#include <cstring>
#include <string_view>

namespace ostrel {
namespace {

// Gives the 1-based row of a name, or 0 when the table lacks it. MC_HOME_I stands at i = 2 and so
// gives 3, which is kMcHome. No block number is 0, so a misspelt name fails its check too.
constexpr int RowOf(const char* name) {
  for (int i = 0; i < kBlockCount; ++i) {
    if (std::string_view(kBlocks[i].name) == name) return i + 1;
  }
  return 0;
}
// A row inserted or moved shifts the numbers of the rows behind it, and a handler would then
// answer with another block's sizes. These checks stop the build until the enum agrees with the
// table again.
static_assert(RowOf("MC_MOVEABSOLUTE_I") == kMcMoveAbsolute);
static_assert(RowOf("MC_MOVERELATIVE_I") == kMcMoveRelative);
static_assert(RowOf("MC_MOVEVELOCITY_I") == kMcMoveVelocity);
static_assert(RowOf("MC_HOME_I") == kMcHome && RowOf("MC_POWER_I") == kMcPower);
static_assert(RowOf("MC_READACTUALPOSITION_I") == kMcReadActualPosition && RowOf("MC_READAXISERROR_I") == kMcReadAxisError);
static_assert(RowOf("MC_READBOOLPARAMETER_I") == kMcReadBoolParameter && RowOf("MC_READPARAMETER_I") == kMcReadParameter);
static_assert(RowOf("MC_READSTATUS_I") == kMcReadStatus && RowOf("MC_RESET_I") == kMcReset && RowOf("MC_STOP_I") == kMcStop);
static_assert(RowOf("MC_WRITEBOOLPARAMETER_I") == kMcWriteBoolParameter);
static_assert(RowOf("MC_WRITEPARAMETER_I") == kMcWriteParameter);
static_assert(RowOf("MC_READDIGITALINPUT_I") == kMcReadDigitalInput && RowOf("MC_READDIGITALOUTPUT_I") == kMcReadDigitalOutput);
static_assert(RowOf("MC_WRITEDIGITALOUTPUT_I") == kMcWriteDigitalOutput);
static_assert(RowOf("MC_READACTUALVELOCITY_I") == kMcReadActualVelocity && RowOf("MC_READAXISINFO_I") == kMcReadAxisInfo);
static_assert(RowOf("MC_SETPOSITION_I") == kMcSetPosition && RowOf("MCV_AXISASSIGN_I") == kMcvAxisAssign);
static_assert(RowOf("MC_READMOTIONSTATE_I") == kMcReadMotionState && RowOf("MCV_HALT_I") == kMcvHalt);
static_assert(RowOf("EM_INITMASTER_I") == kEmInitMaster);
static_assert(RowOf("EM_READSDO_I") == kEmReadSdo && RowOf("EM_WRITESDO_I") == kEmWriteSdo);
static_assert(RowOf("EM_READLOCALDIALL_I") == kEmReadLocalDiAll && RowOf("EM_WRITELOCALDOALL_I") == kEmWriteLocalDoAll);
static_assert(RowOf("EM_READSERIALNO_I") == kEmReadSerialNo && RowOf("EM_WRITECMDTIMEOUT_I") == kEmWriteCmdTimeout);
static_assert(RowOf("EM_HEARTBEAT_I") == kEmHeartbeat && RowOf("XN4_TEST_GET") == kXn4TestGet);
static_assert(RowOf("EM_READPDO_I") == kEmReadPdo && RowOf("EM_WRITEPDO_I") == kEmWritePdo);
static_assert(RowOf("MC_ADDAXISTOGROUP_I") == kMcAddAxisToGroup && RowOf("MC_REMOVEAXISFROMGROUP_I") == kMcRemoveAxisFromGroup);
static_assert(RowOf("MC_UNGROUPALLAXIS_I") == kMcUngroupAllAxis && RowOf("MC_GRPENABLE_I") == kMcGrpEnable);
static_assert(RowOf("MC_GRPREADACTPOS_I") == kMcGrpReadActPos && RowOf("MC_GRPREADACTVEL_I") == kMcGrpReadActVel);
static_assert(RowOf("MC_GRPREADSTATUS_I") == kMcGrpReadStatus && RowOf("MC_GRPREADERROR_I") == kMcGrpReadError);
static_assert(RowOf("MC_GRPRESET_I") == kMcGrpReset && RowOf("MC_GRPSTOP_I") == kMcGrpStop);
static_assert(RowOf("MC_MOVELINEARABSOLUTE_I") == kMcMoveLinearAbsolute && RowOf("MC_MOVELINEARRELATIVE_I") == kMcMoveLinearRelative);
static_assert(RowOf("MC_MOVECIRCABS_I") == kMcMoveCircAbs && RowOf("MC_MOVECIRCREL_I") == kMcMoveCircRel);
static_assert(RowOf("MC_GRPINTERRUPT_I") == kMcGrpInterrupt && RowOf("MC_GRPCONTINUE_I") == kMcGrpContinue);
static_assert(RowOf("MCV_GRPHALT_I") == kMcvGrpHalt && RowOf("MC_GRPDISABLE_I") == kMcGrpDisable);
static_assert(RowOf("MCV_INCPATHLOADFILECSV_I") == kMcvIncPathLoadFileCsv && RowOf("MCV_GRPMOVEINCPATH_I") == kMcvGrpMoveIncPath);
static_assert(RowOf("MCV_CSVFILE_OPEN_I") == kMcvCsvFileOpen && RowOf("MCV_CSVFILE_CLOSE_I") == kMcvCsvFileClose);
static_assert(RowOf("MCV_CSVFILE_ADDPOINT_I") == kMcvCsvFileAddPoint);
// The array would accept fewer rows than kBlockCount and zero the rest, so the last row must be
// the named one.
static_assert(RowOf("XN4_TEST_GET") == kBlockCount);

// Gives atomic access to a word inside plain memory; classData must be aligned for a uint32_t.
std::atomic_ref<uint32_t> LockWord(void* classData) { return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(classData)); }

}  // namespace

const BlockRow* Row(int index) { return index >= 1 && index <= kBlockCount ? &kBlocks[index - 1] : nullptr; }

// The index is not checked here, unlike in Row: it must lie in 1..kBlockCount.
bool CommonCommand(int index, uint16_t command, void* classData, void* instanceData, uint32_t* result) {
  return CommonCommand(kBlocks[index - 1], command, classData, instanceData, result);
}

bool CommonCommand(const BlockRow& row, uint16_t command, void* classData, void* instanceData, uint32_t* result) {
  *result = 0;
  switch (command) {
    case Z8FB_EXECUTE:
      // A stub has no cycle, so its execute counts as answered with 0; for other blocks false
      // hands the command back to the handler.
      return row.stub;
    case Z8FB_CLASS_SIZE:
      *result = row.classBytes;
      return true;
    case Z8FB_INSTANCE_SIZE:
      *result = row.instanceBytes;
      return true;
    case Z8FB_INIT_CLASS:
      // Blocks without class data have 0 bytes in their row and are skipped. For the others the
      // memory must hold the size reported by Z8FB_CLASS_SIZE, as all of it is cleared.
      if (row.classBytes && classData) {
        std::memset(classData, 0, row.classBytes);
        ClassLock::Init(classData);
      }
      return true;
    case Z8FB_END_CLASS:
      // The lock is a word of the class data: nothing to free.
      return true;
    case Z8FB_INIT_INSTANCE:
      if (instanceData) {
        std::memset(instanceData, 0, row.instanceBytes);
        // The flag goes in after the clearing, which would wipe it. For MC_MOVEABSOLUTE_I, 80
        // bytes become 0 and then byte 44 becomes 1; an offset of -1 leaves the instance all zero.
        if (row.idleOffset >= 0) static_cast<uint8_t*>(instanceData)[row.idleOffset] = 1;
      }
      return true;
    case Z8FB_IS_FUNCTION:
      *result = 1;
      return true;
    default:
      // 1, 7, 8 and every command above 9.
      return true;
  }
}

// Spins until the word goes from 0 to 1. The lock is not recursive: a thread that takes it twice
// on the same class data waits for itself forever.
ClassLock::ClassLock(void* classData) : word_(static_cast<uint32_t*>(classData)) {
  auto w = LockWord(word_);
  for (;;) {
    // Set again on each round, because a failed exchange overwrites it with the value found.
    uint32_t expected = 0;
    if (w.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
    sched_yield();
  }
}

// The release pairs with the acquire in the constructor, so the next holder sees what was written
// under the lock.
ClassLock::~ClassLock() { LockWord(word_).store(0, std::memory_order_release); }

// Marks the lock free without looking at its state, so it must not run while a ClassLock is held
// on this data.
void ClassLock::Init(void* classData) { LockWord(classData).store(0, std::memory_order_release); }

}  // namespace ostrel

OSTREL_EXPORT uint32_t FbDll_IsValid() { return 1; }

// The name belongs to the static table and must not be freed. Indexes run from 1 to 66; 0 and 67
// give null.
OSTREL_EXPORT const char* FbDll_GetBlockName(int32_t index) {
  const ostrel::BlockRow* row = ostrel::Row(index);
  return row ? row->name : nullptr;
}

// The blocks that answer only the sizes, their initialisation and command 9.
#define OSTREL_STUB(index, block)                                                                           \
  static_assert(ostrel::kBlocks[(index) - 1].stub && std::string_view(ostrel::kBlocks[(index) - 1].name) == #block); \
  OSTREL_EXPORT uint32_t block(uint16_t command, Z8STR_DBTABLE*, void* classData, void* instanceData,        \
                              const uint16_t*) {                                                           \
    uint32_t result = 0;                                                                                   \
    ostrel::CommonCommand(index, command, classData, instanceData, &result);                              \
    return result;                                                                                         \
  }

// Number and name must belong to the same stub row, or the build stops. The stubs ignore what
// CommonCommand returns, since for a stub row it is true whatever the command.
OSTREL_STUB(1, MC_GEARIN_I)
OSTREL_STUB(2, MC_GEAROUT_I)
OSTREL_STUB(5, MC_MOVEADDITIVE_I)
OSTREL_STUB(8, MC_PHASING_I)
OSTREL_STUB(32, MC_HALT_I)
OSTREL_STUB(35, EM_GROUPENABLE_I)
OSTREL_STUB(57, EM_WRITECMDBUFF)
OSTREL_STUB(58, EM_READCMDBUFFE)
