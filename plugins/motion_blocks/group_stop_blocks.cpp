// The group's stops and its path pause: MC_GRPSTOP_I holds the group
// stopping while any instance that stopped it still holds it; MCV_GRPHALT_I
// stops it and waits for rest; MC_GRPINTERRUPT_I pauses the path and waits
// until every member stands; MC_GRPCONTINUE_I resumes it; MC_GRPRESET_I
// clears an error stop. None of them takes a lock slot.
#include <cstring>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "group_stop_blocks.h"
#include "stop_hold.h"
#include "zorvex/groups.h"
#include "zorvex/motion.h"

namespace ostrel {
namespace {

constexpr int32_t kErrGroupDisabled = -2011;
constexpr int32_t kErrGroupErrorStop = -2013;
enum GroupState : int32_t {
  kGroupDisabled = 0,
  kGroupErrorStop = 2,
  kGroupStopping = 3,
  kGroupMoving = 5,
  kGroupPaused = 7,
};

enum StopPin { kGroupPin = 0, kExecute = 1, kQuick = 2 };
constexpr OutputPins kStopOut{3, 4, -1, 5, 6, 7};
constexpr OutputPins kPauseOut{2, 3, -1, 4, 5, 6};
constexpr OutputPins kResetOut{2, 3, -1, -1, 4, 5};

FbOutputs Aborted() {
  FbOutputs o{};
  o.aborted = 1;
  return o;
}

// ---- MC_GRPSTOP_I ----

// The class data: the lock word, then per (card, group) the number of
// instances that hold a stop of the group (marked while its last holder
// clears the stopping state, stop_hold.h).
struct FbGroupStopHolds {
  uint32_t lock;
  int32_t holds[kCards * kGroupsPerCard];
};
static_assert(sizeof(FbGroupStopHolds) <= 536 && offsetof(FbGroupStopHolds, lock) == 0);
static_assert(kBlocks[kMcGrpStop - 1].classBytes == 536);

OSTREL_INSTANCE_OF(GroupStopInstance, kMcGrpStop);

int32_t& Holds(void* cls, const GroupRef& r) {
  return static_cast<FbGroupStopHolds*>(cls)->holds[r.card * kGroupsPerCard + r.group];
}

int32_t SendStop(const GroupStopInstance& s) {
  return s.quick == 1 ? ECAT_McGroupQuickStop_PLC(s.card, s.group) : ECAT_McGroupStop_PLC(s.card, s.group);
}

// The group's state: false (no change this cycle) when the read fails.
bool ReadState(GroupStopInstance& s) {
  s.lastResult = ECAT_McGetGroupState(s.card, s.group, &s.groupState);
  return s.lastResult == 0;
}

// The group's last error: false (no change this cycle) when the read fails.
bool ReadLastError(GroupStopInstance& s) {
  s.lastResult = ECAT_McGetGroupLastError(s.card, s.group, &s.lastError);
  return s.lastResult == 0;
}

// Stopping: Done once the stop has brought the group to rest.
void AskStopDone(GroupStopInstance& s) {
  uint8_t done = 0;
  s.lastResult = ECAT_McGroupStopDone_PLC(s.card, s.group, &done);
  if (s.lastResult != 0) return;
  s.stopDone = done;
  if (done == 1) s.out = FbShow(1, 0, 0);
}

// Execute 1, busy or done: the group is kept stopping; one that left
// Stopping for any state but Disabled is stopped again.
void StopHold(GroupStopInstance& s) {
  if (!LatchedGroup(s) || !ReadState(s)) return;
  if (s.groupState == kGroupStopping) return AskStopDone(s);
  if (!ReadLastError(s)) return;
  if (s.lastError < 0) return FbFail(s, s.lastError);
  if (s.groupState == kGroupDisabled) {
    s.out = Aborted();
    return;
  }
  s.lastResult = SendStop(s);
  if (s.lastResult != 0) FbFail(s, s.lastResult);
}

// Busy with Execute 0: followed to its end, no stop sent again.
void StopFollow(GroupStopInstance& s) {
  if (!LatchedGroup(s) || !ReadState(s)) return;
  if (s.groupState == kGroupStopping) return AskStopDone(s);
  if (!ReadLastError(s)) return;
  if (s.lastError < 0) return FbFail(s, s.lastError);
  s.out = Aborted();
}

// ---- MCV_GRPHALT_I ----

struct HaltInstance {
  uint8_t prevExecute;
  uint8_t quick;
  uint16_t card;
  uint16_t group;
  uint8_t idle;
  uint8_t stopDone;
  FbOutputs out;
  int32_t lastResult;
};
OSTREL_INSTANCE_OF(HaltInstance, kMcvGrpHalt);

void HaltPoll(HaltInstance& s) {
  if (!LatchedGroup(s)) return;
  uint8_t done = 0;
  s.lastResult = ECAT_McGroupStopDone_PLC(s.card, s.group, &done);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  s.stopDone = done;
  if (done == 1) s.out = FbShow(1, 0, 0);
}

void HaltCycle(const Pins& p, void* data) {
  Instance<HaltInstance> inst(data);
  HaltInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kExecute) != 0,
      [&] {
        s.quick = p.U8(kQuick);
        if (!StartOnGroup(p, kGroupPin, s)) return;
        s.lastResult = s.quick == 1 ? ECAT_McGroupQuickStop(s.card, s.group) : ECAT_McGroupStop(s.card, s.group);
        if (s.lastResult != 0) return FbFail(s, s.lastResult);
        HaltPoll(s);
      },
      [&] { HaltPoll(s); });
  WriteOutputs(p, kStopOut, s.out);
}

// ---- MC_GRPINTERRUPT_I ----

