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
// replyBytes / 4 words of the reply: -1201, -1203, -1206, -1018 or the
// firmware's result.
int32_t SendCommandLocked(uint16_t card, int32_t code, const void* params, uint32_t paramBytes, void* reply,
                          uint32_t replyBytes);

int32_t ReadImageDirect(CardRecord& rec, uint32_t offset, uint32_t& value);
int32_t ReadImageDirectBlock(CardRecord& rec, uint32_t offset, uint32_t* words, uint32_t bytes);
int32_t ReadRegisterStable(CardRecord& rec, uint32_t& value, CardAddr reg);
int32_t WriteRegisterVerified(CardRecord& rec, uint32_t value, CardAddr reg);
int32_t FlashHandshake(CardAddr registerWindow, uint32_t command, uint32_t lengthOrChecksum, uint32_t value);

// The first checks of every card export: -1201, -1203 or 0.
int32_t CheckCard(uint16_t card);

// Reads `bytes` / 4 reply words out of the data area.
void CopyReply(const CardRecord& rec, void* out, uint32_t bytes);

// Holds the card's transaction semaphore for a scope.
class TransactionLock {
 public:
  explicit TransactionLock(CardRecord& rec);
  ~TransactionLock();
  TransactionLock(const TransactionLock&) = delete;
  TransactionLock& operator=(const TransactionLock&) = delete;

 private:
  uint32_t semaphore_;
};

}  // namespace zorvex
