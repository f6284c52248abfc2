// Inside the standard library: the rows a family gives the index table and
// typed access to the argument words of a call.
#pragma once

#include <cstdint>
#include <cstring>

#include "z8/database.h"
#include "z8/wstring.h"
#include "z8std/stdfunc.h"

namespace z8std {

struct StdRow {
  uint16_t index;
  Z8StdFunction fn;
  const char* signature;
};
struct StdRowList {
  const StdRow* rows;
  unsigned count;
};

extern const StdRowList kNumericFunctions;
extern const StdRowList kBitFunctions;
extern const StdRowList kStringFunctions;
extern const StdRowList kWstringFunctions;
extern const StdRowList kDateFunctions;
extern const StdRowList kFileFunctions;
extern const StdRowList kSocketFunctions;
extern const StdRowList kSystemFunctions;
extern const StdRowList kDataSetFunctions;
extern const StdRowList kSymbolFunctions;

// The argument words of one call. The code check has held every index
// against its table's capacity, so the values are read directly.
class StdArgs {
 public:
  StdArgs(Z8STR_DBTABLE* db, const uint16_t* args)
      : db_(db),
        args_(args),
        v8_(Base(db, Z8T_VAR8)),
        v16_(Base(db, Z8T_VAR16)),
        v32_(Base(db, Z8T_VAR32)),
        v64_(Base(db, Z8T_VAR64)),
        vt_(Base(db, Z8T_TIME)) {}

  uint16_t word(unsigned k) const { return z8_rd16(args_ + k); }

  float real(unsigned k) const { return load<float>(v32_, k); }
  int32_t dint(unsigned k) const { return load<int32_t>(v32_, k); }
  double lreal(unsigned k) const { return load<double>(v64_, k); }
  bool boolean(unsigned k) const { return v8_[word(k)] != 0; }

  void setReal(unsigned k, float v) { store(v32_, k, v); }
  void setDint(unsigned k, int32_t v) { store(v32_, k, v); }
  void setLreal(unsigned k, double v) { store(v64_, k, v); }
  void setBool(unsigned k, bool v) { v8_[word(k)] = v ? 1 : 0; }

  // Raw values by width: 8-bit table 6, 16-bit table 7, 32-bit table 8,
  // 64-bit table 9.
  uint8_t u8(unsigned k) const { return v8_[word(k)]; }
  uint16_t u16(unsigned k) const { return load<uint16_t>(v16_, k); }
  uint32_t u32(unsigned k) const { return load<uint32_t>(v32_, k); }
  uint64_t u64(unsigned k) const { return load<uint64_t>(v64_, k); }
  uint32_t time(unsigned k) const { return load<uint32_t>(vt_, k); }
  void setU8(unsigned k, uint8_t v) { v8_[word(k)] = v; }
  void setU16(unsigned k, uint16_t v) { store(v16_, k, v); }
  void setU32(unsigned k, uint32_t v) { store(v32_, k, v); }
  void setU64(unsigned k, uint64_t v) { store(v64_, k, v); }
  void setTime(unsigned k, uint32_t v) { store(vt_, k, v); }

  // The STRING record of word k (null when the pointer names none) and
  // the WSTRING variable (identifier) of word k.
  Z8String* str(unsigned k) const { return VmStringAt(db_, word(k)); }
  void* wvar(unsigned k) const { return z8_element(db_, Z8T_WSTRING_IDS, word(k)); }

  Z8STR_DBTABLE* db() const { return db_; }
  Z8VmStatus* status() const { return VmStatus(db_); }

 private:
  static uint8_t* Base(Z8STR_DBTABLE* db, unsigned t) { return static_cast<uint8_t*>(z8_table(db, t)); }
  template <typename T>
  T load(const uint8_t* base, unsigned k) const {
    T v;
    std::memcpy(&v, base + static_cast<size_t>(word(k)) * sizeof(T), sizeof(T));
    return v;
  }
  template <typename T>
  void store(uint8_t* base, unsigned k, T v) {
    std::memcpy(base + static_cast<size_t>(word(k)) * sizeof(T), &v, sizeof(T));
  }

  Z8STR_DBTABLE* db_;
  const uint16_t* args_;
  uint8_t* v8_;
  uint8_t* v16_;
  uint8_t* v32_;
  uint8_t* v64_;
  uint8_t* vt_;
};

// The characters of a STRING record, read up to its current length but
// never past its capacity; a missing record reads as empty.
struct StrText {
  const char* p;
  uint32_t n;
};
inline StrText TextOf(const Z8String* s) {
  if (!s) return {"", 0};
  return {s->text, s->len < s->maxLen ? s->len : s->maxLen};
}

// A STRING result: the characters cut to the record's capacity and a zero
// byte after them. Nothing for a missing record.
inline void SetText(Z8String* r, const char* p, uint32_t n) { z8_string_assign(r, p, n); }

// A variable in the structured-data area at byte offset `off`: `width`
// bytes, or with `text` a STRING record as its own head sizes it. Null when
// it does not lie wholly inside the area.
inline uint8_t* StructuredAt(Z8STR_DBTABLE* db, uint32_t off, bool text, unsigned width) {
  uint32_t area = db[Z8T_STRUCT].rawSize;
  auto* base = static_cast<uint8_t*>(z8_table(db, Z8T_STRUCT));
  if (!base || off >= area) return nullptr;
  uint32_t left = area - off;
  bool fits = text ? left >= 3 && left >= Z8_STRING_SIZE(base[off]) : left >= width;
  return fits ? base + off : nullptr;
}

// Width in bytes of a value type code (a literal word of the call): 1, 2,
// 4 or 8; 0 for STRING, WSTRING and codes without a value table.
inline unsigned ValueWidth(uint16_t type) { return type < 256 ? VmTypeSize(static_cast<uint8_t>(type)) : 0; }

}  // namespace z8std
