// Card events and the card timer: the event commands with their 44-byte
// blocks, the one install of the card interrupt per open, and the waits,
// which block in the card library without the card's semaphore (a close
// ends them there) and take it only to read the event word.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>

#include "device_command.h"
#include "event_waiters.h"
#include "mailbox.h"
#include "vessik/vessik.h"
#include "zorvex/events.h"

namespace zorvex {
namespace {

constexpr uint32_t kEventBlockBytes = 44;

constexpr int32_t kCmdCreateEvent = 165;
constexpr int32_t kCmdCloseEvent = 166;
constexpr int32_t kCmdEnableEvent = 167;
constexpr int32_t kCmdDisableEvent = 168;
constexpr int32_t kCmdComparePosition = 169;
constexpr int32_t kCmdCompareDiBit = 170;
constexpr int32_t kCmdMotionComplete = 171;
constexpr int32_t kCmdCompareDi = 183;
constexpr int32_t kCmdCompareAxisState = 185;
constexpr int32_t kCmdCompareCmdPosition = 187;
constexpr int32_t kCmdCompareAxisVelState = 188;
constexpr int32_t kCmdCompareAi = 262;
constexpr int32_t kCmdGroupMotionComplete = 333;
constexpr int32_t kCmdSetTimer = 136;

// A close wakes its card's waiters for at most this many rounds of a millisecond.
constexpr int kWakeRounds = 5000;

// The threads in ECAT_WaitforEvent per card number, counted from before they
// look at the card until their wait in the card library has ended.
std::atomic<uint32_t> g_eventWaiters[kCardNumbers];

class WaiterMark {
 public:
  explicit WaiterMark(uint16_t card) : count_(g_eventWaiters[card]) { count_.fetch_add(1); }
  ~WaiterMark() { count_.fetch_sub(1); }
  WaiterMark(const WaiterMark&) = delete;
  WaiterMark& operator=(const WaiterMark&) = delete;

