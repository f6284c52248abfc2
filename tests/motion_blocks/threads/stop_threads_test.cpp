// Stop blocks of two tasks, each on a thread of its own and on a card of its
// own, sharing their class's holder counts (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include "card_rig.h"
#include "power_rig.h"
#include "release_race.h"

namespace {

using namespace blocktest;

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

}  // namespace
