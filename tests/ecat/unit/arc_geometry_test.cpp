// The arc geometry as pure functions: the forms the card does not take,
// solved from the group's current point, and the failures of each form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "arc_geometry.h"

namespace {

using zorvex::motion::ArcForm;
using zorvex::motion::ArcRequest;
using zorvex::motion::ArcSolution;
using zorvex::motion::SolveArc;
using zorvex::motion::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ArcCase {
  std::string name;
  ArcForm form;
  uint8_t dimension;
  bool absolute;
  uint8_t direction;
  Vec3 start, first, end;
  int32_t result;
  double angle;  // expected when result is 0
  Vec3 centre;   // expected block centre when result is 0
  Vec3 normal;
};

void ExpectNear(const Vec3& got, const Vec3& want, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << what << " [" << i << "]";
}

TEST(ArcGeometry, EndPointFormsSolveCentreNormalAndSweep) {
  const Vec3 z{{0, 0, 1}};
  const ArcCase cases[] = {
      // The end equal to the start: a full clockwise turn, or none.
      {"plane centre-end, closed, cw", ArcForm::CentreEnd, 2, true, 0, {{0, 0, 0}}, {{1, 0, 0}}, {{0, 0, 0}}, 0,
       -360, {{1, 0, 0}}, z},
      {"plane centre-end, closed, ccw", ArcForm::CentreEnd, 2, true, 1, {{0, 0, 0}}, {{1, 0, 0}}, {{0, 0, 0}}, 0, 0,
       {{1, 0, 0}}, z},
      {"plane centre-end, half, cw", ArcForm::CentreEnd, 2, true, 0, {{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, 0, -180,
       {{1, 0, 0}}, z},
      // Only the low byte of the direction counts: 256 arrives as 0 upstream, any other is ccw.
      {"plane centre-end, half, ccw", ArcForm::CentreEnd, 2, true, 7, {{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, 0, 180,
       {{1, 0, 0}}, z},
      {"plane centre-end, three quarters, relative", ArcForm::CentreEnd, 2, false, 1, {{5, 5, 0}}, {{1, 0, 0}},
       {{1, 1, 0}}, 0, 270, {{1, 0, 0}}, z},
      {"plane centre-end, quarter, relative", ArcForm::CentreEnd, 2, false, 0, {{5, 5, 0}}, {{1, 0, 0}},
       {{1, 1, 0}}, 0, -90, {{1, 0, 0}}, z},
      // Start and end vectors parallel have no plane of their own in space.
      {"space centre-end, half", ArcForm::CentreEnd, 3, true, 0, {{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, -1127, 0,
       {}, {}},
      {"space centre-end, quarter", ArcForm::CentreEnd, 3, true, 1, {{1, 0, 0}}, {{0, 0, 0}}, {{0, 0, 1}}, 0, 90,
       {{0, 0, 0}}, {{0, -1, 0}}},
      {"end radius within the tolerance", ArcForm::CentreEnd, 2, true, 1, {{1, 0, 0}}, {{0, 0, 0}},
       {{-1.0099, 0, 0}}, 0, 180, {{0, 0, 0}}, z},
      {"end radius at the tolerance", ArcForm::CentreEnd, 2, true, 1, {{1, 0, 0}}, {{0, 0, 0}}, {{-1.01, 0, 0}},
       -1127, 0, {}, {}},
      {"zero start radius", ArcForm::CentreEnd, 2, true, 1, {{3, 4, 0}}, {{3, 4, 0}}, {{3, 4, 0}}, -1126, 0, {}, {}},
      {"border-end through three points", ArcForm::BorderEnd, 2, true, 0, {{0, 0, 0}}, {{1, 1, 0}}, {{2, 0, 0}}, 0,
       -180, {{1, 0, 0}}, z},
      // A vertical first chord and a horizontal second one meet through an infinite slope.
      {"border-end, vertical then horizontal chord", ArcForm::BorderEnd, 2, true, 0, {{0, 0, 0}}, {{0, 2, 0}},
       {{2, 2, 0}}, 0, -180, {{1, 1, 0}}, z},
      {"border-end, horizontal then vertical chord", ArcForm::BorderEnd, 2, true, 1, {{0, 0, 0}}, {{2, 0, 0}},
       {{2, 2, 0}}, 0, 180, {{1, 1, 0}}, z},
      {"border-end, collinear slanted", ArcForm::BorderEnd, 2, true, 0, {{0, 0, 0}}, {{1, 1, 0}}, {{3, 3, 0}}, -1109,
       0, {}, {}},
      {"border-end, collinear horizontal", ArcForm::BorderEnd, 2, true, 0, {{0, 0, 0}}, {{1, 0, 0}}, {{3, 0, 0}},
       -1109, 0, {}, {}},
      {"border-end, collinear vertical", ArcForm::BorderEnd, 2, true, 0, {{0, 0, 0}}, {{0, 1, 0}}, {{0, 3, 0}},
       -1109, 0, {}, {}},
      {"space border-end half circle", ArcForm::BorderEnd, 3, true, 0, {{1, 0, 0}}, {{0, 1, 0}}, {{-1, 0, 0}}, 0,
       -180, {{0, 0, 0}}, z},
      {"space border-end tilted", ArcForm::BorderEnd, 3, true, 1, {{1, 0, 0}}, {{0, 0, 1}}, {{-1, 0, 0}}, 0, 180,
       {{0, 0, 0}}, {{0, -1, 0}}},
      {"space border-end collinear", ArcForm::BorderEnd, 3, true, 0, {{0, 0, 0}}, {{1, 1, 1}}, {{2, 2, 2}}, -1109, 0,
       {}, {}},
      {"not finite start", ArcForm::CentreEnd, 2, true, 0, {{kNaN, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, -1109, 0, {},
       {}},
      {"infinite end", ArcForm::BorderEnd, 2, true, 0, {{0, 0, 0}}, {{1, 1, 0}}, {{kInf, 0, 0}}, -1109, 0, {}, {}},
  };
  for (const ArcCase& c : cases) {
    ArcRequest req;
    req.form = c.form;
    req.dimension = c.dimension;
    req.absolute = c.absolute;
    req.direction = c.direction;
    req.first = c.first;
    req.end = c.end;
    ArcSolution out;
    out.angle = 12345;
    EXPECT_EQ(SolveArc(req, c.start, &out), c.result) << c.name;
    if (c.result != 0) {
      EXPECT_EQ(out.angle, 12345) << c.name << ": a failure leaves the solution untouched";
      continue;
    }
    EXPECT_NEAR(out.angle, c.angle, 1e-9) << c.name;
    ExpectNear(out.centre, c.centre, c.name + " centre");
    ExpectNear(out.normal, c.normal, c.name + " normal");
  }
}

// The border-point form in relative mode: the caller's border point comes
// back as the centre relative to the start, the end point as absolute.
TEST(ArcGeometry, RelativeBorderPointFormRewritesTheCallersPoints) {
  ArcRequest req;
  req.form = ArcForm::BorderEnd;
  req.absolute = false;
  req.first = Vec3{{1, 1, 7}};
  req.end = Vec3{{2, 0, 9}};
  ArcSolution out;
  ASSERT_EQ(SolveArc(req, Vec3{{10, 0, 0}}, &out), 0);
  // The third element of a plane move is carried unchanged.
  ExpectNear(out.first, Vec3{{1, 0, 7}}, "border point");
  ExpectNear(out.end, Vec3{{12, 0, 9}}, "end point");
  ExpectNear(out.centre, out.first, "block centre");
  EXPECT_NEAR(out.angle, -180, 1e-9);

  req.absolute = true;
  req.first = Vec3{{11, 1, 0}};
  req.end = Vec3{{12, 0, 0}};
  ASSERT_EQ(SolveArc(req, Vec3{{10, 0, 0}}, &out), 0);
  ExpectNear(out.first, Vec3{{11, 0, 0}}, "absolute centre");
  ExpectNear(out.end, Vec3{{12, 0, 0}}, "absolute end unchanged");
}

TEST(ArcGeometry, CentreAngleFormPassesThroughAndHeightFollowsTheSweep) {
  struct {
    uint8_t dimension;
    double angle, height, sentHeight;
    Vec3 normal, sentNormal;
  } cases[] = {
      {2, -90, 5, -5, {{1, 2, 3}}, {{0, 0, 1}}},
      {2, 90, 5, 5, {{1, 2, 3}}, {{0, 0, 1}}},
      {3, -450, -2, 2, {{1, 2, 3}}, {{1, 2, 3}}},
  };
  for (const auto& c : cases) {
    ArcRequest req;
    req.dimension = c.dimension;
    req.first = Vec3{{4, 5, 6}};
    req.normal = c.normal;
    req.angle = c.angle;
    req.height = c.height;
    ArcSolution out;
    ASSERT_EQ(SolveArc(req, Vec3{{kNaN, kNaN, kNaN}}, &out), 0) << "the start is not read";
    EXPECT_EQ(out.angle, c.angle);
    EXPECT_EQ(out.height, c.sentHeight);
    ExpectNear(out.centre, Vec3{{4, 5, 6}}, "centre");
    ExpectNear(out.normal, c.sentNormal, "normal");
  }
  ArcRequest bad;
  bad.angle = kInf;
  ArcSolution out;
  EXPECT_EQ(SolveArc(bad, Vec3{}, &out), -1109);
  bad.angle = 10;
  bad.first = Vec3{{kNaN, 0, 0}};
  EXPECT_EQ(SolveArc(bad, Vec3{}, &out), -1109);
}

TEST(ArcGeometry, InvertMatrixWithFullPivoting) {
  // A zero on the diagonal needs a pivot elsewhere; the inverse times the
  // matrix is the identity.
  const double cases[][3][3] = {
      {{0, 2, 1}, {1, 0, 3}, {4, 1, 0}},
      {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}},
      {{1e-3, 5, 2}, {7, 1, 1}, {3, 8, 9}},
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},  // every pivot tied: singular
  };
  for (int c = 0; c < 4; ++c) {
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) inv[i][j] = cases[c][i][j];
    const bool ok = zorvex::motion::InvertMatrix3(inv);
    EXPECT_EQ(ok, c != 3) << c;
    if (!ok) continue;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += inv[i][k] * cases[c][k][j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << c << ": " << i << "," << j;
      }
    }
  }
}

}  // namespace
