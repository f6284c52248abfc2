/*
 * Talks to a card through words in its mapped memory: commands go through a mailbox whose busy
 * word hands control back and forth, while image and register reads bypass it and repeat until two
 * reads agree. SendCommandLocked is the full path: check the card, enter its gate, take the
 * transaction semaphore, send, then read result and reply before letting go. The direct paths
 * enter the gate alone, so they run beside commands but not across a change of the card's open
 * state. Waits are polling loops, most against the card's time-out, and most time-outs add a line
 * to a shared log.
 */
#include "mailbox.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "card_driver/debug_output.h"
#include "card_driver/named_objects.h"
#include "platform/paths.h"
#include "zorvex/zorvex.h"

namespace zorvex {
namespace {

using cardmem::Read32;
using cardmem::Write32;

// The elapsed time of one operation, against its time-out in milliseconds.
class Clock {
 public:
  // The monotonic clock keeps a change of the system time from stretching or cutting a wait. A
  // time-out of 0 has expired at the first check, so callers test their condition before they ask.
  explicit Clock(uint64_t timeoutMs) : timeout_(static_cast<double>(timeoutMs)) { Start(); }
  void Start() { clock_gettime(CLOCK_MONOTONIC, &start_); }
  bool Expired() const {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double elapsed = static_cast<double>(now.tv_sec - start_.tv_sec) * 1000.0 +
                     static_cast<double>(now.tv_nsec - start_.tv_nsec) / 1e6;
    return timeout_ <= elapsed;
  }

