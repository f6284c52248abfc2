// The fuzz input read as a stream of little-endian values: a value past the
// end reads as zeros, so a target never reads outside the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzing {

class Input {
 public:
  Input() = default;
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  template <class T>
  T Take() {
    T v{};
    size_t k = sizeof(T) < n_ - at_ ? sizeof(T) : n_ - at_;
    if (k) std::memcpy(&v, d_ + at_, k);
    at_ += k;
    return v;
  }
  bool empty() const { return at_ >= n_; }

 private:
  const uint8_t* d_ = nullptr;
  size_t n_ = 0;
  size_t at_ = 0;
};

}  // namespace fuzzing
