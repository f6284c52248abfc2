// Group stop blocks of two tasks, each on a thread of its own and on a card
// of its own, sharing their class's holder counts (also under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "group_rig.h"

namespace {

using namespace blocktest;

std::atomic<bool> g_inside{false}, g_otherDone{false};
cardsim::CommandHandler g_groupStop = nullptr;

// The card's answer to the clearing of a group's stop comes only once the
// other task is through its cycle (or after a bounded wait, so that nothing
// hangs).
int32_t SlowClear(cardsim::CommandCall& call) {
  if (call.params[2] == kClearStoppingSub) {
    g_inside = true;
    for (int i = 0; i < 5000 && !g_otherDone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return g_groupStop(call);
}

BlockRig StopRig(BlockClass* cls) {
  return BlockRig(MC_GRPSTOP_I,
                  {{"AxesGroup", Pin::kRecord},
                   {"Execute", Pin::kBool},
                   {"Quick", Pin::kBool},
                   {"Done", Pin::kBool},
                   {"Busy", Pin::kBool},
                   {"CommandAborted", Pin::kBool},
                   {"Error", Pin::kBool},
                   {"ErrorID", Pin::kDint}},
                  cls);
}

// Group 0 of each of two cards, of axes 0 and 1.
class GroupStopThreads : public CardRig {
 protected:
  GroupStopThreads() : CardRig(2) {}
  void SetUp() override {
    CardRig::SetUp();
    for (auto& l : ostrel::FbGroupMembers) l = {};
    for (uint16_t c : {0, 1}) {
      for (uint16_t a : {0, 1}) {
        On(a, c);
        ASSERT_EQ(ECAT_McAddAxisToGroup(c, 0, a), 0);
      }
    }
  }
  void TearDown() override {
    for (auto& l : ostrel::FbGroupMembers) l = {};
    CardRig::TearDown();
  }
  int32_t State(uint16_t card) {
    int32_t s = -1;
    EXPECT_EQ(ECAT_McGetGroupState(card, 0, &s), 0);
    return s;
  }
};

// A group stop released on card 0 waits for the card's answer; meanwhile a
// group stop of the same class starts on card 1 in another task and runs its
// cycle through.
TEST_F(GroupStopThreads, AReleaseWaitingForOneCardHoldsUpNoStopOnAnother) {
  BlockClass cls(MC_GRPSTOP_I);
  BlockRig first = StopRig(&cls), second = StopRig(&cls);
  first.Words("AxesGroup", {0, 0});
  second.Words("AxesGroup", {1, 0});
  first.Cycle("Execute", true);
  first.Cycle();
  ASSERT_EQ(first.Get("Done"), 1);
  ASSERT_EQ(State(0), 3);

  g_groupStop = cardsim::CommandFor(kGroupStopCode);
  cardsim::RegisterCommand(kGroupStopCode, SlowClear);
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
  cardsim::RegisterCommand(kGroupStopCode, g_groupStop);

  EXPECT_TRUE(g_inside.load());
  EXPECT_TRUE(secondFirst) << "the group stop on card 1 waited for card 0's answer";
  EXPECT_EQ(second.Get("Busy"), 1);
  EXPECT_EQ(State(0), 1) << "card 0's group let go";
  EXPECT_EQ(State(1), 3) << "card 1's group stopping";
}

}  // namespace
