// The code check that runs once when a machine is built: it walks every
// program with the operand shapes of the opcode table and refuses an image
// whose static operands, jumps or lengths would take the interpreter outside
// the database or the code.
#include <bitset>
#include <cstddef>
#include <cstring>
#include <utility>

#include "data/side_tables.h"
#include "interp_internal.h"
#include "z8/codefile.h"
#include "z8/registry.h"
#include "z8/library.h"

namespace z8vm {
namespace {

// The size makes 32768 words, so one bit per word in Starts covers the longest program, and the
// highest instruction offset is 65534.
constexpr uint32_t kMaxProgramBytes = 0x10000;  // return offsets are 16-bit

// Tables whose elements the interpreter indexes directly, with their
// element sizes.
struct TableUse {
  unsigned table;
  uint16_t elementSize;
};
// A table left out of this list keeps a capacity of 0 in the checker, so an operand that names it
// is refused whatever its number.
constexpr TableUse kTables[] = {
    {Z8T_PROGRAMS, sizeof(Z8ProgramEntry)}, {Z8T_LOCKS, 1}, {Z8T_VAR8, 1}, {Z8T_VAR16, 2},
    {Z8T_VAR32, 4}, {Z8T_VAR64, 8}, {Z8T_TIME, 4}, {Z8T_INSTANCES, Z8_INSTANCE_SIZE},
    {Z8T_BOUND_CLASSES, Z8_BOUND_CLASS_SIZE}, {Z8T_STRING_PTRS, 4}, {Z8T_RECORDS12, 12}, {Z8T_INTERP, 4},
    {Z8T_REFERENCES, 4}, {Z8T_CALL_STACK, sizeof(Z8CallFrame)}, {Z8T_WSTRING_IDS, 4},
};

using Starts = std::bitset<kMaxProgramBytes / 2>;

// The letters are shared by the operand shapes and by the argument lists of functions and blocks,
// so a new letter takes effect in both.
int TableOfKind(char k) {
  switch (k) {
    case 'b': return Z8T_VAR8;
    case 'h': return Z8T_VAR16;
    case 'd': return Z8T_VAR32;
    case 'q': return Z8T_VAR64;
    case 't': return Z8T_TIME;
    case 's': return Z8T_STRING_PTRS;
    case 'w': return Z8T_WSTRING_IDS;
    case 'r': return Z8T_REFERENCES;
    case 'S': return Z8T_RECORDS12;
    case 'T': return Z8T_INTERP;
    case 'p': return Z8T_PROGRAMS;
    case 'i': return Z8T_INSTANCES;
    case 'f': return Z8T_BOUND_CLASSES;
    default: return -1;
  }
}

// The table of a variable named together with its type code (plain value
// types only: no records, structured data or references).
int TableOfType(uint16_t type) {
  // The upper limit keeps the cast below from changing the code: 0x0101 would otherwise be looked
  // up as type 1.
  if (type == Z8TC_REC12 || type == Z8TC_USER || type > 0x7F) return -1;
  return VmTypeTable(static_cast<uint8_t>(type));
}

// The table of a variable named together with an area code of the
// structured-data copies (other codes copy nothing).
int TableOfArea(uint16_t area) {
  // Must list the codes that CopyAreaOf copies. A code given -1 here has its variable number
  // accepted untested, which does no harm only while the copies ignore that code.
  switch (area) {
    case 1: return Z8T_VAR8;
    case 11: return Z8T_VAR16;
    case 2: return Z8T_VAR32;
    case 12: return Z8T_VAR64;
    case 4: return Z8T_TIME;
    case 5: return Z8T_STRING_PTRS;
    case 19: return Z8T_WSTRING_IDS;
    default: return -1;
  }
}

// Holds the state of one check. tables() must succeed first, because it fills the capacities, the
// status pointer and the code region that the rest relies on. Then programs(), allStarts() or
// fragment() walks code, and commitStarts() comes last, as it moves the collected starts away. The
// walk passes its position and the current instruction through members, so one object walks one
// piece of code at a time.
class Checker {
 public:
  Checker(Z8STR_DBTABLE* db, VmVerifyReport* why) : db_(db), why_(why), ops_(OpTable()) {}

