// Stop blocks of two tasks, each on a thread of its own, sharing their
// class's holder counts: on cards of their own, or on one axis while the
// last holder clears it (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cstring>

#include "card_rig.h"
#include "paused_clear.h"
#include "power_rig.h"
#include "release_race.h"
#include "stop_blocks.h"

namespace {

using namespace blocktest;

// The word the class keeps for (card, axis): its lock word comes first.
uint32_t HolderWord(BlockClass& cls, uint16_t card, uint16_t axis) {
  uint32_t w = 0;
  std::memcpy(&w, cls.bytes().data() + 4 + 4 * (card * 32 + axis), 4);
  return w;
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

  const ReleaseRace race = RaceReleaseAgainstStart(kAxisStopCode, first, second);

  EXPECT_TRUE(race.clearReached);
  EXPECT_TRUE(race.otherFirst) << "the stop on card 1 waited for card 0's answer";
  EXPECT_EQ(second.Get("Busy"), 1);
  EXPECT_EQ(Axis(1, 0).state, 1) << "card 0's axis let go";
  EXPECT_EQ(Axis(1, 1).state, 3) << "card 1's axis stopping";
}

// The last holder of axis 1's stop gives it up in one task; its clear has
// reached the card when a stop of the other task starts on the same axis.
// Whether that stop is given up before the clear returns or still holds,
// the axis leaves Stopping only once no stop holds it any more.
TEST_F(StopThreads, AStopStartedWhileTheLastHolderClearsIsNotLeftHolding) {
  struct Case {
    const char* what;
    bool releasedMeanwhile;  // the second stop is given up before the clear returns
  };
  const Case cases[] = {{"released meanwhile", true}, {"still held", false}};
  On(1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockClass cls(MC_STOP_I);
    BlockRig first = StopRig(PausedStop<ostrel::AxisStop, ostrel::kMcStop>, &cls);
    BlockRig second = StopRig(MC_STOP_I, &cls);
    first.Words("Axis", {0, 1});
    second.Words("Axis", {0, 1});
    first.Cycle("Execute", true);
    first.Cycle();
    ASSERT_EQ(first.Get("Done"), 1);
    ASSERT_EQ(Axis(1).state, 3);

    const ClearRace race = RaceClearAgainstStop(
        first, [&] { return Axis(1).state; },
        [&] {
          second.Cycle("Execute", true);
          second.Cycle("Execute", !c.releasedMeanwhile);
          if (c.releasedMeanwhile) second.Cycle();
        });

    ASSERT_TRUE(race.cleared);
    EXPECT_EQ(race.stateAtClear, 1) << "the first stop's clear reached the card before the second stop";
    EXPECT_TRUE(race.otherFirst);
    EXPECT_EQ(first.Get("Busy"), 0);
    EXPECT_EQ(first.Get("Error"), 0);
    EXPECT_EQ(second.Get("Error"), 0);
    if (c.releasedMeanwhile) {
      EXPECT_EQ(second.Get("Busy"), 0);
      EXPECT_EQ(Axis(1).state, 1) << "no stop holds axis 1 any more";
      EXPECT_EQ(HolderWord(cls, 0, 1), 0u);
    } else {
      EXPECT_EQ(Axis(1).state, 3) << "the second stop still holds axis 1";
      EXPECT_EQ(HolderWord(cls, 0, 1), 1u);
      second.Cycle("Execute", false);
      second.Cycle();
      EXPECT_EQ(second.Get("Error"), 0);
      EXPECT_EQ(Axis(1).state, 1) << "the last holder let axis 1 go";
      EXPECT_EQ(HolderWord(cls, 0, 1), 0u);
    }
  }
}

}  // namespace
