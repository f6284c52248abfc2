// What every command export of the device API does alike: the card checks,
// the card's semaphore held for the whole export, parameter blocks of fixed
// length with little-endian fields at fixed offsets, one transaction, the
// result word, and the reply read at fixed offsets (many doubles in these
// blocks are unaligned, so every field goes through memcpy).
//
// An export is a row: its code and the time-out it waits with
// (`CommandRow`), a block whose length and field offsets are constants with
// a static_assert that the fields fit, and the reply offsets it reads.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "card_record.h"
#include "mailbox.h"

namespace zorvex {

static_assert(std::endian::native == std::endian::little, "card blocks are little-endian");

// The card's own command time-out, or an explicit one of 1000 ms.
constexpr uint32_t kOwnTimeout = 0;
constexpr uint32_t kLongTimeout = 1000;

// One command of the firmware: its code and the time-out it waits with.
struct CommandRow {
  int32_t code;
  uint32_t timeoutMs = kOwnTimeout;
};

template <uint32_t N>
struct Block {
  static constexpr uint32_t kBytes = N;
  static_assert(N <= CommandMailbox::kDataBytes, "a block fits the mailbox's data area");
  uint8_t bytes[N] = {};

  template <class T>
  Block& Put(uint32_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(bytes + offset, &value, sizeof(T));
    return *this;
  }
  Block& PutDoubles(uint32_t offset, const double* values, uint32_t count) {
    std::memcpy(bytes + offset, values, count * sizeof(double));
    return *this;
  }
  Block& PutBytes(uint32_t offset, const void* data, uint32_t count) {
    if (count) std::memcpy(bytes + offset, data, count);
    return *this;
  }
};

// The first N bytes of a reply (read as whole words).
template <uint32_t N>
struct Reply {
  static constexpr uint32_t kBytes = (N + 3) / 4 * 4;
  static_assert(kBytes <= CommandMailbox::kDataBytes, "a reply fits the mailbox's data area");
  uint8_t bytes[kBytes] = {};

  template <class T>
  T Get(uint32_t offset) const {
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
  }
};

// One transaction while the caller holds the semaphore: the negative
// transaction result, or the card's result word with `replyBytes` of the
// reply copied (those are read whatever the result). `answered` tells the
// two apart: true when the card answered (the reply was read).
int32_t Exchange(CardRecord& rec, int32_t code, const void* params, uint32_t paramBytes, void* reply,
                 uint32_t replyBytes, uint32_t timeoutMs = kOwnTimeout, bool* answered = nullptr);

template <uint32_t N, uint32_t M>
int32_t Exchange(CardRecord& rec, const CommandRow& row, const Block<N>& block, Reply<M>* reply,
                 bool* answered = nullptr) {
  return Exchange(rec, row.code, block.bytes, N, reply ? reply->bytes : nullptr, reply ? Reply<M>::kBytes : 0,
                  row.timeoutMs, answered);
}

// Card checks, semaphore, one transaction.
int32_t Command(uint16_t card, int32_t code, const void* params, uint32_t paramBytes, void* reply,
                uint32_t replyBytes, uint32_t timeoutMs = kOwnTimeout, bool* answered = nullptr);

template <uint32_t N, uint32_t M>
int32_t Command(uint16_t card, int32_t code, const Block<N>& block, Reply<M>* reply,
                uint32_t timeoutMs = kOwnTimeout) {
  return Command(card, code, block.bytes, N, reply ? reply->bytes : nullptr, reply ? Reply<M>::kBytes : 0, timeoutMs);
}

template <uint32_t N>
int32_t Command(uint16_t card, int32_t code, const Block<N>& block, uint32_t timeoutMs = kOwnTimeout) {
  return Command(card, code, block.bytes, N, nullptr, 0, timeoutMs);
}

template <uint32_t N, uint32_t M>
int32_t Command(uint16_t card, const CommandRow& row, const Block<N>& block, Reply<M>* reply,
                bool* answered = nullptr) {
  return Command(card, row.code, block.bytes, N, reply ? reply->bytes : nullptr, reply ? Reply<M>::kBytes : 0,
                 row.timeoutMs, answered);
}

template <uint32_t N>
int32_t Command(uint16_t card, const CommandRow& row, const Block<N>& block) {
  return Command(card, row.code, block, row.timeoutMs);
}

// A command without parameters, without or with a reply.
inline int32_t Command(uint16_t card, const CommandRow& row) {
  return Command(card, row.code, nullptr, 0, nullptr, 0, row.timeoutMs);
}
template <uint32_t M>
int32_t Command(uint16_t card, const CommandRow& row, Reply<M>* reply) {
  return Command(card, row.code, nullptr, 0, reply ? reply->bytes : nullptr, reply ? Reply<M>::kBytes : 0,
                 row.timeoutMs);
}

// The card checks, then `body(rec)` in one hold of the card's semaphore: for
// exports that run several transactions, or the forms for callers that hold it.
template <class F>
int32_t Locked(uint16_t card, F body) {
  if (int32_t r = CheckCard(card)) return r;
  CardRecord& rec = Card(card);
  TransactionLock lock(rec);
  if (int32_t r = lock.result()) return r;
  return body(rec);
}

// Writes `value` through `out` when the export's result is 0 and `out` is given.
template <class T, class V>
void Output(int32_t result, T* out, V value) {
  if (result == 0 && out) *out = static_cast<T>(value);
}

// Writes `value` through `out` when the card answered with a non-zero
// result (a refusal's detail, such as an abort code); never after a
// transaction failure.
template <class T, class V>
void RefusalOutput(bool answered, int32_t result, T* out, V value) {
  if (answered && result != 0 && out) *out = static_cast<T>(value);
}

}  // namespace zorvex
