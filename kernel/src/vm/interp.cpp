// The interpreter's entry and dispatch loop, and the services that the
// opcodes share: locks, breakpoints, call-stack save slots, STRING copies.
#include <algorithm>
#include <cstring>

#include "data/side_tables.h"
#include "interp_internal.h"
#include "z8/interp.h"
#include "z8/wstring.h"

namespace z8vm {
namespace {

// Runs programs and workbench fragments on the machine's database and provides services around a
// run. VmExecute has Bind resolve the tables into a VmRun, brings back a saved call stack, finds
// the code to run and hands it to Dispatch. A table that does not resolve gets a null base and,
// where one is asked for, capacity 0, so index checks against it fail. Locks and breakpoints keep
// summary bits in the status word, which must change together with their entries. The STRING
// helpers limit what they read to a record's length and capacity.
uint8_t* TableBase(Z8STR_DBTABLE* db, unsigned t, uint32_t* cap) {
  const Z8STR_DBTABLE& d = db[t];
  uint32_t bytes = z8_table_bytes(&d);
  uint8_t* base = bytes ? static_cast<uint8_t*>(z8_resolve_n(db, d.data, bytes)) : nullptr;
  if (cap) *cap = base ? (d.rawSize ? d.rawSize : d.capacity) : 0;
  return base;
}

bool AnyBreakpoint(const Z8VmStatus* st) {
  for (const Z8Breakpoint& b : st->breakpoints) {
    if (b.kind != 0) return true;
  }
  return false;
}

// The bit is worked out from the whole table, so removing one breakpoint leaves it set while
// another exists. VmCheckBreakpoint returns at once when it is clear.
void UpdateBreakpointBit(Z8VmStatus* st) {
  if (AnyBreakpoint(st)) {
    st->statusWord |= Z8S_BREAKPOINTS;
  } else {
    st->statusWord &= static_cast<uint16_t>(~Z8S_BREAKPOINTS);
  }
}

// A run whose entry state names no runnable code: error 8 with the program
// as argument and an error stop.
bool RefuseRun(VmRun& r, uint16_t program) {
  VmPushError(r.db, 8, 0, program);
  ErrorStop(r);
  return false;
}

// Frames of the live stack and of every save slot: the callers up to the
// depth limit and the running program.
inline uint32_t SlotFrames(const VmRun& r) { return r.st->stackDepth + 1u; }

// Moves the frames saved for a program back to the bottom of an empty live stack. With 3 frames
// saved in slot 17, entries 17 to 19 go to 0 to 2 and the depth becomes 2. Clearing savedDepth
// makes each copy good for one run.
void RestoreCallStack(VmRun& r, uint16_t program) {
  if (Depth(r) != 0 || program >= r.programCap) return;
  Z8ProgramEntry& e = r.programs[program];
  uint32_t slot = e.saveSlot;
  uint32_t saved = e.savedDepth;
  if (slot == 0 || saved == 0) return;
  // The first test keeps the read inside the table; the second keeps the frames from spilling over
  // the live part into the save slots.
  if (slot + saved > r.stackCap || saved > SlotFrames(r)) {  // a slot outside the table is dropped
    e.savedDepth = 0;
    return;
  }
  std::memmove(&r.stack[0], &r.stack[slot], saved * sizeof(Z8CallFrame));
  Depth(r) = static_cast<uint16_t>(saved - 1);
  e.savedDepth = 0;
}

// Characters of a record that may be read: its length, never beyond its capacity.
uint32_t Readable(const Z8String* s) { return s ? std::min(s->len, s->maxLen) : 0; }

}  // namespace

bool Bind(VmRun& r, Z8STR_DBTABLE* db, Z8VmStatus* st) {
  // Everything starts at zero, so fields that are not bound stay null or 0.
  std::memset(&r, 0, sizeof(r));
  r.db = db;
  r.st = st;
  if (!db || !st) return false;
  static constexpr unsigned kAreaTables[kAreaCount] = {Z8T_VAR8, Z8T_VAR16, Z8T_VAR32, Z8T_VAR64, Z8T_TIME};
  for (unsigned a = 0; a < kAreaCount; ++a) r.area[a] = TableBase(db, kAreaTables[a], nullptr);
  r.locks = TableBase(db, Z8T_LOCKS, &r.lockCap);
  r.programs = reinterpret_cast<Z8ProgramEntry*>(TableBase(db, Z8T_PROGRAMS, &r.programCap));
  // An entry size other than the structure's would make indexing land between entries; capacity 0
  // makes the index checks refuse the table instead.
  if (db[Z8T_PROGRAMS].elementSize != sizeof(Z8ProgramEntry)) r.programCap = 0;
  r.stack = reinterpret_cast<Z8CallFrame*>(TableBase(db, Z8T_CALL_STACK, &r.stackCap));
  if (db[Z8T_CALL_STACK].elementSize != sizeof(Z8CallFrame)) r.stackCap = 0;
  r.instances = TableBase(db, Z8T_INSTANCES, &r.instanceCap);
  r.functions = TableBase(db, Z8T_BOUND_CLASSES, &r.functionCap);
  r.steps = TableBase(db, Z8T_RECORDS12, nullptr);
  r.transitions = TableBase(db, Z8T_INTERP, nullptr);
  r.references = TableBase(db, Z8T_REFERENCES, nullptr);
  r.structArea = TableBase(db, Z8T_STRUCT, &r.structSize);
  r.wstrIds = TableBase(db, Z8T_WSTRING_IDS, nullptr);
  const Z8RegionEntry& code = z8_regions(db)->region[Z8_REGION_CODE];
  r.codeBase = code.base;
  r.codeSize = code.base ? code.size : 0;
  return true;
}

// The mask clears bits 0, 2 and 3 and keeps bit 1 and the upper ones, before the stop bit is set.
// The false result is what VmExecute returns.
const uint8_t* ErrorStop(VmRun& r) {
  r.st->statusWord = static_cast<uint16_t>((r.st->statusWord & 0xFFF2) | Z8S_STOPPED);
  r.result = false;
  return nullptr;
}

// Program 0 stands for the fragment of this run. Others must lie wholly in the code region and
// hold at least one halfword; a null start tells the caller there is nothing to run.
ProgramCode CodeOf(const VmRun& r, uint16_t program) {
  if (program == 0) return {r.fragment, r.fragmentLength};
  if (program >= r.programCap) return {nullptr, 0};
  const Z8ProgramEntry& e = r.programs[program];
  uint32_t off = z8_addr_offset(e.code);
  // The offset is compared first so that the subtraction cannot wrap. With 100 bytes of code and
  // offset 90, a length of 12 is refused because only 10 remain.
  if (e.code == 0 || z8_addr_region(e.code) != Z8_REGION_CODE || e.length < 2 || off > r.codeSize ||
      e.length > r.codeSize - off) {
    return {nullptr, 0};
  }
  return {r.codeBase + off, e.length};
}

// Tells whether a byte offset begins an instruction, from starts recorded with one flag per
// halfword: offset 6 reads flag 3 of the program. Odd offsets can never match.
bool InstructionStart(const VmRun& r, uint16_t program, uint32_t offset) {
  if (program == 0 || program >= r.programCap || (offset & 1)) return false;
  const Z8ProgramEntry& e = r.programs[program];
  // The recorded address and length must equal the program's present ones; otherwise the starts
  // belong to other code.
  auto covers = [&](const VmSideTables* side) {
    return side && program < side->programs.size() && side->programs[program].code == e.code &&
           side->programs[program].length == e.length;
  };
  const VmSideTables* side = VmSide(r.db);
  if (!covers(side)) {
    // Code that changed since it was checked, or was never checked here.
    RecordStarts(r.db);
    // The pointer is fetched again because recording may have created or replaced the tables. If
    // they still do not cover the program, the offset is refused.
    side = VmSide(r.db);
    if (!covers(side)) return false;
  }
  const VmSideTables::ProgramStarts& ps = side->programs[program];
  return ps.walked && offset < ps.length && side->starts[ps.first + offset / 2];
}

void SaveCallStack(VmRun& r) {
  uint32_t depth = Depth(r);
  if (depth == 0 || depth >= r.stackCap) return;
  // The bottom frame names the program that started the chain of calls, and its entry owns the
  // slot.
  uint16_t bottom = r.stack[0].program;
  if (bottom >= r.programCap) return;
  Z8ProgramEntry& e = r.programs[bottom];
  uint32_t slot = e.saveSlot;
  // The copy holds depth + 1 entries in a slot of its own, after the live
  // stack; one that would not fit is not kept, and the program starts
  // afresh at its next run.
  uint32_t frames = SlotFrames(r);
  // The slot must begin behind the live frames and end inside the table. With a depth limit of 16
  // there are 17 live frames, so slot 17 is the first allowed, and depth 3 fills entries 17 to 20.
  if (slot >= frames && depth + 1 <= frames && slot + depth + 1 <= r.stackCap) {
    e.savedDepth = static_cast<uint16_t>(depth + 1);
    std::memmove(&r.stack[slot], &r.stack[0], (depth + 1) * sizeof(Z8CallFrame));
  } else {
    e.savedDepth = 0;
  }
}

// pc already stands behind the opcode, hence the step back of 2 bytes to report it. In a fragment
// run the error is pushed but the machine is not stopped.
const uint8_t* OpUnknown(VmRun& r, const uint8_t* pc) {
  VmPushError(r.db, 8, W(pc - 2, 0), ErrorPos(r, pc));
  if (r.entryProgram != 0) ErrorStop(r);
  return Leave(r, false);
}

}  // namespace z8vm

