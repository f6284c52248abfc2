// Data-moving instructions: moves per area, array elements through a 32-bit
// index variable, constants carried in the code, copies between variables
// and the structured-data area, conversions, variable locks, running timers
// and the WSTRING comparisons.
#include <cstdint>
#include <cstring>

#include "interp_data.h"
#include "z8/convert.h"
#include "z8/wstring.h"
#include "z8/vmservices.h"

namespace z8vm {

// Handlers return this call's value as their next position, so the failing instruction is
// abandoned where it stands and none of its later steps run. `var` only goes into the report:
// callers pass the operand that held the bad index, offset or reference, or 0 when the offset came
// from a pending member.
const uint8_t* RangeFail(VmRun& r, const uint8_t* pc, uint16_t var) {
  VmPushError(r.db, 32, var, ErrorPos(r, pc));
  return ErrorStop(r);
}

// A STRING's size depends on its own first byte, so two bytes are tested and read first, and then
// the whole record is tested with the size they give. Null means that the head or the full record
// leaves the structured-data area.
Z8String* MemberString(const VmRun& r, uint64_t off) {
  const uint8_t* head = Member(r, off, 2);
  if (!head) return nullptr;
  return reinterpret_cast<Z8String*>(Member(r, off, Z8_STRING_SIZE(head[0])));
}

namespace {

// Yields the address of the 4-byte id cell, not of a text; variable 3 lies at byte 12.
inline void* WstrVar(const VmRun& r, uint16_t i) { return r.wstrIds + 4u * i; }

// ---- Moves ------------------------------------------------------------------------

template <typename T, unsigned A>
const uint8_t* Move(VmRun& r, const uint8_t* pc) {
  // `pc` stands just behind the opcode word, so the destination is the first word at `pc` and the
  // source the second; the two words make the step of 4. The indexes are not tested here: the code
  // check bounds them through the shape letters of the row.
  St<T>(r.area[A], W(pc, 0), Ld<T>(r.area[A], W(pc, 1)));
  return pc + 4;
}

const uint8_t* MoveString(VmRun& r, const uint8_t* pc) {
  StrAssignRecord(VmStringAt(r.db, W(pc, 0)), VmStringAt(r.db, W(pc, 1)));
  return pc + 4;
}

// The variables hold ids, so the copy goes through WstrCopy with the database; a plain 4-byte move
// would leave both variables with the same id.
const uint8_t* MoveWstring(VmRun& r, const uint8_t* pc) {
  WstrCopy(r.db, WstrVar(r, W(pc, 0)), WstrVar(r, W(pc, 1)));
  return pc + 4;
}

// ---- Array elements ------------------------------------------------------------------

// d := element base + value of i.
template <typename T, unsigned A>
const uint8_t* ArrayLoad(VmRun& r, const uint8_t* pc) {
  uint32_t e;
  // The error names the index variable, not the element, and the stop comes before the destination
  // is touched. With base 10 and 3 in i, element 13 is loaded.
  if (!ElementIndex(r, A, W(pc, 1), W(pc, 2), &e)) return RangeFail(r, pc, W(pc, 2));
  St<T>(r.area[A], W(pc, 0), Ld<T>(r.area[A], static_cast<uint16_t>(e)));
  return pc + 6;
}

// The threaded form: an index outside the area takes the plain form (the
// error and the stop), so that the element's own path makes no call and
// keeps the table and the bases in their registers.
template <typename T, unsigned A>
const uint8_t* ArrayLoadStep(VmRun& r, const uint8_t* pc, const StepTable* t, uint8_t* a32, uint8_t* a8) {
  // Signed and 64 bits wide, so that a negative value can stand for an index outside the area
  // without taking a valid element number.
  const int64_t e = ElementAt(r, A, W(pc, 1), W(pc, 2));
  if (e < 0) [[unlikely]] {
    // The plain form works the index out again from the same `pc`, so nothing may be written and
    // `pc` may not move before this point.
    Z8_TAIL return Threaded<&ArrayLoad<T, A>, false>(r, pc, t, a32, a8);
  }
  uint8_t* area = AreaBase<static_cast<Area>(A)>(r, a32, a8);
  St<T>(area, W(pc, 0), Ld<T>(area, static_cast<uint16_t>(e)));
  // The step of 6 must equal that of ArrayLoad, since either form can execute the same
  // instruction.
  Z8_TAIL return Dispatch(r, pc + 6, t, a32, a8);
}

// STRING elements: the index is taken modulo 65536.
inline Z8String* StringElement(const VmRun& r, uint16_t base, uint16_t iv) {
  // With base 10, a value of 65530 gives 65540 and so record 4, and -3 gives record 7. The sum
  // itself has no range test; a null from VmStringAt is the sign of a bad element.
  auto e = static_cast<uint16_t>(base + Ld<uint32_t>(r.area[A32], iv));
  return VmStringAt(r.db, e);
}

const uint8_t* ArrayLoadString(VmRun& r, const uint8_t* pc) {
  const Z8String* src = StringElement(r, W(pc, 1), W(pc, 2));
  // Tested before the destination record is assigned, so a bad index leaves the destination as it
  // was.
  if (!src) return RangeFail(r, pc, W(pc, 2));
  StrAssignRecord(VmStringAt(r.db, W(pc, 0)), src);
  return pc + 6;
}

// Element base + value of i := s; ElementBit tests the element's lock byte.
template <typename T, unsigned A, uint8_t ElementBit>
const uint8_t* ArrayStore(VmRun& r, const uint8_t* pc) {
  uint32_t e;
  // The range test has to come before the lock test, because the lock byte is read at the computed
  // element. An index outside the area therefore stops the program in the lock-testing forms too.
  if (!ElementIndex(r, A, W(pc, 0), W(pc, 1), &e)) return RangeFail(r, pc, W(pc, 1));
  // A locked element is skipped without an error and the program goes on behind the operands. With
  // ElementBit 0 the condition is constant false, for rows that test no lock or leave the test to
  // LockChecked.
  if (ElementBit && (LockByte(r, e) & ElementBit)) return pc + 6;
  St<T>(r.area[A], static_cast<uint16_t>(e), Ld<T>(r.area[A], W(pc, 2)));
  return pc + 6;
}

// Repeats the 16-bit sum of StringElement instead of calling it, since the lock test needs the
// element number as well as the record.
template <uint8_t ElementBit>
const uint8_t* ArrayStoreString(VmRun& r, const uint8_t* pc) {
  auto e = static_cast<uint16_t>(W(pc, 0) + Ld<uint32_t>(r.area[A32], W(pc, 1)));
  Z8String* dst = VmStringAt(r.db, e);
  if (!dst) return RangeFail(r, pc, W(pc, 1));
  if (ElementBit && (LockByte(r, e) & ElementBit)) return pc + 6;
  StrAssignRecord(dst, VmStringAt(r.db, W(pc, 2)));
  return pc + 6;
}

// ---- Constants -------------------------------------------------------------------------

// The member at the pending offset, which is then cleared; null (nothing
// to write) without one. *bad is set when the member lies outside the area.
uint8_t* PendingMember(VmRun& r, uint32_t bytes, bool* bad) {
  // `bad` is left untouched on this path, so callers must set it to false beforehand. Null with
  // `bad` still false means that the constant is dropped and the program goes on.
  if (!r.memberPending) return nullptr;
  // Cleared before the range test, so an offset serves one constant even when the write fails.
  r.memberPending = false;
  uint8_t* p = Member(r, r.memberOffset, bytes);
  *bad = p == nullptr;
  return p;
}

// Same contract as PendingMember; the byte count is not known until MemberString has read the
// record's head, so it cannot be passed in.
Z8String* PendingString(VmRun& r, bool* bad) {
  if (!r.memberPending) return nullptr;
  r.memberPending = false;
  Z8String* s = MemberString(r, r.memberOffset);
  *bad = s == nullptr;
  return s;
}

// d := the K-word immediate; destination 0 writes the pending member.
template <typename T, unsigned A, unsigned K>
const uint8_t* Const(VmRun& r, const uint8_t* pc) {
  // The K words of the constant follow the destination word, hence `pc + 2`; an 8-bit constant
  // still takes a full word.
  T v = Imm<T, K>(pc + 2);
  uint16_t d = W(pc, 0);
  // Number 0 is the mark for the pending member, so this instruction cannot set variable 0 of the
  // area.
  if (d != 0) {
    St<T>(r.area[A], d, v);
  } else {
    bool bad = false;
    // Copied bytewise because the offset is a plain byte count and nothing here asks for it to be
    // aligned for T.
    if (uint8_t* m = PendingMember(r, sizeof(T), &bad)) std::memcpy(m, &v, sizeof(T));
    if (bad) return RangeFail(r, pc, 0);
  }
  // One destination word plus K words: a 32-bit constant (K = 2) steps over 6 bytes.
  return pc + 2 + 2 * K;
}

// The operands are the destination, a length n and n 16-bit units. StrAssignWideConst is given the
// address of the length word, not of the first unit.
const uint8_t* ConstString(VmRun& r, const uint8_t* pc) {
  uint16_t d = W(pc, 0);
  bool bad = false;
  Z8String* dst = d != 0 ? VmStringAt(r.db, d) : PendingString(r, &bad);
  if (bad) return RangeFail(r, pc, 0);
  StrAssignWideConst(dst, reinterpret_cast<const uint16_t*>(pc + 2));
  // Two fixed words and n units: n = 5 makes 14 bytes.
  return pc + 4 + 2u * W(pc, 1);
}

const uint8_t* ConstStringChecked(VmRun& r, const uint8_t* pc) {
  // LockChecked skips a fixed number of words, which cannot fit an instruction whose size depends
  // on n. The skip is therefore worked out here and must match the step in ConstString.
  if (r.locks[W(pc, 0)] & Z8LOCK_STRING) return pc + 4 + 2u * W(pc, 1);
  return ConstString(r, pc);
}

const uint8_t* ConstWstring(VmRun& r, const uint8_t* pc) {
  uint16_t d = W(pc, 0);
  uint16_t n = W(pc, 1);
  bool bad = false;
  // A WSTRING member takes 4 bytes, like the id cell of a variable, so one call below serves both.
  void* var = d != 0 ? WstrVar(r, d) : PendingMember(r, 4, &bad);
  if (bad) return RangeFail(r, pc, 0);
  // Unlike the STRING form, the units are passed from `pc + 4` and their number separately. A null
  // `var` means that no offset was pending, and nothing is assigned.
  if (var) VmStringAssign(r.db, var, reinterpret_cast<const char16_t*>(pc + 4), n);
  return pc + 4 + 2u * n;
}

// The flag is kept beside the offset because 0 is an offset like any other. A second use before a
// constant replaces the first offset. The range is tested later, in PendingMember or
// PendingString, where the size is known.
const uint8_t* SetMemberOffset(VmRun& r, const uint8_t* pc) {
  r.memberPending = true;
  r.memberOffset = Imm<uint32_t, 2>(pc);
  return pc + 4;
}

// ---- Addresses ----------------------------------------------------------------------------

// d := VM address of the structured-data area + value of o.
const uint8_t* MemberAddress(VmRun& r, const uint8_t* pc) {
  uint32_t off = Ld<uint32_t>(r.area[A32], W(pc, 1));
  // A length of 0 tests the offset alone, as the size of a later access is not known here; the
  // reference handlers test the full size when they use the address.
  if (!Member(r, off, 0)) return RangeFail(r, pc, W(pc, 1));
  St<uint32_t>(r.area[A32], W(pc, 0), MemberAddr(r, off));
  return pc + 4;
}

// d := VM address of variable (base + value of i) of type t, 0 for none.
const uint8_t* VariableAddress(VmRun& r, const uint8_t* pc) {
  // The sum wraps at 16 bits: base 10 and -1 in i give variable 9.
  auto index = static_cast<uint16_t>(W(pc, 2) + Ld<uint32_t>(r.area[A32], W(pc, 3)));
  void* p = VmVarAddress(r.db, W(pc, 1), index);
  // A variable that does not exist is no error here: 0 is stored and the program goes on.
  St<uint32_t>(r.area[A32], W(pc, 0), p ? z8_addr_of(r.db, Z8_REGION_DB, p) : 0);
  return pc + 8;
}

// ---- Copies between variables and the structured-data area -----------------------------------

struct CopyArea {
  int area;       // value area, or -1 for STRING and WSTRING
  // Bytes per value; 0 for STRING, whose size is read from the record itself.
  uint8_t size;
  // 0xFF marks a code that copies nothing, and 0 (WSTRING) a type whose lock test never hits.
  uint8_t lockBit;
};

// Area codes 1 8-bit, 11 16-bit, 2 32-bit, 12 64-bit, 4 TIME, 5 STRING, 19 WSTRING.
CopyArea CopyAreaOf(uint16_t t) {
  // TableOfArea in the code check must know the same codes, as it bounds the variable number by
  // them; a code added only here would be copied with an index that was never tested.
  switch (t) {
    case 1: return {A8, 1, Z8LOCK_8};
    case 11: return {A16, 2, Z8LOCK_16};
    case 2: return {A32, 4, Z8LOCK_32};
    case 12: return {A64, 8, Z8LOCK_64};
    case 4: return {ATIME, 4, Z8LOCK_TIME};
    case 5: return {-1, 0, Z8LOCK_STRING};
    case 19: return {-1, 4, 0};
    default: return {-1, 0, 0xFF};
  }
}

// v := member at the offset held by o (t, v, o).
const uint8_t* CopyFromMember(VmRun& r, const uint8_t* pc) {
  uint16_t t = W(pc, 0), v = W(pc, 1), o = W(pc, 2);
  CopyArea c = CopyAreaOf(t);
  // Both tests come before the range test, so a locked variable is skipped without an error even
  // when its offset is bad.
  if (c.lockBit == 0xFF || (LockByte(r, v) & c.lockBit)) return pc + 6;
  uint32_t off = Ld<uint32_t>(r.area[A32], o);
  if (c.area >= 0) {
    const uint8_t* m = Member(r, off, c.size);
    if (!m) return RangeFail(r, pc, o);
    // 64-bit variable 10, for example, starts at byte 80 of its area.
    std::memcpy(r.area[c.area] + static_cast<size_t>(v) * c.size, m, c.size);
  } else if (t == Z8TC_STRING) {
    const Z8String* m = MemberString(r, off);
    if (!m) return RangeFail(r, pc, o);
    StrAssignRecord(VmStringAt(r.db, v), m);
  } else {
    uint8_t* m = Member(r, off, 4);
    if (!m) return RangeFail(r, pc, o);
    WstrCopy(r.db, WstrVar(r, v), m);
  }
  return pc + 6;
}

// Member at the offset held by o := v (t, v, o); no lock test.
const uint8_t* CopyToMember(VmRun& r, const uint8_t* pc) {
  uint16_t t = W(pc, 0), v = W(pc, 1), o = W(pc, 2);
  CopyArea c = CopyAreaOf(t);
  if (c.lockBit == 0xFF) return pc + 6;
  uint32_t off = Ld<uint32_t>(r.area[A32], o);
  if (c.area >= 0) {
    uint8_t* m = Member(r, off, c.size);
    if (!m) return RangeFail(r, pc, o);
    std::memcpy(m, r.area[c.area] + static_cast<size_t>(v) * c.size, c.size);
  } else if (t == Z8TC_STRING) {
    // The size comes from the record already in place, so a STRING member needs its head set
    // before text is copied into it.
    Z8String* m = MemberString(r, off);
    if (!m) return RangeFail(r, pc, o);
    StrAssignRecord(m, VmStringAt(r.db, v));
  } else {
    uint8_t* m = Member(r, off, 4);
    if (!m) return RangeFail(r, pc, o);
    WstrCopy(r.db, m, WstrVar(r, v));
  }
  return pc + 6;
}

// (value of n) bytes of the structured-data area from offset (value of s)
// to offset (value of d); overlapping ranges copy as if through a buffer.
const uint8_t* CopyMembers(VmRun& r, const uint8_t* pc) {
  uint32_t d = Ld<uint32_t>(r.area[A32], W(pc, 0));
  uint32_t s = Ld<uint32_t>(r.area[A32], W(pc, 1));
  uint32_t n = Ld<uint32_t>(r.area[A32], W(pc, 2));
  // Both ranges are tested before a byte moves, so a failure leaves the area unchanged. When both
  // are bad, the destination offset is the one reported.
  uint8_t* to = Member(r, d, n);
  if (!to) return RangeFail(r, pc, W(pc, 0));
  const uint8_t* from = Member(r, s, n);
  if (!from) return RangeFail(r, pc, W(pc, 1));
  // A count of 0 moves nothing, though both offsets have been tested by now.
  if (n) std::memmove(to, from, n);
  return pc + 6;
}

// ---- Conversions ------------------------------------------------------------------------------

const uint8_t* Convert(VmRun& r, const uint8_t* pc) {
  // The operands are handed over undecoded: destination, source, then the type code of each.
  VmConvertVariable(r.db, pc);
  return pc + 8;
}

// Types of one width share a bit, as the lock belongs to the storage: 2, 3 and 16 all give the
// 32-bit one. The 0 for other types makes ConvertChecked convert without regard to locks.
uint8_t ConvertLockBit(uint16_t type) {
  switch (type) {
    case 1: case 10: case 14: return Z8LOCK_8;
    case 11: case 15: return Z8LOCK_16;
    case 2: case 3: case 16: return Z8LOCK_32;
    case 12: case 13: case 17: return Z8LOCK_64;
    case 4: return Z8LOCK_TIME;
    case 5: return Z8LOCK_STRING;
    default: return 0;
  }
}

const uint8_t* ConvertChecked(VmRun& r, const uint8_t* pc) {
  if (LockByte(r, W(pc, 0)) & ConvertLockBit(W(pc, 2))) return pc + 8;
  return Convert(r, pc);
}

// ---- Locks ----------------------------------------------------------------------------------------

template <uint8_t Bit>
const uint8_t* Lock(VmRun& r, const uint8_t* pc) {
  // One lock byte serves a variable number in several areas, with a bit for each, so `Bit` has to
  // say which area is meant.
  VmLockVariable(r.db, W(pc, 0), Bit);
  return pc + 2;
}

template <uint8_t Bit>
const uint8_t* Unlock(VmRun& r, const uint8_t* pc) {
  VmUnlockVariable(r.db, W(pc, 0), Bit);
  return pc + 2;
}

// There are no operands, so the position returned is the one received.
const uint8_t* UnlockAll(VmRun& r, const uint8_t* pc) {
  VmUnlockAll(r.db);
  return pc;
}

// ---- Running timers ----------------------------------------------------------------------------------

inline uint32_t TimeVarAddr(const VmRun& r, uint16_t v) { return r.db[Z8T_TIME].data + 4u * v; }

// The timer services take VM addresses, not pointers, which lets the same calls serve TIME
// variables and members. TIME variable 3 is the table's address plus 12.
const uint8_t* TimerStart(VmRun& r, const uint8_t* pc) {
  VmTimerStart(r.db, TimeVarAddr(r, W(pc, 0)));
  return pc + 2;
}

const uint8_t* TimerStop(VmRun& r, const uint8_t* pc) {
  VmTimerStop(r.db, TimeVarAddr(r, W(pc, 0)));
  return pc + 2;
}

template <bool Start>
const uint8_t* MemberTimer(VmRun& r, const uint8_t* pc) {
  uint32_t off = Ld<uint32_t>(r.area[A32], W(pc, 0));
  // The 4 bytes of the time value are tested before the service is given their address.
  if (!Member(r, off, 4)) return RangeFail(r, pc, W(pc, 0));
  if (Start) {
    VmTimerStart(r.db, MemberAddr(r, off));
  } else {
    VmTimerStop(r.db, MemberAddr(r, off));
  }
  return pc + 2;
}

// ---- WSTRING comparison ---------------------------------------------------------------------------------

enum Cmp { kEq, kNe, kGt, kGe };

template <Cmp C>
const uint8_t* WstringCompare(VmRun& r, const uint8_t* pc) {
  // Only the sign of the result counts: 0 for equal, above 0 when the first compared operand is
  // the greater.
  auto c = static_cast<int16_t>(WstrCompare(r.db, WstrVar(r, W(pc, 1)), WstrVar(r, W(pc, 2))));
  bool v = C == kEq ? c == 0 : C == kNe ? c != 0 : C == kGt ? c > 0 : c >= 0;
  r.area[A8][W(pc, 0)] = v ? 1 : 0;
  return pc + 6;
}

// ---- Table rows -----------------------------------------------------------------------------------------

constexpr uint8_t L8 = Z8LOCK_8, L16 = Z8LOCK_16, L32 = Z8LOCK_32, L64 = Z8LOCK_64, LT = Z8LOCK_TIME,
                  LS = Z8LOCK_STRING;

// A row holds the opcode, the operand shape, the handler, flags and, where given, a threaded form
// of its own. The shape must describe exactly the words the handler steps over, since the code
// check advances by it. The last argument of LockChecked is the number of words to skip when the
// lock is set: "LdK" has one word for d and two for K, so 3.
constexpr OpRow kRows[] = {
    // Moves.
    {44, "bb", &Move<uint8_t, A8>, 0},
    {151, "Lbb", &LockChecked<&Move<uint8_t, A8>, L8, 2>, 0},
    {399, "bb", &Move<uint8_t, A8>, 0},
    {398, "Lbb", &LockChecked<&Move<uint8_t, A8>, L8, 2>, 0},
    {371, "hh", &Move<uint16_t, A16>, 0},
    {370, "Lhh", &LockChecked<&Move<uint16_t, A16>, L16, 2>, 0},
    {45, "dd", &Move<uint32_t, A32>, 0},
    {152, "Ldd", &LockChecked<&Move<uint32_t, A32>, L32, 2>, 0},
    {46, "dd", &Move<uint32_t, A32>, 0},
    {153, "Ldd", &LockChecked<&Move<uint32_t, A32>, L32, 2>, 0},
    {311, "qq", &Move<uint64_t, A64>, 0},
    {310, "Lqq", &LockChecked<&Move<uint64_t, A64>, L64, 2>, 0},
    {343, "qq", &Move<uint64_t, A64>, 0},
    {342, "Lqq", &LockChecked<&Move<uint64_t, A64>, L64, 2>, 0},
    {47, "tt", &Move<uint32_t, ATIME>, 0},
    {155, "Ltt", &LockChecked<&Move<uint32_t, ATIME>, LT, 2>, 0},
    {48, "ss", &MoveString, 0},
    {154, "Lss", &LockChecked<&MoveString, LS, 2>, 0},
    {571, "ww", &MoveWstring, 0},
    // Array loads (d, base, i).
    {55, "bbd", &ArrayLoad<uint8_t, A8>, 0, &ArrayLoadStep<uint8_t, A8>},
    {161, "Lbbd", &LockChecked<&ArrayLoad<uint8_t, A8>, L8, 3>, 0},
    {401, "bbd", &ArrayLoad<uint8_t, A8>, 0, &ArrayLoadStep<uint8_t, A8>},
    {400, "Lbbd", &LockChecked<&ArrayLoad<uint8_t, A8>, L8, 3>, 0},
    {373, "hhd", &ArrayLoad<uint16_t, A16>, 0, &ArrayLoadStep<uint16_t, A16>},
    {372, "Lhhd", &LockChecked<&ArrayLoad<uint16_t, A16>, L16, 3>, 0},
    {56, "ddd", &ArrayLoad<uint32_t, A32>, 0, &ArrayLoadStep<uint32_t, A32>},
    {162, "Lddd", &LockChecked<&ArrayLoad<uint32_t, A32>, L32, 3>, 0},
    {57, "ddd", &ArrayLoad<uint32_t, A32>, 0, &ArrayLoadStep<uint32_t, A32>},
    {163, "Lddd", &LockChecked<&ArrayLoad<uint32_t, A32>, L32, 3>, 0},
    {313, "qqd", &ArrayLoad<uint64_t, A64>, 0, &ArrayLoadStep<uint64_t, A64>},
    {312, "Lqqd", &LockChecked<&ArrayLoad<uint64_t, A64>, L64, 3>, 0},
    {345, "qqd", &ArrayLoad<uint64_t, A64>, 0, &ArrayLoadStep<uint64_t, A64>},
    {344, "Lqqd", &LockChecked<&ArrayLoad<uint64_t, A64>, L64, 3>, 0},
    {58, "ttd", &ArrayLoad<uint32_t, ATIME>, 0, &ArrayLoadStep<uint32_t, ATIME>},
    {165, "Lttd", &LockChecked<&ArrayLoad<uint32_t, ATIME>, LT, 3>, 0},
    {59, "ssd", &ArrayLoadString, 0},
    {164, "Lssd", &LockChecked<&ArrayLoadString, LS, 3>, 0},
    // Array stores (base, i, s): forms testing the base, or the element computed.
    {60, "bdb", &ArrayStore<uint8_t, A8, 0>, 0},
    {166, "Lbdb", &LockChecked<&ArrayStore<uint8_t, A8, 0>, L8, 3>, 0},
    {403, "bdb", &ArrayStore<uint8_t, A8, 0>, 0},
    {402, "bdb", &ArrayStore<uint8_t, A8, L8>, 0},
    {375, "hdh", &ArrayStore<uint16_t, A16, 0>, 0},
    {374, "hdh", &ArrayStore<uint16_t, A16, L16>, 0},
    {61, "ddd", &ArrayStore<uint32_t, A32, 0>, 0},
    {167, "ddd", &ArrayStore<uint32_t, A32, L32>, 0},
    {62, "ddd", &ArrayStore<uint32_t, A32, 0>, 0},
    {168, "Lddd", &LockChecked<&ArrayStore<uint32_t, A32, 0>, L32, 3>, 0},
    {315, "qdq", &ArrayStore<uint64_t, A64, 0>, 0},
    {314, "qdq", &ArrayStore<uint64_t, A64, L64>, 0},
    {347, "qdq", &ArrayStore<uint64_t, A64, 0>, 0},
    {346, "Lqdq", &LockChecked<&ArrayStore<uint64_t, A64, 0>, L64, 3>, 0},
    {63, "tdt", &ArrayStore<uint32_t, ATIME, 0>, 0},
    {256, "tdt", &ArrayStore<uint32_t, ATIME, LT>, 0},
    {64, "sds", &ArrayStoreString<0>, 0},
    {169, "sds", &ArrayStoreString<LS>, 0},
    // Constants.
    {404, "bk", &Const<uint8_t, A8, 1>, 0},
    {405, "Lbk", &LockChecked<&Const<uint8_t, A8, 1>, L8, 2>, 0},
    {267, "hk", &Const<uint16_t, A16, 1>, 0},
    {268, "Lhk", &LockChecked<&Const<uint16_t, A16, 1>, L16, 2>, 0},
    {271, "dK", &Const<uint32_t, A32, 2>, 0},
    {272, "LdK", &LockChecked<&Const<uint32_t, A32, 2>, L32, 3>, 0},
    {279, "tK", &Const<uint32_t, ATIME, 2>, 0},
    {280, "LtK", &LockChecked<&Const<uint32_t, ATIME, 2>, LT, 3>, 0},
    {316, "qQ", &Const<uint64_t, A64, 4>, 0},
    {317, "LqQ", &LockChecked<&Const<uint64_t, A64, 4>, L64, 5>, 0},
    {408, "snk", &ConstString, 0},
    {409, "Lsnk", &ConstStringChecked, 0},
    {576, "wnk", &ConstWstring, 0},
    {533, "K", &SetMemberOffset, 0},
    // Addresses.
    {553, "dd", &MemberAddress, 0},
    {552, "dckd", &VariableAddress, 0},
    // Copies between variables and the structured-data area (t, v, o).
    {531, "cu0d", &CopyFromMember, 0},
    {566, "cu0d", &CopyFromMember, 0},
    {532, "cu0d", &CopyToMember, 0},
    {567, "cu0d", &CopyToMember, 0},
    {555, "ddd", &CopyMembers, 0},
    // Conversions; the lock-checked form tests the lock bit of the destination type.
    {205, "v2v3cc", &Convert, 0},
    {207, "v2v3cc", &ConvertChecked, 0},
    // Locks.
    {265, "Lb", &Lock<L8>, 0},
    {406, "Lb", &Lock<L8>, 0},
    {269, "Lh", &Lock<L16>, 0},
    {273, "Ld", &Lock<L32>, 0},
    {318, "Lq", &Lock<L64>, 0},
    {281, "Lt", &Lock<LT>, 0},
    {410, "Ls", &Lock<LS>, 0},
    {266, "Lb", &Unlock<L8>, 0},
    {407, "Lb", &Unlock<L8>, 0},
    {270, "Lh", &Unlock<L16>, 0},
    {274, "Ld", &Unlock<L32>, 0},
    {319, "Lq", &Unlock<L64>, 0},
    {282, "Lt", &Unlock<LT>, 0},
    {411, "Ls", &Unlock<LS>, 0},
    {554, "", &UnlockAll, 0},
    // Running timers.
    {275, "t", &TimerStart, 0},
    {277, "Lt", &LockChecked<&TimerStart, LT, 1>, 0},
    {276, "t", &TimerStop, 0},
    {278, "Lt", &LockChecked<&TimerStop, LT, 1>, 0},
    {538, "d", &MemberTimer<true>, 0},
    {539, "d", &MemberTimer<false>, 0},
    // WSTRING comparisons.
    {572, "bww", &WstringCompare<kEq>, 0},
    {573, "bww", &WstringCompare<kNe>, 0},
    {574, "bww", &WstringCompare<kGt>, 0},
    {575, "bww", &WstringCompare<kGe>, 0},
};

// Runs parallel to kRows by index; the opcode table takes entry i for row i unless the row brings
// its own threaded form.
constexpr auto kThreaded = ThreadedRows<kRows, true>(std::make_index_sequence<std::size(kRows)>());

}  // namespace

// A const object at namespace scope is local to its source file by default; `extern` lets the
// opcode table see this one.
extern const OpRowList kMoveOps = {kRows, std::size(kRows), kThreaded.data()};

}  // namespace z8vm
