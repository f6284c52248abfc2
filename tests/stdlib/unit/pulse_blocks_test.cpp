// Timers with reset, accumulating timers, pulse generators, pulse-width
// modulation, the toggle, the ramp, the byte unpacker, alarms and date
// triggers, each in an application run cycle by cycle at chosen clocks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "block_app.h"

namespace {

using namespace z8test;

// IN b1, PT t1, RST b2 | Q b3, ET t2.
const Words kResetTimer{1, 1, 2, 3, 2};
// IN b1, RST b2, PT t1 | Q b3, ET t2.
const Words kAccumulating{1, 2, 1, 3, 2};

TEST(TimerBlocks, WithResetAndAccumulating) {
  RunCases({
      {"TofrResetFirst", "TOFR", kResetTimer,
       {{1000, {{'b', 1, 1}, {'t', 1, 100}}, {{'b', 3, 1}, {'t', 2, 0}}},
        {1010, {{'b', 1, 0}}, {{'b', 3, 1}, {'t', 2, 0}}},
        {1060, {}, {{'b', 3, 1}, {'t', 2, 50}}},
        {1070, {{'b', 2, 1}}, {{'b', 3, 0}, {'t', 2, 0}}},
        {1080, {{'b', 2, 0}}, {{'b', 3, 0}, {'t', 2, 0}}},
        {1090, {{'b', 1, 1}, {'b', 2, 1}}, {{'b', 3, 0}, {'t', 2, 0}}},  // RST before IN
        {1100, {{'b', 2, 0}}, {{'b', 3, 1}, {'t', 2, 0}}},
        {1110, {{'b', 1, 0}}, {{'b', 3, 1}, {'t', 2, 0}}},
        {1210, {}, {{'b', 3, 0}, {'t', 2, 100}}}}},
      {"TprRestartsAfterReset", "TPR", kResetTimer,
       {{kDay - 20, {{'b', 1, 1}, {'t', 1, 100}}, {{'b', 3, 1}, {'t', 2, 0}}},
        {30, {}, {{'b', 3, 1}, {'t', 2, 50}}},
        {40, {{'b', 2, 1}}, {{'b', 3, 0}, {'t', 2, 0}}},
        {50, {{'b', 2, 0}}, {{'b', 3, 1}, {'t', 2, 0}}},
        {150, {}, {{'b', 3, 0}, {'t', 2, 100}}},
        {160, {{'b', 1, 0}}, {{'b', 3, 0}, {'t', 2, 0}}}}},
      // 300 ms TRUE, 1 s FALSE, 200 ms TRUE: each cycle counts the time
      // since the last one when IN is TRUE.
      {"TmuAccumulates", "TMU", kAccumulating,
       {{1000, {{'b', 1, 1}, {'t', 1, 1000}}, {{'t', 2, 0}}},
        {1100, {}, {{'t', 2, 100}}},
        {1300, {}, {{'t', 2, 300}, {'b', 3, 0}}},
        {1400, {{'b', 1, 0}}, {{'t', 2, 300}}},
        {2300, {}, {{'t', 2, 300}}},
        {2400, {{'b', 1, 1}}, {{'t', 2, 400}}},
        {2500, {}, {{'t', 2, 500}, {'b', 3, 0}}},
        {3100, {}, {{'t', 2, 1000}, {'b', 3, 1}}},
        {3200, {}, {{'t', 2, 1000}, {'b', 3, 1}}},
        {3300, {{'b', 2, 1}}, {{'t', 2, 0}, {'b', 3, 0}}},
        {3400, {{'b', 2, 0}}, {{'t', 2, 100}, {'b', 3, 0}}}}},
      {"TmuAcrossMidnight", "TMU", kAccumulating,
       {{kDay - 30, {{'b', 1, 1}, {'t', 1, 1000}}, {{'t', 2, 0}}}, {20, {}, {{'t', 2, 50}}}}},
      {"TmdCountsDown", "TMD", kAccumulating,
       {{1000, {{'b', 2, 1}, {'t', 1, 1000}}, {{'t', 2, 1000}, {'b', 3, 0}}},
        {1100, {{'b', 2, 0}, {'b', 1, 1}}, {{'t', 2, 900}}},
        {1600, {}, {{'t', 2, 400}}},
        {1700, {{'b', 1, 0}}, {{'t', 2, 400}}},
        {2000, {{'b', 1, 1}}, {{'t', 2, 100}, {'b', 3, 0}}},
        {2100, {}, {{'t', 2, 0}, {'b', 3, 1}}},
        {2500, {}, {{'t', 2, 0}, {'b', 3, 1}}}}},
      // Run-time seconds grow from the second cycle on; none is lost at 0.
      {"TmuSecCountsRunTime", "TMUSEC", {1, 2, 1, 3, 2},
       {{1000, {{'b', 1, 1}, {'d', 1, 3}}, {{'d', 2, 0}}},
        {2000, {}, {{'d', 2, 1}}},
        {3500, {}, {{'d', 2, 2}, {'b', 3, 0}}},
        {4000, {}, {{'d', 2, 3}, {'b', 3, 1}}},
        {9000, {}, {{'d', 2, 3}, {'b', 3, 1}}},
        {9100, {{'b', 2, 1}}, {{'d', 2, 0}, {'b', 3, 0}}}}},
      {"TmuSecNegativePtIsZero", "TMUSEC", {1, 2, 1, 3, 2},
       {{1000, {{'b', 1, 1}, {'d', 1, -5}}, {{'d', 2, 0}, {'b', 3, 1}}}}},
  });
}

TEST(PulseBlocks, StepByStep) {
  RunCases({
      // RUN b1, CYCLE t1 | Q b2: the cycle after a pulse counts toward the next.
      {"Pls", "PLS", {1, 1, 2},
       {{1000, {{'b', 1, 1}, {'t', 1, 300}}, {{'b', 2, 0}}},
        {1200, {}, {{'b', 2, 0}}},
        {1300, {}, {{'b', 2, 1}}},
        {1400, {}, {{'b', 2, 0}}},
        {1500, {}, {{'b', 2, 0}}},
        {1600, {}, {{'b', 2, 1}}},
        {1700, {{'b', 1, 0}}, {{'b', 2, 0}}}}},
      // RUN b1, TMLOW t1, TMHIGH t2 | Q b2.
      {"BlinkaLowThenHigh", "BLINKA", {1, 1, 2, 2},
       {{1000, {{'b', 1, 1}, {'t', 1, 200}, {'t', 2, 100}}, {{'b', 2, 0}}},
        {1100, {}, {{'b', 2, 0}}},
        {1200, {}, {{'b', 2, 1}}},
        {1300, {}, {{'b', 2, 0}}},
        {1400, {}, {{'b', 2, 0}}},
        {1500, {}, {{'b', 2, 1}}},
        {1550, {{'b', 1, 0}}, {{'b', 2, 0}}},
        {1600, {{'b', 1, 1}}, {{'b', 2, 0}}}}},
      // IN b1, RST b2 | Q b3.
      {"FlipFlop", "FLIPFLOP", {1, 2, 3},
       {{0, {{'b', 1, 1}}, {{'b', 3, 1}}},
        {0, {}, {{'b', 3, 1}}},
        {0, {{'b', 1, 0}}, {{'b', 3, 1}}},
        {0, {{'b', 1, 1}}, {{'b', 3, 0}}},
        {0, {{'b', 2, 1}}, {{'b', 3, 0}}},
        {0, {{'b', 2, 0}}, {{'b', 3, 1}}}}},  // IN counted FALSE while RST was TRUE
      // XIN r1, RISE r2, FALL r3, TR t1, RST b1 | XOUT r4.
      {"RampRisesAndFalls", "RAMP", {1, 2, 3, 1, 1, 4},
       {{1000, {{'r', 1, 0}, {'r', 2, 10}, {'r', 3, 20}, {'t', 1, 1000}}, {{'r', 4, 0}}},
        {1500, {{'r', 1, 100}}, {{'r', 4, 5}}},
        {2000, {{'r', 2, 1000}}, {{'r', 4, 10}}},  // RISE is taken at the start only
        {2500, {{'r', 1, -100}}, {{'r', 4, 0}}},
        {2600, {{'r', 1, 50}, {'b', 1, 1}}, {{'r', 4, 50}}},
        {2700, {{'b', 1, 0}, {'r', 1, 51}}, {{'r', 4, 51}}}}},  // now RISE 1000 per s
      {"RampWithRiseZeroHolds", "RAMP", {1, 2, 3, 1, 1, 4},
       {{1000, {{'r', 1, 5}, {'r', 3, 1}, {'t', 1, 1000}}, {{'r', 4, 5}}},
        {2000, {{'r', 1, 9}}, {{'r', 4, 5}}},
        {3000, {{'r', 1, 4}}, {{'r', 4, 4}}}}},
      {"RampWithTrZeroSteps", "RAMP", {1, 2, 3, 1, 1, 4},
       {{1000, {{'r', 1, 5}, {'r', 2, 1}, {'r', 3, 1}, {'t', 1, 0}}, {{'r', 4, 5}}},
        {1010, {{'r', 1, 90}}, {{'r', 4, 90}}},
        {1020, {{'r', 1, -3}}, {{'r', 4, -3}}}}},
  });
}

TEST(PulseBlocks, UnpackWritesEveryBitWhateverTheLocks) {
  BuiltMachine m(BlockAppCode("UNPACK8", {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_NE(m.db, nullptr) << m.error;
  *m.at(Z8T_LOCKS, 2) = Z8LOCK_8;
  *m.at(Z8T_VAR8, 1) = 0xA5;
  ASSERT_EQ(VmRunCycle(m.db, 100), 0u);
  for (uint16_t bit = 0; bit < 8; ++bit) EXPECT_EQ(*m.at(Z8T_VAR8, 2 + bit), (0xA5 >> bit) & 1) << bit;
}

// X r1, XMIN r2, XMAX r3, TMIN t1, PERIOD t2 | Q b1: the lengths of the
// TRUE and FALSE runs over three periods, cycles every 10 ms.
TEST(PulseBlocks, PwmDutyCycles) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    float x, lo, hi;
    uint32_t tmin;
    uint32_t high, low;  // lengths of the inner runs; 0 high: always FALSE, 0 low: always TRUE
  } cases[] = {
      {"Quarter", 25, 0, 100, 0, 250, 750},    {"MinimumOnTime", 5, 0, 100, 100, 100, 900},
      {"MaximumOnTime", 98, 0, 100, 100, 900, 100}, {"Zero", 0, 0, 100, 0, 0, 1},
      {"Full", 100, 0, 100, 0, 1, 0},          {"ClampedAbove", 400, 0, 100, 0, 1, 0},
      {"EmptyRange", 5, 10, 10, 0, 0, 1},       {"NanX", kNan, 0, 100, 0, 0, 1},
      {"NanBound", 5, 0, kNan, 0, 0, 1},        {"InfiniteRange", 5, -kInf, kInf, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltMachine m(BlockAppCode("PWM", {1, 2, 3, 1, 2, 1}));
    ASSERT_NE(m.db, nullptr) << m.error;
    Set(m, {'r', 1, c.x});
    Set(m, {'r', 2, c.lo});
    Set(m, {'r', 3, c.hi});
    Set(m, {'t', 1, static_cast<double>(c.tmin)});
    Set(m, {'t', 2, 1000});
    std::vector<std::pair<int, uint32_t>> runs;  // value, length
    uint32_t start = 10;  // command 6 took the clock at 0
    int value = -1;
    for (uint32_t clock = start; clock <= start + 3000; clock += 10) {
      ASSERT_EQ(VmRunCycle(m.db, clock), 0u);
      int q = *m.at(Z8T_VAR8, 1);
      if (q != value) runs.push_back({q, 0});
      value = q;
      runs.back().second += 10;
    }
    if (c.high == 0 || c.low == 0) {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].first, c.high == 0 ? 0 : 1);
      continue;
    }
    ASSERT_GE(runs.size(), 4u);
    EXPECT_EQ(runs[0].first, 0);  // it starts in the low phase
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
      EXPECT_EQ(runs[i].second, runs[i].first ? c.high : c.low) << i;
    }
  }
}