 private:
  std::atomic<uint32_t>& count_;
};

// The arguments in order: 32-bit values in one 4-byte slot, 64-bit values in two.
template <class... Args>
Block<kEventBlockBytes> EventBlock(Args... args) {
  static_assert(((sizeof(Args) == 4 || sizeof(Args) == 8) && ...));
  static_assert((sizeof(Args) + ... + 0) <= kEventBlockBytes);
  Block<kEventBlockBytes> block;
  uint32_t at = 0;
  ((block.Put(at, args), at += sizeof(Args)), ...);
  return block;
}

template <class... Args>
int32_t EventCommand(uint16_t card, int32_t code, Args... args) {
  return Command(card, code, EventBlock(args...));
}

// Installs the card interrupt unless it is installed; one remove and one
// more install when the first install fails. The last install's result.
int32_t InstallInterrupt(CardRecord& rec) {
  if (rec.interruptEnabled) return 0;
  int32_t r = Vessik_IntInstall(rec.driverIndex);
  if (r != 0) {
    Vessik_IntRemove(rec.driverIndex);
    r = Vessik_IntInstall(rec.driverIndex);
  }
  if (r == 0) rec.interruptEnabled = 1;
  return r;
}

// The card's library index, read while the card is held (a wait itself must
// not hold it: a close would wait for the wait it is meant to end). For an
// event wait the card must have its mailbox: a card opened for flashing has
// no event word to read after the wait, and is not open for events.
enum class Use { kAny, kEvents };
int32_t DriverIndex(uint16_t card, uint8_t* index, Use use = Use::kAny) {
  if (int32_t r = CheckCard(card)) return r;
  CardRecord& rec = Card(card);
  CardUse held(rec);
  if (int32_t r = held.result()) return r;
  if (use == Use::kEvents && rec.eventWord == 0) return kErrNotOpen;
  *index = rec.driverIndex;
  return 0;
}

}  // namespace

void WakeEventWaiters(uint16_t card, uint8_t driverIndex) {
  if (card >= kCardNumbers) return;
  for (int round = 0; round < kWakeRounds && g_eventWaiters[card].load() > 0; ++round) {
    Vessik_AbortWaitforApi(driverIndex);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_EvCreatEvent(uint16_t card, uint16_t* event) {
  Reply<4> reply;
  int32_t r = Command(card, kCmdCreateEvent, EventBlock(), &reply);
  Output(r, event, reply.Get<uint16_t>(0));
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_EvCloseEvent(uint16_t card, int32_t event) {
  return EventCommand(card, kCmdCloseEvent, event);
}
extern "C" ZORVEX_API int32_t ECAT_EvEnableEvent(uint16_t card, int32_t event) {
  return Locked(card, [&](CardRecord& rec) {
    InstallInterrupt(rec);  // a failed install does not stop the enable
    const auto block = EventBlock(event);
    return Exchange(rec, kCmdEnableEvent, block.bytes, block.kBytes, nullptr, 0);
  });
}
extern "C" ZORVEX_API int32_t ECAT_EvDisableEvent(uint16_t card, int32_t event) {
  return EventCommand(card, kCmdDisableEvent, event);
}
extern "C" ZORVEX_API int32_t ECAT_EvSetComparePositionParameters(uint16_t card, int32_t event, int32_t a,
                                                                  int32_t b, double position) {
  return EventCommand(card, kCmdComparePosition, event, a, b, position);
}
extern "C" ZORVEX_API int32_t ECAT_EvSetCompareDIBitParameters(uint16_t card, int32_t event, int32_t a, int32_t b,
                                                               int32_t c) {
  return EventCommand(card, kCmdCompareDiBit, event, a, b, c);
}
extern "C" ZORVEX_API int32_t ECAT_EvSetMotionCompleteParameters(uint16_t card, int32_t event, int32_t axis) {
  return EventCommand(card, kCmdMotionComplete, event, axis);
}
extern "C" ZORVEX_API int32_t ECAT_EvSetCompareDIParameters(uint16_t card, int32_t event, int32_t a, int32_t b,
                                                            int32_t c, int32_t d) {
  return EventCommand(card, kCmdCompareDi, event, a, b, c, d);
}
extern "C" ZORVEX_API int32_t ECAT_EvSetCompareAxisStateParameters(uint16_t card, int32_t event, int32_t a,
                                                                   int32_t b) {
  return EventCommand(card, kCmdCompareAxisState, event, a, b);
}
extern "C" ZORVEX_API int32_t ECAT_EvSetCompareCmdPositionParameters(uint16_t card, int32_t event, int32_t a,
                                                                     int32_t b, double position) {
  return EventCommand(card, kCmdCompareCmdPosition, event, a, b, position);
}
extern "C" ZORVEX_API int32_t ECAT_EvSetCompareAxisVelStateParameters(uint16_t card, int32_t event, int32_t a,
                                                                      int32_t b) {
  return EventCommand(card, kCmdCompareAxisVelState, event, a, b);
}
extern "C" ZORVEX_API int32_t ECAT_EvSetCompareAiParameters(uint16_t card, int32_t event, int32_t a, int32_t b,
                                                            int32_t c, uint32_t d, double e, double f, double g) {
  return EventCommand(card, kCmdCompareAi, event, a, b, c, d, e, f, g);
}
extern "C" ZORVEX_API int32_t ECAT_EvSetMotionCompleteParameters_Grp(uint16_t card, int32_t event, int32_t group) {
  return EventCommand(card, kCmdGroupMotionComplete, event, group);
}

extern "C" ZORVEX_API int32_t ECAT_WaitforEvent(uint16_t card, uint32_t milliseconds, uint32_t* eventWord) {
  if (card >= kCardNumbers) return kErrCardNumber;
  {
    // A close either sees this wait among its card's waiters or this wait
    // sees the close, and never blocks on a card whose close has woken all.
    WaiterMark mark(card);
    if (Card(card).closing) return kErrNotOpen;
    uint8_t index = 0;
    if (int32_t r = DriverIndex(card, &index, Use::kEvents)) return r;
    if (int32_t r = Vessik_WaitforApi(index, milliseconds)) return r;
  }
  // Woken by a close of the card: it may not have been marked closed yet,
  // or it may have been opened again meanwhile, perhaps for flashing.
  if (Card(card).closing) return kErrNotOpen;
  return Locked(card, [&](CardRecord& rec) {
    if (rec.eventWord == 0) return kErrNotOpen;
    uint32_t word = cardmem::Read32(rec.eventWord);
    if (eventWord) *eventWord = word;
    return 0;
  });
}

extern "C" ZORVEX_API int32_t ECAT_AbortWaitforEvent(uint16_t card) {
  uint8_t index = 0;
  if (int32_t r = DriverIndex(card, &index)) return r;
  Vessik_AbortWaitforApi(index);
  return 0;
}

extern "C" ZORVEX_API int32_t ECAT_SetTimer(uint16_t card, uint32_t period) {
  return Locked(card, [&](CardRecord& rec) {
    Block<4> block;
    block.Put<uint32_t>(0, period);
    int32_t r = Exchange(rec, kCmdSetTimer, block.bytes, block.kBytes, nullptr, 0);
    if (r != 0) return r;
    r = InstallInterrupt(rec);
    Vessik_SetTimer(rec.driverIndex, 0);
    Vessik_SetTimer(rec.driverIndex, period);
    return r;
  });
}

extern "C" ZORVEX_API int32_t ECAT_SetTimerStop(uint16_t card) {
  uint8_t index = 0;
  if (int32_t r = DriverIndex(card, &index)) return r;
  return static_cast<uint16_t>(Vessik_SetTimer(index, 0));
}

extern "C" ZORVEX_API int32_t ECAT_WaitforTimer(uint16_t card) {
  uint8_t index = 0;
  if (int32_t r = DriverIndex(card, &index)) return r;
  return Vessik_WaitforTimer(index);
}