 private:
  double timeout_;
  timespec start_{};
};

void Debug(const char* format, int value) {
  char text[100];
  std::snprintf(text, sizeof(text), format, value);
  carddrv::OutputDebugText(text);
}

// The log file takes one line at a time (direct readers of several threads
// may time out together), and the line's command history is read and
// written under the same lock: a direct reader that times out takes no
// card semaphore, so commands of other threads go on meanwhile.
std::mutex g_logMutex;

// One more command in the record's history for the time-out line.
void NoteCommand(CardRecord& rec, int32_t code) {
  // The shift runs from the oldest entry, or a code would be overwritten before it moved on: after
  // commands 5, 6 and 7 the history reads 7, 6, 5.
  std::lock_guard<std::mutex> lock(g_logMutex);
  ++rec.commandCount;
  rec.lastCodes[2] = rec.lastCodes[1];
  rec.lastCodes[1] = rec.lastCodes[0];
  rec.lastCodes[0] = code;
}

// One text at the end of the log file; the caller holds g_logMutex.
void AppendLogLocked(const char* text) {
  if (FILE* f = std::fopen(platform::MapWindowsPath(kTimeoutLogPath).c_str(), "a+")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}

// The time-out line of the card's log: local time, transactions since the
// open, the last three command codes.
void LogTimeout(CardRecord& rec) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  time_t now = time(nullptr);
  struct tm local;
  char when[32] = "";
  if (localtime_r(&now, &local) && asctime_r(&local, when)) {
    // asctime_r ends its text with a newline, which would split the log entry in two.
    size_t n = std::strlen(when);
    if (n > 0 && when[n - 1] == '\n') when[n - 1] = 0;
  }
  std::snprintf(rec.logLine, sizeof(rec.logLine), "%s [%u], %d, %d, %d, new error\n", when, rec.commandCount,
                rec.lastCodes[0], rec.lastCodes[1], rec.lastCodes[2]);
  AppendLogLocked(rec.logLine);
}

int32_t CommandTimedOut(CardRecord& rec, int32_t code) {
  Debug("H301: Timeout %d\n", code);
  // Busy is lowered so that the next command does not start by clearing this one's leftover.
  Write32(rec.busyWord, 0);
  LogTimeout(rec);
  return kErrTimeout;
}

// Returns 0 once the firmware has lowered busy, which says nothing of the command's own result:
// that is in the code word for the caller to read. The caller holds the card's transaction lock,
// since the mailbox has room for one command. With ownTimeout a time-out of the main wait skips
// the log file.
int32_t Transact(CardRecord& rec, int32_t code, const void* params, uint32_t paramBytes, uint64_t timeoutMs,
                 bool ownTimeout) {
  if (rec.busyWord == 0) return kErrNotOpen;  // a card opened for flash only has no mailbox
  if (paramBytes > CommandMailbox::kDataBytes) return kErrDataLength;
  NoteCommand(rec, code);

  if (Read32(rec.busyWord) != 0) {
    // Busy left raised from an earlier command: clear it first.
    Clock clock(timeoutMs);
    Write32(rec.busyWord, 0);
    // This wait has its own clock, so a call can last about twice the time-out; running out here
    // is logged even with ownTimeout.
    while (Read32(rec.busyWord) != 0) {
      if (clock.Expired()) return CommandTimedOut(rec, code);
      Write32(rec.busyWord, 0);
    }
  }
  Write32(rec.codeWord, static_cast<uint32_t>(code));
  if (params) {
    const uint8_t* p = static_cast<const uint8_t*>(params);
    // Whole words only: of 10 parameter bytes, 8 are sent. memcpy lets the parameters lie at any
    // alignment.
    for (uint32_t i = 0; i < paramBytes / 4; ++i) {
      uint32_t w;
      std::memcpy(&w, p + 4 * i, 4);
      Write32(rec.dataArea + 4 * i, w);
    }
  }
  // Raised last, because it hands the mailbox to the firmware: code and data must already be in
  // place.
  Write32(rec.busyWord, 1);
  Clock clock(timeoutMs);
  for (;;) {
    // Busy is read before the clock, so a command that ends just at the limit still counts as
    // done.
    if (Read32(rec.busyWord) == 0) return 0;
    if (clock.Expired()) break;
  }
  if (!ownTimeout) return CommandTimedOut(rec, code);
  Debug("H301: Ex Timeout %d\n", code);
  Write32(rec.busyWord, 0);
  return kErrTimeout;
}

int32_t DirectTimedOut(CardRecord& rec, uint32_t shown) {
  Debug("H301: Timeout _Directly %d\n", static_cast<int>(shown));
  LogTimeout(rec);
  return kErrTimeout;
}

// The ring slot the firmware finished last (the one before the slot it
// writes now); -1206 when the index stays unsettled or out of range.
int32_t SettledSlot(CardRecord& rec, const Clock& clock, CardAddr* slot) {
  for (;;) {
    uint32_t a = Read32(rec.ringIndexWord);
    uint32_t b = Read32(rec.ringIndexWord);
    // Two equal reads rule out an index caught while it changes. Index 3 gives slot 2, and index 0
    // wraps to the last slot.
    if (a == b && a < StatusRing::kSlots) {
      uint32_t s = a == 0 ? StatusRing::kSlots - 1 : a - 1;
      *slot = rec.ringBase + s * StatusRing::kSlotBytes;
      return 0;
    }
    if (clock.Expired()) return DirectTimedOut(rec, a);
  }
}

}  // namespace

// A number out of range yields record 0, so callers check the number first.
CardRecord& Card(uint16_t card) {
  static CardRecord records[kCardNumbers];
  return records[card < kCardNumbers ? card : 0];
}

void AppendTimeoutLog(const char* text) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  AppendLogLocked(text);
}

int32_t CheckCard(uint16_t card) {
  if (card >= kCardNumbers) return kErrCardNumber;
  if (!Card(card).opened) return kErrNotOpen;
  return 0;
}

// Refuses at once during a change instead of waiting, which is why EndChange has nobody to wake.
bool CardGate::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (changing_) return false;
  ++users_;
  return true;
}

void CardGate::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--users_ == 0) idle_.notify_all();
}

void CardGate::BeginChange() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Set before the wait, so no new user can enter while the present ones drain. A thread that
  // still holds a CardUse on this card must not come here: it would wait for itself.
  changing_ = true;
  idle_.wait(lock, [this] { return users_ == 0; });
}

void CardGate::EndChange() {
  std::lock_guard<std::mutex> lock(mutex_);
  changing_ = false;
}

CardUse::CardUse(CardRecord& rec) : rec_(rec), held_(rec.gate.Enter()) {
  // Once held, the card cannot close under this scope: the flag read now stays true.
  open_ = held_ && rec.opened.load() != 0;
}

CardUse::~CardUse() {
  // Depends on having entered, not on the card being open: a closed card's gate was entered too
  // and must be left.
  if (held_) rec_.gate.Leave();
}