TEST(AlarmBlocks, StateMachines) {
  RunCases({
      // IN b1, ACK b2, RST b3 | Q b4, QACK b5.
      {"AlarmM", "ALARM_M", {1, 2, 3, 4, 5},
       {{0, {{'b', 1, 1}}, {{'b', 4, 1}, {'b', 5, 0}}},
        {0, {{'b', 2, 1}}, {{'b', 4, 0}, {'b', 5, 1}}},
        {0, {{'b', 1, 0}, {'b', 2, 0}}, {{'b', 4, 0}, {'b', 5, 1}}},
        {0, {{'b', 3, 1}, {'b', 1, 1}}, {{'b', 4, 0}, {'b', 5, 1}}},  // RST needs IN FALSE
        {0, {{'b', 1, 0}}, {{'b', 4, 0}, {'b', 5, 0}}},
        {0, {{'b', 3, 0}, {'b', 1, 1}}, {{'b', 4, 1}, {'b', 5, 0}}}}},
      // IN b1, ACK b2 | Q b3, QACK b4.
      {"AlarmA", "ALARM_A", {1, 2, 3, 4},
       {{0, {{'b', 1, 1}}, {{'b', 3, 1}, {'b', 4, 0}}},
        {0, {{'b', 1, 0}, {'b', 2, 1}}, {{'b', 3, 0}, {'b', 4, 0}}},  // straight back to idle
        {0, {{'b', 1, 1}, {'b', 2, 0}}, {{'b', 3, 1}, {'b', 4, 0}}},
        {0, {{'b', 2, 1}}, {{'b', 3, 0}, {'b', 4, 1}}},
        {0, {{'b', 2, 0}}, {{'b', 3, 0}, {'b', 4, 1}}},
        {0, {{'b', 1, 0}}, {{'b', 3, 0}, {'b', 4, 0}}}}},
  });
}

