// The application's variables as the module drivers reach them: by type
// code and index in the typed tables of the database, or by an offset into
// the structured-data area (table 35). Every address is checked against its
// table; the conversions are the kernel's own (z8/valueconv.h).
#pragma once

#include <cstdint>

#include "z8/z8plugin.h"

namespace slotio {

// The address of variable `index` of type `type` with its lock bit (when
// `lock` is given: 1 when the application holds it, else 0), or null for a
// type code without a table here or an index outside its table. A STRING
// answers its storage, a WSTRING its 4-byte entry (never locked).
void* LocateKernelVariable(const Z8STR_DBTABLE* db, int16_t type, uint16_t index, uint8_t* lock);

// The variable of a definition record (a kind-4 item): its address, type
// and lock. A non-zero structured offset gives base + offset (never locked)
// when the whole value lies in table 35. False when it cannot be had.
struct KernelVariable {
  uint8_t* p = nullptr;
  uint8_t type = 0;
  bool locked = false;
};
bool ResolveKernelVariable(const Z8STR_DBTABLE* db, const uint8_t* item, KernelVariable* v);

// Stores the source value into the destination, converted as the kernel
// converts; STRING and the codes without a conversion leave it untouched.
void ConvertKernelValue(void* dst, const void* src, uint8_t dstType, uint8_t srcType);

// Writes `length` characters of `text` into the STRING variable of the
// definition record when it is a STRING that the application does not hold.
void WriteKernelText(const Z8STR_DBTABLE* db, const uint8_t* item, const char* text, uint8_t length);

}  // namespace slotio