  // The tables and the code region; false with the report filled.
  bool tables() {
    if (!db_) return fail(0, 0, 0, "no database");
    // Tested with their full sizes before the status is fetched and used.
    if (!z8_resolve_n(db_, db_[Z8T_STATUS].data, sizeof(Z8VmStatus)) ||
        !z8_resolve_n(db_, db_[Z8T_ERRORS].data, sizeof(ErrorQueue))) {
      return fail(0, 0, 0, "status header or error queue missing");
    }
    st_ = VmStatus(db_);
    for (const TableUse& t : kTables) {
      const Z8STR_DBTABLE& d = db_[t.table];
      uint32_t bytes = z8_table_bytes(&d);
      // A table with a raw size has no element count of its own: with 1-byte elements the raw size
      // is the count, so 500 bytes give 500; with larger elements the table counts as empty.
      uint32_t count = d.rawSize ? (t.elementSize == 1 ? d.rawSize : 0) : d.capacity;
      if (bytes == 0) count = 0;
      // An empty table is no fault in itself. Its capacity stays 0, and only code that uses it is
      // refused.
      if (count != 0 && (d.elementSize != t.elementSize || !z8_resolve_n(db_, d.data, bytes))) {
        return fail(0, 0, 0, "a value table lies outside the database");
      }
      cap_[t.table] = count;
    }
    const Z8STR_DBTABLE& sd = db_[Z8T_STRUCT];
    if (z8_table_bytes(&sd) && !z8_resolve_n(db_, sd.data, z8_table_bytes(&sd))) {
      return fail(0, 0, 0, "the structured-data area lies outside the database");
    }
    const Z8RegionEntry& code = z8_regions(db_)->region[Z8_REGION_CODE];
    codeBase_ = code.base;
    // Without a code region the size is 0, so no program passes programCode, which asks for at
    // least 2 bytes.
    codeSize_ = code.base ? code.size : 0;
    return true;
  }

  // Code of program p when its entry names usable code, else null.
  const uint8_t* programCode(uint16_t p, uint32_t* length) const {
    // Program 0 never counts as having code. Both `off` and the length must be even, as code is
    // read in 16-bit words.
    if (p == 0 || p >= cap_[Z8T_PROGRAMS]) return nullptr;
    const Z8ProgramEntry& e = entry(p);
    uint32_t off = z8_addr_offset(e.code);
    // `off` is compared with the code size before it is subtracted from it, so the difference
    // cannot wrap. With 1000 bytes of code, offset 990 and length 12 fail because only 10 bytes
    // are left.
    if (e.code == 0 || z8_addr_region(e.code) != Z8_REGION_CODE || (off & 1) || (e.length & 1) ||
        e.length < 2 || e.length > kMaxProgramBytes || off > codeSize_ || e.length > codeSize_ - off) {
      return nullptr;
    }
    *length = e.length;
    return codeBase_ + off;
  }

  bool programs() {
    // All entries are tested before the first walk, so the second loop can use the result of
    // programCode without a null test. An entry whose code address is 0 is an unused number, not
    // an error.
    for (uint32_t p = 1; p < cap_[Z8T_PROGRAMS]; ++p) {
      uint32_t length = 0;
      if (entry(p).code != 0 && !programCode(static_cast<uint16_t>(p), &length)) {
        return fail(static_cast<uint16_t>(p), 0, 0, "program code outside the code image");
      }
    }
    found_ = VmSideTables{};
    for (uint32_t p = 1; p < cap_[Z8T_PROGRAMS]; ++p) {
      if (entry(p).code == 0) continue;
      uint32_t length = 0;
      const uint8_t* code = programCode(static_cast<uint16_t>(p), &length);
      Starts starts;
      if (!walk(code, length, static_cast<uint16_t>(p), &starts)) return false;
      // Needs the complete set of starts, so it follows the walk; the program is kept only when
      // both pass.
      if (!runState(static_cast<uint16_t>(p), length, starts)) return false;
      keep(static_cast<uint16_t>(p), length, starts);
    }
    return callStacks();
  }

