// Edge, bistable, counter, timer and signal blocks, PID and the counters
// with edge reset, called cycle by cycle with the cycle's clock.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "block_call.h"

namespace {

using z8test::BlockCall;
using z8test::VmMachine;
using z8test::kDay;

// Timers: IN is BOOL 1, PT (CYCLE) TIME 1, Q BOOL 2, ET TIME 2.
struct TimerStep {
  // Clock and input are applied before the call, while q and et are what the block must have
  // written after it. The instance lives on between steps, so a step's result depends on the ones
  // before it.
  uint32_t clock;
  bool in;
  bool q;
  uint32_t et;
};
struct TimerCase {
  const char* name;
  const char* block;
  // Written to TIME 1 once before the first step, in milliseconds, and unchanged for the whole
  // case.
  uint32_t pt;
  std::vector<TimerStep> steps;
};

// Elapsed time has to be taken modulo the day. A TON started at kDay - 10 and called at clock 10
// shows 10 + 10 = 20. ET stops at PT: a step of 5000 ms with PT 100 still gives 100. TOF counts
// from the call that first sees IN FALSE, so 1010 is its zero and Q drops at 1110. TP does not
// start again while IN stays TRUE after the pulse; the call at 90 with IN FALSE rearms it for the
// pulse at 100.
const TimerCase kTimerCases[] = {
    {"TonCounts", "TON", 100, {{1000, true, false, 0}, {1050, true, false, 50}, {1100, true, true, 100},
                               {1200, true, true, 100}, {1210, false, false, 0}}},
    {"TonZeroFiresAtOnce", "TON", 0, {{500, true, true, 0}, {900, true, true, 0}}},
    {"TonAcrossMidnight", "TON", 1000, {{kDay - 10, true, false, 0}, {10, true, false, 20}, {990, true, true, 1000}}},
    {"TonStepLongerThanPt", "TON", 100, {{0, true, false, 0}, {5000, true, true, 100}}},
    {"TofHoldsAfterIn", "TOF", 100, {{1000, true, true, 0}, {1010, false, true, 0}, {1060, false, true, 50},
                                     {1110, false, false, 100}, {1200, false, false, 100}, {1300, true, true, 0}}},
    {"TofAcrossMidnight", "TOF", 100, {{kDay - 50, true, true, 0}, {kDay - 30, false, true, 0}, {40, false, true, 70},
                                       {70, false, false, 100}}},
    {"TpPulse", "TP", 100, {{kDay - 50, true, true, 0}, {20, true, true, 70}, {50, true, false, 100},
                            {80, true, false, 100}, {90, false, false, 0}, {100, true, true, 0}}},
    {"TpIgnoresInDuringThePulse", "TP", 100, {{0, true, true, 0}, {30, false, true, 30}, {60, true, true, 60},
                                              {100, false, false, 0}}},
};

TEST(TimerBlocks, StepByStep) {
  for (const TimerCase& c : kTimerCases) {
    SCOPED_TRACE(c.name);
    // A new machine and a new instance per case, so that no start clock or output of one case
    // reaches the next.
    VmMachine m;
    BlockCall t(m, c.block);
    m.setT(1, c.pt);
    for (const TimerStep& s : c.steps) {
      SCOPED_TRACE(s.clock);
      m.setB(1, s.in);
      // The same numbers address different tables: BOOL 1, TIME 1, BOOL 2, TIME 2, in the order of
      // the block's argument list.
      ASSERT_EQ(t.run(s.clock, {1, 1, 2, 2}), 1u);
      EXPECT_EQ(m.b(2), s.q);
      EXPECT_EQ(m.t(2), s.et);
    }
  }
}

TEST(TimerBlocks, BlinkTogglesEveryHalfCycle) {
  VmMachine m;
  BlockCall b(m, "BLINK");
  // An odd cycle shows how the half is rounded. The first toggle is expected at 500, so 1001 / 2
  // drops its fraction; a half of 500.5 would show up only at 600, the next call.
  m.setT(1, 1001);
  m.setB(1, 1);
  std::vector<uint32_t> toggles;
  bool last = false;
  for (uint32_t clock = 0; clock <= 2000; clock += 100) {
    b.run(clock, {1, 1, 2});
    // Toggles are seen at the calls, 100 ms apart, so the recorded clock is that of the first call
    // after the change.
    if (m.b(2) != last) toggles.push_back(clock);
    last = m.b(2);
  }
  EXPECT_EQ(toggles, (std::vector<uint32_t>{500, 1000, 1500, 2000}));
  m.setB(1, 0);
  b.run(2100, {1, 1, 2});
  EXPECT_EQ(m.b(2), 0);
}

TEST(TimerBlocks, ClockTakenAgainAtStart) {
  VmMachine m;
  BlockCall t(m, "TON");
  m.setT(1, 1000);
  m.setB(1, 1);
  t.run(100, {1, 1, 2, 2});
  t.run(300, {1, 1, 2, 2});
  EXPECT_EQ(m.t(2), 200u);
  // Started again (command 8) at 5000: the time in between does not count.
  m.status()->clock = 5000;
  // The handler is called directly because run() sends only the execute command. This command gets
  // no clock as an argument, so the status record must hold 5000 before it. ET then goes on from
  // 200 and adds 5100 - 5000 = 100. With the old start kept, 5000 ms would have passed and ET
  // would stand at PT, 1000.
  t.h(Z8FB_RENUMBER, m.db(), nullptr, t.data(), nullptr);
  t.run(5100, {1, 1, 2, 2});
  EXPECT_EQ(m.t(2), 300u);
}

TEST(SignalGenerator, CountsMaxcountSamplesPerPeriod) {
  VmMachine m;
  BlockCall g(m, "SIG_GEN");
  m.setB(1, 1);
  m.setT(1, 100);
  m.setD(1, 4);
  // DINT 2 receives the sample count, BOOL 3 the end flag and REAL 3 the sine; the inputs are BOOL
  // 1, TIME 1 and DINT 1.
  std::vector<uint16_t> args{1, 1, 1, 2, 2, 3, 3};
  std::vector<uint32_t> up;
  for (uint32_t clock = 0; clock <= 500; clock += 100) {
    g.run(clock, args);
    up.push_back(m.d(2));
  }
  // With MAXCOUNT 4 the count runs from 0 to 3 and then wraps, so the call at 400 gives 0 again.
  EXPECT_EQ(up, (std::vector<uint32_t>{0, 1, 2, 3, 0, 1}));
  // The last call left the count at 1 of 4, a quarter of the way through the sine, so the value is
  // close to 1.
  EXPECT_NEAR(m.r(3), std::sin(1 / 4.0 * 6.2826), 1e-6);
  EXPECT_EQ(m.b(3), 0);
  // A MAXCOUNT of 0 leaves no sample to divide the period by; count and sine are expected to be 0
  // and the end flag TRUE.
  m.setD(1, 0);
  g.run(600, args);
  EXPECT_EQ(m.d(2), 0u);
  EXPECT_EQ(m.r(3), 0.0f);
  EXPECT_EQ(m.b(3), 1);  // END
}

// ---- Edges, bistables, counters -----------------------------------------------------

struct LogicCase {
  const char* name;
  const char* block;
  unsigned inputs;               // BOOLs 1..inputs, outputs follow
  std::vector<std::vector<int>> steps;  // inputs then expected outputs
};

// Rows of a case share one instance. Where both inputs are TRUE, RS gives 0 and SR gives 1. SEMA
// answers with the state it found: the first claim returns 0 and takes it, the second returns 1,
// and a release returns 0. R_TRIG reports an edge on the very first call if the input is already
// TRUE, because its record starts out without a remembered TRUE.
const LogicCase kLogicCases[] = {
    {"RTrig", "R_TRIG", 1, {{1, 1}, {1, 0}, {0, 0}, {1, 1}}},
    {"FTrig", "F_TRIG", 1, {{1, 0}, {0, 1}, {0, 0}}},
    {"RsResetDominant", "RS", 2, {{1, 0, 1}, {1, 1, 0}, {0, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
    {"SrSetDominant", "SR", 2, {{1, 1, 1}, {0, 1, 0}, {1, 0, 1}, {0, 0, 1}}},
    {"Sema", "SEMA", 2, {{1, 0, 0}, {1, 0, 1}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}}},
};

TEST(LogicBlocks, StepByStep) {
  for (const LogicCase& c : kLogicCases) {
    SCOPED_TRACE(c.name);
    VmMachine m;
    BlockCall b(m, c.block);
    std::vector<uint16_t> args;
    // Inputs come first and the single output takes the next BOOL: two inputs give the words 1, 2,
    // 3 and the result in BOOL 3.
    for (unsigned i = 1; i <= c.inputs + 1; ++i) args.push_back(static_cast<uint16_t>(i));
    int n = 0;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(n++);
      for (unsigned i = 0; i < c.inputs; ++i) m.setB(static_cast<uint16_t>(1 + i), static_cast<uint8_t>(s[i]));
      b.run(0, args);
      EXPECT_EQ(m.b(static_cast<uint16_t>(c.inputs + 1)), s[c.inputs]);
    }
  }
}

TEST(LogicBlocks, RisingEdgeMemoryFromTheApplication) {
  for (bool flag : {false, true}) {
    VmMachine m;
    // Set before BlockCall is built, because its constructor already sends the init command; init
    // and first call both see the option. With it, an input that is TRUE from the start is no
    // edge.
    if (flag) m.status()->optionFlags |= Z8O_RTRIG_MEMORY;
    BlockCall b(m, "R_TRIG");
    m.setB(1, 1);
    b.run(0, {1, 2});
    EXPECT_EQ(m.b(2), flag ? 0 : 1);
  }
}

// Counters: BOOL inputs, PV DINT 1, CV DINT 2, outputs BOOL.
struct CounterStep {
  // Values for BOOL 1 onwards in the order of the block's argument list. For CTUD and CTUDR that
  // is up, down, reset, load.
  std::vector<int> in;
  int32_t cv;
  std::vector<int> q;
};
struct CounterCase {
  const char* name;
  const char* block;
  int32_t pv;
  std::vector<CounterStep> steps;
};

// CTU counts on each call with its input TRUE, whereas CTUR needs a rising edge: 1, 1, 0, 1 gives
// 1, 1, 1, 2. CTUR's reset also acts on its edge alone, so a reset held TRUE does not stop the
// next count. In CTUD and CTUDR up wins over down. CTUD's reset wins over load, and CTUDR's load
// wins over up, giving 5 instead of 2 or less.
const CounterCase kCounterCases[] = {
    {"CtuStopsAtPv", "CTU", 3, {{{1, 0}, 1, {0}}, {{1, 0}, 2, {0}}, {{1, 0}, 3, {1}}, {{1, 0}, 3, {1}}, {{1, 0}, 3, {1}},
                               {{1, 1}, 0, {0}}}},
    {"CtdLoadsAndStopsAtZero", "CTD", 2, {{{0, 1}, 2, {0}}, {{1, 0}, 1, {0}}, {{1, 0}, 0, {1}}, {{1, 0}, 0, {1}}}},
    {"Ctud", "CTUD", 2, {{{1, 0, 0, 0}, 1, {0, 0}}, {{1, 1, 0, 0}, 2, {1, 0}}, {{0, 1, 0, 0}, 1, {0, 0}},
                         {{0, 0, 0, 1}, 2, {1, 0}}, {{0, 0, 1, 1}, 0, {0, 1}}}},
    {"CturCountsEdges", "CTUR", 3, {{{1, 0}, 1, {0}}, {{1, 0}, 1, {0}}, {{0, 0}, 1, {0}}, {{1, 0}, 2, {0}}}},
    {"CturResetOnlyOnItsEdge", "CTUR", 3, {{{1, 1}, 0, {0}}, {{0, 1}, 0, {0}}, {{1, 1}, 1, {0}}, {{0, 1}, 1, {0}},
                                          {{1, 1}, 2, {0}}}},
    {"CtdrStaysAtZero", "CTDR", 1, {{{0, 1}, 1, {0}}, {{1, 1}, 0, {1}}, {{0, 1}, 0, {1}}, {{1, 1}, 0, {1}}}},
    {"CtudrUpWinsOverDown", "CTUDR", 5, {{{1, 1, 0, 0}, 1, {0, 0}}, {{0, 0, 0, 0}, 1, {0, 0}}, {{0, 1, 0, 0}, 0, {0, 1}},
                                         {{1, 0, 0, 1}, 5, {1, 0}}, {{0, 0, 1, 0}, 0, {0, 1}}}},
};

TEST(CounterBlocks, StepByStep) {
  for (const CounterCase& c : kCounterCases) {
    SCOPED_TRACE(c.name);
    VmMachine m;
    BlockCall b(m, c.block);
    m.setD(1, static_cast<uint32_t>(c.pv));
    // The widths are read from the first step, so a case needs at least one step and its steps
    // must all have the same number of inputs and outputs.
    size_t nin = c.steps[0].in.size(), nq = c.steps[0].q.size();
    std::vector<uint16_t> args;
    for (size_t i = 0; i < nin; ++i) args.push_back(static_cast<uint16_t>(1 + i));
    args.push_back(1);  // PV
    // Outputs start at BOOL 10 to stay clear of the inputs. CTU thus gets the words 1, 2, 1, 10,
    // 2.
    for (size_t i = 0; i < nq; ++i) args.push_back(static_cast<uint16_t>(10 + i));
    args.push_back(2);  // CV
    int n = 0;
    for (const CounterStep& s : c.steps) {
      SCOPED_TRACE(n++);
      for (size_t i = 0; i < nin; ++i) m.setB(static_cast<uint16_t>(1 + i), static_cast<uint8_t>(s.in[i]));
      b.run(0, args);
      EXPECT_EQ(static_cast<int32_t>(m.d(2)), s.cv);
      for (size_t i = 0; i < nq; ++i) EXPECT_EQ(m.b(static_cast<uint16_t>(10 + i)), s.q[i]) << i;
    }
  }
}

TEST(CounterBlocks, Compare) {
  VmMachine m;
  BlockCall b(m, "CMP");
  // The pair -1 and 1 tells a signed comparison from an unsigned one: as an unsigned value -1 is
  // 0xFFFFFFFF and would come out greater.
  for (auto [x, y, lt, eq, gt] : std::vector<std::array<int32_t, 5>>{{-1, 1, 1, 0, 0}, {5, 5, 0, 1, 0}, {2, -3, 0, 0, 1}}) {
    m.setD(1, static_cast<uint32_t>(x));
    m.setD(2, static_cast<uint32_t>(y));
    b.run(0, {1, 2, 1, 2, 3});
    EXPECT_EQ(m.b(1), lt);
    EXPECT_EQ(m.b(2), eq);
    EXPECT_EQ(m.b(3), gt);
  }
}

// ---- Stack and averages ------------------------------------------------------------------

// STACKINT: PUSH BOOL 1, POP BOOL 2, R1 BOOL 3, IN DINT 1, N DINT 2, EMPTY BOOL 4, OFLO BOOL 5, OUT DINT 3.
const std::vector<uint16_t> kStackArgs{1, 2, 3, 1, 2, 4, 5, 3};

// Two calls per value: PUSH goes TRUE and then FALSE, so the next push brings a new rising edge.
// What the tests read afterwards are the outputs of the second call, which means the overflow flag
// has to outlast it.
void Push(VmMachine& m, BlockCall& s, int32_t v) {
  m.setD(1, static_cast<uint32_t>(v));
  m.setB(1, 1);
  s.run(0, kStackArgs);
  m.setB(1, 0);
  s.run(0, kStackArgs);
}

TEST(StackBlock, HoldsAtMost128) {
  VmMachine m;
  BlockCall s(m, "STACKINT");
  // Asks for more than the record can hold, so the limit of 128 applies and not N. The reset call
  // that follows must come after N is set.
  m.setD(2, 200);
  m.setB(3, 1);
  s.run(0, kStackArgs);
  m.setB(3, 0);
  EXPECT_EQ(m.b(4), 1);
  for (int i = 1; i <= 128; ++i) Push(m, s, i);
  EXPECT_EQ(m.d(3), 128u);
  EXPECT_EQ(m.b(5), 0);
  // A push onto a full stack is refused: the top stays 128 and the overflow flag rises.
  Push(m, s, 999);
  EXPECT_EQ(m.b(5), 1);
  EXPECT_EQ(m.d(3), 128u);
  // A pop takes the top and clears the overflow.
  m.setB(2, 1);
  s.run(0, kStackArgs);
  EXPECT_EQ(m.d(3), 127u);
  EXPECT_EQ(m.b(5), 0);
  m.setB(2, 0);
  // A smaller capacity.
  m.setD(2, 1);
  // The reset empties the 127 values left and brings the new N into force. With room for one
  // value, 5 is kept, 6 is refused and the top stays 5.
  m.setB(3, 1);
  s.run(0, kStackArgs);
  m.setB(3, 0);
  Push(m, s, 5);
  Push(m, s, 6);
  EXPECT_EQ(m.d(3), 5u);
  EXPECT_EQ(m.b(5), 1);
}

TEST(StackBlock, HostileInstanceBytesStayInside) {
  VmMachine m;
  BlockCall s(m, "STACKINT");
  // The 128 four-byte values fill bytes 0 to 511, so the count follows at 512. It is overwritten
  // after the constructor's init, and the next call must limit it to 128 before using it as an
  // index; the pop then leaves 127.
  s.setField<uint32_t>(512, 0xFFFFFFFFu);  // count
  s.setField<uint32_t>(516, 0xFFFFFFFFu);  // capacity
  Push(m, s, 7);
  EXPECT_EQ(m.b(5), 1);  // 128 held: full
  EXPECT_LE(s.field<uint32_t>(512), 128u);
  m.setB(2, 1);
  s.run(0, kStackArgs);
  EXPECT_EQ(s.field<uint32_t>(512), 127u);
}

// AVERAGE: RUN BOOL 1, XIN REAL 1 (LREAL 1), N DINT 2, XOUT REAL 3 (LREAL 3).
TEST(AverageBlocks, MovingMeanOverN) {
  for (const char* name : {"AVERAGE", "AVERAGEL"}) {
    SCOPED_TRACE(name);
    bool wide = std::string(name) == "AVERAGEL";
    VmMachine m;
    BlockCall a(m, name);
    auto out = [&] { return wide ? m.lr(3) : m.r(3); };
    m.setD(2, 4);
    // A call with RUN FALSE stands between setting N and the first sample, here and again for N =
    // 0 below.
    a.run(0, {1, 1, 2, 3});
    m.setB(1, 1);
    std::vector<double> outs;
    for (int x = 1; x <= 5; ++x) {
      wide ? m.setLr(1, x) : m.setR(1, static_cast<float>(x));
      a.run(0, {1, 1, 2, 3});
      outs.push_back(out());
    }
    // The fifth sample pushes out the first: (2 + 3 + 4 + 5) / 4 = 3.5. These means are exact in
    // binary floating point, so comparing for equality holds for REAL and LREAL alike.
    EXPECT_EQ(outs, (std::vector<double>{1, 1.5, 2, 2.5, 3.5}));
    // N = 0: output 0.
    m.setB(1, 0);
    m.setD(2, 0);
    a.run(0, {1, 1, 2, 3});
    m.setB(1, 1);
    a.run(0, {1, 1, 2, 3});
    EXPECT_EQ(out(), 0.0);
  }
}

// A sample that is no number (or infinite) counts while it lies in the
// window; once it has left, the mean is that of the samples held again.
TEST(AverageBlocks, NonFiniteSampleLeavesTheWindow) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const char* name : {"AVERAGE", "AVERAGEL"}) {
    for (double bad : {std::nan(""), inf, -inf}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(bad));
      bool wide = std::string(name) == "AVERAGEL";
      VmMachine m;
      BlockCall a(m, name);
      auto step = [&](double x) {
        wide ? m.setLr(1, x) : m.setR(1, static_cast<float>(x));
        a.run(0, {1, 1, 2, 3});
        return wide ? m.lr(3) : m.r(3);
      };
      // A window of two samples: the bad value is in it for two calls, then (4 + 6) / 2 = 5 and (6
      // + 8) / 2 = 7. A running sum that merely subtracts the leaving sample would not recover,
      // since infinity minus infinity is no number and a NaN stays in the sum.
      m.setD(2, 2);
      a.run(0, {1, 1, 2, 3});
      m.setB(1, 1);
      EXPECT_FALSE(std::isfinite(step(bad)));
      EXPECT_FALSE(std::isfinite(step(4)));
      EXPECT_EQ(step(6), 5.0);
      EXPECT_EQ(step(8), 7.0);
    }
  }
}

