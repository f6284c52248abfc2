// What the motion blocks share across instances, classes, applications and
// tasks: the axis and group references, the lock slots that let one block at
// a time talk to an axis or group, and the few process-wide records.
#pragma once

#include <cstdint>
#include <mutex>

#include "pins.h"

namespace ostrel {

constexpr int32_t kErrAxisRef = -2022;
constexpr int32_t kErrGroupRef = -2036;
constexpr uint16_t kCards = 16;
constexpr uint16_t kAxesPerCard = 32;
constexpr uint16_t kGroupsPerCard = 8;

struct AxisRef {
  uint16_t card;
  uint16_t axis;
};
struct GroupRef {
  uint16_t card;
  uint16_t group;
};
static_assert(sizeof(AxisRef) == 4 && sizeof(GroupRef) == 4);

// Whether the numbers name a slot of the tables below.
inline bool InRange(const AxisRef& r) { return r.card < kCards && r.axis < kAxesPerCard; }
inline bool InRange(const GroupRef& r) { return r.card < kCards && r.group < kGroupsPerCard; }

// Reads the reference of a structured pin and checks its numbers: 0, or
// -2022 (-2036 for a group) when it cannot be located or is out of range.
int32_t ReadAxisRef(const Pins& pins, int pin, AxisRef* ref);
int32_t ReadGroupRef(const Pins& pins, int pin, GroupRef* ref);

// busy: 1 while a block is inside its device calls for the axis or group;
// only read or written under `lock`, which is never held across a call.
struct FbLockSlot {
  std::mutex lock;
  uint32_t busy = 0;
};

extern FbLockSlot FbAxisSlots[kCards * kAxesPerCard];
extern FbLockSlot FbGroupSlots[kCards * kGroupsPerCard];
extern FbLockSlot FbGroupMoveSlots[kCards * kGroupsPerCard];

inline FbLockSlot& AxisSlot(const AxisRef& r) { return FbAxisSlots[r.card * kAxesPerCard + r.axis]; }
inline FbLockSlot& GroupSlot(const GroupRef& r) { return FbGroupSlots[r.card * kGroupsPerCard + r.group]; }
inline FbLockSlot& GroupMoveSlot(const GroupRef& r) { return FbGroupMoveSlots[r.card * kGroupsPerCard + r.group]; }

struct FbGroupMemberList {
  uint16_t axes[16];
  uint16_t count;
};
extern FbGroupMemberList FbGroupMembers[kCards * kGroupsPerCard];

// Byte 2 of an axis's flags: a homing runs on it (touched only atomically).
struct FbAxisFlagBytes {
  uint8_t bytes[4];
};
extern FbAxisFlagBytes FbAxisFlags[kCards * kAxesPerCard];

// One mark per path table 0..15: a path move runs on it.
extern uint8_t FbPathBusy[16];

// What a path table of a card is used for: a file loads into it, or a path
// move runs along it. One use at a time, taken and given back only
// atomically, and only by the instance that took it.
constexpr uint16_t kPathTables = 16;
enum FbTableUse : uint8_t { kTableFree = 0, kTableLoading = 1, kTableRunning = 2 };
extern uint8_t FbPathTableUse[kCards * kPathTables];

// Takes the table of the card for `use`: false when it is in use, or when
// the numbers name no table (the caller then holds nothing).
bool TakePathTable(uint16_t card, uint16_t table, FbTableUse use);
// Gives back a table taken for `use`.
void GivePathTable(uint16_t card, uint16_t table, FbTableUse use);

// A claim of a slot that never blocks: `owned` when the slot was free and is
// now this block's; released (busy back to 0) when the guard ends, on every
// path out of the block's cycle.
class FbLockGuard {
 public:
  explicit FbLockGuard(FbLockSlot& slot);
  ~FbLockGuard();
  FbLockGuard(const FbLockGuard&) = delete;
  FbLockGuard& operator=(const FbLockGuard&) = delete;
  bool owned() const { return owned_ != 0; }

 private:
  FbLockSlot* slot_;
  uint32_t owned_ = 0;
};

}  // namespace ostrel
