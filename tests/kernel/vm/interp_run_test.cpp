// The program run: unknown opcodes, calls and returns, waits with the
// call stack saved, the depth limit, the loop guard, the cycle divider,
// step markers and breakpoints, jumps, and the calls of standard functions,
// functions and blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vm_fixture.h"
#include "z8/interp.h"
#include "z8/registry.h"

namespace {

using z8test::VmMachine;

using z8test::Rel;

// ---- Unknown opcodes -------------------------------------------------------------------

TEST(InterpRun, UnknownOpcodeQueuesErrorEightAndStops) {
  for (uint16_t op : {0, 15, 109, 391, 577, 0xFFFF}) {
    SCOPED_TRACE(op);
    VmMachine m;
    // The adds on either side show where the run ended: d1 is counted before the unknown opcode,
    // and d3 would be counted behind it.
    uint16_t p = m.addProgram({8, 1, 1, 2, op, 8, 3, 3, 2, 68});
    ASSERT_EQ(m.verify(), 0) << "an unknown opcode ends the walk like an error stop";
    m.setD(2, 1);
    // Both extra flags are set beforehand so that the check below can see the stop clear them
    // together with the run flag.
    m.status()->statusWord |= Z8S_BIT4 | Z8S_STEP;
    EXPECT_FALSE(m.run(p));
    EXPECT_EQ(m.d(1), 1u);
    EXPECT_EQ(m.d(3), 0u);
    auto e = m.errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, 8);
    EXPECT_EQ(e[0].arg16, op);
    // The high half is the byte offset just behind the opcode word: the opcode is word 4, at byte
    // 8, so 10 is reported. The low half is the program number.
    EXPECT_EQ(e[0].arg32, (10u << 16) | p);
    uint16_t sw = m.status()->statusWord;
    EXPECT_EQ(sw & (Z8S_RUN | Z8S_BIT4 | Z8S_STEP), 0);
    EXPECT_TRUE(sw & Z8S_STOPPED);
  }
}

// A fragment (program 0) meets the same error but leaves the status word.
TEST(InterpRun, UnknownOpcodeInAFragmentDoesNotStop) {
  VmMachine m;
  EXPECT_FALSE(m.runFragment({8, 1, 1, 2, 600}));
  ASSERT_EQ(m.errors().size(), 1u);
  EXPECT_EQ(m.errors()[0].arg16, 600);
  EXPECT_FALSE(m.status()->statusWord & Z8S_STOPPED);
  EXPECT_TRUE(m.status()->statusWord & Z8S_RUN);
}

TEST(InterpRun, FragmentRunsOnceAndIsCheckedFirst) {
  VmMachine m;
  m.setD(2, 5);
  EXPECT_TRUE(m.runFragment({8, 1, 1, 2, 68}));
  // d1 started at 0, so 5 means a single pass; a second one would have made it 10.
  EXPECT_EQ(m.d(1), 5u);
  // An operand outside its table: refused before anything runs.
  EXPECT_FALSE(m.runFragment({8, 1, 1, 2, 8, 1, 1, 999, 68}));
  // The first add of the refused fragment is sound in itself. That d1 is still 5 shows the whole
  // fragment is checked before its first instruction runs.
  EXPECT_EQ(m.d(1), 5u);
  ASSERT_EQ(m.errors().size(), 1u);
  EXPECT_EQ(m.errors()[0].code, 8);
  EXPECT_FALSE(m.status()->statusWord & Z8S_STOPPED);
}

TEST(InterpRun, SeventeenthErrorIsDropped) {
  VmMachine m;
  std::vector<uint16_t> w;
  // d3 is still 0, so each of the 17 divisions queues an error, one more than the queue takes.
  for (int i = 0; i < 17; ++i) w.insert(w.end(), {6, 1, 2, 3});
  w.push_back(68);
  uint16_t p = m.addProgram(w);
  EXPECT_TRUE(m.run(p));  // division errors never stop the program
  EXPECT_EQ(m.errors().size(), 16u);
  // The count stops with the queue at 16 and does not go on to count dropped errors.
  EXPECT_EQ(m.status()->errorCount, 16);
}

