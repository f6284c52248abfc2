// Power, stop and homing blocks of two tasks on one card, each task on a
// thread of its own, sharing the classes' data (claims and stop holders)
// and the axes' slots: run under ThreadSanitizer, any touch of that state
// outside its lock is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "card_rig.h"
#include "homing_rig.h"
#include "power_rig.h"

namespace {

using namespace blocktest;

class AxisBlockThreads : public CardRig {};

// Each task powers and homes an axis of its own, and both power axis 5 and
// hold a stop on axis 6 at once; at the end neither stop holds axis 6, and
// neither failed to let it go (a failed release would show its Error).
TEST_F(AxisBlockThreads, TwoTasksPowerStopAndHomeOnOneCard) {
  for (int axis : {1, 2, 5, 6}) On(axis);
  BlockClass powerClass(MC_POWER_I), stopClass(MC_STOP_I);
  struct Task {
    BlockRig own, shared, stop, home;
  };
  auto make = [&](uint16_t axis) {
    auto* t = new Task{PowerRig(powerClass), PowerRig(powerClass), StopRig(MC_STOP_I, &stopClass), HomeRig()};
    t->own.Words("Axis", {0, axis});
    t->shared.Words("Axis", {0, 5});
    t->stop.Words("Axis", {0, 6});
    t->home.Words("Axis", {0, axis});
    return std::unique_ptr<Task>(t);
  };
  std::unique_ptr<Task> tasks[2] = {make(1), make(2)};
  constexpr int kCycles = 200;
  auto run = [&](Task& t) {
    for (int i = 0; i < kCycles; ++i) {
      t.own.Cycle("Enable", true);
      t.shared.Cycle("Enable", i % 8 < 4);
      t.stop.Cycle("Execute", i % 6 < 3);
      t.home.Cycle("Execute", i % 10 < 5);
    }
    // A stop still busy when Execute falls shows Done for a cycle first and
    // gives up its hold in the next.
    t.stop.Cycle("Execute", false);
    t.stop.Cycle();
    t.home.Command(7);
  };
  std::thread first([&] { run(*tasks[0]); });
  std::thread second([&] { run(*tasks[1]); });
  first.join();
  second.join();
  for (auto& t : tasks) {
    EXPECT_EQ(Values(t->stop, {"Busy", "Error", "ErrorID"}), (std::vector<int64_t>{0, 0, 0}));
    EXPECT_EQ(t->own.Id("ErrorID"), 0);
  }
  uint32_t holders = 0;
  std::memcpy(&holders, stopClass.bytes().data() + 4 + 4 * 6, 4);  // after the lock word
  EXPECT_EQ(holders, 0u);
  EXPECT_NE(Axis(6).state, 3) << "no stop holds axis 6 any more";
}

}  // namespace
