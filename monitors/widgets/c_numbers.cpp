/*
 * Reads and writes numbers independently of the program's locale. One scanner collects sign,
 * magnitude and end for the integer parsers, which differ in the limit they pass and in how they
 * apply the sign afterwards. Floating-point text goes through strtod in a fixed "C" locale, and
 * output through to_chars.
 */
#include "c_numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <limits>

namespace monitors {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The digits of an integer text: its sign, magnitude (saturated at `limit`,
// `overflow` set beyond it) and end.
struct Integer {
  bool negative = false;
  bool overflow = false;
  uint64_t magnitude = 0;
  size_t end = 0;  // 0: no number
};

Integer ScanInteger(std::string_view t, int base, uint64_t limit) {
  Integer r;
  size_t i = 0;
  while (i < t.size() && IsSpace(t[i])) ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) r.negative = t[i++] == '-';
  // "0x" belongs to a base-16 number only when a hex digit follows.
  if (base == 16 && i + 2 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X') &&
      DigitValue(t[i + 2]) < 16) {
    i += 2;
  }
  const size_t first = i;
  for (; i < t.size() && DigitValue(t[i]) < base; ++i) {
    const uint64_t d = static_cast<uint64_t>(DigitValue(t[i]));
    // Checks before multiplying, so the magnitude never passes the limit. With base 10 and limit
    // 2147483648, 214748364 followed by 8 still fits, while a following 9 overflows. Later digits
    // are still consumed, so the end lies after the whole number.
    if (r.overflow || r.magnitude > (limit - d) / static_cast<uint64_t>(base)) {
      r.overflow = true;
      r.magnitude = limit;
    } else {
      r.magnitude = r.magnitude * static_cast<uint64_t>(base) + d;
    }
  }
  // No digits, as in "" or "-", drops the sign too and reports an end of 0.
  if (i == first) return Integer{};
  r.end = i;
  return r;
}

template <typename T>
T ParseSigned(std::string_view text, size_t* end) {
  using U = std::make_unsigned_t<T>;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1;  // of the negative side
  Integer n = ScanInteger(text, 10, limit);
  if (end) *end = n.end;
  if (n.negative) {
    // Reaching the limit returns the minimum directly, since its magnitude has no positive
    // counterpart in T to negate.
    return n.magnitude >= limit ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(n.magnitude));
  }
  return n.magnitude >= limit ? std::numeric_limits<T>::max() : static_cast<T>(static_cast<U>(n.magnitude));
}

}  // namespace

int32_t ParseSigned32(std::string_view text, size_t* end) { return ParseSigned<int32_t>(text, end); }

int64_t ParseSigned64(std::string_view text, size_t* end) { return ParseSigned<int64_t>(text, end); }

uint32_t ParseUnsigned32(std::string_view text, int base, size_t* end) {
  Integer n = ScanInteger(text, base, 0xFFFFFFFFull + 1);
  if (end) *end = n.end;
  // Saturation comes before the sign: "-1" gives 4294967295, and so does "-4294967296".
  if (n.magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  const auto v = static_cast<uint32_t>(n.magnitude);
  return n.negative ? static_cast<uint32_t>(0u - v) : v;
}

double ParseDouble(std::string_view t, size_t* end) {
  // The "C" locale's strtod, whatever locale the program runs in.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a terminated string, which a string_view does not promise. The copy starts
  // where t does, so the offset of stop also holds for t.
  const std::string text(t.substr(0, t.find('\0')));
  char* stop = nullptr;
  const double v = strtod_l(text.c_str(), &stop, c);
  if (end) *end = static_cast<size_t>(stop - text.c_str());
  return v;
}

std::string FormatFixed(double value) {
  // The longest finite double takes 309 digits before the point; with sign, point and six decimals
  // that is 317 characters.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

}  // namespace monitors
