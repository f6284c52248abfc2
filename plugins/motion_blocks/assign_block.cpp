// MCV_AXISASSIGN_I: assigns a card's axis numbers to slaves (and their
// sub-axes), resets the new axes until they settle, and dissolves the card's
// groups, since their members were the old axes.
#include "assign_block.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <optional>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "parameters.h"
#include "pins.h"
#include "zorvex/motion.h"

namespace ostrel {
namespace {

constexpr int32_t kErrShortList = -2035;
constexpr uint32_t kSettleMs = 10000;

uint32_t Monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

std::atomic<MsClock> gClock{Monotonic};

enum AssignPin { kCard = 0, kExecute = 1, kAxisCount = 2, kAxisList = 3, kListCount = 4 };
constexpr OutputPins kAssignOut{5, 6, -1, -1, 7, 8};

struct Assignment {
  uint16_t slave;
  uint16_t axis;
  uint16_t subAxis;
};
static_assert(sizeof(Assignment) == 6);

struct AssignInstance {
  uint8_t prevExecute;
  uint8_t axisCount;
  uint16_t card;
  uint16_t elements;
  uint8_t idle;
  uint8_t settled;
  Assignment records[kAxesPerCard];
  uint16_t slaveOf[kAxesPerCard];
  uint16_t subAxisOf[kAxesPerCard];
  FbOutputs out;
  int32_t lastResult;
  int32_t axisState;
  uint32_t startTick;
};
OSTREL_INSTANCE_OF(AssignInstance, kMcvAxisAssign);

// Every error path forgets the assignment, so that the end of the instance
// stops nothing.
void Fail(AssignInstance& s, int32_t code) {
  s.axisCount = 0;
  std::memset(s.records, 0, sizeof(s.records));
  FbFail(s, code);
}

void AssignStart(const Pins& p, AssignInstance& s) {
  s.card = p.U16(kCard);
  const uint8_t count = p.U8(kAxisCount);
  s.elements = p.Count(kListCount);
  s.axisCount = 0;
  s.out = FbShow(0, 1, 0);
  std::memset(s.records, 0, sizeof(s.records));
  std::memset(s.slaveOf, 0, sizeof(s.slaveOf));
  std::memset(s.subAxisOf, 0, sizeof(s.subAxisOf));
  if (s.elements < count) return Fail(s, kErrShortList);
  if (count > kAxesPerCard || s.card >= kCards) return Fail(s, kErrArgument);
  PinSpan list = p.Array(kAxisList, sizeof(Assignment), count);
  if (list.count < count) return Fail(s, kErrArgument);
  for (uint8_t i = 0; i < count; ++i) {
    Assignment a;
    std::memcpy(&a, list.data + i * sizeof(Assignment), sizeof(a));
    // The card maps axes 0..count-1 only: an axis beyond would be dropped.
    if (a.axis >= count) return Fail(s, kErrArgument);
    s.records[i] = a;
    s.slaveOf[a.axis] = a.slave;
    s.subAxisOf[a.axis] = a.subAxis;
  }
  s.lastResult = ECAT_McInit(s.card, s.slaveOf, s.subAxisOf, count);
  if (s.lastResult != 0) return Fail(s, s.lastResult);
  s.axisCount = count;
  for (uint8_t i = 0; i < count; ++i) ECAT_McAxisErrorReset(s.card, s.records[i].axis);
  s.startTick = gClock.load()();
}

// Once settled, the card's groups are dissolved and their member records
// cleared, each under its group's slot so that no group block is inside its
// calls meanwhile; a busy slot waits for the next cycle.
void Dissolve(AssignInstance& s) {
  std::optional<FbLockGuard> guards[kGroupsPerCard];
  for (uint16_t g = 0; g < kGroupsPerCard; ++g) {
    guards[g].emplace(GroupSlot(GroupRef{s.card, g}));
    if (!guards[g]->owned()) return;
  }
  for (uint16_t g = 0; g < kGroupsPerCard; ++g) {
    s.lastResult = ECAT_McUngroupAllAxes(s.card, g);
    if (s.lastResult != 0) return Fail(s, s.lastResult);
  }
  for (uint16_t g = 0; g < kGroupsPerCard; ++g) FbGroupMembers[s.card * kGroupsPerCard + g] = {};
  s.out = FbShow(1, 0, 0);
}

void AssignPoll(AssignInstance& s) {
  if (s.card >= kCards || s.axisCount > kAxesPerCard) return Fail(s, kErrArgument);
  s.settled = 1;
  if (gClock.load()() - s.startTick < kSettleMs) {
    for (uint8_t i = 0; i < s.axisCount; ++i) {
      const uint16_t axis = s.records[i].axis;
      s.lastResult = ECAT_McGetAxisState_Ex(s.card, axis, &s.axisState);
      if (s.lastResult != 0) return Fail(s, s.lastResult);
      if (s.axisState == kAxisErrorStop) {
        ECAT_McAxisErrorReset(s.card, axis);
        s.settled = 0;
      }
    }
  }
  if (s.settled) Dissolve(s);
}

void AssignCycle(const Pins& p, void* data) {
  Instance<AssignInstance> inst(data);
  AssignInstance& s = inst.s;
  FbExecuteCycle(s, p.U8(kExecute) != 0, [&] { AssignStart(p, s); }, [&] { AssignPoll(s); });
  WriteOutputs(p, kAssignOut, s.out);
}

// The end of the instance leaves the axes it assigned stopped and off.
uint32_t AssignEnd(void* data) {
  Instance<AssignInstance> inst(data);
  AssignInstance& s = inst.s;
  if (s.card >= kCards) return 0;
  for (uint8_t i = 0; i < s.axisCount && i < kAxesPerCard; ++i) {
    ECAT_McAxisQuickStop(s.card, s.records[i].axis);
    ECAT_McSetAxisServoOn(s.card, s.records[i].axis, 0);
  }
  return 0;
}

}  // namespace

void SetAssignClock(MsClock clock) { gClock.store(clock ? clock : Monotonic); }

}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MCV_AXISASSIGN_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                        const uint16_t* args) {
  if (command == Z8FB_END_INSTANCE && inst) return AssignEnd(inst);
  return Handle(kMcvAxisAssign, command, db, cls, inst, args, [&] { AssignCycle(Pins(db, args), inst); });
}
