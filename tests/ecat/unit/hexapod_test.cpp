// The platform exports as the card receives them and as the stand-in's
// legs answer them: the set-up block of both forms, the cached design
// values, the pose move and the pose shaker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "card_record.h"
#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/hexapod.h"

namespace ecattest {
namespace {

constexpr int32_t kGeometry = -1130;

// The expected joints are written as angles in degrees, while std::cos and std::sin take radians.
double Deg(double d) { return d * std::numbers::pi / 180; }

class Hexapod : public MotionCard {
 protected:
  // The base set-up comes first because card_ is used here. The geometry is then emptied, so that
  // a read before any set-up answers kGeometry, and the log is cleared so that the counts in the
  // tests cover only what they send themselves.
  void SetUp() override {
    MotionCard::SetUp();
    zorvex::Card(0).hexapod = {};
    card_->ClearLog();
  }
  // Copies the log before clearing it, so each call gives the commands since the one before. Some
  // tests call it for the clearing alone, to drop a set-up they do not want to count.
  std::vector<cardsim::CommandRecord> Sent() {
    auto log = card_->Log();
    card_->ClearLog();
    return log;
  }
  int32_t Get(double out[6]) {
    return ECAT_McGetStewartPlatform_M1(0, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
  }
};

TEST_F(Hexapod, DesignValuesSendTheJointsAndAreReadBack) {
  // The -1 marks show that a refused read leaves the output alone.
  double got[6] = {-1, -1, -1, -1, -1, -1};
  EXPECT_EQ(Get(got), kGeometry);
  EXPECT_EQ(got[0], -1.0);

  ASSERT_EQ(ECAT_McSetStewartPlatform_M1(0, 100, 20, 60, 20, 50, 7), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].code, 109);
  const auto& b = sent[0].params;
  ASSERT_EQ(b.size(), 296u);
  // The checked angles 50, 170 and 310 fit joint pairs 20 degrees apart, centred on 60, 180 and
  // 300.
  EXPECT_NEAR(Field<double>(b, 0), 100 * std::cos(Deg(50)), 1e-9);
  EXPECT_NEAR(Field<double>(b, 16), 100 * std::cos(Deg(170)), 1e-9);
  EXPECT_NEAR(Field<double>(b, 48), 100 * std::sin(Deg(50)), 1e-9);
  EXPECT_NEAR(Field<double>(b, 96), 60 * std::cos(Deg(50)), 1e-9);
  // Each coordinate takes six doubles: base x from 0, base y from 48, top x from 96, top y from
  // 144. So 144 + 40 is the top y of the sixth joint.
  EXPECT_NEAR(Field<double>(b, 144 + 40), 60 * std::sin(Deg(310)), 1e-9);
  // Base and top joints lie at the same angles, so a leg spans 100 - 60 = 40 sideways, and a
  // length of 50 leaves sqrt(2500 - 1600) = 30 of height.
  EXPECT_DOUBLE_EQ(Field<double>(b, 192), 30.0);
  // The design has one leg length and one leg value; the block repeats them for the six legs, from
  // 200 and from 248, and so ends at 248 + 48 = 296.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(Field<double>(b, 200 + 8 * k), 50.0) << k;
    EXPECT_EQ(Field<double>(b, 248 + 8 * k), 7.0) << k;
  }

  ASSERT_EQ(Get(got), 0);
  const double want[6] = {100, 20, 60, 20, 50, 7};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << i;

  // The stand-in keeps what it was sent.
  cardsim::motion::PlatformGeometry g;
  ASSERT_TRUE(cardsim::motion::Platform(*card_, &g, nullptr));
  EXPECT_DOUBLE_EQ(g.neutralHeight, 30.0);
  EXPECT_EQ(g.legValues[3], 7.0);
}

TEST_F(Hexapod, PlatformsThatCannotBeBuiltSendNothingAndKeepTheCache) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // A leg of 30 cannot bridge the 40 between the joints: 900 - 1600 is negative, which leaves no
  // height.
  EXPECT_EQ(ECAT_McSetStewartPlatform_M1(0, 100, 20, 60, 20, 30, 7), kGeometry);
  EXPECT_EQ(ECAT_McSetStewartPlatform_M1(0, 100, 20, 60, kNaN, 50, 7), kGeometry);
  EXPECT_TRUE(Sent().empty());
  double got[6];
  EXPECT_EQ(Get(got), kGeometry);

