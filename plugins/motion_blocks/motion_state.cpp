/*
 * Holds the tables the motion blocks share and the non-blocking ways to claim parts of them. A
 * structured pin is first turned into a checked card and axis or group number. Those numbers pick
 * a lock slot, which FbLockGuard holds for one scope. Path tables are claimed separately, by a
 * compare-and-swap on one byte.
 */
#include "motion_state.h"

#include <atomic>

namespace ostrel {

FbLockSlot FbAxisSlots[kCards * kAxesPerCard];
FbLockSlot FbGroupSlots[kCards * kGroupsPerCard];
FbLockSlot FbGroupMoveSlots[kCards * kGroupsPerCard];
FbGroupMemberList FbGroupMembers[kCards * kGroupsPerCard];
FbAxisFlagBytes FbAxisFlags[kCards * kAxesPerCard];
uint8_t FbPathBusy[16];
uint8_t FbPathTableUse[kCards * kPathTables];

namespace {

template <class Ref>
bool Locate(const Pins& pins, int pin, Ref* ref) {
  const uint8_t* p = pins.Struct(pin, sizeof(Ref));
  if (!p) return false;
  // Copied bytewise, so the pin's data need not be aligned for Ref.
  __builtin_memcpy(ref, p, sizeof(Ref));
  return true;
}

}  // namespace

int32_t ReadAxisRef(const Pins& pins, int pin, AxisRef* ref) {
  *ref = AxisRef{0xFFFF, 0xFFFF};
  // When the pin cannot be located, ref keeps 0xFFFF in both numbers, which InRange refuses.
  if (!Locate(pins, pin, ref)) return kErrAxisRef;
  return InRange(*ref) ? 0 : kErrAxisRef;
}

int32_t ReadGroupRef(const Pins& pins, int pin, GroupRef* ref) {
  *ref = GroupRef{0xFFFF, 0xFFFF};
  if (!Locate(pins, pin, ref)) return kErrGroupRef;
  return InRange(*ref) ? 0 : kErrGroupRef;
}

namespace {

std::atomic_ref<uint8_t> TableUse(uint16_t card, uint16_t table) {
  // One byte per card and table: card 2, table 3 is byte 2 * 16 + 3 = 35.
  return std::atomic_ref<uint8_t>(FbPathTableUse[card * kPathTables + table]);
}

}  // namespace

bool TakePathTable(uint16_t card, uint16_t table, FbTableUse use) {
  if (card >= kCards || table >= kPathTables) return false;
  uint8_t expected = kTableFree;
  return TableUse(card, table).compare_exchange_strong(expected, use, std::memory_order_acq_rel);
}

void GivePathTable(uint16_t card, uint16_t table, FbTableUse use) {
  if (card >= kCards || table >= kPathTables) return;
  // A table marked for another use, or already free, stays as it is.
  uint8_t expected = use;
  TableUse(card, table).compare_exchange_strong(expected, kTableFree, std::memory_order_acq_rel);
}

FbLockGuard::FbLockGuard(FbLockSlot& slot) : slot_(&slot) {
  std::lock_guard<std::mutex> lock(slot.lock);
  if (slot.busy == 0) {
    slot.busy = 1;
    owned_ = 1;
  }
}

FbLockGuard::~FbLockGuard() {
  if (!owned_) return;
  std::lock_guard<std::mutex> lock(slot_->lock);
  slot_->busy = 0;
}

}  // namespace ostrel
