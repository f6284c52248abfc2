// The SDO block and the SDO forms for callers that already hold the card's
// semaphore (multi-step sequences on one slave).
#pragma once

#include <cstddef>
#include <cstdint>

#include "card_record.h"

namespace zorvex {

// Parameter block of the SDO commands (16 bytes).
struct SdoRequest {
  uint16_t slave;
  uint16_t index;
  uint8_t subindex;
  uint8_t unset;
  uint16_t size;  // bytes, at most 4
  uint32_t data;  // writes: the low `size` bytes count
  uint32_t requestWord;  // non-blocking requests only
};
static_assert(sizeof(SdoRequest) == 16);
static_assert(offsetof(SdoRequest, subindex) == 4 && offsetof(SdoRequest, size) == 6);
static_assert(offsetof(SdoRequest, data) == 8 && offsetof(SdoRequest, requestWord) == 12);

// Blocking SDO read and write (commands 6 and 7, 1000 ms) in a held
// semaphore: a transaction failure unchanged, else the card's result word;
// *value on result 0, *abortCode on a refusal (null outputs are skipped).
int32_t SlaveSdoReadInternal(CardRecord& rec, uint16_t slave, uint16_t index, uint8_t subindex, uint16_t size,
                             uint32_t* value, uint32_t* abortCode);
int32_t SlaveSdoWriteInternal(CardRecord& rec, uint16_t slave, uint16_t index, uint8_t subindex, uint16_t size,
                              uint32_t value, uint32_t* abortCode);

}  // namespace zorvex