// ---- Calls ---------------------------------------------------------------------------------

TEST(InterpRun, CallAndReturnContinueAfterTheCall) {
  VmMachine m;
  uint16_t a = m.addProgram({423, 2, 8, 1, 1, 2, 423, 2, 68});
  uint16_t b = m.addProgram({8, 3, 3, 2, 68});
  // The calls in the first program carry the number 2 as a literal, so the second program must
  // really have landed in that entry.
  ASSERT_EQ(b, 2);
  ASSERT_EQ(m.verify(), 0);
  m.setD(2, 1);
  EXPECT_TRUE(m.run(a));
  EXPECT_EQ(m.d(1), 1u);
  // Two calls make two counts in d3, while the add between them runs once. Depth 0 afterwards
  // shows that both returns took their frame off again.
  EXPECT_EQ(m.d(3), 2u);
  EXPECT_EQ(m.depth(), 0);
}

TEST(InterpRun, CallBeyondTheDepthLimitStopsWithError38) {
  z8test::VmLayout l;
  // A limit of 2 allows three active programs, because the outermost one takes frame 0 without a
  // call.
  l.stackDepth = 2;
  VmMachine m(l);
  uint16_t a = m.addProgram({423, 2, 68});
  m.addProgram({423, 3, 68});
  m.addProgram({8, 1, 1, 2, 423, 4, 68});  // third level: its call fails
  // Never reached, but it must exist: the code check refuses a call to a program without code, and
  // the test wants the failure at run time.
  m.addProgram({8, 3, 3, 2, 68});
  ASSERT_EQ(m.verify(), 0);
  m.setD(2, 1);
  EXPECT_FALSE(m.run(a));
  EXPECT_EQ(m.d(1), 1u);
  EXPECT_EQ(m.d(3), 0u);
  auto e = m.errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, 38);
  EXPECT_EQ(e[0].arg16, 4);
  // The failing call is word 4 of program 3, at byte 8, so the reported offset is 10; arg16 names
  // the program that could not be called.
  EXPECT_EQ(e[0].arg32, (10u << 16) | 3u);
  EXPECT_TRUE(m.status()->statusWord & Z8S_STOPPED);
  // The stack is as it was before the call.
  EXPECT_EQ(m.depth(), 2);
  EXPECT_EQ(m.frame(0).program, 1);
  // The call takes two words, so the return lands at byte 4, right behind it.
  EXPECT_EQ(m.frame(0).returnOffset, 4);
  EXPECT_EQ(m.frame(1).program, 2);
  EXPECT_EQ(m.frame(2).program, 3);
}

// ---- Waiting ---------------------------------------------------------------------------------

// A wait inside a called program: the caller's save slot keeps the stack and
// the next run resumes inside the callee.
TEST(InterpRun, WaitInsideACalledProgramResumesThere) {
  VmMachine m;
  // d4 counts entries into the caller and d5 counts returns to it, so together they tell a resumed
  // run from one started afresh.
  uint16_t a = m.addProgram({8, 4, 4, 2, 423, 2, 8, 5, 5, 2, 68});
  // Counts its entries in d3, waits on b1, then counts in d1.
  m.addProgram({8, 3, 3, 2, 506, 507, 1, 8, 1, 1, 2, 68});
  ASSERT_EQ(m.verify(), 0);
  m.setD(2, 1);
  EXPECT_TRUE(m.run(a));
  // Two frames are saved, the caller's and the callee's, although the call depth itself is 1.
  EXPECT_EQ(m.program(a).savedDepth, 2);
  EXPECT_EQ(m.program(2).resume, 4u);  // word index of the 506
  // While b1 is 0 each run goes straight back to the wait: neither d4 nor d3 counts again, and d1
  // behind the wait stays 0.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(m.run(a));
  EXPECT_EQ(m.d(4), 1u);
  EXPECT_EQ(m.d(3), 1u);
  EXPECT_EQ(m.d(1), 0u);
  m.setB(1, 1);
  EXPECT_TRUE(m.run(a));
  EXPECT_EQ(m.d(1), 1u);
  EXPECT_EQ(m.d(5), 1u);  // back in the caller after the call
  EXPECT_EQ(m.program(a).savedDepth, 0);
  // Finishing clears the resume mark and the saved depth; otherwise the next run would begin in
  // the middle again.
  EXPECT_EQ(m.program(2).resume, 0u);
  EXPECT_EQ(m.depth(), 0);
}