  // Instruction starts of every program whose code walks; a program that
  // does not walk keeps none, so nothing can return into it.
  void allStarts() {
    found_ = VmSideTables{};
    VmVerifyReport* why = why_;
    // Programs that fail are tolerated here, so their reasons must not reach the caller's report;
    // the pointer is put back at the end.
    why_ = nullptr;
    for (uint32_t p = 1; p < cap_[Z8T_PROGRAMS]; ++p) {
      uint32_t length = 0;
      const uint8_t* code = programCode(static_cast<uint16_t>(p), &length);
      if (!code) continue;
      Starts starts;
      if (walk(code, length, static_cast<uint16_t>(p), &starts)) {
        keep(static_cast<uint16_t>(p), length, starts);
      } else {
        // The program is still entered, marked false and with no starts, so that it differs from a
        // number that has no code at all.
        if (found_.programs.size() <= p) found_.programs.resize(p + 1u);
        found_.programs[p] = {entry(p).code, length, 0, false};
      }
    }
    why_ = why;
  }

  // Hands the starts found to the machine's side tables.
  void commitStarts() {
    VmSideTables* side = VmSideMake(db_);
    // Without side tables the starts are simply dropped; the caller gets no sign of it.
    if (!side) return;
    side->programs = std::move(found_.programs);
    side->starts = std::move(found_.starts);
  }

  bool fragment(uint32_t addr, uint32_t bytes) {
    const auto* code = static_cast<const uint8_t*>(z8_resolve_n(db_, addr, bytes));
    // A fragment may lie in the database or the code region, but must meet the same evenness and
    // length rules as a program.
    if (!code || (z8_addr_offset(addr) & 1) || (bytes & 1) || bytes < 2 || bytes > kMaxProgramBytes) {
      return fail(0, 0, 0, "fragment outside the database or the code image");
    }
    Starts starts;
    // Reports carry program 0, as a fragment belongs to none. The starts serve its own jumps and
    // are then discarded.
    return walk(code, bytes, 0, &starts);
  }

 private:
  // The starts of all programs share one flat list. If a first program of 20 bytes fills entries 0
  // to 9, the next begins at 10, and its byte offset 6 is entry 10 + 3 = 13. The program list may
  // have gaps for numbers without code.
  void keep(uint16_t p, uint32_t length, const Starts& starts) {
    if (found_.programs.size() <= p) found_.programs.resize(p + 1u);
    uint32_t first = static_cast<uint32_t>(found_.starts.size());
    found_.programs[p] = {entry(p).code, length, first, true};
    found_.starts.resize(first + length / 2);
    for (uint32_t w = 0; w < length / 2; ++w) found_.starts[first + w] = starts.test(w);
  }

  // Does no bound test; `p` must be below the capacity of the program table.
  Z8ProgramEntry& entry(uint32_t p) const {
    return static_cast<Z8ProgramEntry*>(z8_resolve(db_, db_[Z8T_PROGRAMS].data))[p];
  }

  // Returns false every time, so a check can report and leave in one statement. A null `why_`
  // drops the report.
  bool fail(uint16_t program, uint32_t offset, uint16_t opcode, const char* reason) {
    if (why_) *why_ = VmVerifyReport{program, offset, opcode, reason};
    return false;
  }

