// An array of n elements between guard bytes, for the targets that check
// a reader writes only inside the caller's arrays: Check() traps when a
// guard byte changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzzing {

template <class T>
class Guarded {
 public:
  static constexpr size_t kGuard = 16;
  static constexpr uint8_t kGuardByte = 0xA5;

  explicit Guarded(size_t n) : n_(n), bytes_(2 * kGuard + n * sizeof(T), kGuardByte) {
    std::memset(bytes_.data() + kGuard, 0, n * sizeof(T));
  }
  T* get() { return n_ ? at() : nullptr; }
  // Where the elements start, an array of none included.
  T* at() { return reinterpret_cast<T*>(bytes_.data() + kGuard); }
  void Check() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte) __builtin_trap();
    }
  }

 private:
  size_t n_;
  std::vector<uint8_t> bytes_;
};

}  // namespace fuzzing