constexpr uint16_t kWatchedAxes = 16;
// What the card may list for one group.
constexpr uint16_t kCardGroupAxes = 64;

struct InterruptInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint16_t card;
  uint16_t group;
  uint8_t stillMoving;
  FbOutputs out;
  int32_t lastResult;
  int32_t groupState;
  uint16_t axisCount;
  double velocities[kWatchedAxes];
  uint16_t axes[kWatchedAxes];
};
OSTREL_INSTANCE_OF(InterruptInstance, kMcGrpInterrupt);

// Paused: Done once every member (the first 16) stands at exactly 0.0; a
// velocity that is not a number counts as moving.
void PausedMembers(InterruptInstance& s) {
  uint16_t axes[kCardGroupAxes] = {};
  uint16_t count = 0;
  s.lastResult = ECAT_McGetGroupAxisNo(s.card, s.group, axes, &count);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  s.axisCount = count < kWatchedAxes ? count : kWatchedAxes;
  std::memcpy(s.axes, axes, sizeof s.axes);
  s.lastResult = ECAT_McGetGroupAxesActualVel(s.card, s.group, s.velocities, kWatchedAxes);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  s.stillMoving = 0;
  for (uint16_t i = 0; i < s.axisCount; ++i) {
    if (!(s.velocities[i] == 0.0)) s.stillMoving = 1;
  }
  if (!s.stillMoving) s.out = FbShow(1, 0, 0);
}

void InterruptPoll(InterruptInstance& s) {
  if (!LatchedGroup(s)) return;
  int32_t state = 0;
  s.lastResult = ECAT_McGetGroupState(s.card, s.group, &state);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  s.groupState = state;
  switch (state) {
    case kGroupPaused:
      return PausedMembers(s);
    case kGroupStopping:
    case kGroupMoving:
      s.out = Aborted();
      return;
    case kGroupErrorStop:
      return FbFail(s, kErrGroupErrorStop);
    case kGroupDisabled:
      return FbFail(s, kErrGroupDisabled);
    default:
      return;
  }
}

void InterruptCycle(const Pins& p, void* data) {
  Instance<InterruptInstance> inst(data);
  InterruptInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kExecute) != 0,
      [&] {
        if (!StartOnGroup(p, kGroupPin, s)) return;
        s.lastResult = ECAT_McSetGroupPause(s.card, s.group, 1);
        if (s.lastResult != 0) FbFail(s, s.lastResult);
      },
      [&] { InterruptPoll(s); });
  WriteOutputs(p, kPauseOut, s.out);
}

// ---- MC_GRPCONTINUE_I, MC_GRPRESET_I: done in their start cycle ----

struct OneShotInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint16_t card;
  uint16_t group;
  FbOutputs out;
  int32_t groupState;
  int32_t lastResult;
};
OSTREL_INSTANCE_OF(OneShotInstance, kMcGrpContinue);
OSTREL_INSTANCE_OF(OneShotInstance, kMcGrpReset);

void ContinueGroup(OneShotInstance& s) {
  s.lastResult = ECAT_McSetGroupPause(s.card, s.group, 0);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  s.out = FbShow(1, 0, 0);
}

// Only a group in error stop is reset; any other ends Done with nothing sent.
void ResetGroup(OneShotInstance& s) {
  s.lastResult = ECAT_McGetGroupState(s.card, s.group, &s.groupState);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  if (s.groupState == kGroupErrorStop) {
    s.lastResult = ECAT_McGroupErrorReset(s.card, s.group);
    if (s.lastResult != 0) return FbFail(s, s.lastResult);
  }
  s.out = FbShow(1, 0, 0);
}

void OneShotCycle(const Pins& p, void* data, const OutputPins& at, void (*work)(OneShotInstance&)) {
  Instance<OneShotInstance> inst(data);
  OneShotInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kExecute) != 0,
      [&] {
        if (StartOnGroup(p, kGroupPin, s)) work(s);
      },
      [] {});
  WriteOutputs(p, at, s.out);
}

}  // namespace

int32_t& GroupStop::Count(void* cls, const GroupRef& r) { return Holds(cls, r); }
int32_t GroupStop::Clear(const GroupRef& r) { return ECAT_McGroupClearStopping_PLC(r.card, r.group); }
int32_t GroupStop::Stop(const GroupStopInstance& s) { return SendStop(s); }
bool GroupStop::Start(const Pins& p, GroupStopInstance& s) { return StartOnGroup(p, kGroupPin, s); }
void GroupStop::Hold(GroupStopInstance& s) { StopHold(s); }
void GroupStop::Follow(GroupStopInstance& s) { StopFollow(s); }

}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MC_GRPSTOP_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  return HeldStop<GroupStop>::Handler(kMcGrpStop, command, db, cls, inst, args);
}

OSTREL_EXPORT uint32_t MCV_GRPHALT_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  return Handle(kMcvGrpHalt, command, db, cls, inst, args, [&] { HaltCycle(Pins(db, args), inst); });
}

OSTREL_EXPORT uint32_t MC_GRPINTERRUPT_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                         const uint16_t* args) {
  return Handle(kMcGrpInterrupt, command, db, cls, inst, args, [&] { InterruptCycle(Pins(db, args), inst); });
}

OSTREL_EXPORT uint32_t MC_GRPCONTINUE_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                        const uint16_t* args) {
  return Handle(kMcGrpContinue, command, db, cls, inst, args,
                [&] { OneShotCycle(Pins(db, args), inst, kPauseOut, ContinueGroup); });
}

OSTREL_EXPORT uint32_t MC_GRPRESET_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  return Handle(kMcGrpReset, command, db, cls, inst, args,
                [&] { OneShotCycle(Pins(db, args), inst, kResetOut, ResetGroup); });
}
