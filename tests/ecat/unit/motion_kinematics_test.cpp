// The virtual card's motion controller on its manual clock, seen through the
// single-axis commands and the status readers: every move kind ends where
// it should with the readers of both generations agreeing, couplings follow
// their masters, stops lead back to Standstill, homing sets the home state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "card_record.h"
#include "motion_fixture.h"

namespace {

using ecattest::MotionCard;
namespace sim = cardsim::motion;

// Used as the start value of outputs: NaN is near no number, so a reader that answers 0 without
// writing its output fails the comparison.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class Kinematics : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    Map(4);
    for (int a = 0; a < 4; ++a) On(a);
    // Axis 1 counts 1000 pulses per unit: the _Ex readers scale it back.
    ASSERT_EQ(ECAT_McSetAxisPPU(0, 1, 1000.0), 0);
  }

  // Every position reader of both generations answers `position` (the _Ex
  // readers to the nearest pulse).
  void ExpectAt(uint16_t axis, double position) {
    SCOPED_TRACE("axis " + std::to_string(axis));
    // Has to match the factor SetUp gives axis 1; the other axes count one pulse per unit.
    double ppu = axis == 1 ? 1000.0 : 1.0;
    double v[6] = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    ASSERT_EQ(ECAT_McGetAxisActualPos(0, axis, &v[0]), 0);
    ASSERT_EQ(ECAT_McGetAxisCommandPos(0, axis, &v[1]), 0);
    ASSERT_EQ(ECAT_McGetAxisActualPos_Ex(0, axis, &v[2]), 0);
    ASSERT_EQ(ECAT_McGetAxisCommandPos_Ex(0, axis, &v[3]), 0);
    ASSERT_EQ(ECAT_McGetAxisActualPos_Ex_D(0, axis, &v[4]), 0);
    ASSERT_EQ(ECAT_McGetAxisCommandPos_Ex_D(0, axis, &v[5]), 0);
    // These four answer in full doubles. The other two are rounded to whole pulses on the way, so
    // they may be off by half a pulse: 0.0005 units on axis 1, but 0.5 on the others.
    for (int i : {0, 1, 4, 5}) EXPECT_NEAR(v[i], position, 1e-9) << i;
    for (int i : {2, 3}) EXPECT_NEAR(v[i], position, 0.5 / ppu + 1e-12) << i;
    int32_t pos = 0, vel = 0;
    ASSERT_EQ(ECAT_McGetAxisActualPosVel_Ex(0, axis, &pos, &vel), 0);
    // The integer reader answers pulses and not units: axis 1 at 2.5 reads 2500.
    EXPECT_EQ(pos, std::lround(position * ppu));
  }
  // Every velocity reader answers `velocity`.
  void ExpectVelocity(uint16_t axis, double velocity) {
    SCOPED_TRACE("axis " + std::to_string(axis));
    double ppu = axis == 1 ? 1000.0 : 1.0;
    double v[5] = {kNaN, kNaN, kNaN, kNaN, kNaN};
    ASSERT_EQ(ECAT_McGetAxisActualVel(0, axis, &v[0]), 0);
    ASSERT_EQ(ECAT_McGetAxisCommandVel(0, axis, &v[1]), 0);
    ASSERT_EQ(ECAT_McGetAxisActualVel_Ex(0, axis, &v[2]), 0);
    ASSERT_EQ(ECAT_McGetAxisCommandVel_Ex(0, axis, &v[3]), 0);
    ASSERT_EQ(ECAT_McGetAxisActualVel_Ex_D(0, axis, &v[4]), 0);
    for (int i : {0, 1, 4}) EXPECT_NEAR(v[i], velocity, 1e-9) << i;
    for (int i : {2, 3}) EXPECT_NEAR(v[i], velocity, 0.5 / ppu + 1e-12) << i;
  }
  int32_t State(uint16_t axis) {
    // The two start values differ, so two readers that both leave their output alone do not count
    // as agreeing.
    int32_t plain = -1, ex = -2;
    EXPECT_EQ(ECAT_McGetAxisState(0, axis, &plain), 0);
    EXPECT_EQ(ECAT_McGetAxisState_Ex(0, axis, &ex), 0);
    EXPECT_EQ(plain, ex);
    return plain;
  }
  uint8_t StopDone(uint16_t axis) {
    uint8_t done = 9;
    EXPECT_EQ(ECAT_McAxisStopDone_PLC(0, axis, &done), 0);
    return done;
  }
  int16_t Homed(uint16_t axis) {
    int16_t h = -1;
    EXPECT_EQ(ECAT_McGetAxisHomeState(0, axis, &h), 0);
    return h;
  }
  // Advances until the axis is in `state`; false after a minute of model
  // time. A command just accepted starts at the first step.
  bool RunUntil(uint16_t axis, int32_t state) {
    // Without this first step an axis whose move was just accepted would still be in state 1, and
    // a wait for Standstill would succeed before anything had moved.
    Advance(1);
    // 6000 steps of 10 ms make the minute. The state is read before each step, so the axis may
    // have been in it for up to 10 ms when this returns.
    for (int i = 0; i < 6000; ++i) {
      if (State(axis) == state) return true;
      Advance(10);
    }
    return false;
  }
};

