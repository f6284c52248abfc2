/*
 * Assembles a small virtual machine in memory and runs code words on it. The constructor sizes the
 * tables from the layout, creates the database, registers the code buffer as its code region and
 * lays out the STRING records. Programs are then appended to that buffer and entered in the
 * program table, after which run executes one by its index. The accessors read and write tables of
 * that same database, so a test sets values before a run and reads them after it. A table index
 * without an element throws.
 */
#include "vm_fixture.h"
#include "z8/wstring.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace z8test {

namespace {

void Table(Z8STR_DBTABLE* d, uint16_t elementSize, uint16_t capacity) {
  *d = Z8STR_DBTABLE{0, 0, elementSize, 0, 0, capacity};
}

// For index 0 the unsigned subtraction wraps to a huge number, so it falls back to the common
// maximum. With stringMaxOf {20, 5}, index 2 gives 5 and index 3 gives stringMax.
uint8_t StringMax(const VmLayout& l, uint16_t i) {
  return i - 1u < l.stringMaxOf.size() ? l.stringMaxOf[i - 1u] : l.stringMax;
}

}  // namespace

VmMachine::VmMachine(const VmLayout& l) : layout_(l), code_(l.codeBytes, 0) {
  Z8STR_DBTABLE d[Z8_TABLE_COUNT] = {};
  VmSetFixedTables(d);
  d[Z8T_EXEC] = Z8STR_DBTABLE{0, Z8_EXEC_BASE_SIZE, 1, 0, 0, 0};
  Table(&d[Z8T_PROGRAMS], sizeof(Z8ProgramEntry), l.programs);
  // One lock table serves the variable areas by index, so it must reach the end of the longest.
  // The default layout has at most 64 variables in an area, which gives 65 locks with index 0
  // counted.
  uint16_t largest = std::max({l.vars8, l.vars16, l.vars32, l.vars64, l.varsTime, l.strings});
  Table(&d[Z8T_LOCKS], 1, static_cast<uint16_t>(largest + 1));
  Table(&d[Z8T_VAR8], 1, static_cast<uint16_t>(l.vars8 + 1));
  Table(&d[Z8T_VAR16], 2, static_cast<uint16_t>(l.vars16 + 1));
  Table(&d[Z8T_VAR32], 4, static_cast<uint16_t>(l.vars32 + 1));
  Table(&d[Z8T_VAR64], 8, static_cast<uint16_t>(l.vars64 + 1));
  Table(&d[Z8T_TIME], 4, static_cast<uint16_t>(l.varsTime + 1));
  Table(&d[Z8T_TIMERS], sizeof(Z8RunningTimer), l.timers);
  Table(&d[Z8T_CLASSES], Z8_CLASS_SIZE, l.classes);
  Table(&d[Z8T_INSTANCES], Z8_INSTANCE_SIZE, l.instances);
  Table(&d[Z8T_BOUND_CLASSES], Z8_BOUND_CLASS_SIZE, l.functions);
  Table(&d[Z8T_STRING_PTRS], 4, static_cast<uint16_t>(l.strings + 1));
  uint32_t storeBytes = 0;
  // This sum must use the same sizes as the placing loop below, or the records would not fit the
  // store exactly.
  for (uint16_t i = 1; i <= l.strings; ++i) storeBytes += Z8_STRING_SIZE(StringMax(l, i));
  d[Z8T_STRING_STORE] = Z8STR_DBTABLE{0, storeBytes, 1, 0, 0, 0};
  Table(&d[Z8T_RECORDS12], 12, l.steps);
  Table(&d[Z8T_INTERP], 4, l.transitions);
  Table(&d[Z8T_REFERENCES], 4, l.references);
  // Slot 0 is the live stack and each program index above it has room for a save slot of its own:
  // 8 programs at depth 4 give 8 * 5 = 40 frames.
  Table(&d[Z8T_CALL_STACK], sizeof(Z8CallFrame), static_cast<uint16_t>(l.programs * (l.stackDepth + 1)));
  d[Z8T_STRUCT] = Z8STR_DBTABLE{0, l.structBytes, 1, 0, 0, 0};
  Table(&d[Z8T_WSTRING_IDS], 4, l.wstrings);
  db_ = VmCreateDatabase(d);
  if (!db_) throw std::runtime_error("database");
  // code_ keeps its size from here on: growing it could move the bytes away from the registered
  // address.
  z8_set_region(db_, Z8_REGION_CODE, code_.data(), code_.size());

  Z8VmStatus* st = status();
  std::memcpy(st->appName, "TEST", 4);
  st->statusWord = Z8S_RUN | Z8S_BUILT_LO | Z8S_BUILT_HI;
  st->stackDepth = l.stackDepth;
  // STRING records one after another in table 18.
  auto* store = static_cast<uint8_t*>(z8_table(db_, Z8T_STRING_STORE));
  uint32_t off = 0;
  for (uint16_t i = 1; i <= l.strings; ++i) {
    store[off] = StringMax(l, i);
    Z8Addr a = z8_addr_of(db_, Z8_REGION_DB, store + off);
    z8_wr32(z8_element(db_, Z8T_STRING_PTRS, i), a);
    off += Z8_STRING_SIZE(store[off]);
  }
}

