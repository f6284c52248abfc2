// Array blocks over every elementary type and over STRING arrays:
// count, find, fill, smallest, largest and an in-place exchange sort.
//
// Common words: 0 the element type code, 1 the array word (resolved like
// every array argument), 2 the number of elements; all three literal. The
// array's extent (count times the element size) must lie within the bytes
// behind its start, else the address counts as missing.
#include <algorithm>
#include <cstring>

#include "block_args.h"
#include "blocks.h"

namespace z8std {
namespace {

enum class Kind { None, Unsigned, Signed, Float, String };

Kind KindOf(uint16_t type) {
  switch (type) {
    case Z8TC_BOOL: case Z8TC_USINT: case Z8TC_UINT: case Z8TC_UDINT: case Z8TC_TIME: case Z8TC_ULINT:
      return Kind::Unsigned;
    case Z8TC_DINT: case Z8TC_SINT: case Z8TC_INT: case Z8TC_LINT: return Kind::Signed;
    case Z8TC_REAL: case Z8TC_LREAL: return Kind::Float;
    case Z8TC_STRING: return Kind::String;
    default: return Kind::None;
  }
}

// An array of `count` elements of `stride` bytes. STRING arrays are
// records of the first element's capacity c, c + 3 bytes each.
struct Array {
  uint16_t type = 0;
  Kind kind = Kind::None;
  uint8_t* base = nullptr;
  uint32_t count = 0;
  uint32_t stride = 0;
  uint8_t capacity = 0;  // STRING elements
  uint8_t* at(uint32_t i) const { return base + static_cast<size_t>(i) * stride; }
};

// The array of the call; false when its type is not handled or its extent
// (at least `least` elements) does not fit.
bool ArrayOf(const FbArgs& a, uint32_t least, Array* out) {
  Array r;
  r.type = a.word(0);
  r.kind = KindOf(r.type);
  r.count = a.word(2);
  if (r.kind == Kind::None) return false;
  uint32_t bytes = 0;
  r.base = static_cast<uint8_t*>(ArrayArgAddress(a.db(), r.type, a.word(1), &bytes));
  if (!r.base) return false;
  if (r.kind == Kind::String) {
    if (bytes < 3) return false;
    r.capacity = r.base[0];
    r.stride = r.capacity + 3u;
  } else {
    r.stride = ValueWidth(r.type);
  }
  if (static_cast<uint64_t>(std::max(r.count, least)) * r.stride > bytes) return false;
  *out = r;
  return true;
}

StrText ElementText(const Array& r, const uint8_t* e) {
  return {reinterpret_cast<const char*>(e + 2), std::min<uint32_t>(e[1], r.capacity)};
}

// Numbers as their kind compares them.
int64_t Signed(const uint8_t* p, unsigned width) {
  switch (width) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: return static_cast<int16_t>(z8_rd16(p));
    case 4: return static_cast<int32_t>(z8_rd32(p));
    default: return static_cast<int64_t>(z8_rd64(p));
  }
}
uint64_t Unsigned(const uint8_t* p, unsigned width) {
  uint64_t v = 0;
  std::memcpy(&v, p, width);
  return v;
}
double Floating(const uint8_t* p, unsigned width) {
  if (width == 4) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

// x compares greater than y: STRINGs by unsigned character codes, a
// proper prefix being smaller.
bool Greater(const Array& r, const uint8_t* x, const uint8_t* y) {
  switch (r.kind) {
    case Kind::Unsigned: return Unsigned(x, r.stride) > Unsigned(y, r.stride);
    case Kind::Signed: return Signed(x, r.stride) > Signed(y, r.stride);
    case Kind::Float: return Floating(x, r.stride) > Floating(y, r.stride);
    default: {
      StrText a = ElementText(r, x), b = ElementText(r, y);
      int c = std::memcmp(a.p, b.p, std::min(a.n, b.n));
      return c != 0 ? c > 0 : a.n > b.n;
    }
  }
}

// Equality of an element with the value: 64-bit types as LREAL values (two
// NaNs never match, 0.0 equals -0.0), STRINGs by length and characters,
// every other type as its bits.
bool Equal(const Array& r, const uint8_t* e, const void* value) {
  if (r.kind == Kind::String) {
    StrText a = ElementText(r, e), b = TextOf(static_cast<const Z8String*>(value));
    return a.n == b.n && std::memcmp(a.p, b.p, a.n) == 0;
  }
  if (r.stride == 8) return Floating(e, 8) == Floating(static_cast<const uint8_t*>(value), 8);
  return std::memcmp(e, value, r.stride) == 0;
}

// An element := a value of the array's type (a STRING cut to the element's
// capacity and zero-terminated).
void Store(const Array& r, uint8_t* e, const void* value) {
  if (r.kind != Kind::String) {
    std::memmove(e, value, r.stride);
    return;
  }
  StrText t = TextOf(static_cast<const Z8String*>(value));
  uint32_t n = std::min<uint32_t>(t.n, r.capacity);
  std::memmove(e + 2, t.p, n);
  e[1] = static_cast<uint8_t>(n);
  e[2 + n] = 0;
}

// A variable of the array's type := an element (a STRING cut to the
// variable's capacity).
void Load(const Array& r, void* var, const uint8_t* e) {
  if (r.kind != Kind::String) {
    std::memmove(var, e, r.stride);
    return;
  }
  StrText t = ElementText(r, e);
  SetText(static_cast<Z8String*>(var), t.p, t.n);
}

void* ValueOf(const FbArgs& a, const Array& r) { return VmVarAddress(a.db(), r.type, a.word(3)); }

// 3 value, 4 start, 5 result: from `start` on, the count of equal
// elements (`find` false) or the index of the first (`find` true).
template <bool Find>
void Search(FbArgs& a) {
  int32_t result = Find ? -1 : 0;
  a.setDint(5, result);
  Array r;
  int32_t start = a.dint(4);
  const void* value = nullptr;
  if (!ArrayOf(a, 0, &r) || start < 0 || static_cast<uint32_t>(start) >= r.count || !(value = ValueOf(a, r))) return;
  for (uint32_t i = static_cast<uint32_t>(start); i < r.count; ++i) {
    if (!Equal(r, r.at(i), value)) continue;
    if (Find) {
      result = static_cast<int32_t>(i);
      break;
    }
    ++result;
  }
  a.setDint(5, result);
}

void Fill(FbArgs& a) {
  Array r;
  const void* value = nullptr;
  bool done = ArrayOf(a, 0, &r) && (value = ValueOf(a, r)) != nullptr;
  if (done) {
    // A value that lies in the array itself is taken before the first store.
    uint8_t copy[258];
    if (r.kind == Kind::String) {
      StrText t = TextOf(static_cast<const Z8String*>(value));
      copy[0] = 255;
      copy[1] = static_cast<uint8_t>(t.n);
      std::memcpy(copy + 2, t.p, t.n);
      copy[2 + t.n] = 0;
    } else {
      std::memcpy(copy, value, r.stride);
    }
    for (uint32_t i = 0; i < r.count; ++i) Store(r, r.at(i), copy);
  }
  a.setBool(4, done);
}

// 3 result: the smallest (`Max` false) or largest element; the running
// extreme moves only to a strictly smaller (larger) element.
template <bool Max>
void Extreme(FbArgs& a) {
  Array r;
  void* result = nullptr;
  if (!ArrayOf(a, 1, &r) || !(result = ValueOf(a, r))) return;
  const uint8_t* best = r.at(0);
  for (uint32_t i = 1; i < r.count; ++i) {
    if (Max ? Greater(r, r.at(i), best) : Greater(r, best, r.at(i))) best = r.at(i);
  }
  Load(r, result, best);
}

// 3 done: the exchange sort; equal elements are never exchanged.
void Sort(FbArgs& a) {
  Array r;
  bool done = ArrayOf(a, 0, &r);
  if (done) {
    uint8_t tmp[258];
    for (uint32_t i = 0; i + 1 < r.count; ++i) {
      for (uint32_t j = i + 1; j < r.count; ++j) {
        if (!Greater(r, r.at(i), r.at(j))) continue;
        std::memcpy(tmp, r.at(i), r.stride);
        std::memcpy(r.at(i), r.at(j), r.stride);
        std::memcpy(r.at(j), tmp, r.stride);
      }
    }
  }
  a.setBool(3, done);
}

// Command 0 executes, 9 answers 1, every other command answers 0.
template <void (*Run)(FbArgs&)>
uint32_t ArrayBlock(uint16_t command, Z8STR_DBTABLE* db, const uint16_t* args) {
  if (command == Z8FB_IS_FUNCTION) return 1;
  if (command != Z8FB_EXECUTE || !db || !args) return 0;
  FbArgs a(db, args);
  Run(a);
  return 1;
}

}  // namespace

Z8_BUILTIN(ArCountBlock) { return (void)classData, (void)instanceData, ArrayBlock<&Search<false>>(command, db, args); }
Z8_BUILTIN(ArFindBlock) { return (void)classData, (void)instanceData, ArrayBlock<&Search<true>>(command, db, args); }
Z8_BUILTIN(ArFillBlock) { return (void)classData, (void)instanceData, ArrayBlock<&Fill>(command, db, args); }
Z8_BUILTIN(ArMinBlock) { return (void)classData, (void)instanceData, ArrayBlock<&Extreme<false>>(command, db, args); }
Z8_BUILTIN(ArMaxBlock) { return (void)classData, (void)instanceData, ArrayBlock<&Extreme<true>>(command, db, args); }
Z8_BUILTIN(ArSortBlock) { return (void)classData, (void)instanceData, ArrayBlock<&Sort>(command, db, args); }

}  // namespace z8std