  // Walks one program twice: first every instruction and its operands, then
  // every jump target against the instruction starts found by the first.
  bool walk(const uint8_t* code, uint32_t length, uint16_t prog, Starts* starts) {
    img_ = CodeImage{code, length};
    prog_ = prog;
    starts_ = starts;
    // A forward jump names an instruction not yet reached in the first pass, so targets can be
    // judged only in the second.
    for (pass_ = 0; pass_ < 2; ++pass_) {
      uint32_t pos = 0;
      // Tells whether control could run on behind the last instruction seen; it is set anew after
      // each one.
      bool fallsOff = true;
      while (pos < length) {
        bool ok = true;
        uint16_t op = img_.u16(pos, &ok);
        if (!ok) return fail(prog, pos, 0, "instruction runs past the program's end");
        op_ = op;
        at_ = pos;
        // `pos` is even, so each start has its own bit, numbered by words.
        if (pass_ == 0) starts->set(pos / 2);
        const OpInfo* info = op < kOpcodeCount ? &ops_[op] : nullptr;
        if (!info || !info->shape) {  // the unknown-opcode path stops the program here
          // The rest of the code is not walked and gets no start bits, so a jump into it is
          // refused.
          fallsOff = false;
          break;
        }
        uint32_t next = pos + 2;
        if (!operands(info->shape, &next)) return false;
        // Instructions flagged kOpNoFall do not continue with the next one, so they may end a
        // program.
        fallsOff = !(info->flags & kOpNoFall);
        pos = next;
      }
      if (fallsOff) return fail(prog, at_, op_, "the last instruction runs past the program's end");
    }
    return true;
  }

  bool word(uint32_t* pos, uint16_t* v) {
    bool ok = true;
    *v = img_.u16(*pos, &ok);
    // The report gives the start of the instruction, not the position of the word that was
    // lacking.
    if (!ok) return fail(prog_, at_, op_, "instruction runs past the program's end");
    *pos += 2;
    return true;
  }

  bool index(int table, uint16_t v, const char* reason) {
    // A negative table means that there is nothing to bound, and the value passes.
    if (table < 0 || v < cap_[table]) return true;
    return fail(prog_, at_, op_, reason);
  }

  bool target(int64_t t) {
    if (pass_ == 0) return true;
    // The range test guards the bit test; an odd offset is refused because halving it would select
    // the word it lies in.
    if (t < 0 || t >= static_cast<int64_t>(img_.size) || (t & 1) || !starts_->test(static_cast<size_t>(t / 2))) {
      return fail(prog_, at_, op_, "jump target is not an instruction of the program");
    }
    return true;
  }

  // One operand of a single-word kind at *pos.
  bool one(char kind, uint32_t* pos, bool lock, uint16_t* value) {
    uint32_t wordAt = *pos;
    uint16_t v = 0;
    if (!word(pos, &v)) return false;
    *value = v;
    // A lock-tested operand is bounded twice: here by the lock table, below by the table of its
    // own kind.
    if (lock && v >= cap_[Z8T_LOCKS]) return fail(prog_, at_, op_, "lock index outside the lock table");
    switch (kind) {
      case 'k': case 'c': case '?':
        return true;
      case 'j':
        // Relative jumps count bytes from the word behind the operand. With the operand at 10 and
        // a value of -8, the target is 10 + 2 - 8 = 4.
        return target(static_cast<int64_t>(wordAt) + 2 + static_cast<int16_t>(v));
      case 'J':
        // This kind holds the byte offset from the program's start directly.
        return target(v);
      case 'P': {
        uint32_t length = 0;
        if (!programCode(v, &length)) return fail(prog_, at_, op_, "called program has no code");
        return true;
      }
      default: {
        int t = TableOfKind(kind);
        // A letter without a table is refused, so a new operand kind has to be added to the check
        // before a program using it can pass.
        if (t < 0) return fail(prog_, at_, op_, "operand kind unknown to the check");
        return index(t, v, "operand index outside its table");
      }
    }
  }

