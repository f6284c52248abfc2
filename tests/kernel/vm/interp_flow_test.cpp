// Jumps, CASE tables and range checks; starting and stopping programs; a
// sequential function chart stepping over cycles; the status-word,
// trace-recorder and symbol instructions; an application that passes values
// through called programs, a block and a named function.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "code_builder.h"
#include "symbol_builder.h"
#include "value_tables.h"
#include "vm_expect.h"
#include "vm_fixture.h"
#include "z8/interp.h"
#include "z8/recorder.h"
#include "z8/registry.h"
#include "z8/symbols.h"

namespace {

using z8test::VmMachine;
using z8test::ExpectRangeStop;

// Code words with named jump targets.
class Asm {
 public:
  Asm& op(std::initializer_list<uint16_t> w) {
    words_.insert(words_.end(), w);
    return *this;
  }
  Asm& label(const std::string& name) {
    labels_[name] = static_cast<uint32_t>(words_.size() * 2);
    return *this;
  }
  // A relative jump word (from the end of the word) or an absolute one.
  Asm& rel(const std::string& name) { return fix(name, true); }
  Asm& abs(const std::string& name) { return fix(name, false); }
  std::vector<uint16_t> build() const {
    std::vector<uint16_t> w = words_;
    for (const Fix& f : fixes_) {
      uint32_t target = labels_.at(f.label);
      w[f.at] = f.relative ? static_cast<uint16_t>(target - (2 * f.at + 2)) : static_cast<uint16_t>(target);
    }
    return w;
  }

