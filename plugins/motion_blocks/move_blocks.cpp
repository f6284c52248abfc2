// The single-axis move blocks: MC_MOVEABSOLUTE_I, MC_MOVERELATIVE_I and
// MC_MOVEVELOCITY_I. Each queues one move on the card and follows it, cycle
// by cycle, through the command state the card reports.
#include <cstring>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "zorvex/motion.h"

namespace ostrel {
namespace {

// Pins of the position moves.
enum PositionPin {
  kAxisPin = 0,
  kExecute = 1,
  kPosition = 2,
  kVelocity = 3,
  kMoveOption = 4,
  kProfileSelect = 5,
  kBufferMode = 6,
  kDone = 7,
  kBusy = 8,
  kActive = 9,
  kAborted = 10,
  kError = 11,
  kErrorId = 12,
};
// MC_MOVEVELOCITY_I: the same places, with ContinuousUpdate at 2 and
// InVelocity in place of Done.
constexpr int kContinuousUpdate = 2;

struct PositionInstance {
  uint8_t prevExecute;
  uint16_t card;
  uint16_t axis;
  double position;
  double velocity;
  uint16_t moveOption;
  uint8_t profileSelect;
  uint32_t bufferMode;
  FbOutputs out;
  uint8_t idle;
  int32_t axisState;
  int32_t axisError;
  uint16_t stateWord;
  uint8_t profileSent;
  int32_t lastResult;
  uint32_t id;
  int32_t cmdState;
  uint8_t bufferSent;
  uint8_t issued;
  uint16_t group;
  int32_t groupWord;
};
// The block table states the instance size and the offset of idle, so a field added, resized or
// moved here stops the build until the table agrees. The relative move shares this struct, hence
// its row must match the absolute one.
static_assert(sizeof(PositionInstance) == kBlocks[kMcMoveAbsolute - 1].instanceBytes);
static_assert(offsetof(PositionInstance, idle) == kBlocks[kMcMoveAbsolute - 1].idleOffset);
static_assert(kBlocks[kMcMoveRelative - 1].instanceBytes == kBlocks[kMcMoveAbsolute - 1].instanceBytes);
static_assert(kBlocks[kMcMoveRelative - 1].idleOffset == kBlocks[kMcMoveAbsolute - 1].idleOffset);

struct VelocityInstance {
  uint8_t prevExecute;
  uint16_t card;
  uint16_t axis;
  double velocity;
  uint16_t moveOption;
  uint8_t unnamedInput;
  uint32_t bufferMode;
  FbOutputs out;
  uint8_t idle;
  int32_t axisState;
  int32_t axisError;
  uint16_t stateWord;
  int32_t lastResult;
  uint32_t id;
  int32_t cmdState;
  uint8_t issued;
  uint16_t group;
  int32_t groupWord;
  int32_t motionState;
};
// Unlike the position moves, the struct may be smaller than the table's size; only the offset of
// idle must match exactly.
static_assert(sizeof(VelocityInstance) <= kBlocks[kMcMoveVelocity - 1].instanceBytes);
static_assert(offsetof(VelocityInstance, idle) == kBlocks[kMcMoveVelocity - 1].idleOffset);

template <class Inst>
void WriteOutputs(const Pins& p, const Inst& s) {
  p.SetU8(kDone, s.out.done);
  p.SetU8(kBusy, s.out.busy);
  p.SetU8(kActive, s.out.active);
  p.SetU8(kAborted, s.out.aborted);
  p.SetU8(kError, s.out.error);
  p.SetI32(kErrorId, s.out.errorId);
}

// The rising edge of every move: the inputs latched, the axis checked (the
// error path when it fails), the outputs cleared and Busy set.
template <class Inst>
bool LatchStart(const Pins& p, Inst& s, uint8_t* profileInput) {
  s.velocity = p.F64(kVelocity);
  s.moveOption = p.U16(kMoveOption);
  *profileInput = p.U8(kProfileSelect);
  s.bufferMode = p.U8(kBufferMode);
  // Cleared on each rising edge, so the work step queues a new move instead of polling the id of
  // the previous one.
  s.issued = 0;
  return StartOnAxis(p, kAxisPin, s);
}

// Asks the axis's group: 0 when it belongs to none, else the error path taken.
template <class Inst>
bool NotInGroup(Inst& s) {
  uint16_t group = kNoGroup;
  int32_t word = 0;
  // Asked just before the first move is queued, not while it is followed. A failed call and a
  // found group both end in the error path, so the caller only has to return on false.
  s.lastResult = ECAT_McGetAxisGroupStates_PLC(s.card, s.axis, &group, &word);
  if (s.lastResult != 0) {
    FbFail(s, s.lastResult);
    return false;
  }
  s.group = group;
  s.groupWord = word;
  if (group != kNoGroup) {
    FbFail(s, kErrInGroup);
    return false;
  }
  return true;
}

// The axis states read under command states 3 and 5.
template <class Inst>
auto AxisStatesReader(Inst& s) {
  // The lambda holds s by reference and also leaves the readings in the instance. It is meant for
  // use within the same cycle, while the Instance guard that owns s is alive.
  return [&s](EndStates* st) {
    int32_t r = ECAT_McGetAxisStates_PLC(s.card, s.axis, &s.axisState, &s.axisError, &s.stateWord);
    s.lastResult = r;
    // Filled in whatever the call returned; r tells whether the values are fresh.
    st->state = s.axisState;
    st->error = s.axisError;
    return r;
  };
}

// ---- MC_MOVEABSOLUTE_I, MC_MOVERELATIVE_I ----

void PositionWork(PositionInstance& s, bool absolute) {
  // One step of a position move, run on the rising edge and again in later cycles while the move
  // is followed. The first pass that gets the axis slot queues the move and keeps its id; later
  // passes ask the card for that id's command state and let FbPollCmdState turn it into outputs.
  if (!LatchedAxis(s)) return;
  FbLockGuard claim(AxisSlot(AxisRef{s.card, s.axis}));
  // Another block is inside its device calls for this axis. Nothing is sent and the outputs stay
  // as they are, so a later cycle tries again.
  if (!claim.owned()) return;
  if (!s.issued) {
    if (!NotInGroup(s)) return;
    uint32_t id = 0;
    s.lastResult = ECAT_McAxisMove_PLC(s.card, s.axis, s.bufferSent, absolute ? 1 : 0, s.position, s.velocity,
                                       s.moveOption, s.profileSent, &id);
    if (s.lastResult != 0) return FbFail(s, s.lastResult);
    s.id = id;
    // Set only after the card accepted the move, since from here on s.id is what gets polled. The
    // first poll comes with the next call.
    s.issued = 1;
    return;
  }
  int32_t state = 0;
  s.lastResult = ECAT_McGetAxisCmdState_PLC(s.card, s.axis, s.id, &state);
  // A failed poll is no error of the move: the result is kept in lastResult and the outputs do not
  // change.
  if (s.lastResult != 0) return;  // polled again next cycle
  s.cmdState = state;
  FbPollCmdState(s, state, AxisStatesReader(s));
}

void PositionStart(const Pins& p, PositionInstance& s, bool absolute) {
  s.position = p.F64(kPosition);
  if (!LatchStart(p, s, &s.profileSelect)) return;
  // Input 1 is sent as 2, and every other value as 1.
  s.profileSent = s.profileSelect == 1 ? 2 : 1;
  // Input modes 0, 1 and 4 are sent as 0, 1 and 2. Any other, such as 2 or 3, takes the error path
  // before a move is queued.
  switch (s.bufferMode) {
    case 0:
    case 1:
      s.bufferSent = static_cast<uint8_t>(s.bufferMode);
      break;
    case 4:
      s.bufferSent = 2;
      break;
    default:
      return FbFail(s, kErrBufferMode);
  }
  // With the axis slot free, the move is queued in the same cycle as the edge.
  PositionWork(s, absolute);
}

void PositionCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args, bool absolute) {
  Pins p(db, args);
  Instance<PositionInstance> inst(data);
  PositionInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kExecute) != 0, [&] { PositionStart(p, s, absolute); }, [&] { PositionWork(s, absolute); });
  WriteOutputs(p, s);
}