TEST_F(Kinematics, EveryPositionMoveEndsAtItsTarget) {
  struct Case {
    const char* name;
    std::function<int32_t()> move;
    double end;
  };
  // The moves form a chain on axis 1, each starting where the one before ended: 100, then 100 - 30
  // = 70, 10.5, 10.5 + 5 = 15.5 and so on. Inserting, dropping or reordering a row changes the end
  // of the relative moves after it.
  const Case cases[] = {
      {"abs", [] { return ECAT_McAxisMoveAbs(0, 1, 100.0, 50.0); }, 100.0},
      {"rel", [] { return ECAT_McAxisMoveRel(0, 1, -30.0, 50.0); }, 70.0},
      {"abs p2p", [] { return ECAT_McAxisMoveAbs_P2P(0, 1, 10.5); }, 10.5},
      {"rel p2p", [] { return ECAT_McAxisMoveRel_P2P(0, 1, 5.0); }, 15.5},
      {"abs adv", [] { return ECAT_McAxisMoveAbsAdv(0, 1, 42.0, 0.0, 20.0, 0.0, 500.0, 250.0, 0); }, 42.0},
      {"rel adv", [] { return ECAT_McAxisMoveRelAdv(0, 1, -2.0, 0.0, 20.0, 0.0, 500.0, 250.0, 1); }, 40.0},
      {"abs adv ex, times", [] { return ECAT_McAxisMoveAbsAdv_Ex(0, 1, 7.0, 0.0, 20.0, 0.0, 0.1, 0.2, 1); }, 7.0},
      {"rel adv ex", [] { return ECAT_McAxisMoveRelAdv_Ex(0, 1, 1.25, 0.0, 20.0, 0.0, 100.0, 100.0, 0); }, 8.25},
      {"cia402 pp", [] { return ECAT_McAxisMove_CiA402_PP(0, 1, 0, 0, -3.0, 20.0, 0.0, 0.0); }, -3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.move(), 0);
    Advance(1);
    EXPECT_EQ(State(1), 5);
    ASSERT_TRUE(RunUntil(1, 1));
    ExpectAt(1, c.end);
    ExpectVelocity(1, 0.0);
  }
}

TEST_F(Kinematics, ChangePosAndChangeVelRedirectTheRunningMove) {
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, 1000.0, 10.0), 0);
  Advance(2000);
  ExpectVelocity(0, 10.0);
  ASSERT_EQ(ECAT_McAxisChangeVel(0, 0, 20.0), 0);
  Advance(1000);
  ExpectVelocity(0, 20.0);
  // The axis is at about 40 by now, some 20 units in the first 2 s and 20 more in the next, so 60
  // is still ahead and replaces the target of 1000 without a turn.
  ASSERT_EQ(ECAT_McAxisChangePos(0, 0, 60.0), 0);
  ASSERT_TRUE(RunUntil(0, 1));
  ExpectAt(0, 60.0);
  // At rest, a changed position is a move of its own.
  ASSERT_EQ(ECAT_McAxisChangePos(0, 0, 61.0), 0);
  ASSERT_TRUE(RunUntil(0, 1));
  ExpectAt(0, 61.0);
  // A new velocity needs a running move to act on, so at rest it is refused, where a new position
  // is accepted and starts one.
  EXPECT_EQ(ECAT_McAxisChangeVel(0, 0, 5.0), sim::kNotReady);
}

TEST_F(Kinematics, VelocityMovesRunAndTorqueMovesHoldThePosition) {
  using Move = int32_t (*)(uint16_t, uint16_t, double);
  // The commands share one signature, so a pointer can stand for each. They follow one another
  // without a stop between them; the 4.0 after the loop then has to turn the axis round.
  for (Move move : {ECAT_McAxisMoveVel, ECAT_McAxisMoveVelEx, ECAT_McAxisMoveVelByPos, ECAT_McAxisMoveVlVel}) {
    ASSERT_EQ(move(0, 1, -20.0), 0);
    Advance(1000);
    EXPECT_EQ(State(1), 6);
    ExpectVelocity(1, -20.0);
  }
  ASSERT_EQ(ECAT_McAxisMove_CiA402_PV(0, 1, 4.0, 0, 0), 0);
  Advance(1000);
  ExpectVelocity(1, 4.0);

  for (Move move : {ECAT_McAxisMoveTor, ECAT_McAxisMoveTorEx}) {
    ASSERT_EQ(move(0, 1, 37.4), 0);
    Advance(1000);
    EXPECT_EQ(State(1), 6);
    ExpectVelocity(1, 0.0);
    // The axis was still moving when the first torque command came, and where it comes to rest
    // depends on its braking. The place is therefore read from the model and then checked again
    // after 5 s.
    double here = sim::Axis(*card_, 1).position;
    Advance(5000);
    ExpectAt(1, here);
    double torque = 0, torqueEx = 0;
    ASSERT_EQ(ECAT_McGetAxisActualTorque(0, 1, &torque), 0);
    ASSERT_EQ(ECAT_McGetAxisActualTorque_Ex(0, 1, &torqueEx), 0);
    EXPECT_EQ(torque, 37.4);
    EXPECT_EQ(torqueEx, 37.0);  // whole units on the wire
  }
  ASSERT_EQ(ECAT_McAxisMove_CiA402_PT(0, 1, -12.0, 1.0), 0);
  Advance(10);
  double torque = 0;
  ASSERT_EQ(ECAT_McGetAxisActualTorque(0, 1, &torque), 0);
  EXPECT_EQ(torque, -12.0);
  // The axis already stands still, so the halt has nothing to brake: within 10 ms the torque is
  // gone and the axis is back in Standstill.
  ASSERT_EQ(ECAT_McAxisHalt(0, 1), 0);
  Advance(10);
  ASSERT_EQ(ECAT_McGetAxisActualTorque(0, 1, &torque), 0);
  EXPECT_EQ(torque, 0.0);
  EXPECT_EQ(State(1), 1);
}

