// The axis parameters on the virtual card: what a setter writes, its getter
// reads back; the refusals with their details; the positions set at once.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "card_driver/axis_param_sim.h"
#include "motion_fixture.h"
#include "zorvex/axis_params.h"

namespace axis_param_store_test {

using ecattest::MotionCard;

// Every row of the round-trip table writes to and reads from this axis. It must lie below the
// count given to Map(): Map(8) maps axes 0 to 7, so 3 is mapped and its neighbour 4 is free to
// serve as the untouched axis.
constexpr uint16_t kAx = 3;

// The outputs of a getter as one line of text.
template <class... T>
std::string Text(const T&... v) {
  // Setter inputs and getter outputs pass through this same function, so two values match when
  // their texts match, whatever their integer widths: a uint16_t 65000 and an int 65000 both give
  // "65000 ". The trailing space is on both sides and needs no trimming.
  std::ostringstream out;
  // 17 significant digits tell any two different doubles apart; with the stream's default of 6, a
  // slightly wrong value could print like the right one.
  out.precision(17);
  ((out << +v << ' '), ...);
  // The unary plus above promotes uint8_t to int, so 250 is written as the digits 250 and not as
  // one raw character.
  return out.str();
}

// One parameter's write and read-back. The test runs `set`, then `get`, then compares the text
// `get` produced with `want`, so one loop can serve getters with different numbers and types of
// outputs.
struct RoundTrip {
  const char* name;
  std::function<int32_t()> set;
  // Returns the getter's own result and puts its outputs, as Text() writes them, in the argument.
  // The text is filled in even when the getter fails, so the result has to be checked before the
  // text means anything.
  std::function<int32_t(std::string&)> get;
  // What the getter must answer, which is not always what the setter was given: the DIActiveLevel
  // row sets 0x100, 2, 1 and expects 0, 1, 1.
  std::string want;
};

// The rows share one axis and nothing is reset between them, so a row has to be read back before
// the next one is set. Where a parameter has several values they mostly differ from one another,
// so that swapped outputs change the text.
std::vector<RoundTrip> RoundTrips() {
  return {
      {"HomeMethod", [] { return ECAT_McSetAxisHomeMethod(0, kAx, -17); },
       [](std::string& s) { int32_t v = 0; int32_t r = ECAT_McGetAxisHomeMethod(0, kAx, &v); s = Text(v); return r; },
       Text(-17)},
      {"HomeSpeed", [] { return ECAT_McSetAxisHomeSpeed(0, kAx, 12.5, 0.25); },
       [](std::string& s) { double a = 0, b = 0; int32_t r = ECAT_McGetAxisHomeSpeed(0, kAx, &a, &b); s = Text(a, b); return r; },
       Text(12.5, 0.25)},
      {"HomeAcc", [] { return ECAT_McSetAxisHomeAcc(0, kAx, 800.5); },
       [](std::string& s) { double v = 0; int32_t r = ECAT_McGetAxisHomeAcc(0, kAx, &v); s = Text(v); return r; },
       Text(800.5)},
      {"HomeOffset", [] { return ECAT_McSetAxisHomeOffset(0, kAx, -2.125); },
       [](std::string& s) { double v = 0; int32_t r = ECAT_McGetAxisHomeOffset(0, kAx, &v); s = Text(v); return r; },
       Text(-2.125)},
      {"AccTime", [] { return ECAT_McSetAxisAccTime(0, kAx, 65000); },
       [](std::string& s) { uint16_t v = 0; int32_t r = ECAT_McGetAxisAccTime(0, kAx, &v); s = Text(v); return r; },
       Text(65000)},
      {"EncoderPPR", [] { return ECAT_McSetAxisEncoderPPR(0, kAx, 1 << 20); },
       [](std::string& s) { int32_t v = 0; int32_t r = ECAT_McGetAxisEncoderPPR(0, kAx, &v); s = Text(v); return r; },
       Text(1 << 20)},
      {"MotorPPR", [] { return ECAT_McSetAxisMotorPPR(0, kAx, -10000); },
       [](std::string& s) { int32_t v = 0; int32_t r = ECAT_McGetAxisMotorPPR(0, kAx, &v); s = Text(v); return r; },
       Text(-10000)},
      {"AccDecType", [] { return ECAT_McSetAxisAccDecType(0, kAx, 3); },
       [](std::string& s) { uint16_t v = 0; int32_t r = ECAT_McGetAxisAccDecType(0, kAx, &v); s = Text(v); return r; },
       Text(3)},
      {"VirtualAxisEncoder", [] { return ECAT_McSetVirtualAxisEncoder(0, kAx, 40000, 7, 250); },
       [](std::string& s) {
         // 40000 and 250 are above the signed 16-bit and 8-bit maxima. Read as signed anywhere on
         // the way, they would come back as -25536 and -6.
         uint16_t a = 0, b = 0;
         uint8_t c = 0;
         int32_t r = ECAT_McGetVirtualAxisEncoder(0, kAx, &a, &b, &c);
         s = Text(a, b, c);
         return r;
       },
       Text(40000, 7, 250)},
      {"TouchProbeProperty", [] { return ECAT_McSetAxisTouchProbeProperty(0, kAx, 1, 4, 6); },
       [](std::string& s) {
         // The second pair starts at 9, so the zeros expected for probe 2 must have been written
         // by the getter and cannot be left over from the initial values.
         uint8_t a = 0, b = 0, c = 9, d = 9;
         int32_t r = ECAT_McGetAxisTouchProbeProperty(0, kAx, 1, &a, &b);
         // Another probe keeps its own settings.
         r |= ECAT_McGetAxisTouchProbeProperty(0, kAx, 2, &c, &d);
         // The results of both reads were ORed together, so a failure of either makes `r` nonzero;
         // the test asks for 0 and nothing finer.
         s = Text(a, b, c, d);
         return r;
       },
       Text(4, 6, 0, 0)},
      {"VelocityFeedForwardGain", [] { return ECAT_McSetAxisVelocityFeedForwardGain(0, kAx, 0.875); },
       [](std::string& s) { double v = 0; int32_t r = ECAT_McGetAxisVelocityFeedForwardGain(0, kAx, &v); s = Text(v); return r; },
       Text(0.875)},
      {"PosSoftwareLimit", [] { return ECAT_McSetAxisPosSoftwareLimit(0, kAx, 1000.0, -250.0); },
       [](std::string& s) { double a = 0, b = 0; int32_t r = ECAT_McGetAxisPosSoftwareLimit(0, kAx, &a, &b); s = Text(a, b); return r; },
       Text(1000.0, -250.0)},
      {"PosSoftwareLimitStatus", [] { return ECAT_McSetAxisPosSoftwareLimitStatus(0, kAx, 1, 0); },
       [](std::string& s) {
         // Starting from 9 makes the expected 0 of the second status a value the getter has to
         // deliver.
         uint16_t a = 9, b = 9;
         int32_t r = ECAT_McGetAxisPosSoftwareLimitStatus(0, kAx, &a, &b);
         s = Text(a, b);
         return r;
       },
       Text(1, 0)},
      {"MaxVelocity", [] { return ECAT_McSetAxisMaxVelocity(0, kAx, 2500.0); },
       [](std::string& s) { double v = 0; int32_t r = ECAT_McGetAxisMaxVelocity(0, kAx, &v); s = Text(v); return r; },
       Text(2500.0)},
      {"TorqueGain", [] { return ECAT_McSetAxisTorqueGain(0, kAx, 1.75, nullptr); },
       [](std::string& s) { double v = 0; int32_t r = ECAT_McGetAxisTorqueGain(0, kAx, &v); s = Text(v); return r; },
       Text(1.75)},
      {"MaxTorque", [] { return ECAT_McSetAxisMaxTorque(0, kAx, 2800.0, nullptr); },
       [](std::string& s) { double v = 0; int32_t r = ECAT_McGetAxisMaxTorque(0, kAx, &v, nullptr); s = Text(v); return r; },
       Text(2800.0)},
      {"HomeTorque", [] { return ECAT_McSetAxisHomeTorque(0, kAx, 150); },
       [](std::string& s) { uint16_t v = 0; int32_t r = ECAT_McGetAxisHomeTorque(0, kAx, &v); s = Text(v); return r; },
       Text(150)},
      {"DIActiveLevel", [] { return ECAT_McSetAxisDIActiveLevel(0, kAx, 0x100, 2, 1); },
       [](std::string& s) {
         // The levels go in as 0x100, 2 and 1. The low byte of 0x100 is 0, and 2 is kept as 1
         // because a nonzero level counts as 1. The initial 9 matches none of the expected
         // answers.
         uint8_t a = 9, b = 9, c = 9;
         int32_t r = ECAT_McGetAxisDIActiveLevel(0, kAx, &a, &b, &c);
         s = Text(a, b, c);
         return r;
       },
       Text(0, 1, 1)},
      {"HomeDir", [] { return ECAT_McSetAxisHomeDir_zezaroz(0, kAx, 1); },
       [](std::string& s) { int32_t v = 0; int32_t r = ECAT_McGetAxisHomeDir_zezaroz(0, kAx, &v); s = Text(v); return r; },
       Text(1)},
      {"LimitAsHome", [] { return ECAT_McSetAxisLimitAsHome_Stepper(0, kAx, 2); },
       [](std::string& s) { int32_t v = 0; int32_t r = ECAT_McGetAxisLimitAsHome_Stepper(0, kAx, &v); s = Text(v); return r; },
       Text(2)},
      {"HomeExtDist", [] { return ECAT_McSetAxisHomeExtDist(0, kAx, 3.5); },
       [](std::string& s) { double v = 0; int32_t r = ECAT_McGetAxisHomeExtDist(0, kAx, &v); s = Text(v); return r; },
       Text(3.5)},
      {"AccDecTime_Stepper", [] { return ECAT_McSetAxisAccDecTime_Stepper(0, kAx, 300, 400); },
       [](std::string& s) {
         // 300 and 400 need more than 8 bits and differ, so a truncated or swapped pair would
         // show.
         uint16_t a = 0, b = 0;
         int32_t r = ECAT_McGetAxisAccDecTime_Stepper(0, kAx, &a, &b);
         s = Text(a, b);
         return r;
       },
       Text(300, 400)},
      {"AccUnit_Stepper", [] { return ECAT_McSetAxisAccUnit_Stepper(0, kAx, 2, nullptr); },
       [](std::string& s) { int16_t v = 0; int32_t r = ECAT_McGetAxisAccUnit_Stepper(0, kAx, &v, nullptr); s = Text(v); return r; },
       Text(2)},
      {"VelAccScale", [] { return ECAT_McSetAxisVelAccScale(0, kAx, 1.5, 0.5); },
       [](std::string& s) { double a = 0, b = 0; int32_t r = ECAT_McGetAxisVelAccScale(0, kAx, &a, &b); s = Text(a, b); return r; },
       Text(1.5, 0.5)},
      {"InpSignal", [] { return ECAT_McSetAxisInpSignal(0, kAx, 11, 22, -33); },
       [](std::string& s) {
         uint16_t a = 0, b = 0;
         int32_t c = 0;
         int32_t r = ECAT_McGetAxisInpSignal(0, kAx, &a, &b, &c);
         s = Text(a, b, c);
         return r;
       },
       Text(11, 22, -33)},
      {"InpCompare", [] { return ECAT_McSetAxisInpCompare(0, kAx, 1, 2.5, 3); },
       [](std::string& s) {
         // The outputs keep the setter's argument order of integer, double, integer, giving "1 2.5
         // 3 ".
         int32_t a = 0, c = 0;
         double b = 0;
         int32_t r = ECAT_McGetAxisInpCompare(0, kAx, &a, &b, &c);
         s = Text(a, b, c);
         return r;
       },
       Text(1, 2.5, 3)},
      {"InpTimeOut", [] { return ECAT_McSetAxisInpTimeOut(0, kAx, 1500); },
       [](std::string& s) { int32_t v = 0; int32_t r = ECAT_McGetAxisInpTimeOut(0, kAx, &v); s = Text(v); return r; },
       Text(1500)},
      {"WanErrEnable", [] { return ECAT_McSetAxisWanErrEnable(0, kAx, 1); },
       [](std::string& s) { int32_t v = 0; int32_t r = ECAT_McGetAxisWanErrEnable(0, kAx, &v); s = Text(v); return r; },
       Text(1)},
      {"DefaultMode", [] { return ECAT_McSetAxisDefaultMode(0, kAx, 9); },
       [](std::string& s) { uint8_t v = 0; int32_t r = ECAT_McGetAxisDefaultMode(0, kAx, &v); s = Text(v); return r; },
       Text(9)},
      {"AccDecUnit", [] { return ECAT_McSetAxisAccDecUnit(0, kAx, 1); },
       [](std::string& s) { uint16_t v = 0; int32_t r = ECAT_McGetAxisAccDecUnit(0, kAx, &v); s = Text(v); return r; },
       Text(1)},
      {"AccDecRate", [] { return ECAT_McSetAxisAccDecRate(0, kAx, 42.0); },
       [](std::string& s) { double v = 0; int32_t r = ECAT_McGetAxisAccDecRate(0, kAx, &v); s = Text(v); return r; },
       Text(42.0)},
      {"StartVelocity", [] { return ECAT_McSetAxisStartVelocity(0, kAx, 0.5); },
       [](std::string& s) { double v = 0; int32_t r = ECAT_McGetAxisStartVelocity(0, kAx, &v); s = Text(v); return r; },
       Text(0.5)},
      {"HomeStable", [] { return ECAT_McSetAxisHomeStable(0, kAx, 1.25, -2.5, 3.75); },
       [](std::string& s) {
         // Three different values with one negative among them reveal a wrong order as well as a
         // lost sign.
         double a = 0, b = 0, c = 0;
         int32_t r = ECAT_McGetAxisHomeStable(0, kAx, &a, &b, &c);
         s = Text(a, b, c);
         return r;
       },
       Text(1.25, -2.5, 3.75)},
  };
}

class AxisParamStore : public MotionCard {};

TEST_F(AxisParamStore, EverySetterIsReadBackByItsGetterAndOtherAxesKeepTheirOwn) {
  // Axes 3 and 4 must both be mapped: 3 is written by the table, 4 is read at the end.
  Map(8);
  for (const RoundTrip& t : RoundTrips()) {
    // Stops the test at the first refused setter, since the read-back would then show an earlier
    // value and mislead.
    ASSERT_EQ(t.set(), 0) << t.name;
    std::string got;
    ASSERT_EQ(t.get(got), 0) << t.name;
    EXPECT_EQ(got, t.want) << t.name;
  }
  // Axis 4 was never set: its getters answer zeros.
  double a = 9, b = 9;
  // Both outputs start at 9. Axis 3 holds 12.5 and 0.25 from the HomeSpeed row, so storage shared
  // between axes would answer those here instead of zeros.
  EXPECT_EQ(ECAT_McGetAxisHomeSpeed(0, 4, &a, &b), 0);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 0.0);
}

