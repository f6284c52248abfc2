// Homing blocks of two tasks on one card, each task on a thread of its own:
// the axis's homing flag is shared between them, so every touch of it must
// be ordered against the other task's (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <thread>

#include "card_rig.h"
#include "homing_rig.h"

namespace {

using namespace blocktest;

class HomingThreads : public CardRig {};

// One task ends an instance whose homing holds the axis while another task
// keeps trying to home that axis: the end gives the axis up, and the other
// task's homing is then accepted.
TEST_F(HomingThreads, AnInstanceEndedInOneTaskWhileAnotherHomesTheAxis) {
  On(3);
  BlockRig holder = HomeRig(), other = HomeRig();
  holder.Words("Axis", {0, 3});
  other.Words("Axis", {0, 3});
  holder.Cycle("Execute", true);
  ASSERT_EQ(holder.Get("Busy"), 1);
  Advance(5000);  // the card's homing ends; the holder's task never looks again

  constexpr int kTries = 200000;
  int tries = 0;
  std::thread second([&] {
    for (; tries < kTries; ++tries) {
      other.Cycle("Execute", false);
      other.Cycle("Execute", true);
      if (other.Id("ErrorID") != -1106) break;
    }
  });
  std::thread first([&] { EXPECT_EQ(holder.Command(7), 0u); });
  first.join();
  second.join();
  EXPECT_LT(tries, kTries);
  EXPECT_EQ(other.Id("ErrorID"), 0);
  EXPECT_EQ(other.Get("Busy"), 1);
  // The homing flag outlives the card: the instance ends as its application
  // would, so that the axis is free for whatever runs next.
  EXPECT_EQ(other.Command(7), 0u);
}

}  // namespace
