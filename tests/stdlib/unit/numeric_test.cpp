// Numeric standard functions, called the way the interpreter calls them:
// index, argument count, argument words (result first).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "value_bits.h"
#include "vm_fixture.h"
#include "z8std/stdfunc.h"

namespace {

using z8test::VmMachine;

// One value of a call: R REAL, L LREAL, D DINT, B BOOL.
struct Val {
  // Picks the table in three places that must agree on it: the index counter and setter in Place,
  // and the accessor in Read.
  char kind;
  // A double holds each of the four kinds exactly once it is narrowed; the 32-bit integers fit
  // without loss, so one field serves all rows.
  double v;
};
Val R(double v) { return {'R', v}; }
Val L(double v) { return {'L', v}; }
Val D(double v) { return {'D', v}; }
Val B(double v) { return {'B', v}; }

// One row is one call: Place stores the arguments, CheckNumeric makes the call and compares what
// Read finds with the expected result.
struct NumCase {
  const char* name;
  uint16_t index;
  bool degrees;
  std::vector<Val> args;
  // Its kind also decides which table the result is written to, which need not be that of the
  // arguments: IsNan takes a REAL and answers a BOOL.
  Val result;
  double tolerance;  // 0: exact
};

constexpr double kInf = std::numeric_limits<double>::infinity();
using z8test::kNan;
constexpr double kPi = 3.14159265358979323846;
// The float value of the factor, widened again, so that expected REAL angles carry its rounding.
// The exact comparisons rely on that; the LREAL rows use the longer 57.29577951308 instead.
const double kRealDeg = static_cast<double>(57.29578f);

// Places the values in the tables of their kinds (each kind counts its own
// indices from 1) and answers the argument words, result first.
std::vector<uint16_t> Place(VmMachine& m, const NumCase& c) {
  uint16_t next[4] = {1, 1, 1, 1};  // R and D share the 32-bit table
  // Hands out a reference, so the ++ at the call sites advances the counter of that table.
  auto slot = [&](char k) -> uint16_t& {
    switch (k) {
      case 'L': return next[1];
      case 'B': return next[2];
      default: return next[0];
    }
  };
  std::vector<uint16_t> words;
  // The result takes its index before any argument, so it is 1 in its table. Expt with R(2), D(10)
  // gives the words 1, 2, 3, all in the 32-bit table; SelectTrue gives 1, 1, 2, 3, because its
  // BOOL counts separately.
  words.push_back(slot(c.result.kind)++);
  for (const Val& a : c.args) {
    uint16_t i = slot(a.kind)++;
    switch (a.kind) {
      case 'R': m.setR(i, static_cast<float>(a.v)); break;
      case 'L': m.setLr(i, a.v); break;
      // Goes through int32_t because converting a negative double straight to an unsigned type is
      // undefined; -7 is stored as 0xFFFFFFF9.
      case 'D': m.setD(i, static_cast<uint32_t>(static_cast<int32_t>(a.v))); break;
      case 'B': m.setB(i, static_cast<uint8_t>(a.v)); break;
    }
    words.push_back(i);
  }
  return words;
}

// Widens the stored value to double, which is exact for all four kinds, so results can be compared
// without a tolerance.
double Read(const VmMachine& m, char kind, uint16_t i) {
  switch (kind) {
    case 'R': return m.r(i);
    case 'L': return m.lr(i);
    // The table holds unsigned words. Without the cast the -1 of ModZero would read as 4294967295.
    case 'D': return static_cast<int32_t>(m.d(i));
    default: return m.b(i);
  }
}

// Besides ordinary values the rows pin the answers outside a function's domain: 0 for arc sine,
// arc cosine and square root, -1e37 (REAL) or -1e307 (LREAL) for logarithms, -1 for a remainder
// whose divisor is zero or negative. Scale with an empty input range returns its input unchanged.
const NumCase kCases[] = {
    {"Abs", 1, false, {R(-2.5)}, R(2.5), 0},
    {"AcosOutside", 2, false, {R(1.5)}, R(0), 0},
    {"AcosOutsideDegrees", 2, true, {R(1.5)}, R(0), 0},
    {"AcosZero", 2, false, {R(0)}, R(static_cast<float>(kPi / 2)), 0},
    {"AcosDegrees", 2, true, {R(0)}, R(static_cast<float>(std::acos(0.0) * kRealDeg)), 0},
    {"AsinOutside", 3, false, {R(-1.5)}, R(0), 0},
    {"Asin", 3, false, {R(1)}, R(static_cast<float>(kPi / 2)), 0},
    {"AtanDegrees", 4, true, {R(1)}, R(static_cast<float>(std::atan(1.0) * kRealDeg)), 0},
    {"Cos", 5, false, {R(0)}, R(1), 0},
    {"CosDegrees", 5, true, {R(90)}, R(static_cast<float>(std::cos(90.0 / kRealDeg))), 0},
    {"Expt", 6, false, {R(2), D(10)}, R(1024), 0},
    {"ExptNegative", 6, false, {R(2), D(-2)}, R(0.25), 0},
    {"ExptZero", 6, false, {R(3), D(0)}, R(1), 0},
    {"ExptZeroBaseNegative", 6, false, {R(0), D(-1)}, R(kInf), 0},
    {"ExptOverflow", 6, false, {R(10), D(400)}, R(kInf), 0},
    {"ExptOneManyTimes", 6, false, {R(1), D(2147483647)}, R(1), 0},
    {"ExptMinusOneOdd", 6, false, {R(-1), D(2147483647)}, R(-1), 0},
    {"ExptMinusOneEven", 6, false, {R(-1), D(-2147483647 - 1)}, R(1), 0},
    {"ExptHalfManyTimes", 6, false, {R(0.5), D(2147483647)}, R(0), 0},
    {"ExptTinyNegative", 6, false, {R(-4), D(-600)}, R(0), 0},  // stays +-1e-307, 0 as REAL
    {"Log", 7, false, {R(100)}, R(2), 1e-6},
    {"LogZero", 7, false, {R(0)}, R(-1e37), 0},
    {"Sin", 8, false, {R(0)}, R(0), 0},
    {"SinDegrees", 8, true, {R(30)}, R(0.5), 1e-6},
    {"Sqrt", 9, false, {R(4)}, R(2), 0},
    {"SqrtNegative", 9, false, {R(-1)}, R(0), 0},
    {"Tan", 10, false, {R(0)}, R(0), 0},
    {"TanDegrees", 10, true, {R(45)}, R(1), 1e-6},
    {"TruncPositive", 11, false, {R(2.7)}, R(2), 0},
    {"TruncNegative", 11, false, {R(-2.7)}, R(-2), 0},
    {"PowZeroZero", 12, false, {R(0), R(0)}, R(0), 0},
    {"PowZeroTwo", 12, false, {R(0), R(2)}, R(0), 0},
    {"PowTwoZero", 12, false, {R(2), R(0)}, R(1), 0},
    {"PowHalf", 12, false, {R(2), R(0.5)}, R(static_cast<float>(std::sqrt(2.0))), 0},
    {"Atan2Zero", 92, true, {R(0), R(0)}, R(0), 0},
    {"Atan2", 92, false, {R(1), R(-1)}, R(static_cast<float>(3 * kPi / 4)), 0},
    {"Atan2Degrees", 92, true, {R(1), R(-1)}, R(static_cast<float>(std::atan2(1.0, -1.0) * kRealDeg)), 0},
    {"Fmod", 132, false, {R(7.5), R(2)}, R(1.5), 0},
    {"FmodNegative", 132, false, {R(-7.5), R(2)}, R(-1.5), 0},
    {"FmodZero", 132, false, {R(1), R(0)}, R(-1), 0},
    {"FmodNegativeDivisor", 132, false, {R(1), R(-2)}, R(-1), 0},
    {"Scale", 157, false, {R(5), R(0), R(10), R(0), R(100)}, R(50), 0},
    {"ScaleEmptyRange", 157, false, {R(5), R(3), R(3), R(0), R(100)}, R(5), 0},
    {"ScaleBelow", 157, false, {R(-1), R(0), R(10), R(7), R(100)}, R(7), 0},
    {"ScaleAbove", 157, false, {R(11), R(0), R(10), R(7), R(100)}, R(100), 0},
    {"Ln", 200, false, {R(1)}, R(0), 0},
    {"LnZero", 200, false, {R(-3)}, R(-1e37), 0},
    {"Exp", 201, false, {R(0)}, R(1), 0},
    {"IsNan", 221, false, {R(kNan)}, B(1), 0},
    {"IsNanNumber", 221, false, {R(1)}, B(0), 0},
    {"IsInf", 222, false, {R(-kInf)}, B(1), 0},
    {"LrealCos", 106, false, {L(0)}, L(1), 0},
    {"LrealCosDegrees", 106, true, {L(60)}, L(std::cos(60 / 57.29577951308)), 0},
    {"LrealSin", 107, false, {L(kPi / 2)}, L(1), 0},
    {"LrealTan", 108, false, {L(0)}, L(0), 0},
    {"LrealAcosOutside", 109, false, {L(2)}, L(0), 0},
    {"LrealAcosDegrees", 109, true, {L(0)}, L(std::acos(0.0) * 57.29577951308), 0},
    {"LrealAsinOutside", 110, false, {L(-2)}, L(0), 0},
    {"LrealAtan", 111, false, {L(1)}, L(kPi / 4), 0},
    {"LrealAtan2Zero", 112, false, {L(0), L(0)}, L(0), 0},
    {"LrealAtan2", 112, false, {L(-1), L(0)}, L(-kPi / 2), 0},
    {"LrealPowZeroZero", 114, false, {L(0), L(0)}, L(0), 0},
    {"LrealPow", 114, false, {L(2), L(10)}, L(1024), 0},
    {"LrealSqrtNegative", 115, false, {L(-4)}, L(0), 0},
    {"LrealAbs", 116, false, {L(-3.25)}, L(3.25), 0},
    {"LrealTrunc", 117, false, {L(-3.75)}, L(-3), 0},
    {"LrealFmodZero", 133, false, {L(5), L(0)}, L(-1), 0},
    {"LrealFmod", 133, false, {L(5.5), L(2)}, L(1.5), 0},
    {"LrealLnZero", 202, false, {L(0)}, L(-1e307), 0},
    {"LrealExp", 203, false, {L(1)}, L(std::exp(1.0)), 0},
    {"LrealLogZero", 204, false, {L(0)}, L(-1e307), 0},
    {"LrealLog", 204, false, {L(1000)}, L(3), 1e-12},
    {"LrealIsNan", 223, false, {L(kNan)}, B(1), 0},
    {"LrealIsInf", 224, false, {L(kInf)}, B(1), 0},
    {"LrealIsInfNumber", 224, false, {L(1e300)}, B(0), 0},
    {"LimitBelow", 21, false, {D(0), D(-5), D(10)}, D(0), 0},
    {"LimitInside", 21, false, {D(0), D(5), D(10)}, D(5), 0},
    {"LimitAbove", 21, false, {D(0), D(15), D(10)}, D(10), 0},
    {"Max", 22, false, {D(-3), D(2)}, D(2), 0},
    {"Min", 23, false, {D(-3), D(2)}, D(-3), 0},
    {"ModNegative", 24, false, {D(-7), D(3)}, D(-1), 0},
    {"ModZero", 24, false, {D(7), D(0)}, D(-1), 0},
    {"ModNegativeDivisor", 24, false, {D(7), D(-3)}, D(-1), 0},
    {"Mod", 24, false, {D(7), D(3)}, D(1), 0},
    {"ModMostNegative", 24, false, {D(-2147483647 - 1), D(3)}, D(-2), 0},
    {"Mux4", 25, false, {D(2), D(10), D(11), D(12), D(13)}, D(12), 0},
    {"Mux4Outside", 25, false, {D(4), D(10), D(11), D(12), D(13)}, D(0), 0},
    {"Mux4Negative", 25, false, {D(-1), D(10), D(11), D(12), D(13)}, D(0), 0},
    {"Mux8", 26, false, {D(7), D(0), D(1), D(2), D(3), D(4), D(5), D(6), D(70)}, D(70), 0},
    {"RandomZero", 29, false, {D(0)}, D(0), 0},
    {"SelectFalse", 32, false, {B(0), D(4), D(5)}, D(4), 0},
    {"SelectTrue", 32, false, {B(1), D(4), D(5)}, D(5), 0},
    {"OddNegative", 36, false, {D(-3)}, B(1), 0},
    {"OddEven", 36, false, {D(4)}, B(0), 0},
};

// Each case gets a fresh machine, so indices start at 1 and the degrees flag of one row can't
// reach the next. A failed ASSERT returns from this helper only, and the remaining rows still run.
void CheckNumeric(const NumCase& c) {
  VmMachine m;
  if (c.degrees) m.status()->statusWord |= Z8S_DEGREES;
  std::vector<uint16_t> args = Place(m, c);
  // The count includes the result word: Expt becomes 6, 3, 1, 2, 3.
  std::vector<uint16_t> call{c.index, static_cast<uint16_t>(args.size())};
  call.insert(call.end(), args.begin(), args.end());
  // Inputs outside the domain must succeed too and, as the next check demands, record no error;
  // only the value tells them apart.
  ASSERT_EQ(VmCallStdFunction(m.db(), call.data()), 1);
  EXPECT_TRUE(m.errors().empty());
  double got = Read(m, c.result.kind, args[0]);
  double want = c.result.v;
  // The value read back passed through a float, so the expected one must be rounded alike; -1e37
  // as a double differs from its nearest REAL.
  if (c.result.kind == 'R') want = static_cast<float>(want);
  // NaN compares unequal even to itself, so it needs its own check.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got));
  } else if (c.tolerance > 0) {
    EXPECT_NEAR(got, want, c.tolerance);
  } else {
    // Also handles the rows expecting infinity, where the difference taken by a tolerance check
    // would be NaN.
    EXPECT_EQ(got, want);
  }
}

