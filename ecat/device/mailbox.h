// The host side of the firmware protocol: one command transaction through
// the command mailbox, the direct reads of the status ring, the read-stable
// and write-verified register operations and the flash mailbox hand-shake.
#pragma once

#include <cstdint>

#include "card_record.h"

namespace zorvex {

// The card's time-out log, one line per command time-out.
constexpr const char* kTimeoutLogPath = "C:\\kestrune\\Halden-301\\LogMessage.txt";

// One transaction with the card's time-out: 0 (the firmware answered) or
// -1206. Parameter blocks above the mailbox's 2040 bytes are refused (-1018).
int32_t SendCommand(CardRecord& rec, int32_t code, const void* params, uint32_t paramBytes);
// The same with a time-out of its own; its answer time-out writes no log line.
int32_t SendCommandTimeout(CardRecord& rec, int32_t code, const void* params, uint32_t paramBytes,
                           uint64_t timeoutMs);
// Checks the card, takes its semaphore, runs the transaction and copies
// replyBytes / 4 words of the reply: -1201, -1203, -1204, -1206, -1018 or
// the firmware's result. A card closed while the command waited for the
// semaphore answers -1203.
int32_t SendCommandLocked(uint16_t card, int32_t code, const void* params, uint32_t paramBytes, void* reply,
                          uint32_t replyBytes);

// The direct operations take no semaphore, but each holds the card for its
// access (CardUse): a card closed meanwhile answers -1203, never unmapped memory.
int32_t ReadImageDirect(CardRecord& rec, uint32_t offset, uint32_t& value);
int32_t ReadImageDirectBlock(CardRecord& rec, uint32_t offset, uint32_t* words, uint32_t bytes);
int32_t ReadRegisterStable(CardRecord& rec, uint32_t& value, CardAddr reg);
// Writes until the read-back equals the value in the bits of `mask` (a
// register whose other bits are the card's own, such as the inputs).
int32_t WriteRegisterVerified(CardRecord& rec, uint32_t value, CardAddr reg, uint32_t mask = 0xFFFFFFFFu);
// The hand-shake on the card's register window, holding the card.
int32_t FlashHandshake(CardRecord& rec, uint32_t command, uint32_t lengthOrChecksum, uint32_t value);
// The hand-shake itself; its caller holds the card.
int32_t FlashHandshake(CardAddr registerWindow, uint32_t command, uint32_t lengthOrChecksum, uint32_t value);

// Appends one text to the card's time-out log (the log's lock keeps lines whole).
void AppendTimeoutLog(const char* text);

// The first checks of every card export: -1201, -1203 or 0.
int32_t CheckCard(uint16_t card);

// Reads `bytes` / 4 reply words out of the data area.
void CopyReply(const CardRecord& rec, void* out, uint32_t bytes);

// Holds an open card for a scope, so that a close waits until the scope
// ends. Waits for events and timers must not hold it: they would hold up the
// close that is meant to end them.
class CardUse {
 public:
  explicit CardUse(CardRecord& rec);
  ~CardUse();
  CardUse(const CardUse&) = delete;
  CardUse& operator=(const CardUse&) = delete;
  // 0 while the card is open and held, -1203 when it is not open (or being
  // opened or closed).
  int32_t result() const { return held_ && open_ ? 0 : kErrNotOpen; }

 private:
  CardRecord& rec_;
  bool held_;
  bool open_ = false;
};

// Holds the card and its transaction semaphore for a scope. A command checks
// result() before it touches the card.
class TransactionLock {
 public:
  explicit TransactionLock(CardRecord& rec);
  ~TransactionLock();
  TransactionLock(const TransactionLock&) = delete;
  TransactionLock& operator=(const TransactionLock&) = delete;
  // 0 with the semaphore taken; -1203 for a card that is not open; -1204
  // when the semaphore could not be taken.
  int32_t result() const { return result_; }

 private:
  CardUse use_;
  uint32_t semaphore_ = 0;
  int32_t result_;
};

}  // namespace zorvex
