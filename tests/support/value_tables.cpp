/*
 * Builds a database for tests from hand-given table sizes and lays STRING records into it.
 * CreateValueDb fills an array of table descriptors, has the database created from it and stamps
 * the execution record. PlaceStrings works on a finished database, so it comes second, and it
 * needs sizes with enough STRING pointers and store bytes.
 */
#include "value_tables.h"

#include <cstring>
#include <initializer_list>

namespace z8test {

Z8STR_DBTABLE* CreateValueDb(const ValueTableSizes& s) {
  Z8STR_DBTABLE d[Z8_TABLE_COUNT] = {};
  VmSetFixedTables(d);
  VmSetAreaTable(&d[Z8T_EXEC], Z8_EXEC_BASE_SIZE);
  VmSetElementTable(&d[Z8T_LOCKS], 1, s.locks);
  VmSetElementTable(&d[Z8T_VAR8], 1, s.v8);
  VmSetElementTable(&d[Z8T_VAR16], 2, s.v16);
  VmSetElementTable(&d[Z8T_VAR32], 4, s.v32);
  VmSetElementTable(&d[Z8T_VAR64], 8, s.v64);
  VmSetElementTable(&d[Z8T_TIME], 4, s.time);
  VmSetElementTable(&d[Z8T_STRING_PTRS], 4, s.strings);
  VmSetAreaTable(&d[Z8T_STRING_STORE], s.stringStore);
  VmSetElementTable(&d[Z8T_RECORDS12], 12, s.records12);
  VmSetElementTable(&d[Z8T_SYMBOLS], s.symbolEntry, s.symbols);
  VmSetElementTable(&d[Z8T_REFERENCES], 4, s.references);
  VmSetAreaTable(&d[Z8T_STRUCT], s.structBytes);
  VmSetElementTable(&d[Z8T_WSTRING_IDS], 4, s.wstrings);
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
    // Stops without a report at the first record that has no pointer element or would run past the
    // store; the strings before it stay placed.
    if (!ptr || !store || at + Z8_STRING_SIZE(maxLens[i]) > db[Z8T_STRING_STORE].rawSize) return;
    z8_wr32(ptr, db[Z8T_STRING_STORE].data + at);
    store[at] = maxLens[i];
    store[at + 1] = 0;
    store[at + 2] = 0;
    at += Z8_STRING_SIZE(maxLens[i]);
  }
}

}  // namespace z8test