using namespace z8vm;

// For a nonzero program, code and second are ignored and the run continues at the stored resume
// position. For program 0 they give the fragment's VM address and its length in bytes.
bool VmExecute(Z8STR_DBTABLE* db, Z8VmStatus* st, uint32_t code, uint32_t second, uint16_t program) {
  if (!db) return false;
  if (!st) st = VmStatus(db);
  VmRun r;
  if (!Bind(r, db, st)) return false;
  r.entryProgram = program;

  const uint8_t* pc;
  if (program != 0) {
    if (program >= r.programCap) return RefuseRun(r, program);
    RestoreCallStack(r, program);
    uint16_t depth = Depth(r);
    uint16_t running = program;
    if (depth != 0) {
      if (depth >= r.stackCap) return RefuseRun(r, program);
      // After a restore the innermost called program continues, not the one the caller named.
      running = r.stack[depth].program;
    } else if (r.stackCap != 0) {
      // SaveCallStack later reads this frame to find the slot's owner.
      r.stack[0].program = program;
    }
    ProgramCode c = CodeOf(r, running);
    if (!c.start) return RefuseRun(r, running);
    Z8ProgramEntry& e = r.programs[running];
    // Resume positions count halfwords, so 5 means byte 10. Position 0 needs no lookup; others
    // must be a recorded instruction start.
    uint64_t at = 2ull * e.resume;
    if (at >= c.length || (at != 0 && !InstructionStart(r, running, static_cast<uint32_t>(at)))) {
      return RefuseRun(r, running);
    }
    pc = c.start + at;
    // The position is used up only once it has passed the checks, so a refused run leaves it in
    // place.
    e.resume = 0;
    st->resumeProgram = 0;
    st->resumeOffset = 0;
    st->reserved1 = 0;
    r.codeStart = c.start;
    r.codeLength = c.length;
    r.program = running;
    r.flagsProgram = running;
  } else {
    // The fragment is checked at every run: it comes straight from the
    // workbench and runs once.
    auto* frag = static_cast<const uint8_t*>(z8_resolve_n(db, code, second));
    if (!frag || VmVerifyFragment(db, code, second) != 0) {
      VmPushError(db, 8, 0, 0);
      return false;
    }
    r.fragment = frag;
    r.fragmentLength = second;
    r.codeStart = frag;
    r.codeLength = second;
    r.program = 0;
    pc = frag;
  }

  Dispatch(r, pc, Steps(), r.area[A32], r.area[A8]);
  return r.result;
}