VmMachine::~VmMachine() { VmFreeDatabase(db_); }

uint16_t VmMachine::addProgram(const std::vector<uint16_t>& words) {
  uint16_t p = static_cast<uint16_t>(programCount_ + 1);
  uint32_t bytes = static_cast<uint32_t>(words.size() * 2);
  // Index 0 counts towards the capacity, so a layout of 8 programs takes indices 1 to 7.
  if (p >= layout_.programs || codeUsed_ + bytes > code_.size()) throw std::runtime_error("program");
  std::memcpy(code_.data() + codeUsed_, words.data(), bytes);
  Z8ProgramEntry& e = program(p);
  e = Z8ProgramEntry{};
  e.code = z8_make_addr(Z8_REGION_CODE, codeUsed_);
  e.length = bytes;
  e.flags = Z8PF_ACTIVE;
  // The live stack and every slot hold depth + 1 frames, as the build gives them.
  uint32_t cap = db_[Z8T_CALL_STACK].capacity;
  uint32_t frames = layout_.stackDepth + 1u;
  // At depth 4, program 3 gets frames 15 to 19. A slot that would pass the end of the table
  // becomes 0.
  uint32_t slot = static_cast<uint32_t>(p) * frames;
  e.saveSlot = static_cast<uint16_t>(slot + frames <= cap ? slot : 0);
  // Rounds up so that the next program starts on a multiple of 4: 6 bytes at offset 16 end at 22,
  // and the next start is 24.
  codeUsed_ = (codeUsed_ + bytes + 3) & ~3u;
  programCount_ = p;
  db_[Z8T_PROGRAMS].usedEnd = static_cast<uint16_t>(p + 1);
  return p;
}

Z8ProgramEntry& VmMachine::program(uint16_t p) const {
  auto* e = VmElement<Z8ProgramEntry>(db_, Z8T_PROGRAMS, p);
  if (!e) throw std::out_of_range("program");
  return *e;
}

void VmMachine::patch(uint16_t p, uint32_t byteOffset, uint16_t word) {
  z8_wr16(code_.data() + z8_addr_offset(program(p).code) + byteOffset, word);
}

bool VmMachine::run(uint16_t p) {
  if (status()->resumeProgram == 0) db_[Z8T_CALL_STACK].usedEnd = 0;
  const Z8ProgramEntry& e = program(p);
  return VmExecute(db_, status(), e.code, e.length, p);
}