TEST(InterpRun, WaitWithoutSaveSlotStartsTheCallerAgain) {
  VmMachine m;
  uint16_t a = m.addProgram({8, 4, 4, 2, 423, 2, 68});
  m.addProgram({8, 3, 3, 2, 506, 507, 1, 68});
  // Slot 0 stands for no slot. With nowhere to keep the stack, the wait loses the caller's
  // position and each run enters it from the top, which is why d4 reaches 2.
  m.program(a).saveSlot = 0;
  m.setD(2, 1);
  EXPECT_TRUE(m.run(a));
  EXPECT_TRUE(m.run(a));
  EXPECT_EQ(m.program(a).savedDepth, 0);
  EXPECT_EQ(m.d(4), 2u);
}

TEST(InterpRun, WaitAtTopLevelResumesAtTheMark) {
  VmMachine m;
  // 506 marks the place to resume and 507 waits on b1. The add before the mark counts once for
  // each full pass, the one between mark and wait on every run.
  uint16_t p = m.addProgram({8, 3, 3, 2, 506, 8, 4, 4, 2, 507, 1, 8, 1, 1, 2, 68});
  m.setD(2, 1);
  EXPECT_TRUE(m.run(p));
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(3), 1u);
  EXPECT_EQ(m.d(4), 2u);  // the code between the mark and the wait runs each time
  m.setB(1, 1);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(1), 1u);
  // The wait was passed in the run before, so this one starts at word 0; b1 is still set and it
  // goes through without waiting.
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(3), 2u);  // from the start again
}

// ---- Cycle divider and loop guard ---------------------------------------------------------------

TEST(InterpRun, DividerRunsEveryNthCycleFromTheFirst) {
  VmMachine m;
  // The first operand of 421 is the divisor. With 3, the code behind it runs in cycles 1, 4 and 7,
  // which gives the expected row 1, 1, 1, 2, 2, 2, 3.
  uint16_t p = m.addProgram({421, 3, 0, 8, 1, 1, 2, 68});
  uint16_t q = m.addProgram({421, 1, 5, 8, 3, 3, 2, 68});
  m.setD(2, 1);
  std::vector<uint32_t> seen;
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(m.run(p));
    EXPECT_TRUE(m.run(q));
    seen.push_back(m.d(1));
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(m.d(3), 7u);  // n <= 1 never skips
}

TEST(InterpRun, DividerInsideACallGoesOn) {
  VmMachine m;
  uint16_t a = m.addProgram({423, 2, 68});
  m.addProgram({421, 5, 3, 8, 1, 1, 2, 68});
  m.setD(2, 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(m.run(a));
  // In a called program the divider lets every run through despite its divisor of 5, and its
  // counter does not move.
  EXPECT_EQ(m.d(1), 3u);
  EXPECT_EQ(m.program(2).divider, 0);
}

TEST(InterpRun, LoopGuardEndsAnEndlessLoop) {
  VmMachine m;
  // 564 starts the guard and 565 jumps back to just behind it until the limit of one million
  // passes is reached.
  uint16_t p = m.addProgram({564, 8, 1, 1, 2, 565, 3, 8, 4, 4, 2, 68});
  ASSERT_EQ(m.verify(), 0);
  m.setD(2, 1);
  m.setD(3, 77);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(1), 1000000u);
  // d3 began at 77, so the 0 was written by 565 when it gave up looping. d4 then shows that the
  // run went on normally behind the loop.
  EXPECT_EQ(m.d(3), 0u);
  EXPECT_EQ(m.d(4), 1u);
}