TEST(AverageBlocks, HostileInstanceBytesStayInside) {
  VmMachine m;
  BlockCall a(m, "AVERAGE");
  // Index, window and held count lie beyond the 128 samples. One call must bring index and held
  // count back to at most 128 and still produce a finite mean.
  a.setField<uint32_t>(524, 0xFFFFFFF0u);  // index
  a.setField<uint32_t>(528, 5000);         // window
  a.setField<uint32_t>(532, 0xFFFFFFFFu);  // held
  m.setB(1, 1);
  m.setR(1, 2.0f);
  a.run(0, {1, 1, 2, 3});
  EXPECT_LE(a.field<uint32_t>(524), 128u);
  EXPECT_LE(a.field<uint32_t>(532), 128u);
  EXPECT_TRUE(std::isfinite(m.r(3)));
}

// ---- Signal processing ---------------------------------------------------------------------

TEST(SignalBlocks, HysteresisAndAlarms) {
  VmMachine m;
  BlockCall h(m, "HYSTER");
  m.setR(3, 1.0f);  // EPS
  struct {
    float x1, x2;
    int q;
  } hs[] = {{5, 3, 1}, {3.5f, 3, 1}, {1.5f, 3, 0}, {3.9f, 3, 0}, {4.1f, 3, 1}};
  // The band is X2 ± EPS, 2 to 4. Above 4 the output goes TRUE, below 2 FALSE, and between them it
  // keeps its state: 3.5 stays TRUE after 5, while 3.9 stays FALSE after 1.5.
  for (auto s : hs) {
    m.setR(1, s.x1);
    m.setR(2, s.x2);
    h.run(0, {1, 2, 3, 1});
    EXPECT_EQ(m.b(1), s.q) << s.x1;
  }
  BlockCall l(m, "LIM_ALRM");
  m.setR(10, 10.0f);  // H
  m.setR(12, 0.0f);   // L
  m.setR(13, 1.0f);   // EPS
  struct {
    float x;
    int qh, q, ql;
  } ls[] = {{11, 1, 1, 0}, {9.5f, 1, 1, 0}, {8, 0, 0, 0}, {-1, 0, 1, 1}, {0.5f, 0, 1, 1}, {2, 0, 0, 0}};
  // An alarm rises beyond its limit and clears only after the value has come back by EPS: the high
  // one holds at 9.5 and is gone at 8, the low one holds at 0.5 and is gone at 2. Q is TRUE while
  // either is.
  for (auto s : ls) {
    m.setR(11, s.x);
    l.run(0, {10, 11, 12, 13, 4, 5, 6});
    EXPECT_EQ(m.b(4), s.qh) << s.x;
    EXPECT_EQ(m.b(5), s.q) << s.x;
    EXPECT_EQ(m.b(6), s.ql) << s.x;
  }
}

