// Building a task's virtual machine: table sizes from the code, then the
// tables' contents, step by step in a fixed order.
#include "z8/vmbuild.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "build_layout.h"
#include "build_util.h"
#include "change_internal.h"
#include "z8/change.h"
#include "platform/log.h"
#include "z8/heap.h"
#include "z8/codesections.h"
#include "z8/consumer.h"
#include "z8/busdrivers.h"
#include "z8/database.h"
#include "z8/interp.h"
#include "z8/modbus_client.h"
#include "z8/registry.h"
#include "z8/symbols.h"
#include "z8/vmcycle.h"
#include "z8/wstring.h"

namespace z8build {

// Turns a code image into a task's virtual machine, and carries a changed code or a saved image
// over into one. ReadLayout collects the counts and section offsets on which both the sizing and
// the building rest. VmCreateMachine sizes the tables, allocates the block and lets Builder::run
// fill it; VmApplyChange works on an existing block through Builder::apply, and TrialChange does
// the same on a copy. VmHotStart first proves that an image fits the code, then applies the code
// to it. The steps depend on their order, since later ones read used ends and addresses set by
// earlier ones.
bool ReadLayout(const CodeImage& code, Layout* l, const char** why) {
  l->code = &code;
  if (!ReadCodeExtension(code, &l->ext)) {
    *why = "extension section outside the code";
    return false;
  }
  l->app = AppRecordOffset(code);
  if (l->app == 0) {
    *why = "application record missing";
    return false;
  }
  // Positions 48 to 50 belong to WSTRING and are read only if the code has them, so a count array
  // without them may end after position 47.
  unsigned positions = l->wstrings() ? 51 : 48;
  for (unsigned p = 0; p < positions; ++p) {
    if (!ReadCount(code, p, &l->count[p])) {
      *why = "count array outside the code";
      return false;
    }
  }
  // The section is optional. Without it the offsets stay as the caller's Layout had them, and the
  // steps that use them take an offset of 0 as an absent list.
  if (uint32_t iv = code.word(Z8H_INITIAL)) {
    unsigned entries = l->wstrings() ? 12 : 11;
    for (unsigned e = 0; e < entries; ++e) {
      bool ok = true;
      l->initial[e] = code.u32(iv + 4ull * e, &ok);
      if (!ok) {
        *why = "initial-value section outside the code";
        return false;
      }
    }
  }
  if (uint32_t pi = code.word(Z8H_PROGRAM_INFO)) {
    bool ok = true;
    l->programCount = code.u16(pi, &ok);
    uint16_t depth = code.u16(pi + 2, &ok);
    if (!ok) {
      *why = "program information outside the code";
      return false;
    }
    // A depth of 0 selects 16 frames, so the later sizes of the call stack are never computed from
    // an empty depth.
    l->stackDepth = depth ? depth : 16;
  }
  l->programList = code.word(Z8H_PROGRAM_LIST);
  if (l->programList) {
    // Each record has 12 bytes: offset, length and kind. Only an offset of 0 ends the list. The
    // position is kept in 64 bits, so stepping on cannot wrap back into the code.
    for (uint64_t at = l->programList;; at += 12) {
      bool ok = true;
      uint32_t off = code.u32(at, &ok);
      if (!ok) {
        *why = "program list outside the code";
        return false;
      }
      if (off == 0) break;
      uint32_t len = code.u32(at + 4, &ok);
      uint32_t kind = code.u32(at + 8, &ok);
      // Every program is proved to lie inside the code here; programs() and programFlags() read
      // the same records again without a check of their own.
      if (!ok || !code.has(off, len)) {
        *why = "program code outside the code";
        return false;
      }
      l->programRecords++;
      // Programs of kind 0 are counted apart because each of them gets its own save area in the
      // call stack.
      if (kind == 0) l->kind0Programs++;
    }
  }
  l->structSection = l->ext.word(9);
  if (l->structSection) {
    bool ok = true;
    l->structSize = code.u32(l->structSection, &ok);
    // The second word is read only to prove that it exists: execRecord() fetches it later without
    // looking at the outcome.
    code.u32(l->structSection + 4, &ok);
    if (!ok) {
      *why = "structured-data section outside the code";
      return false;
    }
  }
  return true;
}

// False means no usable symbol section. VmGetDbSizes then refuses the code, while apply() merely
// skips its comparison of the symbol table's size.
bool ReadSymbolHead(const CodeImage& code, SymbolHead* s) {
  uint32_t off = code.word(Z8H_SYMBOLS);
  if (off == 0 || !code.has(off, 16)) return false;
  s->first = z8_rd16(code.data + off);
  s->capacity = z8_rd16(code.data + off + 2);
  s->count = z8_rd16(code.data + off + 4);
  s->flags = z8_rd16(code.data + off + 6);
  return s->first != 0 && z8_rd16(code.data + off + 14) == kSymbolWord7;
}

}  // namespace z8build

namespace {

using z8build::ElementAddr;
using z8build::Layout;
using z8build::ReadLayout;
using z8build::ReadSymbolHead;
using z8build::StringLengths;
using z8build::SymbolHead;
using z8build::kSymbolWide;
using z8build::StoredAddr;

constexpr uint64_t kTableLimit = Z8_ADDR_OFFSET_MASK;  // bytes a table may take
constexpr uint32_t kRetainLayoutBytes = 104;

// A failure: the build error and the reason for the trace line.
struct Failure {
  // An error of 0 is success, which is why the steps return {} when they are done. The reason is a
  // bare pointer and must outlive the failure; the steps pass string literals.
  uint16_t error = 0;
  const char* why = "";
};

Failure Fail(uint16_t error, const char* why) { return Failure{error, why}; }

// Describes a table of equal elements. The capacity arrives in 64 bits so that a count plus 1 is
// tested before it is narrowed: 65535 + 1 is refused here and not stored as 0. On refusal the
// descriptor stays as it was.
bool SetTable(Z8STR_DBTABLE* d, uint32_t elementSize, uint64_t capacity) {
  if (capacity > 0xFFFF || elementSize * capacity > kTableLimit) return false;
  d->rawSize = 0;
  d->elementSize = static_cast<uint16_t>(elementSize);
  d->capacity = static_cast<uint16_t>(capacity);
  return true;
}

// Describes a plain run of bytes. Its length stands in rawSize and its capacity is 0, the reverse
// of SetTable, so code that needs an area's size must read rawSize.
bool SetArea(Z8STR_DBTABLE* d, uint64_t bytes) {
  if (bytes > kTableLimit) return false;
  d->rawSize = static_cast<uint32_t>(bytes);
  d->elementSize = 1;
  d->capacity = 0;
  return true;
}

// The handle heap lies directly behind the fixed part of the execution record, in the same area. A
// heap size of 0 or below adds nothing.
uint32_t ExecRecordBytes(const Layout& l) {
  int32_t extra = VmHeapSize(*l.code);
  return Z8_EXEC_BASE_SIZE + (extra > 0 ? static_cast<uint32_t>(extra) : 0);
}

// ---- Build steps ----------------------------------------------------------

class Builder {
 public:
  Builder(const CodeImage& code, Z8STR_DBTABLE* db) : code_(code), db_(db) {}
  // A trial change on a copy of a machine's database: every step and check
  // of the change, but nothing the copy would share with the machine
  // outside its block (block commands, drivers, handle heap, WSTRING
  // texts) is touched.
  Builder(const CodeImage& code, Z8STR_DBTABLE* copy, bool trial) : code_(code), db_(copy), trial_(trial) {}

  uint16_t run();
  // The change on a running machine's database (online change, or hot
  // restart without option flag 0x0010).
  uint16_t apply(uint32_t clock);

 private:
  // Lowest index that may receive an initial value. Outside a change it is 0, so that a build
  // fills every listed variable.
  uint32_t from(unsigned table) const { return applying_ ? from_[table] : 0; }
  Failure applyChecks(uint32_t* oldInstances);
  Failure applyPrograms();
  Failure applyBlocks(uint32_t oldInstances);
  Failure applyValues();
  Failure header();
  Failure status();
  Failure execRecord();
  Failure programs();
  Failure heap();
  Failure wstringSlots();
  Failure usedEnds();
  Failure strings();
  void programFlags();
  Failure initialValues();
  Failure initialStrings();
  Failure initialStruct();
  Failure initialWstrings();
  Failure symbols();
  Failure blocks();
  Failure drivers();
  Failure retain();
  Failure references();
  Failure specials();
  Failure modbus();
  Failure consumers();
  Failure verify();