TEST_F(Kinematics, StopsAndHaltEndInStandstillWithStopDoneSet) {
  struct Case {
    const char* name;
    int32_t (*stop)(uint16_t, uint16_t);
    int32_t braking;  // the state while the axis brakes
  };
  // A halt brakes within state 5, the two stops go through 3. All three then reach Standstill by
  // themselves, unlike the stop of the PLC family, which holds state 3 until it is cleared.
  for (Case c : {Case{"stop", ECAT_McAxisStop, 3}, Case{"quick stop", ECAT_McAxisQuickStop, 3},
                 Case{"halt", ECAT_McAxisHalt, 5}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ECAT_McAxisMoveVel(0, 2, 50.0), 0);
    Advance(1000);
    ASSERT_EQ(c.stop(0, 2), 0);
    EXPECT_EQ(State(2), c.braking);
    EXPECT_EQ(StopDone(2), 0);
    ASSERT_TRUE(RunUntil(2, 1));
    ExpectVelocity(2, 0.0);
    EXPECT_EQ(StopDone(2), 1);
    Advance(1000);
    EXPECT_EQ(StopDone(2), 1);  // until the next move
    ASSERT_EQ(ECAT_McAxisMoveRel(0, 2, 1.0, 10.0), 0);
    // The clock has not moved since the command, so accepting a move is what takes the flag back,
    // not the start of motion.
    EXPECT_EQ(StopDone(2), 0);
    ASSERT_TRUE(RunUntil(2, 1));
  }
  // At rest a stop is done at once.
  ASSERT_EQ(ECAT_McAxisStop(0, 2), 0);
  EXPECT_EQ(State(2), 1);
  EXPECT_EQ(StopDone(2), 1);
  // A stop held by the PLC family stays held through a plain stop.
  ASSERT_EQ(ECAT_McAxisStop_PLC(0, 2), 0);
  // The plain stop must not turn the held stop into one that ends by itself, or an axis could
  // leave state 3 without the PLC side having cleared it.
  ASSERT_EQ(ECAT_McAxisStop(0, 2), 0);
  Advance(1000);
  EXPECT_EQ(State(2), 3);
  ASSERT_EQ(ECAT_McAxisClearStopping_PLC(0, 2), 0);
  EXPECT_EQ(State(2), 1);
  EXPECT_EQ(StopDone(2), 0);
  // Servo off clears it.
  ASSERT_EQ(ECAT_McAxisStop(0, 2), 0);
  EXPECT_EQ(StopDone(2), 1);
  sim::SwitchOn(*card_, 2, false);
  EXPECT_EQ(StopDone(2), 0);
}

TEST_F(Kinematics, ResetTurnsErrorStopIntoStandstillOrDisabled) {
  ASSERT_EQ(ECAT_McAxisMoveVel(0, 3, 50.0), 0);
  Advance(500);
  sim::ForceErrorStop(*card_, 3, -77);
  EXPECT_EQ(State(3), 2);
  int32_t error = 0, errorEx = 0;
  ASSERT_EQ(ECAT_McGetAxisLastError(0, 3, &error), 0);
  ASSERT_EQ(ECAT_McGetAxisLastError_Ex(0, 3, &errorEx), 0);
  EXPECT_EQ(std::make_pair(error, errorEx), std::make_pair(-77, -77));
  // A reset of an axis in another state changes nothing.
  ASSERT_EQ(ECAT_McAxisErrorReset(0, 2), 0);
  EXPECT_EQ(State(2), 1);
  // The state and the error are checked before the clock runs, so the reset takes effect at once.
  // The second that follows gives the axis time to be at rest from its 50 units per second.
  ASSERT_EQ(ECAT_McAxisErrorReset(0, 3), 0);
  EXPECT_EQ(State(3), 1);
  ASSERT_EQ(ECAT_McGetAxisLastError(0, 3, &error), 0);
  EXPECT_EQ(error, 0);
  Advance(1000);
  ExpectVelocity(3, 0.0);
  // The drive off: the reset leaves it Disabled.
  sim::SwitchOn(*card_, 3, false);
  sim::ForceErrorStop(*card_, 3, -78);
  ASSERT_EQ(ECAT_McAxisErrorReset(0, 3), 0);
  EXPECT_EQ(State(3), 0);
}

TEST_F(Kinematics, HomingEndsAtTheHomeOffsetAndSetsTheHomeState) {
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, 5.0, 10.0), 0);
  ASSERT_TRUE(RunUntil(0, 1));
  EXPECT_EQ(Homed(0), 0);
  // The kept home offset and speed: 2.5 units away at 1 unit per second.
  ASSERT_EQ(ECAT_McSetAxisHomeOffset(0, 0, -2.5), 0);
  ASSERT_EQ(ECAT_McSetAxisHomeSpeed(0, 0, 1.0, 0.5), 0);
  using Home = std::function<int32_t()>;
  // The first pass starts at 5.0 and the later ones at 2.0, so the way to -2.5 is 7.5 or 4.5
  // units. At 1 unit per second the axis is still homing after the first second, which is when
  // state, flag and velocity are checked.
  for (const Home& home : {Home([] { return ECAT_McAxisHome(0, 0); }), Home([] { return ECAT_McAxisHomeEx(0, 0, 3); }),
                           Home([] { return ECAT_McAxisHome_Servorel(0, 7, 0, 1); })}) {
    ASSERT_EQ(home(), 0);
    Advance(1000);
    EXPECT_EQ(State(0), 4);
    EXPECT_EQ(Homed(0), 0);  // a new homing clears it
    ExpectVelocity(0, -1.0);
    ASSERT_TRUE(RunUntil(0, 1));
    ExpectAt(0, -2.5);
    EXPECT_EQ(Homed(0), 1);
    // Moves the axis away from home so that the next pass has a distance to cover and its homing
    // state can be seen.
    ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, 2.0, 10.0), 0);
    ASSERT_TRUE(RunUntil(0, 1));
    EXPECT_EQ(Homed(0), 1);  // moves keep it
  }
  double offset = -1, offsetEx = -1;
  ASSERT_EQ(ECAT_McGetAxisHomeOffset_zezaroz(0, 0, &offset), 0);
  ASSERT_EQ(ECAT_McGetAxisHomeOffset_zezaroz_Ex(0, 0, &offsetEx), 0);
  EXPECT_EQ(std::make_pair(offset, offsetEx), std::make_pair(-2.5, -2.5));
  // Homing through the PLC family sets it as well; servo off clears it.
  sim::SwitchOn(*card_, 0, false);
  EXPECT_EQ(Homed(0), 0);
  On(0);
  ASSERT_EQ(ECAT_McAxisHome_PLC(0, 0, 37, 4.0, 0, 0, 0), 0);
  EXPECT_EQ(Homed(0), 1);
  ExpectAt(0, 4.0);
}

