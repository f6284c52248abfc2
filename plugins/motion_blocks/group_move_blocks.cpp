// The group moves: MC_MOVELINEARABSOLUTE_I and MC_MOVELINEARRELATIVE_I (a
// straight line to an end point), MC_MOVECIRCABS_I and MC_MOVECIRCREL_I (an
// arc). Each pair runs one frame, the position mode the only difference:
// the rising edge latches the inputs, one move goes to the card's group and
// is then followed, cycle by cycle, through the command state it reports.
#include <algorithm>
#include <cstring>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "zorvex/motion.h"

namespace ostrel {
namespace {

constexpr int32_t kErrTransitionMode = -2104;
constexpr int32_t kErrCircleCount = -2105;
constexpr int32_t kErrCircleMode = -2106;
constexpr int32_t kErrGroupDisabled = -2011;
constexpr uint16_t kLineCapacity = 32;
constexpr uint16_t kCircleCapacity = 3;

// What the card is asked to do with the move before it: BufferMode as the
// block takes it and as it is sent, one table per pair.
struct BufferRow {
  uint8_t input;
  uint8_t sent;
};
constexpr BufferRow kLineBuffers[] = {{0, 0}, {1, 1}, {4, 2}};
constexpr BufferRow kCircleBuffers[] = {{1, 1}, {4, 2}};
constexpr uint8_t kTransitionNone = 0;
constexpr uint8_t kTransitionParameter = 10;

// The line's end point, one coordinate per group axis.
struct LineTarget {
  double position[kLineCapacity];
  uint16_t count;
};

// The arc: its vector, its end point and the circle value of mode 3.
struct CircleTarget {
  double vector[kCircleCapacity];
  double endPoint[kCircleCapacity];
  double circleValue;
  uint16_t vectorCount;
  uint16_t endCount;
  uint16_t sendCount;
  uint8_t circMode;
  uint8_t direction;
};

// The inputs and state every group move keeps, then its target.
template <class Target>
struct GroupMoveInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint8_t sent;
  uint8_t profileSelect;
  uint16_t card;
  uint16_t group;
  double velocity;
  uint16_t moveOption;
  uint8_t transitionMode;
  uint8_t bufferSent;
  uint16_t transitionParameter;
  uint16_t groupOption;
  uint32_t bufferMode;
  FbOutputs out;
  int32_t groupState;
  int32_t groupError;
  int32_t lastResult;
  uint32_t id;
  int32_t cmdState;
  uint16_t thirdWord;
  uint8_t profileSent;
  Target target;
};
using LineInstance = GroupMoveInstance<LineTarget>;
using CircleInstance = GroupMoveInstance<CircleTarget>;
OSTREL_INSTANCE_OF(LineInstance, kMcMoveLinearAbsolute);
OSTREL_INSTANCE_OF(LineInstance, kMcMoveLinearRelative);
OSTREL_INSTANCE_OF(CircleInstance, kMcMoveCircAbs);
OSTREL_INSTANCE_OF(CircleInstance, kMcMoveCircRel);

// Where each pair keeps its pins.
struct MovePins {
  int8_t group, execute, velocity, moveOption, profileSelect, bufferMode, transitionMode, transitionParameter;
  OutputPins out;
};
constexpr MovePins kLinePins{0, 1, 4, 5, 6, 7, 8, 9, {10, 11, 12, 13, 14, 15}};
constexpr MovePins kCirclePins{0, 1, 8, 9, 10, 11, 12, 13, {14, 15, 16, 17, 18, 19}};
enum LinePin { kPosition = 2, kPositionCount = 3 };
enum CirclePin { kCircMode = 2, kCircleVector = 3, kVectorCount = 4, kEndPoint = 5, kEndCount = 6, kDirection = 7 };

// Up to `capacity` LREAL elements of an array pin into `to` (zeros after
// them); the number of elements that lay inside their table before the cut.
uint32_t LatchArray(const Pins& p, int pin, int countPin, double* to, uint16_t capacity) {
  PinSpan span = p.Array(pin, sizeof(double), p.Count(countPin), Z8T_VAR64);
  std::fill(to, to + capacity, 0.0);
  if (span.data) std::memcpy(to, span.data, std::min<uint32_t>(span.count, capacity) * sizeof(double));
  return span.count;
}

// The caller's fourth EndPoint element: the circle value of mode 3.
bool FourthElement(const Pins& p, double* value) {
  PinSpan span = p.Array(kEndPoint, sizeof(double), p.Count(kEndCount), Z8T_VAR64);
  if (span.count < 4) return false;
  std::memcpy(value, span.data + 3 * sizeof(double), sizeof(double));
  return true;
}

template <class Inst>
void LatchCommon(const Pins& p, const MovePins& at, Inst& s) {
  s.sent = 0;
  s.velocity = p.F64(at.velocity);
  s.moveOption = p.U16(at.moveOption);
  s.profileSelect = p.U8(at.profileSelect);
  s.bufferMode = p.U8(at.bufferMode);
  s.transitionMode = p.U8(at.transitionMode);
  s.transitionParameter = p.U16(at.transitionParameter);
}

// BufferMode, then TransitionMode, by the pair's table: false (the error
// path taken) for a value the pair refuses.
template <class Inst, size_t N>
bool MapInputs(Inst& s, const BufferRow (&buffers)[N]) {
  s.profileSent = s.profileSelect == 1 ? 2 : 1;
  const BufferRow* row =
      std::find_if(buffers, buffers + N, [&](const BufferRow& r) { return r.input == s.bufferMode; });
  if (row == buffers + N) {
    FbFail(s, kErrBufferMode);
    return false;
  }
  s.bufferSent = row->sent;
  if (s.transitionMode == kTransitionNone) {
    s.groupOption = 0;
  } else if (s.transitionMode == kTransitionParameter) {
    s.groupOption = s.transitionParameter;
  } else {
    FbFail(s, kErrTransitionMode);
    return false;
  }
  return true;
}

int32_t Send(LineInstance& s, uint8_t positionMode, uint32_t* id) {
  return ECAT_McGroupMoveLine_PLC(s.card, s.group, s.bufferSent, positionMode, s.target.position, s.target.count,
                                  s.velocity, s.moveOption, s.profileSent, s.groupOption, id);
}

int32_t Send(CircleInstance& s, uint8_t positionMode, uint32_t* id) {
  const CircleTarget& t = s.target;
  return ECAT_McGroupMoveCircular_PLC(s.card, s.group, s.bufferSent, positionMode, t.circMode, t.direction,
                                      t.circleValue, t.vector, t.endPoint, t.sendCount, s.velocity, s.moveOption,
                                      s.profileSent, s.groupOption, id);
}

// The group's states, read when the command ended without completing.
template <class Inst>
auto GroupStatesReader(Inst& s) {
  return [&s](EndStates* st) {
    int32_t r = ECAT_McGetGroupStates_PLC(s.card, s.group, &s.groupState, &s.groupError, &s.thirdWord);
    s.lastResult = r;
    st->state = s.groupState;
    st->error = s.groupError;
    return r;
  };
}

// With the group's move slot: the move sent once, then its command state.
template <class Inst>
void MoveWork(Inst& s, uint8_t positionMode) {
  if (!LatchedGroup(s)) return;
  FbLockGuard claim(GroupMoveSlot(GroupRef{s.card, s.group}));
  if (!claim.owned()) return;  // tried again next cycle
  if (!s.sent) {
    uint32_t id = 0;
    s.lastResult = Send(s, positionMode, &id);
    if (s.lastResult != 0) return FbFail(s, s.lastResult);
    s.id = id;
    s.sent = 1;
    return;
  }
  int32_t state = 0;
  s.lastResult = ECAT_McGetGroupCmdState_PLC(s.card, s.group, s.id, &state);
  if (s.lastResult != 0) return;  // asked again next cycle
  s.cmdState = state;
  FbPollCmdState(s, state, GroupStatesReader(s), kErrGroupDisabled);
}

void LineStart(const Pins& p, LineInstance& s, uint8_t positionMode) {
  LatchCommon(p, kLinePins, s);
  uint32_t n = LatchArray(p, kPosition, kPositionCount, s.target.position, kLineCapacity);
  s.target.count = static_cast<uint16_t>(std::min<uint32_t>(n, kLineCapacity));
  if (!StartOnGroup(p, kLinePins.group, s)) return;
  if (!MapInputs(s, kLineBuffers)) return;
  MoveWork(s, positionMode);
}

void CircleStart(const Pins& p, CircleInstance& s, uint8_t positionMode) {
  LatchCommon(p, kCirclePins, s);
  CircleTarget& t = s.target;
  t.circMode = p.U8(kCircMode);
  t.direction = p.U8(kDirection);
  t.vectorCount = static_cast<uint16_t>(
      std::min<uint32_t>(LatchArray(p, kCircleVector, kVectorCount, t.vector, kCircleCapacity), kCircleCapacity));
  t.endCount = static_cast<uint16_t>(
      std::min<uint32_t>(LatchArray(p, kEndPoint, kEndCount, t.endPoint, kCircleCapacity), kCircleCapacity));
  if (!StartOnGroup(p, kCirclePins.group, s)) return;
  t.circleValue = 0.0;
  if (t.circMode == 3) {
    if (!FourthElement(p, &t.circleValue)) return FbFail(s, kErrCircleCount);
  } else if (t.circMode > 1) {
    return FbFail(s, kErrCircleMode);
  }
  t.sendCount = std::min(t.vectorCount, t.endCount);
  if (!MapInputs(s, kCircleBuffers)) return;
  MoveWork(s, positionMode);
}

template <class Inst, class Start>
void MoveCycle(const Pins& p, void* data, const MovePins& at, uint8_t positionMode, Start start) {
  Instance<Inst> inst(data);
  Inst& s = inst.s;
  FbExecuteCycle(
      s, p.U8(at.execute) != 0, [&] { start(p, s, positionMode); }, [&] { MoveWork(s, positionMode); });
  WriteOutputs(p, at.out, s.out);
}

constexpr uint8_t kAbsolute = 1;
constexpr uint8_t kRelative = 0;

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MC_MOVELINEARABSOLUTE_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                               const uint16_t* args) {
  return Handle(kMcMoveLinearAbsolute, command, db, cls, inst, args,
                [&] { MoveCycle<LineInstance>(Pins(db, args), inst, kLinePins, kAbsolute, LineStart); });
}

OSTREL_EXPORT uint32_t MC_MOVELINEARRELATIVE_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                               const uint16_t* args) {
  return Handle(kMcMoveLinearRelative, command, db, cls, inst, args,
                [&] { MoveCycle<LineInstance>(Pins(db, args), inst, kLinePins, kRelative, LineStart); });
}

OSTREL_EXPORT uint32_t MC_MOVECIRCABS_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                        const uint16_t* args) {
  return Handle(kMcMoveCircAbs, command, db, cls, inst, args,
                [&] { MoveCycle<CircleInstance>(Pins(db, args), inst, kCirclePins, kAbsolute, CircleStart); });
}

OSTREL_EXPORT uint32_t MC_MOVECIRCREL_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                        const uint16_t* args) {
  return Handle(kMcMoveCircRel, command, db, cls, inst, args,
                [&] { MoveCycle<CircleInstance>(Pins(db, args), inst, kCirclePins, kRelative, CircleStart); });
}
