// The plug-in's block table and the commands every handler answers alike.
#pragma once

#include <cstdint>

#include "handlers.h"
#include "z8/z8plugin.h"

namespace ostrel {

constexpr int kBlockCount = 66;

// One row per block, in the order the kernel asks for the names.
struct BlockRow {
  const char* name;
  uint16_t instanceBytes;
  uint16_t classBytes;
  int16_t idleOffset;  // where command 6 sets the idle flag; -1 none
  bool stub;           // answers 3, 6 and 9, and nothing else
};

inline constexpr int16_t kNoIdle = -1;

// Instance and class bytes as the kernel is told them; idle offsets of the
// blocks whose idle flag command 6 sets (the blocks' own layouts put it there).
inline constexpr BlockRow kBlocks[kBlockCount] = {
    {"MC_GEARIN_I", 4, 0, kNoIdle, true},
    {"MC_GEAROUT_I", 4, 0, kNoIdle, true},
    {"MC_HOME_I", 88, 0, kNoIdle, false},
    {"MC_MOVEABSOLUTE_I", 80, 0, 44, false},
    {"MC_MOVEADDITIVE_I", 4, 0, kNoIdle, true},
    {"MC_MOVERELATIVE_I", 80, 0, 44, false},
    {"MC_MOVEVELOCITY_I", 88, 0, 36, false},
    {"MC_PHASING_I", 4, 0, kNoIdle, true},
    {"MC_POWER_I", 64, 220, kNoIdle, false},
    {"MC_READACTUALPOSITION_I", 8, 0, kNoIdle, false},
    {"MC_READAXISERROR_I", 24, 0, kNoIdle, false},
    {"MC_READBOOLPARAMETER_I", 16, 0, kNoIdle, false},
    {"MC_READPARAMETER_I", 32, 0, kNoIdle, false},
    {"MC_READSTATUS_I", 12, 0, kNoIdle, false},
    {"MC_RESET_I", 28, 0, kNoIdle, false},
    {"MC_STOP_I", 44, 2072, kNoIdle, false},
    {"MC_WRITEBOOLPARAMETER_I", 24, 0, kNoIdle, false},
    {"MC_WRITEPARAMETER_I", 56, 0, kNoIdle, false},
    {"EM_READSDO_I", 36, 0, kNoIdle, false},
    {"EM_WRITESDO_I", 36, 40, kNoIdle, false},
    {"EM_READLOCALDIALL_I", 4, 0, kNoIdle, false},
    {"EM_WRITELOCALDOALL_I", 4, 0, kNoIdle, false},
    {"MC_READDIGITALINPUT_I", 8, 0, kNoIdle, false},
    {"MC_READDIGITALOUTPUT_I", 8, 0, kNoIdle, false},
    {"MC_WRITEDIGITALOUTPUT_I", 24, 0, kNoIdle, false},
    {"MC_READACTUALVELOCITY_I", 8, 0, kNoIdle, false},
    {"MC_READAXISINFO_I", 32, 0, kNoIdle, false},
    {"MC_SETPOSITION_I", 72, 0, kNoIdle, false},
    {"MCV_AXISASSIGN_I", 360, 0, kNoIdle, false},
    {"EM_MASTEROPMODE", 0, 0, kNoIdle, false},
    {"EM_INITMASTER_I", 76, 40, kNoIdle, false},
    {"MC_HALT_I", 32, 0, 16, true},
    {"MC_READMOTIONSTATE_I", 24, 0, kNoIdle, false},
    {"EM_READSERIALNO_I", 16, 0, kNoIdle, false},
    {"EM_GROUPENABLE_I", 32, 0, kNoIdle, true},
    {"MC_ADDAXISTOGROUP_I", 64, 0, kNoIdle, false},
    {"MC_REMOVEAXISFROMGROUP_I", 64, 0, kNoIdle, false},
    {"MC_UNGROUPALLAXIS_I", 64, 0, kNoIdle, false},
    {"MC_GRPENABLE_I", 76, 0, kNoIdle, false},
    {"MC_GRPREADACTPOS_I", 8, 0, kNoIdle, false},
    {"MC_GRPREADACTVEL_I", 8, 0, kNoIdle, false},
    {"MC_GRPREADSTATUS_I", 16, 0, kNoIdle, false},
    {"MC_GRPREADERROR_I", 16, 0, kNoIdle, false},
    {"MC_GRPRESET_I", 28, 0, kNoIdle, false},
    {"MC_GRPSTOP_I", 40, 536, kNoIdle, false},
    {"MC_MOVELINEARABSOLUTE_I", 336, 0, kNoIdle, false},
    {"MC_MOVELINEARRELATIVE_I", 344, 0, kNoIdle, false},
    {"MC_MOVECIRCABS_I", 152, 0, kNoIdle, false},
    {"MC_MOVECIRCREL_I", 152, 0, kNoIdle, false},
    {"MC_GRPINTERRUPT_I", 200, 0, kNoIdle, false},
    {"MC_GRPCONTINUE_I", 40, 0, kNoIdle, false},
    {"MCV_INCPATHLOADFILECSV_I", 588, 0, kNoIdle, false},
    {"MCV_GRPMOVEINCPATH_I", 40, 0, kNoIdle, false},
    {"MCV_CSVFILE_OPEN_I", 0, 0, kNoIdle, false},
    {"MCV_CSVFILE_CLOSE_I", 0, 0, kNoIdle, false},
    {"MCV_CSVFILE_ADDPOINT_I", 0, 0, kNoIdle, false},
    {"EM_WRITECMDBUFF", 24, 0, 12, true},
    {"EM_READCMDBUFFE", 8, 0, kNoIdle, true},
    {"EM_WRITECMDTIMEOUT_I", 24, 0, kNoIdle, false},
    {"EM_HEARTBEAT_I", 28, 0, kNoIdle, false},
    {"MCV_HALT_I", 28, 0, kNoIdle, false},
    {"MCV_GRPHALT_I", 36, 0, kNoIdle, false},
    {"MC_GRPDISABLE_I", 32, 0, kNoIdle, false},
    {"EM_READPDO_I", 12, 0, kNoIdle, false},
    {"EM_WRITEPDO_I", 28, 0, kNoIdle, false},
    {"XN4_TEST_GET", 16, 0, kNoIdle, false},
};

// Block indexes of the handlers built so far.
enum Block : int {
  kMcHome = 3,
  kMcMoveAbsolute = 4,
  kMcMoveRelative = 6,
  kMcMoveVelocity = 7,
  kMcPower = 9,
  kMcReadActualPosition = 10,
  kMcReadAxisError = 11,
  kMcReadBoolParameter = 12,
  kMcReadParameter = 13,
  kMcReadStatus = 14,
  kMcReset = 15,
  kMcStop = 16,
  kMcWriteBoolParameter = 17,
  kMcWriteParameter = 18,
  kEmReadSdo = 19,
  kEmWriteSdo = 20,
  kEmReadLocalDiAll = 21,
  kEmWriteLocalDoAll = 22,
  kMcReadDigitalInput = 23,
  kMcReadDigitalOutput = 24,
  kMcWriteDigitalOutput = 25,
  kMcReadActualVelocity = 26,
  kMcReadAxisInfo = 27,
  kMcSetPosition = 28,
  kMcvAxisAssign = 29,
  kEmInitMaster = 31,
  kMcReadMotionState = 33,
  kEmReadSerialNo = 34,
  kMcAddAxisToGroup = 36,
  kMcRemoveAxisFromGroup = 37,
  kMcUngroupAllAxis = 38,
  kMcGrpEnable = 39,
  kMcGrpReadActPos = 40,
  kMcGrpReadActVel = 41,
  kMcGrpReadStatus = 42,
  kMcGrpReadError = 43,
  kMcGrpReset = 44,
  kMcGrpStop = 45,
  kMcMoveLinearAbsolute = 46,
  kMcMoveLinearRelative = 47,
  kMcMoveCircAbs = 48,
  kMcMoveCircRel = 49,
  kMcGrpInterrupt = 50,
  kMcGrpContinue = 51,
  kMcvIncPathLoadFileCsv = 52,
  kMcvGrpMoveIncPath = 53,
  kMcvCsvFileOpen = 54,
  kMcvCsvFileClose = 55,
  kMcvCsvFileAddPoint = 56,
  kEmWriteCmdTimeout = 59,
  kEmHeartbeat = 60,
  kMcvHalt = 61,
  kMcvGrpHalt = 62,
  kMcGrpDisable = 63,
  kEmReadPdo = 64,
  kEmWritePdo = 65,
  kXn4TestGet = 66,
};

// The handler exported beside the table: the kernel never finds it by an
// index, yet it answers every command as the listed blocks do.
inline constexpr BlockRow kReadM8R40Row = {"ECAT_READ_M8R40", 12, 0, kNoIdle, false};

// Row `index` (1..66), or null.
const BlockRow* Row(int index);

// Commands 1 to 9 and above 9, as every handler answers them: true with the
// answer in `result`, false for command 0 of a block that runs a cycle.
bool CommonCommand(int index, uint16_t command, void* classData, void* instanceData, uint32_t* result);
bool CommonCommand(const BlockRow& row, uint16_t command, void* classData, void* instanceData, uint32_t* result);

// The lock of a block's class data: a word at the start of the class data,
// taken by spinning (held only around the class's own tables).
class ClassLock {
 public:
  explicit ClassLock(void* classData);
  ~ClassLock();
  ClassLock(const ClassLock&) = delete;
  ClassLock& operator=(const ClassLock&) = delete;

  static void Init(void* classData);

 private:
  uint32_t* word_;
};

}  // namespace ostrel