  template <typename T>
  T* element(unsigned t, uint32_t i) const { return static_cast<T*>(z8_element(db_, t, i)); }
  uint16_t done(Failure f);

  const CodeImage& code_;
  Z8STR_DBTABLE* db_;
  Layout l_;
  Z8VmStatus* st_ = nullptr;
  VmExecRecord* exec_ = nullptr;
  // During a change: initial values only from these indices (the old change
  // starts) and structured offsets.
  bool applying_ = false;
  const bool trial_ = false;
  uint32_t from_[Z8_TABLE_COUNT] = {};
  uint32_t structFrom_ = 0;
};

// Logs a failure with its reason and reduces it to the number that callers get. A success passes
// through without a trace line.
uint16_t Builder::done(Failure f) {
  if (f.error) TracePrintf("VM build error %u: %s", f.error, f.why);
  return f.error;
}

Failure Builder::header() {
  int h = CheckCodeHeader(code_.data, code_.size);
  if (h != 0) return Fail(static_cast<uint16_t>(h), "code header check failed");
  const char* why = "";
  if (!ReadLayout(code_, &l_, &why)) return Fail(Z8E_BUILD, why);
  st_ = VmStatus(db_);
  exec_ = VmExec(db_);
  // The size of the execution area is tested here because heap() later subtracts the base size
  // from it without a test; a smaller area would make that difference wrap.
  if (!st_ || !exec_ || db_[Z8T_EXEC].rawSize < Z8_EXEC_BASE_SIZE) return Fail(Z8E_BUILD, "database tables missing");
  return {};
}

Failure Builder::status() {
  const uint8_t* app = code_.data + l_.app;
  std::memset(st_, 0, sizeof(Z8VmStatus));
  // At most 15 characters of the name are taken; a longer one is cut there.
  std::memcpy(st_->appName, app, strnlen(reinterpret_cast<const char*>(app), 15));
  uint32_t idAt = z8_rd32(app + 28);
  // The identity word lies in the four bytes before the stored offset. An offset below 4 would
  // make the subtraction wrap, so it is refused before any read.
  bool ok = idAt >= 4;
  uint32_t idWord = ok ? code_.u32(idAt - 4ull, &ok) : 0;
  if (!ok) return Fail(Z8E_BUILD, "application identity outside the code");
  st_->identity[0] = z8_rd16(app + 34);
  st_->identity[1] = z8_rd32(app + 16);
  st_->identity[2] = idWord;
  st_->identity[3] = z8_rd32(app + 20);
  st_->identity[4] = code_.word(Z8H_IDENTITY);
  st_->cycleTime = z8_rd32(app + 24);

  uint16_t sw = Z8S_BUILT_HI | Z8S_BUILT_LO;
  // A zero word in the application record is what sets the run bit; any other value leaves the
  // machine built but without it.
  if (z8_rd16(app + 32) == 0) sw |= Z8S_RUN;
  if (l_.structSection && l_.structSize) sw |= Z8S_STRUCT;
  st_->statusWord = sw;

  uint32_t opt = 0;
  if (!l_.ext.has(10) || (l_.ext.word(12) & 1) == 0) opt |= Z8O_SHORT_EXT;
  // Entry 10 of the initial-value section is taken as flag bits and not as an offset: a value of 5
  // sets Z8O_STEP_SKIPS_IO and Z8O_LOGICAL_SHR but not Z8O_RTRIG_MEMORY.
  uint32_t flags = l_.initial[10];
  if (flags & 1) opt |= Z8O_STEP_SKIPS_IO;
  if (flags & 2) opt |= Z8O_RTRIG_MEMORY;
  if (flags & 4) opt |= Z8O_LOGICAL_SHR;
  uint32_t w21 = l_.ext.word(21);
  if (l_.ext.has(19) && (w21 & 1)) opt |= Z8O_EXT21_BIT0;
  if (l_.ext.has(20) && (w21 & 2)) opt |= Z8O_EXT21_BIT1;
  st_->optionFlags = opt;
  st_->stackDepth = l_.stackDepth;
  st_->csvSeparator = ';';
  st_->csvDecimal = '.';
  return {};
}

Failure Builder::execRecord() {
  const uint8_t* app = code_.data + l_.app;
  exec_->magic = Z8_EXEC_MAGIC;
  // Addresses in the record are region addresses, so they name a place in whichever code image is
  // set as the code region at the time.
  exec_->code = z8_make_addr(Z8_REGION_CODE, 0);
  exec_->appWord9 = z8_rd32(app + 36);
  exec_->appWord10 = z8_rd32(app + 40);
  // Cleared first, so that a change to a code without entry 7 does not keep the address of the
  // former code.
  exec_->initEntry7 = 0;
  if (uint32_t at = l_.initial[7]) {
    if (!code_.has(at, 1)) return Fail(Z8E_BUILD, "initial-value entry 7 outside the code");
    exec_->initEntry7 = z8_make_addr(Z8_REGION_CODE, at);
  }
  exec_->extWord1 = l_.ext.word(1);
  exec_->structWord1 = l_.structSection ? code_.u32(l_.structSection + 4ull, nullptr) : 0;
  exec_->stdCaller = Z8_STD_CALLER_INDEX;
  exec_->listFlag = 0;
  exec_->listFirst = 0;
  if (uint32_t list = l_.ext.word(15)) {
    bool ok = true;
    uint16_t n = code_.u16(list, &ok);
    // The list holds a count in its first word and entries of four bytes from offset 4: a count of
    // 3 needs 16 bytes. A list with count 0 is valid and leaves listFlag at 0.
    if (!ok || !code_.has(list, 4 + 4ull * n)) return Fail(Z8E_BUILD, "list of extension word 15 outside the code");
    if (n > 0) {
      exec_->listFlag = 1;
      exec_->listFirst = z8_make_addr(Z8_REGION_CODE, list + 4);
    }
  }
  return {};
}

// Fills the program table from the code's list. Entry 0 stays unused, so record 0 goes to entry 1
// and 10 programs need a capacity of 11. The flags are left at 0 here; programFlags() sets them in
// a build, applyPrograms() in a change.
Failure Builder::programs() {
  Z8STR_DBTABLE& t = db_[Z8T_PROGRAMS];
  if (t.capacity == 0 || l_.programRecords > t.capacity - 1u) return Fail(Z8E_BUILD, "too many programs");
  const Z8STR_DBTABLE& stack = db_[Z8T_CALL_STACK];
  // The live stack and every save slot hold depth + 1 frames: the callers
  // and the running program.
  uint32_t frames = l_.stackDepth + 1u;
  // Counts the programs of kind 0 only. The first gets number 1, because the frames from 0 on are
  // the live stack.
  uint32_t k = 0;
  for (uint32_t i = 0; i < l_.programRecords; ++i) {
    const uint8_t* r = code_.data + l_.programList + 12ull * i;
    auto* p = element<Z8ProgramEntry>(Z8T_PROGRAMS, i + 1);
    if (!p) return Fail(Z8E_BUILD, "too many programs");
    std::memset(p, 0, sizeof(*p));
    uint32_t kind = z8_rd32(r + 8);
    p->code = z8_make_addr(Z8_REGION_CODE, z8_rd32(r));
    p->length = z8_rd32(r + 4);
    // The kind is clipped instead of cut, so that a value such as 0x10000 does not turn into kind
    // 0.
    p->kind = static_cast<uint16_t>(std::min<uint32_t>(kind, 0xFFFF));
    if (kind == 0) {
      ++k;
      uint32_t base = k * frames;
      // With a depth of 16 there are 17 frames per slot, so the first two slots start at 17 and
      // 34. A slot that would not fit whole gets 0. The test compares with capacity - frames,
      // after making sure that this cannot wrap.
      p->saveSlot = (stack.capacity >= frames && base <= stack.capacity - frames) ? static_cast<uint16_t>(base) : 0;
    }
  }
  t.usedEnd = t.changeStart = static_cast<uint16_t>(l_.programRecords + 1);
  return {};
}

Failure Builder::heap() {
  int32_t size = VmHeapSize(code_);
  // The arena is compared with what the execution area has left behind its base. header() or
  // apply() has already made sure that the area is at least as large as the base.
  if (size > 0 && HeapArenaBytes(size) > db_[Z8T_EXEC].rawSize - Z8_EXEC_BASE_SIZE) {
    return Fail(Z8E_HEAP_AREA, "handle-heap area missing from the execution record");
  }
  // The call is made for a size of 0 or below too; only the room test above is limited to positive
  // sizes.
  if (HeapCreate(db_, size) != 0) return Fail(Z8E_BUILD, "handle heap cannot be created");
  return {};
}

Failure Builder::wstringSlots() {
  if (WstrSetup(db_) != 0) return Fail(Z8E_BUILD, "WSTRING slots cannot be allocated");
  return {};
}

// Sets how far each variable table is filled and where the indices of the last change begin. The
// later steps rely on it: strings() places records up to the used end, and the initial-value lists
// pass over indices from there on.
Failure Builder::usedEnds() {
  struct Range {
    unsigned table;
    unsigned pos;  // count-array position of the count
    uint16_t error;
    bool strict;   // the used end must stay below the capacity
  };
  const Range ranges[] = {
      {Z8T_VAR8, 0, Z8E_VAR8_RANGE, false},       {Z8T_VAR16, 6, Z8E_VAR16_RANGE, false},
      {Z8T_VAR32, 12, Z8E_VAR32_RANGE, false},    {Z8T_VAR64, 18, Z8E_VAR64_RANGE, false},
      {Z8T_TIME, 24, Z8E_TIME_RANGE, true},       {Z8T_STRING_PTRS, 30, Z8E_STRING_RANGE, false},
      {Z8T_WSTRING_IDS, 48, Z8E_WSTRING_RANGE, false},
  };
  for (const Range& r : ranges) {
    Z8STR_DBTABLE& t = db_[r.table];
    if (r.table == Z8T_WSTRING_IDS && !l_.wstrings()) {
      // Without WSTRINGs the used end is at most 1, so no index from 1 on counts as used.
      t.usedEnd = t.changeStart = std::min<uint16_t>(1, t.capacity);
      continue;
    }
    // The count is the highest index in use, and the used end is one past it: a count of 10 gives
    // 11, which still fits a capacity of 11. For TIME, where the range is strict, the capacity
    // must be at least 12.
    uint32_t used = l_.count[r.pos + 1] + 1u;
    uint32_t change = l_.count[r.pos + 2] + 1u;
    if (r.strict ? used >= t.capacity : used > t.capacity) return Fail(r.error, "variable table beyond its capacity");
    t.usedEnd = static_cast<uint16_t>(used);
    // A change start beyond the table is clipped to the capacity rather than refused.
    t.changeStart = static_cast<uint16_t>(std::min<uint32_t>(change, t.capacity));
  }
  return {};
}

// Lays the STRING records one behind the other in the store, in index order, and writes the
// address of each into the pointer table. VmGetDbSizes adds up the same lengths for the store's
// size, and VmHotStart expects exactly these addresses in a saved image, so the three must stay in
// step.
Failure Builder::strings() {
  const Z8STR_DBTABLE& ptrs = db_[Z8T_STRING_PTRS];
  const Z8STR_DBTABLE& store = db_[Z8T_STRING_STORE];
  StringLengths lengths(code_, l_.initial[6]);
  uint64_t pos = 0;
  for (uint32_t i = 1; i < ptrs.usedEnd; ++i) {
    uint8_t maxLen = lengths.of(i);
    uint64_t size = Z8_STRING_SIZE(maxLen);
    // Tested before the address is formed, so a record that would cross the store's end is never
    // touched.
    if (pos + size > store.rawSize) return Fail(Z8E_STRING_RANGE, "STRING storage overflow");
    uint32_t at = store.data + static_cast<uint32_t>(pos);
    auto* s = static_cast<uint8_t*>(z8_resolve_n(db_, at, size));
    auto* slot = element<uint8_t>(Z8T_STRING_PTRS, i);
    if (!s || !slot) return Fail(Z8E_STRING_RANGE, "STRING storage overflow");
    s[0] = maxLen;
    s[1] = 0;
    s[2] = 0;
    // The slot is written only after the whole record has resolved, so it cannot name a place
    // outside the store.
    z8_wr32(slot, at);
    pos += size;
  }
  // Called after the loop, when the first byte of every record holds its maximum length.
  VmKeepStringLimits(db_);
  return {};
}

void Builder::programFlags() {
  const Z8STR_DBTABLE& t = db_[Z8T_PROGRAMS];
  for (uint32_t i = 1; i < t.usedEnd; ++i) {
    auto* p = element<Z8ProgramEntry>(Z8T_PROGRAMS, i);
    if (!p) break;
    // Table entry i comes from record i - 1 of the list, because entry 0 is unused. The record can
    // be read directly, since ReadLayout has checked it.
    uint32_t kind = z8_rd32(code_.data + l_.programList + 12ull * (i - 1) + 8);
    p->flags = kind == 1 ? Z8PF_INIT_PENDING : (kind == 2 || kind == 3) ? 0 : Z8PF_ACTIVE;
  }
}

// Walks a list of fixed-size initial-value records {u16 index, ...} until
// an index of 0, writing `bytes` from `valueAt` of each record to the
// variable; indices at or beyond the used end are passed over.
Failure InitList(const CodeImage& code, Z8STR_DBTABLE* db, uint32_t list, unsigned table, uint32_t recSize,
                 uint32_t valueAt, uint32_t bytes, uint32_t from) {
  if (list == 0) return {};
  for (uint64_t at = list;; at += recSize) {
    bool ok = true;
    uint16_t index = code.u16(at, &ok);
    if (!ok) return Fail(Z8E_BUILD, "initial values outside the code");
    if (index == 0) return {};
    // The index alone has been proved readable so far; the whole record is tested before its value
    // is copied.
    if (!code.has(at, recSize)) return Fail(Z8E_BUILD, "initial values outside the code");
    // Skipped records still move the list on. With a used end of 11 and a start of 8 only indices
    // 8 to 10 are written, which keeps the running values below 8 in a change.
    if (index >= db[table].usedEnd || index < from) continue;
    void* dst = z8_element(db, table, index);
    if (dst) std::memcpy(dst, code.data + at + valueAt, bytes);
  }
}

Failure Builder::initialValues() {
  struct List {
    unsigned entry, table;
    uint32_t recSize, valueAt, bytes;
  };
  // Values of one and two bytes follow the index directly at offset 2, wider ones start at offset
  // 4. So a 64-bit record has 12 bytes: index, two bytes that are not read, and eight of value.
  const List lists[] = {
      {0, Z8T_VAR8, 4, 2, 1},   {1, Z8T_VAR16, 4, 2, 2}, {2, Z8T_VAR32, 8, 4, 4},
      {3, Z8T_VAR64, 12, 4, 8}, {4, Z8T_TIME, 8, 4, 4},
  };
  for (const List& li : lists) {
    Failure f = InitList(code_, db_, l_.initial[li.entry], li.table, li.recSize, li.valueAt, li.bytes, from(li.table));
    if (f.error) return f;
  }
  // STRINGs and structured data have records of varying length, so they need their own walks. The
  // STRING records must already be placed, as the text is written through the pointer table.
  Failure f = initialStrings();
  if (f.error) return f;
  return initialStruct();
}

// WSTRING initial values: records {u16 index, u16 count, count UTF-16
// words} until an index of 0, the same form as a WSTRING constant in the
// code. They are read once the retained ranges are known, so that the slot
// of a retained WSTRING is marked retained from its first value on.
Failure Builder::initialWstrings() {
  uint32_t list = l_.wstrings() ? l_.initial[11] : 0;
  if (list == 0) return {};
  std::u16string text;
  // Marks the indices already met. It covers the used part of the table, so records at or beyond
  // the used end are neither marked nor assigned.
  std::vector<bool> given(db_[Z8T_WSTRING_IDS].usedEnd);
  for (uint64_t at = list;;) {
    bool ok = true;
    uint16_t index = code_.u16(at, &ok);
    if (!ok) return Fail(Z8E_BUILD, "WSTRING initial values outside the code");
    if (index == 0) return {};
    uint16_t count = code_.u16(at + 2, &ok);
    if (!ok || !code_.has(at + 4, 2ull * count)) return Fail(Z8E_BUILD, "WSTRING initial values outside the code");
    if (index < given.size()) {
      // A repeated index is refused even where a change would not write it, since this test comes
      // before the one for the change start.
      if (given[index]) return Fail(Z8E_BUILD, "WSTRING initial value given twice");
      given[index] = true;
    }
    if (index < given.size() && index >= from(Z8T_WSTRING_IDS)) {
      // The text is built up word by word with z8_rd16, so the code's bytes need not be aligned
      // for char16_t. The buffer is reused from record to record.
      text.resize(count);
      for (uint16_t k = 0; k < count; ++k) text[k] = static_cast<char16_t>(z8_rd16(code_.data + at + 4 + 2ull * k));
      void* var = z8_element(db_, Z8T_WSTRING_IDS, index);
      if (var && !trial_) VmStringAssign(db_, var, text.data(), count);
    }
    // Even an empty text moves the position on by four bytes, so the walk must reach the end mark
    // or the end of the code.
    at += 4ull + 2ull * count;
  }
}

Failure Builder::initialStrings() {
  uint32_t list = l_.initial[5];
  if (list == 0) return {};
  for (uint64_t at = list;;) {
    bool ok = true;
    uint16_t index = code_.u16(at, &ok);
    if (!ok) return Fail(Z8E_BUILD, "STRING initial values outside the code");
    if (index == 0) return {};
    if (!code_.has(at, 3)) return Fail(Z8E_BUILD, "STRING initial values outside the code");
    uint8_t len = code_.data[at + 2];
    // A record takes index, length byte, text and one more byte, rounded up to an even size.
    // Lengths 3 and 4 both give 8 bytes, length 5 gives 10.
    uint64_t recSize = (4ull + len + 1) & ~uint64_t{1};
    if (!code_.has(at, 4ull + len)) return Fail(Z8E_BUILD, "STRING initial values outside the code");
    if (index < db_[Z8T_STRING_PTRS].usedEnd && index >= from(Z8T_STRING_PTRS)) {
      uint32_t addr = StoredAddr(db_, Z8T_STRING_PTRS, index);
      // Resolved in two stages: the first three bytes yield the maximum length, and only then is
      // the record's full extent known and checked.
      auto* head = static_cast<uint8_t*>(z8_resolve_n(db_, addr, 3));
      auto* s = head ? static_cast<Z8String*>(z8_resolve_n(db_, addr, Z8_STRING_SIZE(head[0]))) : nullptr;
      if (s) z8_string_assign(s, reinterpret_cast<const char*>(code_.data + at + 3), len);
    }
    at += recSize;
  }
}

Failure Builder::initialStruct() {
  if (l_.structSection == 0) return {};
  const Z8STR_DBTABLE& t = db_[Z8T_STRUCT];
  auto* area = static_cast<uint8_t*>(z8_resolve_n(db_, t.data, t.rawSize));
  // The records start behind the section's two leading words. Each is a length byte, a 32-bit
  // offset and that many bytes of value, without padding; a length of 0 ends the list.
  for (uint64_t at = l_.structSection + 8ull;;) {
    if (!code_.has(at, 1)) return Fail(Z8E_BUILD, "structured initial values outside the code");
    uint8_t len = code_.data[at];
    if (len == 0) return {};
    if (!code_.has(at, 5ull + len)) return Fail(Z8E_BUILD, "structured initial values outside the code");
    uint32_t off = z8_rd32(code_.data + at + 1);
    // The sum is formed in 64 bits, as an offset near the top of 32 bits could otherwise wrap to a
    // small one and pass.
    if (!area || static_cast<uint64_t>(off) + len > t.rawSize) {
      return Fail(Z8E_BUILD, "structured initial value outside the structured area");
    }
    // In a change the starting offset decides: a record that begins below the old structured size
    // is left out as a whole, so running data keeps its values.
    if (!applying_ || off >= structFrom_) std::memcpy(area + off, code_.data + at + 5, len);
    at += 5ull + len;
  }
}

Failure Builder::symbols() {
  if (BuildSymbolTable(db_, code_) != 0) return Fail(Z8E_BUILD, "symbol section does not fit table 24");
  return {};
}

Failure Builder::blocks() {
  // The three calls run from left to right and stop at the first failure: classes, then instances,
  // then the called functions. The true asks for the instances to be initialised, which
  // applyBlocks() avoids by passing false.
  if (InitBlockClasses(code_, db_) != 0 || BindBlockInstances(code_, db_, true) != 0 ||
      BindBlockClasses(code_, db_) != 0) {
    return Fail(Z8E_BUILD, "block classes, instances or called functions cannot be bound");
  }
  return {};
}

Failure Builder::drivers() {
  uint32_t r = BusDriversOpen(db_, code_);
  if (r == 0) return {};
  // A driver's refusal is the build's error; one that shows no low bits still fails.
  uint16_t e = static_cast<uint16_t>(r);
  // A code of 0x00010000, for example, narrows to 0 and would pass for success in the caller.
  if (e == 0) e = Z8E_BUILD;
  return Fail(e, "a bus driver did not open");
}

Failure Builder::retain() {
  // Everything is cleared first, so a code without a retained layout, or with empty ranges, leaves
  // no range of an earlier code behind.
  std::memset(exec_->retain, 0, sizeof(exec_->retain));
  exec_->retainSignature = 0;
  exec_->database = z8_make_addr(Z8_REGION_DB, 0);
  exec_->retainLayout = 0;
  uint32_t at = l_.initial[9];
  if (at == 0) return {};
  if (!code_.has(at, kRetainLayoutBytes)) return Fail(Z8E_BUILD, "retained layout outside the code");
  const uint8_t* r = code_.data + at;
  // Positions count 16-bit words here and 32-bit words in the reads by 4: signature position 22 is
  // byte 88. The highest 16-bit position, 51, ends exactly at byte 104, the length checked above.
  auto u16 = [&](unsigned pos) { return z8_rd16(r + 2 * pos); };
  exec_->retainLayout = z8_make_addr(Z8_REGION_CODE, at);
  exec_->retainSignature = z8_rd32(r + 4 * 22);

  struct Typed {
    Z8RetainKind kind;
    unsigned table, firstPos, countPos;
  };
  const Typed typed[] = {
      {Z8R_8, Z8T_VAR8, 33, 32},   {Z8R_16, Z8T_VAR16, 41, 40}, {Z8R_32, Z8T_VAR32, 35, 34},
      {Z8R_64, Z8T_VAR64, 43, 42}, {Z8R_TIME, Z8T_TIME, 37, 36}, {Z8R_WSTRING, Z8T_WSTRING_IDS, 51, 50},
  };
  for (const Typed& t : typed) {
    uint32_t first = u16(t.firstPos), count = u16(t.countPos);
    if (count == 0) continue;
    const Z8STR_DBTABLE& d = db_[t.table];
    // Both numbers come from 16-bit words, so the sum cannot wrap. First 8 with count 3 needs a
    // capacity of at least 11.
    if (first + count > d.capacity) return Fail(Z8E_BUILD, "retained range outside its table");
    exec_->retain[t.kind] = Z8RetainRange{ElementAddr(db_, t.table, first), count * d.elementSize};
  }
  {
    uint32_t first = u16(39), count = u16(38);
    if (count > 0) {
      // Index 0 has no STRING record behind it, and records beyond the used end were not placed,
      // so neither may be part of the range.
      if (first == 0 || first + count > db_[Z8T_STRING_PTRS].usedEnd) {
        return Fail(Z8E_BUILD, "retained STRINGs outside the STRING table");
      }
      // STRING records differ in size, so the length is added up record by record. One range can
      // cover them because strings() places them without gaps.
      uint32_t bytes = 0;
      for (uint32_t i = first; i < first + count; ++i) {
        auto* s = static_cast<const uint8_t*>(z8_resolve(db_, StoredAddr(db_, Z8T_STRING_PTRS, i)));
        if (!s) return Fail(Z8E_BUILD, "retained STRINGs outside the STRING table");
        bytes += Z8_STRING_SIZE(s[0]);
      }
      exec_->retain[Z8R_STRING] = Z8RetainRange{StoredAddr(db_, Z8T_STRING_PTRS, first), bytes};
    }
  }
  uint32_t size = z8_rd32(r + 4 * 23), off = z8_rd32(r + 4 * 24);
  if (size > 0) {
    const Z8STR_DBTABLE& d = db_[Z8T_STRUCT];
    // The addition is done in 64 bits so that a large offset cannot wrap and slip past the
    // comparison.
    if (static_cast<uint64_t>(off) + size > d.rawSize) return Fail(Z8E_BUILD, "retained structured range outside the area");
    exec_->retain[Z8R_STRUCT] = Z8RetainRange{d.data + off, size};
  }
  return {};
}

// Fills the reference table with the addresses of the variables named in the code. It has to
// follow strings(), because a STRING reference is the address held in the pointer table and not
// that of the slot.
Failure Builder::references() {
  Z8STR_DBTABLE& t = db_[Z8T_REFERENCES];
  uint16_t used = l_.count[41];
  if (used >= t.capacity) return Fail(Z8E_REFERENCE_RANGE, "variable-reference table beyond its capacity");
  t.usedEnd = t.changeStart = used;
  uint32_t list = code_.word(Z8H_REFERENCES);
  if (list == 0) return {};
  uint32_t k = 0;
  for (uint64_t at = list;; at += 4) {
    bool ok = true;
    uint16_t type = code_.u16(at, &ok);
    uint16_t index = code_.u16(at + 2, &ok);
    if (!ok) return Fail(Z8E_BUILD, "variable references outside the code");
    if (index == 0) return {};
    // The counter is raised before it is used, so the first reference goes to entry 1 and a
    // capacity of 4 takes 3 references.
    if (++k >= t.capacity) return Fail(Z8E_REFERENCE_RANGE, "more variable references than the table holds");
    int table;
    switch (type) {
      case Z8TC_BOOL: case Z8TC_SINT: table = Z8T_VAR8; break;
      case Z8TC_DINT: case Z8TC_REAL: table = Z8T_VAR32; break;
      case Z8TC_TIME: table = Z8T_TIME; break;
      case Z8TC_STRING: table = Z8T_STRING_PTRS; break;
      case Z8TC_INT: table = Z8T_VAR16; break;
      case Z8TC_LINT: case Z8TC_LREAL: table = Z8T_VAR64; break;
      default: return Fail(Z8E_BUILD, "variable reference of a bad type");
    }
    uint32_t addr = table == Z8T_STRING_PTRS ? StoredAddr(db_, Z8T_STRING_PTRS, index)
                                             : ElementAddr(db_, static_cast<unsigned>(table), index);
    // An address of 0 stands for an index without a variable; the step fails instead of storing
    // it.
    if (addr == 0) return Fail(Z8E_BUILD, "variable reference outside its table");
    z8_wr32(element<uint8_t>(Z8T_REFERENCES, k), addr);
  }
}

Failure Builder::specials() {
  Z8STR_DBTABLE& t = db_[Z8T_SPECIAL_PROGRAMS];
  uint32_t list = code_.word(Z8H_SPECIAL);
  uint32_t n = 0;
  // Each record starts with the distance to the next one and the distance to its own program list;
  // its name begins at offset 4. A next distance of 0 ends the walk, and an absent list leaves the
  // table empty.
  for (uint64_t at = list; list != 0;) {
    bool ok = true;
    uint16_t next = code_.u16(at, &ok);
    uint16_t codeAt = code_.u16(at + 2, &ok);
    if (!ok) return Fail(Z8E_BUILD, "special programs outside the code");
    if (next == 0) break;
    // Tested before entry n is written. Unlike the variable tables, this one is filled from entry
    // 0, so its full capacity can be used.
    if (n >= t.capacity) return Fail(Z8E_SPECIAL_COUNT, "more than 8 special programs");
    if (!code_.textLen(at + 4, code_.size, nullptr)) return Fail(Z8E_BUILD, "special program name outside the code");
    // The program list: program numbers of table 4, ended by 0.
    for (uint64_t p = at + codeAt;; p += 2) {
      uint16_t program = code_.u16(p, &ok);
      if (!ok) return Fail(Z8E_BUILD, "special program list outside the code");
      if (program == 0) break;
      // Program numbers are compared with the used end of the program table, so programs() must
      // have run before.
      if (program >= db_[Z8T_PROGRAMS].usedEnd) return Fail(Z8E_BUILD, "special program names a missing program");
    }
    auto* e = element<uint8_t>(Z8T_SPECIAL_PROGRAMS, n);
    // Two addresses are kept for each entry: the name in the first four bytes and the program list
    // in the next four.
    z8_wr32(e, z8_make_addr(Z8_REGION_CODE, static_cast<uint32_t>(at + 4)));
    z8_wr32(e + 4, z8_make_addr(Z8_REGION_CODE, static_cast<uint32_t>(at + codeAt)));
    ++n;
    at += next;
  }
  t.usedEnd = t.changeStart = static_cast<uint16_t>(n);
  return {};
}

Failure Builder::modbus() {
  uint32_t list = l_.ext.word(2);
  // Either sign of an absent list, no offset or an empty area, makes the step a success with
  // nothing to do.
  if (list == 0 || db_[Z8T_MODBUS].rawSize == 0) return {};
  if (BuildModbusArea(code_, list, db_) != 0) return Fail(Z8E_BUILD, "Modbus list does not fit its area");
  // The area is built first, because the items bound here are taken from the database alone.
  if (BindExchangeItems(db_) != 0) return Fail(Z8E_BUILD, "Modbus exchange item outside its variable or request");
  return {};
}

Failure Builder::consumers() {
  if (InitConsumerLinks(code_, db_) != 0) return Fail(Z8E_BUILD, "consumer links outside the code or their tables");
  ResolveConsumedItems(db_);
  return {};
}

// Last step of both a build and a change. The check is given only the database, so the code region
// and the tables must be complete by then.
Failure Builder::verify() {
  VmVerifyReport why;
  if (VmVerifyCode(db_, &why) == 0) return {};
  TracePrintf("Code check failed: program %u, offset %u, opcode %u: %s", why.program, why.offset, why.opcode,
              why.reason);
  return Fail(Z8E_BUILD, "the code check refused the programs");
}

// ---- Online change and hot restart ----------------------------------------

Failure Builder::applyChecks(uint32_t* oldInstances) {
  // These checks come before the code region, the programs or the blocks are touched, so a refusal
  // here leaves the machine on its old code.
  uint16_t e = z8change::CheckCommon(code_, l_, db_, st_, exec_);
  if (e == Z8E_CHANGE_NAME) return Fail(Z8E_BUILD, "the application name differs");
  if (e) return Fail(e, "the code does not fit the running machine");
  // With false the sizes are only tested; applyValues() makes the same call with true when the
  // tables are to grow.
  if (!ChangeSizesFit(code_, db_, false, &e)) return Fail(e, "the tables of the code do not fit");
  if (z8change::HandlesInUse(db_)) return Fail(Z8E_CHANGE_HANDLES, "resource handles in use");
  // The count plus 1 is needed since VmTimerStart keeps one entry free.
  if (db_[Z8T_TIMERS].capacity < l_.count[29] + 1u) return Fail(Z8E_CHANGE_TIMERS, "timer table too small");
  *oldInstances = z8change::OldInstanceCount(db_);
  return {};
}

// The programs read again: kinds 1 and 2 keep their flags, kind 3 gets 0,
// any other kind runs each cycle.
Failure Builder::applyPrograms() {
  // The flags are saved beforehand because programs() clears each entry it fills.
  std::vector<uint16_t> kept(db_[Z8T_PROGRAMS].usedEnd, 0);
  for (uint32_t i = 1; i < kept.size(); ++i) {
    if (auto* p = element<Z8ProgramEntry>(Z8T_PROGRAMS, i)) kept[i] = p->flags;
  }
  Failure f = programs();
  if (f.error) return f;
  for (uint32_t i = 1; i < db_[Z8T_PROGRAMS].usedEnd; ++i) {
    auto* p = element<Z8ProgramEntry>(Z8T_PROGRAMS, i);
    if (!p) break;
    // A program beyond the old used end has no saved flags and starts with 0.
    if (p->kind == 1 || p->kind == 2) p->flags = i < kept.size() ? kept[i] : 0;
    else p->flags = p->kind == 3 ? 0 : Z8PF_ACTIVE;
  }
  return {};
}

// Classes and instances bound afresh, without initialisation: instances
// that existed get command 8, new ones command 6.
Failure Builder::applyBlocks(uint32_t oldInstances) {
  // A trial passes false as the last argument and below skips the handler calls, which could reach
  // things outside the copied block.
  if (InitBlockClasses(code_, db_, !trial_) != 0 || BindBlockInstances(code_, db_, false) != 0) {
    return Fail(Z8E_BUILD, "block classes or instances cannot be bound");
  }
  for (uint32_t k = 1; !trial_ && k < db_[Z8T_INSTANCES].capacity; ++k) {
    auto* inst = element<Z8BlockInstance>(Z8T_INSTANCES, k);
    // Instances fill the table from entry 1 without gaps, so the first one without a handler ends
    // the walk.
    if (!inst || inst->handler == 0) break;
    BlockHandler h = FbHandlerOf(inst->handler);
    auto* cls = element<Z8KnownClass>(Z8T_CLASSES, inst->classIndex);
    if (!h || !cls || h == UnboundBlockHandler) continue;
    // Classes or instances without data pass a null pointer to the handler rather than an address
    // of length 0.
    void* cd = cls->classBytes ? z8_resolve_n(db_, inst->classData, cls->classBytes) : nullptr;
    void* id = cls->instanceBytes ? z8_resolve_n(db_, inst->instanceData, cls->instanceBytes) : nullptr;
    h(k <= oldInstances ? Z8FB_RENUMBER : Z8FB_INIT_INSTANCE, db_, cd, id, nullptr);
  }
  if (BindBlockClasses(code_, db_) != 0) return Fail(Z8E_BUILD, "called functions cannot be bound");
  return {};
}

// The value tables grow to the new code's used ends; initial values go only
// to indices from the old change starts and to structured offsets beyond the
// old structured size.
Failure Builder::applyValues() {
  for (unsigned t : {Z8T_VAR8, Z8T_VAR16, Z8T_VAR32, Z8T_VAR64, Z8T_TIME, Z8T_STRING_PTRS, Z8T_WSTRING_IDS}) {
    // The old change starts must be taken before ChangeSizesFit is called with true, since that
    // call updates the tables.
    from_[t] = db_[t].changeStart;
  }
  uint16_t e = 0;
  if (!ChangeSizesFit(code_, db_, true, &e)) return Fail(e, "the tables of the code do not fit");
  // The maxima of the STRINGs as the code gives them (those of a saved image
  // were checked against it, new ones were just placed), so that a first
  // byte changed later is put back, as after a build.
  VmKeepStringLimits(db_);
  // Switches from() and the structured offset test to the change's limits. It is set for these two
  // steps only and cleared again, even if one of them fails.
  applying_ = true;
  Failure f = initialValues();
  if (!f.error) f = initialWstrings();
  applying_ = false;
  return f;
}

// Changes a database in place, in numbered steps. A failure stops at the step reached and undoes
// nothing, so the caller has to deal with a half-changed machine. Z8O_ONLINE_CHANGE in the option
// flags tells the two uses apart: without it, the heap and the WSTRING slots are set up anew for
// an image of another process.
uint16_t Builder::apply(uint32_t clock) {
  if (CheckCodeHeader(code_.data, code_.size) != 0) return done(Fail(Z8E_BUILD, "code header check failed"));
  const char* why = "";
  if (!ReadLayout(code_, &l_, &why)) return done(Fail(Z8E_BUILD, why));
  st_ = VmStatus(db_);
  exec_ = VmExec(db_);
  if (!st_ || !exec_ || db_[Z8T_EXEC].rawSize < Z8_EXEC_BASE_SIZE) return done(Fail(Z8E_BUILD, "database tables missing"));
  const bool online = (st_->optionFlags & Z8O_ONLINE_CHANGE) != 0;
  // The structured size of the running code: its image is still region 2
  // during an online change; a hot restart keeps its code.
  structFrom_ = l_.structSection ? l_.structSize : 0;
  const Z8RegionEntry& running = z8_regions(db_)->region[Z8_REGION_CODE];
  // This has to be read before the code region is set to the new image. If the old layout cannot
  // be read, the start stays at the new size and no structured record inside the area is written.
  if (online && running.base) {
    CodeImage old{running.base, running.size};
    Layout ol;
    if (ReadLayout(old, &ol, &why)) structFrom_ = ol.structSection ? ol.structSize : 0;
  }

  // 2: no resume, no breakpoints; the clock.
  st_->resumeProgram = 0;
  st_->resumeOffset = 0;
  st_->reserved1 = 0;
  std::memset(st_->breakpoints, 0, sizeof(st_->breakpoints));
  st_->statusWord &= static_cast<uint16_t>(~Z8S_BREAKPOINTS);
  st_->clock = clock;
  // 3: the checks again.
  uint32_t oldInstances = 0;
  Failure f = applyChecks(&oldInstances);
  if (f.error) return done(f);
  // Kept aside because retain() overwrites the field with the new code's signature.
  const uint32_t oldSignature = exec_->retainSignature;
  // 4, 5: the execution record and the programs.
  z8_set_region(db_, Z8_REGION_CODE, const_cast<uint8_t*>(code_.data), code_.size);
  // From here on each step runs only if the ones before it succeeded, so f holds the first
  // failure.
  f = execRecord();
  if (!f.error) f = applyPrograms();
  // 6: a hot restart takes over the heap of the image.
  if (!f.error && !online && !trial_ && HeapRelocate(db_, VmHeapSize(code_)) != 0) {
    f = Fail(Z8E_HEAP_AREA, "handle-heap area missing or changed");
  }
  // 7: the stack depth.
  if (!f.error && l_.stackDepth > db_[Z8T_CALL_STACK].capacity) f = Fail(Z8E_CHANGE_STACK, "call stack too small");
  if (!f.error) st_->stackDepth = l_.stackDepth;
  // 8: a hot restart gets a new slot table; the identifiers of the image name
  // texts of another process.
  if (!f.error && !online && !trial_) {
    // The identifiers are cleared before the new slot table is made, so that no variable keeps one
    // from the image.
    if (void* ids = z8_table(db_, Z8T_WSTRING_IDS)) std::memset(ids, 0, z8_table_bytes(&db_[Z8T_WSTRING_IDS]));
    f = wstringSlots();
  }
  if (f.error) return done(f);
  // 9: symbols of the same size and count.
  {
    z8build::SymbolHead sym;
    if (z8build::ReadSymbolHead(code_, &sym)) {
      // The element size depends on the symbol flags, 40 or 24 bytes. It and the count must match
      // what the database was made with, as its block cannot grow.
      uint32_t entry = (sym.flags & kSymbolWide) ? 40 : 24;
      if (entry != db_[Z8T_SYMBOLS].elementSize || sym.count != db_[Z8T_SYMBOLS].usedEnd) {
        return done(Fail(Z8E_BUILD, "symbol table of another size"));
      }
    }
  }
  f = symbols();
  // 10: blocks.
  if (!f.error) f = applyBlocks(oldInstances);
  if (f.error) return done(f);
  // 11: running timers start again; active chart steps restart their time.
  st_->timerCount = 0;
  for (uint32_t i = 0; i < db_[Z8T_RECORDS12].capacity; ++i) {
    auto* r = element<Z8Record12>(Z8T_RECORDS12, i);
    // The two halves are tested together: only state 1 with debug 0 matches, so a step with any
    // debug bit set keeps its old time.
    if (r && (r->state | static_cast<uint32_t>(r->debug) << 16) == 1) r->lastTick = clock;
  }
  // 12 - 15: values, retain descriptor, references, specials, Modbus.
  f = applyValues();
  if (!f.error) f = retain();
  // The comparison is possible only after retain() has read the new layout, when values have
  // already been written; a trial meets the same test on its copy.
  if (!f.error && exec_->retainSignature != oldSignature) f = Fail(Z8E_CHANGE_RETAIN, "retain signature changed");
  for (Failure (Builder::*step)() : {&Builder::references, &Builder::specials, &Builder::modbus}) {
    if (!f.error) f = (this->*step)();
  }
  if (f.error) return done(f);
  // 16: no event definitions.
  if (void* ev = z8_table(db_, Z8T_EVENTS)) std::memset(ev, 0, z8_table_bytes(&db_[Z8T_EVENTS]));
  db_[Z8T_EVENTS].usedEnd = 0;
  // 17: public variables linked again.
  if (CheckConsumerLinks(code_, db_) != 0) return done(Fail(Z8E_BUILD, "consumer links outside the code or their tables"));
  ResolveConsumedItems(db_);
  // 18: the drivers opened afresh (a trial's copy holds the machine's
  // drivers: it leaves them alone).
  if (!trial_) {
    // The old drivers are closed before drivers() opens them for the new code.
    if (BusDriversAreOpen(db_)) BusDriversClose(db_);
    f = drivers();
  }
  if (!f.error) f = verify();
  return done(f);
}

// Fills a freshly placed database and returns 0 or the error of the first step that failed. The
// database is not released here on failure; that is left to the caller.
uint16_t Builder::run() {
  Failure f = header();
  if (f.error) return done(f);
  z8_set_region(db_, Z8_REGION_CODE, const_cast<uint8_t*>(code_.data), code_.size);

  Z8STR_DBTABLE& res = db_[Z8T_RESOURCES];
  // The resource table counts as wholly used from the start, its change start included.
  res.changeStart = res.usedEnd = res.capacity;

  f = status();
  if (!f.error) f = execRecord();
  if (!f.error) f = programs();
  if (!f.error) f = heap();
  // The slot table is made even after a failure above, so that the closing
  // code finds it in every case.
  Failure w = wstringSlots();
  // An error of the earlier steps takes precedence over one from the slot table.
  if (f.error) return done(f);
  if (w.error) return done(w);

  // The used ends come first, as strings() takes from them how many records to place.
  for (Failure (Builder::*step)() : {&Builder::usedEnds, &Builder::strings}) {
    f = (this->*step)();
    if (f.error) return done(f);
  }
  programFlags();
  // Initial values are written before the blocks are initialised, so the block handlers already
  // find them in the tables.
  for (Failure (Builder::*step)() : {&Builder::initialValues, &Builder::symbols, &Builder::blocks}) {
    f = (this->*step)();
    if (f.error) return done(f);
  }
  // The blocks are initialised: from here on a failure ends them again
  // (commands 7 and 5), and once the drivers are open it closes them too.
  f = drivers();
  if (f.error) {
    VmEndBlocks(db_);
    return done(f);
  }
  for (Failure (Builder::*step)() : {&Builder::retain, &Builder::initialWstrings, &Builder::references,
                                     &Builder::specials, &Builder::modbus, &Builder::consumers, &Builder::verify}) {
    f = (this->*step)();
    if (f.error) {
      VmEndBlocks(db_);
      BusDriversClose(db_);
      return done(f);
    }
  }
  return 0;
}

}  // namespace

