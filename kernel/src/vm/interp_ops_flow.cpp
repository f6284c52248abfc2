// Instructions that steer execution: absolute and conditional jumps, CASE
// tables, range checks, starting and stopping programs, the steps and
// transitions of sequential function charts, the status word, the trace
// recorder and the run-time data of symbols.
#include <algorithm>
#include <cstdint>

#include "interp_data.h"
#include "z8/recorder.h"
#include "z8/symbols.h"

namespace z8vm {
namespace {

// The displacement is signed and counts bytes from behind its own word, not from the start of the
// instruction. A word at offset 10 holding -4 leads to 12 - 4 = 8.
inline const uint8_t* Rel(const uint8_t* word) { return word + 2 + static_cast<int16_t>(z8_rd16(word)); }
// Offsets count bytes from the start of the running program. Call and Return replace r.codeStart,
// so the same offset means another place after either of them.
inline const uint8_t* Abs(const VmRun& r, uint16_t offset) { return r.codeStart + offset; }

// Without an entry the flags read as 0, so the callers see a program that is neither active nor
// asked to stop.
inline uint16_t ProgramFlags(VmRun& r) {
  const Z8ProgramEntry* e = FlagsEntry(r);
  return e ? e->flags : 0;
}
inline bool StopRequested(VmRun& r) { return (ProgramFlags(r) & Z8PF_STOP_REQUESTED) != 0; }

// ---- Jumps and range checks ------------------------------------------------------------

const uint8_t* JumpIfEqual(VmRun& r, const uint8_t* pc) {
  // The jump target is the first operand and the two variables follow it. Equality of the raw 32
  // bits gives the same answer for signed and unsigned values.
  if (Ld<uint32_t>(r.area[A32], W(pc, 1)) == Ld<uint32_t>(r.area[A32], W(pc, 2))) return Abs(r, W(pc, 0));
  return pc + 6;
}

const uint8_t* Case(VmRun& r, const uint8_t* pc) {
  // The selector is taken as an unsigned 16-bit number, so -1 becomes 65535 and can never be below
  // n.
  auto k = static_cast<uint16_t>(Ld<uint32_t>(r.area[A32], W(pc, 0)));
  uint16_t n = W(pc, 1);
  // The table of n absolute offsets begins at word 2. With n = 3, k = 2 reads word 4, while k = 3
  // goes on at pc + 10, right behind the table.
  if (k < n) return Abs(r, W(pc, 2 + k));
  return pc + 4 + 2u * n;
}

// The threaded form, inlined: CASE is frequent in loops.
const uint8_t* CaseStep(VmRun& r, const uint8_t* pc, const StepTable* t, uint8_t* a32, uint8_t* a8) {
  // Must choose the same target as Case. It reads through the a32 pointer it is handed and
  // dispatches the next instruction itself instead of returning to a loop.
  auto k = static_cast<uint16_t>(Ld<uint32_t>(a32, W(pc, 0)));
  uint16_t n = W(pc, 1);
  if (k < n) {
    Z8_TAIL return Dispatch(r, Abs(r, W(pc, 2 + k)), t, a32, a8);
  }
  Z8_TAIL return Dispatch(r, pc + 4 + 2u * n, t, a32, a8);
}

// Jumps only if none of the mask's bits is set; one matching bit is enough to fall through. A
// program without an entry has flags 0 and therefore jumps.
const uint8_t* JumpIfFlagsClear(VmRun& r, const uint8_t* pc) {
  if ((ProgramFlags(r) & W(pc, 0)) == 0) return Abs(r, W(pc, 1));
  return pc + 4;
}

// Each transition takes 4 bytes, two 16-bit words: the enable word, then the stop-after word.
// Transition 3 has them at bytes 12 and 14.
inline uint16_t* TransitionAt(const VmRun& r, uint16_t t) {
  return reinterpret_cast<uint16_t*>(r.transitions + 4u * t);
}
inline uint16_t& Enabled(const VmRun& r, uint16_t t) { return TransitionAt(r, t)[0]; }
inline uint16_t& StopAfter(const VmRun& r, uint16_t t) { return TransitionAt(r, t)[1]; }

const uint8_t* JumpIfNotEnabled(VmRun& r, const uint8_t* pc) {
  if (Enabled(r, W(pc, 0)) == 0) return Abs(r, W(pc, 1));
  return pc + 4;
}

// The 32-bit variable is cleared only on the path that jumps; without a stop request it keeps its
// value.
const uint8_t* JumpOnStopRequest(VmRun& r, const uint8_t* pc) {
  if (!StopRequested(r)) return pc + 4;
  St<uint32_t>(r.area[A32], W(pc, 0), 0);
  return Abs(r, W(pc, 1));
}

// Replaces the whole flags word, so bits missing from the operand are lost, a pending stop request
// included.
const uint8_t* SetFlags(VmRun& r, const uint8_t* pc) {
  if (Z8ProgramEntry* e = FlagsEntry(r)) e->flags = W(pc, 0);
  return pc + 2;
}

const uint8_t* SkipOne(VmRun&, const uint8_t* pc) { return pc + 2; }

const uint8_t* RangeCheck(VmRun& r, const uint8_t* pc) {
  auto v = static_cast<int32_t>(Ld<uint32_t>(r.area[A32], W(pc, 0)));
  // Both limits are inclusive. They are unsigned words widened to int, so they span 0 to 65535 and
  // a negative value always fails the lower one.
  if (v < W(pc, 1) || v > W(pc, 2)) return RangeFail(r, pc, W(pc, 0));
  return pc + 6;
}

// Here the limits are signed 32-bit variables and may be negative. If the lower one exceeds the
// upper one, every value fails.
const uint8_t* RangeCheckVars(VmRun& r, const uint8_t* pc) {
  auto v = static_cast<int32_t>(Ld<uint32_t>(r.area[A32], W(pc, 0)));
  auto lo = static_cast<int32_t>(Ld<uint32_t>(r.area[A32], W(pc, 1)));
  auto hi = static_cast<int32_t>(Ld<uint32_t>(r.area[A32], W(pc, 2)));
  if (v < lo || v > hi) return RangeFail(r, pc, W(pc, 0));
  return pc + 6;
}

// ---- Program control -------------------------------------------------------------------------

inline Z8ProgramEntry& Program(VmRun& r, uint16_t p) { return r.programs[p]; }

const uint8_t* StartProgram(VmRun& r, const uint8_t* pc) {
  Z8ProgramEntry& e = Program(r, W(pc, 0));
  // Only a program with no flags at all is started, so a repeated start does not disturb one that
  // is running, suspended or stopping. A chart program starts as pending, which lets InitialStep
  // or InitialSteps mark its first steps.
  if (e.flags == 0) e.flags = e.chartMarker ? Z8PF_INIT_PENDING : Z8PF_ACTIVE;
  return pc + 2;
}

const uint8_t* SuspendProgram(VmRun& r, const uint8_t* pc) {
  Z8ProgramEntry& e = Program(r, W(pc, 0));
  // The flags must be exactly active: a program that also has a stop request is not suspended.
  if (e.flags == Z8PF_ACTIVE) e.flags = Z8PF_ACTIVE | Z8PF_SUSPENDED;
  return pc + 2;
}

const uint8_t* ResumeProgram(VmRun& r, const uint8_t* pc) {
  Z8ProgramEntry& e = Program(r, W(pc, 0));
  if ((e.flags & (Z8PF_ACTIVE | Z8PF_SUSPENDED)) == (Z8PF_ACTIVE | Z8PF_SUSPENDED)) {
    e.flags &= static_cast<uint16_t>(~Z8PF_SUSPENDED);
  }
  return pc + 2;
}

const uint8_t* StopProgram(VmRun& r, const uint8_t* pc) {
  Z8ProgramEntry& e = Program(r, W(pc, 0));
  if (e.flags & Z8PF_ACTIVE) {
    // The suspension is lifted first, so that a chart program can run on, leave its steps and
    // reach ChartEnd, which clears its flags. A program without a chart marker stops at once with
    // flags 0.
    e.flags &= static_cast<uint16_t>(~Z8PF_SUSPENDED);
    e.flags = e.chartMarker ? static_cast<uint16_t>(e.flags | Z8PF_STOP_REQUESTED) : 0;
  }
  return pc + 2;
}

const uint8_t* ProgramState(VmRun& r, const uint8_t* pc) {
  uint16_t f = Program(r, W(pc, 1)).flags;
  // Gives 1 only for flags that are exactly active, otherwise just the suspended bit. An active
  // program with a stop request that is not suspended therefore reads 0.
  St<uint32_t>(r.area[A32], W(pc, 0), f == Z8PF_ACTIVE ? 1u : (f & Z8PF_SUSPENDED));
  return pc + 4;
}

// ---- Chart steps and transitions --------------------------------------------------------------

enum : uint16_t { kInactive = 0, kActive = 1, kToActivate = 2, kToDeactivate = 3 };

inline Z8Record12& Step(const VmRun& r, uint16_t s) { return *reinterpret_cast<Z8Record12*>(r.steps + 12u * s); }
inline uint32_t Tick(const VmRun& r) { return r.st->clock; }

void UpdateElapsed(Z8Record12& s, uint32_t now) {
  if (s.lastTick == now) return;
  // Adding kDayMs before subtracting covers a clock that has wrapped. With elapsed 1000, lastTick
  // kDayMs - 100 and now 50, the sum is kDayMs + 1150, which leaves 1150. The elapsed time itself
  // also wraps at kDayMs.
  int64_t v = (static_cast<int64_t>(s.elapsed) + now + kDayMs - s.lastTick) % kDayMs;
  if (v < 0) v += kDayMs;
  s.elapsed = static_cast<uint32_t>(v);
  s.lastTick = now;
}

// The status word after a firing transition asked to stop (debug stepping).
const uint8_t* StopAfterFiring(VmRun& r) {
  r.st->statusWord &= 0xFFF6;
  return Leave(r, true);
}

const uint8_t* InitialStep(VmRun& r, const uint8_t* pc) {
  Z8ProgramEntry* e = FlagsEntry(r);
  // Runs once per start, because replacing the pending flag with active closes this branch. The
  // step is only marked here; StepHead makes it active when it gets there.
  if (e && e->flags == Z8PF_INIT_PENDING) {
    e->flags = Z8PF_ACTIVE;
    Z8Record12& s = Step(r, W(pc, 1));
    s.state = kToActivate;
    s.elapsed = 0;
  }
  return pc + 4;
}

const uint8_t* InitialSteps(VmRun& r, const uint8_t* pc) {
  uint16_t n = W(pc, 1);
  Z8ProgramEntry* e = FlagsEntry(r);
  if (e && e->flags == Z8PF_INIT_PENDING) {
    e->flags = Z8PF_ACTIVE;
    // The elapsed times need no reset here, since StepHead clears them when it activates each
    // step.
    for (unsigned i = 0; i < n; ++i) Step(r, W(pc, 2 + i)).state = kToActivate;
  }
  return pc + 4 + 2u * n;
}

// Step head (s, relA, relD, relI) before the step's actions.
const uint8_t* StepHead(VmRun& r, const uint8_t* pc) {
  Z8Record12& s = Step(r, W(pc, 0));
  switch (s.state) {
    case kInactive:
      return Rel(pc + 6);
    // The state turns active before the jump by relA, so the next pass takes the active case. A
    // stop request is not looked at here; it takes effect on that next pass.
    case kToActivate:
      s.elapsed = 0;
      s.lastTick = Tick(r);
      s.state = kActive;
      return Rel(pc + 2);
    case kActive:
      // While no stop is requested, the time is brought up to date and execution falls into the
      // code behind the head. With a stop request the step is left just as if a transition had
      // deactivated it, through relD.
      if (!StopRequested(r)) {
        UpdateElapsed(s, Tick(r));
        return pc + 8;
      }
      [[fallthrough]];
    case kToDeactivate:
      s.state = kInactive;
      return Rel(pc + 4);
    default:
      return pc + 8;
  }
}

// Transition enable from one step (rel, t, s) or a list (rel, t, n, s...).
const uint8_t* EnableFromStep(VmRun& r, const uint8_t* pc) {
  bool ok = Step(r, W(pc, 2)).state == kActive && !StopRequested(r);
  // The enable word is written in both cases, so a 1 from an earlier pass cannot linger when the
  // step is no longer active. A stop request keeps new transitions from being enabled.
  Enabled(r, W(pc, 1)) = ok ? 1 : 0;
  return ok ? pc + 6 : Rel(pc);
}

const uint8_t* EnableFromSteps(VmRun& r, const uint8_t* pc) {
  uint16_t n = W(pc, 2);
  bool ok = !StopRequested(r);
  // Every listed step must be active, and the first that is not ends the loop. An empty list
  // counts as fulfilled unless a stop is requested.
  for (unsigned i = 0; ok && i < n; ++i) ok = Step(r, W(pc, 3 + i)).state == kActive;
  Enabled(r, W(pc, 1)) = ok ? 1 : 0;
  return ok ? pc + 6 + 2u * n : Rel(pc);
}

const uint8_t* SetCondition(VmRun& r, const uint8_t* pc) {
  // Overwrites the enable word with the condition's byte; Fire, Deactivate and Activate treat any
  // nonzero value as true.
  Enabled(r, W(pc, 0)) = r.area[A8][W(pc, 1)];
  return pc + 4;
}

const uint8_t* Fire(VmRun& r, const uint8_t* pc) {
  uint16_t t = W(pc, 0);
  if (Enabled(r, t) == 0) return pc + 6;
  Step(r, W(pc, 1)).state = kToDeactivate;
  // Marking the target after the source matters when both are the same step: it ends as
  // to-activate and StepHead restarts it. Neither step changes over until its head runs.
  Step(r, W(pc, 2)).state = kToActivate;
  if (StopAfter(r, t) != 0) return StopAfterFiring(r);
  return pc + 6;
}

// Does not test the stop-after word; Activate does, once it has marked its own steps.
const uint8_t* Deactivate(VmRun& r, const uint8_t* pc) {
  uint16_t n = W(pc, 1);
  if (Enabled(r, W(pc, 0)) != 0) {
    for (unsigned i = 0; i < n; ++i) Step(r, W(pc, 2 + i)).state = kToDeactivate;
  }
  return pc + 4 + 2u * n;
}

const uint8_t* Activate(VmRun& r, const uint8_t* pc) {
  uint16_t t = W(pc, 0), n = W(pc, 1);
  if (Enabled(r, t) == 0) return pc + 4 + 2u * n;
  for (unsigned i = 0; i < n; ++i) Step(r, W(pc, 2 + i)).state = kToActivate;
  if (StopAfter(r, t) != 0) return StopAfterFiring(r);
  return pc + 4 + 2u * n;
}

// Looks only at the stop-after word, whether or not the transition is enabled.
const uint8_t* StopIfAsked(VmRun& r, const uint8_t* pc) {
  if (StopAfter(r, W(pc, 0)) != 0) return StopAfterFiring(r);
  return pc + 2;
}

const uint8_t* ChartEnd(VmRun& r, const uint8_t* pc) {
  Z8ProgramEntry* e = FlagsEntry(r);
  if (e && (e->flags & Z8PF_STOP_REQUESTED)) {
    uint16_t n = W(pc, 0);
    // A stopping chart passes its request on to the listed programs, but only to those active now.
    // Its own flags are then cleared, after which StartProgram can start it again.
    for (unsigned i = 0; i < n; ++i) {
      Z8ProgramEntry& p = Program(r, W(pc, 1 + i));
      if (p.flags & Z8PF_ACTIVE) p.flags |= Z8PF_STOP_REQUESTED;
    }
    e->flags = 0;
  }
  return Leave(r, true);
}

const uint8_t* StepActive(VmRun& r, const uint8_t* pc) {
  // Steps marked to activate or to deactivate count as active too; only the inactive state gives
  // 0.
  r.area[A8][W(pc, 0)] = Step(r, W(pc, 1)).state != kInactive ? 1 : 0;
  return pc + 4;
}

const uint8_t* StepTime(VmRun& r, const uint8_t* pc) {
  Z8Record12& s = Step(r, W(pc, 1));
  // Outside the active state the time stands still, so a step that has been left still reports how
  // long it last ran.
  if (s.state == kActive) UpdateElapsed(s, Tick(r));
  St<uint32_t>(r.area[ATIME], W(pc, 0), s.elapsed);
  return pc + 4;
}

const uint8_t* SetStepState(VmRun& r, const uint8_t* pc) {
  Z8Record12& s = Step(r, W(pc, 0));
  uint16_t k = W(pc, 1);
  s.state = k;
  // Setting a step directly to active bypasses the activation branch of StepHead, so its clock is
  // started here.
  if (k == kActive) {
    s.elapsed = 0;
    s.lastTick = Tick(r);
  }
  return pc + 4;
}

const uint8_t* SetStepTime(VmRun& r, const uint8_t* pc) {
  Z8Record12& s = Step(r, W(pc, 0));
  if (W(pc, 1) != 0) {
    UpdateElapsed(s, Tick(r));
  } else {
    s.elapsed = 0;
  }
  // Needed for the branch that zeroes the time: with an old lastTick the next update would add the
  // time from before the reset.
  s.lastTick = Tick(r);
  return pc + 4;
}

// Debug writes into steps and transitions, only for code built for them.
inline bool ChartDebug(const VmRun& r) { return (r.st->optionFlags & Z8O_EXT21_BIT1) != 0; }

// Index 0 names every entry 1 .. used end - 1 of the table.
template <typename Set>
void ForEntries(const VmRun& r, unsigned table, uint16_t i, Set set) {
  if (i != 0) {
    set(i);
    return;
  }
  // The end is capped by the table's capacity so that the loop stays inside it. A used end of 5
  // with capacity 3 touches entries 1 and 2 only.
  uint32_t end = std::min<uint32_t>(r.db[table].usedEnd, TableCap(r, table));
  for (uint32_t k = 1; k < end; ++k) set(static_cast<uint16_t>(k));
}

const uint8_t* SetStepDebug(VmRun& r, const uint8_t* pc) {
  // Without the option bit the instruction does nothing, yet its operands are still skipped.
  if (ChartDebug(r) && r.steps) {
    uint16_t v = W(pc, 1);
    ForEntries(r, Z8T_RECORDS12, W(pc, 0), [&](uint16_t s) { Step(r, s).debug = v; });
  }
  return pc + 4;
}

const uint8_t* SetStopAfter(VmRun& r, const uint8_t* pc) {
  if (ChartDebug(r) && r.transitions) {
    uint16_t v = W(pc, 1);
    ForEntries(r, Z8T_INTERP, W(pc, 0), [&](uint16_t t) { StopAfter(r, t) = v; });
  }
  return pc + 4;
}

// ---- Status word ------------------------------------------------------------------------------------

template <uint16_t Keep, uint16_t Set>
const uint8_t* Status(VmRun& r, const uint8_t* pc) {
  // Keep clears bits before Set adds its own: 0xFFF6 drops bits 0 and 3, 0xFFF5 bits 1 and 3,
  // 0xFFF7 bit 3 alone. For example, 0x000B with 0xFFF6 and no Set leaves 0x0002.
  r.st->statusWord = static_cast<uint16_t>((r.st->statusWord & Keep) | Set);
  return pc;
}

const uint8_t* StepRequest(VmRun& r, const uint8_t* pc) {
  // Ignored while the run bit is set; a step can only be requested from a halted state.
  if (!(r.st->statusWord & Z8S_RUN)) r.st->statusWord |= Z8S_STEP | Z8S_ONE_CYCLE;
  return pc;
}

const uint8_t* SetCycleTime(VmRun& r, const uint8_t* pc) {
  r.st->cycleTime = Imm<uint32_t, 2>(pc);
  // The longest execution time and the overflow count start again, so figures gathered under the
  // old cycle time do not carry over.
  r.st->maxExecTime = 0;
  r.st->overflowCount = 0;
  return pc + 4;
}

// ---- Trace recorder and symbol run-time data -------------------------------------------------------------

const uint8_t* RecorderSetup(VmRun& r, const uint8_t* pc) {
  TraceRecorderSetup(r.db, reinterpret_cast<const uint16_t*>(pc));
  // Nine fixed words take 18 bytes, and the last of them, word 8, counts the words that follow. A
  // count of 2 gives a length of 22 bytes.
  return pc + 18 + 2u * W(pc, 8);
}

const uint8_t* RecorderCommand(VmRun& r, const uint8_t* pc) {
  TraceRecorderCommand(r.db, W(pc, 1) != 0);
  return pc + 4;
}

const uint8_t* SetSymbolData(VmRun& r, const uint8_t* pc) {
  CodeImage code = VmRunningCode(r.db);
  // The same first two words address both pieces of data; the two 32-bit values at bytes 4 and 8
  // go to one setter each.
  SetSymbolData2(r.db, code, W(pc, 0), W(pc, 1), Imm<uint32_t, 2>(pc + 4));
  SetSymbolData3(r.db, code, W(pc, 0), W(pc, 1), Imm<uint32_t, 2>(pc + 8));
  return pc + 12;
}

const uint8_t* ClearSymbolData(VmRun& r, const uint8_t* pc) {
  CodeImage code = VmRunningCode(r.db);
  SetSymbolData2(r.db, code, W(pc, 0), W(pc, 1), 0);
  SetSymbolData3(r.db, code, W(pc, 0), W(pc, 1), 0);
  ResetSymbolData(r.db, code, W(pc, 0), W(pc, 1));
  return pc + 4;
}

// ---- Table rows ------------------------------------------------------------------------------------------

constexpr OpRow kRows[] = {
    // Jumps and range checks.
    {544, "Jdd", &JumpIfEqual, 0},
    {543, "dnJ", &Case, 0, &CaseStep},
    {545, "kJ", &JumpIfFlagsClear, 0},
    {550, "TJ", &JumpIfNotEnabled, 0},
    {551, "dJ", &JumpOnStopRequest, 0},
    {546, "k", &SetFlags, 0},
    {542, "k", &SkipOne, 0},
    {422, "dkk", &RangeCheck, 0},
    {570, "ddd", &RangeCheckVars, 0},
    // Program control.
    {187, "p", &StartProgram, 0},
    {188, "p", &SuspendProgram, 0},
    {189, "p", &StopProgram, 0},
    {190, "p", &ResumeProgram, 0},
    {193, "dp", &ProgramState, 0},
    {200, "Ldp", &LockChecked<&ProgramState, Z8LOCK_32, 2>, 0},
    // Chart steps and transitions.
    {419, "kS", &InitialStep, 0},
    {416, "knS", &InitialSteps, 0},
    {412, "Sjjj", &StepHead, 0},
    {417, "jTS", &EnableFromStep, 0},
    {413, "jTnS", &EnableFromSteps, 0},
    {107, "Tb", &SetCondition, 0},
    {418, "TSS", &Fire, 0},
    {414, "TnS", &Deactivate, 0},
    {415, "TnS", &Activate, 0},
    {549, "T", &StopIfAsked, 0},
    {420, "np", &ChartEnd, kOpNoFall},
    {208, "LbS", &LockChecked<&StepActive, Z8LOCK_8, 2>, 0},
    {209, "LtS", &LockChecked<&StepTime, Z8LOCK_TIME, 2>, 0},
    {547, "Sk", &SetStepState, 0},
    {548, "Sk", &SetStepTime, 0},
    {540, "Sk", &SetStepDebug, 0},
    {541, "Tk", &SetStopAfter, 0},
    // Status word: stop, run, one cycle, step; cycle time.
    {257, "", &Status<0xFFF6, 0>, 0},
    {258, "", &Status<0xFFF5, Z8S_RUN>, 0},
    {259, "", &Status<0xFFF7, Z8S_ONE_CYCLE>, 0},
    {525, "", &StepRequest, 0},
    {260, "K", &SetCycleTime, 0},
    // Trace recorder, symbol run-time data.
    {480, "kkKbbkknb", &RecorderSetup, 0},
    {481, "kk", &RecorderCommand, 0},
    {568, "kkKK", &SetSymbolData, 0},
    {569, "kk", &ClearSymbolData, 0},
};

// Handlers of this family stay calls of their own (see Threaded).
constexpr auto kThreaded = ThreadedRows<kRows, false>(std::make_index_sequence<std::size(kRows)>());

}  // namespace

// The rows and the threaded handlers are both generated from kRows in the same order, so one index
// fits both. A const at namespace scope is local to its source file by default, hence the extern.
extern const OpRowList kFlowOps = {kRows, std::size(kRows), kThreaded.data()};

}  // namespace z8vm
