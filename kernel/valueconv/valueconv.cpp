/*
 * Converts values between the numeric variable types, and between those types and text.
 * Number-to-number conversion runs through Store: Load widens the source into a Num, and the
 * destination type then picks a float write, a BOOL test or a cut to the low bytes. Both public
 * converters share that path and differ only in the vmRules flag for BOOL. Text output goes
 * through NumberText and text input through Z8Atoi, Digits or Z8Atof, with separate entries for
 * STRING variables and for zero-terminated text. The code keeps no state besides one C locale made
 * on first use.
 */
#include "z8/valueconv.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// ---- Numeric values -------------------------------------------------------

enum class Kind : uint8_t { Signed, Unsigned, Float, Bool };

// Carries a source value in the widest form of its kind. Only Float fills f and the other kinds
// fill bits, so readers must look at kind first.
struct Num {
  Kind kind;
  uint8_t byte;      // Bool: the raw byte
  uint64_t bits;     // Signed (sign-extended) or Unsigned (zero-extended)
  double f;          // Float
};

bool IsNumeric(unsigned t) { return Z8IsNumericType(t); }

// Sign extension here lets StoreBits widen and narrow by plain truncation: SINT -1 becomes 64 one
// bits, which store as -1 in a LINT and as 4294967295 in a UDINT.
Num Load(uint8_t type, const void* p) {
  Num n{Kind::Unsigned, 0, 0, 0.0};
  const auto* b = static_cast<const uint8_t*>(p);
  switch (type) {
    case Z8TC_BOOL: n.kind = Kind::Bool; n.byte = b[0]; n.bits = b[0]; break;
    case Z8TC_SINT: n.kind = Kind::Signed; n.bits = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(b[0]))); break;
    case Z8TC_USINT: n.bits = b[0]; break;
    case Z8TC_INT: n.kind = Kind::Signed; n.bits = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(z8_rd16(p)))); break;
    case Z8TC_UINT: n.bits = z8_rd16(p); break;
    case Z8TC_DINT: n.kind = Kind::Signed; n.bits = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(z8_rd32(p)))); break;
    case Z8TC_UDINT:
    case Z8TC_TIME: n.bits = z8_rd32(p); break;
    case Z8TC_LINT: n.kind = Kind::Signed; n.bits = z8_rd64(p); break;
    case Z8TC_ULINT: n.bits = z8_rd64(p); break;
    case Z8TC_REAL: {
      float f;
      std::memcpy(&f, p, 4);
      n.kind = Kind::Float;
      n.f = f;
      break;
    }
    case Z8TC_LREAL: {
      double d;
      std::memcpy(&d, p, 8);
      n.kind = Kind::Float;
      n.f = d;
      break;
    }
    default: break;
  }
  return n;
}

unsigned Width(uint8_t type) { return Z8ValueSize(type); }

// Keeps just the low bytes, so integers wrap rather than saturate: 70000 stored with width 2
// leaves 4464. A width of 0 writes nothing.
void StoreBits(void* p, unsigned width, uint64_t v) {
  switch (width) {
    case 1: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v); break;
    case 2: z8_wr16(p, static_cast<uint16_t>(v)); break;
    case 4: z8_wr32(p, static_cast<uint32_t>(v)); break;
    case 8: z8_wr64(p, v); break;
    default: break;
  }
}

// Floating value to the integer bits of a destination, truncating toward
// zero; out-of-range values and NaN take the fixed patterns of each width.
uint64_t FloatToIntBits(double v, uint8_t dstType) {
  switch (dstType) {
    case Z8TC_UDINT:
    case Z8TC_TIME:
      // The lower bound is -1 and not 0 because -0.5 truncates to 0, which is in range. NaN fails
      // the comparisons and takes the pattern below.
      if (v > -1.0 && v < 4294967296.0) return static_cast<uint32_t>(v);
      return 0xFFFFFFFFu;
    case Z8TC_LINT:
      // Both bounds are powers of two that a double holds exactly. The upper one is excluded,
      // since 2^63 does not fit and casting it would be undefined.
      if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
        return static_cast<uint64_t>(static_cast<int64_t>(v));
      }
      return 0x8000000000000000ull;
    case Z8TC_ULINT:
      if (v > -1.0 && v < 18446744073709551616.0) return static_cast<uint64_t>(v);
      return ~0ull;
    default:  // SINT, USINT, INT, UINT, DINT: through a signed 32-bit value
      // The narrow types keep the low bytes of this result: 300.0 into a SINT becomes 300 and is
      // stored as 44. Out of range, INT32_MIN has zero low bytes, so SINT and INT receive 0 while
      // DINT receives -2147483648.
      if (v > -2147483649.0 && v < 2147483648.0) {
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
      }
      return static_cast<uint64_t>(static_cast<int64_t>(INT32_MIN));
  }
}

