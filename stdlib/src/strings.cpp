// STRING functions: length, character access, parts, delete, insert,
// replace, find, hexadecimal and CRC helpers, STRING to byte/INT/DINT array
// and back, and number formatting. Positions are 1-based; every result is
// cut to its STRING's capacity. None of them fails.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "stdlib_internal.h"
#include "z8/codefile.h"
#include "z8std/text.h"

namespace z8std {
namespace {

// Room for any intermediate text: two STRINGs of at most 255 characters.
constexpr unsigned kTextRoom = 512;

uint32_t Length(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setU32(0, TextOf(a.str(1)).n);
  return 1;
}

uint32_t Length16(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setU16(0, static_cast<uint16_t>(TextOf(a.str(1)).n));
  return 1;
}

uint32_t CharCode(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1));
  int32_t p = a.dint(2);
  a.setDint(0, (p >= 1 && static_cast<uint32_t>(p) <= t.n) ? static_cast<uint8_t>(t.p[p - 1]) : 0);
  return 1;
}

uint32_t CharOf(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8String* r = a.str(0);
  if (r && r->maxLen != 0) {
    char c = static_cast<char>(a.u32(1));
    SetText(r, &c, 1);
  }
  return 1;
}

uint32_t Left(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1));
  int32_t n = a.dint(2);
  SetText(a.str(0), t.p, n < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(n), t.n));
  return 1;
}

uint32_t Right(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1));
  int32_t n = a.dint(2);
  uint32_t k = n < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(n), t.n);
  SetText(a.str(0), t.p + (t.n - k), k);
  return 1;
}

// The part that middle and delete name: start = p - 1 clamped to the text,
// count = l (none when negative) up to the text's end.
struct Span {
  uint32_t start, count;
};
Span SpanOf(uint32_t length, int32_t l, int32_t p) {
  int64_t start = std::clamp<int64_t>(static_cast<int64_t>(p) - 1, 0, length);
  int64_t count = l < 0 ? 0 : std::min<int64_t>(l, length - start);
  return Span{static_cast<uint32_t>(start), static_cast<uint32_t>(count)};
}

uint32_t Mid(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1));
  Span s = SpanOf(t.n, a.dint(2), a.dint(3));
  SetText(a.str(0), t.p + s.start, s.count);
  return 1;
}

// Text without the span; answers its length.
uint32_t Without(StrText t, Span s, char* out) {
  std::memcpy(out, t.p, s.start);
  std::memcpy(out + s.start, t.p + s.start + s.count, t.n - s.start - s.count);
  return t.n - s.count;
}

// `b` inserted into the text before position p, as many characters as the
// capacity of the first argument leaves room for; answers the length.
uint32_t Inserted(StrText t, uint32_t capacity, StrText b, int32_t p, char* out) {
  auto at = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(p) - 1, 0, t.n));
  uint32_t k = capacity > t.n ? std::min(b.n, capacity - t.n) : 0;
  std::memcpy(out, t.p, at);
  std::memcpy(out + at, b.p, k);
  std::memcpy(out + at + k, t.p + at, t.n - at);
  return t.n + k;
}

uint32_t Delete(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1));
  char out[kTextRoom];
  SetText(a.str(0), out, Without(t, SpanOf(t.n, a.dint(2), a.dint(3)), out));
  return 1;
}

uint32_t Insert(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8String* first = a.str(1);
  char out[kTextRoom];
  uint32_t n = Inserted(TextOf(first), first ? first->maxLen : 0, TextOf(a.str(2)), a.dint(3), out);
  SetText(a.str(0), out, n);
  return 1;
}

uint32_t Replace(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8String* first = a.str(1);
  StrText t = TextOf(first);
  int32_t p = a.dint(4);
  char kept[kTextRoom], out[kTextRoom];
  uint32_t k = Without(t, SpanOf(t.n, a.dint(3), p), kept);
  uint32_t n = Inserted(StrText{kept, k}, first ? first->maxLen : 0, TextOf(a.str(2)), p, out);
  SetText(a.str(0), out, n);
  return 1;
}