// A back jump without a started guard, or into another program's guard, goes on.
TEST(InterpRun, LoopGuardOnlyJumpsWithinItsProgram) {
  VmMachine m;
  // The guard is started in the caller but the back jump sits in the callee. Jumping there would
  // leave the callee without a return, so 565 falls through and clears d3.
  uint16_t a = m.addProgram({564, 423, 2, 68});
  m.addProgram({8, 1, 1, 2, 565, 3, 68});
  // Here no guard was started at all, and the outcome is the same: one pass, with d5 cleared.
  uint16_t c = m.addProgram({8, 4, 4, 2, 565, 5, 68});
  m.setD(2, 1);
  m.setD(3, 9);
  m.setD(5, 9);
  EXPECT_TRUE(m.run(a));
  EXPECT_EQ(m.d(1), 1u);
  EXPECT_EQ(m.d(3), 0u);
  EXPECT_TRUE(m.run(c));
  EXPECT_EQ(m.d(4), 1u);
  EXPECT_EQ(m.d(5), 0u);
}

// ---- Step markers and breakpoints ---------------------------------------------------------------

TEST(InterpRun, SingleStepBreaksAtEveryMarkerAndResumes) {
  VmMachine m;
  // Each 508 is a step marker with its number. The first is at byte 0, the second at word 6 and so
  // at byte 12.
  uint16_t p = m.addProgram({508, 1, 8, 1, 1, 2, 508, 2, 8, 3, 3, 2, 68});
  m.setD(2, 1);
  Z8VmStatus* st = m.status();
  st->statusWord |= Z8S_STEP;
  EXPECT_FALSE(m.run(p));
  // A break takes the run flag away but keeps the step flag, so the next run breaks at the next
  // marker as well.
  EXPECT_EQ(st->statusWord & (Z8S_RUN | Z8S_STEP | Z8S_ONE_CYCLE), Z8S_STEP | Z8S_ONE_CYCLE);
  EXPECT_EQ(st->resumeProgram, p);
  EXPECT_EQ(st->resumeOffset, 0);
  // The reported offset is that of the marker in bytes, while resume is a word index behind it;
  // resuming on the marker itself would break there again without end.
  EXPECT_EQ(m.program(p).resume, 2u);
  EXPECT_EQ(m.d(1), 0u);

  EXPECT_FALSE(m.run(p));
  EXPECT_EQ(m.d(1), 1u);
  EXPECT_EQ(st->resumeOffset, 12);
  EXPECT_EQ(m.d(3), 0u);

  // The mask clears bits 1 and 3 before the run flag is set again. Execution goes on behind the
  // second marker, so d3 is counted and d1 is not counted twice.
  st->statusWord = static_cast<uint16_t>((st->statusWord & 0xFFF5) | Z8S_RUN);  // run again
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(1), 1u);
  EXPECT_EQ(m.d(3), 1u);
  // Reaching the end of the program also wipes the place of the last break.
  EXPECT_EQ(st->resumeProgram, 0);
}

// One breakpoint and its expected effect. Kind 1 stays after it has hit and kind 2 is used up by
// the hit, so staysSet is false for the one-shots, whose removal empties the table and drops the
// flag.
struct BreakCase {
  const char* name;
  uint16_t program, position, kind;  // program 0 here means "the program under test"
  bool breaks;
  uint16_t offset;  // byte offset of the marker where it breaks
  bool staysSet;
};

void CheckBreak(const BreakCase& c) {
  VmMachine m;
  // Takes entry 1, so the program under test becomes number 2 and a breakpoint on program 1 really
  // belongs to another program.
  m.addProgram({68});
  uint16_t p = m.addProgram({508, 7, 8, 1, 1, 2, 508, 9, 8, 3, 3, 2, 68});
  uint16_t prog = c.program ? c.program : p;
  VmSetBreakpoint(m.db(), prog, c.position, c.kind);
  ASSERT_TRUE(m.status()->statusWord & Z8S_BREAKPOINTS);
  m.setD(2, 1);
  EXPECT_EQ(m.run(p), !c.breaks);
  if (c.breaks) {
    EXPECT_EQ(m.status()->resumeOffset, c.offset);
    // d1 is counted between the two markers, so it tells which of them stopped the run.
    EXPECT_EQ(m.d(1), c.offset == 0 ? 0u : 1u);
  } else {
    EXPECT_EQ(m.d(3), 1u);
  }
  EXPECT_EQ(static_cast<bool>(m.status()->statusWord & Z8S_BREAKPOINTS), c.staysSet);
}

