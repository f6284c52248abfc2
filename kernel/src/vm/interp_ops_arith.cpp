// Arithmetic, comparison and logic instructions. Every operand is a
// variable index of the instruction's area; the destination comes first,
// and the lock-checked forms test the destination's lock byte.
#include <bit>
#include <cstdint>
#include <type_traits>

#include "interp_internal.h"

namespace z8vm {
namespace {

// Carries out calculations, comparisons and bit logic on the value areas of a running program.
// Small pure functions on values are plugged as template arguments into a few generic handlers,
// which read operand words at pc, store the result and answer the address behind the instruction;
// the rows at the end bind these handlers to opcode numbers. 32-bit and 8-bit values are reached
// through the bases passed from handler to handler, the other widths through the run state.
// Operand indices are used without a range test, so the shape in a row must match what its handler
// reads. A zero divisor queues an error, but the run goes on.
template <typename T, Area A>
inline T Get(const VmRun& r, uint8_t* a32, uint8_t* a8, uint16_t i) {
  return Ld<T>(AreaBase<A>(r, a32, a8), i);
}
// The run is const here only as an object: the bytes its area pointers lead to are still written.
// Floating values are stored as their bit patterns by St.
template <typename T, Area A>
inline void Put(const VmRun& r, uint8_t* a32, uint8_t* a8, uint16_t i, T v) {
  St<T>(AreaBase<A>(r, a32, a8), i, v);
}
// Stores exactly 0 or 1. Readers of flags in this file test against zero instead, so a byte such
// as 5 also counts as true.
inline void PutBool(uint8_t* a8, uint16_t i, bool v) { a8[i] = v ? 1 : 0; }

// ---- Generic forms -------------------------------------------------------------

template <typename T, Area A, T (*Fn)(T)>
const uint8_t* Unary(VmRun& r, const uint8_t* pc, uint8_t* a32, uint8_t* a8) {
  // The source is read before the destination is written, so both operands may name the same
  // variable.
  Put<T, A>(r, a32, a8, W(pc, 0), Fn(Get<T, A>(r, a32, a8, W(pc, 1))));
  // pc stands behind the opcode word already, so only the two operand words, 4 bytes, are skipped.
  return pc + 4;
}

// T decides how the stored bits are read, A where they lie. Both sources are loaded before the
// store, so x := x + x works in place.
template <typename T, Area A, T (*Fn)(T, T)>
const uint8_t* Binary(VmRun& r, const uint8_t* pc, uint8_t* a32, uint8_t* a8) {
  Put<T, A>(r, a32, a8, W(pc, 0), Fn(Get<T, A>(r, a32, a8, W(pc, 1)), Get<T, A>(r, a32, a8, W(pc, 2))));
  return pc + 6;
}

// The pair is recognised by these numbers alone, so they must stay the opcodes of the two relative
// jumps on a flag.
constexpr uint16_t kJumpIf = 65, kJumpIfNot = 66;

// A comparison: the value of its flag.
using TestFn = bool (*)(VmRun& r, const uint8_t* pc, uint8_t* a32, uint8_t* a8);

// Leaves operand 0, the flag, to the caller. T carries the signedness: the bits 0xFFFFFFFF against
// 1 are -1 > 1, false, as int32_t, but 4294967295 > 1, true, as uint32_t.
template <typename T, Area A, bool (*Fn)(T, T)>
bool Test(VmRun& r, const uint8_t* pc, uint8_t* a32, uint8_t* a8) {
  return Fn(Get<T, A>(r, a32, a8, W(pc, 1)), Get<T, A>(r, a32, a8, W(pc, 2)));
}

// A comparison is mostly followed by a relative jump on its flag: that jump
// is taken here, without a dispatch of its own (it does exactly what the
// jump's handler does). Where the next instruction is not that jump, the
// comparison is an instruction like any other.
inline bool FollowedByJump(const uint8_t* pc, uint16_t flag, uint16_t op) {
  // Counted from pc, words 0 to 2 are the comparison's operands, word 3 the next opcode, word 4
  // that jump's flag and word 5 its distance. Word 4 is read only once the opcode is known to be a
  // jump, as otherwise it may belong to a later instruction. A jump on another flag must not be
  // merged.
  return (op == kJumpIf || op == kJumpIfNot) && W(pc, 4) == flag;
}

// Form used by the opcode table, the lock-checked rows and the floating comparisons. When the flag
// is locked, LockChecked skips only the comparison's three words; a jump behind it then runs by
// its own handler on the value the flag holds.
template <TestFn C>
const uint8_t* Compare(VmRun& r, const uint8_t* pc, uint8_t* a32, uint8_t* a8) {
  const uint16_t d = W(pc, 0);
  const bool v = C(r, pc, a32, a8);
  // The flag is stored even when the jump is taken here, because later instructions may read it
  // too. The operands have been read by now, so an 8-bit comparison may overwrite one of its own
  // operands.
  PutBool(a8, d, v);
  const uint16_t op = W(pc, 3);
  if (!FollowedByJump(pc, d, op)) return pc + 6;
  // Six words lie behind: three operands, the jump's opcode, its flag and its distance.
  const uint8_t* after = pc + 12;
  // Jumps when the flag is true under kJumpIf or false under kJumpIfNot. The distance is signed
  // and counts bytes from the end of its own word: -14 leads to pc - 2, the opcode of this
  // comparison.
  return v == (op == kJumpIf) ? after + static_cast<int16_t>(W(pc, 5)) : after;
}

// The threaded form: the pair's path runs straight on to one conditional
// branch, and each way out ends in a dispatch of its own (a taken branch
// more on the way costs more than the rest of the pair).
template <TestFn C>
const uint8_t* CompareStep(VmRun& r, const uint8_t* pc, const StepTable* t, uint8_t* a32, uint8_t* a8) {
  // Must give the same flag and the same next address as Compare, since both forms stand for one
  // opcode.
  const uint16_t d = W(pc, 0);
  const bool v = C(r, pc, a32, a8);
  PutBool(a8, d, v);
  const uint16_t op = W(pc, 3);
  if (op != kJumpIf && op != kJumpIfNot) [[unlikely]] {
    // No jump follows, so the next instruction starts behind the three operand words and gets a
    // normal dispatch.
    Z8_TAIL return Dispatch(r, pc + 6, t, a32, a8);
  }
  // A jump on a different flag has to load that flag itself, so it is left to its own handler.
  if (W(pc, 4) != d) [[unlikely]] {
    Z8_TAIL return Dispatch(r, pc + 6, t, a32, a8);
  }
  const uint8_t* after = pc + 12;
  // The table and both bases are passed on unchanged, as a comparison writes a value but never
  // moves an area.
  if (v == (op == kJumpIf)) {
    Z8_TAIL return Dispatch(r, after + static_cast<int16_t>(W(pc, 5)), t, a32, a8);
  }
  Z8_TAIL return Dispatch(r, after, t, a32, a8);
}

// Integer arithmetic in the unsigned type of the width keeps the low bits.
template <typename U>
U Neg(U a) {
  // Wraps without signed overflow: the most negative value stays itself, in 8 bits 0x80 gives
  // 0x80.
  return static_cast<U>(0u - a);
}
template <typename U>
U Add(U a, U b) {
  // The cast drops the carry, for narrow types after promotion to int: in 8 bits 200 + 100 gives
  // 44.
  return static_cast<U>(a + b);
}
template <typename U>
U Sub(U a, U b) {
  // A borrow wraps round: in 8 bits 3 - 5 gives 254, which read as signed is -2.
  return static_cast<U>(a - b);
}
// Products of 8- and 16-bit values are formed in 32 bits; the low bits are
// the same for signed and unsigned operands.
template <typename U>
U Mul(U a, U b) {
  // Without the casts, 16-bit operands would be promoted to signed int and 65535 * 65535 would
  // overflow it, which is undefined. In uint32_t the product is 0xFFFE0001, and its low 16 bits
  // are 1.
  if constexpr (sizeof(U) < 4) {
    return static_cast<U>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
  } else {
    return static_cast<U>(a * b);
  }
}
// Negates a floating value through its bits. Zero changes sign too, which 0 - a would not do for
// +0, and a NaN keeps its payload.
template <typename U, U Bit>
U FlipSign(U a) {
  return a ^ Bit;
}
// The floating forms queue no error: an overflow becomes an infinity and a NaN operand gives a
// NaN.
template <typename F>
F FAdd(F a, F b) {
  return a + b;
}
template <typename F>
F FSub(F a, F b) {
  return a - b;
}
template <typename F>
F FMul(F a, F b) {
  return a * b;
}
// Stops at zero instead of wrapping: 100 - 250 gives 0, not 4294967146.
uint32_t TimeSub(uint32_t a, uint32_t b) { return a < b ? 0 : a - b; }

// With a NaN on either side this is false, and so are Ge and Eq; only Ne is then true.
template <typename T>
bool Gt(T a, T b) {
  return a > b;
}
template <typename T>
bool Ge(T a, T b) {
  return a >= b;
}
// For floating T, +0 and -0 are equal although their bits differ, so a REAL cannot share the
// 32-bit integer comparison.
template <typename T>
bool Eq(T a, T b) {
  return a == b;
}
template <typename T>
bool Ne(T a, T b) {
  return a != b;
}

// These three work on the whole byte and do not reduce the result to 0 or 1: 6 | 3 gives 7, 6 & 3
// gives 2 and 6 ^ 3 gives 5.
uint8_t Or8(uint8_t a, uint8_t b) { return a | b; }
uint8_t And8(uint8_t a, uint8_t b) { return a & b; }
uint8_t Xor8(uint8_t a, uint8_t b) { return a ^ b; }

// ---- Division ----------------------------------------------------------------------

// Signed division truncates toward zero; the most negative value divided by
// -1 keeps the low bits of the true quotient (the value itself). The 8- and
// 16-bit forms divide in 32 bits.
template <typename T>
T DivSigned(T a, T b) {
  // b must not be zero; DivInt tests that first. In 32 bits -128 / -1 is 128 without overflow, and
  // the cast brings it back to -128.
  if constexpr (sizeof(T) < 4) {
    return static_cast<T>(static_cast<int32_t>(a) / static_cast<int32_t>(b));
  } else {
    using U = std::make_unsigned_t<T>;
    // Dividing the most negative value by -1 overflows, which is undefined and traps on some
    // processors. Negating in the unsigned type gives the right result for every a.
    if (b == -1) return static_cast<T>(0u - static_cast<U>(a));
    return a / b;
  }
}

// Err and Limit are fixed per type in the handler names below. The destination is written last, so
// it may be the same variable as the dividend or the divisor.
template <typename T, Area A, uint16_t Err, T Limit>
const uint8_t* DivInt(VmRun& r, const uint8_t* pc, uint8_t* a32, uint8_t* a8) {
  // The index is kept apart from the value because the error names the variable that held the
  // zero.
  uint16_t bi = W(pc, 2);
  T b = Get<T, A>(r, a32, a8, bi);
  T v;
  if (b == 0) {
    VmPushError(r.db, Err, bi, ErrorPos(r, pc));
    // The limit does not depend on the dividend: for int16_t, -5 / 0 and 0 / 0 both give 32767.
    v = Limit;
  } else if constexpr (std::is_signed_v<T>) {
    v = DivSigned<T>(Get<T, A>(r, a32, a8, W(pc, 1)), b);
  } else {
    // The cast only undoes the promotion of narrow types; an unsigned quotient is never larger
    // than its dividend.
    v = static_cast<T>(Get<T, A>(r, a32, a8, W(pc, 1)) / b);
  }
  Put<T, A>(r, a32, a8, W(pc, 0), v);
  return pc + 6;
}

// Ties the floating type to the area of its width, so DivFloat cannot be given a mismatched pair.
template <typename F>
constexpr Area kFloatArea = sizeof(F) == 8 ? A64 : A32;

// Floating division: a zero divisor of either sign gives the limit value; a
// NaN divisor divides.
template <typename F, typename Bits, uint16_t Err, Bits LimitBits>
const uint8_t* DivFloat(VmRun& r, const uint8_t* pc, uint8_t* a32, uint8_t* a8) {
  uint16_t bi = W(pc, 2);
  F b = Get<F, kFloatArea<F>>(r, a32, a8, bi);
  F v;
  if (b == 0) {
    VmPushError(r.db, Err, bi, ErrorPos(r, pc));
    // The limit comes as a bit pattern and is positive whatever the sign of the dividend: -1.0 / 0
    // gives +1.0E37 for a REAL.
    v = std::bit_cast<F>(LimitBits);
  } else {
    // Only an exact zero is caught. A very small divisor can still give an infinity, and no error
    // is queued for it.
    v = Get<F, kFloatArea<F>>(r, a32, a8, W(pc, 1)) / b;
  }
  Put<F, kFloatArea<F>>(r, a32, a8, W(pc, 0), v);
  return pc + 6;
}

// ---- STRING --------------------------------------------------------------------------

const uint8_t* StrAdd(VmRun& r, const uint8_t* pc, uint8_t*, uint8_t*) {
  // Strings are named by their table index and lie outside the value areas, so the two bases go
  // unused.
  StrConcat(r.db, W(pc, 0), W(pc, 1), W(pc, 2));
  return pc + 6;
}

// One three-way comparison serves all four relations; Fn turns its sign into the flag. A jump that
// follows is not merged here but dispatched as an instruction of its own.
template <bool (*Fn)(int)>
const uint8_t* StrCmp(VmRun& r, const uint8_t* pc, uint8_t*, uint8_t* a8) {
  PutBool(a8, W(pc, 0), Fn(StrCompare(r.db, W(pc, 1), W(pc, 2))));
  return pc + 6;
}
// The four tests stand for greater, greater or equal, equal and not equal, applied to the result
// of StrCompare.
bool Positive(int c) { return c > 0; }
bool NonNegative(int c) { return c >= 0; }
bool Zero(int c) { return c == 0; }
bool NonZero(int c) { return c != 0; }

// ---- Bytes, masks, edges ---------------------------------------------------------------

const uint8_t* Not(VmRun&, const uint8_t* pc, uint8_t*, uint8_t* a8) {
  // A logical not, no bit complement: 5 gives 0 and only 0 gives 1.
  PutBool(a8, W(pc, 0), a8[W(pc, 1)] == 0);
  return pc + 4;
}

// True when at least one bit is set in both operands; a zero mask therefore gives 0. The flag lies
// in the 8-bit area whatever the width of the operands.
template <typename U, Area A>
const uint8_t* TestMask(VmRun& r, const uint8_t* pc, uint8_t* a32, uint8_t* a8) {
  PutBool(a8, W(pc, 0), (Get<U, A>(r, a32, a8, W(pc, 1)) & Get<U, A>(r, a32, a8, W(pc, 2))) != 0);
  return pc + 6;
}

// Operand 0 is both read and written, operand 1 is the mask and operand 2 a flag choosing between
// setting and clearing.
template <typename U, Area A>
const uint8_t* SetMask(VmRun& r, const uint8_t* pc, uint8_t* a32, uint8_t* a8) {
  uint16_t d = W(pc, 0);
  U mask = Get<U, A>(r, a32, a8, W(pc, 1));
  U v = Get<U, A>(r, a32, a8, d);
  // With the value 0x0A and the mask 0x06, a true flag gives 0x0E and a false one 0x08. Bits
  // outside the mask keep their value. The inner cast cuts the complement, formed in int for
  // narrow types, back to the width.
  v = a8[W(pc, 2)] != 0 ? static_cast<U>(v | mask) : static_cast<U>(v & static_cast<U>(~mask));
  Put<U, A>(r, a32, a8, d, v);
  return pc + 6;
}

// q := edge of x against mem (none while an online change is under way); mem := x.
template <bool Rising>
const uint8_t* Edge(VmRun& r, const uint8_t* pc, uint8_t*, uint8_t* a8) {
  uint8_t* v = a8;
  uint16_t mi = W(pc, 2);
  // x is taken before the flag is stored, so the flag may be the same variable as x and the memory
  // still receives the input.
  uint8_t x = v[W(pc, 1)];
  // Rising needs a zero memory and a nonzero input: 0 then 1 is an edge, 1 then 1 is none. Falling
  // is the reverse.
  bool edge = Rising ? (x != 0 && v[mi] == 0) : (x == 0 && v[mi] != 0);
  PutBool(a8, W(pc, 0), edge && !(r.st->optionFlags & Z8O_ONLINE_CHANGE));
  // The memory follows even while an online change suppresses the flag, so that edge is dropped
  // and not reported later. In the lock-checked form a locked flag skips the whole instruction,
  // and the memory keeps its old value.
  v[mi] = x;
  return pc + 6;
}

// Writes the constant without reading anything; the single operand word makes the step 2 bytes.
template <uint8_t V>
const uint8_t* SetBool(VmRun&, const uint8_t* pc, uint8_t*, uint8_t* a8) {
  a8[W(pc, 0)] = V;
  return pc + 2;
}

// ---- Rows -------------------------------------------------------------------------------

constexpr uint32_t kRealLimit = 0x7CF0BDC2u;             // 1.0E37
// Kept as bits, like the REAL limit, because DivFloat takes its limit as an unsigned template
// argument.
constexpr uint64_t kLrealLimit = std::bit_cast<uint64_t>(1.0E307);

// Handler names for the rows.
constexpr HotFn kNeg32 = &Unary<uint32_t, A32, Neg<uint32_t>>;
// Works on uint32_t although the value is floating, as only the sign bit changes.
constexpr HotFn kNegReal = &Unary<uint32_t, A32, FlipSign<uint32_t, 0x80000000u>>;
constexpr HotFn kNeg64 = &Unary<uint64_t, A64, Neg<uint64_t>>;
constexpr HotFn kNegLreal = &Unary<uint64_t, A64, FlipSign<uint64_t, 0x8000000000000000ull>>;
constexpr HotFn kNeg16 = &Unary<uint16_t, A16, Neg<uint16_t>>;
constexpr HotFn kNeg8 = &Unary<uint8_t, A8, Neg<uint8_t>>;

// Negation, product, sum and difference keep the same low bits for signed and unsigned values, so
// one handler per width serves both kinds. Two opcode pairs use this one.
constexpr HotFn kMul32 = &Binary<uint32_t, A32, Mul<uint32_t>>;
constexpr HotFn kMulReal = &Binary<float, A32, FMul<float>>;
constexpr HotFn kMul64 = &Binary<uint64_t, A64, Mul<uint64_t>>;
constexpr HotFn kMulLreal = &Binary<double, A64, FMul<double>>;
constexpr HotFn kMul16 = &Binary<uint16_t, A16, Mul<uint16_t>>;
constexpr HotFn kMul8 = &Binary<uint8_t, A8, Mul<uint8_t>>;

// Division depends on the sign, so each signed and unsigned type has its own handler.
constexpr HotFn kDivDint = &DivInt<int32_t, A32, 12, 2147483647>;
constexpr HotFn kDivUdint = &DivInt<uint32_t, A32, 12, 2147483647u>;
constexpr HotFn kDivReal = &DivFloat<float, uint32_t, 12, kRealLimit>;
constexpr HotFn kDivLint = &DivInt<int64_t, A64, 18, INT64_MAX>;
// The limit is the largest unsigned value here, while the narrower unsigned divisions use the
// limit of the signed type of their width.
constexpr HotFn kDivUlint = &DivInt<uint64_t, A64, 12, UINT64_MAX>;
constexpr HotFn kDivLreal = &DivFloat<double, uint64_t, 18, kLrealLimit>;
constexpr HotFn kDivInt = &DivInt<int16_t, A16, 22, 32767>;
constexpr HotFn kDivUint = &DivInt<uint16_t, A16, 22, 32767>;
constexpr HotFn kDivSint = &DivInt<int8_t, A8, 21, 127>;
constexpr HotFn kDivUsint = &DivInt<uint8_t, A8, 21, 127>;

constexpr HotFn kAdd32 = &Binary<uint32_t, A32, Add<uint32_t>>;
constexpr HotFn kAddReal = &Binary<float, A32, FAdd<float>>;
// A TIME sum wraps at 32 bits, while the TIME difference below stops at zero.
constexpr HotFn kAddTime = &Binary<uint32_t, ATIME, Add<uint32_t>>;
constexpr HotFn kAdd64 = &Binary<uint64_t, A64, Add<uint64_t>>;
constexpr HotFn kAddLreal = &Binary<double, A64, FAdd<double>>;
constexpr HotFn kAdd16 = &Binary<uint16_t, A16, Add<uint16_t>>;
constexpr HotFn kAdd8 = &Binary<uint8_t, A8, Add<uint8_t>>;
constexpr HotFn kAddString = &StrAdd;

constexpr HotFn kSub32 = &Binary<uint32_t, A32, Sub<uint32_t>>;
constexpr HotFn kSubReal = &Binary<float, A32, FSub<float>>;
constexpr HotFn kSubTime = &Binary<uint32_t, ATIME, TimeSub>;
constexpr HotFn kSub64 = &Binary<uint64_t, A64, Sub<uint64_t>>;
constexpr HotFn kSubLreal = &Binary<double, A64, FSub<double>>;
constexpr HotFn kSub16 = &Binary<uint16_t, A16, Sub<uint16_t>>;
constexpr HotFn kSub8 = &Binary<uint8_t, A8, Sub<uint8_t>>;

// Ordering depends on signedness, so every signed and unsigned type has its own test. These are
// TestFn and become handlers only inside Compare or CompareStep.
constexpr TestFn kGtDint = &Test<int32_t, A32, Gt<int32_t>>;
constexpr TestFn kGtUdint = &Test<uint32_t, A32, Gt<uint32_t>>;
constexpr TestFn kGtReal = &Test<float, A32, Gt<float>>;
constexpr TestFn kGtTime = &Test<uint32_t, ATIME, Gt<uint32_t>>;
// A complete handler and not a TestFn, so its row is built with Z8_PAIR and has no merged jump.
constexpr HotFn kGtString = &StrCmp<Positive>;
constexpr TestFn kGtLint = &Test<int64_t, A64, Gt<int64_t>>;
constexpr TestFn kGtUlint = &Test<uint64_t, A64, Gt<uint64_t>>;
constexpr TestFn kGtLreal = &Test<double, A64, Gt<double>>;
constexpr TestFn kGtInt = &Test<int16_t, A16, Gt<int16_t>>;
constexpr TestFn kGtUint = &Test<uint16_t, A16, Gt<uint16_t>>;
constexpr TestFn kGtSint = &Test<int8_t, A8, Gt<int8_t>>;
constexpr TestFn kGtUsint = &Test<uint8_t, A8, Gt<uint8_t>>;

constexpr TestFn kGeDint = &Test<int32_t, A32, Ge<int32_t>>;
constexpr TestFn kGeUdint = &Test<uint32_t, A32, Ge<uint32_t>>;
constexpr TestFn kGeReal = &Test<float, A32, Ge<float>>;
constexpr TestFn kGeTime = &Test<uint32_t, ATIME, Ge<uint32_t>>;
constexpr HotFn kGeString = &StrCmp<NonNegative>;
constexpr TestFn kGeLint = &Test<int64_t, A64, Ge<int64_t>>;
constexpr TestFn kGeUlint = &Test<uint64_t, A64, Ge<uint64_t>>;
constexpr TestFn kGeLreal = &Test<double, A64, Ge<double>>;
constexpr TestFn kGeInt = &Test<int16_t, A16, Ge<int16_t>>;
constexpr TestFn kGeUint = &Test<uint16_t, A16, Ge<uint16_t>>;
constexpr TestFn kGeSint = &Test<int8_t, A8, Ge<int8_t>>;
constexpr TestFn kGeUsint = &Test<uint8_t, A8, Ge<uint8_t>>;

// Equality of integers needs only the width, so one test serves signed and unsigned values.
constexpr TestFn kEq32 = &Test<uint32_t, A32, Eq<uint32_t>>;
constexpr TestFn kEqReal = &Test<float, A32, Eq<float>>;
constexpr TestFn kEqTime = &Test<uint32_t, ATIME, Eq<uint32_t>>;
constexpr HotFn kEqString = &StrCmp<Zero>;
// Shared by two opcode pairs, 35 with 141 and 395 with 394.
constexpr TestFn kEq8 = &Test<uint8_t, A8, Eq<uint8_t>>;
constexpr TestFn kEq64 = &Test<uint64_t, A64, Eq<uint64_t>>;
constexpr TestFn kEqLreal = &Test<double, A64, Eq<double>>;
constexpr TestFn kEq16 = &Test<uint16_t, A16, Eq<uint16_t>>;

constexpr TestFn kNe32 = &Test<uint32_t, A32, Ne<uint32_t>>;
constexpr TestFn kNeReal = &Test<float, A32, Ne<float>>;
constexpr TestFn kNeTime = &Test<uint32_t, ATIME, Ne<uint32_t>>;
constexpr HotFn kNeString = &StrCmp<NonZero>;
constexpr TestFn kNe8 = &Test<uint8_t, A8, Ne<uint8_t>>;
constexpr TestFn kNe64 = &Test<uint64_t, A64, Ne<uint64_t>>;
constexpr TestFn kNeLreal = &Test<double, A64, Ne<double>>;
constexpr TestFn kNe16 = &Test<uint16_t, A16, Ne<uint16_t>>;

constexpr HotFn kNot = &Not;
constexpr HotFn kOr8 = &Binary<uint8_t, A8, Or8>;
constexpr HotFn kAnd8 = &Binary<uint8_t, A8, And8>;
constexpr HotFn kXor8 = &Binary<uint8_t, A8, Xor8>;
// The width names the operands, not the result: the rows of all four test the 8-bit lock, since
// the destination is a flag.
constexpr HotFn kTest8 = &TestMask<uint8_t, A8>;
constexpr HotFn kTest16 = &TestMask<uint16_t, A16>;
constexpr HotFn kTest32 = &TestMask<uint32_t, A32>;
constexpr HotFn kTest64 = &TestMask<uint64_t, A64>;
// Here the destination has the named width, so each row uses the lock bit of that width.
constexpr HotFn kMask8 = &SetMask<uint8_t, A8>;
constexpr HotFn kMask16 = &SetMask<uint16_t, A16>;
constexpr HotFn kMask32 = &SetMask<uint32_t, A32>;
constexpr HotFn kMask64 = &SetMask<uint64_t, A64>;
constexpr HotFn kRising = &Edge<true>;
constexpr HotFn kFalling = &Edge<false>;
constexpr HotFn kSet = &SetBool<1>;
constexpr HotFn kReset = &SetBool<0>;

// A plain instruction and its lock-checked form: same operands, the lock
// form prefixes the destination with L.
#define Z8_PAIR(op, lockOp, bit, shape, hot) \
  {op, shape, &Cold<hot>, 0, &ThreadedHot<hot>}, {lockOp, "L" shape, &LockChecked<&Cold<hot>, bit, sizeof(shape) - 1>, 0}
// A comparison and its lock-checked form; the plain form of a comparison
// takes its threaded form CompareStep. Floating comparisons keep the generic
// wrapper: their CompareStep would keep a frame in the sanitizer build.
#define Z8_CMP(op, lockOp, shape, test) \
  {op, shape, &Cold<&Compare<test>>, 0, &CompareStep<test>}, \
  {lockOp, "L" shape, &LockChecked<&Cold<&Compare<test>>, Z8LOCK_8, sizeof(shape) - 1>, 0}
// Leaves the row's own step empty, so the table takes the Threaded wrapper round Compare, and a
// following jump is still merged. Every shape here has one letter per operand word, so
// sizeof(shape) - 1 is the word count: "bdd" gives 3, and a locked flag skips 6 bytes.
#define Z8_FCMP(op, lockOp, shape, test) \
  {op, shape, &Cold<&Compare<test>>, 0}, \
  {lockOp, "L" shape, &LockChecked<&Cold<&Compare<test>>, Z8LOCK_8, sizeof(shape) - 1>, 0}

// Each macro line yields two rows, the plain opcode first and the lock-checked one second. The
// lock bit must fit the area of the first operand, because LockChecked tests the lock byte of
// operand 0. An opcode number may stand in one row only.
constexpr OpRow kRows[] = {
    // Negation.
    Z8_PAIR(1, 110, Z8LOCK_32, "dd", kNeg32),
    Z8_PAIR(2, 111, Z8LOCK_32, "dd", kNegReal),
    Z8_PAIR(289, 288, Z8LOCK_64, "qq", kNeg64),
    Z8_PAIR(321, 320, Z8LOCK_64, "qq", kNegLreal),
    Z8_PAIR(349, 348, Z8LOCK_16, "hh", kNeg16),
    Z8_PAIR(377, 376, Z8LOCK_8, "bb", kNeg8),
    // Multiplication.
    Z8_PAIR(4, 113, Z8LOCK_32, "ddd", kMul32),
    Z8_PAIR(500, 504, Z8LOCK_32, "ddd", kMul32),
    Z8_PAIR(5, 114, Z8LOCK_32, "ddd", kMulReal),
    Z8_PAIR(291, 290, Z8LOCK_64, "qqq", kMul64),
    Z8_PAIR(558, 562, Z8LOCK_64, "qqq", kMul64),
    Z8_PAIR(323, 322, Z8LOCK_64, "qqq", kMulLreal),
    Z8_PAIR(351, 350, Z8LOCK_16, "hhh", kMul16),
    Z8_PAIR(492, 496, Z8LOCK_16, "hhh", kMul16),
    Z8_PAIR(379, 378, Z8LOCK_8, "bbb", kMul8),
    Z8_PAIR(484, 488, Z8LOCK_8, "bbb", kMul8),
    // Division.
    Z8_PAIR(6, 115, Z8LOCK_32, "ddd", kDivDint),
    Z8_PAIR(501, 505, Z8LOCK_32, "ddd", kDivUdint),
    Z8_PAIR(7, 116, Z8LOCK_32, "ddd", kDivReal),
    Z8_PAIR(293, 292, Z8LOCK_64, "qqq", kDivLint),
    Z8_PAIR(559, 563, Z8LOCK_64, "qqq", kDivUlint),
    Z8_PAIR(325, 324, Z8LOCK_64, "qqq", kDivLreal),
    Z8_PAIR(353, 352, Z8LOCK_16, "hhh", kDivInt),
    Z8_PAIR(493, 497, Z8LOCK_16, "hhh", kDivUint),
    Z8_PAIR(381, 380, Z8LOCK_8, "bbb", kDivSint),
    Z8_PAIR(485, 489, Z8LOCK_8, "bbb", kDivUsint),
    // Addition.
    Z8_PAIR(8, 117, Z8LOCK_32, "ddd", kAdd32),
    Z8_PAIR(9, 118, Z8LOCK_32, "ddd", kAddReal),
    Z8_PAIR(10, 283, Z8LOCK_TIME, "ttt", kAddTime),
    Z8_PAIR(295, 294, Z8LOCK_64, "qqq", kAdd64),
    Z8_PAIR(327, 326, Z8LOCK_64, "qqq", kAddLreal),
    Z8_PAIR(355, 354, Z8LOCK_16, "hhh", kAdd16),
    Z8_PAIR(383, 382, Z8LOCK_8, "bbb", kAdd8),
    Z8_PAIR(11, 119, Z8LOCK_STRING, "sss", kAddString),
    // Subtraction.
    Z8_PAIR(12, 120, Z8LOCK_32, "ddd", kSub32),
    Z8_PAIR(13, 121, Z8LOCK_32, "ddd", kSubReal),
    Z8_PAIR(14, 284, Z8LOCK_TIME, "ttt", kSubTime),
    Z8_PAIR(297, 296, Z8LOCK_64, "qqq", kSub64),
    Z8_PAIR(329, 328, Z8LOCK_64, "qqq", kSubLreal),
    Z8_PAIR(357, 356, Z8LOCK_16, "hhh", kSub16),
    Z8_PAIR(385, 384, Z8LOCK_8, "bbb", kSub8),
    // Greater than.
    Z8_CMP(19, 126, "bdd", kGtDint),
    Z8_CMP(498, 502, "bdd", kGtUdint),
    Z8_FCMP(20, 127, "bdd", kGtReal),
    Z8_CMP(21, 129, "btt", kGtTime),
    Z8_PAIR(22, 128, Z8LOCK_8, "bss", kGtString),
    Z8_CMP(301, 300, "bqq", kGtLint),
    Z8_CMP(556, 560, "bqq", kGtUlint),
    Z8_FCMP(333, 332, "bqq", kGtLreal),
    Z8_CMP(361, 360, "bhh", kGtInt),
    Z8_CMP(490, 494, "bhh", kGtUint),
    Z8_CMP(389, 388, "bbb", kGtSint),
    Z8_CMP(482, 486, "bbb", kGtUsint),
    // Greater or equal.
    Z8_CMP(27, 134, "bdd", kGeDint),
    Z8_CMP(499, 503, "bdd", kGeUdint),
    Z8_FCMP(28, 135, "bdd", kGeReal),
    Z8_CMP(29, 137, "btt", kGeTime),
    Z8_PAIR(30, 136, Z8LOCK_8, "bss", kGeString),
    Z8_CMP(305, 304, "bqq", kGeLint),
    Z8_CMP(557, 561, "bqq", kGeUlint),
    Z8_FCMP(337, 336, "bqq", kGeLreal),
    Z8_CMP(365, 364, "bhh", kGeInt),
    Z8_CMP(491, 495, "bhh", kGeUint),
    Z8_CMP(393, 392, "bbb", kGeSint),
    Z8_CMP(483, 487, "bbb", kGeUsint),
    // Equal.
    Z8_CMP(31, 138, "bdd", kEq32),
    Z8_FCMP(32, 139, "bdd", kEqReal),
    Z8_CMP(33, 142, "btt", kEqTime),
    Z8_PAIR(34, 140, Z8LOCK_8, "bss", kEqString),
    Z8_CMP(35, 141, "bbb", kEq8),
    Z8_CMP(395, 394, "bbb", kEq8),
    Z8_CMP(307, 306, "bqq", kEq64),
    Z8_FCMP(339, 338, "bqq", kEqLreal),
    Z8_CMP(367, 366, "bhh", kEq16),
    // Not equal.
    Z8_CMP(36, 143, "bdd", kNe32),
    Z8_FCMP(37, 144, "bdd", kNeReal),
    Z8_CMP(38, 147, "btt", kNeTime),
    Z8_PAIR(39, 145, Z8LOCK_8, "bss", kNeString),
    Z8_CMP(40, 146, "bbb", kNe8),
    Z8_CMP(397, 396, "bbb", kNe8),
    Z8_CMP(309, 308, "bqq", kNe64),
    Z8_FCMP(341, 340, "bqq", kNeLreal),
    Z8_CMP(369, 368, "bhh", kNe16),
    // Logic, masks, edges, set and reset.
    Z8_PAIR(3, 112, Z8LOCK_8, "bb", kNot),
    Z8_PAIR(41, 148, Z8LOCK_8, "bbb", kOr8),
    Z8_PAIR(42, 149, Z8LOCK_8, "bbb", kAnd8),
    Z8_PAIR(43, 150, Z8LOCK_8, "bbb", kXor8),
    Z8_PAIR(509, 517, Z8LOCK_8, "bbb", kTest8),
    Z8_PAIR(510, 518, Z8LOCK_8, "bhh", kTest16),
    Z8_PAIR(511, 519, Z8LOCK_8, "bdd", kTest32),
    Z8_PAIR(512, 520, Z8LOCK_8, "bqq", kTest64),
    Z8_PAIR(513, 521, Z8LOCK_8, "bbb", kMask8),
    Z8_PAIR(514, 522, Z8LOCK_16, "hhb", kMask16),
    Z8_PAIR(515, 523, Z8LOCK_32, "ddb", kMask32),
    Z8_PAIR(516, 524, Z8LOCK_64, "qqb", kMask64),
    Z8_PAIR(197, 204, Z8LOCK_8, "bbb", kRising),
    Z8_PAIR(196, 203, Z8LOCK_8, "bbb", kFalling),
    Z8_PAIR(261, 263, Z8LOCK_8, "b", kSet),
    Z8_PAIR(262, 264, Z8LOCK_8, "b", kReset),
};

#undef Z8_PAIR
#undef Z8_CMP
#undef Z8_FCMP

// Built from kRows by index, so both stay in the same order and length. Inlining is possible
// because no handler here passes on the address of a local. Lock-checked rows and floating
// comparisons run through these wrappers; rows with a step of their own do not.
constexpr auto kThreaded = ThreadedRows<kRows, true>(std::make_index_sequence<std::size(kRows)>());

}  // namespace

// Hands the family to the opcode table by pointer; both arrays have static storage and outlive
// every run.
extern const OpRowList kArithOps = {kRows, std::size(kRows), kThreaded.data()};

}  // namespace z8vm