// The size is signed and may be negative; the callers here treat only values above 0 as a heap. An
// unreadable or short extension section gives 0.
int32_t VmHeapSize(const CodeImage& code) {
  CodeExtension ext;
  if (!ReadCodeExtension(code, &ext) || !ext.has(16)) return 0;
  return static_cast<int32_t>(ext.word(18));
}

// Computes the descriptors of all tables from the code without touching a machine. Returns 0 on
// success and 1 on any failure, an unusable symbol section included. Once ok is false the
// remaining descriptors are no longer set, so they must not be used after a failure.
int VmGetDbSizes(const CodeImage& code, Z8STR_DBTABLE* desc) {
  if (CheckCodeHeader(code.data, code.size) != 0) return 1;
  Layout l;
  const char* why = "";
  SymbolHead sym;
  if (!ReadLayout(code, &l, &why) || !ReadSymbolHead(code, &sym)) return 1;

  std::memset(desc, 0, sizeof(Z8STR_DBTABLE) * Z8_TABLE_COUNT);
  VmSetFixedTables(desc);
  const uint16_t* c = l.count;
  bool ok = SetArea(&desc[Z8T_EXEC], ExecRecordBytes(l));
  ok = ok && SetTable(&desc[Z8T_PROGRAMS], Z8_PROGRAM_ENTRY_SIZE,
                      std::max<uint64_t>(l.programCount + 1ull, l.ext.word(19)));
  // One lock byte serves the same index in several tables, each type having its own bit, so the
  // table must reach the highest index of any of them. WSTRING has no lock bit and is left out.
  uint32_t largest = std::max({c[0], c[6], c[12], c[18], c[24], c[30]});
  ok = ok && SetTable(&desc[Z8T_LOCKS], 1, largest + 1ull);
  ok = ok && SetTable(&desc[Z8T_VAR8], 1, c[0] + 1ull);
  ok = ok && SetTable(&desc[Z8T_VAR16], 2, c[6] + 1ull);
  ok = ok && SetTable(&desc[Z8T_VAR32], 4, c[12] + 1ull);
  ok = ok && SetTable(&desc[Z8T_VAR64], 8, c[18] + 1ull);
  ok = ok && SetTable(&desc[Z8T_TIME], 4, c[24] + 1ull);
  // A count of 10 gives 11 entries, and as VmTimerStart keeps one free, exactly 10 timers can run.
  ok = ok && SetTable(&desc[Z8T_TIMERS], Z8_TIMER_SIZE, c[29] + 1ull);

  // Block instances: the count at the instance section.
  uint16_t instances = 0;
  if (uint32_t at = code.word(Z8H_INSTANCE_COUNT)) {
    bool iok = true;
    instances = code.u16(at, &iok);
    ok = ok && iok;
  }
  ok = ok && SetTable(&desc[Z8T_INSTANCES], Z8_INSTANCE_SIZE, instances + 1ull);
  // Called functions: the list's first word is its capacity - 1.
  uint32_t called = 0;
  if (uint32_t at = code.word(Z8H_CALLED_FUNCTIONS)) {
    bool cok = true;
    // The larger of the list's two leading words counts, so the table also holds a list whose
    // second word exceeds the first.
    called = std::max(code.u16(at, &cok), code.u16(at + 2, &cok));
    ok = ok && cok;
  }
  ok = ok && SetTable(&desc[Z8T_BOUND_CLASSES], Z8_BOUND_CLASS_SIZE, called + 1ull);

  ok = ok && SetTable(&desc[Z8T_STRING_PTRS], 4, c[30] + 1ull);
  uint64_t strings = 0;
  StringLengths lengths(code, l.initial[6]);
  // The sum runs over the STRINGs in use, as strings() does, but never beyond the pointer table's
  // own capacity.
  uint32_t usedStrings = std::min<uint32_t>(c[31] + 1u, c[30] + 1u);
  for (uint32_t i = 1; i < usedStrings; ++i) strings += Z8_STRING_SIZE(lengths.of(i));
  // The store takes storageSize() when that exceeds the sum, and the surplus is free for STRINGs
  // added by a change.
  ok = ok && SetArea(&desc[Z8T_STRING_STORE], std::max<uint64_t>(strings, l.storageSize()));
  ok = ok && SetTable(&desc[Z8T_RECORDS12], 12, c[36] + 1ull);
  ok = ok && SetTable(&desc[Z8T_INTERP], 4, c[42] + 1ull);
  ok = ok && SetTable(&desc[Z8T_SYMBOLS], (sym.flags & kSymbolWide) ? 40 : 24, sym.capacity);
  ok = ok && SetTable(&desc[Z8T_REFERENCES], 4, c[40] + 1ull);
  // One live stack and one save slot for each program of kind 0: 3 such programs at depth 16 need
  // 4 * 17 = 68 frames. If the product is clipped, programs() gives the programs whose slot does
  // not fit a slot of 0.
  ok = ok && SetTable(&desc[Z8T_CALL_STACK], 4,
                      std::min<uint64_t>((l.kind0Programs + 1ull) * (l.stackDepth + 1ull), 0xFFFF));

  // Block classes and their data as the registry knows them, the instances'
  // data, and the drivers' configuration trees.
  ok = ok && SetTable(&desc[Z8T_CLASSES], Z8_CLASS_SIZE, FbClassCount());
  ok = ok && SetArea(&desc[Z8T_CLASS_DATA], FbClassDataTotal());
  ok = ok && SetArea(&desc[Z8T_INSTANCE_DATA], SizeInstanceData(code));
  ok = ok && SetArea(&desc[Z8T_DRIVERS], BusDriversMemorySize(code));

  uint32_t modbus = 0;
  if (uint32_t list = l.ext.word(2)) ok = ok && GetModbusAreaSize(code, list, &modbus);
  ok = ok && SetArea(&desc[Z8T_MODBUS], modbus);
  uint32_t links = 0, items = 0;
  ok = ok && CountConsumerRecords(code, &links, &items);
  ok = ok && SetTable(&desc[Z8T_CONSUMER_LINKS], Z8_CONSUMER_LINK_SIZE, links);
  ok = ok && SetTable(&desc[Z8T_CONSUMED_ITEMS], Z8_CONSUMED_ITEM_SIZE, items);
  ok = ok && SetArea(&desc[Z8T_STRUCT], l.structSection ? l.structSize : 0);
  // A code without WSTRINGs still gets one element, index 0, to which usedEnds() sets the used
  // end.
  ok = ok && SetTable(&desc[Z8T_WSTRING_IDS], 4, l.wstrings() ? c[48] + 1ull : 1);
  return ok ? 0 : 1;
}