TEST(InterpRun, BreakpointsMatchTheirMarker) {
  // Position is a byte offset when a program is named, but the marker's number when the program is
  // 0xFFFF: 12 and 9 both mean the second marker.
  const BreakCase cases[] = {{"AtOffset", 0, 12, 1, true, 12, true},
                             {"AnyProgramByMarker", 0xFFFF, 9, 1, true, 12, true},
                             {"OtherProgram", 1, 0, 1, false, 0, true},
                             {"OneShotAtOffsetZeroStopsAtFirstMarker", 0, 0, 2, true, 0, false},
                             {"OneShotAtSecondMarker", 0, 12, 2, true, 12, false}};
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    CheckBreak(c);
  }
}

TEST(InterpRun, TracePointQueues68AndGoesOn) {
  VmMachine m;
  uint16_t p = m.addProgram({508, 7, 8, 1, 1, 2, 68});
  VmSetBreakpoint(m.db(), 0xFFFF, 7, 3);
  m.setD(2, 1);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(1), 1u);
  auto e = m.errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, 68);
  EXPECT_EQ(e[0].arg16, 0);
  // The entry reports the breakpoint's own fields, position 7 above and program 0xFFFF below, not
  // the number of the program that ran.
  EXPECT_EQ(e[0].arg32, (7u << 16) | 0xFFFFu);
}

TEST(InterpRun, SetBreakpointKeepsTheTableInStep) {
  VmMachine m;
  Z8VmStatus* st = m.status();
  VmSetBreakpoint(m.db(), 3, 10, 1);
  VmSetBreakpoint(m.db(), 3, 10, 2);  // an entry in use is not replaced by a one-shot
  EXPECT_EQ(st->breakpoints[0].kind, 1);
  VmSetBreakpoint(m.db(), 3, 10, 3);
  EXPECT_EQ(st->breakpoints[0].kind, 3);
  // Setting the same place again changed the kind in slot 0; slot 1 is still empty, so no second
  // entry was made.
  EXPECT_EQ(st->breakpoints[1].kind, 0);
  // Slot 0 is taken, so positions 0 to 14 fill slots 1 to 15 and the last five requests are
  // dropped.
  for (uint16_t i = 0; i < 20; ++i) VmSetBreakpoint(m.db(), 4, i, 1);  // full after 15 more
  EXPECT_EQ(st->breakpoints[15].position, 14);
  // Kind 0 removes the entry for that place. The flag stays because the other 15 entries are still
  // set.
  VmSetBreakpoint(m.db(), 3, 10, 0);
  EXPECT_EQ(st->breakpoints[0].kind, 0);
  EXPECT_EQ(st->breakpoints[0].program, 0);
  EXPECT_TRUE(st->statusWord & Z8S_BREAKPOINTS);
  // With all three values 0 the whole table is emptied, and the flag goes with it.
  VmSetBreakpoint(m.db(), 0, 0, 0);
  EXPECT_FALSE(st->statusWord & Z8S_BREAKPOINTS);
  for (const Z8Breakpoint& b : st->breakpoints) EXPECT_EQ(b.kind, 0);
  // Through the instruction as well.
  uint16_t p = m.addProgram({527, 5, 6, 1, 68});
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(st->breakpoints[0].program, 5);
  EXPECT_TRUE(st->statusWord & Z8S_BREAKPOINTS);
}

// ---- Locks -----------------------------------------------------------------------------------------