uint32_t Find(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1)), b = TextOf(a.str(2));
  int32_t r = 0;
  if (b.n != 0 && b.n <= t.n) {
    const char* hit = std::search(t.p, t.p + t.n, b.p, b.p + b.n);
    if (hit != t.p + t.n) r = static_cast<int32_t>(hit - t.p) + 1;
  }
  a.setDint(0, r);
  return 1;
}

uint32_t HexToNumber(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1));
  uint32_t v = 0;
  for (uint32_t i = 0; i < t.n; ++i) {
    char c = t.p[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else break;
    v = v * 16 + d;
  }
  a.setU32(0, v);
  return 1;
}

uint32_t NumberToHex(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8String* r = a.str(0);
  if (!r) return 1;
  if (r->maxLen < 8) {
    SetText(r, "", 0);
    return 1;
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08X", a.u32(1));
  const char* p = text;
  while (std::strlen(p) > 2 && p[0] == '0' && p[1] == '0') p += 2;
  SetText(r, p, static_cast<uint32_t>(std::strlen(p)));
  return 1;
}

uint32_t TextCrc(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1));
  a.setU16(0, Crc16(reinterpret_cast<const uint8_t*>(t.p), static_cast<uint16_t>(t.n)));
  return 1;
}

// STRING to an array of `type` (elements of `Width` bytes): whole elements
// of the text, at most the literal maximum.
template <uint16_t Type, unsigned Width>
uint32_t TextToArray(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1));
  uint16_t max = a.word(3);
  uint32_t room = 0;
  auto* array = static_cast<uint8_t*>(ArrayArgAddress(db, Type, a.word(2), &room));
  uint32_t n = 0;
  if (array && uint64_t{max} * Width <= room) {
    n = std::min<uint32_t>(t.n / Width, max);
    std::memcpy(array, t.p, n * Width);
  }
  a.setU32(0, n);
  return 1;
}

// An array of `type` to a STRING: n = min(max, count, capacity / Width)
// elements, their bytes as they lie in memory.
template <uint16_t Type, unsigned Width>
uint32_t ArrayToText(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint16_t max = a.word(2);
  Z8String* s = a.str(3);
  int32_t count = a.dint(4);
  uint32_t room = 0;
  auto* array = static_cast<const uint8_t*>(ArrayArgAddress(db, Type, a.word(1), &room));
  uint32_t n = 0;
  if (array && s && uint64_t{max} * Width <= room) {
    n = count < 0 ? 0 : std::min<uint32_t>({max, static_cast<uint32_t>(count), s->maxLen / Width});
    SetText(s, reinterpret_cast<const char*>(array), n * Width);
  }
  a.setU32(0, n);
  return 1;
}

// ---- Number formatting --------------------------------------------------------------

// Integer part of a value as text, and for REAL and LREAL the value itself
// for the decimals. False for types without a number and for a REAL or
// LREAL whose integer part is no finite number of at most 256 digits.
struct NumberText {
  char text[kTextRoom];
  size_t n = 0;
  bool floating = false;
  double value = 0;
};

bool FloatText(double x, NumberText* out) {
  if (!std::isfinite(x)) return false;
  double t = std::trunc(x);
  if (t == 0) {
    // "-0" keeps the sign of a negative value above -1 (not of -0.0).
    std::strcpy(out->text, x < 0 ? "-0" : "0");
    out->n = std::strlen(out->text);
  } else {
    // "%.0f" of an integral value prints all its digits and no separator.
    int n = std::snprintf(out->text, sizeof out->text, "%.0f", t);
    if (n < 0 || static_cast<size_t>(n) >= sizeof out->text || n - (t < 0 ? 1 : 0) > 256) return false;
    out->n = static_cast<size_t>(n);
  }
  out->floating = true;
  out->value = x;
  return true;
}

