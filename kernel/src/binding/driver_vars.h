// The variable behind a driver's variable node, for the kernel's own drivers.
#pragma once

#include <cstdint>

#include "z8/database.h"

namespace z8plug {

struct DriverVar {
  uint8_t* p = nullptr;     // the value (for a STRING: its table-17 pointer)
  uint8_t type = 0;
  uint8_t* lock = nullptr;  // lock byte in table 5, or null
  uint8_t lockBit = 0;
  bool locked() const { return lock && (*lock & lockBit); }
};

// Finds the variable of a variable node. The area must lie in table 39 behind
// a node header, and its item must be a whole kind-4 item.
bool LocateDriverVar(const Z8STR_DBTABLE* db, const void* area, DriverVar* v);

// Reads the variable converted to `asType` into `out` (left as it is when it
// cannot); writes `in` of `fromType` converted to the variable's type (not
// when it is locked or cannot be located).
void DriverReadAs(const Z8STR_DBTABLE* db, const void* area, uint8_t asType, void* out);
void DriverWriteAs(Z8STR_DBTABLE* db, const void* area, uint8_t fromType, const void* in);

}  // namespace z8plug
