// The platform's joint geometry as pure functions: the joint circles of the
// design values, the leg lengths of given joints, and the platforms that
// cannot be built (which leave the geometry as it was).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "hexapod_geometry.h"

namespace {

using zorvex::HexapodGeometry;
using zorvex::motion::DesignPlatform;
using zorvex::motion::kErrPlatformGeometry;
using zorvex::motion::PlacePlatform;
using zorvex::motion::PlatformDesign;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Comparisons with NaN are false, so a plain "too small" check would let it through; it gets its
// own cases beside infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Degrees to radians, since the design values are in degrees and std::cos and std::sin take
// radians.
double Deg(double d) { return d * std::numbers::pi / 180; }

TEST(HexapodGeometry, DesignPlacesJointPairsAboutTheThirds) {
  HexapodGeometry g{};
  ASSERT_EQ(DesignPlatform({100, 20, 60, 20, 50, 7}, &g), 0);
  // The joints of a leg share an angle here, so they lie 100 - 60 = 40 apart in plan, and the
  // height is sqrt(50² - 40²) = 30.
  EXPECT_DOUBLE_EQ(g.neutralHeight, 30.0);
  const double centres[3] = {60, 180, 300};
  for (int k = 0; k < 6; ++k) {
    // Joints 2k and 2k+1 sit half the 20 degree separation either side of their centre: 50 and 70,
    // 170 and 190, 290 and 310.
    const double a = centres[k / 2] + (k % 2 ? 10 : -10);
    EXPECT_NEAR(g.baseX[k], 100 * std::cos(Deg(a)), 1e-9) << k;
    EXPECT_NEAR(g.baseY[k], 100 * std::sin(Deg(a)), 1e-9) << k;
    EXPECT_NEAR(g.topX[k], 60 * std::cos(Deg(a)), 1e-9) << k;
    EXPECT_NEAR(g.topY[k], 60 * std::sin(Deg(a)), 1e-9) << k;
    EXPECT_NEAR(g.baseAngle[k], Deg(a), 1e-12) << k;
    EXPECT_EQ(g.baseZ[k], 0.0);
    EXPECT_EQ(g.topZ[k], 0.0);
    EXPECT_EQ(g.legLengths[k], 50.0);
    EXPECT_EQ(g.legValues[k], 7.0);
  }
  // Joint 2 again with its angle written out, so a slip in the loop's own formula cannot hide.
  EXPECT_NEAR(g.baseX[2], 100 * std::cos(Deg(170)), 1e-9);
  EXPECT_EQ(g.baseRadius, 100.0);
  EXPECT_EQ(g.topSeparationDeg, 20.0);
  EXPECT_NEAR(g.topSeparationRad, Deg(20), 1e-15);
}

TEST(HexapodGeometry, NoSeparationMakesEachPairCoincide) {
  HexapodGeometry g{};
  ASSERT_EQ(DesignPlatform({80, 0, 40, 0, 50, 0}, &g), 0);
  for (int pair = 0; pair < 3; ++pair) {
    EXPECT_EQ(g.baseX[2 * pair], g.baseX[2 * pair + 1]);
    EXPECT_EQ(g.topY[2 * pair], g.topY[2 * pair + 1]);
    EXPECT_NEAR(g.topAngle[2 * pair], Deg(60 + 120 * pair), 1e-12);
  }
  // A leg exactly as long as the radii differ lays the top flat on the base plane.
  ASSERT_EQ(DesignPlatform({80, 0, 40, 0, 40, 0}, &g), 0);
  // 40² - (80 - 40)² is exactly zero, the lowest value accepted; any shorter leg is refused.
  EXPECT_EQ(g.neutralHeight, 0.0);
}

TEST(HexapodGeometry, PlatformsThatCannotBeBuiltLeaveTheGeometry) {
  struct Case {
    std::string name;
    PlatformDesign d;
  };
  // Values run base radius and separation, top radius and separation, leg, leg value. Radii 40
  // apart need a leg of at least 40: 30 gives 900 - 1600, and -39.9 still falls short once
  // squared. 1e200 is finite, but its square exceeds a double, so checking the inputs alone is not
  // enough.
  const Case cases[] = {
      {"leg shorter than the radii differ", {100, 20, 60, 20, 30, 7}},
      {"negative leg too short", {100, 20, 60, 20, -39.9, 7}},
      {"base radius NaN", {kNaN, 20, 60, 20, 50, 7}},
      {"base separation infinite", {100, kInf, 60, 20, 50, 7}},
      {"top radius infinite", {100, 20, -kInf, 20, 50, 7}},
      {"top separation NaN", {100, 20, 60, kNaN, 50, 7}},
      {"leg NaN", {100, 20, 60, 20, kNaN, 7}},
      {"leg value infinite", {100, 20, 60, 20, 50, kInf}},
      {"leg squared overflows", {100, 20, 60, 20, 1e200, 7}},
  };
  for (const Case& c : cases) {
    HexapodGeometry g{};
    // A valid platform first, with values unlike the cases', so that a partial write or a clearing
    // would show in the byte comparison.
    ASSERT_EQ(DesignPlatform({1, 2, 1, 2, 5, 9}, &g), 0);
    HexapodGeometry before = g;
    EXPECT_EQ(DesignPlatform(c.d, &g), kErrPlatformGeometry) << c.name;
    EXPECT_EQ(std::memcmp(&g, &before, sizeof(g)), 0) << c.name;
  }
}

TEST(HexapodGeometry, JointsGivenMakeLegLengthsAndKeepTheDesign) {
  HexapodGeometry g{};
  ASSERT_EQ(DesignPlatform({100, 20, 60, 20, 50, 7}, &g), 0);
  const double baseX[6] = {0, 10, 20, 30, 40, 50}, baseY[6] = {0, 0, 0, 5, 5, 5};
  const double topX[6] = {0, 13, 20, 30, 40, 50}, topY[6] = {0, 4, 0, 5, 5, 5};
  const double values[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(PlacePlatform(baseX, baseY, topX, topY, 30, values, &g), 0);
  EXPECT_EQ(g.legLengths[0], 30.0);  // top straight above its base
  // Leg 1 is offset by 13 - 10 = 3 in x and 4 in y under a height of 30, giving sqrt(925), about
  // 30.41.
  EXPECT_DOUBLE_EQ(g.legLengths[1], std::sqrt(9 + 16 + 900.0));
  EXPECT_EQ(g.topZ[3], 30.0);
  EXPECT_EQ(g.baseZ[3], 0.0);
  EXPECT_EQ(g.legValues[5], 6.0);
  EXPECT_EQ(g.baseRadius, 100.0);  // the first form's values stay
  EXPECT_EQ(g.topSeparationDeg, 20.0);

  for (double bad : {kNaN, kInf, -kInf}) {
    double x[6] = {0, 10, 20, 30, 40, 50};
    // One bad entry, neither first nor last, must be enough to refuse the whole array.
    x[4] = bad;
    HexapodGeometry before = g;
    EXPECT_EQ(PlacePlatform(x, baseY, topX, topY, 30, values, &g), kErrPlatformGeometry);
    EXPECT_EQ(PlacePlatform(baseX, baseY, topX, x, 30, values, &g), kErrPlatformGeometry);
    EXPECT_EQ(PlacePlatform(baseX, baseY, topX, topY, bad, values, &g), kErrPlatformGeometry);
    EXPECT_EQ(PlacePlatform(baseX, baseY, topX, topY, 30, x, &g), kErrPlatformGeometry);  // leg values
    // Compared once after all four refusals, so none of them may have touched the placed geometry.
    EXPECT_EQ(std::memcmp(&g, &before, sizeof(g)), 0);
  }
  // Joints so far apart that the leg overflows.
  const double far[6] = {1e200, 0, 0, 0, 0, 0};
  // Each coordinate is finite; only the squared difference of 1e200 overflows.
  EXPECT_EQ(PlacePlatform(far, baseY, topX, topY, 30, values, &g), kErrPlatformGeometry);
}

}  // namespace