TEST(AlarmBlocks, AStateOfAnEditedImageCountsAsIdle) {
  for (const char* block : {"ALARM_M", "ALARM_A"}) {
    SCOPED_TRACE(block);
    BuiltMachine m(BlockAppCode(block, {1, 2, 3, 4, 5}));
    ASSERT_NE(m.db, nullptr) << m.error;
    auto* inst = m.at<Z8BlockInstance>(Z8T_INSTANCES, 1);
    *static_cast<uint8_t*>(z8_resolve(m.db, inst->instanceData)) = 77;
    ASSERT_EQ(VmRunCycle(m.db, 0), 0u);
    EXPECT_EQ(*m.at(Z8T_VAR8, 3) + *m.at(Z8T_VAR8, 4) + *m.at(Z8T_VAR8, 5), 0);
    EXPECT_EQ(*static_cast<uint8_t*>(z8_resolve(m.db, inst->instanceData)), 0);
  }
}

// ---- Date blocks -----------------------------------------------------------

struct DateStep {
  int day, hour, minute;  // local time in March 2026 (a year given in the case)
  std::vector<V> set;
  std::vector<V> expect;
};

// YEAR d1, MONTH d2, DAY d3, TMOFDAY t1, RST b1 | QAT b2, QPAST b3.
TEST(DateBlocks, DtAtFiresOnceAtItsDateAndTime) {
  FixedWallClock wall("XST-2");
  const uint32_t noon = 12 * 3600000;
  const struct {
    const char* name;
    int year, month;
    std::vector<DateStep> steps;
  } cases[] = {
      {"AnyDayAtNoon", 2026, 3,
       {{14, 11, 59, {{'t', 1, noon}}, {{'b', 2, 0}, {'b', 3, 0}}},
        {14, 12, 0, {}, {{'b', 2, 1}, {'b', 3, 1}}},
        {14, 12, 1, {}, {{'b', 2, 0}, {'b', 3, 1}}},
        {15, 12, 30, {}, {{'b', 2, 0}, {'b', 3, 1}}},
        {15, 12, 31, {{'b', 1, 1}}, {{'b', 2, 1}, {'b', 3, 1}}},  // RST arms it again: already past
        {15, 12, 32, {{'b', 1, 0}}, {{'b', 2, 0}, {'b', 3, 1}}}}},
      {"FullDate", 2026, 3,
       {{14, 23, 0, {{'d', 1, 2026}, {'d', 2, 3}, {'d', 3, 15}, {'t', 1, 3600000}}, {{'b', 2, 0}}},
        {15, 0, 30, {}, {{'b', 2, 0}, {'b', 3, 0}}},
        {15, 1, 0, {}, {{'b', 2, 1}, {'b', 3, 1}}}}},
      {"MonthAndDayOfAnyYear", 2031, 3,
       {{14, 23, 0, {{'d', 2, 3}, {'d', 3, 15}}, {{'b', 2, 0}}},
        {15, 0, 0, {}, {{'b', 2, 1}, {'b', 3, 1}}}}},
      {"DayOfAnyMonth", 2031, 3,
       {{9, 23, 0, {{'d', 3, 10}}, {{'b', 2, 0}}}, {10, 0, 0, {}, {{'b', 2, 1}}}}},
      {"AYearAlreadyPast", 2026, 3,
       {{1, 0, 0, {{'d', 1, 2025}, {'d', 2, 12}, {'d', 3, 31}}, {{'b', 2, 1}, {'b', 3, 1}}}}},
      {"FieldsOutOfRangeStayInTheirPlace", 2026, 3,
       {{1, 0, 0, {{'d', 1, -1}, {'d', 2, 999}, {'d', 3, 0}}, {{'b', 2, 0}}},  // month 255 of year 0
        {31, 23, 0, {}, {{'b', 2, 0}, {'b', 3, 0}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltMachine m(BlockAppCode("DTAT", {1, 2, 3, 1, 1, 2, 3}));
    ASSERT_NE(m.db, nullptr) << m.error;
    uint32_t clock = 1000;
    for (const DateStep& s : c.steps) {
      SCOPED_TRACE(std::to_string(s.day) + " " + std::to_string(s.hour) + ":" + std::to_string(s.minute));
      FixedWallClock::SetLocal(c.year, c.month, s.day, s.hour, s.minute, 0);
      for (const V& v : s.set) Set(m, v);
      ASSERT_EQ(VmRunCycle(m.db, clock += 10), 0u);
      for (const V& v : s.expect) EXPECT_EQ(Get(m, v.kind, v.index), v.value) << v.kind << v.index;
    }
  }
}

TEST(DateBlocks, DtEveryPulsesAtStartAndEachPeriod) {
  RunCases({
      // RUN b1, DAYS d1, TM t1 | Q b2.
      {"HalfSecond", "DTEVERY", {1, 1, 1, 2},
       {{1000, {{'b', 1, 1}, {'t', 1, 500}}, {{'b', 2, 1}}},
        {1100, {}, {{'b', 2, 0}}},
        {1400, {}, {{'b', 2, 0}}},
        {1500, {}, {{'b', 2, 1}}},
        {1600, {}, {{'b', 2, 0}}},
        {2000, {}, {{'b', 2, 1}}},
        {2100, {{'b', 1, 0}}, {{'b', 2, 0}}},
        {2200, {{'b', 1, 1}}, {{'b', 2, 1}}}}},
      {"OneDayAcrossMidnight", "DTEVERY", {1, 1, 1, 2},
       {{1000, {{'b', 1, 1}, {'d', 1, 1}}, {{'b', 2, 1}}},
        {41001000, {}, {{'b', 2, 0}}},
        {81001000, {}, {{'b', 2, 0}}},
        {999, {}, {{'b', 2, 0}}},
        {1000, {}, {{'b', 2, 1}}},  // one day after the first pulse
        {1100, {}, {{'b', 2, 0}}}}},
      {"DaysAndTime", "DTEVERY", {1, 1, 1, 2},
       {{1000, {{'b', 1, 1}, {'d', 1, 1}, {'t', 1, 600000}}, {{'b', 2, 1}}},
        {43201000, {}, {{'b', 2, 0}}},
        {86399000, {}, {{'b', 2, 0}}},
        {1000, {}, {{'b', 2, 0}}},  // one day: the time of day is still missing
        {600999, {}, {{'b', 2, 0}}},
        {601000, {}, {{'b', 2, 1}}}}},
  });
}

TEST(DateBlocks, CurrentDateAndTimeLocalAndUtc) {
  FixedWallClock wall("XST-2");
  FixedWallClock::SetLocal(2026, 12, 11, 13, 5, 7, 250);
  BuiltMachine m(BlockAppCode("DTCURDATETIME", {1, 1, 2, 3, 4, 5, 6, 7, 1, 2}));
  ASSERT_NE(m.db, nullptr) << m.error;
  *m.at(Z8T_VAR8, 2) = 1;
  for (bool local : {true, false}) {
    SCOPED_TRACE(local);
    *m.at(Z8T_VAR8, 1) = local;
    ASSERT_EQ(VmRunCycle(m.db, 100), 0u);
    int hour = local ? 13 : 11;
    const double expect[] = {2026, 12, 11, static_cast<double>(hour), 5, 7, 250};
    for (uint16_t i = 0; i < 7; ++i) EXPECT_EQ(Get(m, 'd', 1 + i), expect[i]) << i;
    EXPECT_EQ(Get(m, 't', 1), (hour * 3600 + 5 * 60 + 7) * 1000.0 + 250);
    EXPECT_EQ(*m.at(Z8T_VAR8, 2), 0);
  }
}

}  // namespace
