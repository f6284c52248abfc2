#include "value_tables.h"

#include <cstring>
#include <initializer_list>

namespace z8test {

namespace {

void Elements(Z8STR_DBTABLE* d, uint16_t size, uint16_t capacity) {
  d->rawSize = 0;
  d->elementSize = size;
  d->capacity = capacity;
}

void Area(Z8STR_DBTABLE* d, uint32_t bytes) {
  d->rawSize = bytes;
  d->elementSize = 1;
  d->capacity = 0;
}

}  // namespace

Z8STR_DBTABLE* CreateValueDb(const ValueTableSizes& s) {
  Z8STR_DBTABLE d[Z8_TABLE_COUNT] = {};
  VmSetFixedTables(d);
  Area(&d[Z8T_EXEC], Z8_EXEC_BASE_SIZE);
  Elements(&d[Z8T_LOCKS], 1, s.locks);
  Elements(&d[Z8T_VAR8], 1, s.v8);
  Elements(&d[Z8T_VAR16], 2, s.v16);
  Elements(&d[Z8T_VAR32], 4, s.v32);
  Elements(&d[Z8T_VAR64], 8, s.v64);
  Elements(&d[Z8T_TIME], 4, s.time);
  Elements(&d[Z8T_STRING_PTRS], 4, s.strings);
  Area(&d[Z8T_STRING_STORE], s.stringStore);
  Elements(&d[Z8T_RECORDS12], 12, s.records12);
  Elements(&d[Z8T_SYMBOLS], s.symbolEntry, s.symbols);
  Elements(&d[Z8T_REFERENCES], 4, s.references);
  Area(&d[Z8T_STRUCT], s.structBytes);
  Elements(&d[Z8T_WSTRING_IDS], 4, s.wstrings);
  for (unsigned t : {6u, 7u, 8u, 9u, 10u, 17u, 20u, 26u, 41u}) d[t].usedEnd = d[t].capacity;
  Z8STR_DBTABLE* db = VmCreateDatabase(d);
  if (db) {
    if (VmExecRecord* ex = VmExec(db)) ex->magic = Z8_EXEC_MAGIC;
  }
  return db;
}

void PlaceStrings(Z8STR_DBTABLE* db, const std::vector<uint8_t>& maxLens) {
  uint32_t at = 0;
  auto* store = static_cast<uint8_t*>(z8_table(db, Z8T_STRING_STORE));
  for (size_t i = 0; i < maxLens.size(); ++i) {
    auto* ptr = static_cast<uint8_t*>(z8_element(db, Z8T_STRING_PTRS, static_cast<uint32_t>(i + 1)));
    if (!ptr || !store || at + Z8_STRING_SIZE(maxLens[i]) > db[Z8T_STRING_STORE].rawSize) return;
    z8_wr32(ptr, db[Z8T_STRING_STORE].data + at);
    store[at] = maxLens[i];
    store[at + 1] = 0;
    store[at + 2] = 0;
    at += Z8_STRING_SIZE(maxLens[i]);
  }
}

}  // namespace z8test
