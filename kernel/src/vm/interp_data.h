// Helpers of the data-moving and steering instructions: values computed
// while a program runs (array elements, references, structured offsets) are
// checked here, where they are used, so that no instruction reaches outside
// the task's memory. A value that names nothing queues error 32 with the
// variable that held it and stops the run.
#pragma once

#include <cstdint>

#include "interp_internal.h"

namespace z8vm {

constexpr uint32_t kDayMs = 86400000;

// Elements of table t as the interpreter indexes them (bytes of a byte area).
inline uint32_t TableCap(const VmRun& r, unsigned t) {
  const Z8STR_DBTABLE& d = r.db[t];
  if (z8_table_bytes(&d) == 0) return 0;
  return d.rawSize ? (d.elementSize == 1 ? d.rawSize : 0) : d.capacity;
}

inline constexpr unsigned kAreaTable[kAreaCount] = {Z8T_VAR8, Z8T_VAR16, Z8T_VAR32, Z8T_VAR64, Z8T_TIME};

inline uint32_t AreaCap(const VmRun& r, unsigned a) { return r.area[a] ? TableCap(r, kAreaTable[a]) : 0; }

// Lock byte i, 0 for an index beyond the lock table (nothing can lock it).
inline uint8_t LockByte(const VmRun& r, uint32_t i) { return r.locks && i < r.lockCap ? r.locks[i] : 0; }

// Error 32 for the variable `var` at the instruction whose operands start
// at pc, then the error stop.
const uint8_t* RangeFail(VmRun& r, const uint8_t* pc, uint16_t var);

// Element index base + k of area a, k the signed value of the 32-bit
// variable iv; false when it lies outside the area.
// The index as a value, -1 outside the area.
inline int64_t ElementAt(const VmRun& r, unsigned a, uint16_t base, uint16_t iv) {
  int64_t k = static_cast<int32_t>(Ld<uint32_t>(r.area[A32], iv));
  int64_t x = static_cast<int64_t>(base) + k;
  if (x < 0 || x >= static_cast<int64_t>(AreaCap(r, a))) return -1;
  return x;
}
inline bool ElementIndex(const VmRun& r, unsigned a, uint16_t base, uint16_t iv, uint32_t* e) {
  int64_t x = ElementAt(r, a, base, iv);
  if (x < 0) return false;
  *e = static_cast<uint32_t>(x);
  return true;
}

// Reference index x + k (k the signed value of iv); false outside table 26.
bool ReferenceIndex(const VmRun& r, uint16_t x, uint16_t iv, uint32_t* e);

// Host address of `bytes` bytes at the VM address that reference x holds,
// or null. Reads may reach any memory of the task; writes only the value
// tables, block data, chart steps, WSTRING identifiers and the
// structured-data area, never the records that steer the machine nor the
// STRING store (whose records hold their maximum lengths).
uint8_t* RefTarget(const VmRun& r, uint32_t x, uint32_t bytes, bool write);
// The STRING record that reference x names, wholly inside the same memory;
// a record of the STRING store as VmStringRecordAt gives it.
Z8String* RefString(const VmRun& r, uint32_t x, bool write);

// Host address of `bytes` bytes of the structured-data area at offset off,
// or null when they do not lie wholly inside it.
inline uint8_t* Member(const VmRun& r, uint64_t off, uint64_t bytes) {
  if (!r.structArea || off > r.structSize || bytes > r.structSize - off) return nullptr;
  return r.structArea + off;
}
// The STRING record at member offset off, or null.
Z8String* MemberString(const VmRun& r, uint64_t off);

// VM address of the structured-data area at offset off (which lies inside it).
inline uint32_t MemberAddr(const VmRun& r, uint32_t off) { return r.db[Z8T_STRUCT].data + off; }

// The program entry whose flags the chart and program-control instructions
// use (null in a fragment).
inline Z8ProgramEntry* FlagsEntry(VmRun& r) {
  return r.flagsProgram != 0 && r.flagsProgram < r.programCap ? &r.programs[r.flagsProgram] : nullptr;
}

// Lock-checked form of F testing the lock byte named by operand Pos.
template <OpFn F, uint8_t Bit, unsigned Pos, unsigned Words>
const uint8_t* LockAt(VmRun& r, const uint8_t* pc) {
  if (r.locks[W(pc, Pos)] & Bit) return pc + 2 * Words;
  return F(r, pc);
}

// Immediates: 1, 2 or 4 words, most significant first.
template <typename T, unsigned K>
inline T Imm(const uint8_t* p) {
  uint64_t v = 0;
  for (unsigned i = 0; i < K; ++i) v = (v << 16) | W(p, i);
  return static_cast<T>(v);
}

}  // namespace z8vm