 private:
  struct Fix {
    size_t at;
    std::string label;
    bool relative;
  };
  Asm& fix(const std::string& name, bool relative) {
    fixes_.push_back({words_.size(), name, relative});
    words_.push_back(0);
    return *this;
  }
  std::vector<uint16_t> words_;
  std::vector<Fix> fixes_;
  std::map<std::string, uint32_t> labels_;
};

Z8Record12& Step(const VmMachine& m, uint16_t s) { return *VmElement<Z8Record12>(m.db(), Z8T_RECORDS12, s); }
uint16_t* Transition(const VmMachine& m, uint16_t t) { return VmElement<uint16_t>(m.db(), Z8T_INTERP, t); }


// ---- Jumps and range checks ------------------------------------------------------------------

TEST(InterpFlow, CaseTable) {
  VmMachine m;
  Asm a;
  a.op({543, 1, 3}).abs("c0").abs("c1").abs("c2");
  a.op({404, 2, 99, 68});
  a.label("c0").op({404, 2, 10, 68});
  a.label("c1").op({404, 2, 11, 68});
  a.label("c2").op({404, 2, 12, 68});
  uint16_t p = m.addProgram(a.build());
  ASSERT_EQ(m.verify(), 0);
  const struct {
    uint32_t v;
    uint8_t out;
  } cases[] = {{0, 10}, {2, 12}, {3, 99}, {65536 + 1, 11}, {0xFFFFFFFFu, 99}};
  for (const auto& c : cases) {
    m.setD(1, c.v);
    EXPECT_TRUE(m.run(p));
    EXPECT_EQ(m.b(2), c.out) << c.v;
  }
}

TEST(InterpFlow, ConditionalJumps) {
  VmMachine m;
  Asm a;
  // b1 := 1 when d1 = d2; b2 := 1 when the program flags have none of 0x0004;
  // b3 := 1 when transition 1 is not enabled; 551 clears d5 on a stop request.
  a.op({544}).abs("eq").op({1, 2}).op({404, 1, 0}).op({528}).abs("flags");
  a.label("eq").op({404, 1, 1});
  a.label("flags").op({404, 2, 0, 545, 4}).abs("clear").op({528}).abs("trans");
  a.label("clear").op({404, 2, 1});
  a.label("trans").op({404, 3, 0, 550, 1}).abs("off").op({528}).abs("stop");
  a.label("off").op({404, 3, 1});
  a.label("stop").op({404, 4, 0, 551, 5}).abs("asked").op({542, 0xFFFF, 68});
  a.label("asked").op({404, 4, 1, 68});
  uint16_t p = m.addProgram(a.build());
  ASSERT_EQ(m.verify(), 0);
  m.setD(1, 7);
  m.setD(2, 7);
  m.setD(5, 3);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ((std::vector<uint8_t>{m.b(1), m.b(2), m.b(3), m.b(4)}), (std::vector<uint8_t>{1, 1, 1, 0}));
  EXPECT_EQ(m.d(5), 3u);
  m.setD(2, 8);
  m.program(p).flags = Z8PF_ACTIVE | 0x0004 | Z8PF_STOP_REQUESTED;
  Transition(m, 1)[0] = 1;
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ((std::vector<uint8_t>{m.b(1), m.b(2), m.b(3), m.b(4)}), (std::vector<uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(m.d(5), 0u);
}

TEST(InterpFlow, SetFlagsWritesTheRunningProgramsFlags) {
  VmMachine m;
  uint16_t callee = 2;
  uint16_t p = m.addProgram({423, callee, 68});
  m.addProgram({546, 0x0041, 68});
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.program(p).flags, 0x0041) << "a called program uses its caller's flags";
  EXPECT_EQ(m.program(callee).flags, Z8PF_ACTIVE);
}

TEST(InterpFlow, RangeChecks) {
  VmMachine m;
  uint16_t imm = m.addProgram({422, 1, 0, 9, 68});
  uint16_t vars = m.addProgram({570, 1, 2, 3, 68});
  m.setD(2, static_cast<uint32_t>(-5));
  m.setD(3, 5);
  const struct {
    uint16_t p;
    int32_t v;
    bool ok;
  } cases[] = {{imm, 0, true},   {imm, 9, true},  {imm, -1, false},  {imm, 10, false},
               {vars, -5, true}, {vars, 5, true}, {vars, -6, false}, {vars, 6, false}};
  for (const auto& c : cases) {
    m.clearErrors();
    m.status()->statusWord = Z8S_RUN;
    m.setD(1, static_cast<uint32_t>(c.v));
    EXPECT_EQ(m.run(c.p), c.ok) << c.v;
    if (!c.ok) ExpectRangeStop(m, 1, 2, c.p);
  }
}

// ---- Program control ---------------------------------------------------------------------------

TEST(InterpFlow, StartSuspendResumeStop) {
  VmMachine m;
  uint16_t plain = m.addProgram({68});
  uint16_t chart = m.addProgram({420, 0});
  m.program(chart).chartMarker = 1;
  auto exec = [&](std::vector<uint16_t> w) {
    w.push_back(68);
    return m.runFragment(w);
  };
  auto flags = [&](uint16_t p) { return m.program(p).flags; };

  m.program(plain).flags = 0;
  EXPECT_TRUE(exec({187, plain, 193, 1, plain, 187, plain, 188, plain, 193, 2, plain, 188, plain}));
  EXPECT_EQ(m.d(1), 1u);  // running
  EXPECT_EQ(m.d(2), 2u);  // suspended
  EXPECT_EQ(flags(plain), Z8PF_ACTIVE | Z8PF_SUSPENDED);
  EXPECT_TRUE(exec({190, plain, 193, 3, plain}));
  EXPECT_EQ(m.d(3), 1u);
  EXPECT_EQ(flags(plain), Z8PF_ACTIVE);
  m.lock(4) = Z8LOCK_32;
  m.setD(4, 77);
  m.setD(5, 9);
  EXPECT_TRUE(exec({188, plain, 189, plain, 200, 4, plain, 193, 5, plain}));
  EXPECT_EQ(flags(plain), 0);
  EXPECT_EQ(m.d(4), 77u);
  EXPECT_EQ(m.d(5), 0u);
  EXPECT_TRUE(exec({190, plain, 188, plain}));  // neither works on a stopped program
  EXPECT_EQ(flags(plain), 0);

  m.program(chart).flags = Z8PF_ACTIVE | Z8PF_SUSPENDED;
  EXPECT_TRUE(exec({189, chart, 187, chart}));
  EXPECT_EQ(flags(chart), Z8PF_ACTIVE | Z8PF_STOP_REQUESTED) << "a chart stops at its end";
  EXPECT_TRUE(m.run(chart));  // 420 completes the stop
  EXPECT_EQ(flags(chart), 0);
  EXPECT_TRUE(exec({187, chart}));
  EXPECT_EQ(flags(chart), Z8PF_INIT_PENDING);
}

// ---- Sequential function chart -------------------------------------------------------------------

// Steps 1, 2, 3 in a ring: 1 -> 2 when BOOL 10, 2 -> 3 when step 2 has been
// active 50 ms, 3 -> 1 when BOOL 11. Step 1 counts its active passes in
// DINT 1, its activations in DINT 2 and its deactivations in DINT 3; the
// chart end stops program 2 with it.
std::vector<uint16_t> ChartCode() {
  Asm a;
  a.op({419, 0, 1});
  a.op({412, 1}).rel("A1").rel("D1").rel("I1");
  a.label("N1").op({8, 1, 1, 10, 67}).rel("I1");
  a.label("A1").op({8, 2, 2, 10, 67}).rel("N1");
  a.label("D1").op({8, 3, 3, 10});
  a.label("I1").op({412, 2}).rel("I2").rel("I2").rel("I2");
  a.label("I2").op({412, 3}).rel("I3").rel("I3").rel("I3");
  a.label("I3");
  a.op({417}).rel("X1").op({1, 1, 107, 1, 10, 418, 1, 1, 2});
  a.label("X1").op({417}).rel("X2").op({2, 2});
  a.op({209, 1, 2, 29, 12, 1, 2, 107, 2, 12, 418, 2, 2, 3});
  a.label("X2").op({413}).rel("X3").op({3, 1, 3, 107, 3, 11, 414, 3, 1, 3, 415, 3, 1, 1});
  a.label("X3").op({208, 1, 1, 208, 2, 2, 208, 3, 3, 420, 1, 2});
  return a.build();
}

class Chart : public ::testing::Test {
 protected:
  void SetUp() override {
    chart = m.addProgram(ChartCode());
    other = m.addProgram({68});
    ASSERT_EQ(m.verify(), 0);
    m.program(chart).chartMarker = 1;
    m.program(chart).flags = Z8PF_INIT_PENDING;
    m.setD(10, 1);
    m.setT(2, 50);
  }
  // One cycle at the clock as the task runs it: only programs whose flags say so.
  bool Cycle(uint32_t clock) {
    m.status()->clock = clock;
    uint16_t f = m.program(chart).flags;
    if (!(f & (Z8PF_ACTIVE | Z8PF_INIT_PENDING)) || (f & Z8PF_SUSPENDED)) return true;
    return m.run(chart);
  }
  std::vector<uint16_t> States() const { return {Step(m, 1).state, Step(m, 2).state, Step(m, 3).state}; }
  VmMachine m;
  uint16_t chart = 0, other = 0;
};

TEST_F(Chart, StepsThroughItsStepsOverCycles) {
  EXPECT_TRUE(Cycle(1000));  // initial situation: step 1 activated and run once
  EXPECT_EQ(m.program(chart).flags, Z8PF_ACTIVE);
  EXPECT_EQ(States(), (std::vector<uint16_t>{1, 0, 0}));
  EXPECT_EQ(m.d(1), 1u);
  EXPECT_EQ(m.d(2), 1u);
  EXPECT_EQ(m.b(1), 1);
  EXPECT_EQ(Transition(m, 1)[0], 0);

  m.setB(10, 1);
  EXPECT_TRUE(Cycle(1010));  // transition 1 fires
  EXPECT_EQ(Step(m, 1).elapsed, 10u);
  EXPECT_EQ(States(), (std::vector<uint16_t>{3, 2, 0}));
  EXPECT_EQ(m.d(1), 2u);
  EXPECT_EQ((std::vector<uint8_t>{m.b(1), m.b(2), m.b(3)}), (std::vector<uint8_t>{1, 1, 0}));

  m.setB(10, 0);
  EXPECT_TRUE(Cycle(1020));  // step 1 leaves, step 2 becomes active; its time reads 0
  EXPECT_EQ(States(), (std::vector<uint16_t>{0, 1, 0}));
  EXPECT_EQ(m.d(3), 1u);
  EXPECT_EQ(m.d(1), 2u);
  EXPECT_EQ(m.t(1), 0u);
  EXPECT_EQ(Step(m, 2).lastTick, 1020u);

  EXPECT_TRUE(Cycle(1060));
  EXPECT_EQ(m.t(1), 40u);
  EXPECT_EQ(States(), (std::vector<uint16_t>{0, 1, 0}));
  EXPECT_TRUE(Cycle(1075));  // 55 ms: transition 2 fires
  EXPECT_EQ(m.t(1), 55u);
  EXPECT_EQ(States(), (std::vector<uint16_t>{0, 3, 2}));
  EXPECT_TRUE(Cycle(1080));
  EXPECT_EQ(States(), (std::vector<uint16_t>{0, 0, 1}));

  m.setB(11, 1);
  EXPECT_TRUE(Cycle(1090));  // transition 3 deactivates 3 and activates 1
  EXPECT_EQ(Transition(m, 3)[0], 1);
  EXPECT_EQ(States(), (std::vector<uint16_t>{2, 0, 3}));
  m.setB(11, 0);
  EXPECT_TRUE(Cycle(1100));
  EXPECT_EQ(States(), (std::vector<uint16_t>{1, 0, 0}));
  EXPECT_EQ(m.d(2), 2u);
  EXPECT_EQ(Step(m, 1).elapsed, 0u);
}

TEST_F(Chart, StopEndsEveryStepAndRestartSetsTheInitialSituation) {
  EXPECT_TRUE(Cycle(1000));
  m.program(other).flags = Z8PF_ACTIVE;
  EXPECT_TRUE(m.runFragment({189, chart, 187, chart, 68}));
  EXPECT_EQ(m.program(chart).flags, Z8PF_ACTIVE | Z8PF_STOP_REQUESTED);
  m.setB(10, 1);  // would fire, but a stop request disables every transition
  EXPECT_TRUE(Cycle(1010));
  EXPECT_EQ(States(), (std::vector<uint16_t>{0, 0, 0}));
  EXPECT_EQ(m.d(3), 1u);
  EXPECT_EQ(Transition(m, 1)[0], 0);
  EXPECT_EQ(m.program(chart).flags, 0);
  EXPECT_EQ(m.program(other).flags, Z8PF_ACTIVE | Z8PF_STOP_REQUESTED);
  uint32_t passes = m.d(1);
  EXPECT_TRUE(Cycle(1020));  // a stopped chart does not run
  EXPECT_EQ(m.d(1), passes);
  EXPECT_TRUE(m.runFragment({187, chart, 68}));
  m.setB(10, 0);
  EXPECT_TRUE(Cycle(1030));
  EXPECT_EQ(States(), (std::vector<uint16_t>{1, 0, 0}));
  EXPECT_EQ(m.d(2), 2u);
}

// With stop-after-firing set (debug stepping) the chart ends its cycle
// right after a transition fires and clears run and single step.
TEST_F(Chart, StopAfterFiring) {
  m.db()[Z8T_INTERP].usedEnd = 4;
  m.db()[Z8T_RECORDS12].usedEnd = 4;
  EXPECT_TRUE(m.runFragment({541, 0, 1, 540, 0, 7, 540, 2, 9, 68}));
  EXPECT_EQ(Transition(m, 1)[1], 0) << "only for code built for chart debugging";
  m.status()->optionFlags |= Z8O_EXT21_BIT1;
  EXPECT_TRUE(m.runFragment({541, 0, 1, 540, 0, 7, 540, 2, 9, 68}));
  EXPECT_EQ((std::vector<uint16_t>{Transition(m, 1)[1], Transition(m, 2)[1], Transition(m, 3)[1]}),
            (std::vector<uint16_t>{1, 1, 1}));
  EXPECT_EQ((std::vector<uint16_t>{Step(m, 1).debug, Step(m, 2).debug, Step(m, 3).debug}),
            (std::vector<uint16_t>{7, 9, 7}));
  EXPECT_EQ(Transition(m, 0)[1], 0);

  EXPECT_TRUE(Cycle(1000));
  m.setB(10, 1);
  m.status()->statusWord |= Z8S_STEP;
  EXPECT_TRUE(Cycle(1010));
  EXPECT_EQ(States(), (std::vector<uint16_t>{3, 2, 0}));
  EXPECT_FALSE(m.status()->statusWord & (Z8S_RUN | Z8S_STEP));
  EXPECT_EQ(m.b(2), 0) << "the rest of the pass did not run";
  m.status()->statusWord |= Z8S_RUN;
  EXPECT_TRUE(m.runFragment({541, 1, 0, 68}));
  EXPECT_EQ(Transition(m, 1)[1], 0);
  EXPECT_EQ(Transition(m, 2)[1], 1);
}

TEST(InterpFlow, StepStateAndTimeInstructions) {
  VmMachine m;
  m.status()->clock = 500;
  uint16_t p = m.addProgram({547, 1, 1, 547, 2, 3, 208, 1, 1, 208, 2, 3, 68});
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(Step(m, 1).state, 1);
  EXPECT_EQ(Step(m, 1).lastTick, 500u);
  EXPECT_EQ(Step(m, 2).state, 3);
  EXPECT_EQ(m.b(1), 1);
  EXPECT_EQ(m.b(2), 0);

  // Over midnight of the clock: last tick 86399990, now 10: 20 ms more.
  Step(m, 1) = Z8Record12{100, 86399990, 1, 0};
  m.status()->clock = 10;
  uint16_t read = m.addProgram({209, 3, 1, 68});
  EXPECT_TRUE(m.run(read));
  EXPECT_EQ(m.t(3), 120u);
  EXPECT_EQ(Step(m, 1).lastTick, 10u);
  // An inactive step is read as it stands.
  Step(m, 1).state = 0;
  m.status()->clock = 1000;
  EXPECT_TRUE(m.run(read));
  EXPECT_EQ(m.t(3), 120u);
  m.lock(3) = Z8LOCK_TIME;
  Step(m, 1).elapsed = 5;
  EXPECT_TRUE(m.run(read));
  EXPECT_EQ(m.t(3), 120u);

  // 548: k <> 0 brings the time up to date, k = 0 clears it; the tick follows.
  Step(m, 2) = Z8Record12{30, 900, 1, 0};
  uint16_t keep = m.addProgram({548, 2, 1, 68});
  uint16_t clear = m.addProgram({548, 2, 0, 68});
  EXPECT_TRUE(m.run(keep));
  EXPECT_EQ(Step(m, 2).elapsed, 130u);
  m.status()->clock = 1200;
  EXPECT_TRUE(m.run(clear));
  EXPECT_EQ(Step(m, 2).elapsed, 0u);
  EXPECT_EQ(Step(m, 2).lastTick, 1200u);
}

// ---- Status word ------------------------------------------------------------------------------------

TEST(InterpFlow, StatusWordInstructions) {
  const struct {
    uint16_t op, before, after;
  } cases[] = {
      {257, 0x010B, 0x0102},  // stop: run and single step cleared
      {258, 0x010A, 0x0101},  // run
      {259, 0x0009, 0x0101},  // one cycle
      {525, 0x0001, 0x0001},  // step while running: nothing
      {525, 0x0002, 0x010A},  // step
  };
  for (const auto& c : cases) {
    VmMachine m;
    uint16_t p = m.addProgram({c.op, 404, 1, 1, 68});
    m.status()->statusWord = c.before;
    EXPECT_TRUE(m.run(p));
    EXPECT_EQ(m.status()->statusWord, c.after) << c.op;
    EXPECT_EQ(m.b(1), 1) << "the program goes on";
  }
  VmMachine m;
  Z8VmStatus* st = m.status();
  st->maxExecTime = 900;
  st->overflowCount = 4;
  EXPECT_TRUE(m.runFragment({260, 0x0001, 0x86A0, 68}));
  EXPECT_EQ(st->cycleTime, 100000u);
  EXPECT_EQ(st->maxExecTime, 0u);
  EXPECT_EQ(st->overflowCount, 0u);
}

// ---- Trace recorder ----------------------------------------------------------------------------------

TEST(InterpFlow, TraceRecorderSetupAndCommands) {
  VmMachine m;
  Z8TraceRecorder* rec = TraceRecorder(m.db());
  ASSERT_NE(rec, nullptr);
  m.status()->clock = 4321;
  m.setB(5, 1);
  std::memset(rec, 0x5A, sizeof(*rec));
  std::vector<uint16_t> setup = {480, 0, 0x0703, 0, 100, 5, 6, 7, 8, 10};
  for (uint16_t i = 1; i <= 10; ++i) setup.push_back(i);
  setup.push_back(68);
  uint16_t p = m.addProgram(setup);
  ASSERT_EQ(m.verify(), 0);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(rec->flags, 0x0503);  // armed, start at once: recording and started
  EXPECT_EQ(rec->period, 100u);
  EXPECT_EQ(rec->lastSample, 4321u);
  EXPECT_EQ(rec->startTrigger, 5);
  EXPECT_EQ(rec->stopTrigger, 6);
  EXPECT_EQ(rec->lastStart, 1);
  EXPECT_EQ(rec->lastStop, 0);
  EXPECT_EQ(rec->startDelay, 7);
  EXPECT_EQ(rec->stopDelay, 8);
  EXPECT_EQ(std::vector<uint16_t>(rec->vars, rec->vars + 8), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(rec->samples[0], 0);
  EXPECT_EQ(rec->countLo, 0u);

  EXPECT_TRUE(m.runFragment({481, 0, 0, 68}));  // stop: stamped with the local date
  EXPECT_EQ(rec->flags, 0x0403);
  EXPECT_GE(rec->stopDate >> 16, 2000u);
  EXPECT_LT(rec->stopMs, 86400000u);
  EXPECT_TRUE(m.runFragment({481, 0, 1, 68}));  // already started: nothing
  EXPECT_EQ(rec->flags, 0x0403);

  // Armed only: the start command starts it and records the tick.
  EXPECT_TRUE(m.runFragment({480, 0, 0x0001, 0, 50, 0, 0, 0, 0, 0, 68}));
  EXPECT_EQ(rec->flags, 0x0001);
  m.status()->clock = 9000;
  EXPECT_TRUE(m.runFragment({481, 0, 1, 68}));
  EXPECT_EQ(rec->flags, 0x0501);
  EXPECT_EQ(rec->lastSample, 9000u);
}

// ---- Symbol run-time data ----------------------------------------------------------------------------

TEST(InterpFlow, SymbolRunTimeData) {
  z8test::SymbolSection s;
  s.runtimeData();
  s.add({"A", Z8TC_DINT, 1, 1, 0, 0, 0x0201});
  s.add({"B", Z8TC_DINT, 2});
  z8test::CodeBuilder cb;
  cb.section(16, s.build());
  z8test::Bytes image = cb.build();
  z8test::ValueTableSizes sizes;
  sizes.symbols = s.capacityValue();
  sizes.symbolEntry = s.entrySize();
  Z8STR_DBTABLE* db = z8test::CreateValueDb(sizes);
  ASSERT_NE(db, nullptr);
  z8_set_region(db, Z8_REGION_CODE, image.data(), image.size());
  CodeImage code{image.data(), image.size()};
  ASSERT_EQ(BuildSymbolTable(db, code), 0);
  auto run = [&](std::vector<uint16_t> w) {
    std::memcpy(z8_table(db, Z8T_PENDING_CODE), w.data(), w.size() * 2);
    return VmExecute(db, VmStatus(db), db[Z8T_PENDING_CODE].data, static_cast<uint32_t>(w.size() * 2), 0);
  };
  uint32_t* data = SymbolRunData(db, static_cast<Z8SymbolEntry*>(z8_element(db, Z8T_SYMBOLS, 0)));
  ASSERT_NE(data, nullptr);
  data[0] = 1;
  data[1] = 2;
  EXPECT_TRUE(run({568, Z8TC_UDINT, 1, 0x1122, 0x3344, 0x5566, 0x7788,  // storage class of DINT
                   568, Z8TC_DINT, 2, 1, 1, 1, 1,                       // no run-time data: nothing
                   68}));
  EXPECT_EQ((std::vector<uint32_t>{data[0], data[1], data[2], data[3]}),
            (std::vector<uint32_t>{1, 2, 0x11223344, 0x55667788}));
  EXPECT_TRUE(run({569, Z8TC_DINT, 1, 68}));
  EXPECT_EQ((std::vector<uint32_t>{data[0], data[1], data[2], data[3]}), (std::vector<uint32_t>{0, 0, 0, 0}));
  VmFreeDatabase(db);
}

// ---- An application of programs, a block and a named function -------------------------------------------

// Block handler: instance data {u32 calls}; arguments {in DINT, out DINT}:
// out := in x number of calls so far.
uint32_t Scale(uint16_t command, Z8STR_DBTABLE* db, void*, void* inst, const uint16_t* args) {
  if (command != 0) return 0;
  uint32_t calls = z8_rd32(inst) + 1;
  z8_wr32(inst, calls);
  auto* in = static_cast<uint8_t*>(z8_element(db, Z8T_VAR32, args[0]));
  auto* out = static_cast<uint8_t*>(z8_element(db, Z8T_VAR32, args[1]));
  z8_wr32(out, z8_rd32(in) * calls);
  return 1;
}

// Named function: the sum of its n DINT inputs into the result word at index n.
uint32_t Sum(uint16_t command, Z8STR_DBTABLE* db, void*, void*, const uint16_t* args) {
  if (command != 0) return 1;
  uint16_t n = args[-1];
  uint32_t sum = 0;
  for (uint16_t i = 0; i < n; ++i) sum += z8_rd32(z8_element(db, Z8T_VAR32, args[i]));
  z8_wr32(z8_element(db, Z8T_VAR32, args[n]), sum);
  return 1;
}

TEST(InterpFlow, ProgramsBlocksAndFunctionsPassValues) {
  VmMachine m;
  auto* inst = VmElement<Z8BlockInstance>(m.db(), Z8T_INSTANCES, 1);
  inst->handler = FbHandlerTag(&Scale);
  inst->instanceData = m.db()[Z8T_STRUCT].data + 16;
  VmElement<Z8CalledFunction>(m.db(), Z8T_BOUND_CLASSES, 1)->handler = FbHandlerTag(&Sum);
  // Program 1: d1 := 5; call 2; d4 := element 0 of the array at d5 (d6 = 0).
  // Program 2: d2 := scaled d1 (block 1); d3 := d1 + d2 (function 1); d5 := d3.
  uint16_t main = m.addProgram({271, 1, 0, 5, 423, 2, 56, 4, 5, 6, 68});
  m.addProgram({287, 1, 2, 1, 2, 286, 1, 2, 1, 2, 3, 45, 5, 3, 68});
  ASSERT_EQ(m.verify(), 0);
  EXPECT_TRUE(m.run(main));
  EXPECT_EQ(m.d(2), 5u);
  EXPECT_EQ(m.d(3), 10u);
  EXPECT_EQ(m.d(4), 10u);
  EXPECT_TRUE(m.run(main));
  EXPECT_EQ(m.d(2), 10u);
  EXPECT_EQ(m.d(4), 15u);
  EXPECT_EQ(m.depth(), 0);
}

}  // namespace
