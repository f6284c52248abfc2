// Card interrupts, the API event and the cyclic timer of the card library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "card_driver/driver.h"
#include "card_driver/events.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "vessik/vessik.h"

namespace {

using ecattest::MachineEnv;

constexpr uint32_t kNoTicks = 1000000;  // a timer period that never ticks during a test

class VessikEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    uint16_t count = 0;
    ASSERT_EQ(Vessik_DriverInit(&count), 0);
    ASSERT_EQ(count, 2);
    card_ = cardsim::CardAt(0);
  }
  void TearDown() override {
    Vessik_SetTimer(0, 0);
    Vessik_SetTimer(1, 0);
    EXPECT_EQ(Vessik_DriverClose(), 0);
  }

  // Runs `wait` on a thread and returns once the thread blocks in it.
  std::thread Waiter(std::atomic<int32_t>& result, int32_t (*wait)(uint16_t)) {
    uint32_t before = carddrv::EventWaiterCount();
    std::thread t([&result, wait] { result = wait(0); });
    while (carddrv::EventWaiterCount() == before) std::this_thread::yield();
    return t;
  }

  MachineEnv env_{ecattest::CardLines(2)};
  cardsim::Card* card_ = nullptr;
};

TEST_F(VessikEvents, CardEventSignalsTheApiEventOnlyWhileTheInterruptIsInstalled) {
  ASSERT_EQ(Vessik_PassEvent_Api(0), 0);
  EXPECT_EQ(Vessik_WaitforApi(0, 0), VESSIK_ERR_WAIT);
  card_->RaiseEvent(0x11);  // interrupt not installed: no signal, no count
  EXPECT_EQ(Vessik_WaitforApi(0, 0), VESSIK_ERR_WAIT);
  uint32_t n = 99;
  EXPECT_EQ(Vessik_GetIntCnt(0, &n), 0);
  EXPECT_EQ(n, 0u);

  ASSERT_EQ(Vessik_IntInstall(0), 0);
  card_->RaiseEvent(0x22);
  EXPECT_EQ(Vessik_WaitforApi(0, 1000), 0);
  EXPECT_EQ(Vessik_WaitforApi(0, 0), VESSIK_ERR_WAIT);  // auto-reset: one wake per event
  EXPECT_EQ(Vessik_GetIntCnt(0, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(card_->mailbox() + cardsim::kMbEventWord), 0x22u);

  ASSERT_EQ(Vessik_IntRemove(0), 0);
  card_->RaiseEvent(0x33);
  EXPECT_EQ(Vessik_WaitforApi(0, 20), VESSIK_ERR_WAIT);
}

TEST_F(VessikEvents, AbortWakesTheApiWaiterAndIsHarmlessWithoutAnEvent) {
  EXPECT_EQ(Vessik_AbortWaitforApi(1), 0);  // no API event yet
  ASSERT_EQ(Vessik_PassEvent_Api(0), 0);
  std::atomic<int32_t> result{-1};
  uint32_t before = carddrv::EventWaiterCount();
  std::thread t([&] { result = Vessik_WaitforApi(0, 10000); });
  while (carddrv::EventWaiterCount() == before) std::this_thread::yield();
  EXPECT_EQ(Vessik_AbortWaitforApi(0), 0);
  t.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(VessikEvents, FailedControlsGiveTheirCodes) {
  carddrv::InjectControlFailure(carddrv::kCtlIntEnable, 1);
  EXPECT_EQ(Vessik_IntInstall(0), VESSIK_ERR_CONTROL);
  carddrv::InjectControlFailure(carddrv::kCtlTimerPeriod, 1);
  EXPECT_EQ(Vessik_SetTimer(0, 5), VESSIK_ERR_CONTROL);
  carddrv::InjectControlFailure(carddrv::kCtlApiEvent, 1);
  EXPECT_EQ(Vessik_PassEvent_Api(0), static_cast<int32_t>(carddrv::kErrorGenFailure));
  uint32_t n = 77;
  carddrv::InjectControlFailure(carddrv::kCtlIntCount, 1);
  EXPECT_EQ(Vessik_GetIntCnt(0, &n), 0);
  EXPECT_EQ(n, 77u);  // written only when the control succeeds
  // Card indexes beyond the cards found, and beyond the 16 that these tables serve.
  EXPECT_EQ(Vessik_IntInstall(5), VESSIK_ERR_CONTROL);
  EXPECT_EQ(Vessik_IntInstall(16), VESSIK_ERR_CONTROL);
  EXPECT_EQ(Vessik_SetTimer(31, 5), VESSIK_ERR_CONTROL);
  EXPECT_EQ(Vessik_PassEvent_Api(200), VESSIK_ERR_CONTROL);
  EXPECT_EQ(Vessik_WaitforApi(16, 0), VESSIK_ERR_WAIT);
  EXPECT_EQ(Vessik_WaitforTimer(16), VESSIK_TIMER_STOPPED);
  EXPECT_EQ(Vessik_AbortWaitforApi(16), 0);
}

TEST_F(VessikEvents, TimerWaitsReturnPerTickAndStopWhenTheTimerStops) {
  EXPECT_EQ(Vessik_WaitforTimer(0), VESSIK_TIMER_STOPPED);  // never set
  ASSERT_EQ(Vessik_SetTimer(0, kNoTicks), 0);
  EXPECT_EQ(card_->TimerPeriod(), kNoTicks);
  card_->TimerTick();
  EXPECT_EQ(Vessik_WaitforTimer(0), 0);

  std::atomic<int32_t> result{1};
  std::thread t = Waiter(result, Vessik_WaitforTimer);
  ASSERT_EQ(Vessik_SetTimer(0, 0), 0);
  t.join();
  EXPECT_EQ(result.load(), VESSIK_TIMER_STOPPED);
  EXPECT_EQ(card_->TimerPeriod(), 0u);
  EXPECT_EQ(Vessik_WaitforTimer(0), VESSIK_TIMER_STOPPED);
}

TEST_F(VessikEvents, InstallingTheInterruptMarksTheTimerStoppedAfterTheNextTick) {
  ASSERT_EQ(Vessik_SetTimer(0, kNoTicks), 0);
  std::atomic<int32_t> result{1};
  std::thread t = Waiter(result, Vessik_WaitforTimer);
  ASSERT_EQ(Vessik_IntInstall(0), 0);
  card_->TimerTick();
  t.join();
  EXPECT_EQ(result.load(), VESSIK_TIMER_STOPPED);
}

TEST_F(VessikEvents, ManualResetTimerIsResetByItsWait) {
  ASSERT_EQ(Vessik_SetTimer_Ex(0, kNoTicks), 0);
  card_->TimerTick();
  EXPECT_EQ(Vessik_WaitforTimer_Ex(0), 0);
  std::atomic<int32_t> result{1};
  std::thread t = Waiter(result, Vessik_WaitforTimer_Ex);  // blocks: the wait reset the event
  card_->TimerTick();
  t.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(VessikEvents, RunningTimerTicksOnItsOwn) {
  ASSERT_EQ(Vessik_SetTimer(1, 2), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Vessik_WaitforTimer(1), 0);
  ASSERT_EQ(Vessik_SetTimer(1, 0), 0);
}

TEST_F(VessikEvents, CallersEventIsSignalledOnTimerTicks) {
  carddrv::Handle ev = carddrv::CreateEvent(false, false);
  ASSERT_EQ(Vessik_PassEvent(0, &ev), 0);
  card_->TimerTick();
  EXPECT_EQ(carddrv::WaitForEvent(ev, 1000), carddrv::kWaitObject0);
  uint32_t bad = 0;
  EXPECT_EQ(Vessik_PassEvent(0, &bad), VESSIK_ERR_CONTROL);
  carddrv::CloseHandle(ev);
}

// A new period, or a second API event, ends the old event: a thread waiting
// on it wakes up instead of waiting for ever, and the new event works.
TEST_F(VessikEvents, ReplacedTimerAndApiEventsReleaseTheirWaiters) {
  ASSERT_EQ(Vessik_SetTimer(0, kNoTicks), 0);
  std::atomic<int32_t> timer{1};
  std::thread t = Waiter(timer, Vessik_WaitforTimer);
  ASSERT_EQ(Vessik_SetTimer(0, kNoTicks - 1), 0);
  t.join();
  EXPECT_EQ(timer.load(), 0);  // as for the old timer's last tick
  card_->TimerTick();
  EXPECT_EQ(Vessik_WaitforTimer(0), 0);
  ASSERT_EQ(Vessik_SetTimer(0, 0), 0);

  ASSERT_EQ(Vessik_PassEvent_Api(0), 0);
  std::atomic<int32_t> api{-1};
  std::thread a = Waiter(api, [](uint16_t card) { return Vessik_WaitforApi(card, 600000); });
  ASSERT_EQ(Vessik_PassEvent_Api(0), 0);
  a.join();
  EXPECT_EQ(api.load(), 0);
  ASSERT_EQ(Vessik_IntInstall(0), 0);
  card_->RaiseEvent(1);
  EXPECT_EQ(Vessik_WaitforApi(0, 1000), 0);
}

// Threads that pass the API event of one card index at the same time: each
// replaced event is ended, whichever thread replaced it, so the last close
// leaves no handle behind. (Index 1 has no card: its driver control fails at
// once, which leaves the threads nothing else to wait for.)
TEST(VessikEventsRace, EventsReplacedByTwoThreadsAtOnceAreAllEnded) {
  MachineEnv env(ecattest::CardLines(1));
  const uint32_t handles = carddrv::OpenHandleCount();
  uint16_t count = 0;
  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int round = 0; round < 2000; ++round) Vessik_PassEvent_Api(1);
    });
  }
  for (std::thread& th : threads) th.join();
  ASSERT_EQ(Vessik_DriverClose(), 0);
  EXPECT_EQ(carddrv::OpenHandleCount(), handles);
}

