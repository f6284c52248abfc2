// The record shape that the card's per-slave facilities share (capture
// buffers, analog-input filters): +0 the last parameter or the enable
// flag, +2 the facility's index, +4, +6, +8 parameters 1 to 3.
#pragma once

#include "device_command.h"

namespace zorvex::facility {

// SetParams puts the last parameter in this word and SetEnable the enable flag, so the command
// sent with the block tells which of the two it holds.
constexpr uint32_t kFlag = 0;
constexpr uint32_t kIndex = 2;
constexpr uint32_t kParam1 = 4;
constexpr uint32_t kParam2 = 6;
constexpr uint32_t kParam3 = 8;

// N is the facility's whole block size and must be at least 10, since the third parameter takes
// bytes 8 and 9. Index 2 with parameters 10, 20, 30 and last 5 gives the words 5, 2, 10, 20, 30
// from +0 on.
template <uint32_t N>
int32_t SetParams(uint16_t card, const CommandRow& row, uint16_t index, uint16_t p1, uint16_t p2, uint16_t p3,
                  uint16_t last) {
  Block<N> b;
  b.template Put<uint16_t>(kFlag, last)
      .template Put<uint16_t>(kIndex, index)
      .template Put<uint16_t>(kParam1, p1)
      .template Put<uint16_t>(kParam2, p2)
      .template Put<uint16_t>(kParam3, p3);
  return Command(card, row, b);
}

// The request names only the index; the values come from a reply of the same size N, at the
// offsets SetParams writes, and go out together with the command's result.
template <uint32_t N>
int32_t GetParams(uint16_t card, const CommandRow& row, uint16_t index, uint16_t* p1, uint16_t* p2, uint16_t* p3,
                  uint16_t* last) {
  Block<N> b;
  b.template Put<uint16_t>(kIndex, index);
  Reply<N> reply;
  int32_t r = Command(card, row, b, &reply);
  Output(r, p1, reply.template Get<uint16_t>(kParam1));
  Output(r, p2, reply.template Get<uint16_t>(kParam2));
  Output(r, p3, reply.template Get<uint16_t>(kParam3));
  Output(r, last, reply.template Get<uint16_t>(kFlag));
  return r;
}

template <uint32_t N>
int32_t SetEnable(uint16_t card, const CommandRow& row, uint16_t index, uint16_t enable) {
  Block<N> b;
  b.template Put<uint16_t>(kFlag, enable).template Put<uint16_t>(kIndex, index);
  return Command(card, row, b);
}

template <uint32_t N>
int32_t GetEnable(uint16_t card, const CommandRow& row, uint16_t index, uint16_t* enable) {
  Block<N> b;
  b.template Put<uint16_t>(kIndex, index);
  Reply<N> reply;
  int32_t r = Command(card, row, b, &reply);
  Output(r, enable, reply.template Get<uint16_t>(kFlag));
  return r;
}

}  // namespace zorvex::facility
