// Group stop blocks of two tasks, each on a thread of its own, sharing their
// class's holder counts: on cards of their own, or on one group while the
// last holder clears it (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cstring>

#include "group_rig.h"
#include "group_stop_blocks.h"
#include "paused_clear.h"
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

// The last holder of group 0's stop gives it up in one task; its clear has
// reached the card when a group stop of the other task starts on the same
// group. Whether that stop is given up before the clear returns or still
// holds, the group leaves Stopping only once no stop holds it any more.
TEST_F(GroupStopThreads, AStopStartedWhileTheLastHolderClearsIsNotLeftHolding) {
  struct Case {
    const char* what;
    bool releasedMeanwhile;  // the second stop is given up before the clear returns
  };
  const Case cases[] = {{"released meanwhile", true}, {"still held", false}};
  auto holders = [](BlockClass& cls) {
    int32_t w = 0;
    std::memcpy(&w, cls.bytes().data() + 4, 4);  // card 0, group 0: after the lock word
    return w;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockClass cls(MC_GRPSTOP_I);
    BlockRig first = GroupStopRig(PausedStop<ostrel::GroupStop, ostrel::kMcGrpStop>, &cls);
    BlockRig second = GroupStopRig(MC_GRPSTOP_I, &cls);
    first.Words("AxesGroup", {0, 0});
    second.Words("AxesGroup", {0, 0});
    first.Cycle("Execute", true);
    first.Cycle();
    ASSERT_EQ(first.Get("Done"), 1);
    ASSERT_EQ(State(0), 3);

    const ClearRace race = RaceClearAgainstStop(
        first, [&] { return State(0); },
        [&] {
          second.Cycle("Execute", true);
          second.Cycle("Execute", !c.releasedMeanwhile);
          if (c.releasedMeanwhile) second.Cycle();
        });

    ASSERT_TRUE(race.cleared);
    EXPECT_EQ(race.stateAtClear, 1) << "the first stop's clear reached the card before the second stop";
    EXPECT_TRUE(race.otherFirst);
    EXPECT_EQ(Ended(first), (std::vector<int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(second.Get("Error"), 0);
    if (c.releasedMeanwhile) {
      EXPECT_EQ(second.Get("Busy"), 0);
      EXPECT_EQ(State(0), 1) << "no stop holds group 0 any more";
      EXPECT_EQ(holders(cls), 0);
    } else {
      EXPECT_EQ(State(0), 3) << "the second stop still holds group 0";
      EXPECT_EQ(holders(cls), 1);
      second.Cycle("Execute", false);
      second.Cycle();
      EXPECT_EQ(second.Get("Error"), 0);
      EXPECT_EQ(State(0), 1) << "the last holder let group 0 go";
      EXPECT_EQ(holders(cls), 0);
    }
  }
}

}  // namespace
