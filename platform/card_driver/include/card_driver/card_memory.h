// Every access of host code to a word of card memory goes through these two
// functions: 32-bit loads with acquire and stores with release ordering.
// Stores are seen by the virtual card, which reacts to the words its firmware
// watches (busy word, flash start flag, digital I/O and encoder counts).
#pragma once

#include <cstdint>

namespace cardmem {

// A user-space address of card memory, as the card driver hands it out.
using CardAddr = uint64_t;

inline uint32_t Read32(CardAddr addr) {
  return __atomic_load_n(reinterpret_cast<const volatile uint32_t*>(addr), __ATOMIC_ACQUIRE);
}

void Write32(CardAddr addr, uint32_t value);

// 1, 2 or 4 bytes at an address inside a card window that the card driver
// mapped into this process; false, with nothing touched, for any other
// address (or a range that runs past the window). A write is seen by the
// card as the host's word stores are.
bool ReadMapped(CardAddr addr, uint32_t bytes, uint32_t* value);
bool WriteMapped(CardAddr addr, uint32_t bytes, uint32_t value);

}  // namespace cardmem
