// A block's pins, found anew at every call through the database the kernel
// hands in: elementary pins through the kernel's bounded element access,
// structured pins as a table-8 offset into the structured area (table 35),
// checked against the area's size before anything is read. A pin whose
// element lies outside its table reads as 0 and is never written.
#pragma once

#include <cstdint>

#include "z8/z8plugin.h"

namespace ostrel {

class Pins {
 public:
  Pins(Z8STR_DBTABLE* db, const uint16_t* args) : db_(db), args_(args) {}

  uint8_t U8(int pin) const { return Read<uint8_t>(Z8T_VAR8, pin); }      // BOOL, SINT, USINT
  uint16_t U16(int pin) const { return Read<uint16_t>(Z8T_VAR16, pin); }  // INT, UINT
  double F64(int pin) const { return Read<double>(Z8T_VAR64, pin); }      // LREAL
  void SetU8(int pin, uint8_t v) const { Write(Z8T_VAR8, pin, v); }
  void SetI32(int pin, int32_t v) const { Write(Z8T_VAR32, pin, v); }     // DINT

  // `bytes` of a structured pin in place, or null when they do not lie
  // wholly inside the structured area (or it is empty).
  uint8_t* Struct(int pin, uint32_t bytes) const;

 private:
  void* Element(unsigned table, int pin) const { return z8_element(db_, table, args_[pin]); }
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
};

}  // namespace ostrel
