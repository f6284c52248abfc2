// Curve and surface interpolation in applications: the arrays of the
// value tables or of the structured-data area, and what the blocks answer
// for arrays they cannot use.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "block_app.h"
#include "value_bits.h"

namespace {

using namespace z8test;

void SetReals(const BuiltMachine& m, uint16_t first, const std::vector<double>& v) {
  for (size_t i = 0; i < v.size(); ++i) Set(m, {'r', static_cast<uint16_t>(first + i), v[i]});
}

struct Expect {
  double y;
  int ok;
  int err;
};

// CURVELIN: X r1, XAXIS at d10 (nx), YVAL at d20 (ny) | Y r2, OK b1, ERR d3.
TEST(Curves, CurveLin) {
  const struct {
    const char* name;
    std::vector<double> xs, ys;
    uint16_t nx, ny;
    double x;
    Expect e;
  } cases[] = {
      {"Between", {0, 10}, {0, 100}, 2, 2, 2.5, {25, 1, 0}},
      {"FirstPoint", {0, 10}, {0, 100}, 2, 2, 0, {0, 1, 0}},
      {"LastPoint", {0, 10}, {0, 100}, 2, 2, 10, {100, 1, 0}},
      {"Below", {0, 10}, {0, 100}, 2, 2, -1, {0, 0, 4}},
      {"Above", {0, 10}, {0, 100}, 2, 2, 11, {100, 0, 5}},
      {"SecondSegment", {0, 10, 20}, {0, 100, 50}, 3, 3, 15, {75, 1, 0}},
      {"AxisNotIncreasing", {0, 0}, {0, 100}, 2, 2, 0, {0, 0, 2}},
      {"AxisFalling", {0, 10, 5}, {0, 1, 2}, 3, 3, 1, {0, 0, 2}},
      {"AxisWithNan", {0, kNan, 5}, {0, 1, 2}, 3, 3, 1, {0, 0, 2}},
      {"OnePoint", {0}, {7}, 1, 1, 0, {0, 0, 1}},
      {"SizesDiffer", {0, 10, 20}, {0, 100}, 3, 2, 1, {0, 0, 1}},
      {"BeyondItsTable", {0, 10}, {0, 100}, 30, 30, 1, {0, 0, 1}},  // 30 elements from index 10 of 32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltMachine m(BlockAppCode("CURVELIN", {1, 10, c.nx, 20, c.ny, 2, 1, 3}));
    ASSERT_NE(m.db, nullptr) << m.error;
    SetReals(m, 10, c.xs);
    SetReals(m, 20, c.ys);
    Set(m, {'r', 1, c.x});
    Set(m, {'r', 2, 99});
    ASSERT_EQ(VmRunCycle(m.db, 100), 0u);
    EXPECT_EQ(Get(m, 'r', 2), c.e.y);
    EXPECT_EQ(*m.at(Z8T_VAR8, 1), c.e.ok);
    EXPECT_EQ(Get(m, 'd', 3), c.e.err);
  }
}

// SURFLIN: X r1, Y r2, XAXIS at d10 (nx), YAXIS at d16 (ny), ZVAL at d20
// (nz) | Z r3, OK b1, ERR d4.
TEST(Curves, SurfLin) {
  const std::vector<double> grid{0, 10, 20, 40};  // Z[0][0], Z[0][1], Z[1][0], Z[1][1]
  const struct {
    const char* name;
    std::vector<double> xs, ys, zs;
    uint16_t nz;
    double x, y;
    Expect e;
  } cases[] = {
      {"Corner", {0, 10}, {0, 10}, grid, 4, 0, 0, {0, 1, 0}},
      {"OppositeCorner", {0, 10}, {0, 10}, grid, 4, 10, 10, {40, 1, 0}},
      {"CornerAlongY", {0, 10}, {0, 10}, grid, 4, 0, 10, {10, 1, 0}},
      {"CentreIsTheMean", {0, 10}, {0, 10}, grid, 4, 5, 5, {17.5, 1, 0}},
      {"BeyondTheLastX", {0, 10}, {0, 10}, grid, 4, 15, 0, {20, 1, 0}},
      {"BelowBothAxes", {0, 10}, {0, 10}, grid, 4, -3, -3, {0, 1, 0}},
      {"XMajor", {0, 1, 2}, {0, 1}, {1, 2, 3, 4, 5, 6}, 6, 1.5, 0, {4, 1, 0}},
      {"GridSizeWrong", {0, 10}, {0, 10}, grid, 3, 5, 5, {0, 0, 1}},
      {"OneYPoint", {0, 10}, {0}, {0, 1}, 2, 5, 0, {0, 0, 1}},
      {"XAxisNotIncreasing", {10, 0}, {0, 10}, grid, 4, 5, 5, {0, 0, 2}},
      {"YAxisNotIncreasing", {0, 10}, {10, 10}, grid, 4, 5, 5, {0, 0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltMachine m(BlockAppCode("SURFLIN", {1, 2, 10, static_cast<uint16_t>(c.xs.size()), 16,
                                            static_cast<uint16_t>(c.ys.size()), 20, c.nz, 3, 1, 4}));
    ASSERT_NE(m.db, nullptr) << m.error;
    SetReals(m, 10, c.xs);
    SetReals(m, 16, c.ys);
    SetReals(m, 20, c.zs);
    Set(m, {'r', 1, c.x});
    Set(m, {'r', 2, c.y});
    Set(m, {'r', 3, 99});
    ASSERT_EQ(VmRunCycle(m.db, 100), 0u);
    EXPECT_EQ(Get(m, 'r', 3), c.e.y);
    EXPECT_EQ(*m.at(Z8T_VAR8, 1), c.e.ok);
    EXPECT_EQ(Get(m, 'd', 4), c.e.err);
  }
}

// With a structured-data area an array word is a DINT holding the array's
// byte offset there, at any alignment; an extent past the area is ERR 1.
TEST(Curves, ArraysOfTheStructuredArea) {
  BlockAppSpec spec;
  spec.sections = [](CodeBuilder& b) { b.extWords(10).extSection(9, StructSection(64, 0, {})); };
  BuiltMachine m(BlockAppCode("CURVELIN", {1, 10, 2, 11, 2, 2, 1, 3}, spec));
  ASSERT_NE(m.db, nullptr) << m.error;
  auto* area = static_cast<uint8_t*>(z8_table(m.db, Z8T_STRUCT));
  const float xs[] = {0, 10}, ys[] = {0, 100};
  std::memcpy(area + 2, xs, sizeof xs);
  std::memcpy(area + 21, ys, sizeof ys);
  Set(m, {'d', 10, 2});
  Set(m, {'d', 11, 21});
  Set(m, {'r', 1, 5});
  ASSERT_EQ(VmRunCycle(m.db, 100), 0u);
  EXPECT_EQ(Get(m, 'r', 2), 50);
  EXPECT_EQ(Get(m, 'd', 3), 0);
  for (double off : {60.0, 64.0, -1.0}) {
    SCOPED_TRACE(off);
    Set(m, {'d', 11, off});
    ASSERT_EQ(VmRunCycle(m.db, 100), 0u);
    EXPECT_EQ(Get(m, 'r', 2), 0);
    EXPECT_EQ(Get(m, 'd', 3), 1);
  }
}

}  // namespace