  ASSERT_EQ(ECAT_McSetStewartPlatform_M1(0, 100, 20, 60, 20, 50, 7), 0);
  Sent();
  // The other arguments are new numbers, so a cache written before the check would no longer show
  // the leg of 50 read back below.
  EXPECT_EQ(ECAT_McSetStewartPlatform_M1(0, 1, 2, 3, 4, kNaN, 6), kGeometry);
  // Only the last element of x is NaN, so the check has to run through all six to find it.
  const double x[6] = {1, 2, 3, 4, 5, kNaN}, ok[6] = {};
  EXPECT_EQ(ECAT_McSetStewartPlatform_M2(0, ok, ok, x, ok, 30, 0, ok), kGeometry);
  EXPECT_EQ(ECAT_McSetStewartPlatform_M2(0, ok, ok, ok, ok, kNaN, 0, ok), kGeometry);
  // Leg values that are not finite numbers are refused before anything is sent.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double bad : {kNaN, kInf, -kInf}) {
    const double legValues[6] = {1, 2, bad, 4, 5, 6};
    EXPECT_EQ(ECAT_McSetStewartPlatform_M2(0, ok, ok, ok, ok, 30, 0, legValues), kGeometry) << bad;
    EXPECT_EQ(ECAT_McSetStewartPlatform_M2(0, ok, ok, ok, ok, bad, 0, ok), kGeometry) << bad;
    EXPECT_EQ(ECAT_McSetStewartPlatform_M1(0, 100, 20, 60, 20, 50, bad), kGeometry) << bad;
  }
  EXPECT_TRUE(Sent().empty());
  ASSERT_EQ(Get(got), 0);
  EXPECT_EQ(got[4], 50.0);

  // Missing arrays and outputs.
  EXPECT_EQ(ECAT_McSetStewartPlatform_M2(0, ok, nullptr, ok, ok, 30, 0, ok), -1018);
  EXPECT_EQ(ECAT_McSetStewartPlatform_M2(0, ok, ok, ok, ok, 30, 0, nullptr), -1018);
  EXPECT_EQ(ECAT_McGetStewartPlatform_M1(0, &got[0], &got[1], &got[2], nullptr, &got[4], &got[5]), -1018);
  double legs[6];
  EXPECT_EQ(ECAT_McStewartPlatformMoveAbs_PT(0, 0, nullptr, legs, 1), -1018);
  EXPECT_EQ(ECAT_McStewartPlatformMoveAbs_PT(0, 0, ok, nullptr, 1), -1018);
  EXPECT_EQ(ECAT_McStewartPlatformShaker(0, 0, nullptr, 1), -1018);
  EXPECT_TRUE(Sent().empty());
  // The card checks come first.
  EXPECT_EQ(ECAT_McSetStewartPlatform_M1(16, 100, 20, 60, 20, 30, 7), -1201);
  EXPECT_EQ(ECAT_McSetStewartPlatform_M1(1, 100, 20, 60, 20, 50, 7), -1203);
  EXPECT_EQ(ECAT_McGetStewartPlatform_M1(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1203);
  EXPECT_EQ(ECAT_McStewartPlatformShaker_Stop(16, 0, 1), -1201);
}

// A set-up the card refuses or never answers leaves the cache as it was,
// whether a geometry was set before or not: the reader goes on showing what
// the card holds.
TEST_F(Hexapod, ARefusedOrTimedOutSetupLeavesTheGeometryAsItWas) {
  const double baseX[6] = {0, 10, 20, 30, 40, 50}, baseY[6] = {1, 2, 3, 4, 5, 6};
  const double topX[6] = {5, 15, 25, 35, 45, 55}, topY[6] = {0, 0, 0, 0, 0, 0};
  const double values[6] = {9, 8, 7, 6, 5, 4};
  const struct {
    const char* name;
    // One signature for both forms lets the loops treat them alike. The lambdas capture nothing,
    // so they convert to plain function pointers; the first one ignores the arrays.
    int32_t (*setUp)(const double*, const double*, const double*, const double*, const double*);
  } forms[] = {
      {"DesignValues",
       [](const double*, const double*, const double*, const double*, const double*) {
         // Differs from the 100 and 60 platform in each design value, so a cache written too early
         // would show. It has to be buildable, or kGeometry would come back before the card is
         // asked.
         return ECAT_McSetStewartPlatform_M1(0, 200, 10, 80, 30, 150, 3);
       }},
      {"JointsGiven",
       [](const double* bx, const double* by, const double* tx, const double* ty, const double* v) {
         return ECAT_McSetStewartPlatform_M2(0, bx, by, tx, ty, 40, 0, v);
       }},
  };
  const struct {
    const char* name;
    // The -7 is a firmware result that must pass through unchanged. The library itself returns
    // -1206 when no answer comes, so that case needs a silent card instead of a set result.
    int32_t result;
  } answers[] = {{"Refused", -7}, {"TimedOut", -1206}};
  // The geometry part of the cache, without the padding after the flag.
  constexpr size_t kCached = offsetof(zorvex::HexapodGeometry, geometrySet) + sizeof(uint32_t);
  for (bool setBefore : {false, true}) {
    for (const auto& form : forms) {
      for (const auto& answer : answers) {
        SCOPED_TRACE(std::string(form.name) + " " + answer.name + (setBefore ? " after a set-up" : " first"));
        // Each of the eight rounds starts from an empty record, so a geometry left by one cannot
        // pass for the outcome of the next.
        zorvex::Card(0).hexapod = {};
        if (setBefore) {
          ASSERT_EQ(ECAT_McSetStewartPlatform_M1(0, 100, 20, 60, 20, 50, 7), 0);
        }
        const zorvex::HexapodGeometry before = zorvex::Card(0).hexapod;
        double shown[6] = {};
        const int32_t shownResult = Get(shown);
        if (answer.result == -1206) {
          // The short time-out keeps the unanswered round brief. It is raised to 1000 again below,
          // before another set-up has to get its answer.
          ECAT_SetDeviceCmdDataTimeOut(0, 20);
          card_->SetNeverClearBusy(true);
        } else {
          card_->SetResultForCode(109, answer.result);
        }
        EXPECT_EQ(form.setUp(baseX, baseY, topX, topY, values), answer.result);
        card_->ClearFaults();
        card_->ClearResultForCode(109);
        ECAT_SetDeviceCmdDataTimeOut(0, 1000);
        // The byte compare covers the flag as well as the numbers; the read after it checks the
        // same state as a caller sees it, including a kGeometry result when nothing was set
        // before.
        EXPECT_EQ(std::memcmp(&zorvex::Card(0).hexapod, &before, kCached), 0);
        double got[6] = {};
        EXPECT_EQ(Get(got), shownResult);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], shown[i]) << i;
      }
    }
  }
}

