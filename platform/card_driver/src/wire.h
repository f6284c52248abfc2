// Little-endian fields of a command's parameter block and reply, as the
// firmware stand-in's command families read and write them.
#pragma once

#include <cstdint>

namespace cardsim::detail {

template <class T>
T Get(const uint8_t* p, uint32_t offset) {
  T v;
  __builtin_memcpy(&v, p + offset, sizeof(T));
  return v;
}
template <class T>
void Put(uint8_t* p, uint32_t offset, T v) {
  __builtin_memcpy(p + offset, &v, sizeof(T));
}

}  // namespace cardsim::detail