uint16_t VmBuild(const CodeImage& code, Z8STR_DBTABLE* db) {
  if (!db) return Z8E_BUILD;
  Builder b(code, db);
  return b.run();
}

// Returns a complete machine that the caller owns and gives back with VmReleaseMachine, or nullptr
// with the reason in error. The error pointer may be null.
Z8STR_DBTABLE* VmCreateMachine(const CodeImage& code, uint16_t* error) {
  uint16_t dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  int h = CheckCodeHeader(code.data, code.size);
  if (h != 0) {
    TracePrintf("VM build error %d: code header check failed", h);
    *error = static_cast<uint16_t>(h);
    return nullptr;
  }
  Z8STR_DBTABLE desc[Z8_TABLE_COUNT];
  if (VmGetDbSizes(code, desc) != 0) {
    TracePrintf("VM build error 1: the code's tables cannot be sized");
    *error = Z8E_BUILD;
    return nullptr;
  }
  Z8STR_DBTABLE* db = VmCreateDatabase(desc);
  if (!db) {
    TracePrintf("VM build error 1: the VM memory cannot be allocated");
    *error = Z8E_BUILD;
    return nullptr;
  }
  uint16_t e = VmBuild(code, db);
  if (e != 0) {
    // A failed build has already allocated things outside the block, such as the WSTRING slot
    // table, so the full release is needed and not just VmFreeDatabase.
    VmReleaseMachine(db);
    *error = e;
    return nullptr;
  }
  return db;
}