// ---- Locks -------------------------------------------------------------------

void VmLockVariable(Z8STR_DBTABLE* db, uint16_t index, uint8_t bit) {
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  if (!st) return;
  if (index != 0) {
    auto* lock = static_cast<uint8_t*>(z8_element(db, Z8T_LOCKS, index));
    if (!lock || (*lock & bit)) return;
    *lock |= bit;
  }
  st->lockCount++;
  st->statusWord |= Z8S_LOCKED;
}

void VmUnlockVariable(Z8STR_DBTABLE* db, uint16_t index, uint8_t bit) {
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  if (!st) return;
  if (index != 0) {
    auto* lock = static_cast<uint8_t*>(z8_element(db, Z8T_LOCKS, index));
    if (!lock || !(*lock & bit)) return;
    *lock &= static_cast<uint8_t>(~bit);
  }
  // The test for zero keeps the counter from wrapping, and the status bit goes only with the last
  // lock.
  if (st->lockCount != 0 && --st->lockCount == 0) st->statusWord &= static_cast<uint16_t>(~Z8S_LOCKED);
}

void VmUnlockAll(Z8STR_DBTABLE* db) {
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  if (!st) return;
  uint32_t cap = 0;
  if (uint8_t* locks = TableBase(db, Z8T_LOCKS, &cap)) std::memset(locks, 0, z8_table_bytes(&db[Z8T_LOCKS]));
  st->lockCount = 0;
  st->statusWord &= static_cast<uint16_t>(~Z8S_LOCKED);
}

// ---- Breakpoints -------------------------------------------------------------

void VmSetBreakpoint(Z8STR_DBTABLE* db, uint16_t program, uint16_t offset, uint16_t kind) {
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  if (!st) return;
  if (program == 0 && kind == 0) {
    std::memset(st->breakpoints, 0, sizeof(st->breakpoints));
    st->statusWord &= static_cast<uint16_t>(~Z8S_BREAKPOINTS);
    return;
  }
  Z8Breakpoint* target = nullptr;
  bool inUse = false;
  for (Z8Breakpoint& b : st->breakpoints) {
    if (b.kind != 0 && b.program == program && b.position == offset) {
      target = &b;
      inUse = true;
      break;
    }
  }
  if (!target) {
    for (Z8Breakpoint& b : st->breakpoints) {
      if (b.kind == 0) {
        target = &b;
        break;
      }
    }
  }
  if (!target) return;
  // A kind 2 entry vanishes when hit, so it does not replace a breakpoint already at that place.
  if (!(inUse && kind == 2)) {
    target->kind = kind;
    target->program = kind ? program : 0;
    target->position = kind ? offset : 0;
  }
  UpdateBreakpointBit(st);
}