TEST_F(Kinematics, AGearOfTwoToOneDoublesTheMastersTravel) {
  // The coupling shows as state 7 at once, though the master has not moved. From then on axis 2
  // travels 2 / 1 times as far as axis 0: at 5 units per second on the master it runs at 10.
  ASSERT_EQ(ECAT_McAxisGearIn(0, 0, 2, 2, 1, 0), 0);
  EXPECT_EQ(State(2), 7);
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, 10.0, 5.0), 0);
  Advance(1500);
  EXPECT_EQ(State(2), 7);
  ExpectVelocity(2, 10.0);
  ASSERT_TRUE(RunUntil(0, 1));
  ExpectAt(0, 10.0);
  ExpectAt(2, 20.0);
  // A gear by position and a chain: axis 3 follows axis 2 at -1:2.
  ASSERT_EQ(ECAT_McAxisGearInByPos(0, 2, 3, -1, 2, 0, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, 0.0, 5.0), 0);
  ASSERT_TRUE(RunUntil(0, 1));
  ExpectAt(2, 0.0);
  // Axis 3 was coupled while axis 2 stood at 20, and follows its travel from there, not its
  // position. Axis 2 goes back by 20, so axis 3 moves -20 * -1 / 2 = 10 from its own 0.
  ExpectAt(3, 10.0);
  // Out: the slave stands still where it is.
  ASSERT_EQ(ECAT_McAxisGearOut(0, 2, 0), 0);
  Advance(10);
  EXPECT_EQ(State(2), 1);
  // The first call has already ended the coupling, so there is nothing left to release.
  EXPECT_EQ(ECAT_McAxisGearOut(0, 2, 0), sim::kNotReady);
  // Gear-out type 1 is a stop.
  ASSERT_EQ(ECAT_McAxisGearOut(0, 3, 1), 0);
  EXPECT_EQ(State(3), 1);
  EXPECT_EQ(StopDone(3), 1);
}

TEST_F(Kinematics, ACamFollowsItsTable) {
  sim::SetCamTable(*card_, 3, {0.0, 1.0, 4.0, 9.0});
  // The table spans 30 units of master travel; the slave moves 2 units per table unit.
  ASSERT_EQ(ECAT_McAxisCamIn(0, 0, 2, 3, 0, 30.0, 2.0), 0);
  struct Step {
    double master, slave;
  };
  // Four entries over 30 units make three stretches of 10. At 15 the table is halfway between 1
  // and 4, so 2.5 * 2 = 5. Beyond either end the value there holds: 45 gives 9 * 2 = 18 as 30
  // does, and -10 gives 0. The last two steps go backwards, so the slave must follow the master
  // down as well.
  for (Step s : {Step{15.0, 5.0}, Step{30.0, 18.0}, Step{45.0, 18.0}, Step{5.0, 1.0}, Step{-10.0, 0.0}}) {
    ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, s.master, 100.0), 0);
    ASSERT_TRUE(RunUntil(0, 1));
    ExpectAt(2, s.slave);
    EXPECT_EQ(State(2), 7);
  }
  ASSERT_EQ(ECAT_McAxisCamOut(0, 2), 0);
  // Periodic: 45 units of travel fall where 15 do; the shift moves the table along.
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, 0.0, 100.0), 0);
  ASSERT_TRUE(RunUntil(0, 1));
  ASSERT_TRUE(RunUntil(2, 1));
  // Read only after axis 2 has come to rest out of the first cam. The second cam starts from this
  // position, so the expected values are given relative to it.
  double start = sim::Axis(*card_, 2).position;
  ASSERT_EQ(ECAT_McAxisCamIn(0, 0, 2, 3, 1, 30.0, 2.0), 0);
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, 45.0, 100.0), 0);
  ASSERT_TRUE(RunUntil(0, 1));
  ExpectAt(2, start + 5.0);
  // 45 + 10 units: 5/6 of the table, halfway between 4 and 9.
  ASSERT_EQ(ECAT_McAxisCamPhaseShift(0, 2, 10.0), 0);
  // One millisecond is enough for the shift to show. The table now stands at 55 - 30 = 25 units,
  // value 6.5, and 6.5 * 2 = 13.
  Advance(1);
  ExpectAt(2, start + 13.0);
}

TEST_F(Kinematics, AGantryPairKeepsItsOffsetUntilItDriftsApart) {
  // Axis 3 is moved first so that the pair has an offset to keep: it is coupled at 5 with axis 0
  // at 0, and must stand at 25 when axis 0 reaches 20.
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 3, 5.0, 10.0), 0);
  ASSERT_TRUE(RunUntil(3, 1));
  ASSERT_EQ(ECAT_McAxisGantryIn(0, 0, 3, 0), 0);
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, 20.0, 10.0), 0);
  ASSERT_TRUE(RunUntil(0, 1));
  ExpectAt(3, 25.0);
  EXPECT_EQ(State(3), 7);

  ASSERT_EQ(ECAT_McAxisGantryMaxPosDiff(0, 3, 1.0), 0);
  ASSERT_EQ(ECAT_McAxisGantryMaxPosDiffStatus(0, 3, 1), 0);
  // Just under the limit of 1.0, so the pair keeps running. The error shows as the actual position
  // minus the commanded one; raised to 1.5 below, it puts both axes into error stop, the master
  // too, though only axis 3 drifted.
  sim::SetFollowingError(*card_, 3, 0.9);
  Advance(10);
  EXPECT_EQ(State(3), 7);
  double actual = 0, command = 0;
  ASSERT_EQ(ECAT_McGetAxisActualPos(0, 3, &actual), 0);
  ASSERT_EQ(ECAT_McGetAxisCommandPos(0, 3, &command), 0);
  EXPECT_NEAR(actual - command, 0.9, 1e-12);
  sim::SetFollowingError(*card_, 3, 1.5);
  Advance(10);
  int32_t error = 0;
  EXPECT_EQ(State(0), 2);
  EXPECT_EQ(State(3), 2);
  ASSERT_EQ(ECAT_McGetAxisLastError(0, 0, &error), 0);
  EXPECT_EQ(error, sim::kGantryErrorCode);
}