TEST(SignalBlocks, AccumulatedDeviation) {
  VmMachine m;
  BlockCall h(m, "HYSTERACC");
  m.setR(2, 1.0f);  // EPS
  m.setR(3, 2.0f);  // LIMIT: 2 x 1 deviation-seconds
  m.setR(1, 10.0f);
  // The first call takes the input as it is and gives later calls their reference value and clock.
  h.run(0, {1, 2, 3, 4});
  EXPECT_EQ(m.r(4), 10.0f);
  m.setR(1, 10.5f);  // within EPS: accumulates 0.5 per second
  // 0.5 over 2 s makes 1.0, not above the limit of 2, so the output holds.
  h.run(2000, {1, 2, 3, 4});
  EXPECT_EQ(m.r(4), 10.0f);
  h.run(5000, {1, 2, 3, 4});  // 2.5 > 2: takes the input
  EXPECT_EQ(m.r(4), 10.5f);
  m.setR(1, 12.0f);  // beyond EPS at once
  h.run(5001, {1, 2, 3, 4});
  EXPECT_EQ(m.r(4), 12.0f);
}

TEST(SignalBlocks, IntegralDerivativeAndFilter) {
  VmMachine m;
  BlockCall in(m, "INTEGRAL");
  // RUN BOOL 1, R1 BOOL 2, XIN REAL 1, X0 REAL 2, CYCLE TIME 1, Q BOOL 3, XOUT REAL 3.
  std::vector<uint16_t> ia{1, 2, 1, 2, 1, 3, 3};
  m.setB(2, 1);
  m.setR(2, 5.0f);
  // With R1 TRUE the output is loaded from X0, and this clock becomes the start of the next
  // interval.
  in.run(1000, ia);
  EXPECT_EQ(m.r(3), 5.0f);
  EXPECT_EQ(m.b(3), 0);
  m.setB(2, 0);
  m.setB(1, 1);
  m.setR(1, 0.5f);
  m.setT(1, 100);
  in.run(1100, ia);  // 100 is not above CYCLE
  EXPECT_EQ(m.r(3), 5.0f);
  // The call at 1100 did not move the start of the interval, so 200 ms count here: 5 + 0.5 × 200 =
  // 105. The integral is in milliseconds, not seconds.
  in.run(1200, ia);
  EXPECT_EQ(m.r(3), 105.0f);
  EXPECT_EQ(m.b(3), 1);

  // Its RUN input is BOOL 1, still TRUE from the INTEGRAL steps above.
  BlockCall d(m, "DERIVATE");
  // RUN BOOL 1, XIN REAL 10, CYCLE TIME 2, XOUT REAL 11.
  m.setT(2, 100);
  m.setR(10, 1.0f);
  d.run(kDay - 100, {1, 10, 2, 11});
  EXPECT_EQ(d.field<uint32_t>(0), kDay - 100);
  m.setR(10, 3.0f);
  // A call inside the cycle must not store its sample, otherwise the next difference would be 3 -
  // 3 = 0.
  d.run(kDay - 50, {1, 10, 2, 11});  // 50 ms: below CYCLE
  EXPECT_EQ(m.r(11), 0.0f);
  d.run(50, {1, 10, 2, 11});  // 150 ms across midnight
  // The change is 3 - 1 = 2 over 100 + 50 = 150 ms, scaled to units per second: 2 × 1000 / 150,
  // about 13.33.
  EXPECT_FLOAT_EQ(m.r(11), 2000.0f / 150);
  EXPECT_EQ(d.field<uint32_t>(0), 50u);
}