// ---- MC_MOVEVELOCITY_I ----

void VelocityWork(const Pins& p, VelocityInstance& s) {
  // One step of a velocity move: queue it once, then poll its command state. Unlike a position
  // move it reads the velocity pin again while it runs, and so needs the pins as well as the
  // instance.
  if (!LatchedAxis(s)) return;
  FbLockGuard claim(AxisSlot(AxisRef{s.card, s.axis}));
  if (!claim.owned()) return;
  if (!s.issued) {
    if (!NotInGroup(s)) return;
    uint32_t id = 0;
    s.lastResult = ECAT_McAxisMoveVel_PLC(s.card, s.axis, s.velocity, s.moveOption, &id);
    if (s.lastResult != 0) return FbFail(s, s.lastResult);
    s.id = id;
    s.issued = 1;
    // Active shows in the cycle that queues the move, before the first state poll.
    s.out.active = 1;
    return;
  }
  int32_t state = 0;
  s.lastResult = ECAT_McGetAxisCmdState_PLC(s.card, s.axis, s.id, &state);
  if (s.lastResult != 0) return;
  s.cmdState = state;
  double velocity = p.F64(kVelocity);
  // s.velocity holds the last velocity sent, so a change is sent once. With 10 sent and 12 on the
  // pin, a new move goes out and s.velocity becomes 12; next cycle the two are equal and nothing
  // is sent.
  if (static_cast<int8_t>(p.U8(kContinuousUpdate)) == 1 && velocity != s.velocity &&
      (state == kCmdActive || state == kCmdWaiting)) {
    s.velocity = velocity;
    uint32_t id = 0;
    s.lastResult = ECAT_McAxisMoveVel_PLC(s.card, s.axis, s.velocity, s.moveOption, &id);
    if (s.lastResult != 0) return FbFail(s, s.lastResult);
    // Later polls follow the replacing move. The switch below still uses the state read for the
    // earlier id in this cycle.
    s.id = id;
  }
  switch (state) {
    case kCmdDone:
      // All outputs drop, since InVelocity takes the place of Done and a finished command no
      // longer holds a velocity.
      s.out = FbOutputs{};
      break;
    case kCmdActive: {
      int32_t motion = 0;
      // Without a motion state the outputs of the last cycle stand.
      if (ECAT_McGetAxisMotionState(s.card, s.axis, &motion) != 0) break;
      s.motionState = motion;
      // A motion state of 0 gives InVelocity, Busy and Active; any other gives Busy and Active
      // only, so InVelocity can drop again while the move goes on.
      s.out = FbShow(motion == 0 ? 1 : 0, 1, 1);  // InVelocity at constant velocity
      break;
    }
    case kCmdWaiting:
      s.out = FbShow(0, 1, 0);
      break;
    case kCmdAborted:
    case kCmdEnded:
      FbEndedCmdState(s, state, AxisStatesReader(s), kErrAxisDisabled);
      break;
    default:
      break;
  }
}

