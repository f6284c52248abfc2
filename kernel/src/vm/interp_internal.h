// Inside the interpreter: the run state, the opcode table and the helpers
// that the opcode handlers share.
//
// Adding an instruction: write its handler (a function of the form OpFn,
// reading its operands at `pc`, answering the address of the next opcode or
// null to leave the run) and give it a row in its family's list. The row's
// operand shape is what the code check walks, so every operand a handler
// reads must be in the shape. A handler of a family whose handlers are
// inlined (see Threaded) that passes the address of one of its locals to
// another function is marked [[gnu::noinline]]. The arithmetic and
// comparisons are hot handlers (HotFn): they reach the 32-bit and 8-bit
// areas through the bases the dispatch keeps in registers.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "z8/database.h"
#include "z8/interp.h"

namespace z8vm {

constexpr unsigned kOpcodeCount = 577;  // opcodes 1..576; 0 is the unknown path

// Value areas in the order of their tables 6, 7, 8, 9, 10.
enum Area : unsigned { A8 = 0, A16, A32, A64, ATIME, kAreaCount };

struct ProgramCode {
  const uint8_t* start;
  uint32_t length;
};

// Everything one call of VmExecute reads once and keeps while it runs.
struct VmRun {
  Z8STR_DBTABLE* db;
  Z8VmStatus* st;
  uint8_t* area[kAreaCount];   // tables 6, 7, 8, 9, 10
  uint8_t* locks;              // table 5
  uint32_t lockCap;
  Z8ProgramEntry* programs;    // table 4
  uint32_t programCap;
  Z8CallFrame* stack;          // table 29
  uint32_t stackCap;
  uint8_t* instances;          // table 13 (20-byte records)
  uint32_t instanceCap;
  uint8_t* functions;          // table 16 (12-byte records)
  uint32_t functionCap;
  uint8_t* steps;              // table 20
  uint8_t* transitions;        // table 21
  uint8_t* references;         // table 26
  uint8_t* structArea;         // table 35
  uint32_t structSize;
  uint8_t* wstrIds;            // table 41
  const uint8_t* codeBase;     // region 2
  uint64_t codeSize;