TEST(InterpRun, LocksCountEachVariableOnce) {
  VmMachine m;
  Z8VmStatus* st = m.status();
  VmLockVariable(m.db(), 3, Z8LOCK_32);
  VmLockVariable(m.db(), 3, Z8LOCK_32);
  // The count goes by variable and lock kind: the repeated 32-bit lock adds nothing, while an
  // 8-bit lock on the same index adds one.
  VmLockVariable(m.db(), 3, Z8LOCK_8);
  EXPECT_EQ(st->lockCount, 2u);
  EXPECT_EQ(m.lock(3), Z8LOCK_32 | Z8LOCK_8);
  EXPECT_TRUE(st->statusWord & Z8S_LOCKED);
  VmUnlockVariable(m.db(), 4, Z8LOCK_32);  // not locked: nothing
  EXPECT_EQ(st->lockCount, 2u);
  VmLockVariable(m.db(), 0, Z8LOCK_32);  // index 0 only moves the count
  EXPECT_EQ(st->lockCount, 3u);
  VmLockVariable(m.db(), 60000, Z8LOCK_32);  // outside the table: nothing
  EXPECT_EQ(st->lockCount, 3u);
  VmUnlockVariable(m.db(), 3, Z8LOCK_32);
  VmUnlockVariable(m.db(), 3, Z8LOCK_8);
  // Index 0 was locked with another kind, yet the count still drops from 1 to 0, because no bits
  // are compared there.
  VmUnlockVariable(m.db(), 0, Z8LOCK_8);
  EXPECT_EQ(st->lockCount, 0u);
  EXPECT_FALSE(st->statusWord & Z8S_LOCKED);
  VmLockVariable(m.db(), 5, Z8LOCK_TIME);
  VmUnlockAll(m.db());
  EXPECT_EQ(m.lock(5), 0);
  EXPECT_EQ(st->lockCount, 0u);
  EXPECT_FALSE(st->statusWord & Z8S_LOCKED);
}

// ---- Jumps ---------------------------------------------------------------------------------------------

// Sums 1..n with each conditional jump form closing the loop.
TEST(InterpRun, JumpFormsCloseALoop) {
  struct Form {
    uint16_t op;
    bool whenSet;
    bool absolute;
  } forms[] = {{65, true, false}, {66, false, false}, {529, true, true}, {530, false, true}};
  for (const Form& f : forms) {
    VmMachine m;
    // 0: d1 += d2; 8: d5 += d1; 16: flag := d3 > d1 (or d3 <= d1 with >= swapped); 24: jump to 0
    uint16_t cond = f.whenSet ? uint16_t{19} : uint16_t{27};
    uint16_t a = f.whenSet ? uint16_t{3} : uint16_t{1};
    uint16_t b = f.whenSet ? uint16_t{1} : uint16_t{3};
    // A relative target counts from the end of the jump. The jump starts at byte 24 and takes 6
    // bytes, so -30 leads back to byte 0.
    uint16_t target = f.absolute ? uint16_t{0} : Rel(-(24 + 6));
    uint16_t p = m.addProgram({8, 1, 1, 2, 8, 5, 5, 1, cond, 1, a, b, f.op, 1, target, 68});
    ASSERT_EQ(m.verify(), 0) << f.op;
    m.setD(2, 1);
    m.setD(3, 10);
    EXPECT_TRUE(m.run(p)) << f.op;
    EXPECT_EQ(m.d(1), 10u) << f.op;
    EXPECT_EQ(m.d(5), 55u) << f.op;
  }
}

TEST(InterpRun, UnconditionalJumpsSkipCode) {
  VmMachine m;
  // The relative jump ends at byte 4 and adds 8, passing the first add. At byte 12 the absolute
  // jump names byte 16, the second add, so d1 is counted once.
  uint16_t p = m.addProgram({67, 8, 8, 1, 1, 2, 528, 16, 8, 1, 1, 2, 526, 534, 68});
  ASSERT_EQ(m.verify(), 0);
  m.setD(2, 1);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(1), 1u);
}

// ---- Standard functions, functions and blocks ------------------------------------------------------

TEST(InterpRun, StandardFunctionCallWritesItsResult) {
  VmMachine m;
  // The 3 counts the result as well as the two inputs.
  uint16_t p = m.addProgram({285, 22, 3, 1, 2, 3, 8, 4, 4, 1, 68});  // d1 := MAX(d2, d3); d4 += d1
  ASSERT_EQ(m.verify(), 0);
  // A negative input shows that the comparison is signed; read as unsigned, -4 would win over 9.
  m.setD(2, static_cast<uint32_t>(-4));
  m.setD(3, 9);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(1), 9u);
  EXPECT_EQ(m.d(4), 9u);
}