  bool operands(const char* shape, uint32_t* pos) {
    // Earlier operand values, kept because a later type or argument check may depend on them.
    // Letters such as K count as one operand although they span several words.
    uint16_t vals[16] = {};
    unsigned n = 0;
    bool lock = false;
    for (const char* s = shape; *s; ++s) {
      char k = *s;
      uint16_t v = 0;
      // Marks the next operand only; the flag is cleared after each one.
      if (k == 'L') {
        lock = true;
        continue;
      }
      if (k == 'K' || k == 'Q') {
        for (int i = 0; i < (k == 'K' ? 2 : 4); ++i) {
          if (!word(pos, &v)) return false;
        }
      } else if (k == 'n' || k == 'N') {
        char elem = *++s;
        uint16_t count = 0;
        if (!word(pos, &count)) return false;
        // `n` is followed by as many items as the count says, `N` by one more: a count of 3 gives
        // 3 or 4 items.
        uint32_t items = count + (k == 'N' ? 1u : 0u);
        uint32_t wordsAt = *pos;
        for (uint32_t i = 0; i < items; ++i) {
          if (!one(elem, pos, false, &v)) return false;
        }
        // The arguments depend on the callee, which the first letter of the shape and the first
        // operand name. One pass is enough, as they contain no jump targets.
        if (elem == '?' && n > 0 && pass_ == 0 && !blockArgs(callee(shape[0], vals[0]), wordsAt, items)) return false;
        // The count, not the last item, is kept as the operand's value.
        v = count;
      } else if (k == 'F') {
        if (!stdCall(pos)) return false;
      } else if (k == 'v' || k == 'u') {
        // The digit is the number of the operand that holds the type code: in "v2v3cc" operand 0
        // has its type in operand 2.
        unsigned ref = static_cast<unsigned>(*++s - '0');
        uint32_t wordAt = *pos;
        if (!word(pos, &v)) return false;
        // The type code may follow the variable: read it where it stands.
        uint16_t type = ref < n ? vals[ref] : 0;
        if (ref >= n) {
          bool ok = true;
          // Looks ahead without moving `pos`, counting one word per operand in between. For
          // operand 1 of "v2v3cc" the type is 2 * (3 - 1) = 4 bytes further on.
          type = img_.u16(wordAt + 2 * (ref - n), &ok);
          if (!ok) return fail(prog_, at_, op_, "instruction runs past the program's end");
        }
        if (lock && v >= cap_[Z8T_LOCKS]) return fail(prog_, at_, op_, "lock index outside the lock table");
        int table = k == 'v' ? TableOfType(type) : TableOfArea(type);
        if (!index(table, v, "operand index outside its table")) return false;
      } else {
        if (!one(k, pos, lock, &v)) return false;
      }
      lock = false;
      if (n < 16) vals[n] = v;
      ++n;
    }
    return true;
  }

  // Standard-function call: index, count, then the argument words checked
  // against the function's signature.
  bool stdCall(uint32_t* pos) {
    uint16_t f = 0, count = 0;
    if (!word(pos, &f) || !word(pos, &count)) return false;
    uint32_t argsAt = *pos;
    // All argument words are tested at once, in 64 bits, so CheckArgList can read them without
    // tests of its own.
    if (!img_.has(argsAt, 2ull * count)) return fail(prog_, at_, op_, "instruction runs past the program's end");
    *pos = argsAt + 2u * count;
    const StdFunctionSlot* slot = StdFunctionAt(f);
    if (!slot || !slot->fn || !slot->signature) return true;
    switch (CheckArgList(slot->signature, img_.data + argsAt, count, cap_)) {
      case ArgListFault::None: return true;
      case ArgListFault::TooFew: return fail(prog_, at_, op_, "standard function called with too few arguments");
      case ArgListFault::OutsideTable: return fail(prog_, at_, op_, "standard-function argument outside its table");
      default: return fail(prog_, at_, op_, "standard-function argument of a kind unknown to the check");
    }
  }

  // The handler that a block call's instance or function operand names.
  BlockHandler callee(char kind, uint16_t v) const {
    // Instance 0 is taken as no instance. The handler is read from the instance's data in the
    // database, so the result reflects what is stored there at the time of the check.
    if (kind == 'i' && v != 0 && v < cap_[Z8T_INSTANCES]) {
      const auto* in = static_cast<const uint8_t*>(z8_element(db_, Z8T_INSTANCES, v));
      return in ? FbHandlerOf(z8_rd32(in + offsetof(Z8BlockInstance, handler))) : nullptr;
    }
    if (kind == 'f' && v < cap_[Z8T_BOUND_CLASSES]) {
      const auto* fn = static_cast<const uint8_t*>(z8_element(db_, Z8T_BOUND_CLASSES, v));
      return fn ? FbHandlerOf(z8_rd32(fn + offsetof(Z8CalledFunction, handler))) : nullptr;
    }
    return nullptr;
  }