// Rounds to single precision; magnitudes beyond the single range become
// infinities (as the hardware does, without relying on the cast for them).
float ToSingle(double d) {
  // The threshold lies halfway between the largest float and 2^128, where rounding to nearest
  // reaches infinity. Values just above the largest float but below the threshold still round down
  // to it in the cast. NaN and infinities skip the branch.
  if (std::isfinite(d) && std::fabs(d) >= 0x1.ffffffp127) {
    return std::signbit(d) ? -std::numeric_limits<float>::infinity()
                           : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

// Parses a REAL or LREAL text into the value at dst.
void StoreFloatText(void* dst, uint8_t type, const char* text) {
  double d = Z8Atof(text);
  if (type == Z8TC_REAL) {
    float f = ToSingle(d);
    std::memcpy(dst, &f, 4);
  } else {
    std::memcpy(dst, &d, 8);
  }
}

// Integer value as a double, rounded to nearest.
double IntToDouble(const Num& n) {
  if (n.kind == Kind::Signed) return static_cast<double>(static_cast<int64_t>(n.bits));
  return static_cast<double>(n.bits);
}

float IntToSingle(const Num& n, uint8_t srcType) {
  // 8-, 16- and 32-bit signed sources round once; the unsigned 32-bit ones
  // go through double (exact), the 64-bit ones round twice through double.
  switch (srcType) {
    case Z8TC_SINT: case Z8TC_INT: case Z8TC_DINT:
      return static_cast<float>(static_cast<int32_t>(n.bits));
    default:
      return ToSingle(IntToDouble(n));
  }
}

// `vmRules`: the variable conversion's handling of BOOL sources and of
// BOOL into BOOL.
void Store(void* dst, uint8_t dstType, uint8_t srcType, const void* src, bool vmRules) {
  // Same-type copies keep the exact bits, including those of a NaN, and memmove allows dst and src
  // to overlap. BOOL is left out because its byte may have to be reduced to 0 or 1.
  if (dstType == srcType && dstType != Z8TC_BOOL) {
    std::memmove(dst, src, Width(dstType));
    return;
  }
  Num n = Load(srcType, src);
  if (dstType == Z8TC_BOOL) {
    uint8_t r;
    // A raw byte of 5 stays 5 under vmRules and becomes 1 otherwise.
    if (n.kind == Kind::Bool) r = vmRules ? n.byte : (n.byte != 0);
    else if (n.kind == Kind::Float) r = (n.f != 0.0);
    else r = (n.bits != 0);
    *static_cast<uint8_t*>(dst) = r;
    return;
  }
  if (n.kind == Kind::Bool) {
    // From here a BOOL acts as an unsigned number. Raw byte 5 gives 1 in a DINT under vmRules, but
    // 5 in an INT, or in a DINT without vmRules.
    bool asFlag = vmRules && (dstType == Z8TC_DINT || dstType == Z8TC_TIME ||
                              dstType == Z8TC_REAL || dstType == Z8TC_LREAL);
    n.kind = Kind::Unsigned;
    n.bits = asFlag ? (n.byte != 0) : n.byte;
    srcType = Z8TC_USINT;
  }
  switch (dstType) {
    case Z8TC_REAL: {
      float f = n.kind == Kind::Float ? ToSingle(n.f) : IntToSingle(n, srcType);
      std::memcpy(dst, &f, 4);
      return;
    }
    case Z8TC_LREAL: {
      double d = n.kind == Kind::Float ? n.f : IntToDouble(n);
      std::memcpy(dst, &d, 8);
      return;
    }
    default: {
      uint64_t bits = n.kind == Kind::Float ? FloatToIntBits(n.f, dstType) : n.bits;
      StoreBits(dst, Width(dstType), bits);
      return;
    }
  }
}

// ---- Texts -------------------------------------------------------------------

// Writes [first, last) and a zero into text (cut to size - 1).
void PutText(char* text, size_t size, const char* first, const char* last) {
  if (!text || size == 0) return;
  size_t n = static_cast<size_t>(last - first);
  // One byte is held back for the zero: a size of 4 turns 12345 into 123.
  if (n > size - 1) n = size - 1;
  std::memcpy(text, first, n);
  text[n] = 0;
}

// to_chars ignores the locale and writes no terminator, so callers rely on the returned length. A
// buffer that is too small gives 0.
template <typename T>
size_t FormatInt(char* buf, size_t cap, T v) {
  auto r = std::to_chars(buf, buf + cap, v);
  return r.ec == std::errc() ? static_cast<size_t>(r.ptr - buf) : 0;
}

// "%g": six significant digits, exponent form where %g chooses it.
size_t FormatG(char* buf, size_t cap, double v) {
  auto r = std::to_chars(buf, buf + cap, v, std::chars_format::general, 6);
  return r.ec == std::errc() ? static_cast<size_t>(r.ptr - buf) : 0;
}

// Text of a numeric value; `vmString` selects the forms used when a value
// is converted into a STRING variable (BOOL as 0/1, TIME signed).
size_t NumberText(char* buf, size_t cap, const void* p, uint8_t type, bool vmString) {
  switch (type) {
    case Z8TC_BOOL:
      if (vmString) {
        buf[0] = *static_cast<const uint8_t*>(p) ? '1' : '0';
        return 1;
      }
      // Outside STRING conversion the byte prints as a signed number, so a BOOL holding 0xFF reads
      // -1.
      [[fallthrough]];
    case Z8TC_SINT: return FormatInt(buf, cap, static_cast<int32_t>(*static_cast<const int8_t*>(p)));
    case Z8TC_USINT: return FormatInt(buf, cap, static_cast<uint32_t>(*static_cast<const uint8_t*>(p)));
    case Z8TC_INT: return FormatInt(buf, cap, static_cast<int32_t>(static_cast<int16_t>(z8_rd16(p))));
    case Z8TC_UINT: return FormatInt(buf, cap, static_cast<uint32_t>(z8_rd16(p)));
    case Z8TC_DINT: return FormatInt(buf, cap, static_cast<int32_t>(z8_rd32(p)));
    case Z8TC_TIME:
      // A TIME of 0xFFFFFFFF prints as -1 here and as 4294967295 in the other form.
      if (vmString) return FormatInt(buf, cap, static_cast<int32_t>(z8_rd32(p)));
      return FormatInt(buf, cap, z8_rd32(p));
    case Z8TC_UDINT: return FormatInt(buf, cap, z8_rd32(p));
    case Z8TC_LINT: return FormatInt(buf, cap, static_cast<int64_t>(z8_rd64(p)));
    case Z8TC_ULINT: return FormatInt(buf, cap, z8_rd64(p));
    case Z8TC_REAL: {
      float f;
      std::memcpy(&f, p, 4);
      return FormatG(buf, cap, static_cast<double>(f));
    }
    case Z8TC_LREAL: {
      double d;
      std::memcpy(&d, p, 8);
      return FormatG(buf, cap, d);
    }
    default: return 0;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits from text[i] up to the first non-digit or `end`, modulo 2^64.
uint64_t Digits(const char* text, size_t i, size_t end) {
  uint64_t v = 0;
  for (; i < end && IsDigit(text[i]); ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
  return v;
}

// Z8Atof needs a fixed decimal point whatever locale the process has set. The static is built
// once, even with concurrent first calls, and is kept for the life of the process. A failed
// newlocale yields null, which Z8Atof checks for.
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// A STRING variable's characters (its current length, at most its
// capacity) copied into a zero-terminated buffer of 256 bytes.
size_t StringChars(const Z8String* s, char* buf) {
  size_t n = s->len < s->maxLen ? s->len : s->maxLen;
  std::memcpy(buf, s->text, n);
  buf[n] = 0;
  return n;
}

// A STRING source into a numeric destination.
void StringToNumber(void* dst, uint8_t dstType, const Z8String* s) {
  char buf[256];
  size_t n = StringChars(s, buf);
  size_t i = 0;
  switch (dstType) {
    // Tests the length alone, so the text 0 also gives 1, while ValueFromText goes by the parsed
    // number.
    case Z8TC_BOOL: *static_cast<uint8_t*>(dst) = s->len != 0; return;
    case Z8TC_SINT:
    case Z8TC_USINT:
    case Z8TC_INT:
    case Z8TC_UINT:
    case Z8TC_DINT:
    case Z8TC_TIME:
      // Z8Atoi saturates at the signed 32-bit limits, then the store cuts to the width, so 300
      // gives 44 in a USINT.
      StoreBits(dst, Width(dstType), static_cast<uint32_t>(Z8Atoi(buf)));
      return;
    case Z8TC_UDINT:
      while (i < n && buf[i] == ' ') ++i;
      // Digits takes the place of Z8Atoi here so that values above 2147483647 survive. A sign
      // stops the scan at once and gives 0.
      z8_wr32(dst, static_cast<uint32_t>(Digits(buf, i, n)));
      return;
    case Z8TC_LINT:
    case Z8TC_ULINT: {
      while (i < n && buf[i] == ' ') ++i;
      bool neg = false;
      if (dstType == Z8TC_LINT && i < n && buf[i] == '-') {
        neg = true;
        ++i;
      }
      uint64_t v = Digits(buf, i, n);
      // Negating in unsigned arithmetic avoids signed overflow, so -9223372036854775808 comes out
      // right.
      z8_wr64(dst, neg ? 0 - v : v);
      return;
    }
    case Z8TC_REAL:
    case Z8TC_LREAL:
      StoreFloatText(dst, dstType, buf);
      return;
    default: return;
  }
}

}  // namespace

// Returns 0 for a code outside the numeric types, which StoreBits turns into no write.
unsigned Z8ValueSize(uint8_t t) {
  switch (t) {
    case Z8TC_BOOL: case Z8TC_SINT: case Z8TC_USINT: return 1;
    case Z8TC_INT: case Z8TC_UINT: return 2;
    case Z8TC_DINT: case Z8TC_UDINT: case Z8TC_TIME: case Z8TC_REAL: return 4;
    case Z8TC_LINT: case Z8TC_ULINT: case Z8TC_LREAL: return 8;
    default: return 0;
  }
}

// The converters use this as their gate before Load, Width or NumberText sees a type. Codes 0, 5
// to 9 and those above 17 are turned away.
bool Z8IsNumericType(unsigned t) { return (t >= 1 && t <= 4) || (t >= 10 && t <= 17); }

int32_t Z8Atoi(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  int64_t v = 0;
  // The negative side reaches one further, so -2147483648 parses without being clamped.
  const int64_t limit = neg ? 2147483648ll : 2147483647ll;
  for (; IsDigit(*p); ++p) {
    // Growing only from below the limit keeps v * 10 + 9 well inside 64 bits however many digits
    // follow. Later digits are consumed but leave v at the limit: 99999999999 gives 2147483647.
    if (v < limit) v = v * 10 + (*p - '0');
    if (v > limit) v = limit;
  }
  return static_cast<int32_t>(neg ? -v : v);
}

double Z8Atof(const char* text) {
  if (!text) return 0.0;
  locale_t loc = CLocale();
  // Leading white space is skipped, trailing text is ignored, and a text that starts with no
  // number gives 0.
  if (loc) return strtod_l(text, nullptr, loc);
  return std::strtod(text, nullptr);
}

void ConvertValue(void* dst, const void* src, uint8_t dstType, uint8_t srcType) {
  if (!dst || !src || !IsNumeric(dstType) || !IsNumeric(srcType)) return;
  Store(dst, dstType, srcType, src, false);
}

void Z8ConvertVmValue(void* dst, const void* src, uint8_t dstType, uint8_t srcType) {
  if (!dst || !src || !IsNumeric(dstType) || !IsNumeric(srcType)) return;
  Store(dst, dstType, srcType, src, true);
}

// The text in buf has no terminating zero, so the caller must use the returned length. A rejected
// argument returns 0.
size_t Z8ValueToStringText(const void* value, uint8_t type, char* buf, size_t cap) {
  if (!value || !buf || !IsNumeric(type)) return 0;
  return NumberText(buf, cap, value, type, true);
}

size_t Z8StringChars(const Z8String* s, char* buf) { return StringChars(s, buf); }

void Z8StringToValue(void* dst, uint8_t dstType, const Z8String* s) {
  if (dst && s) StringToNumber(dst, dstType, s);
}

void ValueToText(const void* value, uint16_t type, char* text, size_t size) {
  if (!text || size == 0) return;
  // Written first, so that a rejected value or type leaves an empty text rather than old contents.
  text[0] = 0;
  // The check sees all 16 bits of type before the cast below drops the upper ones; 257 would
  // otherwise pass as 1.
  if (!value || !IsNumeric(type)) return;
  // The longest integer text has 20 characters, and six significant digits with sign and exponent
  // take fewer, so 32 bytes hold each form.
  char buf[32];
  size_t n = NumberText(buf, sizeof(buf), value, static_cast<uint8_t>(type), false);
  PutText(text, size, buf, buf + n);
}

void ValueFromText(void* value, uint16_t type, const char* text) {
  if (!value || !text) return;
  switch (type) {
    case Z8TC_BOOL: *static_cast<uint8_t*>(value) = Z8Atoi(text) != 0; return;
    case Z8TC_SINT:
    case Z8TC_USINT:
    case Z8TC_INT:
    case Z8TC_UINT:
    case Z8TC_DINT:
    case Z8TC_TIME:
    case Z8TC_UDINT:
      StoreBits(value, Width(static_cast<uint8_t>(type)), static_cast<uint32_t>(Z8Atoi(text)));
      return;
    case Z8TC_REAL:
    case Z8TC_LREAL:
      StoreFloatText(value, static_cast<uint8_t>(type), text);
      return;
    case Z8TC_LINT: {
      bool neg = text[0] == '-';
      // SIZE_MAX leaves the terminating zero as the stop, since it is not a digit; the text must
      // therefore be terminated.
      uint64_t v = Digits(text, neg ? 1 : 0, SIZE_MAX);
      z8_wr64(value, neg ? 0 - v : v);
      return;
    }
    case Z8TC_ULINT: z8_wr64(value, Digits(text, 0, SIZE_MAX)); return;
    default: return;
  }
}

