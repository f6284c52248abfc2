// Everything of a machine that a load could change: the database block, the
// WSTRING slot table, a separate handle heap and the text of every slot.
// Two snapshots compare equal when the machine is byte-identical.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "z8/database.h"
#include "z8/wstring.h"

namespace z8test {

struct MachineSnapshot {
  std::vector<std::vector<uint8_t>> regions;
  std::vector<std::u16string> texts;
  bool operator==(const MachineSnapshot&) const = default;
};

inline MachineSnapshot Snapshot(const Z8STR_DBTABLE* db) {
  MachineSnapshot s;
  for (unsigned r : {Z8_REGION_DB, Z8_REGION_WSTR, Z8_REGION_HEAP}) {
    const Z8RegionEntry& e = z8_regions(db)->region[r];
    s.regions.emplace_back(e.base, e.base ? e.base + e.size : e.base);
  }
  for (uint32_t i = 0; i < WstrCapacity(db); ++i) {
    uint32_t len = 0;
    const char16_t* t = WstrSlotText(db, i, &len);
    s.texts.emplace_back(t, len);
  }
  return s;
}

}  // namespace z8test
