// Small helpers of the machine build and its set-up steps (kernel-private).
#pragma once

#include <cstdint>

#include "z8/database.h"

namespace z8build {

// VM address of element i of element table t, or 0 when i lies outside its
// capacity or the table has no memory.
inline uint32_t ElementAddr(const Z8STR_DBTABLE* db, unsigned t, uint32_t i) {
  const Z8STR_DBTABLE& d = db[t];
  if (d.data == 0 || d.rawSize != 0 || i >= d.capacity) return 0;
  return d.data + i * d.elementSize;
}

// The address stored in element i of a table of 32-bit addresses (the
// STRING pointers of table 17, the references of table 26); 0 when none.
inline uint32_t StoredAddr(const Z8STR_DBTABLE* db, unsigned t, uint32_t i) {
  const void* p = z8_element(db, t, i);
  return p ? z8_rd32(p) : 0;
}

// VM address of `offset` in the structured area, or 0 outside it.
inline uint32_t StructAddr(const Z8STR_DBTABLE* db, uint32_t offset) {
  const Z8STR_DBTABLE& d = db[Z8T_STRUCT];
  if (d.data == 0 || offset >= d.rawSize) return 0;
  return d.data + offset;
}

// Whether `bytes` from VM address `address` lie wholly in the structured
// area: a member's offset only says where it starts.
inline bool InStructArea(const Z8STR_DBTABLE* db, uint32_t address, uint32_t bytes) {
  const Z8STR_DBTABLE& d = db[Z8T_STRUCT];
  return address >= d.data && address - d.data <= d.rawSize && bytes <= d.rawSize - (address - d.data);
}

// Where a variable of a type code lives: its value table and the lock bit of
// that table; table -1 for codes without one. Codes 14 to 17 count as their
// storage classes; STRING (table 17) holds the STRING's address.
struct VarPlace {
  int table;
  uint8_t lockMask;
};

inline VarPlace PlaceOfType(uint8_t type) {
  switch (type) {
    case Z8TC_BOOL: case Z8TC_SINT: case Z8TC_USINT: return {Z8T_VAR8, Z8LOCK_8};
    case Z8TC_INT: case Z8TC_UINT: return {Z8T_VAR16, Z8LOCK_16};
    case Z8TC_DINT: case Z8TC_REAL: case Z8TC_UDINT: return {Z8T_VAR32, Z8LOCK_32};
    case Z8TC_LINT: case Z8TC_LREAL: case Z8TC_ULINT: return {Z8T_VAR64, Z8LOCK_64};
    case Z8TC_TIME: return {Z8T_TIME, Z8LOCK_TIME};
    case Z8TC_STRING: return {Z8T_STRING_PTRS, Z8LOCK_STRING};
    default: return {-1, 0};
  }
}

// Address of a variable by type code and index: a reference of table 26 for
// codes with bit 0x80, the STRING's address for STRING, else the element.
inline uint32_t VarAddr(const Z8STR_DBTABLE* db, uint8_t type, uint32_t index) {
  if (type & Z8TC_REF_FLAG) return StoredAddr(db, Z8T_REFERENCES, index);
  VarPlace p = PlaceOfType(type);
  if (p.table < 0) return 0;
  if (p.table == Z8T_STRING_PTRS) return StoredAddr(db, Z8T_STRING_PTRS, index);
  return ElementAddr(db, static_cast<unsigned>(p.table), index);
}

}  // namespace z8build
