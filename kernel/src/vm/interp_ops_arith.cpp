// Arithmetic, comparison and logic instructions. Every operand is a
// variable index of the instruction's area; the destination comes first,
// and the lock-checked forms test the destination's lock byte.
#include <bit>
#include <cstdint>
#include <type_traits>

#include "interp_internal.h"

namespace z8vm {
namespace {

template <typename T, Area A>
inline T Get(const VmRun& r, uint16_t i) {
  return Ld<T>(r.area[A], i);
}
template <typename T, Area A>
inline void Put(VmRun& r, uint16_t i, T v) {
  St<T>(r.area[A], i, v);
}
inline void PutBool(VmRun& r, uint16_t i, bool v) { r.area[A8][i] = v ? 1 : 0; }

// ---- Generic forms -------------------------------------------------------------

template <typename T, Area A, T (*Fn)(T)>
const uint8_t* Unary(VmRun& r, const uint8_t* pc) {
  Put<T, A>(r, W(pc, 0), Fn(Get<T, A>(r, W(pc, 1))));
  return pc + 4;
}

template <typename T, Area A, T (*Fn)(T, T)>
const uint8_t* Binary(VmRun& r, const uint8_t* pc) {
  Put<T, A>(r, W(pc, 0), Fn(Get<T, A>(r, W(pc, 1)), Get<T, A>(r, W(pc, 2))));
  return pc + 6;
}

constexpr uint16_t kJumpIf = 65, kJumpIfNot = 66;

// A comparison is mostly followed by a relative jump on its result: that
// jump is taken here, without a dispatch of its own (it does exactly what
// the jump's handler does).
template <typename T, Area A, bool (*Fn)(T, T)>
const uint8_t* Compare(VmRun& r, const uint8_t* pc) {
  const uint16_t d = W(pc, 0);
  const bool v = Fn(Get<T, A>(r, W(pc, 1)), Get<T, A>(r, W(pc, 2)));
  PutBool(r, d, v);
  const uint8_t* next = pc + 6;
  const uint16_t op = W(next, 0);
  if ((op == kJumpIf || op == kJumpIfNot) && W(next, 1) == d) {
    const uint8_t* after = next + 6;
    return v == (op == kJumpIf) ? after + static_cast<int16_t>(W(next, 2)) : after;
  }
  return next;
}

// Integer arithmetic in the unsigned type of the width keeps the low bits.
template <typename U>
U Neg(U a) {
  return static_cast<U>(0u - a);
}
template <typename U>
U Add(U a, U b) {
  return static_cast<U>(a + b);
}
template <typename U>
U Sub(U a, U b) {
  return static_cast<U>(a - b);
}
// Products of 8- and 16-bit values are formed in 32 bits; the low bits are
// the same for signed and unsigned operands.
template <typename U>
U Mul(U a, U b) {
  if constexpr (sizeof(U) < 4) {
    return static_cast<U>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
  } else {
    return static_cast<U>(a * b);
  }
}
template <typename U, U Bit>
U FlipSign(U a) {
  return a ^ Bit;
}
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
uint32_t TimeSub(uint32_t a, uint32_t b) { return a < b ? 0 : a - b; }

template <typename T>
bool Gt(T a, T b) {
  return a > b;
}
template <typename T>
bool Ge(T a, T b) {
  return a >= b;
}
template <typename T>
bool Eq(T a, T b) {
  return a == b;
}
template <typename T>
bool Ne(T a, T b) {
  return a != b;
}

uint8_t Or8(uint8_t a, uint8_t b) { return a | b; }
uint8_t And8(uint8_t a, uint8_t b) { return a & b; }
uint8_t Xor8(uint8_t a, uint8_t b) { return a ^ b; }

// ---- Division ----------------------------------------------------------------------

// Signed division truncates toward zero; the most negative value divided by
// -1 keeps the low bits of the true quotient (the value itself). The 8- and
// 16-bit forms divide in 32 bits.
template <typename T>
T DivSigned(T a, T b) {
  if constexpr (sizeof(T) < 4) {
    return static_cast<T>(static_cast<int32_t>(a) / static_cast<int32_t>(b));
  } else {
    using U = std::make_unsigned_t<T>;
    if (b == -1) return static_cast<T>(0u - static_cast<U>(a));
    return a / b;
  }
}

template <typename T, Area A, uint16_t Err, T Limit>
const uint8_t* DivInt(VmRun& r, const uint8_t* pc) {
  uint16_t bi = W(pc, 2);
  T b = Get<T, A>(r, bi);
  T v;
  if (b == 0) {
    VmPushError(r.db, Err, bi, ErrorPos(r, pc));
    v = Limit;
  } else if constexpr (std::is_signed_v<T>) {
    v = DivSigned<T>(Get<T, A>(r, W(pc, 1)), b);
  } else {
    v = static_cast<T>(Get<T, A>(r, W(pc, 1)) / b);
  }
  Put<T, A>(r, W(pc, 0), v);
  return pc + 6;
}

template <typename F>
constexpr Area kFloatArea = sizeof(F) == 8 ? A64 : A32;

// Floating division: a zero divisor of either sign gives the limit value; a
// NaN divisor divides.
template <typename F, typename Bits, uint16_t Err, Bits LimitBits>
const uint8_t* DivFloat(VmRun& r, const uint8_t* pc) {
  uint16_t bi = W(pc, 2);
  F b = Get<F, kFloatArea<F>>(r, bi);
  F v;
  if (b == 0) {
    VmPushError(r.db, Err, bi, ErrorPos(r, pc));
    v = std::bit_cast<F>(LimitBits);
  } else {
    v = Get<F, kFloatArea<F>>(r, W(pc, 1)) / b;
  }
  Put<F, kFloatArea<F>>(r, W(pc, 0), v);
  return pc + 6;
}

// ---- STRING --------------------------------------------------------------------------

const uint8_t* StrAdd(VmRun& r, const uint8_t* pc) {
  StrConcat(r.db, W(pc, 0), W(pc, 1), W(pc, 2));
  return pc + 6;
}

template <bool (*Fn)(int)>
const uint8_t* StrCmp(VmRun& r, const uint8_t* pc) {
  PutBool(r, W(pc, 0), Fn(StrCompare(r.db, W(pc, 1), W(pc, 2))));
  return pc + 6;
}
bool Positive(int c) { return c > 0; }
bool NonNegative(int c) { return c >= 0; }
bool Zero(int c) { return c == 0; }
bool NonZero(int c) { return c != 0; }

// ---- Bytes, masks, edges ---------------------------------------------------------------

const uint8_t* Not(VmRun& r, const uint8_t* pc) {
  PutBool(r, W(pc, 0), r.area[A8][W(pc, 1)] == 0);
  return pc + 4;
}

template <typename U, Area A>
const uint8_t* TestMask(VmRun& r, const uint8_t* pc) {
  PutBool(r, W(pc, 0), (Get<U, A>(r, W(pc, 1)) & Get<U, A>(r, W(pc, 2))) != 0);
  return pc + 6;
}

template <typename U, Area A>
const uint8_t* SetMask(VmRun& r, const uint8_t* pc) {
  uint16_t d = W(pc, 0);
  U m = Get<U, A>(r, W(pc, 1));
  U v = Get<U, A>(r, d);
  v = r.area[A8][W(pc, 2)] != 0 ? static_cast<U>(v | m) : static_cast<U>(v & static_cast<U>(~m));
  Put<U, A>(r, d, v);
  return pc + 6;
}

// q := edge of x against mem (none while an online change is under way); mem := x.
template <bool Rising>
const uint8_t* Edge(VmRun& r, const uint8_t* pc) {
  uint8_t* v = r.area[A8];
  uint16_t mi = W(pc, 2);
  uint8_t x = v[W(pc, 1)];
  bool edge = Rising ? (x != 0 && v[mi] == 0) : (x == 0 && v[mi] != 0);
  PutBool(r, W(pc, 0), edge && !(r.st->optionFlags & Z8O_ONLINE_CHANGE));
  v[mi] = x;
  return pc + 6;
}

template <uint8_t V>
const uint8_t* SetBool(VmRun& r, const uint8_t* pc) {
  r.area[A8][W(pc, 0)] = V;
  return pc + 2;
}

// ---- Rows -------------------------------------------------------------------------------

constexpr uint32_t kRealLimit = 0x7CF0BDC2u;             // 1.0E37
constexpr uint64_t kLrealLimit = std::bit_cast<uint64_t>(1.0E307);

// Handler names for the rows.
constexpr OpFn kNeg32 = &Unary<uint32_t, A32, Neg<uint32_t>>;
constexpr OpFn kNegReal = &Unary<uint32_t, A32, FlipSign<uint32_t, 0x80000000u>>;
constexpr OpFn kNeg64 = &Unary<uint64_t, A64, Neg<uint64_t>>;
constexpr OpFn kNegLreal = &Unary<uint64_t, A64, FlipSign<uint64_t, 0x8000000000000000ull>>;
constexpr OpFn kNeg16 = &Unary<uint16_t, A16, Neg<uint16_t>>;
constexpr OpFn kNeg8 = &Unary<uint8_t, A8, Neg<uint8_t>>;

constexpr OpFn kMul32 = &Binary<uint32_t, A32, Mul<uint32_t>>;
constexpr OpFn kMulReal = &Binary<float, A32, FMul<float>>;
constexpr OpFn kMul64 = &Binary<uint64_t, A64, Mul<uint64_t>>;
constexpr OpFn kMulLreal = &Binary<double, A64, FMul<double>>;
constexpr OpFn kMul16 = &Binary<uint16_t, A16, Mul<uint16_t>>;
constexpr OpFn kMul8 = &Binary<uint8_t, A8, Mul<uint8_t>>;

constexpr OpFn kDivDint = &DivInt<int32_t, A32, 12, 2147483647>;
constexpr OpFn kDivUdint = &DivInt<uint32_t, A32, 12, 2147483647u>;
constexpr OpFn kDivReal = &DivFloat<float, uint32_t, 12, kRealLimit>;
constexpr OpFn kDivLint = &DivInt<int64_t, A64, 18, INT64_MAX>;
constexpr OpFn kDivUlint = &DivInt<uint64_t, A64, 12, UINT64_MAX>;
constexpr OpFn kDivLreal = &DivFloat<double, uint64_t, 18, kLrealLimit>;
constexpr OpFn kDivInt = &DivInt<int16_t, A16, 22, 32767>;
constexpr OpFn kDivUint = &DivInt<uint16_t, A16, 22, 32767>;
constexpr OpFn kDivSint = &DivInt<int8_t, A8, 21, 127>;
constexpr OpFn kDivUsint = &DivInt<uint8_t, A8, 21, 127>;

constexpr OpFn kAdd32 = &Binary<uint32_t, A32, Add<uint32_t>>;
constexpr OpFn kAddReal = &Binary<float, A32, FAdd<float>>;
constexpr OpFn kAddTime = &Binary<uint32_t, ATIME, Add<uint32_t>>;
constexpr OpFn kAdd64 = &Binary<uint64_t, A64, Add<uint64_t>>;
constexpr OpFn kAddLreal = &Binary<double, A64, FAdd<double>>;
constexpr OpFn kAdd16 = &Binary<uint16_t, A16, Add<uint16_t>>;
constexpr OpFn kAdd8 = &Binary<uint8_t, A8, Add<uint8_t>>;
constexpr OpFn kAddString = &StrAdd;

constexpr OpFn kSub32 = &Binary<uint32_t, A32, Sub<uint32_t>>;
constexpr OpFn kSubReal = &Binary<float, A32, FSub<float>>;
constexpr OpFn kSubTime = &Binary<uint32_t, ATIME, TimeSub>;
constexpr OpFn kSub64 = &Binary<uint64_t, A64, Sub<uint64_t>>;
constexpr OpFn kSubLreal = &Binary<double, A64, FSub<double>>;
constexpr OpFn kSub16 = &Binary<uint16_t, A16, Sub<uint16_t>>;
constexpr OpFn kSub8 = &Binary<uint8_t, A8, Sub<uint8_t>>;

constexpr OpFn kGtDint = &Compare<int32_t, A32, Gt<int32_t>>;
constexpr OpFn kGtUdint = &Compare<uint32_t, A32, Gt<uint32_t>>;
constexpr OpFn kGtReal = &Compare<float, A32, Gt<float>>;
constexpr OpFn kGtTime = &Compare<uint32_t, ATIME, Gt<uint32_t>>;
constexpr OpFn kGtString = &StrCmp<Positive>;
constexpr OpFn kGtLint = &Compare<int64_t, A64, Gt<int64_t>>;
constexpr OpFn kGtUlint = &Compare<uint64_t, A64, Gt<uint64_t>>;
constexpr OpFn kGtLreal = &Compare<double, A64, Gt<double>>;
constexpr OpFn kGtInt = &Compare<int16_t, A16, Gt<int16_t>>;
constexpr OpFn kGtUint = &Compare<uint16_t, A16, Gt<uint16_t>>;
constexpr OpFn kGtSint = &Compare<int8_t, A8, Gt<int8_t>>;
constexpr OpFn kGtUsint = &Compare<uint8_t, A8, Gt<uint8_t>>;

constexpr OpFn kGeDint = &Compare<int32_t, A32, Ge<int32_t>>;
constexpr OpFn kGeUdint = &Compare<uint32_t, A32, Ge<uint32_t>>;
constexpr OpFn kGeReal = &Compare<float, A32, Ge<float>>;
constexpr OpFn kGeTime = &Compare<uint32_t, ATIME, Ge<uint32_t>>;
constexpr OpFn kGeString = &StrCmp<NonNegative>;
constexpr OpFn kGeLint = &Compare<int64_t, A64, Ge<int64_t>>;
constexpr OpFn kGeUlint = &Compare<uint64_t, A64, Ge<uint64_t>>;
constexpr OpFn kGeLreal = &Compare<double, A64, Ge<double>>;
constexpr OpFn kGeInt = &Compare<int16_t, A16, Ge<int16_t>>;
constexpr OpFn kGeUint = &Compare<uint16_t, A16, Ge<uint16_t>>;
constexpr OpFn kGeSint = &Compare<int8_t, A8, Ge<int8_t>>;
constexpr OpFn kGeUsint = &Compare<uint8_t, A8, Ge<uint8_t>>;

constexpr OpFn kEq32 = &Compare<uint32_t, A32, Eq<uint32_t>>;
constexpr OpFn kEqReal = &Compare<float, A32, Eq<float>>;
constexpr OpFn kEqTime = &Compare<uint32_t, ATIME, Eq<uint32_t>>;
constexpr OpFn kEqString = &StrCmp<Zero>;
constexpr OpFn kEq8 = &Compare<uint8_t, A8, Eq<uint8_t>>;
constexpr OpFn kEq64 = &Compare<uint64_t, A64, Eq<uint64_t>>;
constexpr OpFn kEqLreal = &Compare<double, A64, Eq<double>>;
constexpr OpFn kEq16 = &Compare<uint16_t, A16, Eq<uint16_t>>;

constexpr OpFn kNe32 = &Compare<uint32_t, A32, Ne<uint32_t>>;
constexpr OpFn kNeReal = &Compare<float, A32, Ne<float>>;
constexpr OpFn kNeTime = &Compare<uint32_t, ATIME, Ne<uint32_t>>;
constexpr OpFn kNeString = &StrCmp<NonZero>;
constexpr OpFn kNe8 = &Compare<uint8_t, A8, Ne<uint8_t>>;
constexpr OpFn kNe64 = &Compare<uint64_t, A64, Ne<uint64_t>>;
constexpr OpFn kNeLreal = &Compare<double, A64, Ne<double>>;
constexpr OpFn kNe16 = &Compare<uint16_t, A16, Ne<uint16_t>>;

constexpr OpFn kNot = &Not;
constexpr OpFn kOr8 = &Binary<uint8_t, A8, Or8>;
constexpr OpFn kAnd8 = &Binary<uint8_t, A8, And8>;
constexpr OpFn kXor8 = &Binary<uint8_t, A8, Xor8>;
constexpr OpFn kTest8 = &TestMask<uint8_t, A8>;
constexpr OpFn kTest16 = &TestMask<uint16_t, A16>;
constexpr OpFn kTest32 = &TestMask<uint32_t, A32>;
constexpr OpFn kTest64 = &TestMask<uint64_t, A64>;
constexpr OpFn kMask8 = &SetMask<uint8_t, A8>;
constexpr OpFn kMask16 = &SetMask<uint16_t, A16>;
constexpr OpFn kMask32 = &SetMask<uint32_t, A32>;
constexpr OpFn kMask64 = &SetMask<uint64_t, A64>;
constexpr OpFn kRising = &Edge<true>;
constexpr OpFn kFalling = &Edge<false>;
constexpr OpFn kSet = &SetBool<1>;
constexpr OpFn kReset = &SetBool<0>;

// A plain instruction and its lock-checked form: same operands, the lock
// form prefixes the destination with L.
#define Z8_PAIR(op, lockOp, bit, shape, fn) \
  {op, shape, fn, 0}, {lockOp, "L" shape, &LockChecked<fn, bit, sizeof(shape) - 1>, 0}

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
    Z8_PAIR(19, 126, Z8LOCK_8, "bdd", kGtDint),
    Z8_PAIR(498, 502, Z8LOCK_8, "bdd", kGtUdint),
    Z8_PAIR(20, 127, Z8LOCK_8, "bdd", kGtReal),
    Z8_PAIR(21, 129, Z8LOCK_8, "btt", kGtTime),
    Z8_PAIR(22, 128, Z8LOCK_8, "bss", kGtString),
    Z8_PAIR(301, 300, Z8LOCK_8, "bqq", kGtLint),
    Z8_PAIR(556, 560, Z8LOCK_8, "bqq", kGtUlint),
    Z8_PAIR(333, 332, Z8LOCK_8, "bqq", kGtLreal),
    Z8_PAIR(361, 360, Z8LOCK_8, "bhh", kGtInt),
    Z8_PAIR(490, 494, Z8LOCK_8, "bhh", kGtUint),
    Z8_PAIR(389, 388, Z8LOCK_8, "bbb", kGtSint),
    Z8_PAIR(482, 486, Z8LOCK_8, "bbb", kGtUsint),
    // Greater or equal.
    Z8_PAIR(27, 134, Z8LOCK_8, "bdd", kGeDint),
    Z8_PAIR(499, 503, Z8LOCK_8, "bdd", kGeUdint),
    Z8_PAIR(28, 135, Z8LOCK_8, "bdd", kGeReal),
    Z8_PAIR(29, 137, Z8LOCK_8, "btt", kGeTime),
    Z8_PAIR(30, 136, Z8LOCK_8, "bss", kGeString),
    Z8_PAIR(305, 304, Z8LOCK_8, "bqq", kGeLint),
    Z8_PAIR(557, 561, Z8LOCK_8, "bqq", kGeUlint),
    Z8_PAIR(337, 336, Z8LOCK_8, "bqq", kGeLreal),
    Z8_PAIR(365, 364, Z8LOCK_8, "bhh", kGeInt),
    Z8_PAIR(491, 495, Z8LOCK_8, "bhh", kGeUint),
    Z8_PAIR(393, 392, Z8LOCK_8, "bbb", kGeSint),
    Z8_PAIR(483, 487, Z8LOCK_8, "bbb", kGeUsint),
    // Equal.
    Z8_PAIR(31, 138, Z8LOCK_8, "bdd", kEq32),
    Z8_PAIR(32, 139, Z8LOCK_8, "bdd", kEqReal),
    Z8_PAIR(33, 142, Z8LOCK_8, "btt", kEqTime),
    Z8_PAIR(34, 140, Z8LOCK_8, "bss", kEqString),
    Z8_PAIR(35, 141, Z8LOCK_8, "bbb", kEq8),
    Z8_PAIR(395, 394, Z8LOCK_8, "bbb", kEq8),
    Z8_PAIR(307, 306, Z8LOCK_8, "bqq", kEq64),
    Z8_PAIR(339, 338, Z8LOCK_8, "bqq", kEqLreal),
    Z8_PAIR(367, 366, Z8LOCK_8, "bhh", kEq16),
    // Not equal.
    Z8_PAIR(36, 143, Z8LOCK_8, "bdd", kNe32),
    Z8_PAIR(37, 144, Z8LOCK_8, "bdd", kNeReal),
    Z8_PAIR(38, 147, Z8LOCK_8, "btt", kNeTime),
    Z8_PAIR(39, 145, Z8LOCK_8, "bss", kNeString),
    Z8_PAIR(40, 146, Z8LOCK_8, "bbb", kNe8),
    Z8_PAIR(397, 396, Z8LOCK_8, "bbb", kNe8),
    Z8_PAIR(309, 308, Z8LOCK_8, "bqq", kNe64),
    Z8_PAIR(341, 340, Z8LOCK_8, "bqq", kNeLreal),
    Z8_PAIR(369, 368, Z8LOCK_8, "bhh", kNe16),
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

constexpr auto kThreaded = ThreadedRows<kRows, true>(std::make_index_sequence<std::size(kRows)>());

}  // namespace

extern const OpRowList kArithOps = {kRows, std::size(kRows), kThreaded.data()};

}  // namespace z8vm