// The gate is entered before the semaphore is touched and left after its release, as use_ is
// destroyed after the destructor's body. The semaphore therefore stays valid for as long as it is
// held.
TransactionLock::TransactionLock(CardRecord& rec) : use_(rec), result_(use_.result()) {
  if (result_ != 0) return;
  semaphore_ = rec.transactionSemaphore;
  if (!carddrv::WaitSemaphore(semaphore_)) {
    // Zeroed so that the destructor does not release a semaphore that was not obtained.
    semaphore_ = 0;
    result_ = kErrSemaphore;
  }
}

TransactionLock::~TransactionLock() {
  if (semaphore_) carddrv::ReleaseSemaphore(semaphore_);
}

// Copies whole words: for 6 bytes, 4 are written and the last 2 stay as they were. Call it under
// the transaction lock, before another command reuses the data area.
void CopyReply(const CardRecord& rec, void* out, uint32_t bytes) {
  uint8_t* o = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < bytes / 4; ++i) {
    uint32_t w = Read32(rec.dataArea + 4 * i);
    std::memcpy(o + 4 * i, &w, 4);
  }
}

int32_t SendCommand(CardRecord& rec, int32_t code, const void* params, uint32_t paramBytes) {
  return Transact(rec, code, params, paramBytes, rec.commandTimeoutMs.load(), false);
}

int32_t SendCommandTimeout(CardRecord& rec, int32_t code, const void* params, uint32_t paramBytes,
                           uint64_t timeoutMs) {
  return Transact(rec, code, params, paramBytes, timeoutMs, true);
}

int32_t SendCommandLocked(uint16_t card, int32_t code, const void* params, uint32_t paramBytes, void* reply,
                          uint32_t replyBytes) {
  if (int32_t r = CheckCard(card)) return r;
  // Checked before the lock, so an impossible length neither waits for the semaphore nor reaches
  // the card.
  if (replyBytes > CommandMailbox::kDataBytes || paramBytes > CommandMailbox::kDataBytes) return kErrDataLength;
  CardRecord& rec = Card(card);
  TransactionLock lock(rec);
  if (int32_t r = lock.result()) return r;
  int32_t r = SendCommand(rec, code, params, paramBytes);
  if (r != 0) return r;
  // The firmware's answer replaces the command code in the same word. The reply is copied even
  // when this result is an error.
  int32_t result = static_cast<int32_t>(Read32(rec.codeWord));
  if (reply) CopyReply(rec, reply, replyBytes);
  return result;
}

int32_t ReadImageDirect(CardRecord& rec, uint32_t offset, uint32_t& value) {
  CardUse use(rec);
  if (use.result() != 0 || rec.ringBase == 0) return kErrNotOpen;
  if (rec.directReadMode == 2) offset += StatusRing::kMode2Shift;
  // Tested after the mode shift, so the limit applies to the place really read: the last valid
  // offset is four bytes before the slot's end.
  if (offset > StatusRing::kSlotBytes - 4) return kErrDataLength;
  Clock clock(rec.commandTimeoutMs.load());
  CardAddr slot;
  if (int32_t r = SettledSlot(rec, clock, &slot)) return r;
  for (;;) {
    uint32_t a = Read32(slot + offset);
    uint32_t b = Read32(slot + offset);
    if (a == b) {
      value = a;
      return 0;
    }
    if (clock.Expired()) return DirectTimedOut(rec, static_cast<uint32_t>((slot - rec.ringBase) / StatusRing::kSlotBytes));
  }
}

int32_t ReadImageDirectBlock(CardRecord& rec, uint32_t offset, uint32_t* words, uint32_t bytes) {
  CardUse use(rec);
  if (use.result() != 0 || rec.ringBase == 0) return kErrNotOpen;
  if (rec.directReadMode == 2) offset += StatusRing::kMode2Shift;
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (offset > StatusRing::kSlotBytes || bytes / 4 * 4 > StatusRing::kSlotBytes - offset) return kErrDataLength;
  uint32_t n = bytes / 4;
  Clock clock(rec.commandTimeoutMs.load());
  CardAddr slot;
  if (int32_t r = SettledSlot(rec, clock, &slot)) return r;
  std::vector<uint32_t> scratch(n);
  for (;;) {
    // The block is accepted only when two full passes match, so its words belong together. The
    // caller's buffer is the first pass, so after a time-out it holds unsettled data.
    for (uint32_t i = 0; i < n; ++i) words[i] = Read32(slot + offset + 4 * i);
    for (uint32_t i = 0; i < n; ++i) scratch[i] = Read32(slot + offset + 4 * i);
    if (n == 0 || std::memcmp(words, scratch.data(), n * 4) == 0) return 0;
    if (clock.Expired()) return DirectTimedOut(rec, static_cast<uint32_t>((slot - rec.ringBase) / StatusRing::kSlotBytes));
  }
}

