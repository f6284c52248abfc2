// Group stop blocks of two tasks, each on a thread of its own and on a card
// of its own, sharing their class's holder counts (also under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include "group_rig.h"
#include "release_race.h"

namespace {

using namespace blocktest;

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
  BlockRig first = GroupStopRig(MC_GRPSTOP_I, &cls), second = GroupStopRig(MC_GRPSTOP_I, &cls);
  first.Words("AxesGroup", {0, 0});
  second.Words("AxesGroup", {1, 0});
  first.Cycle("Execute", true);
  first.Cycle();
  ASSERT_EQ(first.Get("Done"), 1);
  ASSERT_EQ(State(0), 3);

  const ReleaseRace race = RaceReleaseAgainstStart(kGroupStopCode, first, second);

  EXPECT_TRUE(race.clearReached);
  EXPECT_TRUE(race.otherFirst) << "the group stop on card 1 waited for card 0's answer";
  EXPECT_EQ(second.Get("Busy"), 1);
  EXPECT_EQ(State(0), 1) << "card 0's group let go";
  EXPECT_EQ(State(1), 3) << "card 1's group stopping";
}

}  // namespace