TEST_F(Kinematics, ASuperimposedDistanceAddsToWhatRuns) {
  ASSERT_EQ(ECAT_McAxisMoveSuperimposed(0, 0, 10.0, 5.0), 0);
  Advance(10);
  EXPECT_EQ(State(0), 5);
  ASSERT_TRUE(RunUntil(0, 1));
  ExpectAt(0, 10.0);
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, 100.0, 20.0), 0);
  Advance(1000);
  ASSERT_EQ(ECAT_McAxisMoveSuperimposed(0, 0, 7.0, 5.0), 0);
  // State 1 returns only when the main move and the added distance are both over, so the axis must
  // stand at 100 + 7.
  ASSERT_TRUE(RunUntil(0, 1));
  ExpectAt(0, 107.0);
  // A halt of the superimposed part leaves it where it stopped.
  ASSERT_EQ(ECAT_McAxisMoveSuperimposed(0, 0, 100.0, 5.0), 0);
  // About 2 s at 5 units per second adds some 10 units to 107. The bounds of 112 and 119 below
  // leave room for the ramps and still exclude the full distance of 100.
  Advance(2000);
  ASSERT_EQ(ECAT_McAxisHaltSuperimposed(0, 0), 0);
  ASSERT_TRUE(RunUntil(0, 1));
  double p = sim::Axis(*card_, 0).position;
  EXPECT_GT(p, 107.0 + 5.0);
  EXPECT_LT(p, 107.0 + 12.0);
}

TEST_F(Kinematics, ATangentAxisTurnsWithTheGroupsTravel) {
  sim::FormGroup(*card_, 1, {0, 1});
  Map(4);
  ASSERT_EQ(ECAT_McSetAxisPPU(0, 1, 1000.0), 0);
  EXPECT_EQ(ECAT_McAxisTangentInGroup(0, 0, 1, 0, 0), sim::kBadCoupling);  // a member of its own group
  ASSERT_EQ(ECAT_McAxisTangentInGroup(0, 2, 1, 0, 0), 0);
  EXPECT_EQ(State(2), 7);
  // Equal travel, forward on the first axis and backward on the second, makes a direction of -45
  // degrees, which is the angle expected of axis 2. The group move takes null for the id, so a
  // caller that does not need it can leave it out.
  const double ends[2] = {30.0, -30.0};
  ASSERT_EQ(ECAT_McGroupMoveLine_PLC(0, 1, 0, 1, ends, 2, 10.0, 0, 1, 0, nullptr), 0);
  Advance(1000);
  ExpectAt(2, -45.0);
  ASSERT_EQ(ECAT_McAxisTangentOut(0, 2, 0), 0);
  Advance(10);
  EXPECT_EQ(State(2), 1);
}

TEST_F(Kinematics, TheDrivesOwnReportsReachTheReaders) {
  int32_t di = 0, diEx = 0, diZ = 0;
  ASSERT_EQ(ECAT_McGetAxisDI(0, 1, &di), 0);
  EXPECT_EQ(di, 1 << 5);  // switched on
  sim::SetInputBits(*card_, 1, 0x0F03);  // bit 5 stays the model's
  ASSERT_EQ(ECAT_McGetAxisDI_Ex(0, 1, &diEx), 0);
  ASSERT_EQ(ECAT_McGetAxisDI_zezaroz(0, 1, &diZ), 0);
  // 0x0F03 with bit 5 (0x20) added is 0x0F23. The set bits are combined with the model's own, so
  // switching the drive off below removes just that bit.
  EXPECT_EQ(diEx, 0x0F23);
  EXPECT_EQ(diZ, 0x0F23);
  sim::SwitchOn(*card_, 1, false);
  ASSERT_EQ(ECAT_McGetAxisDI_zezaroz_Ex(0, 1, &di), 0);
  EXPECT_EQ(di, 0x0F03);

  sim::SetDriveError(*card_, 2, 0x8123);
  int16_t drive = 0, driveEx = 0;
  ASSERT_EQ(ECAT_McGetAxisDriveError(0, 2, &drive), 0);
  ASSERT_EQ(ECAT_McGetAxisDriveError_Ex(0, 2, &driveEx), 0);
  // The drive's 16 bits come back in a signed type, so 0x8123 reads as a negative number; the cast
  // compares the same bits.
  EXPECT_EQ(drive, static_cast<int16_t>(0x8123));
  EXPECT_EQ(driveEx, static_cast<int16_t>(0x8123));

  // An axis at rest that reports a velocity of its own.
  sim::SetReportedVelocity(*card_, 3, 12.0);
  double v = 0, command = -1;
  ASSERT_EQ(ECAT_McGetAxisActualVel_Ex(0, 3, &v), 0);
  // Only the actual velocity follows the reported value. The commanded velocity and the state stay
  // with the model, so the axis still counts as standing.
  EXPECT_EQ(v, 12.0);
  ASSERT_EQ(ECAT_McGetAxisCommandVel_Ex(0, 3, &command), 0);
  EXPECT_EQ(command, 0.0);
  EXPECT_EQ(State(3), 1);
  sim::SetReportedVelocity(*card_, 3, sim::kModelVelocity);
  ASSERT_EQ(ECAT_McGetAxisActualVel(0, 3, &v), 0);
  EXPECT_EQ(v, 0.0);
}

