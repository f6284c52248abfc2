/*
 * Creates, finds and frees a database's side tables through the base pointer of one region entry.
 */
#include "data/side_tables.h"

#include <new>

VmSideTables* VmSide(const Z8STR_DBTABLE* db) {
  return db ? reinterpret_cast<VmSideTables*>(z8_regions(db)->region[Z8_REGION_AUX].base) : nullptr;
}

VmSideTables* VmSideMake(Z8STR_DBTABLE* db) {
  if (!db) return nullptr;
  if (VmSideTables* s = VmSide(db)) return s;
  auto* s = new (std::nothrow) VmSideTables;
  if (s) z8_set_region(db, Z8_REGION_AUX, reinterpret_cast<uint8_t*>(s), 0);
  return s;
}

void VmSideFree(Z8STR_DBTABLE* db) {
  delete VmSide(db);
  // With the base cleared, a repeated call deletes null and VmSideMake allocates afresh.
  if (db) z8_set_region(db, Z8_REGION_AUX, nullptr, 0);
}
