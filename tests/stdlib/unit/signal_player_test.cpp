// The signal player in applications: the signals of the code played on the
// VM clock, the output steps, END, RST, selection by ID, signals it cannot
// use, and the signal found again after an online change; index 177.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "block_app.h"
#include "z8/change.h"

namespace {

using namespace z8test;

struct Point {
  uint32_t ms;
  float value;
};

Bytes SignalBytes(const std::vector<Point>& points, uint32_t n = UINT32_MAX) {
  Bytes b;
  Put32(b, n == UINT32_MAX ? static_cast<uint32_t>(points.size()) : n);
  for (const Point& p : points) {
    Put32(b, p.ms);
    uint32_t bits;
    std::memcpy(&bits, &p.value, 4);
    Put32(b, bits);
  }
  return b;
}

// Signals 1.. of the code at extension word 16; `pad` bytes before them
// place them elsewhere in the image.
std::function<void(CodeBuilder&)> WithSignals(std::vector<Bytes> signals, size_t pad = 0) {
  return [signals, pad](CodeBuilder& b) {
    if (pad) b.append(Bytes(pad, 0xEE));
    std::vector<uint32_t> at;
    for (const Bytes& s : signals) at.push_back(b.append(s));
    Bytes dir;
    Put16(dir, 0);
    Put16(dir, static_cast<uint16_t>(signals.size()));
    for (uint32_t a : at) Put32(dir, a);
    b.extSection(16, dir);
  };
}

const Bytes kRamp = SignalBytes({{0, 0}, {1000, 10}});
const Bytes kStepAt500 = SignalBytes({{0, 0}, {500, 0}, {500, 8}, {1000, 8}});

// RUN b1, ID d1, RST b2, TMINC t1 | END b3, OUT r2, ET t2.
const Words kPlay{1, 1, 2, 1, 3, 2, 2};

BlockAppSpec PlaySpec(std::vector<Bytes> signals, size_t pad = 0) {
  BlockAppSpec s;
  s.sections = WithSignals(std::move(signals), pad);
  return s;
}

std::vector<V> Shows(double out, double et, double end) { return {{'r', 2, out}, {'t', 2, et}, {'b', 3, end}}; }
const V kRun{'b', 1, 1}, kStop{'b', 1, 0}, kRst{'b', 2, 1}, kNoRst{'b', 2, 0};
V Id(int id) { return {'d', 1, static_cast<double>(id)}; }

TEST(SignalPlayer, PlaysTheSignalsOfTheCode) {
  const BlockAppSpec spec = PlaySpec({kRamp, kStepAt500, SignalBytes({{100, 3}, {200, 5}})});
  std::vector<BlockCase> cases = {
      {"Ramp", "SIGPLAY", kPlay,
       {{1000, {kRun, Id(1)}, Shows(0, 0, 0)},
        {1500, {}, Shows(5, 500, 0)},
        {2000, {}, Shows(10, 1000, 1)},
        {2600, {}, Shows(10, 1000, 1)}}},
      {"StepAtASharedTime", "SIGPLAY", kPlay,
       {{1000, {kRun, Id(2)}, Shows(0, 0, 0)}, {1499, {}, Shows(0, 499, 0)}, {1500, {}, Shows(8, 500, 0)}}},
      // The first cycle has no elapsed time: the output waits for the next.
      {"BeforeTheFirstPoint", "SIGPLAY", kPlay,
       {{1000, {kRun, Id(3)}, Shows(0, 0, 0)}, {1150, {}, Shows(4, 150, 0)}, {1200, {}, Shows(5, 200, 1)}}},
      // TMINC counts from the first update, made in the first cycle with
      // elapsed time, not from the start.
      {"OutputStepsEveryTminc", "SIGPLAY", kPlay,
       {{1000, {kRun, Id(1), {'t', 1, 300}}, Shows(0, 0, 0)},
        {1100, {}, Shows(1, 100, 0)},
        {1200, {}, Shows(1, 200, 0)},
        {1450, {}, Shows(4.5, 450, 0)},
        {1700, {}, Shows(4.5, 700, 0)},
        {1750, {}, Shows(7.5, 750, 0)},
        {2100, {}, Shows(10, 1000, 1)}}},
      {"RunFalseHoldsTheTime", "SIGPLAY", kPlay,
       {{1000, {kRun, Id(1)}, Shows(0, 0, 0)},
        {1200, {}, Shows(2, 200, 0)},
        {1500, {kStop}, Shows(2, 200, 0)},
        {1600, {kRun}, Shows(3, 300, 0)}}},
      {"RstClearsAndPlaysAgain", "SIGPLAY", kPlay,
       {{1000, {kRun, Id(1)}, Shows(0, 0, 0)},
        {1500, {}, Shows(5, 500, 0)},
        {2000, {}, Shows(10, 1000, 1)},
        {2100, {kRst}, Shows(0, 0, 0)},  // the clock taken at RST starts the play again
        {2200, {kNoRst}, Shows(1, 100, 0)},
        {2700, {}, Shows(6, 600, 0)}}},
      {"AnotherIdSelectsAnotherSignal", "SIGPLAY", kPlay,
       {{1000, {kRun, Id(1)}, Shows(0, 0, 0)},
        {1400, {}, Shows(4, 400, 0)},
        {1500, {Id(2)}, Shows(8, 500, 0)},
        {1600, {}, Shows(8, 600, 0)},
        {2000, {}, Shows(8, 1000, 1)}}},
      {"IdZero", "SIGPLAY", kPlay, {{1000, {kRun, Id(0)}, Shows(0, 0, 0)}, {1500, {}, Shows(0, 0, 0)}}},
      {"NegativeId", "SIGPLAY", kPlay, {{1000, {kRun, Id(-1)}, Shows(0, 0, 0)}, {1500, {}, Shows(0, 0, 0)}}},
      {"IdBeyondTheTable", "SIGPLAY", kPlay, {{1000, {kRun, Id(4)}, Shows(0, 0, 0)}, {1500, {}, Shows(0, 0, 0)}}},
  };
  for (BlockCase& c : cases) c.spec = spec;
  RunCases(cases);
}

// Signals that count as none: too few points, times that go back, points
// past the code, a table the code does not hold.
TEST(SignalPlayer, SignalsItCannotUse) {
  const struct {
    const char* name;
    std::function<void(CodeBuilder&)> sections;
  } cases[] = {
      {"OnePoint", WithSignals({SignalBytes({{0, 7}})})},
      {"NoPoints", WithSignals({SignalBytes({})})},
      {"TimesGoBack", WithSignals({SignalBytes({{0, 1}, {500, 2}, {400, 3}})})},
      {"PointsPastTheCode", WithSignals({SignalBytes({{0, 1}, {500, 2}}, 0x10000000)})},
      {"NoTable", [](CodeBuilder& b) { b.extWords(20); }},
      {"TableOutsideTheCode", [](CodeBuilder& b) { b.ext(16, 0x7FFFFFF0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockAppSpec spec;
    spec.sections = c.sections;
    BuiltMachine m(BlockAppCode("SIGPLAY", kPlay, spec));
    ASSERT_NE(m.db, nullptr) << m.error;
    RunSteps(m, {{1000, {kRun, Id(1)}, Shows(0, 0, 0)}, {1500, {}, Shows(0, 0, 0)}});
  }
}

// The signal address an instance holds is checked at every use: one that
// names nothing of the code plays nothing.
TEST(SignalPlayer, AnAddressThatNamesNoSignalPlaysNothing) {
  for (uint32_t address : {z8_make_addr(Z8_REGION_CODE, 0x0FFFFFF0), z8_make_addr(Z8_REGION_DB, 64), 0x12345678u}) {
    SCOPED_TRACE(address);
    BuiltMachine m(BlockAppCode("SIGPLAY", kPlay, PlaySpec({kRamp})));
    ASSERT_NE(m.db, nullptr) << m.error;
    RunSteps(m, {{1000, {kRun, Id(1)}, Shows(0, 0, 0)}, {1200, {}, Shows(2, 200, 0)}});
    InstanceData<uint32_t>(m)[0] = address;
    RunSteps(m, {{1400, {}, Shows(2, 200, 0)}});
  }
}

// After an online change the signal is found again in the new code, where
// it lies elsewhere and holds other values.
TEST(SignalPlayer, TheSignalIsFoundAgainAfterAnOnlineChange) {
  BuiltMachine m(BlockAppCode("SIGPLAY", kPlay, PlaySpec({kRamp})));
  ASSERT_NE(m.db, nullptr) << m.error;
  RunSteps(m, {{1000, {kRun, Id(1)}, Shows(0, 0, 0)}, {1400, {}, Shows(4, 400, 0)}});
  Bytes update = BlockAppCode("SIGPLAY", kPlay, PlaySpec({SignalBytes({{0, 0}, {1000, 100}})}, 64)).build();
  CodeImage image{update.data(), update.size()};
  ASSERT_EQ(VmCheckChange(image, m.db), 0);
  VmStatus(m.db)->optionFlags |= Z8O_ONLINE_CHANGE;
  ASSERT_EQ(VmApplyChange(image, m.db, 1450), 0);
  VmStatus(m.db)->optionFlags &= ~static_cast<uint32_t>(Z8O_ONLINE_CHANGE);
  RunSteps(m, {{1500, {}, Shows(45, 450, 0)}, {2100, {}, Shows(100, 1000, 1)}});
}

// A hot restart finds the selected signal again, whatever address the
// saved instance holds.
TEST(SignalPlayer, AHotRestartSelectsTheSignalAgain) {
  BuiltMachine m(BlockAppCode("SIGPLAY", kPlay, PlaySpec({kRamp})));
  ASSERT_NE(m.db, nullptr) << m.error;
  RunSteps(m, {{1000, {kRun, Id(1)}, Shows(0, 0, 0)}, {1300, {}, Shows(3, 300, 0)}});
  Bytes hot = SavedImage(m.db);
  const uint32_t at = z8_addr_offset(m.at<Z8BlockInstance>(Z8T_INSTANCES, 1)->instanceData);
  z8_wr32(hot.data() + at, z8_make_addr(Z8_REGION_CODE, 12));  // not the signal
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmHotStart(m.code(), hot.data(), hot.size(), 5000, &error);
  ASSERT_NE(db, nullptr) << error;
  ASSERT_EQ(VmRunCycle(db, 5200), 0u);
  float out;
  std::memcpy(&out, z8_element(db, Z8T_VAR32, 2), 4);
  EXPECT_EQ(out, 5.0f);  // 300 ms before the stop, 200 after the restart
  EXPECT_EQ(z8_rd32(z8_element(db, Z8T_TIME, 2)), 500u);
  VmReleaseMachine(db);
}

// Index 177 holds its curve number against the signal table and answers 0.
TEST(SignalPlayer, CurveStartAnswersZero) {
  for (int n : {1, 0, 5, -1}) {
    SCOPED_TRACE(n);
    BlockAppSpec spec = PlaySpec({kRamp});
    spec.before = {285, 177, 3, 20, 21, 3};  // DINT 20 := 177(DINT 21, TIME 3)
    BuiltMachine m(BlockAppCode("SIGPLAY", kPlay, spec));
    ASSERT_NE(m.db, nullptr) << m.error;
    Set(m, {'d', 20, 9});
    Set(m, {'d', 21, static_cast<double>(n)});
    ASSERT_EQ(VmRunCycle(m.db, 1000), 0u);
    EXPECT_EQ(Get(m, 'd', 20), 0);
    EXPECT_EQ(VmStatus(m.db)->errorCount, 0);
  }
}

}  // namespace