// reg is a full address, not an offset; the base is subtracted just for the debug text.
int32_t ReadRegisterStable(CardRecord& rec, uint32_t& value, CardAddr reg) {
  CardUse use(rec);
  if (use.result() != 0 || rec.registerBase == 0) return kErrNotOpen;
  Clock clock(rec.commandTimeoutMs.load());
  for (;;) {
    uint32_t a = Read32(reg);
    uint32_t b = Read32(reg);
    if (a == b) {
      value = a;
      return 0;
    }
    if (clock.Expired()) {
      Debug("H301: Timeout %d\n", static_cast<int>(reg - rec.registerBase));
      LogTimeout(rec);
      return kErrTimeout;
    }
  }
}

int32_t WriteRegisterVerified(CardRecord& rec, uint32_t value, CardAddr reg, uint32_t mask) {
  CardUse use(rec);
  if (use.result() != 0 || rec.registerBase == 0) return kErrNotOpen;
  Clock clock(rec.commandTimeoutMs.load());
  for (;;) {
    Write32(reg, value);
    // Bits outside the mask may read back differently: with value 0x35 and mask 0x0F, a read of
    // 0xA5 passes.
    if ((Read32(reg) & mask) == (value & mask)) return 0;
    if (clock.Expired()) {
      carddrv::OutputDebugText("H301: Ex Timeout device do\n");
      return kErrTimeout;
    }
  }
}

int32_t FlashHandshake(CardRecord& rec, uint32_t command, uint32_t lengthOrChecksum, uint32_t value) {
  CardUse use(rec);
  if (use.result() != 0 || rec.registerBase == 0) return kErrNotOpen;
  return FlashHandshake(rec.registerBase, command, lengthOrChecksum, value);
}

// Enters no gate, so the caller must keep the window mapped throughout. The limit is a number of
// polls, not the card's time-out.
int32_t FlashHandshake(CardAddr registerWindow, uint32_t command, uint32_t lengthOrChecksum, uint32_t value) {
  const CardAddr w = registerWindow;
  auto finish = [&] {
    Write32(w + FlashMailbox::kStart, 0);
    Write32(w + FlashMailbox::kStatus, FlashMailbox::kIdle);
  };
  // Idle goes in first, so a status left by an earlier command is not taken for the answer; start
  // is written last, once the arguments are in place.
  Write32(w + FlashMailbox::kStatus, FlashMailbox::kIdle);
  Write32(w + FlashMailbox::kCommand, command);
  Write32(w + FlashMailbox::kLength, lengthOrChecksum);
  Write32(w + FlashMailbox::kValue, value);
  Write32(w + FlashMailbox::kStart, 1);
  for (int poll = 0; poll < 100001; ++poll) {
    uint32_t status = Read32(w + FlashMailbox::kStatus);
    if (status == 0) {
      finish();
      // Status 0 alone is not success: the echoed command and length must match what was sent.
      if (Read32(w + FlashMailbox::kEchoCommand) != command) return -1407;
      if (Read32(w + FlashMailbox::kEchoLength) != lengthOrChecksum) return -1408;
      return 0;
    }
    if (status == FlashMailbox::kBusy || status == FlashMailbox::kIdle) continue;
    finish();
    switch (status) {
      case 0x100: return -1401;
      case 0x200: return -1402;
      case 0x300: return -1403;
      case 0x400: return -1404;
      default: return -1406;
    }
  }
  finish();
  return -1405;
}

}  // namespace zorvex

extern "C" ZORVEX_API int32_t ECAT_SetDeviceCmdDataTimeOut(uint16_t card, int32_t milliseconds) {
  if (card >= zorvex::kCardNumbers) return zorvex::kErrCardNumber;
  // Works on a card that is not open. A negative value wraps to a very long wait: -1 becomes
  // 4294967295 ms, about 49 days.
  zorvex::Card(card).commandTimeoutMs.store(static_cast<uint32_t>(milliseconds));
  return 0;
}