  // Run state.
  const uint8_t* codeStart;    // code of the running program
  uint32_t codeLength;
  uint16_t program;            // running program
  uint16_t entryProgram;       // the program VmExecute was asked to run
  uint16_t flagsProgram;       // running at entry: whose flags charts and control use
  const uint8_t* fragment;     // program 0's code
  uint32_t fragmentLength;
  bool memberPending;
  uint32_t memberOffset;
  const uint8_t* guardPos;
  const uint8_t* guardCode;    // code start of the program that recorded it
  uint32_t guardCount;
  bool result;
};

using OpFn = const uint8_t* (*)(VmRun& r, const uint8_t* pc);
// A handler of the most frequent instructions: it reaches the 32-bit and
// 8-bit areas through the bases a32 and a8, which the threaded dispatch
// keeps in registers across a run (see Threaded). Plain arguments, no
// object holding them: an object whose address is taken would keep a frame
// alive in the sanitizer build and stop the jump to the next handler.
using HotFn = const uint8_t* (*)(VmRun& r, const uint8_t* pc, uint8_t* a32, uint8_t* a8);
// A threaded handler (see Threaded).
struct StepTable;
using StepFn = const uint8_t* (*)(VmRun& r, const uint8_t* pc, const StepTable* table, uint8_t* a32, uint8_t* a8);

// One row of the opcode table.
//
// Operand shape, one letter per operand word (or group):
//   b h d q t   variable index of the 8-bit, 16-bit, 32-bit, 64-bit, TIME area
//   s w         STRING (table 17), WSTRING (table 41) variable index
//   r S T       reference (26), chart step (20), transition (21) index
//   p i f       program (4), block instance (13), function entry (16) index
//   P           program that is called: an index whose entry has code
//   k c ?       immediate word, type-code literal, word not checked
//   K Q         32-bit (2 words), 64-bit (4 words) immediate
//   j J         relative jump (from the end of its word), absolute jump
//   vN          variable of the area named by the type code at operand N
//   uN          variable of the area named by the copy-area code at operand N
//               (1, 11, 2, 12, 4, 5, 19; any other code names no variable)
//   nX          a count n, then n operands of kind X
//   NX          a count n, then n + 1 operands of kind X
//   F           standard-function call: index, count, arguments checked
//               against the function's own signature
//   L           prefix: the next operand also indexes the lock table
enum OpFlags : uint8_t {
  kOpNoFall = 0x01,   // never goes on with the next instruction
};

struct OpInfo {
  const char* shape = nullptr;   // null: no instruction has this number
  OpFn fn = nullptr;             // null: the instruction is not built here
  uint8_t flags = 0;
};

// A family's rows; the table is assembled from the lists of all families.
struct OpRow {
  uint16_t op;
  const char* shape;
  OpFn fn;
  uint8_t flags;
  StepFn step = nullptr;  // its own threaded handler, where it has one (else Threaded<fn>)
};
struct OpRowList {
  const OpRow* rows;
  unsigned count;
  const StepFn* threaded;  // per row: the handler followed by the next one's dispatch
};
extern const OpRowList kCoreOps;     // program run, calls, waits, debugging
extern const OpRowList kArithOps;    // arithmetic, comparison, logic
extern const OpRowList kMoveOps;     // moves, arrays, constants, copies, conversions, locks
extern const OpRowList kRefOps;      // references
extern const OpRowList kFlowOps;     // jumps, program control, charts, status, recorder

// The table of all opcodes, index = opcode.
const OpInfo* OpTable();
// Opcodes that more than one row names (0 in a sound table).
unsigned OpTableDuplicates();

// The base of area A for a hot handler: the two it was handed, the others
// from the run.
template <Area A>
inline uint8_t* AreaBase(const VmRun& r, uint8_t* a32, uint8_t* a8) {
  if constexpr (A == A32) {
    return a32;
  } else if constexpr (A == A8) {
    return a8;
  } else {
    return r.area[A];
  }
}

// ---- Threaded dispatch --------------------------------------------------------
//
// Every handler ends by jumping straight to the handler of the next
// instruction: a sibling call through the table below, which is a jump in
// every build (the interpreter's files are compiled with optimisation and
// sibling calls on, see kernel/CMakeLists.txt), so a run takes no stack
// however long it is. The table has a handler for every 16-bit word, so no
// range test is needed; words that are no instruction take the
// unknown-opcode path. A handler that leaves the run answers null.

constexpr unsigned kDispatchSize = 0x10000;

// The dispatch table: a threaded handler per opcode word. Handlers pass it
// on to the next one, so that it stays in a register across the whole run.
struct StepTable {
  StepFn fn[kDispatchSize];
};
// Hidden: the kernel is linked statically, and its handlers reach the
// table by a fixed offset instead of through the symbol table.
extern StepTable g_steps __attribute__((visibility("hidden")));
// The table, filled before it is first used.
const StepTable* Steps();

#if defined(__clang__)
#define Z8_TAIL [[clang::musttail]]
#else
#define Z8_TAIL
#endif

// Runs the instruction at pc and everything after it; null at the end.
[[gnu::always_inline]] inline const uint8_t* Dispatch(VmRun& r, const uint8_t* pc, const StepTable* t, uint8_t* a32, uint8_t* a8) {
  Z8_TAIL return t->fn[z8_rd16(pc)](r, pc + 2, t, a32, a8);
}

template <OpFn F>
[[gnu::noinline]] const uint8_t* OutOfLine(VmRun& r, const uint8_t* pc) {
  return F(r, pc);
}

// Instruction F, then the next one. The table and the two area bases travel
// as arguments, so they stay in registers from one hot handler to the next;
// F itself works on the run, and the wrapper takes the table and the bases
// afresh after it (cheaper than keeping them across the calls that many of
// these handlers make). Handlers are inlined into their wrapper; a handler
// with a local whose address it passes on (which would keep the wrapper's
// frame alive and stop the jump to the next one) is marked noinline, or its
// family's rows use Inline = false, which keeps every handler a call of its
// own.
template <OpFn F, bool Inline>
const uint8_t* Threaded(VmRun& r, const uint8_t* pc, const StepTable* t, uint8_t* a32, uint8_t* a8) {
  pc = Inline ? F(r, pc) : OutOfLine<F>(r, pc);
  t = &g_steps;
  a32 = r.area[A32];
  a8 = r.area[A8];
  if (__builtin_expect(pc == nullptr, 0)) return nullptr;
  Z8_TAIL return t->fn[z8_rd16(pc)](r, pc + 2, t, a32, a8);
}

// Hot handler H, then the next one: H works on the bases held in registers.
template <HotFn H>
const uint8_t* ThreadedHot(VmRun& r, const uint8_t* pc, const StepTable* t, uint8_t* a32, uint8_t* a8) {
  pc = H(r, pc, a32, a8);
  if (__builtin_expect(pc == nullptr, 0)) return nullptr;
  Z8_TAIL return t->fn[z8_rd16(pc)](r, pc + 2, t, a32, a8);
}

// The plain form of a hot handler, for the opcode table.
template <HotFn H>
const uint8_t* Cold(VmRun& r, const uint8_t* pc) {
  return H(r, pc, r.area[A32], r.area[A8]);
}

// The threaded handlers of a family's rows, in row order (the table takes
// a row's own step where it has one).
template <const OpRow* Rows, bool Inline, size_t... I>
constexpr std::array<StepFn, sizeof...(I)> ThreadedRows(std::index_sequence<I...>) {
  return {{&Threaded<Rows[I].fn, Inline>...}};
}

// ---- Operand and value access -----------------------------------------------

inline uint16_t W(const uint8_t* pc, unsigned k) { return z8_rd16(pc + 2 * k); }

// Floating values move as their bit patterns: a floating local whose
// address is taken would keep a frame in the sanitizer build and stop the
// jump to the next handler.
template <typename T>
using BitsOf = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;

template <typename T>
inline T Ld(const uint8_t* base, uint16_t i) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::bit_cast<T>(Ld<BitsOf<T>>(base, i));
  } else {
    T v;
    std::memcpy(&v, base + static_cast<size_t>(i) * sizeof(T), sizeof(T));
    return v;
  }
}
template <typename T>
inline void St(uint8_t* base, uint16_t i, T v) {
  if constexpr (std::is_floating_point_v<T>) {
    St<BitsOf<T>>(base, i, std::bit_cast<BitsOf<T>>(v));
  } else {
    std::memcpy(base + static_cast<size_t>(i) * sizeof(T), &v, sizeof(T));
  }
}