// The database goes last because the other three calls still find what they have to close or free
// through it. A null pointer is accepted.
void VmReleaseMachine(Z8STR_DBTABLE* db) {
  if (!db) return;
  BusDriversClose(db);
  HeapRelease(db);
  WstrFree(db);
  VmFreeDatabase(db);
}

// The change is made directly on db and is not rolled back on an error.
uint16_t VmApplyChange(const CodeImage& code, Z8STR_DBTABLE* db, uint32_t clock) {
  if (!db) return Z8E_BUILD;
  Builder b(code, db);
  return b.apply(clock);
}

namespace z8change {

// Runs the whole change on a private copy and returns the error it would give; the machine's own
// database is only read.
uint16_t TrialChange(const CodeImage& code, const Z8STR_DBTABLE* db) {
  uint32_t size = VmDatabaseSize(db);
  Z8STR_DBTABLE* copy = size ? VmAllocDatabase(size) : nullptr;
  if (!copy) {
    TracePrintf("VM build error 1: no memory to try the change");
    return Z8E_BUILD;
  }
  std::memcpy(copy, db, size);
  // The copy reads the running code where the change does; a machine that
  // runs a code is changed online, one that does not yet (a hot restart's
  // image) is restarted.
  const Z8RegionEntry& running = z8_regions(db)->region[Z8_REGION_CODE];
  // The running image is set for the copy too, since apply() reads the old structured size from
  // it. For an image not yet running the base is null.
  z8_set_region(copy, Z8_REGION_CODE, running.base, running.size);
  Z8VmStatus* st = VmStatus(copy);
  // The flag is raised in the copy alone, so that apply() takes the online path there.
  if (st && running.base) st->optionFlags |= Z8O_ONLINE_CHANGE;
  uint16_t e = Z8E_BUILD;
  // Without a status record the trial is not started, and the preset build error is returned.
  if (st) e = Builder(code, copy, true).apply(st->clock);
  VmFreeDatabase(copy);
  return e;
}

}  // namespace z8change