TEST_F(Kinematics, AllAxesFormsAndGroupReadersAgreeWithTheModel) {
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 1, 2.5, 10.0), 0);
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 3, -4.0, 10.0), 0);
  Advance(5000);
  // 0xFFFF asks for all axes. The plain reader also fills entries past the four mapped axes, so it
  // gets room for 64; the _Ex reader stops after the mapped four, and the fifth entry must keep
  // its 9.
  double plain[64], ex[5] = {9, 9, 9, 9, 9};
  ASSERT_EQ(ECAT_McGetAxisActualPos(0, 0xFFFF, plain), 0);
  ASSERT_EQ(ECAT_McGetAxisActualPos_Ex(0, 0xFFFF, ex), 0);
  EXPECT_EQ(std::vector<double>(plain, plain + 5), (std::vector<double>{0.0, 2.5, 0.0, -4.0, 0.0}));
  EXPECT_EQ(std::vector<double>(ex, ex + 5), (std::vector<double>{0.0, 2.5, 0.0, -4.0, 9}));
  int32_t pos[64], vel[64];
  ASSERT_EQ(ECAT_McGetAxisActualPosVel(0, 0xFFFF, pos, vel), 0);
  EXPECT_EQ(pos[1], 2500);

  // The members are given out of numerical order on purpose: the group readers answer in member
  // order, so axis 3 comes first and the positions read -4.0, then 2.5.
  sim::FormGroup(*card_, 2, {3, 1});
  uint16_t count = 0;
  int16_t axes[4] = {};
  int32_t states[4] = {};
  ASSERT_EQ(ECAT_McGetGroupAxisState(0, 2, axes, states, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::make_pair(axes[0], axes[1]), std::make_pair(int16_t{3}, int16_t{1}));
  ASSERT_EQ(ECAT_McGetGroupAxisCnt_Ex(0, 2), 0);
  int16_t n = 0;
  ASSERT_EQ(ECAT_McGetGroupAxisState_Ex(0, 2, axes, states, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::make_pair(states[0], states[1]), std::make_pair(1, 1));
  double values[3] = {7, 7, 7};
  ASSERT_EQ(ECAT_McGetGroupAxesCommandPos_Ex(0, 2, values, 3), 0);
  // The call asks for three values from a group of two, and the spare one is set to 0 instead of
  // keeping its 7.
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{-4.0, 2.5, 0.0}));
  ASSERT_EQ(ECAT_McGetGroupAxesActualVel_Ex(0, 2, values, 2), 0);
  EXPECT_EQ(values[0], 0.0);

  ASSERT_EQ(ECAT_McGetAxisPos_Ex(0), 0);
  // ECAT_McGetAxisPos_Ex has no outputs of its own; it leaves the positions in the card's record
  // inside the library, and they are read from there.
  EXPECT_EQ(zorvex::Card(0).axisPos1[1], 2.5);
  EXPECT_EQ(zorvex::Card(0).axisPos2[3], -4.0);
}