// Error position of the instruction whose operands start at pc.
inline uint32_t ErrorPos(const VmRun& r, const uint8_t* pc) {
  return (static_cast<uint32_t>(pc - r.codeStart) << 16) | r.program;
}

// Reads the table addresses and the code region into r (false without a
// database or status header).
bool Bind(VmRun& r, Z8STR_DBTABLE* db, Z8VmStatus* st);

// Status := (status AND 0xFFF2) OR 0x0002 and leave the run with false.
const uint8_t* ErrorStop(VmRun& r);
// Leave the run with `done`.
inline const uint8_t* Leave(VmRun& r, bool done) {
  r.result = done;
  return nullptr;
}

// Code of a program entry (start null when the entry has no code in the
// code image).
ProgramCode CodeOf(const VmRun& r, uint16_t program);

// Call-stack depth (table 29's used count).
inline uint16_t& Depth(VmRun& r) { return r.db[Z8T_CALL_STACK].usedEnd; }

void SaveCallStack(VmRun& r);

// True when `offset` (bytes from the program's code start) is where one of
// program p's instructions starts, as the code check walked it. Returns and
// resumed runs go only there.
bool InstructionStart(const VmRun& r, uint16_t program, uint32_t offset);
// Takes the instruction starts of every program that walks (the code check
// keeps them itself when it passes).
void RecordStarts(Z8STR_DBTABLE* db);

// Holds `count` argument words (little-endian at `words`) against a
// signature or argument list (letters of the standard functions; see
// FbArgList). `caps` gives each table's capacity by table number.
enum class ArgListFault { None, TooFew, OutsideTable, UnknownKind };
ArgListFault CheckArgList(const char* list, const uint8_t* words, uint32_t count, const uint32_t* caps);

// ---- Handlers shared with the table ------------------------------------------

const uint8_t* OpUnknown(VmRun& r, const uint8_t* pc);

// Lock-checked form of F: skips the Words operands when the lock byte of
// operand 0 has Bit.
template <OpFn F, uint8_t Bit, unsigned Words>
const uint8_t* LockChecked(VmRun& r, const uint8_t* pc) {
  if (r.locks[W(pc, 0)] & Bit) return pc + 2 * Words;
  return F(r, pc);
}

}  // namespace z8vm