TEST(SignalBlocks, FirstOrderFilter) {
  VmMachine m;
  BlockCall f(m, "FILTERORDER1");
  m.setR(1, 10.0f);
  m.setR(2, 0.5f);
  f.run(0, {1, 2, 3});
  // Each call moves the output towards the input by the given share: 0 + 0.5 × 10 = 5, then 5 +
  // 0.5 × 5 = 7.5.
  EXPECT_EQ(m.r(3), 5.0f);
  f.run(0, {1, 2, 3});
  EXPECT_EQ(m.r(3), 7.5f);
  m.setR(2, 0.0f);  // clamped to 0.05
  f.run(0, {1, 2, 3});
  EXPECT_FLOAT_EQ(m.r(3), 0.95f * 7.5f + 0.05f * 10.0f);
}

// ---- PID ---------------------------------------------------------------------------------------

// PID words: REAL inputs at DINT places 1.., BOOLs 1..3, TS TIME 1, outputs
// REAL 30.., BOOL 10 and 11.
struct Pid {
  // Must stay declared before b: members are built in this order, and b keeps a reference to the
  // machine and uses it in its constructor.
  VmMachine m;
  BlockCall b{m, "PID"};
  std::vector<uint16_t> args;
  Pid() {
    //          AUTO PV SP X0 KP TI TD TS YMIN YMAX IEN IHOLD ISET IVAL DB BIAS Y  E  P  I  D  QMAX QMIN
    args = {1, 1, 2, 3, 4, 5, 6, 1, 7, 8, 2, 3, 4, 9, 10, 11, 30, 31, 32, 33, 34, 10, 11};
    set("KP", 2);
    set("TI", 1);
    set("SP", 10);
    set("YMIN", -100);
    set("YMAX", 100);
    set("DB", -1);
    m.setB(1, 1);  // AUTO
    m.setB(2, 1);  // IEN
    m.setT(1, 100);
  }
  // A name's place in the list is its REAL number, matching the words in args. An unknown name
  // sets nothing and raises no error, so a misspelt one goes unnoticed.
  void set(const std::string& n, float v) {
    static const char* names[] = {"", "PV", "SP", "X0", "KP", "TI", "TD", "YMIN", "YMAX", "IVAL", "DB", "BIAS"};
    for (uint16_t i = 1; i < 12; ++i) {
      if (n == names[i]) m.setR(i, v);
    }
  }
  void run(uint32_t clock) { b.run(clock, args); }
  float y() const { return m.r(30); }
  float integral() const { return b.field<float>(8); }
};

