// Data sets (recipes) and text tables stored in the application code, and
// the curve start of the signal players. Every offset and count read from
// the code is held against the code image; a bad entry is skipped.
#include <algorithm>
#include <cstring>

#include "code_tables.h"
#include "stdlib_internal.h"
#include "z8/interp.h"

namespace z8std {
namespace {

// Where an entry's value goes: with the reference bit, the variable that
// reference `index` (table 26) points at; else, at a non-zero offset, the
// structured area there; else variable `index` of the type's table unless
// its lock flag is set. `width` bytes, or for a STRING the record its own
// head sizes. Null when there is no such place.
uint8_t* Destination(Z8STR_DBTABLE* db, uint16_t type, uint16_t index, uint32_t structOff, unsigned width) {
  const bool viaRef = (type & Z8TC_REF_FLAG) != 0;
  const bool text = (type & ~Z8TC_REF_FLAG) == Z8TC_STRING;
  if (viaRef) {
    if (text) return reinterpret_cast<uint8_t*>(VmReferenceString(db, index, true));
    return static_cast<uint8_t*>(VmReferenceTarget(db, index, width, true));
  }
  if (structOff != 0) return StructuredAt(db, structOff, text, width);
  uint8_t lock = 0;
  auto* var = static_cast<uint8_t*>(VmVarAddress(db, type, index, &lock));
  const auto* l = static_cast<const uint8_t*>(z8_element(db, Z8T_LOCKS, index));
  return var && !(l && (*l & lock)) ? var : nullptr;
}

// The value of one data-set entry into its variable. `steps` is what is
// left of the call's walk over STRING records: each entry's texts are its
// own bytes of the code, so a set needs at most as many steps as the code
// has bytes; entries that share their texts and would walk them again and
// again past that are skipped.
void StoreValue(Z8STR_DBTABLE* db, const Code& c, uint64_t valueAt, uint16_t type, uint16_t index, uint32_t structOff,
                uint16_t column, uint64_t* steps) {
  if ((type & ~Z8TC_REF_FLAG) == Z8TC_STRING) {
    // Consecutive {u8 length, characters} records: the column-th.
    if (*steps < column) {
      *steps = 0;
      return;
    }
    *steps -= column;
    uint64_t at = valueAt;
    for (uint16_t k = 0; k < column; ++k) {
      if (!c.image.has(static_cast<size_t>(std::min<uint64_t>(at, SIZE_MAX)), 1)) return;
      at += 1u + c.image.data[at];
    }
    if (!c.image.has(static_cast<size_t>(std::min<uint64_t>(at, SIZE_MAX)), 1)) return;
    uint8_t len = c.image.data[at];
    if (!c.image.has(static_cast<size_t>(at + 1), len)) return;
    auto* s = reinterpret_cast<Z8String*>(Destination(db, type, index, structOff, 0));
    if (s) SetText(s, reinterpret_cast<const char*>(c.image.data + at + 1), len);
    return;
  }
  unsigned width = ValueWidth(type & ~Z8TC_REF_FLAG);
  if (width == 0 || !c.image.has(static_cast<size_t>(valueAt + uint64_t{column} * width), width)) return;
  uint8_t* var = Destination(db, type, index, structOff, width);
  if (var) std::memcpy(var, c.image.data + valueAt + uint64_t{column} * width, width);
}

// D set, D column -> B: the column of every entry of the set into its variable.
uint32_t LoadDataSet(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Code c(db);
  int32_t set = a.dint(1), column = a.dint(2);
  uint32_t dir = c.has(12) ? c.ExtWord(13) : 0;
  uint32_t setOff = 0;
  bool done = false;
  bool good = true;
  if (dir && column >= 0 && DirectoryEntry(c, dir, set, &setOff)) {
    uint16_t entries = c.u16(setOff, &good);
    uint16_t columns = c.u16(setOff + 2ull, &good);
    if (good && column < columns) {
      done = true;
      uint64_t steps = c.image.size;
      for (uint16_t e = 0; e < entries; ++e) {
        bool ok = true;
        uint32_t entry = c.u32(setOff + 4ull + 4ull * e, &ok);
        uint16_t type = c.u16(entry, &ok);
        uint16_t index = c.u16(entry + 2ull, &ok);
        uint32_t structOff = c.u32(entry + 4ull, &ok);
        // Types without values are skipped (the reference bit aside).
        uint16_t valueType = type & ~Z8TC_REF_FLAG;
        if (!ok || valueType == 0 || valueType > Z8TC_ULINT) continue;
        StoreValue(db, c, entry + 8ull, type, index, structOff, static_cast<uint16_t>(column), &steps);
      }
    }
  }
  a.setBool(0, done);
  return 1;
}

// D n -> B: selects text table n; the execution record keeps n and the
// place of its directory entry.
uint32_t SelectTexts(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Code c(db);
  int32_t n = a.dint(1);
  uint32_t dir = c.has(14) ? c.ExtWord(15) : 0;
  uint32_t table = 0;
  uint64_t entryAt = 0;
  VmExecRecord* exec = VmExec(db);
  bool done = exec && dir && DirectoryEntry(c, dir, static_cast<int64_t>(n) - 1, &table, &entryAt) && table != 0;
  if (done) {
    exec->listFlag = static_cast<uint32_t>(n);
    exec->listFirst = z8_make_addr(Z8_REGION_CODE, static_cast<uint32_t>(entryAt));
  }
  a.setBool(0, done);
  return 1;
}

// D id -> S: text id of the selected table, cut to the result's capacity.
uint32_t TextOfTable(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8String* r = a.str(0);
  const auto* l = static_cast<const uint8_t*>(z8_element(db, Z8T_LOCKS, a.word(0)));
  if (!r || (l && (*l & Z8LOCK_STRING))) return 1;
  Code c(db);
  VmExecRecord* exec = VmExec(db);
  bool good = c.ok && exec && exec->listFlag != 0 && z8_addr_region(exec->listFirst) == Z8_REGION_CODE;
  uint32_t table = good ? c.u32(z8_addr_offset(exec->listFirst), &good) : 0;
  uint32_t first = good ? c.u32(table, &good) : 0;
  uint32_t last = good ? c.u32(table + 4ull, &good) : 0;
  uint32_t id = a.u32(1);
  uint32_t textOff = 0;
  if (good && table != 0 && id >= first && id <= last) textOff = c.u32(table + 8ull + 4ull * (id - first), &good);
  uint64_t at = uint64_t{table} + textOff;
  if (good && textOff != 0 && c.image.has(static_cast<size_t>(std::min<uint64_t>(at, SIZE_MAX)), 1) &&
      c.image.has(static_cast<size_t>(at + 1), c.image.data[at])) {
    SetText(r, reinterpret_cast<const char*>(c.image.data + at + 1), c.image.data[at]);
  } else {
    SetText(r, "", 0);
  }
  return 1;
}

// D n, TIME t -> D: curve n is looked up as the signal players look up
// their signals, and nothing is started: the call names no player to play
// it in. 0.
uint32_t StartCurve(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Code c(db);
  Signal curve;
  (void)FindSignal(c, a.dint(1), &curve);
  a.setDint(0, 0);
  return 1;
}

constexpr StdRow kRows[] = {
    {158, &LoadDataSet, "bdd"},
    {175, &SelectTexts, "bd"},
    {176, &TextOfTable, "sd"},
    {177, &StartCurve, "ddt"},
};

}  // namespace

extern const StdRowList kDataSetFunctions = {kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace z8std