TEST_F(Hexapod, JointsGivenSendTheirLegLengths) {
  // The second form brings no radii or angles, so the first one runs before it to give the reader
  // a design to show.
  ASSERT_EQ(ECAT_McSetStewartPlatform_M1(0, 100, 20, 60, 20, 50, 7), 0);
  const double baseX[6] = {0, 10, 20, 30, 40, 50}, baseY[6] = {0, 0, 0, 0, 0, 0};
  const double topX[6] = {0, 13, 20, 30, 40, 50}, topY[6] = {0, 4, 0, 0, 0, 0};
  const double values[6] = {1, 2, 3, 4, 5, 6};
  Sent();
  // The legs follow from the joints and the height of 30 alone; the 12345 turns up in none of the
  // fields checked below.
  ASSERT_EQ(ECAT_McSetStewartPlatform_M2(0, baseX, baseY, topX, topY, 30, 12345, values), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& b = sent[0].params;
  ASSERT_EQ(b.size(), 296u);
  EXPECT_EQ(Field<double>(b, 8), 10.0);
  EXPECT_EQ(Field<double>(b, 96 + 8), 13.0);
  EXPECT_EQ(Field<double>(b, 144 + 8), 4.0);
  EXPECT_EQ(Field<double>(b, 192), 30.0);
  EXPECT_EQ(Field<double>(b, 200), 30.0);  // top straight above its base
  // From the base joint (10, 0) to the top joint (13, 4) at height 30: 9 + 16 + 900 = 925.
  EXPECT_DOUBLE_EQ(Field<double>(b, 208), std::sqrt(925.0));
  EXPECT_EQ(Field<double>(b, 248 + 40), 6.0);
  // The reader gives the first form's design with the first computed leg.
  double got[6];
  ASSERT_EQ(Get(got), 0);
  EXPECT_EQ(got[0], 100.0);
  EXPECT_EQ(got[3], 20.0);
  EXPECT_EQ(got[4], 30.0);
  EXPECT_EQ(got[5], 1.0);
}

TEST_F(Hexapod, PoseMoveAnswersTheLegsOfThePose) {
  double legs[6] = {-1, -1, -1, -1, -1, -1};
  const double neutral[6] = {};
  // No geometry on the card yet: the card refuses and nothing is written.
  EXPECT_LT(ECAT_McStewartPlatformMoveAbs_PT(0, 0, neutral, legs, 2.0), 0);
  EXPECT_EQ(legs[0], -1.0);
  ASSERT_EQ(ECAT_McSetStewartPlatform_M1(0, 100, 20, 60, 20, 50, 7), 0);
  Sent();

  const double lifted[6] = {0, 0, 10, 0, 0, 0};
  ASSERT_EQ(ECAT_McStewartPlatformMoveAbs_PT(0, 3, lifted, legs, 2.5), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 143);
  ASSERT_EQ(sent[0].params.size(), 60u);
  // The 60 bytes hold the second argument as a 16-bit number at 0, the last argument as a double
  // at 4 and the six pose doubles from 12, so 12 + 16 is the lift in z.
  EXPECT_EQ(Field<uint16_t>(sent[0].params, 0), 3);
  EXPECT_EQ(Field<double>(sent[0].params, 4), 2.5);
  EXPECT_EQ(Field<double>(sent[0].params, 12 + 16), 10.0);
  // The lift adds to the neutral height: 30 + 10 = 40 up, with the same 40 sideways.
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(legs[k], std::sqrt(40.0 * 40 + 40 * 40), 1e-9) << k;

  ASSERT_EQ(ECAT_McStewartPlatformMoveAbs_PT(0, 0, neutral, legs, 1), 0);
  // A pose is measured from the neutral position, so all zeros give the design leg of 50 again,
  // with no trace of the lift before it.
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(legs[k], 50.0, 1e-9) << k;

  // A pose that is not finite: refused, the legs stay.
  const double bad[6] = {0, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0, 0};
  EXPECT_LT(ECAT_McStewartPlatformMoveAbs_PT(0, 0, bad, legs, 1), 0);
  EXPECT_NEAR(legs[0], 50.0, 1e-9);
}

// One joint pair off the axes tells the rotation order apart: roll turns
// the top joint (0, 10) up to (0, 0, 10), which yaw then leaves in place;
// yaw first would carry it to (-10, 0) where roll leaves it.
TEST_F(Hexapod, PoseAnglesTurnRollThenPitchThenYaw) {
  // All six joint pairs coincide at (0, 10), ten apart in height, so looking at the first leg is
  // enough.
  const double baseX[6] = {}, baseY[6] = {10, 10, 10, 10, 10, 10};
  const double topX[6] = {}, topY[6] = {10, 10, 10, 10, 10, 10}, values[6] = {};
  ASSERT_EQ(ECAT_McSetStewartPlatform_M2(0, baseX, baseY, topX, topY, 10, 0, values), 0);
  struct Case {
    double pose[6];
    double leg;
  };
  // Each root sums the squared x, y and z distances from the base joint (0, 10, 0). Roll by 90
  // puts the top joint at (0, 0, 20), giving 0 + 100 + 400. Yaw alone puts it at (-10, 0, 10),
  // giving 300. The third case tells the orders apart: yaw before roll would give 300 there
  // instead of 500.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0}, 10},
      {{0, 0, 0, 90, 0, 0}, std::sqrt(100 + 400.0)},
      {{0, 0, 0, 90, 0, 90}, std::sqrt(100 + 400.0)},
      {{0, 0, 0, 0, 0, 90}, std::sqrt(200 + 100.0)},
      {{0, 0, 0, 90, 90, 0}, std::sqrt(100 + 100 + 100.0)},  // roll to (0, 0, 10), pitch to (10, 0, 0)
      {{5, -3, 2, 0, 0, 0}, std::sqrt(25 + 9 + 144.0)},
  };
  for (const Case& c : cases) {
    double legs[6];
    ASSERT_EQ(ECAT_McStewartPlatformMoveAbs_PT(0, 0, c.pose, legs, 1), 0);
    EXPECT_NEAR(legs[0], c.leg, 1e-9) << c.pose[3] << " " << c.pose[4] << " " << c.pose[5];
  }
}

