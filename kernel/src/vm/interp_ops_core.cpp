// Instructions of the program run itself: returns and calls of programs,
// calls of standard functions, functions and blocks, waiting, the cycle
// divider, the loop guard, step markers and breakpoints, and the plain jumps.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "interp_internal.h"
#include "platform/log.h"
#include "z8/registry.h"
#include "z8/library.h"

namespace z8vm {
namespace {

constexpr uint32_t kLoopGuard = 1000000;

// State that a running program should never meet (a call stack or a
// structured offset that names nothing): error 8 and an error stop.
const uint8_t* BadState(VmRun& r, const uint8_t* pc) {
  VmPushError(r.db, 8, 0, ErrorPos(r, pc));
  return ErrorStop(r);
}

inline Z8ProgramEntry* Running(VmRun& r) {
  return r.program < r.programCap ? &r.programs[r.program] : nullptr;
}

inline uint32_t Offset(const VmRun& r, const uint8_t* p) { return static_cast<uint32_t>(p - r.codeStart); }

// Handlers are kept in tables 13 and 16 as registry tags.
BlockHandler FunctionHandler(const VmRun& r, uint16_t e) {
  if (e >= r.functionCap) return nullptr;
  return FbHandlerOf(z8_rd32(r.functions + sizeof(Z8CalledFunction) * e + offsetof(Z8CalledFunction, handler)));
}

struct Instance {
  BlockHandler handler;
  void* classData;
  void* instanceData;
};

Instance InstanceOf(const VmRun& r, uint16_t i) {
  if (i == 0 || i >= r.instanceCap) return {nullptr, nullptr, nullptr};
  Z8BlockInstance in;
  std::memcpy(&in, r.instances + sizeof(Z8BlockInstance) * i, sizeof(in));
  return {FbHandlerOf(in.handler), z8_resolve(r.db, in.classData), z8_resolve(r.db, in.instanceData)};
}

// The instance number stored in the structured-data area at the offset held
// by the 32-bit variable v; 0 when the offset lies outside the area.
uint16_t InstanceAt(const VmRun& r, uint16_t v) {
  uint32_t off = Ld<uint32_t>(r.area[A32], v);
  if (!r.structArea || r.structSize < 2 || off > r.structSize - 2) return 0;
  return z8_rd16(r.structArea + off);
}

// ---- Programs ------------------------------------------------------------------

const uint8_t* Return(VmRun& r, const uint8_t* pc) {
  uint16_t& depth = Depth(r);
  if (r.entryProgram == 0 || depth == 0) return Leave(r, true);
  if (depth >= r.stackCap) return BadState(r, pc);
  depth = static_cast<uint16_t>(depth - 1);
  Z8CallFrame f = r.stack[depth];
  ProgramCode c = CodeOf(r, f.program);
  if (!c.start || !InstructionStart(r, f.program, f.returnOffset)) return BadState(r, pc);
  r.codeStart = c.start;
  r.codeLength = c.length;
  r.program = f.program;
  return c.start + f.returnOffset;
}

const uint8_t* Call(VmRun& r, const uint8_t* pc) {
  uint16_t p = W(pc, 0);
  uint16_t& depth = Depth(r);
  if (depth >= r.st->stackDepth || depth + 1u >= r.stackCap) {
    VmPushError(r.db, 38, p, ErrorPos(r, pc));
    return ErrorStop(r);
  }
  ProgramCode c = CodeOf(r, p);
  if (!c.start) return BadState(r, pc);
  r.stack[depth] = Z8CallFrame{r.program, static_cast<uint16_t>(Offset(r, pc + 2))};
  depth = static_cast<uint16_t>(depth + 1);
  r.stack[depth].program = p;
  r.program = p;
  r.codeStart = c.start;
  r.codeLength = c.length;
  return c.start;
}

// ---- Standard functions, functions and blocks --------------------------------------

const uint8_t* CallStd(VmRun& r, const uint8_t* pc) {
  uint32_t n = W(pc, 1);
  if (!VmCallStdFunction(r.db, reinterpret_cast<const uint16_t*>(pc))) return ErrorStop(r);
  return pc + 4 + 2 * n;
}

// Not inlined: the list it hands over lives in its own frame.
[[gnu::noinline]] const uint8_t* CallFunction(VmRun& r, const uint8_t* pc) {
  uint32_t n = W(pc, 1);
  BlockHandler h = FunctionHandler(r, W(pc, 0));
  if (!h) return BadState(r, pc);
  if (h == &MissingFunctionHandler) {
    // The stand-in of a missing function zeroes the result by a type code
    // that it reads behind the result; this call carries none, so it gets
    // the result alone with no type, and never a word beyond the call.
    const uint16_t list[3] = {0, W(pc, 2 + n), 0};
    h(0, r.db, nullptr, nullptr, list + 1);
  } else {
    h(0, r.db, nullptr, nullptr, reinterpret_cast<const uint16_t*>(pc + 4));
  }
  return pc + 4 + 2 * (n + 1);
}

const uint8_t* RunInstance(VmRun& r, const uint8_t* pc, uint16_t number) {
  uint32_t n = W(pc, 1);
  Instance in = InstanceOf(r, number);
  if (!in.handler) {
    TracePrintf("Invalid FB index encoutered: %u", number);
    return ErrorStop(r);
  }
  in.handler(0, r.db, in.classData, in.instanceData, reinterpret_cast<const uint16_t*>(pc + 4));
  return pc + 4 + 2 * n;
}

const uint8_t* CallBlock(VmRun& r, const uint8_t* pc) { return RunInstance(r, pc, W(pc, 0)); }
const uint8_t* ArgTypeFailed(VmRun& r, const uint8_t* pc, const char* text) {
  TracePrintf("%s", text);
  VmPushError(r.db, 8, 0, ErrorPos(r, pc));
  return ErrorStop(r);
}

// The code check could not see which block a reference names, so a built-in
// block's argument words are held against its list here. Not inlined: the
// capacities it hands over live in its own frame.
[[gnu::noinline]] const uint8_t* CallBlockAt(VmRun& r, const uint8_t* pc) {
  uint16_t number = InstanceAt(r, W(pc, 0));
  if (const char* list = FbArgList(InstanceOf(r, number).handler)) {
    uint32_t caps[Z8_TABLE_COUNT];
    for (unsigned t = 0; t < Z8_TABLE_COUNT; ++t) caps[t] = r.db[t].rawSize ? 0 : r.db[t].capacity;
    if (CheckArgList(list, pc + 4, W(pc, 1), caps) != ArgListFault::None) {
      return ArgTypeFailed(r, pc, "Arguments do not fit the function block");
    }
  }
  return RunInstance(r, pc, number);
}

const uint8_t* CheckFunctionArgs(VmRun& r, const uint8_t* pc) {
  BlockHandler h = FunctionHandler(r, W(pc, 0));
  if (!h || h(9, r.db, nullptr, nullptr, nullptr) == 0) {
    return ArgTypeFailed(r, pc, "Argument type not supported by function");
  }
  return pc + 2;
}

const uint8_t* CheckBlockArgs(VmRun& r, const uint8_t* pc) {
  BlockHandler h = InstanceOf(r, InstanceAt(r, W(pc, 0))).handler;
  if (!h || h(9, r.db, nullptr, nullptr, nullptr) == 0) {
    return ArgTypeFailed(r, pc, "Argument type not supported by function block");
  }
  return pc + 2;
}

// ---- Waiting, divider, loop guard ------------------------------------------------------

const uint8_t* MarkResume(VmRun& r, const uint8_t* pc) {
  if (Z8ProgramEntry* e = Running(r)) e->resume = Offset(r, pc - 2) / 2;
  return pc;
}

const uint8_t* Wait(VmRun& r, const uint8_t* pc) {
  if (r.area[A8][W(pc, 0)] == 0) {
    SaveCallStack(r);
    return Leave(r, true);
  }
  if (Z8ProgramEntry* e = Running(r)) e->resume = 0;
  return pc + 2;
}

const uint8_t* Divider(VmRun& r, const uint8_t* pc) {
  uint16_t n = W(pc, 0);
  Z8ProgramEntry* e = Running(r);
  if (n > 1 && Depth(r) == 0 && e) {
    uint16_t c = e->divider;
    e->divider = static_cast<uint16_t>((c + 1u) % n);
    if (c != W(pc, 1)) return Leave(r, true);
  }
  return pc + 4;
}

const uint8_t* GuardStart(VmRun& r, const uint8_t* pc) {
  r.guardPos = pc;
  r.guardCode = r.codeStart;
  r.guardCount = kLoopGuard;
  return pc;
}

// Jumps back only into the program that started the guard; elsewhere the
// guard counts as run out.
const uint8_t* GuardBack(VmRun& r, const uint8_t* pc) {
  if (r.guardCount != 0 && r.guardCode == r.codeStart) {
    if (--r.guardCount != 0) return r.guardPos;
  } else {
    r.guardCount = 0;
  }
  St<uint32_t>(r.area[A32], W(pc, 0), 0);
  return pc + 2;
}

// ---- Debugging ----------------------------------------------------------------------------

const uint8_t* StepMarker(VmRun& r, const uint8_t* pc) {
  Z8VmStatus* st = r.st;
  auto at = static_cast<uint16_t>(Offset(r, pc - 2));
  if (!(st->statusWord & Z8S_STEP) && !VmCheckBreakpoint(r.db, r.program, at, W(pc, 0))) return pc + 2;
  st->statusWord = static_cast<uint16_t>((st->statusWord & 0xFFFE) | Z8S_STEP | Z8S_ONE_CYCLE);
  if (Z8ProgramEntry* e = Running(r)) e->resume = Offset(r, pc + 2) / 2;
  st->resumeProgram = r.program;
  st->resumeOffset = at;
  return Leave(r, false);
}

const uint8_t* SetBreakpoint(VmRun& r, const uint8_t* pc) {
  VmSetBreakpoint(r.db, W(pc, 0), W(pc, 1), W(pc, 2));
  return pc + 6;
}

const uint8_t* Nothing(VmRun&, const uint8_t* pc) { return pc; }

// ---- Jumps -----------------------------------------------------------------------------------

inline const uint8_t* Rel(const uint8_t* word) { return word + 2 + static_cast<int16_t>(z8_rd16(word)); }

const uint8_t* Jump(VmRun&, const uint8_t* pc) { return Rel(pc); }
const uint8_t* JumpIf(VmRun& r, const uint8_t* pc) { return r.area[A8][W(pc, 0)] != 0 ? Rel(pc + 2) : pc + 4; }
const uint8_t* JumpIfNot(VmRun& r, const uint8_t* pc) { return r.area[A8][W(pc, 0)] == 0 ? Rel(pc + 2) : pc + 4; }
const uint8_t* JumpAbs(VmRun& r, const uint8_t* pc) { return r.codeStart + W(pc, 0); }
const uint8_t* JumpAbsIf(VmRun& r, const uint8_t* pc) {
  return r.area[A8][W(pc, 0)] != 0 ? r.codeStart + W(pc, 1) : pc + 4;
}
const uint8_t* JumpAbsIfNot(VmRun& r, const uint8_t* pc) {
  return r.area[A8][W(pc, 0)] == 0 ? r.codeStart + W(pc, 1) : pc + 4;
}

constexpr OpRow kRows[] = {
    {68, "", &Return, kOpNoFall},
    {234, "", &Return, kOpNoFall},
    {423, "P", &Call, 0},
    {285, "F", &CallStd, 0},
    {286, "fN?", &CallFunction, 0},
    {287, "in?", &CallBlock, 0},
    {535, "dn?", &CallBlockAt, 0},
    {536, "f", &CheckFunctionArgs, 0},
    {537, "d", &CheckBlockArgs, 0},
    {506, "", &MarkResume, 0},
    {507, "b", &Wait, 0},
    {421, "kk", &Divider, 0},
    {564, "", &GuardStart, 0},
    {565, "d", &GuardBack, 0},
    {508, "k", &StepMarker, 0},
    {527, "kkk", &SetBreakpoint, 0},
    {526, "", &Nothing, 0},
    {534, "", &Nothing, 0},
    {67, "j", &Jump, kOpNoFall},
    {65, "bj", &JumpIf, 0},
    {66, "bj", &JumpIfNot, 0},
    {528, "J", &JumpAbs, kOpNoFall},
    {529, "bJ", &JumpAbsIf, 0},
    {530, "bJ", &JumpAbsIfNot, 0},
};

constexpr auto kThreaded = ThreadedRows<kRows, true>(std::make_index_sequence<std::size(kRows)>());

}  // namespace

extern const OpRowList kCoreOps = {kRows, std::size(kRows), kThreaded.data()};

}  // namespace z8vm
