// The group membership blocks: MC_ADDAXISTOGROUP_I, MC_REMOVEAXISFROMGROUP_I
// and MC_UNGROUPALLAXIS_I keep the plug-in's own member list of a group
// (only while the card reports the group disabled); MC_GRPENABLE_I builds
// the group on the card from that list, MC_GRPDISABLE_I brings it to rest
// and dissolves it on the card, leaving the list for the next enable.
#include <cstring>
#include <optional>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "zorvex/groups.h"
#include "zorvex/motion.h"

namespace ostrel {
namespace {

constexpr int32_t kErrGroupNotDisabled = -1114;
constexpr int32_t kErrGroupFull = -1102;
constexpr int32_t kErrAlreadyMember = -1115;
constexpr int32_t kErrOtherCard = -2037;
constexpr int32_t kErrNoMembers = -2030;
constexpr int32_t kErrCardGroupDiffers = -2031;
constexpr int32_t kErrMemberNotAtRest = -1106;
constexpr uint16_t kMaxMembers = 16;
// What the card may list for one group.
constexpr uint16_t kCardGroupAxes = 64;

enum GroupState : int32_t { kGroupDisabled = 0, kGroupStandby = 1, kGroupErrorStop = 2, kGroupStopping = 3 };

// Pins of add and remove; the others have no Axis and start one earlier.
enum MemberPin { kMemberGroup = 0, kMemberAxis = 1, kMemberExecute = 2 };
constexpr OutputPins kMemberOut{3, 4, -1, -1, 5, 6};
enum GroupPin { kGroupPin = 0, kGroupExecute = 1 };
constexpr OutputPins kGroupOut{2, 3, -1, -1, 4, 5};

FbGroupMemberList& Members(uint16_t card, uint16_t group) { return FbGroupMembers[card * kGroupsPerCard + group]; }

// ---- MC_ADDAXISTOGROUP_I, MC_REMOVEAXISFROMGROUP_I, MC_UNGROUPALLAXIS_I ----

struct MemberInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint16_t card;
  uint16_t group;
  uint16_t axis;
  FbOutputs out;
  int32_t lastResult;
  int32_t groupState;
  uint8_t found;
};
OSTREL_INSTANCE_OF(MemberInstance, kMcAddAxisToGroup);
OSTREL_INSTANCE_OF(MemberInstance, kMcRemoveAxisFromGroup);
OSTREL_INSTANCE_OF(MemberInstance, kMcUngroupAllAxis);

enum class Change { kAdd, kRemove, kUngroupAll };

// The axis of add and remove: its number within the card first, then its
// card against the group's.
bool LatchAxis(const Pins& p, MemberInstance& s) {
  AxisRef ref{0xFFFF, 0xFFFF};
  if (const uint8_t* at = p.Struct(kMemberAxis, sizeof(AxisRef))) std::memcpy(&ref, at, sizeof ref);
  s.axis = ref.axis;
  if (ref.axis >= kAxesPerCard) {
    FbFail(s, kErrAxisRef);
    return false;
  }
  if (ref.card != s.card) {
    FbFail(s, kErrOtherCard);
    return false;
  }
  return true;
}

// The list may change only while the card's group is disabled.
bool GroupDisabledOnCard(MemberInstance& s) {
  int32_t state = 0;
  s.lastResult = ECAT_McGetGroupState(s.card, s.group, &state);
  if (s.lastResult != 0) {
    FbFail(s, s.lastResult);
    return false;
  }
  s.groupState = state;
  if (state != kGroupDisabled) {
    FbFail(s, kErrGroupNotDisabled);
    return false;
  }
  return true;
}

void ChangeList(MemberInstance& s, Change change) {
  FbGroupMemberList& list = Members(s.card, s.group);
  if (list.count > kMaxMembers) list.count = kMaxMembers;
  switch (change) {
    case Change::kAdd:
      if (list.count >= kMaxMembers) return FbFail(s, kErrGroupFull);
      for (uint16_t i = 0; i < list.count; ++i) {
        if (list.axes[i] == s.axis) return FbFail(s, kErrAlreadyMember);
      }
      list.axes[list.count++] = s.axis;
      break;
    case Change::kRemove:
      s.found = 0;
      for (uint16_t i = 0; i < list.count; ++i) {
        if (list.axes[i] != s.axis) continue;
        std::memmove(&list.axes[i], &list.axes[i + 1], (list.count - i - 1) * sizeof list.axes[0]);
        --list.count;
        s.found = 1;
        break;
      }
      break;
    case Change::kUngroupAll:
      for (uint16_t& a : list.axes) a = 0xFFFF;
      list.count = 0;
      break;
  }
  s.out = FbShow(1, 0, 0);
}

void MemberWork(MemberInstance& s, Change change) {
  if (!LatchedGroup(s)) return;
  FbLockGuard claim(GroupSlot(GroupRef{s.card, s.group}));
  if (!claim.owned()) return;
  if (!GroupDisabledOnCard(s)) return;
  ChangeList(s, change);
}

void MemberCycle(const Pins& p, void* data, Change change) {
  Instance<MemberInstance> inst(data);
  MemberInstance& s = inst.s;
  const bool withAxis = change != Change::kUngroupAll;
  const int executePin = withAxis ? static_cast<int>(kMemberExecute) : static_cast<int>(kGroupExecute);
  FbExecuteCycle(
      s, p.U8(executePin) != 0,
      [&] {
        if (!StartOnGroup(p, kMemberGroup, s)) return;
        if (withAxis && !LatchAxis(p, s)) return;
        MemberWork(s, change);
      },
      [&] { MemberWork(s, change); });
  WriteOutputs(p, withAxis ? kMemberOut : kGroupOut, s.out);
}

// ---- MC_GRPENABLE_I ----

struct EnableInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint16_t card;
  uint16_t group;
  uint16_t readCount;
  FbOutputs out;
  int32_t lastResult;
  uint16_t readBack[kMaxMembers];
  int32_t axisError;
  int32_t axisState;
  uint16_t axisWord;
};
OSTREL_INSTANCE_OF(EnableInstance, kMcGrpEnable);