TEST_F(AxisParamStore, RefusalsCarryTheirDetailAndLeaveTheKeptValue) {
  // Maps axes 0 and 1, which leaves axis 5 without a drive for the second half of the test.
  Map(2);
  int32_t detail = 0;
  // Gives axis 1 a valid value first, so that there is something for the refused 5000.0 to leave
  // in place.
  ASSERT_EQ(ECAT_McSetAxisMaxTorque(0, 1, 100.0, &detail), 0);
  EXPECT_EQ(detail, 0);  // no detail on success
  EXPECT_EQ(ECAT_McSetAxisMaxTorque(0, 1, 5000.0, &detail), cardsim::motion::kBadValue);
  EXPECT_EQ(detail, cardsim::params::kDetailOutOfRange);
  double torque = 0;
  EXPECT_EQ(ECAT_McGetAxisMaxTorque(0, 1, &torque, nullptr), 0);
  // Still the accepted 100.0: the refusal neither stored 5000.0 nor clamped it to the limit.
  EXPECT_EQ(torque, 100.0);

  // Cleared before each refused call, because the detail left by the previous refusal is the same
  // code and would satisfy the check by itself.
  detail = 0;
  EXPECT_EQ(ECAT_McSetAxisTorqueGain(0, 1, -1.0, &detail), cardsim::motion::kBadValue);
  EXPECT_EQ(detail, cardsim::params::kDetailOutOfRange);
  detail = 0;
  EXPECT_EQ(ECAT_McSetAxisAccUnit_Stepper(0, 1, 3, &detail), cardsim::motion::kBadValue);
  EXPECT_EQ(detail, cardsim::params::kDetailOutOfRange);

  // Axis 5 has no drive: the drive's values are refused with a detail, the
  // main output stays.
  for (auto get : std::vector<std::function<int32_t(double*, int32_t*)>>{
           [](double* v, int32_t* e) { return ECAT_McGetAxisRatedTorque(0, 5, v, e); },
           [](double* v, int32_t* e) { return ECAT_McGetAxisMaxTorque(0, 5, v, e); },
           [](double* v, int32_t* e) {
             // This getter's output is an int16_t. It starts at -1 and is copied to the double
             // afterwards, so an untouched output reaches the common check below as -1.0, like the
             // other two.
             int16_t u = -1;
             int32_t r = ECAT_McGetAxisAccUnit_Stepper(0, 5, &u, e);
             *v = u;
             return r;
           }}) {
    double v = -1;
    detail = 0;
    EXPECT_EQ(get(&v, &detail), cardsim::motion::kNotMapped);
    EXPECT_EQ(detail, cardsim::params::kDetailNoDrive);
    EXPECT_EQ(v, -1.0);
  }
  torque = 0;
  // A nonzero start value shows that a successful call does not even clear the detail: it must
  // still be 7 below.
  detail = 7;
  // The rated torque is put in from the simulator's side, as a property of the drive, and then
  // read through the API.
  cardsim::params::SetRatedTorque(*card_, 1, 3.5);
  EXPECT_EQ(ECAT_McGetAxisRatedTorque(0, 1, &torque, &detail), 0);
  EXPECT_EQ(torque, 3.5);
  EXPECT_EQ(detail, 7);

  // Values that are not finite, and axes above 63.
  EXPECT_EQ(ECAT_McSetAxisHomeAcc(0, 1, std::nan("")), cardsim::motion::kBadValue);
  // 64 is the first number out of range and gets kBadNumber, a different code from the kNotMapped
  // that axis 5 got for its drive values above.
  EXPECT_EQ(ECAT_McSetAxisHomeAcc(0, 64, 1.0), cardsim::motion::kBadNumber);
  EXPECT_EQ(ECAT_McGetAxisHomeAcc(0, 64, &torque), cardsim::motion::kBadNumber);
}