TEST(InterpRun, FailingStandardFunctionStopsWithError17) {
  for (uint16_t index : {uint16_t{0}, uint16_t{16}, uint16_t{238}, uint16_t{239}, uint16_t{4000}}) {
    VmMachine m;
    uint16_t p = m.addProgram({285, index, 1, 1, 8, 4, 4, 1, 68});
    ASSERT_EQ(m.verify(), 0);
    EXPECT_FALSE(m.run(p)) << index;
    auto e = m.errors();
    ASSERT_EQ(e.size(), 1u) << index;
    EXPECT_EQ(e[0].code, 17);
    EXPECT_EQ(e[0].arg16, index);
    // Unlike the error for an unknown opcode, this one carries no place in arg32; the function's
    // index in arg16 is all it tells.
    EXPECT_EQ(e[0].arg32, 0u);
    EXPECT_TRUE(m.status()->statusWord & Z8S_STOPPED);
    EXPECT_FALSE(m.status()->statusWord & Z8S_RUN);
  }
}

// Handlers for the block tests, stored in the tables as registry tags.
struct Seen {
  uint16_t command = 0;
  void* classData = nullptr;
  void* instanceData = nullptr;
  std::vector<uint16_t> args;
  int calls = 0;
};
// Handlers are plain functions with no context of their own, so they leave what they saw here.
// SetUp resets it, which keeps one test's call from passing for another's.
Seen g_seen;

uint32_t Recording(uint16_t command, Z8STR_DBTABLE*, void* cls, void* inst, const uint16_t* args) {
  g_seen.command = command;
  g_seen.classData = cls;
  g_seen.instanceData = inst;
  g_seen.args.clear();
  // args points at the first argument and the count sits in the word before it, so the copy begins
  // at args - 1. A call without a list leaves args empty.
  if (args) g_seen.args.assign(args - 1, args + args[-1]);  // the count, then the list
  g_seen.calls++;
  return 1;
}
// Returning 0 reports failure, which makes the interpreter stop the program.
uint32_t Refusing(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*) { return 0; }

class InterpBlocks : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Seen{}; }

  // Instance i: its handler, class and instance data in the structured area.
  static void Instance(VmMachine& m, uint16_t i, BlockHandler h, uint32_t classOff, uint32_t instOff) {
    auto* rec = VmElement<Z8BlockInstance>(m.db(), Z8T_INSTANCES, i);
    uint32_t area = m.db()[Z8T_STRUCT].data;
    rec->handler = FbHandlerTag(h);
    // Both data fields take VM addresses. The handler is given host pointers, so the tests compare
    // against Area and not against these values.
    rec->classData = area + classOff;
    rec->instanceData = area + instOff;
  }
  static void Function(VmMachine& m, uint16_t e, BlockHandler h) {
    VmElement<Z8CalledFunction>(m.db(), Z8T_BOUND_CLASSES, e)->handler = FbHandlerTag(h);
  }
  static uint8_t* Area(VmMachine& m, uint32_t off) {
    return static_cast<uint8_t*>(z8_table(m.db(), Z8T_STRUCT)) + off;
  }
};

TEST_F(InterpBlocks, InstanceCallPassesItsDataAndArguments) {
  VmMachine m;
  Instance(m, 2, &Recording, 8, 16);
  uint16_t p = m.addProgram({287, 2, 3, 5, 6, 7, 8, 4, 4, 2, 68});
  ASSERT_EQ(m.verify(), 0);
  m.setD(2, 1);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(g_seen.command, 0);
  EXPECT_EQ(g_seen.classData, Area(m, 8));
  EXPECT_EQ(g_seen.instanceData, Area(m, 16));
  EXPECT_EQ(g_seen.args, (std::vector<uint16_t>{3, 5, 6, 7}));
  // The add behind the argument list ran, so the call stepped over exactly the words its count
  // announced.
  EXPECT_EQ(m.d(4), 1u);
}

