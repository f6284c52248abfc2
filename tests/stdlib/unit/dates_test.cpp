// Date and time functions at a wall clock set by the test, in a known time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "std_call.h"
#include "wall_clock.h"

namespace {

using z8test::CallStd;
using z8test::VmLayout;
using z8test::VmMachine;

// The wall clock at 2026-12-11 13:05:07.250 in UTC (a Friday).
struct FixedClock : ::testing::Test {
  // As a member it is constructed before SetUp runs, so the zone is already in place when the
  // clock is set.
  z8test::FixedWallClock wall{"UTC"};
  void SetUp() override { set(2026, 12, 11, 13, 5, 7, 250); }
  static void set(int y, int mo, int d, int h, int mi, int s, int ms) {
    z8test::FixedWallClock::SetLocal(y, mo, d, h, mi, s, ms);
  }
};

TEST_F(FixedClock, DateAndTimeOfDay) {
  VmMachine m;
  ASSERT_EQ(CallStd(m, 118, {1}), 1);
  // Milliseconds since midnight: 13 * 3600000 + 5 * 60000 + 7 * 1000 + 250.
  EXPECT_EQ(m.d(1), 47107250u);
  ASSERT_EQ(CallStd(m, 119, {2}), 1);
  // The year fills the upper 16 bits, then a byte each for month and day: 2026 is 0x07EA, 12 is
  // 0x0C, 11 is 0x0B.
  EXPECT_EQ(m.d(2), 0x07EA0C0Bu);
}

TEST_F(FixedClock, Fields) {
  // Dates are split as unsigned bits, so -1 gives year 65535. Times divide towards zero and keep
  // their sign: -7200001 ms is -2 hours, not -3.
  struct Case {
    uint16_t index;
    int32_t in, want;
  } cases[] = {
      {122, 0x07EA0C0B, 2026}, {121, 0x07EA0C0B, 12}, {120, 0x07EA0C0B, 11}, {122, -1, 65535},
      {123, 61500, 1}, {126, 61500, 500}, {125, 86399999, 23}, {124, 86399999, 59},
      {123, -61500, -1}, {126, -61500, -500}, {124, -3600000, 0}, {125, -7200001, -2},
  };
  VmMachine m;
  for (auto c : cases) {
    m.setD(2, static_cast<uint32_t>(c.in));
    ASSERT_EQ(CallStd(m, c.index, {1, 2}), 1);
    EXPECT_EQ(static_cast<int32_t>(m.d(1)), c.want) << c.index << " of " << c.in;
  }
}

TEST_F(FixedClock, DateAndTimeTexts) {
  struct Case {
    int32_t kind;
    std::string want;
  } cases[] = {{0, "2026/12/11"}, {7, "2026/12/11"}, {1, "13:05:07"}, {2, "Friday"}};
  VmLayout l;
  l.stringMaxOf = {16, 4};
  VmMachine m(l);
  for (auto c : cases) {
    m.setD(1, static_cast<uint32_t>(c.kind));
    ASSERT_EQ(CallStd(m, 63, {1, 1}), 1);
    EXPECT_EQ(m.s(1), c.want) << c.kind;
  }
  // Variable 1 still holds kind 2 from the last case; STRING 2 has room for four characters of
  // "Friday".
  ASSERT_EQ(CallStd(m, 63, {2, 1}), 1);
  EXPECT_EQ(m.s(2), "Frid");
  // Sunday is the seventh name.
  set(2026, 12, 13, 0, 0, 0, 0);
  m.setD(1, 2);
  ASSERT_EQ(CallStd(m, 63, {1, 1}), 1);
  EXPECT_EQ(m.s(1), "Sunday");
}

TEST_F(FixedClock, FormattedDateAndTime) {
  // Capacity decides the year's form: "%Y" gives "2026" with five places but "26" with four.
  // Unknown codes and "%%" are copied unchanged.
  struct Case {
    std::string format;
    uint8_t capacity;
    std::string want;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S.%T", 40, "2026-12-11 13:05:07.250"},
      {"%Y", 4, "26"},
      {"%Y", 5, "2026"},
      {"%y/%Q/%%", 16, "26/%Q/%%"},
      {"ab%", 16, "ab%"},
      {"abc%d", 4, "abc%"},
      {"%d%d%d", 5, "1111%"},  // one place left: the % itself
      {"%H", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    VmLayout l;
    // The format's own STRING is roomy, so only the result's capacity can cut the text.
    l.stringMaxOf = {64, c.capacity};
    VmMachine m(l);
    m.setS(1, c.format);
    ASSERT_EQ(CallStd(m, 171, {2, 1}), 1);
    EXPECT_EQ(m.s(2), c.want);
  }
}

}  // namespace
