// A block's pins, found anew at every call through the database the kernel
// hands in: elementary pins through the kernel's bounded element access,
// STRING pins through their pointer within the record's own lengths,
// structured pins as a table-8 offset into the structured area (table 35),
// checked against the area's size before anything is read. A pin whose
// element lies outside its table reads as 0 (an empty text) and is never
// written; so does a pin beyond the words the call names (their number
// stands in the word before the first: the words behind them are other code).
#pragma once

#include <cstdint>
#include <string_view>

#include "z8/z8plugin.h"

namespace ostrel {

// Records and arrays of a structured pin, in place: `count` whole elements
// from `data` (0 and null when none lies inside the table).
struct PinSpan {
  uint8_t* data = nullptr;
  uint32_t count = 0;
};

class Pins {
 public:
  Pins(Z8STR_DBTABLE* db, const uint16_t* args) : db_(db), args_(args), words_(WordsOf(args)) {}

  // 8-bit pins: BOOL, SINT, USINT (table 6).
  uint8_t U8(int pin) const { return Read<uint8_t>(Z8T_VAR8, pin); }
  int8_t I8(int pin) const { return Read<int8_t>(Z8T_VAR8, pin); }
  void SetU8(int pin, uint8_t v) const { Write(Z8T_VAR8, pin, v); }
  void SetI8(int pin, int8_t v) const { Write(Z8T_VAR8, pin, v); }
  // 16-bit pins: INT, UINT (table 7).
  uint16_t U16(int pin) const { return Read<uint16_t>(Z8T_VAR16, pin); }
  int16_t I16(int pin) const { return Read<int16_t>(Z8T_VAR16, pin); }
  void SetU16(int pin, uint16_t v) const { Write(Z8T_VAR16, pin, v); }
  void SetI16(int pin, int16_t v) const { Write(Z8T_VAR16, pin, v); }
  // 32-bit pins: DINT, UDINT, REAL (table 8).
  uint32_t U32(int pin) const { return Read<uint32_t>(Z8T_VAR32, pin); }
  int32_t I32(int pin) const { return Read<int32_t>(Z8T_VAR32, pin); }
  float F32(int pin) const { return Read<float>(Z8T_VAR32, pin); }
  void SetU32(int pin, uint32_t v) const { Write(Z8T_VAR32, pin, v); }
  void SetI32(int pin, int32_t v) const { Write(Z8T_VAR32, pin, v); }
  void SetF32(int pin, float v) const { Write(Z8T_VAR32, pin, v); }
  // 64-bit pins: LREAL, LINT, ULINT (table 9).
  double F64(int pin) const { return Read<double>(Z8T_VAR64, pin); }
  uint64_t U64(int pin) const { return Read<uint64_t>(Z8T_VAR64, pin); }
  int64_t I64(int pin) const { return Read<int64_t>(Z8T_VAR64, pin); }
  void SetF64(int pin, double v) const { Write(Z8T_VAR64, pin, v); }
  void SetU64(int pin, uint64_t v) const { Write(Z8T_VAR64, pin, v); }
  void SetI64(int pin, int64_t v) const { Write(Z8T_VAR64, pin, v); }
  // TIME pins: milliseconds (table 10).
  uint32_t Time(int pin) const { return Read<uint32_t>(Z8T_TIME, pin); }
  void SetTime(int pin, uint32_t ms) const { Write(Z8T_TIME, pin, ms); }
  // STRING pins (table 17): the text up to its current length, never beyond
  // its maximum; a write keeps to the maximum and ends the text with a zero.
  std::string_view Str(int pin) const;
  void SetStr(int pin, std::string_view text) const;

  // The number an array pin's list entry holds itself (its element count).
  uint16_t Count(int pin) const { return Named(pin) ? args_[pin] : 0; }

  // `bytes` of a structured pin in place, or null when they do not lie
  // wholly inside the structured area (or it is empty).
  uint8_t* Struct(int pin, uint32_t bytes) const;
  // Up to `count` elements of `elementBytes` of a record or array pin: in
  // the structured area at the pin's offset or, when the area is empty and
  // the block names one, in `fallback` (table 6 or 9) from the pin's index.
  // The count is held to the elements that lie wholly inside the table.
  PinSpan Array(int pin, uint32_t elementBytes, uint32_t count, int fallback = -1) const;

 private:
  static uint16_t WordsOf(const uint16_t* args) {
    uint16_t n = 0;
    if (args) __builtin_memcpy(&n, args - 1, sizeof n);
    return n;
  }
  bool Named(int pin) const { return pin >= 0 && pin < words_; }
  void* Element(unsigned table, int pin) const {
    return Named(pin) ? z8_element(db_, table, args_[pin]) : nullptr;
  }
  Z8String* StringRecord(int pin) const;
  template <class T>
  T Read(unsigned table, int pin) const {
    T v{};
    if (const void* p = Element(table, pin)) __builtin_memcpy(&v, p, sizeof(T));
    return v;
  }
  template <class T>
  void Write(unsigned table, int pin, T v) const {
    if (void* p = Element(table, pin)) __builtin_memcpy(p, &v, sizeof(T));
  }

  Z8STR_DBTABLE* db_;
  const uint16_t* args_;
  uint16_t words_;
};

}  // namespace ostrel