  // The argument words of a built-in block or function call against the
  // built-in's argument list (a function's result word included).
  bool blockArgs(BlockHandler h, uint32_t wordsAt, uint32_t items) {
    const char* list = FbArgList(h);
    // A callee without an argument list has its words left as they are.
    if (!list) return true;
    switch (CheckArgList(list, img_.data + wordsAt, items, cap_)) {
      case ArgListFault::None: return true;
      case ArgListFault::TooFew: return fail(prog_, at_, op_, "function block called with too few arguments");
      case ArgListFault::OutsideTable: return fail(prog_, at_, op_, "function block argument outside its table");
      default: return fail(prog_, at_, op_, "function block argument of a kind unknown to the check");
    }
  }

  bool boundary(uint32_t offset, uint32_t length, const Starts& starts) const {
    // `offset` is in bytes. The length test comes first and keeps the bit number inside the set.
    return offset < length && !(offset & 1) && starts.test(offset / 2);
  }

  // Resume position and call-stack return offsets that name program p.
  bool runState(uint16_t p, uint32_t length, const Starts& starts) {
    const Z8ProgramEntry& e = entry(p);
    // `resume` counts words, while return offsets count bytes, hence the halved length here and
    // the doubling in the report. A value of 0 is not tested.
    if (e.resume != 0 && (e.resume >= length / 2 || !starts.test(e.resume))) {
      return fail(p, 2 * e.resume, 0, "resume position is not an instruction of the program");
    }
    const Z8CallFrame* stack = static_cast<const Z8CallFrame*>(z8_resolve(db_, db_[Z8T_CALL_STACK].data));
    uint32_t depth = db_[Z8T_CALL_STACK].usedEnd;
    // Frames below `depth` are tested; the return offset of the frame at `depth` itself is not
    // looked at.
    for (uint32_t i = 0; stack && i < depth && i < cap_[Z8T_CALL_STACK]; ++i) {
      if (stack[i].program == p && !boundary(stack[i].returnOffset, length, starts)) {
        return fail(p, stack[i].returnOffset, 0, "return offset is not an instruction of the program");
      }
    }
    for (uint32_t q = 1; q < cap_[Z8T_PROGRAMS]; ++q) {
      const Z8ProgramEntry& owner = entry(q);
      if (owner.savedDepth == 0 || owner.saveSlot == 0) continue;
      uint32_t end = static_cast<uint32_t>(owner.saveSlot) + owner.savedDepth;
      if (end > cap_[Z8T_CALL_STACK]) continue;  // reported by callStacks()
      // As on the live stack, the last saved frame has no return offset to test: a slot at 9 with
      // depth 3 tests frames 9 and 10.
      for (uint32_t i = owner.saveSlot; i + 1 < end; ++i) {
        if (stack[i].program == p && !boundary(stack[i].returnOffset, length, starts)) {
          return fail(p, stack[i].returnOffset, 0, "saved return offset is not an instruction of the program");
        }
      }
    }
    return true;
  }

  bool frameOk(const Z8CallFrame& f) const {
    uint32_t length = 0;
    return programCode(f.program, &length) != nullptr;
  }