TEST(Numeric, EachFunctionWritesItsResult) {
  for (const NumCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CheckNumeric(c);
  }
}

// A negative bound counts by its magnitude, so -10 allows 0 to 9, and a bound of 1 leaves only 0.
TEST(NumericMore, RandomStaysBelowItsBound) {
  VmMachine m;
  for (int32_t n : {10, -10, 1}) {
    // Index 2, because the result goes to index 1 of the same table; the bound then survives all
    // 200 draws.
    m.setD(2, static_cast<uint32_t>(n));
    for (int i = 0; i < 200; ++i) {
      const uint16_t call[] = {29, 2, 1, 2};
      ASSERT_EQ(VmCallStdFunction(m.db(), call), 1);
      auto v = static_cast<int32_t>(m.d(1));
      EXPECT_GE(v, 0);
      EXPECT_LT(v, n < 0 ? -n : n);
    }
  }
}

// The calls share one machine and build on each other: the inputs 1, 1, 0 must answer 0, 1, 1,
// each time the mode that held before the call.
TEST(NumericMore, AngleModeAnswersThePreviousMode) {
  VmMachine m;
  const uint16_t call[] = {91, 2, 1, 2};
  m.setB(2, 1);
  ASSERT_EQ(VmCallStdFunction(m.db(), call), 1);
  EXPECT_EQ(m.b(1), 0);
  EXPECT_TRUE(m.status()->statusWord & Z8S_DEGREES);
  // Repeating the same input shows that the answer follows the stored mode and that setting
  // degrees twice doesn't toggle it.
  ASSERT_EQ(VmCallStdFunction(m.db(), call), 1);
  EXPECT_EQ(m.b(1), 1);
  m.setB(2, 0);
  ASSERT_EQ(VmCallStdFunction(m.db(), call), 1);
  EXPECT_EQ(m.b(1), 1);
  EXPECT_FALSE(m.status()->statusWord & Z8S_DEGREES);
  // Result and input may be the same variable.
  const uint16_t same[] = {91, 2, 3, 3};
  // The function has to read its input before writing the answer. Written first, the old mode 0
  // would replace the 1 and the degrees flag would stay clear.
  m.setB(3, 1);
  ASSERT_EQ(VmCallStdFunction(m.db(), same), 1);
  EXPECT_EQ(m.b(3), 0);
  EXPECT_TRUE(m.status()->statusWord & Z8S_DEGREES);
}

}  // namespace
