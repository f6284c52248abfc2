// Bit, byte and buffer functions: logic, rotations and shifts per width,
// BCD, byte and word packing, bit access by type code, byte-order swap,
// element copy, and the packing of variables and strings into byte buffers
// (telegrams) and back. None of them fails: bad offsets, counts or arrays
// give the neutral result.
#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

#include "stdlib_internal.h"

namespace z8std {
namespace {

// ---- Logic and shifts -------------------------------------------------------------

template <typename T>
T Get(const StdArgs& a, unsigned k) {
  // The accessor is picked by the size of T at compile time; the last branch takes whatever is not
  // 1, 2 or 4 bytes wide, here the 64-bit type.
  if constexpr (sizeof(T) == 1) return a.u8(k);
  else if constexpr (sizeof(T) == 2) return a.u16(k);
  else if constexpr (sizeof(T) == 4) return a.u32(k);
  else return a.u64(k);
}

template <typename T>
void Set(StdArgs& a, unsigned k, T v) {
  if constexpr (sizeof(T) == 1) a.setU8(k, v);
  else if constexpr (sizeof(T) == 2) a.setU16(k, v);
  else if constexpr (sizeof(T) == 4) a.setU32(k, v);
  else a.setU64(k, v);
}

// The order matters: BitOp takes everything from Rol onwards as an operation with a count, so a
// new logic operation belongs before Rol.
enum class Op { And, Or, Xor, Not, Rol, Ror, Shl, Shr };

// Read from the status record at each right shift, so a changed option takes effect with the next
// call.
bool LogicalShiftRight(const StdArgs& a) { return (a.status()->optionFlags & Z8O_LOGICAL_SHR) != 0; }

// The count is masked to the width; a masked count of 0 copies the value.
// Right shifts repeat the sign bit unless the logical shift option is set.
template <typename T, Op op>
uint32_t BitOp(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  constexpr unsigned kBits = 8 * sizeof(T);
  // Inputs are read into locals before the result is stored, so the result variable may be one of
  // the inputs.
  T x = Get<T>(a, 1);
  T r = x;
  if constexpr (op == Op::Not) {
    r = static_cast<T>(~x);
  } else {
    // Not has one input and its rows list no second one, so argument 2 is read only on this
    // branch.
    T y = Get<T>(a, 2);
    if constexpr (op == Op::And) r = static_cast<T>(x & y);
    if constexpr (op == Op::Or) r = static_cast<T>(x | y);
    if constexpr (op == Op::Xor) r = static_cast<T>(x ^ y);
    if constexpr (op >= Op::Rol) {
      // For a byte the mask is 7: a count of 9 shifts by 1, and a count of 8 becomes 0 and leaves
      // the value as it is instead of clearing it.
      auto n = static_cast<unsigned>(y & (kBits - 1));
      if (n != 0) {
        if constexpr (op == Op::Rol) r = std::rotl(x, static_cast<int>(n));
        if constexpr (op == Op::Ror) r = std::rotr(x, static_cast<int>(n));
        // Narrow types are widened to int for the shift, and the cast drops what left the width:
        // 0xC1 shifted by 1 is 0x182, stored as 0x82.
        if constexpr (op == Op::Shl) r = static_cast<T>(x << n);
        if constexpr (op == Op::Shr) {
          // The signed cast is what repeats the sign bit. Byte 0x80 shifted by 1 gives 0xC0 this
          // way and 0x40 with the logical option.
          r = LogicalShiftRight(a) ? static_cast<T>(x >> n)
                                   : static_cast<T>(static_cast<std::make_signed_t<T>>(x) >> n);
        }
      }
    }
  }
  Set<T>(a, 0, r);
  return 1;
}

// ---- BCD and packing --------------------------------------------------------------

uint32_t ToBcd(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  int32_t x = a.dint(1);
  uint32_t r = 0;
  // Zero and negative inputs skip the conversion and answer 0.
  if (x > 0) {
    // Eight nibbles hold the eight low decimal digits.
    x %= 100000000;
    // Each round puts the lowest decimal digit into the next nibble: 1234 gives 0x1234. 123456789
    // has been cut to 23456789 before and gives 0x23456789.
    for (unsigned shift = 0; x > 0; shift += 4, x /= 10) r |= static_cast<uint32_t>(x % 10) << shift;
  }
  a.setU32(0, r);
  return 1;
}

uint32_t FromBcd(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  int32_t x = a.dint(1);
  int32_t r = 0;
  if (x > 0) {
    int32_t scale = 1;
    for (unsigned k = 0; k < 8; ++k, scale *= 10) {
      int32_t nibble = (x >> (4 * k)) & 0xF;
      // One nibble that is no decimal digit voids the whole result, including digits already
      // added: 0x1A3 answers 0, while 0x123 gives 3 + 20 + 100 = 123.
      if (nibble > 9) {
        r = 0;
        break;
      }
      r += nibble * scale;
      if (k == 7) break;  // the next scale would leave the DINT range
    }
  }
  a.setDint(0, r);
  return 1;
}

uint32_t ThirdLiteral(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  // The argument word is itself the value, not the index of a variable, so the result lies in 0 to
  // 65535. Words 1 and 2 are not used.
  a.setU32(0, a.word(3));
  return 1;
}

uint32_t LowByte(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setU8(0, static_cast<uint8_t>(a.u16(1)));
  return 1;
}

uint32_t HighByte(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setU8(0, static_cast<uint8_t>(a.u16(1) >> 8));
  return 1;
}

uint32_t LowWord(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setU16(0, static_cast<uint16_t>(a.u32(1)));
  return 1;
}

uint32_t HighWord(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setU16(0, static_cast<uint16_t>(a.u32(1) >> 16));
  return 1;
}

uint32_t MakeWord(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  // The first input becomes the high byte: 0x12 and 0x34 give 0x1234.
  a.setU16(0, static_cast<uint16_t>(a.u8(1) * 256u + a.u8(2)));
  return 1;
}

uint32_t MakeDword(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  // The cast comes before the shift because a 16-bit value would be widened to a signed int, which
  // an upper half of 0x8000 or more would overflow.
  a.setU32(0, static_cast<uint32_t>(a.u16(1)) << 16 | a.u16(2));
  return 1;
}

uint32_t PackBits(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint8_t r = 0;
  for (unsigned i = 0; i < 8; ++i) {
    // Input 1 goes to bit 0 and input 8 to bit 7: with inputs 1 and 3 set the result is 0x05.
    if (a.boolean(1 + i)) r = static_cast<uint8_t>(r | 1u << i);
  }
  a.setU8(0, r);
  return 1;
}

// ---- Bit access and swap by type code ----------------------------------------------

// Bits an integer type code may address: 8, 16, 32 or 64; 0 for REAL, TIME,
// LREAL, STRING and other codes.
unsigned BitLimit(uint16_t type) {
  // A BOOL counts as a full byte here, so its bits 0 to 7 can all be addressed. Callers take 0 as
  // "no bit access" and must test it before they load or shift.
  switch (type) {
    case Z8TC_BOOL: case Z8TC_SINT: case Z8TC_USINT: return 8;
    case Z8TC_INT: case Z8TC_UINT: return 16;
    case Z8TC_DINT: case Z8TC_UDINT: return 32;
    case Z8TC_LINT: case Z8TC_ULINT: return 64;
    default: return 0;
  }
}

uint64_t LoadBytes(const void* p, unsigned width) {
  // Starts from zero so that the bytes above `width` are defined; `width` must not exceed 8.
  uint64_t v = 0;
  std::memcpy(&v, p, width);  // little-endian host
  return v;
}

// Copies the source to the result as the type code says: a STRING cut to
// the result's capacity, a value bytewise. False for codes without values.
bool CopyByType(uint16_t type, void* dst, const void* src) {
  if (type == Z8TC_STRING) {
    StrText t = TextOf(static_cast<const Z8String*>(src));
    SetText(static_cast<Z8String*>(dst), t.p, t.n);
    return true;
  }
  unsigned width = ValueWidth(type);
  if (width == 0) return false;
  // memmove, since source and result may be the same variable.
  std::memmove(dst, src, width);
  return true;
}

uint32_t SetBit(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint16_t type = a.word(1);
  // Words 0 and 2 name variables whose table depends on the type code in word 1, so their
  // addresses are looked up here and may be null.
  void* dst = VmVarAddress(db, type, a.word(0));
  void* src = VmVarAddress(db, type, a.word(2));
  if (!dst || !src) return 1;
  unsigned limit = BitLimit(type);
  int32_t bit = a.dint(3);
  // A bit outside the type, or a type without bit access, still assigns: the result becomes a
  // plain copy of the source.
  if (limit == 0 || bit < 0 || static_cast<unsigned>(bit) >= limit) {
    CopyByType(type, dst, src);
    return 1;
  }
  unsigned width = limit / 8;
  uint64_t v = LoadBytes(src, width);
  // The constant is 64 bits wide so that bits 32 to 63 work too. Example: value 5 with bit 1 set
  // to TRUE has mask 2 and gives 7.
  uint64_t mask = 1ull << bit;
  v = a.boolean(4) ? (v | mask) : (v & ~mask);
  std::memcpy(dst, &v, width);
  return 1;
}

uint32_t TestBit(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint16_t type = a.word(1);
  const void* var = VmVarAddress(db, type, a.word(2));
  unsigned limit = BitLimit(type);
  int32_t bit = a.dint(3);
  bool set = false;
  // All checks stand before the load and the shift, because a null address or a shift by 64 or
  // more must not be reached. A failed check answers FALSE.
  if (var && limit != 0 && bit >= 0 && static_cast<unsigned>(bit) < limit) {
    set = (LoadBytes(var, limit / 8) >> bit & 1u) != 0;
  }
  a.setBool(0, set);
  return 1;
}

uint32_t SwapBytes(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint16_t type = a.word(1);
  void* dst = VmVarAddress(db, type, a.word(0));
  const void* src = VmVarAddress(db, type, a.word(2));
  if (!dst || !src) return 1;
  // Only 16-bit and 32-bit integers are reversed, 0x11223344 to 0x44332211; other types, the
  // 64-bit ones included, are copied unchanged.
  switch (type) {
    case Z8TC_DINT: case Z8TC_UDINT: {
      uint32_t v = LoadBytes(src, 4);
      v = __builtin_bswap32(v);
      std::memcpy(dst, &v, 4);
      break;
    }
    case Z8TC_INT: case Z8TC_UINT: {
      auto v = static_cast<uint16_t>(LoadBytes(src, 2));
      v = __builtin_bswap16(v);
      std::memcpy(dst, &v, 2);
      break;
    }
    default: CopyByType(type, dst, src); break;
  }
  return 1;
}

// ---- Arrays and buffers -------------------------------------------------------------

// Start of an array of `type` that must hold `bytes` bytes, or null.
uint8_t* ArrayOf(Z8STR_DBTABLE* db, uint16_t type, uint16_t word, uint64_t bytes) {
  // Filled in with the array's real size in bytes. The size the call claims is compared with it,
  // in 64 bits so that a product of count and width cannot wrap.
  uint32_t room = 0;
  auto* p = static_cast<uint8_t*>(ArrayArgAddress(db, type, word, &room));
  return p && bytes <= room ? p : nullptr;
}

// A byte buffer: array word and literal size.
uint8_t* BufferOf(const StdArgs& a, unsigned arrayWord, unsigned sizeWord) {
  // Taken as an array of USINT, so the size word counts bytes.
  return ArrayOf(a.db(), Z8TC_USINT, a.word(arrayWord), a.word(sizeWord));
}

uint32_t CopyElements(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint16_t type = a.word(1);
  // Codes above Z8TC_ULINT get width 0, which makes the call answer FALSE.
  unsigned width = type <= Z8TC_ULINT ? ValueWidth(type) : 0;
  // Held in 64 bits, so the sums of two DINTs below cannot overflow.
  int64_t srcOff = a.dint(6), dstOff = a.dint(7), count = a.dint(8);
  bool done = false;
  // Ranges are in elements and are copied whole or not at all: with 10 source elements, offset 8
  // and count 3 reach 11, so nothing moves and the answer is FALSE.
  if (width != 0 && count > 0 && srcOff >= 0 && dstOff >= 0 && srcOff + count <= a.word(3) &&
      dstOff + count <= a.word(5)) {
    // The whole claimed array has to exist, not just the part that is copied.
    uint8_t* src = ArrayOf(db, type, a.word(2), uint64_t{a.word(3)} * width);
    uint8_t* dst = ArrayOf(db, type, a.word(4), uint64_t{a.word(5)} * width);
    if (src && dst) {
      // A destination that starts inside the source range is copied from the
      // last element backwards, any other forwards: memmove does both.
      std::memmove(dst + dstOff * width, src + srcOff * width, static_cast<size_t>(count) * width);
      done = true;
    }
  }
  a.setBool(0, done);
  return 1;
}

// The bytes of a value in a buffer, reversed when `swap` is set.
void MoveValue(uint8_t* to, const uint8_t* from, unsigned width, bool swap) {
  if (!swap) {
    std::memmove(to, from, width);
    return;
  }
  // Sized for the widest value, 8 bytes. Going through it keeps the reversal right even if `to`
  // and `from` overlap.
  uint8_t tmp[8];
  for (unsigned i = 0; i < width; ++i) tmp[i] = from[width - 1 - i];
  std::memcpy(to, tmp, width);
}

// Put writes the variable into the buffer, otherwise the buffer is read into the variable. The
// answer is the offset behind the value, so calls can be chained: a DINT at offset 4 answers 8. 0
// means nothing was moved.
template <bool Put>
uint32_t PackValue(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint16_t type = a.word(1);
  unsigned width = ValueWidth(type);
  int64_t offset = a.dint(5);
  uint8_t* buf = BufferOf(a, 2, 3);
  auto* var = static_cast<uint8_t*>(VmVarAddress(db, type, a.word(4)));
  int32_t r = 0;
  if (width != 0 && buf && var && offset >= 0 && offset + width <= a.word(3)) {
    if (Put) MoveValue(buf + offset, var, width, a.boolean(6));
    else MoveValue(var, buf + offset, width, a.boolean(6));
    r = static_cast<int32_t>(offset + width);
  }
  a.setDint(0, r);
  return 1;
}

// Arguments of both string packers: buffer, size, STRING, offset, fixed
// length, zero-terminated, length-prefixed.
struct StringField {
  uint8_t* buf;
  int64_t size, offset, fixed;
  bool zeroTerminated, lengthPrefixed;
  Z8String* s;
};

// The initialisers follow the member order, not the argument order, which is why the STRING of
// argument 3 comes last. buf is null when the array is smaller than the size word claims.
StringField FieldOf(const StdArgs& a) {
  return StringField{BufferOf(a, 1, 2), a.word(2), a.dint(4), a.dint(5), a.boolean(6), a.boolean(7), a.str(3)};
}

uint32_t PutString(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StringField f = FieldOf(a);
  int64_t r = 0;
  if (f.buf && f.s && f.offset >= 0) {
    StrText t = TextOf(f.s);
    uint8_t* at = f.buf + f.offset;
    if (f.fixed > 0) {
      if (f.offset + f.fixed <= f.size) {
        // The field is cleared first, so a short text is padded with zero bytes: "AB" in 5 bytes
        // is followed by three zeros. A text that fills or exceeds the field has no terminator.
        std::memset(at, 0, static_cast<size_t>(f.fixed));
        std::memcpy(at, t.p, std::min<int64_t>(t.n, f.fixed));
        r = f.offset + f.fixed;
      }
    } else if (f.fixed == 0 && (f.zeroTerminated || f.lengthPrefixed)) {
      // Both forms need one byte besides the text, the terminator or the length: "ABC" at offset
      // 10 needs a size of at least 14 and answers 14. With both flags set the terminated form
      // wins.
      if (f.offset + t.n + 1 <= f.size) {
        if (f.zeroTerminated) {
          std::memcpy(at, t.p, t.n);
          at[t.n] = 0;
        } else {
          at[0] = static_cast<uint8_t>(t.n);
          std::memcpy(at + 1, t.p, t.n);
        }
        r = f.offset + t.n + 1;
      }
    }
  }
  a.setDint(0, static_cast<int32_t>(r));
  return 1;
}

uint32_t TakeString(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StringField f = FieldOf(a);
  int64_t r = 0;
  if (f.buf && f.s && f.offset >= 0) {
    const char* at = reinterpret_cast<const char*>(f.buf + f.offset);
    if (f.fixed > 0) {
      if (f.offset + f.fixed <= f.size) {
        // The text ends at a zero byte or at the field's end, but the answer steps over the whole
        // field, as PutString does.
        size_t n = strnlen(at, static_cast<size_t>(f.fixed));
        SetText(f.s, at, static_cast<uint32_t>(n));
        r = f.offset + f.fixed;
      }
    } else if (f.fixed == 0 && f.zeroTerminated) {
      // The offset has to lie inside the buffer before the rest is computed; a negative rest would
      // turn into a huge search limit.
      if (f.offset < f.size) {
        size_t n = strnlen(at, static_cast<size_t>(f.size - f.offset));
        // Only the stored text is limited to 255 characters. The answer counts the full one: a
        // terminated text of 300 characters moves the offset on by 301.
        SetText(f.s, at, static_cast<uint32_t>(std::min<size_t>(n, 255)));
        r = f.offset + static_cast<int64_t>(n) + 1;
      }
    } else if (f.fixed == 0 && f.lengthPrefixed && f.offset < f.size) {
      // Read as unsigned, since char may be signed and a length of 200 would come out negative. If
      // the text does not fit behind it, the STRING stays unchanged and the answer is 0.
      int64_t len = static_cast<uint8_t>(at[0]);
      if (f.offset + 1 + len <= f.size) {
        SetText(f.s, at + 1, static_cast<uint32_t>(len));
        r = f.offset + 1 + len;
      }
    }
  }
  a.setDint(0, static_cast<int32_t>(r));
  return 1;
}

// Shifts a field of bytes (byte 0 the most significant) by `shifts` bits:
// bits leaving one end enter the other when rotating, else the fill bit
// enters. Done in one pass: output bit j takes input bit j + s (left) or
// j - s (right).
void ShiftField(uint8_t* field, size_t bytes, unsigned shifts, bool right, bool rotate, bool fill) {
  // Works from a copy, because the field is overwritten while later output bits still need its old
  // bits.
  std::vector<uint8_t> old(field, field + bytes);
  const uint64_t total = 8ull * bytes;
  // Bit 0 is the top bit of byte 0; bit 9, for example, is in byte 1 under mask 0x40.
  auto bitAt = [&](uint64_t i) { return (old[i / 8] >> (7 - i % 8)) & 1u; };
  for (uint64_t j = 0; j < total; ++j) {
    int64_t from = right ? static_cast<int64_t>(j) - shifts : static_cast<int64_t>(j + shifts);
    unsigned bit;
    if (from >= 0 && static_cast<uint64_t>(from) < total) {
      bit = bitAt(static_cast<uint64_t>(from));
    } else if (rotate) {
      // The remainder keeps the sign, so negative ones are lifted by the field length. In a 16-bit
      // field rotated right by 20, bit 0 asks for -20, which gives -4 and then bit 12.
      int64_t m = from % static_cast<int64_t>(total);
      bit = bitAt(static_cast<uint64_t>(m < 0 ? m + static_cast<int64_t>(total) : m));
    } else {
      bit = fill ? 1u : 0u;
    }
    uint8_t mask = static_cast<uint8_t>(0x80u >> (j % 8));
    field[j / 8] = bit ? (field[j / 8] | mask) : (field[j / 8] & ~mask);
  }
}

uint32_t ShiftBytes(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint16_t type = a.word(1);
  // Integer types only; BOOL, REAL and the others answer FALSE.
  bool typeOk = type == Z8TC_DINT || type == Z8TC_SINT || type == Z8TC_INT || type == Z8TC_LINT ||
                type == Z8TC_USINT || type == Z8TC_UINT || type == Z8TC_UDINT || type == Z8TC_ULINT;
  unsigned width = ValueWidth(type);
  uint32_t arrayBytes = (static_cast<uint32_t>(a.word(3)) * width) % 65536u;
  // The start is given in elements but the count in bytes: for a DINT array, start 2 means byte 8,
  // and a count of 3 then covers bytes 8 to 10.
  int64_t start = static_cast<int64_t>(a.dint(4)) * width;
  int64_t count = a.dint(5), shifts = a.dint(6);
  bool done = false;
  if (typeOk && count > 0 && start >= 0 && start + count <= arrayBytes && shifts >= 0 && shifts <= 255) {
    uint8_t* array = ArrayOf(db, type, a.word(2), arrayBytes);
    if (array) {
      // A shift by 0 leaves the bytes alone and still succeeds, provided the array exists.
      if (shifts > 0) {
        ShiftField(array + start, static_cast<size_t>(count), static_cast<unsigned>(shifts), a.boolean(7),
                   a.boolean(8), a.boolean(9));
      }
      done = true;
    }
  }
  a.setBool(0, done);
  return 1;
}

// Rows: result first; 'k' words are literals, whose tables (if any) follow
// a type code and are checked at the call.
constexpr StdRow kRows[] = {
    {100, &BitOp<uint8_t, Op::And>, "bbb"},
    {101, &BitOp<uint8_t, Op::Or>, "bbb"},
    {102, &BitOp<uint8_t, Op::Xor>, "bbb"},
    {103, &BitOp<uint8_t, Op::Not>, "bb"},
    {85, &BitOp<uint8_t, Op::Rol>, "bbb"},
    {86, &BitOp<uint8_t, Op::Ror>, "bbb"},
    {87, &BitOp<uint8_t, Op::Shl>, "bbb"},
    {88, &BitOp<uint8_t, Op::Shr>, "bbb"},
    {96, &BitOp<uint16_t, Op::And>, "hhh"},
    {97, &BitOp<uint16_t, Op::Or>, "hhh"},
    {98, &BitOp<uint16_t, Op::Xor>, "hhh"},
    {99, &BitOp<uint16_t, Op::Not>, "hh"},
    {81, &BitOp<uint16_t, Op::Rol>, "hhh"},
    {82, &BitOp<uint16_t, Op::Ror>, "hhh"},
    {83, &BitOp<uint16_t, Op::Shl>, "hhh"},
    {84, &BitOp<uint16_t, Op::Shr>, "hhh"},
    {20, &BitOp<uint32_t, Op::And>, "ddd"},
    {28, &BitOp<uint32_t, Op::Or>, "ddd"},
    {35, &BitOp<uint32_t, Op::Xor>, "ddd"},
    {27, &BitOp<uint32_t, Op::Not>, "dd"},
    {30, &BitOp<uint32_t, Op::Rol>, "ddd"},
    {31, &BitOp<uint32_t, Op::Ror>, "ddd"},
    {33, &BitOp<uint32_t, Op::Shl>, "ddd"},
    {34, &BitOp<uint32_t, Op::Shr>, "ddd"},
    {210, &BitOp<uint64_t, Op::And>, "qqq"},
    {211, &BitOp<uint64_t, Op::Or>, "qqq"},
    {212, &BitOp<uint64_t, Op::Xor>, "qqq"},
    {213, &BitOp<uint64_t, Op::Not>, "qq"},
    {206, &BitOp<uint64_t, Op::Rol>, "qqq"},
    {207, &BitOp<uint64_t, Op::Ror>, "qqq"},
    {208, &BitOp<uint64_t, Op::Shl>, "qqq"},
    {209, &BitOp<uint64_t, Op::Shr>, "qqq"},
    {78, &ToBcd, "dd"},
    {79, &FromBcd, "dd"},
    {161, &ThirdLiteral, "dkkk"},
    {162, &LowByte, "bh"},
    {163, &HighByte, "bh"},
    {164, &LowWord, "hd"},
    {165, &HighWord, "hd"},
    {166, &MakeWord, "hbb"},
    {167, &MakeDword, "dhh"},
    {168, &PackBits, "bbbbbbbbb"},
    {169, &SetBit, "kkkdb"},
    {170, &TestBit, "bkkd"},
    {219, &SwapBytes, "kkk"},
    {95, &CopyElements, "bkkkkkddd"},
    {104, &PackValue<true>, "dkkkkdb"},
    {105, &PackValue<false>, "dkkkkdb"},
    {160, &PutString, "dkksddbb"},
    {159, &TakeString, "dkksddbb"},
    {134, &ShiftBytes, "bkkkdddbbb"},
};

}  // namespace

// A const object at namespace scope is local to its source file by default; extern makes the list
// visible to the linker. The count comes from the table, so a new row needs no other change here.
extern const StdRowList kBitFunctions = {kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace z8std