  // The live call stack and the save slots: inside table 29, within the
  // depth limit, every entry naming a program with code.
  bool callStacks() {
    uint32_t cap = cap_[Z8T_CALL_STACK];
    uint32_t depth = db_[Z8T_CALL_STACK].usedEnd;
    const Z8CallFrame* stack = static_cast<const Z8CallFrame*>(z8_resolve(db_, db_[Z8T_CALL_STACK].data));
    if (depth != 0) {
      // Must come before the loop, which reads frame `depth` as well, so `depth` has to be below
      // the capacity and not equal to it.
      if (depth >= cap || depth > st_->stackDepth) return fail(0, 0, 0, "call depth outside the call stack");
      for (uint32_t i = 0; i <= depth; ++i) {
        if (!frameOk(stack[i])) return fail(stack[i].program, 0, 0, "call stack names a program without code");
      }
    }
    // A saved stack lies in its slot, after the live stack's depth + 1 frames.
    const uint32_t frames = st_->stackDepth + 1u;
    for (uint32_t q = 1; q < cap_[Z8T_PROGRAMS]; ++q) {
      const Z8ProgramEntry& owner = entry(q);
      if (owner.savedDepth == 0) continue;
      uint32_t end = static_cast<uint32_t>(owner.saveSlot) + owner.savedDepth;
      // With a stack depth of 8 the live stack owns frames 0 to 8, so a save slot starts at 9 or
      // later; a saved depth of 3 then ends at 12, which the table must hold.
      if (owner.saveSlot < frames || end > cap || owner.savedDepth > frames) {
        return fail(static_cast<uint16_t>(q), 0, 0, "saved call stack outside the call stack");
      }
      for (uint32_t i = owner.saveSlot; i < end; ++i) {
        if (!frameOk(stack[i])) return fail(stack[i].program, 0, 0, "saved call stack names a program without code");
      }
    }
    return true;
  }

  Z8STR_DBTABLE* db_;
  VmVerifyReport* why_;
  VmSideTables found_;  // instruction starts of the programs walked
  const OpInfo* ops_;
  Z8VmStatus* st_ = nullptr;
  // Element counts by table number; 0 for a table that is absent, empty or not listed in kTables.
  uint32_t cap_[Z8_TABLE_COUNT] = {};
  const uint8_t* codeBase_ = nullptr;
  uint64_t codeSize_ = 0;

  // The walk in progress.
  CodeImage img_;
  uint16_t prog_ = 0;
  Starts* starts_ = nullptr;
  int pass_ = 0;
  uint16_t op_ = 0;
  // Byte offset of the instruction being checked, used in the reports.
  uint32_t at_ = 0;
};

}  // namespace
}  // namespace z8vm

using namespace z8vm;

namespace z8vm {

// `words` must hold `count` words; the callers make sure of it. Arguments beyond the list pass
// unchecked unless it ends in `*`, which repeats the kind before it: with "bd*" and four arguments
// the kinds are b, d, d, d.
ArgListFault CheckArgList(const char* list, const uint8_t* words, uint32_t count, const uint32_t* caps) {
  size_t fixed = std::strlen(list);
  bool repeat = fixed > 0 && list[fixed - 1] == '*';
  if (repeat) --fixed;
  // The repeated kind is needed at least once, so "d*" with no argument is too few.
  if (count < fixed) return ArgListFault::TooFew;
  for (uint32_t i = 0; i < count; ++i) {
    char kind = i < fixed ? list[i] : (repeat && fixed ? list[fixed - 1] : 'k');
    if (kind == 'k') continue;
    int t = TableOfKind(kind);
    if (t < 0) return ArgListFault::UnknownKind;
    if (z8_rd16(words + 2 * i) >= caps[t]) return ArgListFault::OutsideTable;
  }
  return ArgListFault::None;
}

}  // namespace z8vm

// Returns 0 when the image is accepted and 1 when it is refused. The side tables are replaced only
// on success, so a refused image leaves them alone.
int VmVerifyCode(Z8STR_DBTABLE* db, VmVerifyReport* why) {
  Checker c(db, why);
  if (!c.tables() || !c.programs()) return 1;
  c.commitStarts();
  return 0;
}

namespace z8vm {

// Records what can be walked without refusing anything. When the tables themselves fail, an empty
// set is committed and no program has a start.
void RecordStarts(Z8STR_DBTABLE* db) {
  Checker c(db, nullptr);
  if (c.tables()) c.allStarts();
  c.commitStarts();
}

}  // namespace z8vm

// Returns 0 for an accepted fragment. Its operands are bounded by the capacities that tables()
// reads from this database, so the result holds for this database only; the side tables stay
// unchanged.
int VmVerifyFragment(Z8STR_DBTABLE* db, uint32_t code, uint32_t bytes, VmVerifyReport* why) {
  Checker c(db, why);
  return c.tables() && c.fragment(code, bytes) ? 0 : 1;
}