// The claims of the member axes, one per member position, held on the stack
// for one attempt and given back together however the attempt ends.
class FbLockGuardSet {
 public:
  // True when every slot was free and is now held.
  bool ClaimAll(uint16_t card, const FbGroupMemberList& list, uint16_t count) {
    bool all = true;
    for (uint16_t i = 0; i < count; ++i) {
      guards_[i].emplace(AxisSlot(AxisRef{card, list.axes[i]}));
      all = all && guards_[i]->owned();
    }
    return all;
  }

 private:
  std::optional<FbLockGuard> guards_[kMaxMembers];
};

// Once the card's group was touched, a failure dissolves it again.
void Rollback(EnableInstance& s, int32_t code) {
  ECAT_McUngroupAllAxes(s.card, s.group);
  FbFail(s, code);
}

// The card's group as read back must list the record's axes in its order.
void CompareWithCard(EnableInstance& s, const FbGroupMemberList& list, uint16_t count) {
  uint16_t axes[kCardGroupAxes] = {};
  uint16_t n = 0;
  s.lastResult = ECAT_McGetGroupAxisNo(s.card, s.group, axes, &n);
  if (s.lastResult != 0) return Rollback(s, s.lastResult);
  s.readCount = n;
  std::memcpy(s.readBack, axes, sizeof s.readBack);
  if (n != count || std::memcmp(axes, list.axes, count * sizeof axes[0]) != 0) {
    return Rollback(s, kErrCardGroupDiffers);
  }
  s.out = FbShow(1, 0, 0);
}

void EnableWork(EnableInstance& s) {
  if (!LatchedGroup(s)) return;
  FbLockGuard groupClaim(GroupSlot(GroupRef{s.card, s.group}));
  if (!groupClaim.owned()) return;
  const FbGroupMemberList& list = Members(s.card, s.group);
  const uint16_t count = list.count < kMaxMembers ? list.count : kMaxMembers;
  if (count == 0) {
    ECAT_McUngroupAllAxes(s.card, s.group);
    return FbFail(s, kErrNoMembers);
  }
  for (uint16_t i = 0; i < count; ++i) {
    if (list.axes[i] >= kAxesPerCard) return FbFail(s, kErrAxisRef);
  }
  FbLockGuardSet claims;
  if (!claims.ClaimAll(s.card, list, count)) return;  // tried again next cycle
  for (uint16_t i = 0; i < count; ++i) {
    s.lastResult = ECAT_McGetAxisStates_PLC(s.card, list.axes[i], &s.axisState, &s.axisError, &s.axisWord);
    if (s.lastResult != 0) return;  // tried again next cycle
    if (s.axisState != kAxisDisabled && s.axisState != 1) return FbFail(s, kErrMemberNotAtRest);
  }
  for (uint16_t i = 0; i < count; ++i) {
    s.lastResult = ECAT_McAddAxisToGroup(s.card, s.group, list.axes[i]);
    if (s.lastResult < 0 && s.lastResult != kErrAlreadyMember) return Rollback(s, s.lastResult);
  }
  CompareWithCard(s, list, count);
}