TEST(PidBlock, SamplesAndIntegrates) {
  Pid p;
  p.run(1000);  // starts: no sample yet
  EXPECT_EQ(p.y(), 0.0f);
  p.run(1100);
  // P is KP × (SP - PV) = 2 × 10 = 20. The integral gains 2 × 10 × 0.1 s / TI 1 = 2 per sample, so
  // Y is 22 here and 24 after the next.
  EXPECT_FLOAT_EQ(p.y(), 22.0f);
  EXPECT_FLOAT_EQ(p.m.r(32), 20.0f);  // P
  EXPECT_FLOAT_EQ(p.m.r(33), 2.0f);   // I
  p.run(1150);  // inside TS: nothing
  EXPECT_FLOAT_EQ(p.y(), 22.0f);
  p.run(1200);
  EXPECT_FLOAT_EQ(p.y(), 24.0f);
}

TEST(PidBlock, ClampedSampleStopsTheIntegral) {
  Pid p;
  p.set("YMAX", 21);
  p.run(1000);
  p.run(1100);
  // The sum of 22 is cut to 21. This sample has already integrated to 2; the clamp holds back the
  // following ones.
  EXPECT_FLOAT_EQ(p.y(), 21.0f);
  EXPECT_EQ(p.m.b(10), 1);
  EXPECT_EQ(p.m.b(11), 0);
  EXPECT_FLOAT_EQ(p.integral(), 2.0f);
  p.run(1200);
  EXPECT_FLOAT_EQ(p.integral(), 2.0f);
  // Inside the limits again: the next sample still does not integrate.
  p.set("YMAX", 100);
  // The block goes by whether the previous sample was clamped. The one at 1200 was, so the
  // integral rests once more and Y is 20 + 2 = 22; the sample at 1400 adds 2 again.
  p.run(1300);
  EXPECT_FLOAT_EQ(p.y(), 22.0f);
  EXPECT_FLOAT_EQ(p.integral(), 2.0f);
  p.run(1400);
  EXPECT_FLOAT_EQ(p.integral(), 4.0f);
}

