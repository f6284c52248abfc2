// A database with the value tables, STRING records, symbol tables and the
// execution record, sized by hand for tests that need no code build.
#pragma once

#include <cstdint>
#include <vector>

#include "z8/database.h"

namespace z8test {

struct ValueTableSizes {
  uint16_t locks = 32;
  uint16_t v8 = 16, v16 = 16, v32 = 16, v64 = 16, time = 16;
  uint16_t strings = 8;       // table 17 capacity
  uint32_t stringStore = 512; // table 18 bytes
  uint16_t records12 = 4;
  uint16_t symbols = 0;       // table 24 capacity
  uint16_t symbolEntry = 24;  // 24 or 40
  uint16_t references = 4;
  uint32_t structBytes = 256;
  uint16_t wstrings = 8;      // table 41 capacity
};

// Null on failure. Free with VmFreeDatabase.
Z8STR_DBTABLE* CreateValueDb(const ValueTableSizes& s = {});

// Gives STRING indices 1..n records of the given maximum lengths, one after
// the other in table 18.
void PlaceStrings(Z8STR_DBTABLE* db, const std::vector<uint8_t>& maxLens);

}  // namespace z8test