bool VmMachine::runFragment(const std::vector<uint16_t>& words) {
  auto* buf = static_cast<uint8_t*>(z8_table(db_, Z8T_PENDING_CODE));
  uint32_t bytes = static_cast<uint32_t>(words.size() * 2);
  std::memcpy(buf, words.data(), bytes);
  // Index 0 cannot clash with an added program, as addProgram numbers from 1.
  return VmExecute(db_, status(), db_[Z8T_PENDING_CODE].data, bytes, 0);
}

uint8_t* VmMachine::area(unsigned a, uint16_t i) const {
  static constexpr unsigned kTables[] = {Z8T_VAR8, Z8T_VAR16, Z8T_VAR32, Z8T_VAR64, Z8T_TIME};
  auto* p = static_cast<uint8_t*>(z8_element(db_, kTables[a], i));
  if (!p) throw std::out_of_range("variable");
  return p;
}

uint8_t VmMachine::b(uint16_t i) const { return *area(0, i); }
void VmMachine::setB(uint16_t i, uint8_t v) { *area(0, i) = v; }
uint16_t VmMachine::h(uint16_t i) const { return z8_rd16(area(1, i)); }
void VmMachine::setH(uint16_t i, uint16_t v) { z8_wr16(area(1, i), v); }
uint32_t VmMachine::d(uint16_t i) const { return z8_rd32(area(2, i)); }
void VmMachine::setD(uint16_t i, uint32_t v) { z8_wr32(area(2, i), v); }
// REAL values share the 32-bit area with d and setD, so r(i) and d(i) show the same four bytes in
// two ways.
float VmMachine::r(uint16_t i) const {
  float f;
  std::memcpy(&f, area(2, i), 4);
  return f;
}
void VmMachine::setR(uint16_t i, float v) { std::memcpy(area(2, i), &v, 4); }
uint64_t VmMachine::q(uint16_t i) const { return z8_rd64(area(3, i)); }
void VmMachine::setQ(uint16_t i, uint64_t v) { z8_wr64(area(3, i), v); }
double VmMachine::lr(uint16_t i) const {
  double f;
  std::memcpy(&f, area(3, i), 8);
  return f;
}
void VmMachine::setLr(uint16_t i, double v) { std::memcpy(area(3, i), &v, 8); }
uint32_t VmMachine::t(uint16_t i) const { return z8_rd32(area(4, i)); }
void VmMachine::setT(uint16_t i, uint32_t v) { z8_wr32(area(4, i), v); }

std::string VmMachine::s(uint16_t i) const {
  Z8String* rec = VmStringAt(db_, i);
  if (!rec) throw std::out_of_range("string");
  return std::string(rec->text, rec->len);
}

void VmMachine::setS(uint16_t i, const std::string& v) {
  Z8String* rec = VmStringAt(db_, i);
  if (!rec) throw std::out_of_range("string");
  z8_string_assign(rec, v.data(), static_cast<uint32_t>(v.size()));
}

uint8_t& VmMachine::lock(uint16_t i) const {
  auto* p = static_cast<uint8_t*>(z8_element(db_, Z8T_LOCKS, i));
  if (!p) throw std::out_of_range("lock");
  return *p;
}

std::vector<Z8ErrorEntry> VmMachine::errors() const {
  auto* q = static_cast<const ErrorQueue*>(z8_table(db_, Z8T_ERRORS));
  return std::vector<Z8ErrorEntry>(q->entry, q->entry + status()->errorCount);
}

// Of the status word only the error bit is cleared: a machine stopped by an error keeps its stop
// and run bits as they are.
void VmMachine::clearErrors() {
  std::memset(z8_table(db_, Z8T_ERRORS), 0, sizeof(ErrorQueue));
  status()->errorCount = 0;
  status()->statusWord &= static_cast<uint16_t>(~Z8S_ERROR);
}

Z8CallFrame VmMachine::frame(uint16_t i) const {
  auto* f = VmElement<Z8CallFrame>(db_, Z8T_CALL_STACK, i);
  if (!f) throw std::out_of_range("frame");
  return *f;
}

}  // namespace z8test
