// MC_HOME_I runs the drive's homing procedure; MC_SETPOSITION_I makes a given
// position the axis's position by the same means (homing method 37: the
// current position becomes the home position). Both follow the axis until
// it stands still with its home state set; a per-axis flag keeps a second
// homing off the axis meanwhile.
#include <atomic>
#include <cstring>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "zorvex/motion.h"

namespace ostrel {
namespace {

constexpr uint32_t kHomeHere = 37;  // homing method: the current position is the home position
constexpr int kHomingFlag = 2;       // byte of FbAxisFlags

enum HomePin {
  kAxisPin = 0,
  kExecute = 1,
  kPosition = 2,
  kProfile1 = 3,
  kProfile2 = 4,
  kProfile3 = 5,
  kHomeOption = 6,
  kLatchedOnly = 7,
};
constexpr OutputPins kHomeOut{8, 9, 10, 11, 12, 13};
enum SetPositionPin { kRelative = 3 };
constexpr OutputPins kSetPositionOut{4, 5, -1, -1, 6, 7};

// What both blocks keep of the command they follow.
struct HomingState {
  FbOutputs out;
  uint16_t homeState;
  uint16_t stateWord;
  int32_t axisState;
  int32_t axisError;
  int32_t lastResult;
  uint16_t group;
  uint8_t flagSet;  // this instance set the axis's homing flag
  int32_t groupWord;
};

struct HomeInstance {
  uint8_t prevExecute;
  uint8_t latchedOnly;
  uint16_t card;
  uint16_t axis;
  uint8_t idle;
  uint8_t issued;
  double position;
  double profile[3];
  uint32_t homeOption;
  HomingState h;
};
OSTREL_INSTANCE_OF(HomeInstance, kMcHome);

struct SetPositionInstance {
  uint8_t prevExecute;
  uint8_t relative;
  uint16_t card;
  uint16_t axis;
  uint8_t idle;
  uint8_t issued;
  double position;
  double actual;
  double target;
  HomingState h;
};
OSTREL_INSTANCE_OF(SetPositionInstance, kMcSetPosition);

// The handshake's view of either instance.
template <class Inst>
struct Frame {
  Inst& s;
  uint8_t& prevExecute = s.prevExecute;
  uint8_t& idle = s.idle;
  FbOutputs& out = s.h.out;
  uint16_t& card = s.card;
  uint16_t& axis = s.axis;
};

// The flag is tested and set under the axis's slot, so two homings never
// both start; the end of an instance clears it without the slot (the slot
// may be another task's at that moment), so every touch of it is atomic.
std::atomic_ref<uint8_t> HomingFlag(uint16_t card, uint16_t axis) {
  return std::atomic_ref<uint8_t>(FbAxisFlags[card * kAxesPerCard + axis].bytes[kHomingFlag]);
}

template <class Inst>
void SetFlag(Inst& s, bool on) {
  HomingFlag(s.card, s.axis).store(on ? 1 : 0);
  s.h.flagSet = on ? 1 : 0;
}

int32_t SendHoming(HomeInstance& s) {
  return ECAT_McAxisHome_PLC(s.card, s.axis, s.homeOption, s.position, s.profile[0], s.profile[1], s.profile[2]);
}
int32_t SendHoming(SetPositionInstance& s) {
  return ECAT_McAxisHome_PLC(s.card, s.axis, kHomeHere, s.target, 0.0, 0.0, 0.0);
}

// The cycle work of a busy block, under the axis's slot.
template <class Inst>
void HomingWork(Inst& s, bool showsActive) {
  Frame<Inst> f{s};
  if (!LatchedAxis(f)) return;
  FbLockGuard claim(AxisSlot(AxisRef{s.card, s.axis}));
  if (!claim.owned()) return;
  HomingState& h = s.h;
  if (!s.issued) {
    uint16_t group = kNoGroup;
    int32_t word = 0;
    h.lastResult = ECAT_McGetAxisGroupStates_PLC(s.card, s.axis, &group, &word);
    if (h.lastResult != 0) return FbFail(f, h.lastResult);
    h.group = group;
    h.groupWord = word;
    if (group != kNoGroup || HomingFlag(s.card, s.axis).load() != 0) return FbFail(f, kErrInGroup);
    h.lastResult = SendHoming(s);
    if (h.lastResult != 0) return FbFail(f, h.lastResult);
    s.issued = 1;
    SetFlag(s, true);
    if (showsActive) h.out.active = 1;
    return;
  }
  h.lastResult = ECAT_McGetAxisStates_PLC(s.card, s.axis, &h.axisState, &h.axisError, &h.stateWord);
  if (h.lastResult != 0) return;
  switch (h.axisState) {
    case kAxisErrorStop:
      SetFlag(s, false);
      return FbFail(f, h.axisError);
    case kAxisDisabled:
    case kAxisStopping:
      SetFlag(s, false);
      h.out = FbOutputs{};
      h.out.aborted = showsActive ? 1 : 0;
      return;
    case 1: {
      int16_t homed = 0;
      h.lastResult = ECAT_McGetAxisHomeState(s.card, s.axis, &homed);
      if (h.lastResult != 0) return;
      h.homeState = static_cast<uint16_t>(homed);
      if (homed == 1) {
        SetFlag(s, false);
        h.out = FbShow(1, 0, 0);
      }
      return;
    }
    case 4:
      SetFlag(s, true);
      h.out = FbShow(0, 1, showsActive ? 1 : 0);
      return;
    default:
      return;
  }
}

// The rising edge common to both: the reference checked, Busy set.
template <class Inst>
bool HomingStart(const Pins& p, Inst& s) {
  Frame<Inst> f{s};
  s.issued = 0;
  s.h.homeState = 0;
  return StartOnAxis(p, kAxisPin, f);
}

void HomeCycle(const Pins& p, void* data) {
  Instance<HomeInstance> inst(data);
  HomeInstance& s = inst.s;
  Frame<HomeInstance> f{s};
  FbExecuteCycle(
      f, p.U8(kExecute) != 0,
      [&] {
        s.position = p.F64(kPosition);
        s.profile[0] = p.F64(kProfile1);
        s.profile[1] = p.F64(kProfile2);
        s.profile[2] = p.F64(kProfile3);
        s.homeOption = p.U32(kHomeOption);
        s.latchedOnly = p.U8(kLatchedOnly);
        if (HomingStart(p, s)) HomingWork(s, true);
      },
      [&] { HomingWork(s, true); });
  WriteOutputs(p, kHomeOut, s.h.out);
}

void SetPositionCycle(const Pins& p, void* data) {
  Instance<SetPositionInstance> inst(data);
  SetPositionInstance& s = inst.s;
  Frame<SetPositionInstance> f{s};
  FbExecuteCycle(
      f, p.U8(kExecute) != 0,
      [&] {
        s.position = p.F64(kPosition);
        s.relative = p.U8(kRelative);
        if (!HomingStart(p, s)) return;
        s.target = s.position;
        if (s.relative == 1) {
          s.h.lastResult = ECAT_McGetAxisActualPos_Ex(s.card, s.axis, &s.actual);
          if (s.h.lastResult != 0) return FbFail(f, s.h.lastResult);
          s.target = s.actual + s.position;
        }
        HomingWork(s, false);
      },
      [&] { HomingWork(s, false); });
  WriteOutputs(p, kSetPositionOut, s.h.out);
}

// The end of an instance whose homing still holds the axis's flag gives it up.
template <class Inst>
uint32_t HomingEnd(void* data) {
  Instance<Inst> inst(data);
  Inst& s = inst.s;
  if (s.h.flagSet && InRange(AxisRef{s.card, s.axis})) SetFlag(s, false);
  s.h.flagSet = 0;
  return 0;
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MC_HOME_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  if (command == Z8FB_END_INSTANCE && inst) return HomingEnd<HomeInstance>(inst);
  return Handle(kMcHome, command, db, cls, inst, args, [&] { HomeCycle(Pins(db, args), inst); });
}

OSTREL_EXPORT uint32_t MC_SETPOSITION_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                        const uint16_t* args) {
  if (command == Z8FB_END_INSTANCE && inst) return HomingEnd<SetPositionInstance>(inst);
  return Handle(kMcSetPosition, command, db, cls, inst, args, [&] { SetPositionCycle(Pins(db, args), inst); });
}