void VelocityStart(const Pins& p, VelocityInstance& s) {
  if (!LatchStart(p, s, &s.unnamedInput)) return;
  // Only mode 0 is accepted, as ECAT_McAxisMoveVel_PLC is given no buffer mode.
  if (s.bufferMode != 0) return FbFail(s, kErrBufferMode);
  VelocityWork(p, s);
}

void VelocityCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<VelocityInstance> inst(data);
  VelocityInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kExecute) != 0, [&] { VelocityStart(p, s); }, [&] { VelocityWork(p, s); });
  WriteOutputs(p, s);
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MC_MOVEABSOLUTE_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                         const uint16_t* args) {
  // The last argument is all that separates this block from the relative move: it becomes the 1 or
  // 0 passed to ECAT_McAxisMove_PLC.
  return Handle(kMcMoveAbsolute, command, db, cls, inst, args, [&] { PositionCycle(db, inst, args, true); });
}

OSTREL_EXPORT uint32_t MC_MOVERELATIVE_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                         const uint16_t* args) {
  return Handle(kMcMoveRelative, command, db, cls, inst, args, [&] { PositionCycle(db, inst, args, false); });
}

OSTREL_EXPORT uint32_t MC_MOVEVELOCITY_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                         const uint16_t* args) {
  return Handle(kMcMoveVelocity, command, db, cls, inst, args, [&] { VelocityCycle(db, inst, args); });
}
