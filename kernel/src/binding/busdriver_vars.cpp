// Variable access for bus drivers: a variable node's item names the variable
// (type code, index, structured offset); values are converted between the
// variable's type and DINT, UDINT or LINT by the kernel's numeric rules.
#include <cstring>

#include "driver_vars.h"
#include "z8/busdrivers.h"
#include "z8/convert.h"
#include "z8/database.h"

namespace z8plug {

// Goes from the private area back to its node header, from there to the item, and turns the item's
// fields into a host address. Use *v only after a true answer, since the type is already stored
// when a later check fails.
bool LocateDriverVar(const Z8STR_DBTABLE* db, const void* area, DriverVar* v) {
  if (!db || !area) return false;
  const Z8STR_DBTABLE& t39 = db[Z8T_DRIVERS];
  auto* base = static_cast<const uint8_t*>(z8_resolve_n(db, t39.data, z8_table_bytes(&t39)));
  auto* a = static_cast<const uint8_t*>(area);
  // The node header is read 16 bytes before the area, so the area must start at least that far
  // into table 39. Equality with the table's end is accepted because a last node without private
  // bytes has its area exactly there.
  if (!base || a < base + sizeof(Z8DriverNode) || a > base + z8_table_bytes(&t39)) return false;
  const uint8_t* item = z8_node_item(db, const_cast<void*>(area));
  if (!item || z8_rd16(item + Z8_ITEM_LENGTH) < Z8_ITEM_DATA_WIDE ||
      z8_rd16(item + Z8_ITEM_KIND) != Z8ITEM_VARIABLE) {
    return false;
  }
  const uint8_t type = item[Z8_ITEM_TYPE];
  const uint16_t index = z8_rd16(item + Z8_ITEM_INDEX);
  const uint32_t offset = z8_rd32(item + Z8_ITEM_OFFSET);
  v->type = type;
  // Offset 0 selects the tables, so an item cannot name the first byte of the structured area.
  if (offset != 0) {
    // Structured area: the value at the offset, no lock bit.
    unsigned size = VmTypeSize(type);
    const Z8STR_DBTABLE& s = db[Z8T_STRUCT];
    // The sum is 64 bits wide: offset 0xFFFFFFFC plus 8 gives 0x100000004 and is refused, where 32
    // bits would wrap to 4.
    if (size == 0 || uint64_t{offset} + size > z8_table_bytes(&s)) return false;
    v->p = static_cast<uint8_t*>(z8_resolve_n(db, s.data + offset, size));
    return v->p != nullptr;
  }
  unsigned table = 0;
  switch (type) {
    case Z8TC_BOOL: case Z8TC_SINT: case Z8TC_USINT: table = Z8T_VAR8; v->lockBit = Z8LOCK_8; break;
    case Z8TC_DINT: case Z8TC_REAL: case Z8TC_UDINT: table = Z8T_VAR32; v->lockBit = Z8LOCK_32; break;
    case Z8TC_TIME: table = Z8T_TIME; v->lockBit = Z8LOCK_TIME; break;
    case Z8TC_STRING: table = Z8T_STRING_PTRS; v->lockBit = Z8LOCK_STRING; break;
    case Z8TC_INT: case Z8TC_UINT: table = Z8T_VAR16; v->lockBit = Z8LOCK_16; break;
    case Z8TC_LINT: case Z8TC_LREAL: case Z8TC_ULINT: table = Z8T_VAR64; v->lockBit = Z8LOCK_64; break;
    case Z8TC_WSTRING: table = Z8T_WSTRING_IDS; break;
    default: return false;
  }
  v->p = static_cast<uint8_t*>(z8_element(db, table, index));
  if (!v->p) return false;
  // The lock byte has the variable's own index, and the areas share it bit by bit: INT 7 is bit
  // 0x02 of byte 7.
  if (v->lockBit) v->lock = static_cast<uint8_t*>(z8_element(db, Z8T_LOCKS, index));
  return true;
}

// Leaves *out untouched when no variable is found, so callers preset it.
void DriverReadAs(const Z8STR_DBTABLE* db, const void* area, uint8_t asType, void* out) {
  DriverVar v;
  if (LocateDriverVar(db, area, &v)) ConvertValue(out, v.p, asType, v.type);
}

void DriverWriteAs(Z8STR_DBTABLE* db, const void* area, uint8_t fromType, const void* in) {
  DriverVar v;
  // A refused write is dropped silently; the driver gets no answer.
  if (!LocateDriverVar(db, area, &v) || VmTypeSize(v.type) == 0 || v.locked()) return;
  ConvertValue(v.p, in, v.type, fromType);
}

}  // namespace z8plug

using z8plug::DriverReadAs;
using z8plug::DriverWriteAs;

// 0 can mean the value or a variable that was not found.
int32_t DriverReadDint(const Z8STR_DBTABLE* db, const void* area) {
  int32_t r = 0;
  DriverReadAs(db, area, Z8TC_DINT, &r);
  return r;
}

uint32_t DriverReadUdint(const Z8STR_DBTABLE* db, const void* area) {
  uint32_t r = 0;
  DriverReadAs(db, area, Z8TC_UDINT, &r);
  return r;
}

int64_t DriverReadLint(const Z8STR_DBTABLE* db, const void* area) {
  int64_t r = 0;
  DriverReadAs(db, area, Z8TC_LINT, &r);
  return r;
}

void DriverWriteDint(Z8STR_DBTABLE* db, const void* area, int32_t value) {
  DriverWriteAs(db, area, Z8TC_DINT, &value);
}

void DriverWriteUdint(Z8STR_DBTABLE* db, const void* area, uint32_t value) {
  DriverWriteAs(db, area, Z8TC_UDINT, &value);
}

void DriverWriteLint(Z8STR_DBTABLE* db, const void* area, int64_t value) {
  DriverWriteAs(db, area, Z8TC_LINT, &value);
}
