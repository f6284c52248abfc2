// A process-side table of objects that application code holds by number:
// the number carries a generation, so a stale value (a closed object, a
// record loaded from an image) names nothing. 0 is never a number.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace z8std {

// T is an owner that tests false when empty (a pointer, a unique_ptr);
// release(T&) frees what it owns.
template <typename T, void (*Release)(T&)>
class HandleTable {
 public:
  // Takes `value`; its number, or 0 when the table is full (the value is
  // then released).
  uint32_t add(T value) {
    std::lock_guard<std::mutex> g(lock_);
    size_t i = 0;
    while (i < slots_.size() && slots_[i].value) ++i;
    if (i >= kSlotMask) {
      Release(value);
      return 0;
    }
    if (i == slots_.size()) slots_.emplace_back();
    slots_[i].value = std::move(value);
    return slots_[i].generation << kSlotBits | static_cast<uint32_t>(i + 1);
  }
  // What `f` answers for the live object of a number (under the table's
  // lock), or `none`.
  template <typename F, typename R>
  R with(uint32_t number, F f, R none) {
    std::lock_guard<std::mutex> g(lock_);
    Slot* s = slot(number);
    return s && s->value ? f(s->value) : none;
  }
  // Releases the object of a number; stale numbers are ignored.
  void remove(uint32_t number) {
    std::lock_guard<std::mutex> g(lock_);
    Slot* s = slot(number);
    if (!s) return;
    if (s->value) Release(s->value);
    s->value = T{};
    s->generation = s->generation >= kMaxGeneration ? 1 : s->generation + 1;
  }

 private:
  static constexpr uint32_t kSlotBits = 12;
  static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
  static constexpr uint32_t kMaxGeneration = 0xFFFFE;
  struct Slot {
    T value{};
    uint32_t generation = 1;
  };
  Slot* slot(uint32_t number) {
    uint32_t i = (number & kSlotMask) - 1;
    if ((number & kSlotMask) == 0 || i >= slots_.size() || slots_[i].generation != number >> kSlotBits) return nullptr;
    return &slots_[i];
  }
  std::mutex lock_;
  std::vector<Slot> slots_;
};

}  // namespace z8std
