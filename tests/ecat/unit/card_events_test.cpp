// Card events and the card timer: the 44-byte event blocks, the one
// interrupt install per open with its retry, the event waits outside the
// card's semaphore with their wake-ups (an event, an abort, a close), and
// the timer's start, ticks and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "card_driver/driver.h"
#include "card_driver/event_sim.h"
#include "card_driver/events.h"
#include "card_driver/virtual_card.h"
#include "card_close.h"
#include "card_record.h"
#include "ecat_test_env.h"
#include "motion_fixture.h"
#include "vessik/vessik.h"
#include "zorvex/events.h"
#include "zorvex/zorvex.h"

namespace {

using ecattest::Bytes;

constexpr uint32_t kWaitTimedOut = 64330;
constexpr int32_t kTimerNotRunning = -1032;
// Far longer than any wake-up takes: a wait that ends by its own time here failed.
constexpr uint32_t kLongWaitMs = 20000;
constexpr auto kBound = std::chrono::seconds(20);

// Runs `wait` on a thread of its own and returns once that thread is about
// to block (a wake-up sent before it blocks still ends its wait: the card
// library's signals are kept until a wait takes them).
template <class F>
auto Waiting(F wait) {
  std::atomic<bool> started{false};
  auto result = std::async(std::launch::async, [&started, wait] {
    started = true;
    return wait();
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return result;
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    card_ = cardsim::CardAt(0);
    ASSERT_NE(card_, nullptr);
    ECAT_SetDeviceCmdDataTimeOut(0, 1000);
    card_->ClearLog();
    carddrv::ClearControlLog();
  }
  void TearDown() override {
    carddrv::ClearInjectedFailures();
    card_->ClearFaults();
    ECAT_CloseDevice(0);
  }
  cardsim::CommandRecord Last() {
    auto log = card_->Log();
    return log.empty() ? cardsim::CommandRecord{} : log.back();
  }
  static size_t Installs() {
    size_t n = 0;
    for (const auto& c : carddrv::ControlLog()) n += c.code == carddrv::kCtlIntEnable;
    return n;
  }

  ecattest::MachineEnv env_{ecattest::CardLines(1)};
  cardsim::Card* card_ = nullptr;
};

TEST_F(Events, BlocksCarryThirtyTwoBitValuesInOneSlotAndDoublesInTwo) {
  uint16_t ev = 0;
  ASSERT_EQ(ECAT_EvCreatEvent(0, &ev), 0);
  EXPECT_EQ(ev, 1);
  EXPECT_EQ(Last().code, 165);
  EXPECT_EQ(Last().params, Bytes(44).v());
  ASSERT_EQ(ECAT_EvCreatEvent(0, &ev), 0);
  EXPECT_EQ(ev, 2);

  ASSERT_EQ(ECAT_EvSetComparePositionParameters(0, 1, 2, 3, 1.5), 0);
  EXPECT_EQ(Last().code, 169);
  EXPECT_EQ(Last().params, Bytes(44).Put<int32_t>(0, 1).Put<int32_t>(4, 2).Put<int32_t>(8, 3).Put<double>(12, 1.5).v());
  cardsim::events::EventState state;
  ASSERT_TRUE(cardsim::events::Event(*card_, 1, &state));
  EXPECT_EQ(state.parameterCode, 169);

  struct Row {
    int32_t code;
    std::function<int32_t()> call;
    Bytes block;
  };
  const std::vector<Row> rows = {
      {166, [] { return ECAT_EvCloseEvent(0, 2); }, Bytes(44).Put<int32_t>(0, 2)},
      {170, [] { return ECAT_EvSetCompareDIBitParameters(0, 1, 4, 5, 6); },
       Bytes(44).Put<int32_t>(0, 1).Put<int32_t>(4, 4).Put<int32_t>(8, 5).Put<int32_t>(12, 6)},
      {171, [] { return ECAT_EvSetMotionCompleteParameters(0, 1, 7); }, Bytes(44).Put<int32_t>(0, 1).Put<int32_t>(4, 7)},
      {183, [] { return ECAT_EvSetCompareDIParameters(0, 1, 4, 5, 6, -7); },
       Bytes(44).Put<int32_t>(0, 1).Put<int32_t>(4, 4).Put<int32_t>(8, 5).Put<int32_t>(12, 6).Put<int32_t>(16, -7)},
      {185, [] { return ECAT_EvSetCompareAxisStateParameters(0, 1, 8, 9); },
       Bytes(44).Put<int32_t>(0, 1).Put<int32_t>(4, 8).Put<int32_t>(8, 9)},
      {187, [] { return ECAT_EvSetCompareCmdPositionParameters(0, 1, 8, 9, -2.25); },
       Bytes(44).Put<int32_t>(0, 1).Put<int32_t>(4, 8).Put<int32_t>(8, 9).Put<double>(12, -2.25)},
      {188, [] { return ECAT_EvSetCompareAxisVelStateParameters(0, 1, 3, 4); },
       Bytes(44).Put<int32_t>(0, 1).Put<int32_t>(4, 3).Put<int32_t>(8, 4)},
      {262, [] { return ECAT_EvSetCompareAiParameters(0, 1, 2, 3, 4, 0xFFFFFFFFu, 0.5, 1.5, 2.5); },
       Bytes(44).Put<int32_t>(0, 1).Put<int32_t>(4, 2).Put<int32_t>(8, 3).Put<int32_t>(12, 4)
           .Put<uint32_t>(16, 0xFFFFFFFFu).Put<double>(20, 0.5).Put<double>(28, 1.5).Put<double>(36, 2.5)},
      {333, [] { return ECAT_EvSetMotionCompleteParameters_Grp(0, 1, 5); }, Bytes(44).Put<int32_t>(0, 1).Put<int32_t>(4, 5)},
      {168, [] { return ECAT_EvDisableEvent(0, 1); }, Bytes(44).Put<int32_t>(0, 1)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.call(), 0) << row.code;
    EXPECT_EQ(Last().code, row.code);
    EXPECT_EQ(Last().params, row.block.v()) << row.code;
  }
  EXPECT_FALSE(cardsim::events::Event(*card_, 2, nullptr));
  // The firmware's refusal passes through; a refused create writes no number.
  EXPECT_EQ(ECAT_EvEnableEvent(0, 2), cardsim::events::kNoEvent);
  card_->SetResultForCode(165, -9);
  ev = 77;
  EXPECT_EQ(ECAT_EvCreatEvent(0, &ev), -9);
  EXPECT_EQ(ev, 77);
  EXPECT_EQ(ECAT_EvCreatEvent(16, &ev), -1201);
  EXPECT_EQ(ECAT_EvEnableEvent(1, 1), -1203);
  EXPECT_EQ(ECAT_WaitforEvent(1, 0, nullptr), -1203);
  EXPECT_EQ(ECAT_SetTimer(16, 1), -1201);
  EXPECT_EQ(ECAT_WaitforTimer(1), -1203);
}

TEST_F(Events, TheInterruptIsInstalledOncePerOpenWithOneRetry) {
  uint16_t a = 0, b = 0;
  ASSERT_EQ(ECAT_EvCreatEvent(0, &a), 0);
  ASSERT_EQ(ECAT_EvCreatEvent(0, &b), 0);
  ASSERT_EQ(ECAT_EvEnableEvent(0, a), 0);
  ASSERT_EQ(ECAT_EvEnableEvent(0, b), 0);
  EXPECT_EQ(Installs(), 1u);
  EXPECT_TRUE(card_->InterruptEnabled());
  cardsim::events::EventState state;
  ASSERT_TRUE(cardsim::events::Event(*card_, b, &state));
  EXPECT_TRUE(state.enabled);
  ASSERT_EQ(ECAT_SetTimer(0, 5), 0);
  EXPECT_EQ(Installs(), 1u);
  ASSERT_EQ(ECAT_SetTimerStop(0), 0);

  // A fresh open installs again; a first install that fails is retried once
  // after a remove; the enable goes on even when both fail.
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  carddrv::ClearControlLog();
  carddrv::InjectControlFailure(carddrv::kCtlIntEnable, 1);
  ASSERT_EQ(ECAT_EvCreatEvent(0, &a), 0);
  ASSERT_EQ(ECAT_EvEnableEvent(0, a), 0);
  EXPECT_EQ(Installs(), 2u);
  EXPECT_TRUE(card_->InterruptEnabled());
  EXPECT_EQ(zorvex::Card(0).interruptEnabled, 1u);

  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  carddrv::ClearControlLog();
  carddrv::InjectControlFailure(carddrv::kCtlIntEnable, 2);
  ASSERT_EQ(ECAT_EvCreatEvent(0, &a), 0);
  ASSERT_EQ(ECAT_EvEnableEvent(0, a), 0);
  EXPECT_EQ(zorvex::Card(0).interruptEnabled, 0u);
  // The timer reports the second install's failure, and still runs.
  carddrv::InjectControlFailure(carddrv::kCtlIntEnable, 2);
  int32_t r = ECAT_SetTimer(0, 7);
  EXPECT_NE(r, 0);
  EXPECT_EQ(card_->TimerPeriod(), 7u);
  EXPECT_EQ(cardsim::events::TimerPeriodSet(*card_), 7u);
  EXPECT_EQ(ECAT_SetTimerStop(0), 0);
}

TEST_F(Events, AWaitWithNothingPendingEndsByItsTime) {
  uint32_t word = 5;
  EXPECT_EQ(ECAT_WaitforEvent(0, 0, &word), static_cast<int32_t>(kWaitTimedOut));
  EXPECT_EQ(ECAT_WaitforEvent(0, 30, &word), static_cast<int32_t>(kWaitTimedOut));
  EXPECT_EQ(word, 5u);
}

TEST_F(Events, ARaisedEventWakesTheWaiterWithItsWord) {
  uint16_t ev = 0;
  ASSERT_EQ(ECAT_EvCreatEvent(0, &ev), 0);
  ASSERT_EQ(ECAT_EvEnableEvent(0, ev), 0);
  auto waiter = Waiting([] {
    uint32_t word = 0;
    int32_t r = ECAT_WaitforEvent(0, kLongWaitMs, &word);
    return std::make_pair(r, word);
  });
  // Commands go on while the other thread waits: the wait holds no semaphore.
  ASSERT_EQ(ECAT_EvDisableEvent(0, ev), 0);
  ASSERT_EQ(ECAT_EvEnableEvent(0, ev), 0);
  card_->RaiseEvent(0x1234);
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiter.get(), std::make_pair(0, 0x1234u));
}

TEST_F(Events, AnAbortEndsTheWaitOrTheNextOneWithTheCurrentWord) {
  uint16_t ev = 0;
  ASSERT_EQ(ECAT_EvCreatEvent(0, &ev), 0);
  ASSERT_EQ(ECAT_EvEnableEvent(0, ev), 0);
  card_->RaiseEvent(0x55);
  uint32_t word = 0;
  ASSERT_EQ(ECAT_WaitforEvent(0, 0, &word), 0);
  EXPECT_EQ(word, 0x55u);

  // No waiter: the next wait returns at once with the word as it stands.
  ASSERT_EQ(ECAT_AbortWaitforEvent(0), 0);
  word = 0;
  ASSERT_EQ(ECAT_WaitforEvent(0, kLongWaitMs, &word), 0);
  EXPECT_EQ(word, 0x55u);

  // A waiter on another thread.
  auto waiter = Waiting([] { return ECAT_WaitforEvent(0, kLongWaitMs, nullptr); });
  ASSERT_EQ(ECAT_AbortWaitforEvent(0), 0);
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_EQ(ECAT_AbortWaitforEvent(16), -1201);
  EXPECT_EQ(ECAT_AbortWaitforEvent(1), -1203);
}

TEST_F(Events, ACloseWakesAWaiter) {
  auto waiter = Waiting([] { return ECAT_WaitforEvent(0, kLongWaitMs, nullptr); });
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  int32_t r = waiter.get();
  EXPECT_TRUE(r == -1203 || r == static_cast<int32_t>(kWaitTimedOut)) << r;
}

// Several threads wait on the card's events when it closes: the close
// wakes every one of them, not just the first to take its signal.
TEST_F(Events, ACloseWakesEveryWaiter) {
  constexpr int kWaiters = 3;
  std::vector<std::future<int32_t>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(Waiting([] { return ECAT_WaitforEvent(0, kLongWaitMs, nullptr); }));
  }
  while (carddrv::EventWaiterCount() < kWaiters) std::this_thread::yield();
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  for (auto& w : waiters) {
    ASSERT_EQ(w.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(w.get(), -1203);
  }
}

// Event waits on threads of their own, detached, so that a wait no close
// ends cannot hold the test: each notes its result when it returns.
class DetachedWaits {
 public:
  void Start(uint16_t card, uint32_t milliseconds) {
    std::thread([shared = shared_, card, milliseconds] {
      const int32_t r = ECAT_WaitforEvent(card, milliseconds, nullptr);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->results.push_back(r);
    }).detach();
  }
  // The results of the waits that have returned, once `n` have (or after
  // far longer than any wake-up takes).
  std::vector<int32_t> Ended(size_t n) const {
    for (int i = 0; i < 2000 && Count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->results;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->results.size();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<int32_t> results;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The closes a waiter may meet: the full close and the close for flashing,
// each with the closed card alone and beside another open card.
struct CloseCase {
  const char* name;
  int32_t (*close)(uint16_t);
  int cards;
};
const CloseCase kCloseCases[] = {
    {"FullCloseAlone", ECAT_CloseDevice, 1},
    {"FullCloseBesideAnotherCard", ECAT_CloseDevice, 2},
    {"FlashCloseAlone", ECAT_CloseDeviceForFlash, 1},
    {"FlashCloseBesideAnotherCard", ECAT_CloseDeviceForFlash, 2},
};

// Either close, with the closed card alone or beside another open card,
// ends every event wait on the closed card at once with -1203: two timed
// waits and one without a time-out. The other card's wait goes on until its
// own card closes.
TEST(CloseEndsWaits, BothClosesEndEveryWaitOnTheClosedCard) {
  for (const auto& c : kCloseCases) {
    SCOPED_TRACE(c.name);
    ecattest::MachineEnv env(ecattest::CardLines(c.cards));
    for (uint16_t n = 0; n < c.cards; ++n) ASSERT_EQ(ECAT_OpenDevice(n), 0);
    const uint32_t before = carddrv::EventWaiterCount();
    DetachedWaits closed, other;
    closed.Start(0, kLongWaitMs);
    closed.Start(0, kLongWaitMs);
    closed.Start(0, carddrv::kInfinite);
    if (c.cards == 2) other.Start(1, kLongWaitMs);
    const uint32_t waits = 3 + (c.cards == 2);
    while (carddrv::EventWaiterCount() < before + waits) std::this_thread::yield();

    ASSERT_EQ(c.close(0), 0);
    EXPECT_EQ(closed.Ended(3), std::vector<int32_t>(3, -1203));
    EXPECT_EQ(ECAT_WaitforEvent(0, kLongWaitMs, nullptr), -1203);
    // A wait that the close left blocked is let go while the card library
    // still has the card's event.
    for (int i = 0; i < 2000 && closed.Count() < 3; ++i) {
      Vessik_AbortWaitforApi(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.cards == 2) {
      EXPECT_EQ(other.Count(), 0u);
      ASSERT_EQ(ECAT_CloseDevice(1), 0);
      EXPECT_EQ(other.Ended(1), std::vector<int32_t>{-1203});
    }
    // A flash close keeps the device semaphore of a card in full use: the
    // full close that ends the flashing lets it go.
    if (c.close == ECAT_CloseDeviceForFlash) {
      ASSERT_EQ(ECAT_OpenDeviceForFlash(0, 0), 0);
      ASSERT_EQ(ECAT_CloseDevice(0), 0);
    }
  }
}

// The library's unload closes every open card as a close does: each event
// wait on any of them ends with -1203, none is left blocked.
TEST(CloseEndsWaits, TheUnloadEndsEveryWaitOnEveryCard) {
  ecattest::MachineEnv env(ecattest::CardLines(2));
  for (uint16_t n = 0; n < 2; ++n) ASSERT_EQ(ECAT_OpenDevice(n), 0);
  const uint32_t before = carddrv::EventWaiterCount();
  DetachedWaits waits;
  for (uint16_t n = 0; n < 2; ++n) {
    waits.Start(n, kLongWaitMs);
    waits.Start(n, kLongWaitMs);
    waits.Start(n, carddrv::kInfinite);
  }
  while (carddrv::EventWaiterCount() < before + 6) std::this_thread::yield();
  zorvex::CloseAllCards();
  EXPECT_EQ(waits.Ended(6), std::vector<int32_t>(6, -1203));
  for (uint16_t n = 0; n < 2; ++n) {
    EXPECT_EQ(ECAT_WaitforEvent(n, kLongWaitMs, nullptr), -1203);
    ASSERT_EQ(ECAT_OpenDevice(n), 0);
    EXPECT_EQ(ECAT_CloseDevice(n), 0);
  }
}

// Either close, with the closed card alone or beside another open card,
// ends a timer wait on the closed card at once, as a stop of the timer
// does (-1032): the card's timer ticks for no one once the card is closed,
// and a wait for its next tick could last a whole period.
TEST(CloseEndsWaits, BothClosesEndATimerWaitOnTheClosedCard) {
  for (const auto& c : kCloseCases) {
    SCOPED_TRACE(c.name);
    ecattest::MachineEnv env(ecattest::CardLines(c.cards));
    for (uint16_t n = 0; n < c.cards; ++n) ASSERT_EQ(ECAT_OpenDevice(n), 0);
    // A period far beyond the bound: only the close can end the wait in time.
    ASSERT_EQ(ECAT_SetTimer(0, 3600000), 0);
    struct Shared {
      std::atomic<int> done{0};
      std::atomic<int32_t> result{1};
    };
    auto shared = std::make_shared<Shared>();
    const uint32_t before = carddrv::EventWaiterCount();
    std::thread([shared] {
      shared->result = ECAT_WaitforTimer(0);
      ++shared->done;
    }).detach();
    while (carddrv::EventWaiterCount() < before + 1) std::this_thread::yield();

    ASSERT_EQ(c.close(0), 0);
    for (int i = 0; i < 2000 && shared->done < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(shared->done.load(), 1);
    EXPECT_EQ(shared->result.load(), kTimerNotRunning);
    EXPECT_EQ(ECAT_WaitforTimer(0), -1203);
    if (c.close == ECAT_CloseDeviceForFlash) {
      ASSERT_EQ(ECAT_OpenDeviceForFlash(0, 0), 0);
      ASSERT_EQ(ECAT_CloseDevice(0), 0);
    }
    // A wait left blocked is let go before the card library's events go.
    if (c.cards == 2) {
      ASSERT_EQ(ECAT_CloseDevice(1), 0);
    }
    for (int i = 0; i < 2000 && shared->done < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Two threads wait for the timer's tick when it is stopped: both end with
// -1032, neither is left on a timer no one will tick again.
TEST_F(Events, ATimerStopEndsEveryWait) {
  ASSERT_EQ(ECAT_SetTimer(0, 60000), 0);
  // The waits run on threads of their own: one left blocked must not hold the test.
  struct Shared {
    std::atomic<int> done{0};
    std::atomic<int> stopped{0};
  };
  auto shared = std::make_shared<Shared>();
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i) {
    std::thread([shared, &started] {
      ++started;
      if (ECAT_WaitforTimer(0) == kTimerNotRunning) ++shared->stopped;
      ++shared->done;
    }).detach();
  }
  while (started < 2) std::this_thread::yield();
  while (carddrv::EventWaiterCount() < 2) std::this_thread::yield();
  ASSERT_EQ(ECAT_SetTimerStop(0), 0);
  for (int i = 0; i < 2000 && shared->done < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(shared->done.load(), 2);
  EXPECT_EQ(shared->stopped.load(), 2);
}

TEST_F(Events, TheTimerTicksUntilItIsStopped) {
  EXPECT_EQ(ECAT_WaitforTimer(0), kTimerNotRunning);
  ASSERT_EQ(ECAT_SetTimer(0, 2), 0);
  EXPECT_EQ(Last().code, 136);
  EXPECT_EQ(Last().params, Bytes(4).Put<uint32_t>(0, 2).v());
  EXPECT_EQ(card_->TimerPeriod(), 2u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ECAT_WaitforTimer(0), 0);

  // A stop from another thread ends a wait with -1032.
  ASSERT_EQ(ECAT_SetTimer(0, 60000), 0);
  auto waiter = Waiting([] { return ECAT_WaitforTimer(0); });
  ASSERT_EQ(ECAT_SetTimerStop(0), 0);
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiter.get(), kTimerNotRunning);
  EXPECT_EQ(card_->TimerPeriod(), 0u);

  // A refused timer command arms nothing.
  card_->SetResultForCode(136, -4);
  EXPECT_EQ(ECAT_SetTimer(0, 3), -4);
  EXPECT_EQ(card_->TimerPeriod(), 0u);
}

// What a program may do to card 1 while card 0 is in full use. Card 1's
// record starts as one whose card-library index is card 0's: as for a card
// number this process never opened (its record is zero at load), here left
// by a full open of card 1 when it was the card library's card 0.
struct OtherCardCase {
  const char* name;
  std::vector<std::function<int32_t()>> calls;  // each answers 0
};
const OtherCardCase kOtherCardCases[] = {
    {"FlashOpenByIndexThenFullClose", {[] { return ECAT_OpenDeviceForFlash(1, 1); }, [] { return ECAT_CloseDevice(1); }}},
    {"FlashOpenByIndexThenFlashCloseThenFullClose",
     {[] { return ECAT_OpenDeviceForFlash(1, 1); }, [] { return ECAT_CloseDeviceForFlash(1); },
      [] { return ECAT_CloseDevice(1); }}},
    {"FlashOpenByIndexThenTimerStopAbortAndCloseTwice",
     {[] { return ECAT_OpenDeviceForFlash(1, 1); }, [] { return ECAT_SetTimerStop(1); },
      [] { return ECAT_AbortWaitforEvent(1); }, [] { return ECAT_CloseDevice(1); },
      [] { return ECAT_CloseDevice(1); }}},
    {"FlashOpenBySwitchThenFullClose", {[] { return ECAT_OpenDeviceForFlash(1, 0); }, [] { return ECAT_CloseDevice(1); }}},
    {"FlashOpenBySwitchThenFlashClose",
     {[] { return ECAT_OpenDeviceForFlash(1, 0); }, [] { return ECAT_CloseDeviceForFlash(1); }}},
    {"FullOpenThenCloseTwice",
     {[] { return ECAT_OpenDevice(1); }, [] { return ECAT_CloseDevice(1); }, [] { return ECAT_CloseDevice(1); }}},
    {"FullOpenThenFlashCloseThenFullClose",
     {[] { return ECAT_OpenDevice(1); }, [] { return ECAT_CloseDeviceForFlash(1); }, [] { return ECAT_CloseDevice(1); }}},
    {"NeverOpenedClosedBothWays", {[] { return ECAT_CloseDevice(1); }, [] { return ECAT_CloseDeviceForFlash(1); }}},
};

// Card 0's services as a program uses them from threads of its own: one
// counts the ticks of its timer until a wait ends otherwise, one takes its
// events until the last one (or a wait that ends otherwise).
class CardZeroServices {
 public:
  static constexpr uint32_t kLastWord = 0x5EED;

  void StartEventTaker() {
    std::thread([s = shared_] {
      for (;;) {
        uint32_t word = 0;
        const int32_t r = ECAT_WaitforEvent(0, kLongWaitMs, &word);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->events.emplace_back(r, word);
        if (r != 0 || word == kLastWord) break;
      }
      s->eventsDone = true;
    }).detach();
  }
  void StartTickCounter() {
    std::thread([s = shared_] {
      int32_t r;
      while ((r = ECAT_WaitforTimer(0)) == 0) ++s->ticks;
      s->timerEnd = r;
      s->timerDone = true;
    }).detach();
  }
  uint32_t Ticks() const { return shared_->ticks; }
  bool TimerDone() const { return shared_->timerDone; }
  int32_t TimerEnd() const { return shared_->timerEnd; }
  bool EventsDone() const { return shared_->eventsDone; }
  std::vector<std::pair<int32_t, uint32_t>> Events() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->events;
  }
  // Waits (far longer than any wake-up or a few ticks take) until `done` holds.
  template <class F>
  static bool Within(F done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

 private:
  struct Shared {
    std::atomic<uint32_t> ticks{0};
    std::atomic<bool> timerDone{false};
    std::atomic<int32_t> timerEnd{1};
    std::atomic<bool> eventsDone{false};
    std::mutex mutex;
    std::vector<std::pair<int32_t, uint32_t>> events;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Opening and closing card 1 in any way (for flashing by card index or by
// ID switch, for full use, closed once, twice or both ways, or never opened)
// touches card 0 in nothing: its timer ticks on for the thread counting
// them, its event wait takes the next event and nothing else, and its
// interrupt stays installed.
TEST(CloseOfOneCard, LeavesTheOtherCardsTimerEventsAndInterruptAlone) {
  for (const auto& c : kOtherCardCases) {
    SCOPED_TRACE(c.name);
    ecattest::MachineEnv env("card bus=1 slot=0 switch=1\n");
    ASSERT_EQ(ECAT_OpenDevice(1), 0);
    ASSERT_EQ(ECAT_CloseDevice(1), 0);
    ASSERT_EQ(zorvex::Card(1).driverIndex, 0);
    env.WriteMachine(ecattest::CardLines(2));
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    cardsim::Card* card0 = cardsim::CardAt(0);
    ASSERT_NE(card0, nullptr);
    uint16_t ev = 0;
    ASSERT_EQ(ECAT_EvCreatEvent(0, &ev), 0);
    ASSERT_EQ(ECAT_EvEnableEvent(0, ev), 0);
    CardZeroServices services;
    const uint32_t before = carddrv::EventWaiterCount();
    services.StartEventTaker();
    while (carddrv::EventWaiterCount() < before + 1) std::this_thread::yield();
    ASSERT_EQ(ECAT_SetTimer(0, 2), 0);
    services.StartTickCounter();
    ASSERT_TRUE(CardZeroServices::Within([&] { return services.Ticks() > 0 || services.TimerDone(); }));

    for (size_t i = 0; i < c.calls.size(); ++i) EXPECT_EQ(c.calls[i](), 0) << "call " << i;

    EXPECT_TRUE(card0->InterruptEnabled());
    const uint32_t ticks = services.Ticks();
    EXPECT_TRUE(CardZeroServices::Within([&] { return services.Ticks() >= ticks + 3 || services.TimerDone(); }));
    EXPECT_FALSE(services.TimerDone()) << services.TimerEnd();
    card0->RaiseEvent(CardZeroServices::kLastWord);
    EXPECT_TRUE(CardZeroServices::Within([&] { return services.EventsDone(); }));
    const std::vector<std::pair<int32_t, uint32_t>> taken = {{0, CardZeroServices::kLastWord}};
    EXPECT_EQ(services.Events(), taken);
    // No wake-up meant for card 1 is left for card 0's next wait.
    uint32_t word = 0;
    EXPECT_EQ(ECAT_WaitforEvent(0, 0, &word), static_cast<int32_t>(kWaitTimedOut));

    ASSERT_EQ(ECAT_SetTimerStop(0), 0);
    EXPECT_TRUE(CardZeroServices::Within([&] { return services.TimerDone(); }));
    EXPECT_EQ(services.TimerEnd(), kTimerNotRunning);
    ASSERT_EQ(ECAT_CloseDevice(0), 0);
    // Every wait has ended before the machine goes.
    EXPECT_TRUE(CardZeroServices::Within([&] { return services.TimerDone() && services.EventsDone(); }));
  }
}

// A card opened for flashing has no mailbox, so no event word: a wait on
// its events ends at once as on a card not open, whatever the card
// library's event of its card index holds. Here that event was left
// signalled by the close of the card's full use (card 0 keeps the card
// library open), or by an abort of the card's waits.
TEST(FlashOpenedCard, AnEventWaitEndsAtOnceAsOnACardNotOpen) {
  const struct {
    const char* name;
    std::vector<std::function<int32_t()>> calls;  // each answers 0
  } cases[] = {
      {"by card index after full use", {[] { return ECAT_OpenDevice(1); }, [] { return ECAT_CloseDevice(1); },
                                        [] { return ECAT_OpenDeviceForFlash(1, 1); }}},
      {"by ID switch after full use", {[] { return ECAT_OpenDevice(1); }, [] { return ECAT_CloseDevice(1); },
                                       [] { return ECAT_OpenDeviceForFlash(1, 0); }}},
      {"by card index, its waits aborted",
       {[] { return ECAT_OpenDevice(1); }, [] { return ECAT_CloseDeviceForFlash(1); },
        [] { return ECAT_OpenDeviceForFlash(1, 1); }, [] { return ECAT_AbortWaitforEvent(1); }}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ecattest::MachineEnv env(ecattest::CardLines(2));
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    for (size_t i = 0; i < c.calls.size(); ++i) ASSERT_EQ(c.calls[i](), 0) << "call " << i;
    uint32_t word = 0xABCD;
    EXPECT_EQ(ECAT_WaitforEvent(1, 0, &word), zorvex::kErrNotOpen);
    EXPECT_EQ(word, 0xABCDu);
    EXPECT_EQ(ECAT_CloseDevice(1), 0);
    EXPECT_EQ(ECAT_CloseDevice(0), 0);
  }
}

}  // namespace
