// Axis groups on the virtual card's motion controller, driven on its manual
// clock through the exports: membership, lines, arcs solved on the host,
// pause, stops and their stop-done flag, set-up values and the path buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motion_command.h"
#include "motion_fixture.h"
#include "zorvex/groups.h"

namespace ecattest {
namespace {

class GroupMotion : public MotionCard {
 protected:
  // Axes 0..n-1 mapped and on, `members` added to group 0 in that order.
  void Build(uint16_t n, const std::vector<uint16_t>& members) {
    Map(n);
    for (uint16_t a = 0; a < n; ++a) On(a);
    for (uint16_t a : members) ASSERT_EQ(ECAT_McAddAxisToGroup(0, 0, a), 0);
  }
  int32_t State(uint16_t group = 0) {
    int32_t s = -100;
    EXPECT_EQ(ECAT_McGetGroupState(0, group, &s), 0);
    return s;
  }
  // Advances until the group is at `state`; false after `maxSteps`.
  bool RunUntil(int32_t state, double stepMs = 5, int maxSteps = 4000, uint16_t group = 0) {
    for (int i = 0; i < maxSteps; ++i) {
      if (State(group) == state) return true;
      Advance(stepMs);
    }
    return false;
  }
  std::vector<double> Positions(uint16_t n = 3) {
    std::vector<double> p(n, -1);
    EXPECT_EQ(ECAT_McGetGroupAxesCommandPos(0, 0, p.data(), n), 0);
    return p;
  }
  std::vector<double> Velocities(uint16_t n = 3) {
    std::vector<double> v(n, -1);
    EXPECT_EQ(ECAT_McGetGroupAxesCommandVel(0, 0, v.data(), n), 0);
    return v;
  }
  uint8_t StopDone(uint16_t number) {
    uint8_t done = 7;
    EXPECT_EQ(ECAT_McGroupStopDone_PLC(0, number, &done), 0);
    return done;
  }
  uint16_t Cached() { return zorvex::motion::GroupAxisCount(zorvex::Card(0), 0); }
};

TEST_F(GroupMotion, MembershipInTheOrderAddedAndRefusals) {
  Build(6, {4, 1, 2});
  EXPECT_EQ(Cached(), 3);
  EXPECT_EQ(ECAT_McAddAxisToGroup(0, 0, 1), -1115) << "a duplicate add";
  EXPECT_EQ(ECAT_McAddAxisToGroup_Ex(0, 0, 4), -1115);
  EXPECT_EQ(Cached(), 3) << "the refused adds leave the count";
  EXPECT_NE(ECAT_McAddAxisToGroup(0, 1, 2), 0) << "an axis of another group";
  EXPECT_NE(ECAT_McAddAxisToGroup(0, 1, 40), 0) << "an axis the map does not hold";
  uint16_t axes[64] = {}, count = 0;
  ASSERT_EQ(ECAT_McGetGroupAxisNo(0, 0, axes, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(axes[0], 4);
  EXPECT_EQ(axes[1], 1);
  EXPECT_EQ(axes[2], 2);
  EXPECT_EQ(State(), 1);
  ASSERT_EQ(ECAT_McRemoveAxisFromGroup_Ex(0, 0, 1), 0);
  EXPECT_EQ(Cached(), 2);
  ASSERT_EQ(ECAT_McUngroupAllAxes(0, 0), 0);
  EXPECT_EQ(Cached(), 0);
  EXPECT_EQ(State(), 0);
  ASSERT_EQ(ECAT_McAddAxisToGroup(0, 1, 2), 0) << "free again";
}

TEST_F(GroupMotion, LineThenHalfCircleThenASecondArcFromItsEnd) {
  Build(3, {0, 1, 2});
  const double to[3] = {10, 0, 0};
  ASSERT_EQ(ECAT_McGroupMoveLineAbs(0, 0, to, 100.0), 0);
  EXPECT_EQ(State(), 5);
  ASSERT_TRUE(RunUntil(1));
  EXPECT_EQ(Positions(), (std::vector<double>{10, 0, 0}));

  // Half a circle about (15, 0), direction 1: the host reads (10, 0) as the
  // start and sends +180 degrees.
  const double centre[3] = {15, 0, 0}, end[3] = {20, 0, 0};
  ASSERT_EQ(ECAT_McGroupMoveCircularAbs_CP_EP(0, 0, 50.0, 1, centre, end), 0);
  bool sawMidway = false;
  for (int i = 0; i < 4000 && State() != 1; ++i) {
    Advance(5);
    auto p = Positions();
    if (State() == 5 && p[1] < -1.0) {
      sawMidway = true;
      EXPECT_NEAR(std::hypot(p[0] - 15, p[1]), 5.0, 1e-9) << "the radius holds on the way";
      EXPECT_EQ(Axis(0).state, 7) << "members of a running arc";
    }
  }
  EXPECT_TRUE(sawMidway) << "a positive sweep about +z from (10, 0) passes below the centre";
  auto p = Positions();
  EXPECT_NEAR(p[0], 20.0, 1e-9);
  EXPECT_NEAR(p[1], 0.0, 1e-9);
  EXPECT_EQ(Axis(0).state, 1);

  // A second arc from there, solved from the scaled reader's current point:
  // a quarter turn clockwise about (25, 0) relative centre (5, 0).
  const double rel[3] = {5, 0, 0}, relEnd[3] = {5, 5, 0};
  ASSERT_EQ(ECAT_McGroupMoveCircularRel_CP_EP_Ex(0, 0, 50.0, 0, rel, relEnd), 0);
  ASSERT_TRUE(RunUntil(1));
  p = Positions();
  EXPECT_NEAR(p[0], 25.0, 1e-9);
  EXPECT_NEAR(p[1], 5.0, 1e-9);
  EXPECT_EQ(p[2], 0.0);
}

// A helix turns the members about its normal and rises by its height; the
// plane helix clockwise carries the height negated, so it sinks.
TEST_F(GroupMotion, HelicesEndAtTheTurnedPointPlusTheirHeight) {
  Build(3, {0, 1, 2});
  const double to[3] = {10, 0, 0}, origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  ASSERT_EQ(ECAT_McGroupMoveLineAbs(0, 0, to, 200.0), 0);
  ASSERT_EQ(ECAT_McGroupMove3DHelicalAbs_CP_Angle(0, 0, 50.0, 90.0, 4.0, origin, z), 0);
  ASSERT_TRUE(RunUntil(1));
  auto p = Positions();
  EXPECT_NEAR(p[0], 0.0, 1e-9);
  EXPECT_NEAR(p[1], 10.0, 1e-9);
  EXPECT_NEAR(p[2], 4.0, 1e-9);
  EXPECT_EQ(ECAT_McGroupMoveHelicalRel_Ex(0, 0, -90.0, origin, 4.0, 50.0), cardsim::motion::kBadValue)
      << "a relative centre of zero: no radius";
  const double left[3] = {-10, 0, 0};
  ASSERT_EQ(ECAT_McGroupMoveHelicalRel_Ex(0, 0, -90.0, left, 4.0, 50.0), 0);
  ASSERT_TRUE(RunUntil(1));
  p = Positions();
  EXPECT_NEAR(p[0], -10.0, 1e-9);
  EXPECT_NEAR(p[1], 0.0, 1e-9) << "a quarter clockwise about (-10, 10)";
  EXPECT_NEAR(p[2], 0.0, 1e-9) << "clockwise, the height is sent negated";
}

TEST_F(GroupMotion, VelocityMoveRunsUntilStoppedAndErrorStopResets) {
  Build(2, {0, 1});
  const double v[2] = {10, 0};
  ASSERT_EQ(ECAT_McGroupMoveVel_Ex(0, 0, v), 0);
  Advance(1000);
  EXPECT_EQ(Velocities(2), (std::vector<double>{10, 0}));
  const double x1 = Positions(2)[0];
  Advance(1000);
  EXPECT_NEAR(Positions(2)[0] - x1, 10.0, 1e-9);
  EXPECT_EQ(State(), 5);
  int32_t motion = -1;
  ASSERT_EQ(ECAT_McGetGroupMotionState(0, 0, &motion), 0);
  EXPECT_EQ(motion, 0) << "at constant velocity";
  ASSERT_EQ(ECAT_McGroupQuickStop(0, 0), 0);
  ASSERT_TRUE(RunUntil(1));
  EXPECT_EQ(Velocities(2), (std::vector<double>{0, 0}));

  ASSERT_EQ(ECAT_McGroupErrorStop_PLC(0, 0), 0);
  EXPECT_EQ(State(), 2);
  int32_t error = 0;
  ASSERT_EQ(ECAT_McGetGroupLastError(0, 0, &error), 0);
  EXPECT_EQ(error, cardsim::motion::kErrorStopCode);
  ASSERT_EQ(ECAT_McGroupErrorReset(0, 0), 0);
  EXPECT_EQ(State(), 1);
  ASSERT_EQ(ECAT_McGetGroupLastError(0, 0, &error), 0);
  EXPECT_EQ(error, 0);
}

TEST_F(GroupMotion, PauseBrakesToExactZerosAndResumeFinishes) {
  Build(2, {0, 1});
  const double to[2] = {300, 400};
  ASSERT_EQ(ECAT_McGroupMoveLineAbs_Ex(0, 0, to, 100.0), 0);
  Advance(500);
  ASSERT_EQ(ECAT_McSetGroupPause(0, 0, 1), 0);
  EXPECT_EQ(State(), 7);
  int16_t paused = 0;
  ASSERT_EQ(ECAT_McGetGroupPauseState(0, 0, &paused), 0);
  EXPECT_EQ(paused, 1);
  Advance(2000);
  EXPECT_EQ(Velocities(2), (std::vector<double>{0.0, 0.0}));
  const auto held = Positions(2);
  Advance(1000);
  EXPECT_EQ(Positions(2), held) << "paused, the group waits";
  EXPECT_LT(held[0], 300.0);
  ASSERT_EQ(ECAT_McSetGroupPause_Ex(0, 0, 0), 0);
  ASSERT_TRUE(RunUntil(1));
  EXPECT_EQ(Positions(2), (std::vector<double>{300, 400}));
}

TEST_F(GroupMotion, TimedLinesDwellsAndMarkersRunInOrder) {
  Build(2, {0, 1});
  const double a[2] = {10, 0}, b[2] = {10, 10};
  ASSERT_EQ(ECAT_McGroupMoveLineAbs_PT(0, 0, a, 1.0), 0);
  ASSERT_EQ(ECAT_McGroupMoveDwell_Ex(0, 0, 500), 0);
  ASSERT_EQ(ECAT_McGroupMoveDO(0, 0, 1, 2, 3), 0);
  ASSERT_EQ(ECAT_McGroupMoveLineAbs_PT_LPF_Ex(0, 0, b, 0.5), 0);
  uint16_t waiting = 0;
  ASSERT_EQ(ECAT_McGetGroupCmdBuffer(0, 0, &waiting), 0);
  EXPECT_EQ(waiting, 4) << "nothing started yet";
  Advance(1000 + 1e-6);
  EXPECT_NEAR(Positions(2)[0], 10.0, 1e-9) << "the first line within its time";
  Advance(400);
  EXPECT_EQ(Positions(2)[1], 0.0) << "the dwell holds";
  Advance(600 + 1e-6);
  EXPECT_EQ(Positions(2), (std::vector<double>{10, 10}));
  EXPECT_EQ(State(), 1);
  // Refused: a line with neither velocity nor time, values not finite.
  EXPECT_NE(ECAT_McGroupMoveLineAbs(0, 0, a, 0.0), 0);
  const double bad[2] = {NAN, 0};
  EXPECT_NE(ECAT_McGroupMoveLineAbs(0, 0, bad, 1.0), 0);
}

// Stop-done for number n answers the flag of whichever of axis n and group
// n was last sent a stop.
TEST_F(GroupMotion, StopDoneFollowsTheLastStoppedOfAxisAndGroup) {
  Build(4, {2, 3});
  // Axis 0, not a member, stopped at rest: its flag is 1.
  ASSERT_EQ(ECAT_McAxisStop_PLC(0, 0), 0);
  EXPECT_EQ(StopDone(0), 1);
  ASSERT_EQ(ECAT_McAxisClearStopping_PLC(0, 0), 0);
  EXPECT_EQ(StopDone(0), 0);

  // Group 0 stopped while moving: 0 while it brakes, 1 at rest, and 54 returns it to standby.
  const double far[2] = {1000, 1000};
  ASSERT_EQ(ECAT_McGroupMoveLineAbs(0, 0, far, 100.0), 0);
  Advance(300);
  ASSERT_EQ(ECAT_McGroupStop(0, 0), 0);
  EXPECT_EQ(State(), 3);
  EXPECT_EQ(StopDone(0), 0);
  ASSERT_TRUE(RunUntil(1));
  EXPECT_EQ(StopDone(0), 1);
  // A new group move clears it.
  ASSERT_EQ(ECAT_McGroupMoveLineRel(0, 0, far, 100.0), 0);
  EXPECT_EQ(StopDone(0), 0);

  // Now axis 0 is stopped: number 0 is the axis's again.
  uint32_t id = 0;
  ASSERT_EQ(ECAT_McAxisMoveVel_PLC(0, 0, 50.0, 0, &id), 0);
  Advance(200);
  ASSERT_EQ(ECAT_McAxisStop_PLC(0, 0), 0);
  EXPECT_EQ(StopDone(0), 0);
  Advance(1000);
  EXPECT_EQ(StopDone(0), 1) << "the axis at rest, the group still moving";

  // 114 holds the group in state 3 until cleared; the flag is the group's.
  ASSERT_EQ(ECAT_McGroupQuickStop_PLC(0, 0), 0);
  EXPECT_EQ(StopDone(0), 0);
  Advance(2000);
  EXPECT_EQ(State(), 3);
  EXPECT_EQ(StopDone(0), 1);
  ASSERT_EQ(ECAT_McGroupClearStopping_PLC(0, 0), 0);
  EXPECT_EQ(State(), 1);
  EXPECT_EQ(StopDone(0), 0);
  // Above 7 the number is always an axis.
  EXPECT_EQ(StopDone(9), 0);
}

TEST_F(GroupMotion, SetupValuesAreKeptForTheirReaders) {
  Build(2, {0, 1});
  ASSERT_EQ(ECAT_McSetGroupVelLimitValue_Ex(0, 0, 2.5), 0);
  ASSERT_EQ(ECAT_McSetGroupCmdMode(0, 0, 3), 0);
  ASSERT_EQ(ECAT_McSetGroupAccTime_Ex(0, 0, 40), 0);
  ASSERT_EQ(ECAT_McSetGroupCoordinateLimit_Ex(0, 0, 1, 6, -5.0, 5.0), 0);
  double limit = 0, lo = 0, hi = 0;
  uint16_t mode = 0, time = 0, value = 0;
  ASSERT_EQ(ECAT_McGetGroupVelLimitValue(0, 0, &limit), 0);
  ASSERT_EQ(ECAT_McGetGroupCmdMode(0, 0, &mode), 0);
  ASSERT_EQ(ECAT_McGetGroupAccTime(0, 0, &time), 0);
  ASSERT_EQ(ECAT_McGetGroupCoordinateLimit(0, 0, 1, &value, &lo, &hi), 0);
  EXPECT_EQ(limit, 2.5);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(time, 40);
  EXPECT_EQ(value, 6);
  EXPECT_EQ(lo, -5.0);
  EXPECT_EQ(hi, 5.0);
  EXPECT_NE(ECAT_McSetGroupVelLimitValue(0, 0, INFINITY), 0);
}

TEST_F(GroupMotion, PathBufferKeepsSegmentsAndRunsThem) {
  Build(2, {0, 1});
  EXPECT_NE(ECAT_McGroupMovePath(0, 0, 0, 0, 0, 0), 0) << "an empty buffer";
  const double first[3] = {1, 2, 3}, second[5] = {4, 5, 6, 7, 8};
  uint8_t data[512];
  for (int i = 0; i < 512; ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(ECAT_McAddPathData(0, 0, 11, 1, data, first, second), 0);
  ASSERT_EQ(ECAT_McAddPathData(0, 0, 22, 2, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(ECAT_McSetPathData(0, 0, 1, 33, 3, nullptr, first, nullptr), 0);
  uint16_t size = 0;
  ASSERT_EQ(ECAT_McGetPathDataSize(0, 0, &size), 0);
  EXPECT_EQ(size, 2);
  uint32_t value = 0;
  uint8_t type = 0, back[512] = {};
  double f[3] = {}, s[5] = {};
  ASSERT_EQ(ECAT_McGetPathData(0, 0, 0, &value, &type, back, f, s), 0);
  EXPECT_EQ(value, 11u);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 512), std::vector<uint8_t>(data, data + 512));
  EXPECT_EQ(s[4], 8.0);
  ASSERT_EQ(ECAT_McGetPathData(0, 0, 1, &value, &type, nullptr, f, nullptr), 0);
  EXPECT_EQ(value, 33u);
  EXPECT_EQ(f[2], 3.0);
  EXPECT_NE(ECAT_McGetPathData(0, 0, 2, &value, &type, nullptr, nullptr, nullptr), 0) << "past the end";
  ASSERT_EQ(ECAT_McGroupMovePath(0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(State(), 5);
  ASSERT_TRUE(RunUntil(1, 5, 100)) << "a bounded time per segment";
  ASSERT_EQ(ECAT_McClearPathData(0, 0), 0);
  ASSERT_EQ(ECAT_McGetPathDataSize(0, 0, &size), 0);
  EXPECT_EQ(size, 0);
}

// A stopped path brakes over several steps; in its last one the speed can
// be left below the card's own threshold of rest but not yet nothing. A
// member taken out then must not be placed by the slot of the member it
// replaced in the group's order.
TEST_F(GroupMotion, MembershipChangedInTheLastBrakingStepPlacesNoAxisFromAnotherSlot) {
  Build(2, {0, 1});
  const double vel[2] = {1.0, 0.0};
  ASSERT_EQ(ECAT_McGroupMoveVel(0, 0, vel), 0);
  Advance(10);
  ASSERT_EQ(ECAT_McGroupStop_PLC(0, 0), 0);
  // One unit per second braked at the default rate takes 1 ms: stop just short of it.
  Advance((1.0 - 5e-10) / cardsim::motion::kDefaultAcceleration * 1000.0);
  const double moved = Axis(0).position;
  ASSERT_GT(moved, 0.005);
  ASSERT_EQ(Axis(1).position, 0.0);
  if (ECAT_McRemoveAxisFromGroup(0, 0, 0) == 0) {
    Advance(1);
    EXPECT_EQ(Axis(1).position, 0.0) << "the member left in the group keeps its own place";
  }
  Advance(10);
  EXPECT_EQ(Axis(1).position, 0.0);
}

}  // namespace
}  // namespace ecattest