TEST(PidBlock, ManualDeadBandPresetAndLowerLimit) {
  Pid p;
  p.m.setB(1, 0);  // manual
  p.set("X0", 7);
  p.set("BIAS", 1);
  p.run(0);
  p.run(100);
  // In manual mode Y is X0 + BIAS = 7 + 1, and the integral stays at 0.
  EXPECT_FLOAT_EQ(p.y(), 8.0f);
  EXPECT_FLOAT_EQ(p.integral(), 0.0f);
  EXPECT_FLOAT_EQ(p.m.r(32), 20.0f);  // P still updates

  Pid q;
  q.set("DB", 0.5f);
  q.set("SP", 1.0f);
  q.run(0);
  q.run(100);
  EXPECT_FLOAT_EQ(q.m.r(31), 1.0f);  // E
  q.set("SP", 1.3f);
  // The deviation would change by 0.3, less than the band of 0.5, so the block goes on working
  // with 1.0.
  q.run(200);
  EXPECT_FLOAT_EQ(q.m.r(31), 1.0f);  // within the band: kept
  q.m.setB(4, 1);  // ISET
  q.set("IVAL", -500);
  q.run(300);
  EXPECT_FLOAT_EQ(q.integral(), -500.0f);
  // The preset itself is not limited, but the output is: 2 - 500 = -498 lies below YMIN and is cut
  // to -100.
  EXPECT_FLOAT_EQ(q.y(), -100.0f);
  EXPECT_EQ(q.m.b(11), 1);  // QMIN
  EXPECT_EQ(q.m.b(10), 0);
}

