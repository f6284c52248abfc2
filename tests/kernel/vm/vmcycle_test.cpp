// The machine's cycle on hand-built machines: run time and clock, running
// timers, the program lists with their resume rules, the status bits that
// stop, halt, step and run one cycle, the pending call, the I/O step's
// per-cycle block calls and the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vm_fixture.h"
#include "z8/registry.h"
#include "z8/resources.h"
#include "z8/vmclock.h"
#include "z8/vmcycle.h"
#include "z8/vmservices.h"

namespace {

using z8test::VmMachine;

constexpr uint16_t kOne = 30;  // a DINT that holds 1

// d[v] += 1
std::vector<uint16_t> Inc(uint16_t v) { return {8, v, v, kOne}; }

std::vector<uint16_t> Cat(std::vector<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- Block handlers that log their calls ----------------------------------------------

struct Call {
  int block;
  uint16_t command;
};
std::vector<Call> g_calls;
uint16_t g_clearOnExecute = 0;  // status bits a block clears when executed

template <int N>
uint32_t LoggingBlock(uint16_t command, Z8STR_DBTABLE* db, void*, void*, const uint16_t*) {
  if (command == Z8FB_IS_FUNCTION) return 1;
  g_calls.push_back({N, command});
  if (command == Z8FB_EXECUTE && g_clearOnExecute) VmStatus(db)->statusWord &= static_cast<uint16_t>(~g_clearOnExecute);
  return 0;
}

std::vector<Call> CallsOf(uint16_t command) {
  std::vector<Call> out;
  for (const Call& c : g_calls)
    if (c.command == command) out.push_back(c);
  return out;
}

// A hand-built machine with special programs, block instances and classes.
class CycleVm : public VmMachine {
 public:
  CycleVm() {
    g_calls.clear();
    g_clearOnExecute = 0;
    setD(kOne, 1);
  }

  // A special program {name, list}; names and lists lie in the structured area.
  void special(const std::string& name, const std::vector<uint16_t>& list) {
    uint32_t nameAt = place(name.c_str(), name.size() + 1);
    std::vector<uint16_t> l = list;
    l.push_back(0);
    uint32_t listAt = place(l.data(), l.size() * 2);
    Z8STR_DBTABLE& t = db()[Z8T_SPECIAL_PROGRAMS];
    auto* e = VmElement<Z8SpecialProgram>(db(), Z8T_SPECIAL_PROGRAMS, t.usedEnd);
    ASSERT_NE(e, nullptr);
    *e = Z8SpecialProgram{nameAt, listAt};
    t.usedEnd++;
  }

  void instance(uint16_t i, BlockHandler h, uint16_t flags = 0, uint16_t classIndex = 0) {
    auto* e = VmElement<Z8BlockInstance>(db(), Z8T_INSTANCES, i);
    ASSERT_NE(e, nullptr);
    *e = Z8BlockInstance{};
    e->handler = FbHandlerTag(h);
    e->flags = flags;
    e->classIndex = classIndex;
  }

  void knownClass(uint16_t i, BlockHandler h) {
    auto* e = VmElement<Z8KnownClass>(db(), Z8T_CLASSES, i);
    ASSERT_NE(e, nullptr);
    *e = Z8KnownClass{};
    e->handler = FbHandlerTag(h);
    e->flags = 1;
    db()[Z8T_CLASSES].usedEnd = static_cast<uint16_t>(i + 1);
  }

  uint32_t cycle(uint32_t clock) { return VmRunCycle(db(), clock); }
  uint16_t word() const { return status()->statusWord; }
  void setWord(uint16_t bits) { status()->statusWord = bits; }

 private:
  uint32_t place(const void* p, size_t n) {
    auto* area = static_cast<uint8_t*>(z8_table(db(), Z8T_STRUCT));
    std::memcpy(area + used_, p, n);
    uint32_t a = db()[Z8T_STRUCT].data + used_;
    used_ = static_cast<uint32_t>((used_ + n + 1) & ~1u);
    return a;
  }
  uint32_t used_ = 0;
};

// ---- Clock arithmetic -----------------------------------------------------------------------

TEST(VmCycleClock, ElapsedIsRightAcrossMidnight) {
  struct Case {
    uint32_t now, then, elapsed;
  } cases[] = {
      {700, 0, 700},       {10, 86399990, 20}, {0, 86399999, 1},
      {5000, 5000, 0},     {86399999, 0, 86399999},
  };
  for (const Case& c : cases) EXPECT_EQ(VmElapsed(c.now, c.then), c.elapsed) << c.now << " " << c.then;
}

// ---- Run time and clock ---------------------------------------------------------------------

TEST(VmCycleRunTime, FirstCycleStoresTheClockWholeSecondsMoveAndMidnightAdds) {
  CycleVm m;
  Z8VmStatus* st = m.status();
  EXPECT_EQ(m.cycle(50000), 0u);
  EXPECT_EQ(st->clock, 50000u);
  EXPECT_EQ(st->runTimeSeconds, 0u) << "the first cycle after the build adds nothing";
  EXPECT_EQ(st->runTimeMillis, 0u);

  // A remainder of 400 ms and a cycle 700 ms after the stored clock.
  st->runTimeMillis = 400;
  m.cycle(50700);
  EXPECT_EQ(st->runTimeSeconds, 1u);
  EXPECT_EQ(st->runTimeMillis, 100u);

  // A cycle 600 ms after a stored clock before midnight.
  m.cycle(86399700);
  EXPECT_EQ(st->runTimeSeconds, 86350u);
  EXPECT_EQ(st->runTimeMillis, 100u);
  m.cycle(300);
  EXPECT_EQ(st->runTimeSeconds, 86350u);
  EXPECT_EQ(st->runTimeMillis, 700u);
  EXPECT_EQ(st->clock, 300u);

  // Several seconds in one step keep the remainder below 1000.
  m.cycle(3900);
  EXPECT_EQ(st->runTimeSeconds, 86354u);
  EXPECT_EQ(st->runTimeMillis, 300u);
}

TEST(VmCycleRunTime, RunningTimersAdvanceAndWrapAtMidnight) {
  CycleVm m;
  m.setT(1, 86399000);
  m.setT(2, 0);
  m.cycle(86399500);
  ASSERT_TRUE(VmTimerStart(m.db(), m.db()[Z8T_TIME].data + 4 * 1));
  ASSERT_TRUE(VmTimerStart(m.db(), m.db()[Z8T_TIME].data + 4 * 2));
  m.cycle(86399900);
  EXPECT_EQ(m.t(1), 86399400u);
  EXPECT_EQ(m.t(2), 400u);
  m.cycle(200);  // across midnight
  EXPECT_EQ(m.t(1), 86399700u);
  EXPECT_EQ(m.t(2), 700u);
  m.cycle(499);
  EXPECT_EQ(m.t(1), 86399999u);
  m.cycle(500);
  EXPECT_EQ(m.t(1), 0u) << "a TIME value wraps to 0";
  EXPECT_EQ(m.t(2), 1000u);
  m.cycle(500);
  EXPECT_EQ(m.t(2), 1000u) << "an unchanged clock leaves the value";
}


// ---- Program lists ---------------------------------------------------------------------------

// Without special programs every runnable program of table 4 runs while run
// is set; programs whose flags say otherwise are passed over.
TEST(VmCyclePrograms, TableProgramsRunWhileRunIsSet) {
  CycleVm m;
  uint16_t a = m.addProgram(Cat({Inc(1), {68}}));
  uint16_t b = m.addProgram(Cat({Inc(2), {68}}));
  uint16_t c = m.addProgram(Cat({Inc(3), {68}}));
  uint16_t d = m.addProgram(Cat({Inc(4), {68}}));
  m.program(b).flags = Z8PF_INIT_PENDING;           // runs
  m.program(c).flags = Z8PF_ACTIVE | Z8PF_SUSPENDED;  // suspended
  m.program(d).flags = 0;                             // not started
  (void)a;
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(m.cycle(1000 + k), 0u);
  EXPECT_EQ(m.d(1), 3u);
  EXPECT_EQ(m.d(2), 3u);
  EXPECT_EQ(m.d(3), 0u);
  EXPECT_EQ(m.d(4), 0u);
  EXPECT_EQ(m.status()->cycleCounter, 3u);

  // Without run nothing runs and the counter stays; one cycle runs once.
  m.setWord(m.word() & ~Z8S_RUN);
  m.cycle(2000);
  EXPECT_EQ(m.d(1), 3u);
  EXPECT_EQ(m.status()->cycleCounter, 3u);
  m.setWord(m.word() | Z8S_ONE_CYCLE);
  m.cycle(2010);
  EXPECT_EQ(m.d(1), 4u);
  EXPECT_EQ(m.status()->cycleCounter, 4u);
  EXPECT_FALSE(m.word() & Z8S_ONE_CYCLE);
  m.cycle(2020);
  EXPECT_EQ(m.d(1), 4u);
}

// "@@B" runs once, in the first cycle, before the cycle list (entry 0);
// programs that no list names never run.
TEST(VmCyclePrograms, BeginProgramOnceThenTheCycleList) {
  CycleVm m;
  uint16_t begin = m.addProgram(Cat({Inc(1), {8, 9, 2, kOne}, {68}}));  // d9 := d2 + 1
  uint16_t p1 = m.addProgram(Cat({Inc(2), {68}}));
  uint16_t p2 = m.addProgram(Cat({Inc(3), {68}}));
  uint16_t other = m.addProgram(Cat({Inc(4), {68}}));
  (void)other;
  m.special("CYC", {p1, p2});
  m.special("@@B", {begin});
  for (uint32_t k = 0; k < 5; ++k) m.cycle(100 * k);
  EXPECT_EQ(m.d(1), 1u);
  EXPECT_EQ(m.d(9), 1u) << "the begin program ran before the first cycle list";
  EXPECT_EQ(m.d(2), 5u);
  EXPECT_EQ(m.d(3), 5u);
  EXPECT_EQ(m.d(4), 0u);
  EXPECT_EQ(m.status()->cycleCounter, 5u);
}

// The begin program runs in the first cycle even when the machine starts
// without run; the cycle list then does not run and nothing is counted.
TEST(VmCyclePrograms, BeginProgramRunsWithoutRun) {
  CycleVm m;
  uint16_t begin = m.addProgram(Cat({Inc(1), {68}}));
  uint16_t p1 = m.addProgram(Cat({Inc(2), {68}}));
  m.special("CYC", {p1});
  m.special("@@B", {begin});
  m.setWord(Z8S_BUILT_LO | Z8S_BUILT_HI);
  m.cycle(0);
  m.cycle(10);
  EXPECT_EQ(m.d(1), 1u);
  EXPECT_EQ(m.d(2), 0u);
  EXPECT_EQ(m.status()->cycleCounter, 0u);
}

// A program that clears run (here through a block it calls) ends the walk:
// the programs after it wait for the next run.
TEST(VmCyclePrograms, ClearingRunEndsTheWalk) {
  for (bool specials : {false, true}) {
    SCOPED_TRACE(specials);
    CycleVm m;
    m.instance(1, LoggingBlock<1>);
    g_clearOnExecute = Z8S_RUN;
    uint16_t p1 = m.addProgram(Cat({Inc(1), {287, 1, 0}, {68}}));
    uint16_t p2 = m.addProgram(Cat({Inc(2), {68}}));
    if (specials) m.special("CYC", {p1, p2});
    m.cycle(0);
    EXPECT_EQ(m.d(1), 1u);
    EXPECT_EQ(m.d(2), 0u);
    EXPECT_EQ(m.status()->cycleCounter, 1u);
    m.cycle(10);
    EXPECT_EQ(m.d(1), 1u);
  }
}

// A break at a step marker ends the walk; the next run of the list enters it
// at the program that broke and continues behind the marker. With option
// 0x0002 the suspension is dropped and the list starts afresh.
TEST(VmCyclePrograms, ResumeAfterABreakOrAbandonIt) {
  for (bool abandon : {false, true}) {
    for (bool specials : {false, true}) {
      SCOPED_TRACE(std::to_string(abandon) + std::to_string(specials));
      CycleVm m;
      uint16_t p1 = m.addProgram(Cat({Inc(1), {68}}));
      uint16_t p2 = m.addProgram(Cat({Inc(2), {508, 7}, Inc(3), {68}}));
      uint16_t p3 = m.addProgram(Cat({Inc(4), {68}}));
      if (specials) m.special("CYC", {p1, p2, p3});
      if (abandon) m.status()->optionFlags |= Z8O_ABANDON_BREAK;
      m.setWord(m.word() | Z8S_STEP);
      m.cycle(0);
      EXPECT_EQ(m.d(1), 1u);
      EXPECT_EQ(m.d(2), 1u);
      EXPECT_EQ(m.d(3), 0u);
      EXPECT_EQ(m.d(4), 0u);
      EXPECT_EQ(m.status()->resumeProgram, p2);
      EXPECT_EQ(m.word() & (Z8S_RUN | Z8S_STEP | Z8S_ONE_CYCLE), Z8S_STEP)
          << "the break set one cycle, the end of the cycle cleared it";
      EXPECT_EQ(m.status()->cycleCounter, specials ? 0u : 1u);

      // Stopped at the break: nothing runs until the workbench lets it go on.
      m.cycle(10);
      EXPECT_EQ(m.d(1), 1u);
      m.setWord(static_cast<uint16_t>((m.word() & ~Z8S_STEP) | Z8S_ONE_CYCLE));
      m.cycle(20);
      EXPECT_EQ(m.d(1), abandon ? 2u : 1u);
      EXPECT_EQ(m.d(2), abandon ? 2u : 1u);
      EXPECT_EQ(m.d(3), 1u);
      EXPECT_EQ(m.d(4), 1u);
      EXPECT_EQ(m.status()->resumeProgram, 0);
      EXPECT_EQ(m.program(p2).resume, 0u);
    }
  }
}

// A break inside a called program resumes inside the callee, entered through
// the listed program at the bottom of the call stack.
TEST(VmCyclePrograms, ResumeInsideACalledProgram) {
  CycleVm m;
  uint16_t p1 = m.addProgram(Cat({Inc(1), {68}}));
  uint16_t p2 = m.addProgram(Cat({Inc(2), {423, 3}, Inc(5), {68}}));
  uint16_t callee = m.addProgram(Cat({Inc(3), {508, 1}, Inc(4), {68}}));
  ASSERT_EQ(callee, 3);
  m.special("CYC", {p1, p2});
  m.setWord(m.word() | Z8S_STEP);
  m.cycle(0);
  EXPECT_EQ(m.status()->resumeProgram, callee);
  EXPECT_EQ(m.depth(), 1);
  m.setWord(static_cast<uint16_t>((m.word() & ~Z8S_STEP) | Z8S_RUN));
  m.cycle(10);
  EXPECT_EQ(m.d(1), 1u) << "entered at the program that called";
  EXPECT_EQ(m.d(3), 1u);
  EXPECT_EQ(m.d(4), 1u);
  EXPECT_EQ(m.d(5), 1u);
  m.cycle(20);
  EXPECT_EQ(m.d(1), 2u);
  EXPECT_EQ(m.d(3), 2u);
  EXPECT_EQ(m.d(5), 2u);
  EXPECT_EQ(m.depth(), 0);
}

// A suspension whose program this list does not name is dropped; the list
// runs from its start with an empty call stack.
TEST(VmCyclePrograms, SuspensionOutsideTheListIsDropped) {
  CycleVm m;
  uint16_t p1 = m.addProgram(Cat({Inc(1), {68}}));
  uint16_t p2 = m.addProgram(Cat({Inc(2), {508, 1}, Inc(3), {68}}));
  m.special("CYC", {p1});
  m.program(p2).resume = 5;
  m.status()->resumeProgram = p2;
  m.db()[Z8T_CALL_STACK].usedEnd = 2;
  m.cycle(0);
  EXPECT_EQ(m.d(1), 1u);
  EXPECT_EQ(m.status()->resumeProgram, 0);
  EXPECT_EQ(m.program(p2).resume, 0u);
  EXPECT_EQ(m.depth(), 0);
}

// ---- Status bits -----------------------------------------------------------------------------

// A cycle that finds the machine stopped or halted changes nothing of the
// run time, the clock, one cycle or the online-change flag; halt stops it.
TEST(VmCycleStatus, StoppedAndHaltedCyclesLeaveTheStateAlone) {
  for (uint16_t bit : {Z8S_STOPPED, Z8S_HALT}) {
    SCOPED_TRACE(bit);
    CycleVm m;
    uint16_t p = m.addProgram(Cat({Inc(1), {68}}));
    (void)p;
    m.cycle(1000);
    Z8VmStatus* st = m.status();
    st->runTimeMillis = 250;
    st->optionFlags |= Z8O_ONLINE_CHANGE;
    m.setWord(m.word() | bit | Z8S_ONE_CYCLE);
    EXPECT_EQ(m.cycle(1800), 1u);
    EXPECT_EQ(m.cycle(2600), 1u);
    EXPECT_EQ(st->clock, 1000u);
    EXPECT_EQ(st->runTimeMillis, 250u);
    EXPECT_EQ(st->runTimeSeconds, 0u);
    EXPECT_TRUE(m.word() & Z8S_ONE_CYCLE);
    EXPECT_TRUE(st->optionFlags & Z8O_ONLINE_CHANGE);
    EXPECT_EQ(m.d(1), 1u);
    EXPECT_TRUE(m.word() & Z8S_STOPPED);
    EXPECT_EQ((m.word() & Z8S_RUN) == 0, bit == Z8S_HALT) << "halt clears run, stopped leaves it";
    EXPECT_EQ(st->cycleCounter, 1u);

    // The first cycle that passes again clears one cycle and the flag.
    m.setWord(static_cast<uint16_t>(m.word() & ~(Z8S_STOPPED | Z8S_HALT | Z8S_RUN)));
    EXPECT_EQ(m.cycle(3000), 0u);
    EXPECT_FALSE(m.word() & Z8S_ONE_CYCLE);
    EXPECT_FALSE(st->optionFlags & Z8O_ONLINE_CHANGE);
    EXPECT_EQ(st->clock, 3000u);
    EXPECT_EQ(st->runTimeSeconds, 2u);
    EXPECT_EQ(st->runTimeMillis, 250u);
    EXPECT_EQ(m.d(1), 2u) << "one cycle ran the programs";
  }
}

// A machine halted at its build stops at its first cycle and never runs its
// begin program.
TEST(VmCycleStatus, HaltedMachineNeverRunsTheBeginProgram) {
  CycleVm m;
  uint16_t begin = m.addProgram(Cat({Inc(1), {68}}));
  uint16_t p = m.addProgram(Cat({Inc(2), {68}}));
  m.special("CYC", {p});
  m.special("@@B", {begin});
  m.setWord(m.word() | Z8S_HALT);
  EXPECT_EQ(m.cycle(0), 1u);
  EXPECT_EQ(m.word() & (Z8S_RUN | Z8S_STOPPED), Z8S_STOPPED);
  m.setWord(static_cast<uint16_t>(m.word() & ~(Z8S_HALT | Z8S_STOPPED)) | Z8S_RUN);
  m.cycle(10);
  EXPECT_EQ(m.d(2), 1u);
  EXPECT_EQ(m.d(1), 1u) << "the first passing cycle is the first cycle after the start";
  m.cycle(20);
  EXPECT_EQ(m.d(1), 1u);
}

// An error stop in a program answers 1 from that cycle on.
TEST(VmCycleStatus, ErrorStopAnswersStopped) {
  CycleVm m;
  m.addProgram(Cat({Inc(1), {600}}));
  EXPECT_EQ(m.cycle(0), 1u);
  EXPECT_TRUE(m.word() & Z8S_STOPPED);
  EXPECT_EQ(m.cycle(10), 1u);
  EXPECT_EQ(m.d(1), 1u);
}

// ---- Pending call ------------------------------------------------------------------------------

TEST(VmCyclePending, RunsOnceAfterTheProgramsEvenWithoutRun) {
  CycleVm m;
  m.addProgram(Cat({{8, 2, 1, kOne}, {68}}));  // d2 := d1 + 1
  auto* buf = static_cast<uint16_t*>(z8_table(m.db(), Z8T_PENDING_CODE));
  std::vector<uint16_t> code = Cat({Inc(1), Inc(1), {68}});
  std::memcpy(buf, code.data(), code.size() * 2);
  m.status()->pendingLength = static_cast<uint16_t>(code.size() * 2 - 2);
  m.cycle(0);
  EXPECT_EQ(m.d(1), 2u);
  EXPECT_EQ(m.d(2), 1u) << "the programs ran first";
  EXPECT_EQ(m.status()->pendingLength, 0);
  m.cycle(10);
  EXPECT_EQ(m.d(1), 2u);

  m.setWord(m.word() & ~Z8S_RUN);
  m.status()->pendingLength = static_cast<uint16_t>(code.size() * 2 - 2);
  m.cycle(20);
  EXPECT_EQ(m.d(1), 4u);
  EXPECT_TRUE(m.errors().empty());
}

// A waiting length that the buffer cannot hold is refused with error 8.
TEST(VmCyclePending, LengthBeyondTheBufferIsRefused) {
  CycleVm m;
  m.status()->pendingLength = 65000;
  m.cycle(0);
  EXPECT_EQ(m.status()->pendingLength, 0);
  ASSERT_EQ(m.errors().size(), 1u);
  EXPECT_EQ(m.errors()[0].code, 8);
  EXPECT_FALSE(m.word() & Z8S_STOPPED);
}

// ---- I/O step --------------------------------------------------------------------------------

TEST(VmCycleIo, PerCycleCallsFollowTheStatusBits) {
  struct Case {
    uint16_t word;
    uint32_t options;
    uint32_t result;
    bool calls;
  } cases[] = {
      {Z8S_RUN, 0, 0, true},
      {0, 0, 0, true},  // run is no condition of the I/O step
      {Z8S_RUN | Z8S_STOPPED, 0, 1, false},
      {Z8S_RUN | Z8S_HALT, 0, 1, false},
      {Z8S_STEP, Z8O_STEP_SKIPS_IO, 0, false},
      {Z8S_STEP, 0, 0, true},
      {0, Z8O_STEP_SKIPS_IO, 0, true},
      {Z8S_STEP | Z8S_HALT, Z8O_STEP_SKIPS_IO, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.word) + " " + std::to_string(c.options));
    CycleVm m;
    m.instance(1, LoggingBlock<1>, Z8IF_PER_CYCLE);
    m.instance(2, LoggingBlock<2>);
    m.instance(3, LoggingBlock<3>, Z8IF_PER_CYCLE);
    m.setWord(c.word);
    m.status()->optionFlags = c.options;
    EXPECT_EQ(VmExchangeIo(m.db(), 0), c.result);
    std::vector<Call> calls = CallsOf(Z8FB_CYCLE_CALL);
    if (c.calls) {
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].block, 1);
      EXPECT_EQ(calls[1].block, 3);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(g_calls.size(), calls.size()) << "no other command";
    EXPECT_EQ(m.word(), c.word) << "the I/O step changes no status bit";
  }
}

