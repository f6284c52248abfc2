// The virtual card's motion controller on its manual clock, seen through the
// PLC-side commands: command states, positions, stops and errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "motion_fixture.h"

namespace {

using ecattest::MotionCard;
namespace sim = cardsim::motion;

class Firmware : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    Map(4);
    for (int a = 0; a < 4; ++a) On(a);
  }
  // Buffer 0 replaces what runs, while 1 and 2 wait for it; absolute 0 makes the position a
  // distance. The helper expects the move to be accepted, so tests of refusals call the library
  // directly.
  uint32_t Move(uint16_t axis, double pos, double vel, uint8_t buffer = 0, uint8_t absolute = 1) {
    uint32_t id = 0;
    EXPECT_EQ(ECAT_McAxisMove_PLC(0, axis, buffer, absolute, pos, vel, 0, 1, &id), 0);
    return id;
  }
};

TEST_F(Firmware, AMoveIsAcceptedThenExecutesThenEndsAtItsTarget) {
  uint32_t id = Move(0, 100.0, 50.0);
  // Command states as these tests meet them: 1 accepted, 2 executing, 4 waiting, 0 finished, 3
  // replaced by another move, 5 ended by a stop, an error or a lost drive. A new command stays at
  // 1 until the clock is advanced.
  EXPECT_EQ(CmdState(0, id), 1);
  EXPECT_EQ(AxisState(0), 1);
  Advance(1);
  EXPECT_EQ(CmdState(0, id), 2);
  EXPECT_EQ(AxisState(0), 5);
  // Trapezoid at 1000 units/s2: 2.05 s in all.
  Advance(2000);
  // Each ramp takes 50 / 1000 = 0.05 s and covers 1.25 units; the other 97.5 take 1.95 s. The move
  // therefore still runs at 2.001 s and is over at 2.061 s.
  EXPECT_EQ(CmdState(0, id), 2);
  Advance(60);
  EXPECT_EQ(CmdState(0, id), 0);
  EXPECT_EQ(Axis(0).position, 100.0);
  EXPECT_EQ(Axis(0).velocity, 0.0);
  EXPECT_EQ(AxisState(0), 1);

  // Relative, with a slower acceleration, in one big step of the clock.
  sim::SetAcceleration(*card_, 10.0);
  id = Move(0, -30.0, 5.0, 0, 0);
  // The move needs 6.5 s: two ramps of 0.5 s and 27.5 units at 5 per second. A single step of 100
  // s has to pass through all three phases and still stop at the target.
  Advance(100000);
  EXPECT_EQ(CmdState(0, id), 0);
  EXPECT_NEAR(Axis(0).position, 70.0, 1e-9);
}

TEST_F(Firmware, BufferedMovesWaitAndAnAbortingMoveTakesOver) {
  uint32_t first = Move(1, 10.0, 10.0);
  uint32_t second = Move(1, 20.0, 10.0, 1);
  uint32_t third = Move(1, 30.0, 10.0, 2);
  EXPECT_EQ(CmdState(1, second), 4);
  EXPECT_TRUE(RunWhile(1, first, 1));
  EXPECT_TRUE(RunWhile(1, first, 2));
  EXPECT_EQ(CmdState(1, first), 0);
  EXPECT_TRUE(RunWhile(1, second, 4));
  EXPECT_EQ(CmdState(1, second), 2);
  EXPECT_EQ(CmdState(1, third), 4);

  // Mode 0 aborts the running and the waiting move, and starts from the current velocity.
  Advance(200);
  double v = Axis(1).velocity;
  EXPECT_GT(v, 0);
  // The target lies behind the axis, which is moving forward, so this move must first brake and
  // then turn round. The velocity is compared before the clock runs again, to show that the
  // takeover itself causes no jump.
  uint32_t fourth = Move(1, 0.0, 10.0, 0);
  EXPECT_EQ(CmdState(1, second), 3);
  EXPECT_EQ(CmdState(1, third), 3);
  EXPECT_EQ(Axis(1).velocity, v);
  EXPECT_TRUE(RunWhile(1, fourth, 1));
  EXPECT_TRUE(RunWhile(1, fourth, 2));
  EXPECT_EQ(CmdState(1, fourth), 0);
  EXPECT_NEAR(Axis(1).position, 0.0, 1e-9);
}