TEST(PidBlock, ZeroSamplePeriodRunsOncePerMillisecond) {
  Pid p;
  p.m.setT(1, 0);
  p.run(0);
  p.run(1);
  float first = p.integral();
  // The same clock a second time: no time has passed, so nothing may be integrated.
  p.run(1);
  EXPECT_EQ(p.integral(), first);
  p.run(2);
  EXPECT_GT(p.integral(), first);
}

TEST(PidBlock, WritesLockedOutputsWhileTimersDoNot) {
  Pid p;
  // One lock byte serves an index in several tables, with a bit per class of variable. 0xFF sets
  // them all, and PID is still expected to write Y and QMAX.
  p.m.lock(30) = 0xFF;  // Y
  p.m.lock(10) = 0xFF;  // QMAX
  p.set("YMAX", 21);
  p.run(1000);
  p.run(1100);
  EXPECT_FLOAT_EQ(p.y(), 21.0f);
  EXPECT_EQ(p.m.b(10), 1);

  VmMachine m;
  BlockCall t(m, "TON");
  // With PT 0 and IN TRUE the timer would set Q and write ET 0 on this call, so Q staying 0 and ET
  // staying 777 show that the locks were obeyed.
  m.setT(1, 0);
  m.setB(1, 1);
  m.lock(2) = Z8LOCK_8;
  m.lock(3) = Z8LOCK_TIME;
  m.setT(3, 777);
  t.run(0, {1, 1, 2, 3});
  EXPECT_EQ(m.b(2), 0);
  EXPECT_EQ(m.t(3), 777u);
  m.lock(2) = Z8LOCK_32;  // another class's bit locks nothing here
  t.run(0, {1, 1, 2, 3});
  EXPECT_EQ(m.b(2), 1);
}