TEST_F(AxisParamStore, ReadOnlyValuesComeFromTheDriveAndTheAxis) {
  Map(2);
  // The value has bits 0, 2, 16 and 17 set, so an answer cut to 16 bits would read 5.
  cardsim::params::SetDriveInputs(*card_, 1, 0x30005);
  int32_t inputs = 0;
  EXPECT_EQ(ECAT_McGetAxisDI_60FD(0, 1, &inputs), 0);
  EXPECT_EQ(inputs, 0x30005);

  // The home position read next is the offset written here; the test never homes the axis.
  ASSERT_EQ(ECAT_McSetAxisHomeOffset(0, 1, 4.5), 0);
  double home = 0;
  EXPECT_EQ(ECAT_McGetAxisHomePos_zezaroz(0, 1, &home), 0);
  EXPECT_EQ(home, 4.5);

  // With no probe event in this test, the probe value read next is the axis's actual position.
  ASSERT_EQ(ECAT_McSetAxisActualPosition(0, 1, 17.25), 0);
  double probe = 0;
  EXPECT_EQ(ECAT_McGetAxisTouchProbeValue(0, 1, 0, &probe), 0);
  EXPECT_EQ(probe, 17.25);
}

TEST_F(AxisParamStore, PositionsAreSetAtOnceButNotWhileTheAxisMoves) {
  Map(2);
  // The axis has to be switched on for the velocity move further down.
  On(1);
  struct Case {
    const char* name;
    std::function<int32_t(double)> set;
  };
  // Five exports that end in the same effect on axis 1. The Servorel form takes another number,
  // here 9, before the axis, so its 1 stands third.
  std::vector<Case> cases = {
      {"ActualPosition", [](double p) { return ECAT_McSetAxisActualPosition(0, 1, p); }},
      {"CommandPosition", [](double p) { return ECAT_McSetAxisCommandPosition(0, 1, p); }},
      {"ActualPos_Servorel", [](double p) { return ECAT_McSetAxisActualPos_Servorel(0, 9, 1, p); }},
      {"ActualPositionBy35", [](double p) { return ECAT_McSetAxisActualPositionBy35(0, 1, p); }},
      {"ActualPosition_Ex", [](double p) { return ECAT_McSetAxisActualPosition_Ex(0, 1, p, 0, 0); }},
  };
  // Grows by 1.5 per row (11.5, 13, 14.5, 16, 17.5), so a setter that did nothing would leave the
  // previous row's position and fail. These values are exact in binary, which permits an equality
  // check.
  double where = 10;
  for (const Case& c : cases) {
    where += 1.5;
    EXPECT_EQ(c.set(where), 0) << c.name;
    EXPECT_EQ(Axis(1).position, where) << c.name;
  }
  uint32_t id = 0;
  // A velocity move has no target to stop at, so the axis is still moving for the whole second
  // loop.
  ASSERT_EQ(ECAT_McAxisMoveVel_PLC(0, 1, 50.0, 0, &id), 0);
  Advance(100);
  // Guards the loop below: on an axis at rest the setters would be accepted, as they were above.
  ASSERT_GT(Axis(1).velocity, 0.0);
  for (const Case& c : cases) {
    // The manual clock stands still between Advance() calls, so the position must match exactly
    // after the refusal even though the axis has a velocity.
    double before = Axis(1).position;
    EXPECT_EQ(c.set(-1.0), cardsim::motion::kNotReady) << c.name;
    EXPECT_EQ(Axis(1).position, before) << c.name;
  }
}

TEST_F(AxisParamStore, HomingWithoutASpeedOfItsOwnRunsAtTheKeptHomeSpeed) {
  Map(1);
  On(0);
  // Reaching 40 units per second at 1e6 takes 40 microseconds and costs about 0.0008 units of
  // travel, far inside the tolerance of 0.1 below.
  cardsim::motion::SetAcceleration(*card_, 1e6);
  // The two kept speeds differ widely, so the distance tells which one was used: 40 units after a
  // second for the first, 5 for the second.
  ASSERT_EQ(ECAT_McSetAxisHomeSpeed(0, 0, 40.0, 5.0), 0);
  // The trailing zeros give the command no speed of its own, which makes it fall back on the kept
  // one.
  ASSERT_EQ(ECAT_McAxisHome_PLC(0, 0, 0, 100.0, 0.0, 0.0, 0.0), 0);
  Advance(1000);
  // 1 s at 40 units per second (the acceleration is all but instant).
  EXPECT_NEAR(Axis(0).position, 40.0, 0.1);
}

}  // namespace axis_param_store_test