TEST_F(Firmware, TheCommandBufferLimitBoundsTheWaitingMoves) {
  ASSERT_EQ(ECAT_McSetAxisCmdBufferMax_PLC(0, 2, 1), 0);
  // The running move does not count against the limit. With a limit of 1, one move runs, one waits
  // and the third is refused with its id left at 5; raising the limit to 2 makes room for it.
  Move(2, 10.0, 1.0);
  Move(2, 20.0, 1.0, 1);
  uint32_t id = 5;
  EXPECT_EQ(ECAT_McAxisMove_PLC(0, 2, 1, 1, 30.0, 1.0, 0, 1, &id), sim::kBufferFull);
  EXPECT_EQ(id, 5u);
  ASSERT_EQ(ECAT_McSetAxisCmdBufferMax_PLC_Ex(0, 2, 2), 0);
  EXPECT_EQ(ECAT_McAxisMove_PLC(0, 2, 1, 1, 30.0, 1.0, 0, 1, &id), 0);
}

TEST_F(Firmware, AStopEndsTheMoveAndHoldsUntilItIsCleared) {
  uint32_t id = Move(0, 1000.0, 100.0);
  Advance(500);
  ASSERT_EQ(ECAT_McAxisStop_PLC(0, 0), 0);
  EXPECT_EQ(CmdState(0, id), 5);
  EXPECT_EQ(AxisState(0), 3);
  // Starts at a value that is neither answer, so the 0 below must have been written. The command
  // has already ended with 5 here, but the axis still has to brake from 100 units per second,
  // which takes 0.1 s.
  uint8_t done = 7;
  ASSERT_EQ(ECAT_McAxisStopDone_PLC(0, 0, &done), 0);
  EXPECT_EQ(done, 0);
  // New moves are refused while the axis stops.
  uint32_t other = 0;
  EXPECT_EQ(ECAT_McAxisMove_PLC(0, 0, 0, 1, 0.0, 1.0, 0, 1, &other), sim::kNotReady);
  Advance(200);
  ASSERT_EQ(ECAT_McAxisStopDone_PLC(0, 0, &done), 0);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(ECAT_McGroupStopDone_PLC(0, 0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(Axis(0).velocity, 0.0);
  EXPECT_EQ(AxisState(0), 3);
  // Being at rest is not enough to leave state 3. The axis waits there for
  // ECAT_McAxisClearStopping_PLC, which also takes back the done flag.
  Advance(1000);
  EXPECT_EQ(AxisState(0), 3);
  ASSERT_EQ(ECAT_McAxisClearStopping_PLC(0, 0), 0);
  EXPECT_EQ(AxisState(0), 1);
  ASSERT_EQ(ECAT_McAxisStopDone_PLC(0, 0, &done), 0);
  EXPECT_EQ(done, 0);
}

TEST_F(Firmware, AnErrorStopEndsTheMoveWithItsCode) {
  uint32_t id = Move(3, 50.0, 10.0);
  Advance(100);
  sim::ForceErrorStop(*card_, 3, -4711);
  EXPECT_EQ(CmdState(3, id), 5);
  int32_t error = 0;
  EXPECT_EQ(AxisState(3, &error), 2);
  EXPECT_EQ(error, -4711);
  Advance(1000);
  EXPECT_EQ(Axis(3).velocity, 0.0);

  id = Move(2, 50.0, 10.0);
  Advance(100);
  ASSERT_EQ(ECAT_McAxisErrorStop_PLC(0, 2), 0);
  EXPECT_EQ(CmdState(2, id), 5);
  EXPECT_EQ(AxisState(2, &error), 2);
  EXPECT_EQ(error, sim::kErrorStopCode);
  EXPECT_LT(error, 0);
}

TEST_F(Firmware, VelocityMovesHoldTheirVelocityUntilReplaced) {
  uint32_t id = 0;
  ASSERT_EQ(ECAT_McAxisMoveVel_PLC(0, 1, -20.0, 0, &id), 0);
  Advance(10);
  EXPECT_EQ(CmdState(1, id), 2);
  EXPECT_EQ(AxisState(1), 6);
  // While the speed grows the motion state is 1, at constant speed 0, and while it falls 2. The
  // later change from -20 to 5 reads 2 after 10 ms because the axis is still slowing down on its
  // way through zero.
  EXPECT_EQ(Axis(1).motionState, 1);
  Advance(100);
  EXPECT_EQ(Axis(1).velocity, -20.0);
  EXPECT_EQ(Axis(1).motionState, 0);
  Advance(10000);
  EXPECT_EQ(CmdState(1, id), 2);
  // Reaching -20 takes 0.02 s and covers 0.2 units. The clock has run 10.11 s in all, so 10.09 s
  // are left at full speed.
  EXPECT_NEAR(Axis(1).position, -0.2 - 20.0 * 10.09, 1e-6);
  uint32_t next = 0;
  ASSERT_EQ(ECAT_McAxisMoveVel_PLC_Ex(0, 1, 5.0, 0, &next), 0);
  EXPECT_EQ(CmdState(1, id), 3);
  Advance(10);
  EXPECT_EQ(Axis(1).motionState, 2);
}

TEST_F(Firmware, HomingEndsAtTheHomePositionAndOption37SetsItAtOnce) {
  ASSERT_EQ(ECAT_McAxisHome_PLC(0, 0, 0, 12.5, 5.0, 0, 0), 0);
  Advance(10);
  EXPECT_EQ(AxisState(0), 4);
  Advance(10000);
  EXPECT_EQ(AxisState(0), 1);
  EXPECT_EQ(Axis(0).position, 12.5);
  // The clock is not advanced after this call, so the new position and the return to state 1 must
  // both come from the command itself, even with its speeds at zero.
  ASSERT_EQ(ECAT_McAxisHome_PLC_Ex(0, 0, 37, -3.0, 0, 0, 0), 0);
  EXPECT_EQ(Axis(0).position, -3.0);
  EXPECT_EQ(AxisState(0), 1);
}

TEST_F(Firmware, GroupMovesTakeTheirMembersTogether) {
  sim::FormGroup(*card_, 1, {0, 2});
  Map(4);
  // The ends follow the order of the group's members: 30 for axis 0, -40 for axis 2. With legs of
  // 30 and 40 the line is 50 units long, so at 10 units per second it still runs after 1 s and is
  // over 10 s later.
  const double ends[2] = {30.0, -40.0};
  uint32_t id = 0;
  ASSERT_EQ(ECAT_McGroupMoveLine_PLC(0, 1, 0, 1, ends, 2, 10.0, 0, 1, 0, &id), 0);
  int32_t s = -1;
  Advance(1000);
  ASSERT_EQ(ECAT_McGetGroupCmdState_PLC(0, 1, id, &s), 0);
  EXPECT_EQ(s, 2);
  int32_t gs = -1;
  ASSERT_EQ(ECAT_McGetGroupStates_PLC(0, 1, &gs, nullptr, nullptr), 0);
  EXPECT_EQ(gs, 5);
  // Both on one line: the ratio of the distances travelled stays 3 : -4.
  EXPECT_NEAR(Axis(0).position / Axis(2).position, -0.75, 1e-9);
  Advance(10000);
  ASSERT_EQ(ECAT_McGetGroupCmdState_PLC(0, 1, id, &s), 0);
  EXPECT_EQ(s, 0);
  EXPECT_NEAR(Axis(0).position, 30.0, 1e-9);
  EXPECT_NEAR(Axis(2).position, -40.0, 1e-9);
  EXPECT_EQ(Axis(1).position, 0.0);

  // Circle and helix arrive at their end positions in bounded time.
  const double circleEnds[2] = {0.0, 0.0}, centre[3] = {15.0, -20.0, 0.0};
  // The centre lies halfway between the start (30, -40) and the end (0, 0), so the path is half a
  // circle of radius 25. Its length of about 78.5 units takes about 8 s of the 20 allowed.
  ASSERT_EQ(ECAT_McGroupMoveCircular_PLC_Ex(0, 1, 0, 1, 0, 0, 1.0, centre, circleEnds, 2, 10.0, 0, 1, 0, &id), 0);
  Advance(20000);
  ASSERT_EQ(ECAT_McGetGroupCmdState_PLC(0, 1, id, &s), 0);
  EXPECT_EQ(s, 0);
  EXPECT_NEAR(Axis(2).position, 0.0, 1e-9);
  const double first[3] = {1, 1, 1}, second[3] = {5, 6, 7};
  // Three end values go to a group of two axes. The first two, 5 and 6, are where axes 0 and 2
  // must arrive.
  ASSERT_EQ(ECAT_McGroupMoveHelix_PLC(0, 1, 0, 1, 1, 1, first, second, 3, 10.0, 0, 1, 0, &id), 0);
  Advance(20000);
  ASSERT_EQ(ECAT_McGetGroupCmdState_PLC(0, 1, id, &s), 0);
  EXPECT_EQ(s, 0);
  EXPECT_NEAR(Axis(0).position, 5.0, 1e-9);
  EXPECT_NEAR(Axis(2).position, 6.0, 1e-9);

  // A member takes no axis move; a group stop ends the group's move with 5.
  uint32_t axisId = 0;
  EXPECT_EQ(ECAT_McAxisMove_PLC(0, 0, 0, 1, 1.0, 1.0, 0, 1, &axisId), sim::kNotReady);
  ASSERT_EQ(ECAT_McGroupMoveLine_PLC(0, 1, 0, 0, ends, 2, 10.0, 0, 1, 0, &id), 0);
  Advance(500);
  ASSERT_EQ(ECAT_McGroupStop_PLC(0, 1), 0);
  ASSERT_EQ(ECAT_McGetGroupCmdState_PLC(0, 1, id, &s), 0);
  EXPECT_EQ(s, 5);
  ASSERT_EQ(ECAT_McGetGroupStates_PLC(0, 1, &gs, nullptr, nullptr), 0);
  EXPECT_EQ(gs, 3);
  Advance(1000);
  uint8_t done = 0;
  ASSERT_EQ(ECAT_McGroupStopDone_PLC(0, 0, &done), 0);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(ECAT_McGroupClearStopping_PLC(0, 1), 0);
  ASSERT_EQ(ECAT_McGetGroupStates_PLC(0, 1, &gs, nullptr, nullptr), 0);
  EXPECT_EQ(gs, 1);
  int32_t on = 0;
  ASSERT_EQ(ECAT_McGetGroupAxesServoOn(0, 1, &on), 0);
  EXPECT_EQ(on, 1);
}

TEST_F(Firmware, AMemberThatStopsOrLosesItsDriveEndsTheGroupsMove) {
  sim::FormGroup(*card_, 0, {1, 3});
  Map(4);
  const double ends[2] = {100.0, 100.0};
  uint32_t id = 0;
  int32_t s = -1;
  ASSERT_EQ(ECAT_McGroupMoveLine_PLC(0, 0, 0, 1, ends, 2, 10.0, 0, 1, 0, &id), 0);
  Advance(500);
  // Stopping one member ends the move for both, but the members finish differently: axis 1 is held
  // in state 3 until it is cleared, while axis 3 comes to rest and goes back to 1. The hold has to
  // be cleared before the next group move.
  ASSERT_EQ(ECAT_McAxisStop_PLC(0, 1), 0);
  ASSERT_EQ(ECAT_McGetGroupCmdState_PLC(0, 0, id, &s), 0);
  EXPECT_EQ(s, 5);
  Advance(1000);
  EXPECT_EQ(AxisState(1), 3);
  EXPECT_EQ(AxisState(3), 1);
  EXPECT_TRUE(Axis(1).stopDone);
  EXPECT_EQ(Axis(3).velocity, 0.0);
  ASSERT_EQ(ECAT_McAxisClearStopping_PLC(0, 1), 0);

  ASSERT_EQ(ECAT_McGroupMoveLine_PLC(0, 0, 0, 1, ends, 2, 10.0, 0, 1, 0, &id), 0);
  Advance(500);
  sim::SwitchOn(*card_, 3, false);
  ASSERT_EQ(ECAT_McGetGroupCmdState_PLC(0, 0, id, &s), 0);
  EXPECT_EQ(s, 5);
  EXPECT_EQ(AxisState(1), 1);
  EXPECT_EQ(AxisState(3), 0);
  int32_t gs = -1;
  ASSERT_EQ(ECAT_McGetGroupStates_PLC(0, 0, &gs, nullptr, nullptr), 0);
  EXPECT_EQ(gs, 0);
}

TEST_F(Firmware, OnTheMonotonicClockMovesFinishInRealTime) {
  sim::UseMonotonicClock(*card_);
  // About 0.07 s: 1 unit at 100 units/s with 1000 units/s2.
  uint32_t id = Move(0, 1.0, 100.0);
  int32_t state = -1;
  // Polls for at least 5 s before giving up, far longer than the move needs, so a busy machine
  // does not fail the test. One unit is too short to reach 100 units per second: the axis speeds
  // up and brakes in 2 * sqrt(1 / 1000) s, about 0.063 s.
  for (int i = 0; i < 1000 && state != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ECAT_McGetAxisCmdState_PLC(0, 0, id, &state), 0);
  }
  EXPECT_EQ(state, 0);
  EXPECT_EQ(Axis(0).position, 1.0);
}

TEST_F(Firmware, BadNumbersAndValuesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  uint32_t id = 0;
  struct Row {
    const char* what;
    int32_t got, want;
  };
  // The calls run while the array is being filled, in the order written. Axis 3 is switched off
  // inside the last row, just before its own move, so the earlier rows still find the axes on.
  const Row rows[] = {
      {"axis 64", ECAT_McAxisMove_PLC(0, 64, 0, 1, 1, 1, 0, 1, &id), sim::kBadNumber},
      {"axis 65535 query", ECAT_McGetAxisStates_PLC(0, 65535, nullptr, nullptr, nullptr), sim::kBadNumber},
      {"group 8", ECAT_McGroupStop_PLC(0, 8), sim::kBadNumber},
      {"group 8 query", ECAT_McGetGroupStates_PLC(0, 8, nullptr, nullptr, nullptr), sim::kBadNumber},
      {"velocity NaN", ECAT_McAxisMove_PLC(0, 0, 0, 1, 1, nan, 0, 1, &id), sim::kBadValue},
      {"velocity 0", ECAT_McAxisMove_PLC(0, 0, 0, 1, 1, 0, 0, 1, &id), sim::kBadValue},
      {"velocity -1", ECAT_McAxisMove_PLC_Ex(0, 0, 0, 1, 1, -1, 0, 1, &id), sim::kBadValue},
      {"position inf", ECAT_McAxisMove_PLC(0, 0, 0, 1, inf, 1, 0, 1, &id), sim::kBadValue},
      {"velocity move inf", ECAT_McAxisMoveVel_PLC(0, 0, inf, 0, &id), sim::kBadValue},
      {"unknown id", ECAT_McGetAxisCmdState_PLC(0, 0, 12345, nullptr), sim::kUnknownId},
      {"disabled axis", (sim::SwitchOn(*card_, 3, false), ECAT_McAxisMove_PLC(0, 3, 0, 1, 1, 1, 0, 1, &id)),
       sim::kNotReady},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  // No refused call may hand out an id or move the axis.
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(Axis(0).position, 0.0);
}

}  // namespace
