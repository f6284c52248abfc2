// The master and device blocks: EM_INITMASTER_I brings the card's master
// into operation. Every card number here is an input of its own, not an
// axis reference.
#include <chrono>
#include <cstring>

#include "block_table.h"
#include "card_driver/debug_output.h"
#include "device_class.h"
#include "exec_frame.h"
#include "pins.h"
#include "zorvex/motion.h"
#include "zorvex/network.h"
#include "zorvex/zorvex.h"

namespace ostrel {
namespace {

constexpr int32_t kErrCardNumber = -1201;
constexpr int32_t kErrCardInUse = -2024;
constexpr int32_t kMasterPreOp = 2;
constexpr int32_t kMasterOp = 8;

uint32_t NowMs() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// ---- EM_INITMASTER_I ----

enum InitMasterPin { kImCard = 0, kImExecute, kImTask1, kImTask2, kImTask3, kImDone, kImBusy, kImError, kImErrorId };
constexpr OutputPins kInitMasterOut{kImDone, kImBusy, -1, -1, kImError, kImErrorId};

struct InitMasterInstance {
  uint16_t card;
  uint8_t prevExecute;
  uint16_t taskValue1;
  uint8_t taskValue2;
  uint32_t taskValue3;
  FbOutputs out;
  uint8_t idle;
  int32_t words[5];  // the operation task's state: error, running, word, master state, word
  int32_t lastResult;
  uint8_t opened;
  uint8_t stopped;
  uint8_t waitingForStart;
  uint8_t startSent;
  uint32_t failTick;
  uint8_t marked;  // this instance holds the card's in-use mark
};
OSTREL_INSTANCE_OF(InitMasterInstance, kEmInitMaster);
static_assert(DeviceClass::kBytes <= kBlocks[kEmInitMaster - 1].classBytes);

// A step's result: 0 done; -1201 ends the block in error; anything else
// leaves it busy, the step tried again next cycle.
bool StepFailed(InitMasterInstance& s, int32_t r) {
  s.lastResult = r;
  if (r == 0) return false;
  s.failTick = NowMs();
  if (r == kErrCardNumber) FbFail(s, r);
  return true;
}

void InitMasterRelease(InitMasterInstance& s, void* cls) {
  if (!s.marked || !cls || s.card >= kCards) return;
  DeviceClass(cls).Release(s.card);
  s.marked = 0;
}

void InitMasterStep(InitMasterInstance& s) {
  if (!s.opened) {
    if (!StepFailed(s, ECAT_OpenDevice(s.card))) s.opened = 1;
    return;
  }
  if (!s.stopped) {
    if (!StepFailed(s, ECAT_StopDeviceOpTask(s.card))) {
      s.stopped = 1;
      s.waitingForStart = 1;
    }
    return;
  }
  int32_t* w = s.words;
  if (StepFailed(s, ECAT_GetDeviceOpTaskState_PLC(s.card, &w[0], &w[1], &w[2], &w[3], &w[4]))) return;
  if (w[0] < 0) s.startSent = 0;
  if (w[3] == kMasterPreOp && !s.startSent) {
    if (!StepFailed(s, ECAT_StartDeviceOpTask_PLC(s.card, s.taskValue1, s.taskValue2, s.taskValue3))) {
      s.waitingForStart = 0;
      s.startSent = 1;
    }
  } else if (w[3] == kMasterOp && !s.waitingForStart) {
    s.out = FbShow(1, 0, 0);
  }
}

void InitMasterStart(const Pins& p, InitMasterInstance& s, void* cls) {
  s.card = p.U16(kImCard);
  s.taskValue1 = p.U16(kImTask1);
  s.taskValue2 = p.U8(kImTask2);
  s.taskValue3 = p.U32(kImTask3);
  s.opened = s.stopped = s.waitingForStart = s.startSent = 0;
  s.out = FbOutputs{};
  if (s.card >= kCards) return FbFail(s, kErrCardNumber);
  s.out = FbShow(0, 1, 0);
  if (!cls || !DeviceClass(cls).Claim(s.card)) return FbFail(s, kErrCardInUse);
  s.marked = 1;
  if (StepFailed(s, ECAT_OpenDevice(s.card))) return;
  s.opened = 1;
  if (StepFailed(s, ECAT_StopDeviceOpTask(s.card))) return;
  s.stopped = 1;
  s.waitingForStart = 1;
}

void InitMasterCycle(Z8STR_DBTABLE* db, void* cls, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<InitMasterInstance> inst(data);
  InitMasterInstance& s = inst.s;
  bool execute = p.U8(kImExecute) != 0;
  if (!execute && !s.idle) {
    // A start in progress is given up.
    s.out = FbOutputs{};
    s.idle = 1;
    InitMasterRelease(s, cls);
  } else if (!s.prevExecute && execute && !s.out.busy) {
    s.idle = 0;
    InitMasterStart(p, s, cls);
  } else if (execute && s.out.busy) {
    InitMasterStep(s);
  }
  s.prevExecute = execute ? 1 : 0;
  WriteOutputs(p, kInitMasterOut, s.out);
}

// Command 7: the operation task is stopped when this instance opened the
// card, and a mark it still holds is given back.
void InitMasterEnd(void* cls, void* data) {
  Instance<InitMasterInstance> inst(data);
  InitMasterInstance& s = inst.s;
  if (s.opened && s.card < kCards) ECAT_StopDeviceOpTask(s.card);
  InitMasterRelease(s, cls);
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t EM_INITMASTER_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                       const uint16_t* args) {
  if (command == Z8FB_END_CLASS) {
    carddrv::OutputDebugText("---- EM_InitMaster Class Exit ---\n");
    return 0;
  }
  if (command == Z8FB_END_INSTANCE) {
    if (inst) InitMasterEnd(cls, inst);
    return 0;
  }
  return Handle(kEmInitMaster, command, db, cls, inst, args, [&] { InitMasterCycle(db, cls, inst, args); });
}
