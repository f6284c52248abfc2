// The level-driven group readers: MC_GRPREADACTPOS_I and MC_GRPREADACTVEL_I
// (one value per member into the caller's array), MC_GRPREADSTATUS_I (one
// output per group state and per motion state) and MC_GRPREADERROR_I. Each
// cycle with Enable reads afresh; without it the outputs are cleared.
#include <algorithm>
#include <cstring>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "zorvex/groups.h"
#include "zorvex/motion.h"

namespace ostrel {
namespace {

// What the card may list for one group: the values beyond are zeros.
constexpr uint16_t kCardGroupAxes = 64;
constexpr int32_t kGroupStandby = 1;
constexpr int32_t kGroupErrorStop = 2;

// Where a reader shows its result.
struct ReaderPins {
  // Pin numbers, not values, so ShowResult and ClearResult can serve blocks whose result pins lie
  // in different places: Valid is pin 5 for the value readers and pin 2 for status and error.
  int8_t valid, busy, error, errorId;
};

// Code 0 gives Valid 1 and Error 0; any other code gives Valid 0, Error 1 and the code itself.
// Busy stays 0 because a read is finished within the cycle that started it.
void ShowResult(const Pins& p, const ReaderPins& at, int32_t code) {
  p.SetU8(at.valid, code == 0 ? 1 : 0);
  p.SetU8(at.busy, 0);
  p.SetU8(at.error, code != 0 ? 1 : 0);
  p.SetI32(at.errorId, code);
}
// Not the same as ShowResult with code 0, which would raise Valid; here a disabled block shows
// neither a result nor an error.
void ClearResult(const Pins& p, const ReaderPins& at) {
  p.SetU8(at.valid, 0);
  p.SetU8(at.busy, 0);
  p.SetU8(at.error, 0);
  p.SetI32(at.errorId, 0);
}

// ---- MC_GRPREADACTPOS_I, MC_GRPREADACTVEL_I ----

enum ValuesPin { kValuesGroup = 0, kValuesEnable = 1, kCommandSource = 2, kValues = 3, kValuesCount = 4 };
constexpr ReaderPins kValuesOut{5, 6, 7, 8};

struct ValuesInstance {
  uint16_t card;
  uint16_t group;
  int32_t lastResult;
};
OSTREL_INSTANCE_OF(ValuesInstance, kMcGrpReadActPos);
OSTREL_INSTANCE_OF(ValuesInstance, kMcGrpReadActVel);

using ValuesQuery = int32_t (*)(uint16_t, uint16_t, double*, uint16_t);

// The two queries of one block; ValuesCycle picks between them each cycle by the kCommandSource
// pin.
struct ValuesSource {
  ValuesQuery actual;
  ValuesQuery command;
};
constexpr ValuesSource kPositions{ECAT_McGetGroupAxesActualPos, ECAT_McGetGroupAxesCommandPos};
constexpr ValuesSource kVelocities{ECAT_McGetGroupAxesActualVel, ECAT_McGetGroupAxesCommandVel};

// The elements of Values that lie inside their table, all to 0.0.
void ZeroValues(const PinSpan& values) {
  const double zero = 0.0;
  // A count of 0 skips the loop, so the data pointer is not used then.
  for (uint32_t i = 0; i < values.count; ++i) std::memcpy(values.data + i * sizeof(double), &zero, sizeof zero);
}

// The card answers one value per member (at most 64) and zeros beyond; the
// values land in the caller's array through a buffer of the block's own.
int32_t ReadValues(const ValuesInstance& s, ValuesQuery query, const PinSpan& values) {
  double buffer[kCardGroupAxes] = {};
  // The minimum is taken before the narrowing: 100 elements give 64, while 65540 cast first would
  // wrap to 4.
  const uint16_t length = static_cast<uint16_t>(std::min<uint32_t>(values.count, kCardGroupAxes));
  int32_t r = query(s.card, s.group, buffer, length);
  // The caller's array is still untouched here; ValuesCycle zeroes it on any failure.
  if (r != 0) return r;
  // Clears what the copy below does not reach: with 100 elements the copy fills 0 to 63, and 64 to
  // 99 stay 0.0.
  ZeroValues(values);
  if (values.data) std::memcpy(values.data, buffer, length * sizeof(double));
  return 0;
}

void ValuesCycle(const Pins& p, void* data, const ValuesSource& source) {
  Instance<ValuesInstance> inst(data);
  ValuesInstance& s = inst.s;
  // Resolved before the Enable test because the disabled path has to zero the array too.
  const PinSpan values = p.Array(kValues, sizeof(double), p.Count(kValuesCount), Z8T_VAR64);
  if (p.U8(kValuesEnable) != 1) {
    ZeroValues(values);
    return ClearResult(p, kValuesOut);
  }
  GroupRef ref;
  s.lastResult = ReadGroupRef(p, kValuesGroup, &ref);
  s.card = ref.card;
  s.group = ref.group;
  if (s.lastResult == 0) {
    // Only 0 selects the actual values; any other input selects the command values.
    s.lastResult = ReadValues(s, p.U8(kCommandSource) == 0 ? source.actual : source.command, values);
  }
  // Keeps values of an earlier cycle from standing in the array beside an error.
  if (s.lastResult != 0) ZeroValues(values);
  ShowResult(p, kValuesOut, s.lastResult);
}

// ---- MC_GRPREADSTATUS_I ----

enum StatusPin {
  // Pins 4 to 14 must stay contiguous, states first and the three motion states from 12 on,
  // because StatusCycle clears them as one range that ends just before the Error pin, 15.
  kStatusGroup = 0,
  kStatusEnable = 1,
  kGroupMoving = 4,
  kGroupHoming = 5,
  kGroupErrorStopPin = 6,
  kGroupStandbyPin = 7,
  kGroupStopping = 8,
  kGroupDisabledPin = 9,
  kGroupState6 = 10,
  kGroupPaused = 11,
  kConstantVelocity = 12,
};
constexpr ReaderPins kStatusOut{2, 3, 15, 16};
// The pin of each group state 0..7 (state 1 becomes ErrorStop when a member is off).
constexpr int8_t kStatePin[8] = {kGroupDisabledPin, kGroupStandbyPin, kGroupErrorStopPin, kGroupStopping,
                                 kGroupHoming,      kGroupMoving,     kGroupState6,       kGroupPaused};
// Motion value 0, 1 or 2 is added to kConstantVelocity and so lands on pin 12, 13 or 14.
constexpr int kMotionStates = 3;  // ConstantVelocity, Accelerating, Decelerating

struct StatusInstance {
  uint16_t card;
  uint16_t group;
  int32_t groupState;
  // Refreshed only while the group is in standby; in other states it keeps the value of an earlier
  // read.
  int32_t servoOn;
  int32_t lastResult;
};
OSTREL_INSTANCE_OF(StatusInstance, kMcGrpReadStatus);

// The state pins set; 0, or the code of the read that failed.
int32_t ReadStatus(const Pins& p, StatusInstance& s) {
  int32_t state = 0;
  int32_t r = ECAT_McGetGroupState(s.card, s.group, &state);
  if (r != 0) return r;
  s.groupState = state;
  // The check guards the table index; a state outside 0 to 7 sets no state pin, yet the motion
  // state is still read.
  if (state >= 0 && state < 8) {
    int pin = kStatePin[state];
    if (state == kGroupStandby) {
      r = ECAT_McGetGroupAxesServoOn(s.card, s.group, &s.servoOn);
      if (r != 0) return r;
      // Changes only the pin shown, 6 instead of 7; s.groupState keeps the 1 that the card
      // reported.
      if (s.servoOn != 1) pin = kGroupErrorStopPin;
    }
    p.SetU8(pin, 1);
  }
  int32_t motion = 0;
  r = ECAT_McGetGroupMotionState(s.card, s.group, &motion);
  // A state pin may already be set at this point; StatusCycle takes it back when a code is
  // returned.
  if (r != 0) return r;
  if (motion >= 0 && motion < kMotionStates) p.SetU8(kConstantVelocity + motion, 1);
  return 0;
}

void StatusCycle(const Pins& p, void* data) {
  Instance<StatusInstance> inst(data);
  StatusInstance& s = inst.s;
  // ReadStatus only sets pins, so without this clearing the pin of the previous state would stay
  // on beside the new one.
  for (int pin = kGroupMoving; pin < kConstantVelocity + kMotionStates; ++pin) p.SetU8(pin, 0);
  if (p.U8(kStatusEnable) != 1) return ClearResult(p, kStatusOut);
  GroupRef ref;
  s.lastResult = ReadGroupRef(p, kStatusGroup, &ref);
  s.card = ref.card;
  s.group = ref.group;
  if (s.lastResult == 0) s.lastResult = ReadStatus(p, s);
  if (s.lastResult != 0) {
    for (int pin = kGroupMoving; pin < kConstantVelocity + kMotionStates; ++pin) p.SetU8(pin, 0);
  }
  ShowResult(p, kStatusOut, s.lastResult);
}

// ---- MC_GRPREADERROR_I ----

enum ErrorPin { kErrorGroup = 0, kErrorEnable = 1, kGroupErrorId = 6 };
constexpr ReaderPins kErrorOut{2, 3, 4, 5};

struct ErrorInstance {
  uint16_t card;
  uint16_t group;
  int32_t lastError;
  int32_t groupState;
  int32_t lastResult;
};
OSTREL_INSTANCE_OF(ErrorInstance, kMcGrpReadError);

// The group's last error, only in error stop (0 otherwise).
int32_t ReadError(ErrorInstance& s) {
  s.lastError = 0;
  int32_t r = ECAT_McGetGroupState(s.card, s.group, &s.groupState);
  // Two ways out: a failed read returns its code, and a group not in error stop returns 0 with
  // lastError still 0.
  if (r != 0 || s.groupState != kGroupErrorStop) return r;
  int32_t error = 0;
  r = ECAT_McGetGroupLastError(s.card, s.group, &error);
  if (r == 0) s.lastError = error;
  return r;
}

void ErrorCycle(const Pins& p, void* data) {
  Instance<ErrorInstance> inst(data);
  ErrorInstance& s = inst.s;
  // Cleared ahead of the Enable test, so the disabled and the failed path both leave it at 0.
  p.SetI32(kGroupErrorId, 0);
  if (p.U8(kErrorEnable) != 1) return ClearResult(p, kErrorOut);
  GroupRef ref;
  s.lastResult = ReadGroupRef(p, kErrorGroup, &ref);
  s.card = ref.card;
  s.group = ref.group;
  if (s.lastResult == 0) s.lastResult = ReadError(s);
  // The group's own error goes to pin 6, while pin 5 reports a failure of the read itself. A group
  // in error stop that is read successfully therefore shows Valid 1 and Error 0 with its error on
  // pin 6.
  if (s.lastResult == 0) p.SetI32(kGroupErrorId, s.lastError);
  ShowResult(p, kErrorOut, s.lastResult);
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MC_GRPREADACTPOS_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                          const uint16_t* args) {
  return Handle(kMcGrpReadActPos, command, db, cls, inst, args, [&] { ValuesCycle(Pins(db, args), inst, kPositions); });
}

OSTREL_EXPORT uint32_t MC_GRPREADACTVEL_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                          const uint16_t* args) {
  // Differs from the position block only in its block entry and the pair of queries handed to
  // ValuesCycle.
  return Handle(kMcGrpReadActVel, command, db, cls, inst, args,
                [&] { ValuesCycle(Pins(db, args), inst, kVelocities); });
}

OSTREL_EXPORT uint32_t MC_GRPREADSTATUS_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                          const uint16_t* args) {
  return Handle(kMcGrpReadStatus, command, db, cls, inst, args, [&] { StatusCycle(Pins(db, args), inst); });
}

OSTREL_EXPORT uint32_t MC_GRPREADERROR_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                         const uint16_t* args) {
  return Handle(kMcGrpReadError, command, db, cls, inst, args, [&] { ErrorCycle(Pins(db, args), inst); });
}