// ---- Close -----------------------------------------------------------------------------------

TEST(VmCycleClose, EndProgramThenEndCommandsOnce) {
  CycleVm m;
  uint16_t end = m.addProgram(Cat({Inc(1), {68}}));
  uint16_t p = m.addProgram(Cat({Inc(2), {68}}));
  m.special("CYC", {p});
  m.special("@@E", {end});
  m.knownClass(0, LoggingBlock<10>);
  m.knownClass(1, LoggingBlock<11>);
  m.instance(1, LoggingBlock<1>, Z8IF_PER_CYCLE, 0);
  m.instance(2, LoggingBlock<2>, 0, 1);
  m.cycle(0);
  EXPECT_EQ(m.d(1), 0u);
  g_calls.clear();

  VmClose(m.db(), "z8_1.ret");
  EXPECT_EQ(m.d(1), 1u) << "the end program ran once";
  std::vector<std::pair<int, uint16_t>> seen;
  for (const Call& c : g_calls) seen.emplace_back(c.block, c.command);
  std::vector<std::pair<int, uint16_t>> want = {
      {1, Z8FB_CYCLE_CALL},                           // the I/O step behind the end program
      {1, Z8FB_END_INSTANCE}, {2, Z8FB_END_INSTANCE},  // every instance
      {10, Z8FB_END_CLASS},   {11, Z8FB_END_CLASS}};   // every known class
  EXPECT_EQ(seen, want);

  // A closed machine neither cycles nor exchanges nor closes again.
  g_calls.clear();
  EXPECT_EQ(VmRunCycle(m.db(), 10), 1u);
  EXPECT_EQ(VmExchangeIo(m.db(), 10), 1u);
  VmClose(m.db(), "z8_1.ret");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(m.d(2), 1u);
  EXPECT_EQ(m.d(1), 1u);
}