TEST_F(Hexapod, ShakerSendsItsValuesAndItsStop) {
  const double values[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ECAT_McStewartPlatformShaker(0, 1, values, 9.5), 0);
  ASSERT_EQ(ECAT_McStewartPlatformShaker_Stop(0, 1, 3), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, 314);
  ASSERT_EQ(sent[0].params.size(), 68u);
  EXPECT_EQ(Field<uint16_t>(sent[0].params, 0), 1);
  // The 2.0 is none of the caller's arguments: a start sends it by itself, while a stop puts its
  // own third argument at this offset.
  EXPECT_EQ(Field<double>(sent[0].params, 4), 2.0);
  EXPECT_EQ(Field<double>(sent[0].params, 12 + 40), 6.0);
  EXPECT_EQ(Field<double>(sent[0].params, 60), 9.5);
  EXPECT_EQ(sent[1].code, 315);
  ASSERT_EQ(sent[1].params.size(), 68u);
  EXPECT_EQ(Field<double>(sent[1].params, 4), 3.0);
  EXPECT_EQ(Field<double>(sent[1].params, 12), 0.0);
  cardsim::motion::PlatformShaker sh;
  cardsim::motion::Platform(*card_, nullptr, &sh);
  EXPECT_FALSE(sh.running);
  EXPECT_EQ(sh.values[5], 6.0);
  EXPECT_EQ(sh.mode, 3.0);
}

}  // namespace
}  // namespace ecattest
