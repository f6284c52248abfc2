// Reads a fuzz input from the front: fixed fields first, then the rest
// poured over memory areas in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace z8test {

struct FuzzReader {
  const uint8_t* p;
  size_t n;
  // The next k bytes into `out`; false (nothing taken) when fewer are left.
  bool take(void* out, size_t k) {
    if (n < k) return false;
    if (k != 0) std::memcpy(out, p, k);
    p += k;
    n -= k;
    return true;
  }
  // As many of the next bytes as `where` holds (or are left).
  void pour(void* where, size_t bytes) {
    size_t k = n < bytes ? n : bytes;
    if (!where || k == 0) return;
    std::memcpy(where, p, k);
    p += k;
    n -= k;
  }
};

}  // namespace z8test