// A stopped machine skips the end program; a halted one is stopped instead.
// Both still end their blocks.
TEST(VmCycleClose, StoppedOrHaltedSkipTheEndProgram) {
  for (uint16_t bit : {Z8S_STOPPED, Z8S_HALT}) {
    SCOPED_TRACE(bit);
    CycleVm m;
    uint16_t end = m.addProgram(Cat({Inc(1), {68}}));
    m.special("CYC", {});
    m.special("@@E", {end});
    m.instance(1, LoggingBlock<1>, Z8IF_PER_CYCLE);
    m.setWord(m.word() | bit);
    VmClose(m.db(), nullptr);
    EXPECT_EQ(m.d(1), 0u);
    EXPECT_TRUE(m.word() & Z8S_STOPPED);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].command, Z8FB_END_INSTANCE);
  }
}

// Every entry of the resource table in use is released by its kind and zeroed.
std::vector<std::pair<uint16_t, uint32_t>> g_released;
void Release(Z8STR_DBTABLE*, Z8Resource* e) { g_released.emplace_back(e->kind, e->handle); }

TEST(VmCycleClose, ResourcesAreReleasedAndZeroed) {
  CycleVm m;
  g_released.clear();
  for (uint16_t k : {Z8RES_MEMORY, Z8RES_FILE, Z8RES_ARRAY, Z8RES_SOCKET}) VmSetResourceRelease(k, Release);
  auto put = [&](uint32_t i, Z8Resource r) { *VmElement<Z8Resource>(m.db(), Z8T_RESOURCES, i) = r; };
  put(0, {11, 4, 1, Z8RES_FILE});
  put(3, {12, 0, 1, Z8RES_SOCKET});
  put(5, {13, 64, 7, Z8RES_ARRAY});
  put(6, {14, 0, 0, Z8RES_FILE});   // free: tag 0
  put(127, {15, 8, 1, Z8RES_MEMORY});
  put(9, {16, 8, 1, 6});            // a kind without release: zeroed only
  VmClose(m.db(), nullptr);
  std::vector<std::pair<uint16_t, uint32_t>> want = {
      {Z8RES_FILE, 11}, {Z8RES_SOCKET, 12}, {Z8RES_ARRAY, 13}, {Z8RES_MEMORY, 15}};
  EXPECT_EQ(g_released, want);
  auto* t = static_cast<const uint8_t*>(z8_table(m.db(), Z8T_RESOURCES));
  EXPECT_EQ(std::count(t, t + Z8_RESOURCE_CAPACITY * Z8_RESOURCE_SIZE, 0), Z8_RESOURCE_CAPACITY * Z8_RESOURCE_SIZE - 2)
      << "only the free entry keeps its bytes";
  for (uint16_t k : {Z8RES_MEMORY, Z8RES_FILE, Z8RES_ARRAY, Z8RES_SOCKET}) VmSetResourceRelease(k, nullptr);
}

}  // namespace