TEST_F(InterpBlocks, InstanceByStructuredOffset) {
  VmMachine m;
  Instance(m, 3, &Recording, 0, 0);
  // d9 holds a byte offset into the structured area, and the 16-bit number found there, 3, picks
  // the instance.
  z8_wr16(Area(m, 20), 3);
  uint16_t p = m.addProgram({535, 9, 1, 4, 68});
  m.setD(9, 20);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.args, (std::vector<uint16_t>{1, 4}));
  // An offset outside the area names no instance: error stop, nothing queued.
  m.setD(9, 1000);
  EXPECT_FALSE(m.run(p));
  EXPECT_TRUE(m.errors().empty());
  EXPECT_TRUE(m.status()->statusWord & Z8S_STOPPED);
}

TEST_F(InterpBlocks, InstanceWithoutHandlerStops) {
  VmMachine m;
  uint16_t p = m.addProgram({287, 1, 0, 68});
  EXPECT_FALSE(m.run(p));
  EXPECT_TRUE(m.errors().empty());
  EXPECT_TRUE(m.status()->statusWord & Z8S_STOPPED);
}

TEST_F(InterpBlocks, FunctionCallPassesNPlusOneWords) {
  VmMachine m;
  Function(m, 1, &Recording);
  // The count says 2 but three words follow it. The handler sees 7 and 8, and the 9 must be
  // stepped over too, or it would be taken for the next opcode.
  uint16_t p = m.addProgram({286, 1, 2, 7, 8, 9, 8, 4, 4, 2, 68});
  ASSERT_EQ(m.verify(), 0);
  m.setD(2, 1);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(g_seen.args, (std::vector<uint16_t>{2, 7, 8}));
  EXPECT_EQ(m.d(4), 1u);
}

TEST_F(InterpBlocks, ArgumentTypeChecks) {
  VmMachine m;
  Function(m, 1, &Recording);
  Function(m, 2, &Refusing);
  Instance(m, 1, &Refusing, 0, 0);
  // The block check goes through two steps as well: d5 holds offset 4, and the word there names
  // instance 1.
  z8_wr16(Area(m, 4), 1);
  m.setD(5, 4);
  uint16_t ok = m.addProgram({536, 1, 68});
  uint16_t badFn = m.addProgram({536, 2, 68});
  uint16_t badBlock = m.addProgram({537, 5, 68});
  EXPECT_TRUE(m.run(ok));
  // Command 9 asks the handler about its arguments; an ordinary block call passes 0.
  EXPECT_EQ(g_seen.command, 9);
  for (uint16_t p : {badFn, badBlock}) {
    m.clearErrors();
    m.status()->statusWord = Z8S_RUN;
    EXPECT_FALSE(m.run(p));
    auto e = m.errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, 8);
    EXPECT_EQ(e[0].arg16, 0);
    EXPECT_EQ(e[0].arg32, (2u << 16) | p);
    EXPECT_TRUE(m.status()->statusWord & Z8S_STOPPED);
  }
}

// ---- Entry state ---------------------------------------------------------------------------------------

TEST(InterpRun, ProgramWithoutCodeIsRefused) {
  VmMachine m;
  m.addProgram({68});
  // Called directly because an entry without code cannot be made through addProgram. Each refusal
  // queues its own error, hence two in all.
  EXPECT_FALSE(VmExecute(m.db(), m.status(), 0, 0, 5));  // entry 5 has no code
  EXPECT_FALSE(VmExecute(m.db(), m.status(), 0, 0, 900));  // beyond the table
  EXPECT_EQ(m.errors().size(), 2u);
  EXPECT_TRUE(m.status()->statusWord & Z8S_STOPPED);
}

TEST(InterpRun, SaveSlotOutsideTheTableIsDropped) {
  VmMachine m;
  uint16_t a = m.addProgram({423, 2, 68});
  m.addProgram({506, 507, 1, 68});
  // The last entry of the stack table can hold one frame, but the wait has two to save. Nothing is
  // written past the table, and the run still succeeds.
  m.program(a).saveSlot = static_cast<uint16_t>(m.db()[Z8T_CALL_STACK].capacity - 1);
  EXPECT_TRUE(m.run(a));
  EXPECT_EQ(m.program(a).savedDepth, 0);
}

}  // namespace