// ---- Commands -----------------------------------------------------------------------------------

TEST(BlockCommands, NumbersSizesAndArgumentChecks) {
  // The counters with reset answer 0 to every command but execute and the
  // instance size, command 9 included.
  struct {
    const char* name;
    // Number 0 means the block has no class number of its own; an application then lists it by
    // name. The sizes must agree with the byte offsets that the tests above use in the instance
    // records.
    uint32_t number, bytes, command9;
  } blocks[] = {{"R_TRIG", 4, 1, 1},     {"CTU", 6, 4, 1},         {"TON", 9, 12, 1},      {"STACKINT", 14, 524, 1},
                {"AVERAGE", 17, 536, 1}, {"AVERAGEL", 43, 1056, 1}, {"HYSTERACC", 54, 24, 1}, {"DERIVATE", 15, 20, 1},
                {"SIG_GEN", 1, 16, 1},   {"PID", 0, 16, 1},         {"CTUR", 0, 8, 0},      {"CTDR", 0, 8, 0},
                {"CTUDR", 0, 8, 0},      {"ARSORT", 0, 0, 1}};
  for (auto b : blocks) {
    BlockHandler h = z8test::Builtin(b.name);
    // These queries pass null for the database, instance and arguments, so a handler must answer
    // them without touching any of the three.
    EXPECT_EQ(h(Z8FB_CLASS_NUMBER, nullptr, nullptr, nullptr, nullptr), b.number) << b.name;
    EXPECT_EQ(h(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr), b.bytes) << b.name;
    EXPECT_EQ(h(Z8FB_IS_FUNCTION, nullptr, nullptr, nullptr, nullptr), b.command9) << b.name;
    EXPECT_EQ(h(Z8FB_CLASS_SIZE, nullptr, nullptr, nullptr, nullptr), 0u) << b.name;
    EXPECT_NE(FbArgList(h), nullptr) << b.name;
  }
  // A DERIVATE after creation is not started.
  VmMachine m;
  z8test::BlockCall d(m, "DERIVATE");
  // The init command has to write this mark, since a zeroed record would read as a start at clock
  // 0, which is a valid time at midnight. No clock below kDay can equal it.
  EXPECT_EQ(d.field<uint32_t>(0), 0xFFFFFFFFu);
}

}  // namespace