bool VmCheckBreakpoint(Z8STR_DBTABLE* db, uint16_t program, uint16_t offset, uint16_t marker) {
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  if (!st || !(st->statusWord & Z8S_BREAKPOINTS)) return false;
  for (Z8Breakpoint& b : st->breakpoints) {
    // An entry matches its exact place, a marker if its program is 0xFFFF, or, for kind 2 with
    // position 0, any offset in its program.
    bool match = (b.program == program && b.position == offset) || (b.program == 0xFFFF && b.position == marker) ||
                 (b.kind == 2 && b.program == program && b.position == 0);
    if (!match) continue;
    switch (b.kind) {
      case 1:
        return true;
      case 2:
        b.program = 0;
        b.position = 0;
        b.kind = 0;
        UpdateBreakpointBit(st);
        return true;
      case 3:
        // Kind 3 only reports and lets the search go on. Position 0x10 in program 5 gives the
        // argument 0x00100005.
        VmPushError(db, 68, 0, (static_cast<uint32_t>(b.position) << 16) | b.program);
        break;
      default:
        break;
    }
  }
  return false;
}

// ---- Call stack ------------------------------------------------------------------

void VmSaveCallStack(Z8STR_DBTABLE* db) {
  VmRun r;
  if (Bind(r, db, db ? VmStatus(db) : nullptr)) SaveCallStack(r);
}

void VmRestoreCallStack(Z8STR_DBTABLE* db, uint16_t program) {
  VmRun r;
  if (Bind(r, db, db ? VmStatus(db) : nullptr)) RestoreCallStack(r, program);
}

// ---- STRING copies ---------------------------------------------------------------

void StrAssignCounted(Z8STR_DBTABLE* db, uint16_t dst, const uint8_t* src) {
  Z8String* d = VmStringAt(db, dst);
  if (!d) return;
  if (!src) {
    z8_string_assign(d, nullptr, 0);
    return;
  }
  z8_string_assign(d, reinterpret_cast<const char*>(src + 1), src[0]);
}

void StrAssignRecord(Z8String* dst, const Z8String* src) {
  if (!dst) return;
  z8_string_assign(dst, src ? src->text : nullptr, Readable(src));
}

// The low byte of the first halfword is the length, and one halfword per character follows. Only
// low bytes are kept, so 0x0141 becomes 0x41.
void StrAssignWideConst(Z8String* dst, const uint16_t* src) {
  if (!dst) return;
  uint32_t n = src ? std::min<uint32_t>(z8_rd16(src) & 0xFF, dst->maxLen) : 0;
  for (uint32_t i = 0; i < n; ++i) dst->text[i] = static_cast<char>(z8_rd16(src + 1 + i) & 0xFF);
  dst->len = static_cast<uint8_t>(n);
  dst->text[n] = 0;
}

void StrConcat(Z8STR_DBTABLE* db, uint16_t dst, uint16_t a, uint16_t b) {
  Z8String* d = VmStringAt(db, dst);
  if (!d) return;
  const Z8String* sa = VmStringAt(db, a);
  const Z8String* sb = VmStringAt(db, b);
  // Joining in a separate buffer lets dst be the same STRING as a or b.
  char work[256];
  uint32_t cap = d->maxLen;
  uint32_t la = std::min(Readable(sa), cap);
  if (la) std::memcpy(work, sa->text, la);
  // The second part gets only the room left: capacity 10 with 8 characters from a takes 2 from b.
  uint32_t lb = std::min(Readable(sb), cap - la);
  if (lb) std::memcpy(work + la, sb->text, lb);
  z8_string_assign(d, work, la + lb);
}

// Bytes compare as unsigned, so 0xE4 sorts behind 0x7A. When one text begins the other, the
// shorter is smaller: "AB" against "ABC" gives -1. A missing STRING counts as empty.
int StrCompare(Z8STR_DBTABLE* db, uint16_t a, uint16_t b) {
  const Z8String* sa = VmStringAt(db, a);
  const Z8String* sb = VmStringAt(db, b);
  uint32_t la = Readable(sa);
  uint32_t lb = Readable(sb);
  uint32_t n = std::min(la, lb);
  for (uint32_t i = 0; i < n; ++i) {
    auto ca = static_cast<uint8_t>(sa->text[i]);
    auto cb = static_cast<uint8_t>(sb->text[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}