void EnableCycle(const Pins& p, void* data) {
  Instance<EnableInstance> inst(data);
  EnableInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kGroupExecute) != 0,
      [&] {
        if (StartOnGroup(p, kGroupPin, s)) EnableWork(s);
      },
      [&] { EnableWork(s); });
  WriteOutputs(p, kGroupOut, s.out);
}

// ---- MC_GRPDISABLE_I ----

struct DisableInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint16_t card;
  uint16_t group;
  uint8_t stopDone;
  FbOutputs out;
  int32_t lastResult;
  int32_t groupState;
};
OSTREL_INSTANCE_OF(DisableInstance, kMcGrpDisable);

// Dissolves the card's group: Done, or the failure's code.
void Ungroup(DisableInstance& s) {
  s.lastResult = ECAT_McUngroupAllAxes(s.card, s.group);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  s.out = FbShow(1, 0, 0);
}

// A group held stopping is quick-stopped; once at rest its hold is cleared.
void DisableStopping(DisableInstance& s) {
  s.lastResult = ECAT_McGroupQuickStop_PLC(s.card, s.group);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  uint8_t done = 0;
  s.lastResult = ECAT_McGroupStopDone_PLC(s.card, s.group, &done);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  s.stopDone = done;
  if (done != 1) return;
  s.lastResult = ECAT_McGroupClearStopping_PLC(s.card, s.group);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  Ungroup(s);
}

void DisableWork(DisableInstance& s) {
  if (!LatchedGroup(s)) return;
  FbLockGuard claim(GroupMoveSlot(GroupRef{s.card, s.group}));
  if (!claim.owned()) return;
  int32_t state = 0;
  s.lastResult = ECAT_McGetGroupState(s.card, s.group, &state);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  s.groupState = state;
  switch (state) {
    case kGroupDisabled:
    case kGroupStandby:
      return Ungroup(s);
    case kGroupErrorStop:
      ECAT_McGroupErrorReset(s.card, s.group);
      s.lastResult = ECAT_McUngroupAllAxes(s.card, s.group);
      if (s.lastResult == 0) s.out = FbShow(1, 0, 0);  // else tried again next cycle
      return;
    case kGroupStopping:
      return DisableStopping(s);
    default:
      // Moving, paused, homing: brought to rest; the state is read again next cycle.
      s.lastResult = ECAT_McGroupQuickStop(s.card, s.group);
      if (s.lastResult != 0) return FbFail(s, s.lastResult);
      ECAT_McUngroupAllAxes(s.card, s.group);
      return;
  }
}

void DisableCycle(const Pins& p, void* data) {
  Instance<DisableInstance> inst(data);
  DisableInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kGroupExecute) != 0,
      [&] {
        if (StartOnGroup(p, kGroupPin, s)) DisableWork(s);
      },
      [&] { DisableWork(s); });
  WriteOutputs(p, kGroupOut, s.out);
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MC_ADDAXISTOGROUP_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                           const uint16_t* args) {
  return Handle(kMcAddAxisToGroup, command, db, cls, inst, args,
                [&] { MemberCycle(Pins(db, args), inst, Change::kAdd); });
}

OSTREL_EXPORT uint32_t MC_REMOVEAXISFROMGROUP_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                                const uint16_t* args) {
  return Handle(kMcRemoveAxisFromGroup, command, db, cls, inst, args,
                [&] { MemberCycle(Pins(db, args), inst, Change::kRemove); });
}

OSTREL_EXPORT uint32_t MC_UNGROUPALLAXIS_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                           const uint16_t* args) {
  return Handle(kMcUngroupAllAxis, command, db, cls, inst, args,
                [&] { MemberCycle(Pins(db, args), inst, Change::kUngroupAll); });
}

OSTREL_EXPORT uint32_t MC_GRPENABLE_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                      const uint16_t* args) {
  return Handle(kMcGrpEnable, command, db, cls, inst, args, [&] { EnableCycle(Pins(db, args), inst); });
}

OSTREL_EXPORT uint32_t MC_GRPDISABLE_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                       const uint16_t* args) {
  return Handle(kMcGrpDisable, command, db, cls, inst, args, [&] { DisableCycle(Pins(db, args), inst); });
}
