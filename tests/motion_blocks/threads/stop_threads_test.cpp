// Stop blocks of two tasks, each on a thread of its own and on a card of its
// own, sharing their class's holder counts (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "card_rig.h"
#include "power_rig.h"

namespace {

using namespace blocktest;

constexpr int32_t kAxisStop = 112;
constexpr uint16_t kClearStopping = 2;

std::atomic<bool> g_inside{false}, g_otherDone{false};
cardsim::CommandHandler g_axisStop = nullptr;

// The card's answer to the clearing of a stop comes only once the other task
// is through its cycle (or after a bounded wait, so that nothing hangs).
int32_t SlowClear(cardsim::CommandCall& call) {
  uint16_t sub = 0;
  std::memcpy(&sub, call.params + 2, 2);
  if (sub == kClearStopping) {
    g_inside = true;
    for (int i = 0; i < 5000 && !g_otherDone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return g_axisStop(call);
}

class StopThreads : public CardRig {
 protected:
  StopThreads() : CardRig(2) {}
};

// A stop released on card 0 waits for the card's answer; meanwhile a stop of
// the same class starts on card 1 in another task and runs its cycle through.
TEST_F(StopThreads, AReleaseWaitingForOneCardHoldsUpNoStopOnAnother) {
  On(1, 0);
  On(1, 1);
  BlockClass cls(MC_STOP_I);
  BlockRig first = StopRig(MC_STOP_I, &cls), second = StopRig(MC_STOP_I, &cls);
  first.Words("Axis", {0, 1});
  second.Words("Axis", {1, 1});
  first.Cycle("Execute", true);
  Advance(1000, 0);
  first.Cycle();
  ASSERT_EQ(first.Get("Done"), 1);

  g_axisStop = cardsim::CommandFor(kAxisStop);
  cardsim::RegisterCommand(kAxisStop, SlowClear);
  std::atomic<bool> released{false};
  bool secondFirst = false;
  std::thread releasing([&] {
    first.Cycle("Execute", false);
    released = true;
  });
  for (int i = 0; i < 5000 && !g_inside.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread starting([&] {
    second.Cycle("Execute", true);
    secondFirst = !released.load();
    g_otherDone = true;
  });
  starting.join();
  releasing.join();
  cardsim::RegisterCommand(kAxisStop, g_axisStop);

  EXPECT_TRUE(g_inside.load());
  EXPECT_TRUE(secondFirst) << "the stop on card 1 waited for card 0's answer";
  EXPECT_EQ(second.Get("Busy"), 1);
  EXPECT_EQ(Axis(1, 0).state, 1) << "card 0's axis let go";
  EXPECT_EQ(Axis(1, 1).state, 3) << "card 1's axis stopping";
}

}  // namespace