// Brings a saved database image back to life for the same code. The image is compared with a
// freshly placed block before it is copied, and then goes through the checks and steps of a change
// without the online flag. On success the caller owns the result; otherwise nullptr is returned
// and error holds the reason.
Z8STR_DBTABLE* VmHotStart(const CodeImage& code, const uint8_t* image, size_t size, uint32_t clock,
                          uint16_t* error) {
  uint16_t dummy = 0;
  if (!error) error = &dummy;
  *error = Z8E_BUILD;
  Z8STR_DBTABLE desc[Z8_TABLE_COUNT];
  if (!image || CheckCodeHeader(code.data, code.size) != 0 || VmGetDbSizes(code, desc) != 0) return nullptr;
  // The image must be exactly the block these descriptors make, each
  // descriptor as the placement gives it.
  Z8STR_DBTABLE* fresh = VmCreateDatabase(desc);
  if (!fresh) return nullptr;
  uint32_t bytes = VmDatabaseSize(fresh);
  // The second test makes sure that the descriptors read in the loop lie inside the image; the
  // loop does not start if either fails.
  bool same = size == bytes && size >= sizeof(desc);
  for (unsigned t = 0; same && t < Z8_TABLE_COUNT; ++t) {
    Z8STR_DBTABLE saved;
    // Copied out because the image is a plain byte array and need not be aligned for a descriptor.
    std::memcpy(&saved, image + t * sizeof(Z8STR_DBTABLE), sizeof(saved));
    const Z8STR_DBTABLE& want = fresh[t];
    // Position and sizes must be identical. The used end and change start may differ, as a change
    // moves them, but must stay within the capacity.
    same = saved.data == want.data && saved.rawSize == want.rawSize && saved.elementSize == want.elementSize &&
           saved.capacity == want.capacity && saved.usedEnd <= want.capacity && saved.changeStart <= want.capacity;
  }
  if (!same) {
    TracePrintf("Hot restart refused: the saved image does not belong to this code");
    VmFreeDatabase(fresh);
    return nullptr;
  }
  std::memcpy(fresh, image, size);
  Z8STR_DBTABLE* db = fresh;
  // Every STRING pointer of the image must be where the placement puts that
  // STRING: a write through it stays in its record.
  {
    Layout l;
    const char* why = "";
    bool ok = ReadLayout(code, &l, &why);
    StringLengths lengths(code, l.initial[6]);
    uint32_t pos = 0;
    for (uint32_t i = 1; ok && i < db[Z8T_STRING_PTRS].usedEnd; ++i) {
      // The expected address is added up from the code's lengths, not from the image's first
      // bytes, so a damaged length byte cannot shift the comparison.
      ok = StoredAddr(db, Z8T_STRING_PTRS, i) == db[Z8T_STRING_STORE].data + pos;
      pos += Z8_STRING_SIZE(lengths.of(i));
    }
    if (!ok) {
      TracePrintf("Hot restart refused: a STRING of the saved image lies elsewhere");
      VmFreeDatabase(db);
      return nullptr;
    }
  }
  // The image may have been saved with the flag set; it is cleared so that apply() renews the heap
  // and the WSTRING slots.
  VmStatus(db)->optionFlags &= ~static_cast<uint32_t>(Z8O_ONLINE_CHANGE);
  // The check comes before the change, so an image that does not pass reaches none of the steps of
  // apply().
  uint16_t e = VmCheckChange(code, db);
  if (e == 0) {
    e = VmApplyChange(code, db, clock);
    // Blocks the change reached are ended again (tags of the image name no
    // handler and are passed over).
    if (e != 0) VmEndBlocks(db);
  }
  if (e != 0) {
    *error = e;
    VmReleaseMachine(db);
    return nullptr;
  }
  *error = 0;
  return db;
}