// The last close of the library ends what the cards still had running: their
// waiters wake, a later timer wait answers at once, and no handle is left.
TEST(VessikLastClose, EndsEventsAndTimersAndLeavesNoHandle) {
  MachineEnv env(ecattest::CardLines(2));
  const uint32_t handles = carddrv::OpenHandleCount();
  uint16_t count = 0;
  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  ASSERT_EQ(Vessik_PassEvent_Api(0), 0);
  ASSERT_EQ(Vessik_PassEvent_Api(1), 0);
  ASSERT_EQ(Vessik_SetTimer(1, kNoTicks), 0);
  std::atomic<int32_t> timer{1}, api{-1};
  uint32_t before = carddrv::EventWaiterCount();
  std::thread t([&] { timer = Vessik_WaitforTimer(1); });
  std::thread a([&] { api = Vessik_WaitforApi(0, 600000); });
  while (carddrv::EventWaiterCount() < before + 2) std::this_thread::yield();
  ASSERT_EQ(Vessik_DriverClose(), 0);
  t.join();
  a.join();
  EXPECT_EQ(timer.load(), VESSIK_TIMER_STOPPED);
  EXPECT_EQ(api.load(), 0);
  EXPECT_EQ(Vessik_WaitforTimer(1), VESSIK_TIMER_STOPPED);
  EXPECT_EQ(Vessik_WaitforApi(0, 0), VESSIK_ERR_WAIT);
  EXPECT_EQ(carddrv::OpenHandleCount(), handles);
}

}  // namespace