TEST_F(Kinematics, TheRecordHoldsWhatTheReadersSawMeanwhile) {
  ASSERT_EQ(ECAT_McSetMotionRecordParam(0, 3, 4), 0);
  uint16_t p1 = 0, p2 = 0;
  ASSERT_EQ(ECAT_McGetMotionRecordParam(0, &p1, &p2), 0);
  EXPECT_EQ(std::make_pair(p1, p2), std::make_pair(uint16_t{3}, uint16_t{4}));
  ASSERT_EQ(ECAT_McSetMotionRecord(0, 1), 0);
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 1, 5.0, 100.0), 0);
  ASSERT_EQ(ECAT_McAxisMoveVel(0, 2, -30.0), 0);
  // What the plain readers answer after each millisecond: position and velocity of the 4 axes.
  constexpr int kMs = 200;
  std::vector<std::vector<double>> pos(kMs), vel(kMs);
  for (int t = 0; t < kMs; ++t) {
    Advance(1);
    // The plain all-axes reader fills 64 entries whatever the number of mapped axes, so each row
    // needs that room before the call.
    pos[t].resize(64);
    vel[t].resize(64);
    ASSERT_EQ(ECAT_McGetAxisActualPos(0, 0xFFFF, pos[t].data()), 0);
    ASSERT_EQ(ECAT_McGetAxisActualVel(0, 0xFFFF, vel[t].data()), 0);
  }
  ASSERT_EQ(ECAT_McSetMotionRecord(0, 0), 0);
  // Time goes on after recording was switched off. The count below must still be 200, one sample
  // for each millisecond while it was on.
  Advance(100);
  uint16_t state = 9;
  uint32_t count = 0;
  ASSERT_EQ(ECAT_McGetMotionRecordState(0, &state, &count), 0);
  EXPECT_EQ(std::make_pair(state, count), std::make_pair(uint16_t{0}, uint32_t{kMs}));
  // Guards the comparisons that follow: with an axis at rest, a record that repeated one sample
  // would match as well.
  ASSERT_NE(pos[kMs / 2][1], pos[kMs - 1][1]);  // it moved meanwhile

  for (int t : {0, 57, kMs - 1}) {
    SCOPED_TRACE(t);
    std::vector<float> a(64, -1), b(64, -1);
    ASSERT_EQ(ECAT_McGetMotionRecordValue(0, t, 0xFFFF, a.data(), b.data()), 0);
    for (int axis = 0; axis < 4; ++axis) {
      // The record's values are floats here, so the reader's double is narrowed the same way and
      // the two must then be equal exactly, without a tolerance.
      EXPECT_EQ(a[axis], static_cast<float>(pos[t][axis]));
      EXPECT_EQ(b[axis], static_cast<float>(vel[t][axis]));
    }
    int32_t first[4], second[4];
    ASSERT_EQ(ECAT_McGetMotionRecordValue_Ex(0, t, 0xFFFF, first, second), 0);
    EXPECT_EQ(first[1], std::lround(pos[t][1] * 1000.0));  // pulses of axis 1
    EXPECT_EQ(second[2], std::lround(vel[t][2]));
  }
  // One axis over consecutive samples, as far as the record reaches.
  std::vector<uint32_t> words(64), words2(64);
  uint16_t n = 0;
  ASSERT_EQ(ECAT_McGetMotionRecordValueEx(0, 10, 64, 1, words.data(), words2.data(), &n), 0);
  EXPECT_EQ(n, 64);
  // 64 samples starting at 10 end with sample 73.
  EXPECT_EQ(static_cast<int32_t>(words[63]), std::lround(pos[73][1] * 1000.0));
  std::vector<int32_t> first(64), second(64);
  // Asks for 20 samples where 5 are left. The reader cuts the request short and says so in n, so
  // first[4] is sample 199, the last one.
  ASSERT_EQ(ECAT_McGetMotionRecordValueEx_Ex(0, kMs - 5, 20, 2, first.data(), second.data(), &n), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(first[4], std::lround(pos[kMs - 1][2]));
  // Samples count from 0, so 200 is one past the end. Both refusals also take null outputs.
  EXPECT_LT(ECAT_McGetMotionRecordValue(0, kMs, 1, nullptr, nullptr), 0);
  EXPECT_LT(ECAT_McGetMotionRecordValue(0, 0, 4, nullptr, nullptr), 0);  // only the 4 mapped axes

  // The log, block by block: per sample its time and the axes' doubles.
  uint32_t size = 0, at = 0, length = 0;
  uint8_t last = 255;
  // With a null buffer the call only answers how many bytes there are. A sample takes 4 bytes of
  // time and 16 for each of the 4 axes, 68 in all, so 200 samples make 13,600.
  ASSERT_EQ(ECAT_DownloadMotionLog(0, &at, nullptr, &size, &last), 0);
  const uint32_t stride = 4 + 16 * 4;
  ASSERT_EQ(size, kMs * stride);
  std::vector<uint8_t> log;
  std::vector<uint8_t> block(512);
  // The reader moves `at` forward itself; the loop just hands it back. As 512 is no multiple of
  // 68, a sample can be split between two blocks, so the blocks are joined before anything is
  // decoded. `last` is set to 0 again because the size query wrote to it.
  for (last = 0; !last;) {
    ASSERT_EQ(ECAT_DownloadMotionLog(0, &at, block.data(), &length, &last), 0);
    ASSERT_LE(length, 512u);
    log.insert(log.end(), block.begin(), block.begin() + length);
    ASSERT_LE(log.size(), size);
  }
  ASSERT_EQ(log.size(), size);
  for (int t = 0; t < kMs; ++t) {
    uint32_t ms = 0;
    // Samples are packed without padding, so their numbers are copied out instead of read through
    // a cast pointer. Times count from 1, the end of the first millisecond recorded.
    std::memcpy(&ms, &log[t * stride], 4);
    EXPECT_EQ(ms, static_cast<uint32_t>(t + 1));
    for (int axis = 0; axis < 4; ++axis) {
      double p = 0, v = 0;
      // Position comes first and velocity 8 bytes after it: for axis 2 they are at 36 and 44
      // within the sample. The log keeps full doubles, so the values must match exactly.
      std::memcpy(&p, &log[t * stride + 4 + 16 * axis], 8);
      std::memcpy(&v, &log[t * stride + 12 + 16 * axis], 8);
      EXPECT_EQ(p, pos[t][axis]);
      EXPECT_EQ(v, vel[t][axis]);
    }
  }
  ASSERT_EQ(ECAT_McClearMotionRecord(0), 0);
  ASSERT_EQ(ECAT_McGetMotionRecordState(0, &state, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(Kinematics, TheRecordKeepsOnlyItsLastSamples) {
  ASSERT_EQ(ECAT_McSetMotionRecord(0, 1), 0);
  ASSERT_EQ(ECAT_McAxisMoveVel(0, 0, 1.0), 0);
  Advance(100000);  // a long stretch of model time in one step
  Advance(10);
  uint32_t count = 0;
  ASSERT_EQ(ECAT_McGetMotionRecordState(0, nullptr, &count), 0);
  // More than 100,000 samples went by, so the oldest were dropped to keep the count at the limit.
  // Index 0 then means the oldest sample still held, and count - 1 the newest.
  EXPECT_EQ(count, sim::kRecordSamples);
  float newest = 0, oldest = 0;
  ASSERT_EQ(ECAT_McGetMotionRecordValue(0, count - 1, 0, &newest, nullptr), 0);
  ASSERT_EQ(ECAT_McGetMotionRecordValue(0, 0, 0, &oldest, nullptr), 0);
  // At 1 unit per second the axis gains 0.001 units per sample, and n samples have n - 1 steps
  // between them. A gap in the record or samples out of order at its ends would change this
  // difference.
  EXPECT_NEAR(newest - oldest, (sim::kRecordSamples - 1) / 1000.0, 1e-3);
  EXPECT_EQ(static_cast<double>(newest), static_cast<double>(static_cast<float>(sim::Axis(*card_, 0).position)));
}

TEST_F(Kinematics, BadValuesAndCouplingsAreRefused) {
  // Gives cam table 4 no entries, for the row that couples to it with an otherwise valid span and
  // scale.
  sim::SetCamTable(*card_, 4, {});
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    int32_t want;
  };
  // Each call is wrapped and runs only in the loop below, in this order, so its result is reported
  // next to its own name.
  const Row rows[] = {
      {"abs NaN", [] { return ECAT_McAxisMoveAbs(0, 0, kNaN, 1.0); }, sim::kBadValue},
      {"abs velocity 0", [] { return ECAT_McAxisMoveAbs(0, 0, 1.0, 0.0); }, sim::kBadValue},
      {"rel velocity -1", [] { return ECAT_McAxisMoveRel(0, 0, 1.0, -1.0); }, sim::kBadValue},
      {"velocity inf", [] { return ECAT_McAxisMoveVel(0, 0, kInf); }, sim::kBadValue},
      {"torque NaN", [] { return ECAT_McAxisMoveTor(0, 0, kNaN); }, sim::kBadValue},
      {"adv velocity 0", [] { return ECAT_McAxisMoveAbsAdv(0, 0, 1, 0, 0, 0, 1, 1, 0); }, sim::kBadValue},
      {"adv ex rate NaN", [] { return ECAT_McAxisMoveAbsAdv_Ex(0, 0, 1, 0, 1, 0, kNaN, 1, 0); }, sim::kBadValue},
      {"superimposed velocity 0", [] { return ECAT_McAxisMoveSuperimposed(0, 0, 1, 0); }, sim::kBadValue},
      {"gear b 0", [] { return ECAT_McAxisGearIn(0, 0, 1, 1, 0, 0); }, sim::kBadValue},
      {"gear to itself", [] { return ECAT_McAxisGearIn(0, 1, 1, 1, 1, 0); }, sim::kBadCoupling},
      {"cam empty", [] { return ECAT_McAxisCamIn(0, 0, 1, 4, 0, 10.0, 1.0); }, sim::kBadValue},
      {"cam span 0", [] { return ECAT_McAxisCamIn(0, 0, 1, 4, 0, 0.0, 1.0); }, sim::kBadValue},
      {"gantry to itself", [] { return ECAT_McAxisGantryIn(0, 2, 2, 0); }, sim::kBadCoupling},
      {"master 64", [] { return ECAT_McAxisGearIn(0, 64, 1, 1, 1, 0); }, sim::kBadNumber},
      {"cia402 axis 64", [] { return ECAT_McAxisMove_CiA402_PT(0, 64, 1, 1); }, sim::kBadNumber},
      {"shift inf", [] { return ECAT_McAxisCamPhaseShift(0, 1, kInf); }, sim::kBadValue},
  };
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.want) << r.what;
  // A loop: 1 follows 0, so 0 cannot follow 1 (nor through 2).
  ASSERT_EQ(ECAT_McAxisGearIn(0, 0, 1, 1, 1, 0), 0);
  ASSERT_EQ(ECAT_McAxisGearIn(0, 1, 2, 1, 1, 0), 0);
  // Axis 2 follows 1 and 1 follows 0. Letting 0 follow either would make its position depend on
  // itself, so the direct loop and the one through axis 2 are both refused.
  EXPECT_EQ(ECAT_McAxisGearIn(0, 1, 0, 1, 1, 0), sim::kBadCoupling);
  EXPECT_EQ(ECAT_McAxisGantryIn(0, 2, 0, 0), sim::kBadCoupling);
  // A refusal is only an answer to the caller: it must not put an axis into error stop or move it.
  for (int a = 0; a < 4; ++a) EXPECT_NE(State(a), 2) << a;
  EXPECT_EQ(sim::Axis(*card_, 0).position, 0.0);
}


// Values at the edge of the doubles: whatever the card accepts, its axes stay
// at finite positions and velocities that every reader can answer.
TEST_F(Kinematics, ExtremeButFiniteValuesKeepEveryAxisFinite) {
  constexpr double kHuge = std::numeric_limits<double>::max();
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // The results of these calls are not checked, since a refusal is as good as an acceptance here.
  // What counts is the state of the axes afterwards.
  const Case cases[] = {
      {"velocity max", [] { ECAT_McAxisMoveVel(0, 0, kHuge); }},
      {"abs max there and back",
       [this] {
         ECAT_McAxisMoveAbs(0, 0, kHuge, kHuge);
         Advance(5000);
         ECAT_McAxisMoveAbs(0, 0, -kHuge, kHuge);
       }},
      {"superimposed max", [] { ECAT_McAxisMoveSuperimposed(0, 0, kHuge, kHuge); }},
      {"cam scale max",
       [this] {
         // The table's end value times the scale, 10 * kHuge, is more than a double can hold, so
         // computing the slave's position plainly would give infinity.
         sim::SetCamTable(*card_, 3, {0.0, 10.0});
         ECAT_McAxisCamIn(0, 1, 0, 3, 0, 1.0, kHuge);
         ECAT_McAxisMoveAbs(0, 1, 1.0, 10.0);
       }},
      {"gear max ratio",
       [this] {
         ECAT_McAxisMoveAbs(0, 1, 1e300, 1e300);
         Advance(5000);
         // The ratio is 2,147,483,647 to 1. Applied to a travel of 1e300 it would give about
         // 2.1e309, past the largest double of about 1.8e308.
         ECAT_McAxisGearIn(0, 1, 0, std::numeric_limits<int32_t>::max(), 1, 0);
         ECAT_McAxisMoveAbs(0, 1, -1e300, 1e300);
       }},
      {"adv rates tiny", [] { ECAT_McAxisMoveAbsAdv(0, 0, 1e300, 0, kHuge, 0, 1e-300, 1e-300, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    // Runs 15 s of model time in five steps, long enough for large velocities to build up before
    // the axes are read.
    for (int i = 0; i < 5; ++i) Advance(3000);
    for (uint16_t axis = 0; axis < 2; ++axis) {
      double p = kNaN, v = kNaN, cp = kNaN, cv = kNaN;
      ASSERT_EQ(ECAT_McGetAxisActualPos(0, axis, &p), 0);
      ASSERT_EQ(ECAT_McGetAxisActualVel(0, axis, &v), 0);
      ASSERT_EQ(ECAT_McGetAxisCommandPos(0, axis, &cp), 0);
      ASSERT_EQ(ECAT_McGetAxisCommandVel(0, axis, &cv), 0);
      EXPECT_TRUE(std::isfinite(p) && std::isfinite(v) && std::isfinite(cp) && std::isfinite(cv))
          << axis << ": " << p << " " << v << " " << cp << " " << cv;
    }
    for (uint16_t axis = 0; axis < 2; ++axis) {
      // Both kinds of coupling are released and both axes stopped whichever case ran, so some of
      // these calls find nothing to do and their results are ignored. The axes are not brought
      // back to 0: the next case starts from wherever this one left them.
      ECAT_McAxisGearOut(0, axis, 0);
      ECAT_McAxisCamOut(0, axis);
      ECAT_McAxisStop(0, axis);
    }
    for (int i = 0; i < 5; ++i) Advance(3000);
  }
}

}  // namespace