bool IntegerText(Z8STR_DBTABLE* db, uint16_t type, uint16_t index, NumberText* out) {
  const void* p = VmVarAddress(db, type, index);
  if (!p) return false;
  uint64_t raw = 0;
  unsigned width = ValueWidth(type);
  if (width == 0) return false;
  std::memcpy(&raw, p, width);
  switch (type) {
    case Z8TC_BOOL: out->n = Uint64ToText(out->text, raw != 0); return true;
    case Z8TC_SINT: out->n = Int64ToText(out->text, static_cast<int8_t>(raw)); return true;
    case Z8TC_INT: out->n = Int64ToText(out->text, static_cast<int16_t>(raw)); return true;
    case Z8TC_DINT: out->n = Int64ToText(out->text, static_cast<int32_t>(raw)); return true;
    case Z8TC_LINT: out->n = Int64ToText(out->text, static_cast<int64_t>(raw)); return true;
    case Z8TC_USINT: case Z8TC_UINT: case Z8TC_UDINT: case Z8TC_TIME: case Z8TC_ULINT:
      out->n = Uint64ToText(out->text, raw);
      return true;
    case Z8TC_REAL: {
      float f;
      std::memcpy(&f, &raw, 4);
      return FloatText(f, out);
    }
    case Z8TC_LREAL: {
      double d;
      std::memcpy(&d, &raw, 8);
      return FloatText(d, out);
    }
    default: return false;
  }
}

// The decimals: '.' and one digit per place, of the fraction for REAL and
// LREAL, '0' for integers. '.' whatever the C library's locale says.
void AddDecimals(NumberText* t, int64_t decimals) {
  t->text[t->n++] = '.';
  double f = std::fabs(t->value);
  f -= std::floor(f);
  for (int64_t i = 0; i < decimals; ++i) {
    int digit = 0;
    if (t->floating) {
      f *= 10;
      digit = static_cast<int>(f);
      f -= digit;
    }
    t->text[t->n++] = static_cast<char>('0' + digit);
  }
}

uint32_t FormatNumber(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8String* r = a.str(0);
  if (!r) return 1;
  int64_t width = a.dint(3), decimals = a.dint(4);
  int64_t field = width == 0 ? r->maxLen : (width < 0 ? -width : width);
  NumberText t;
  bool ok = field <= r->maxLen && decimals <= field + 2 && IntegerText(db, a.word(1), a.word(2), &t);
  if (ok && decimals > 0) {
    ok = static_cast<int64_t>(t.n) + 1 + decimals <= field;
    if (ok) AddDecimals(&t, decimals);
  }
  ok = ok && static_cast<int64_t>(t.n) <= field;
  char out[kTextRoom];
  uint32_t cap = r->maxLen;
  if (!ok) {
    auto n = static_cast<uint32_t>(std::min<int64_t>(field, cap));
    std::memset(out, '*', n);
    SetText(r, out, n);
    return 1;
  }
  size_t pad = width == 0 ? 0 : static_cast<size_t>(field) - t.n;
  if (width > 0) {
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, t.text, t.n);
  } else {
    std::memcpy(out, t.text, t.n);
    std::memset(out + t.n, ' ', pad);
  }
  SetText(r, out, static_cast<uint32_t>(t.n + pad));
  return 1;
}

constexpr StdRow kRows[] = {
    {47, &Length, "ds"},
    {205, &Length16, "hs"},
    {40, &CharCode, "dsd"},
    {41, &CharOf, "sd"},
    {45, &Left, "ssd"},
    {49, &Right, "ssd"},
    {46, &Mid, "ssdd"},
    {42, &Delete, "ssdd"},
    {44, &Insert, "sssd"},
    {48, &Replace, "sssdd"},
    {43, &Find, "dss"},
    {89, &HexToNumber, "ds"},
    {90, &NumberToHex, "sd"},
    {93, &TextCrc, "hs"},
    {137, &TextToArray<Z8TC_USINT, 1>, "dskk"},
    {138, &ArrayToText<Z8TC_USINT, 1>, "dkksd"},
    {141, &TextToArray<Z8TC_INT, 2>, "dskk"},
    {142, &ArrayToText<Z8TC_INT, 2>, "dkksd"},
    {139, &TextToArray<Z8TC_DINT, 4>, "dskk"},
    {140, &ArrayToText<Z8TC_DINT, 4>, "dkksd"},
    {196, &FormatNumber, "skkdd"},
};

}  // namespace

extern const StdRowList kStringFunctions = {kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace z8std
