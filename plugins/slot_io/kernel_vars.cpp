/*
 * Turns a type code and index, or a definition record, into a host address that has been
 * bounds-checked. ResolveKernelVariable chooses the way: a zero structured offset goes through
 * LocateKernelVariable and the typed tables, another offset goes straight into the structured
 * area. WriteKernelText respects the lock itself, but ConvertKernelValue knows nothing of it, so
 * its callers must test `locked` first.
 */
#include "kernel_vars.h"

#include "z8/valueconv.h"

namespace slotio {

namespace {

struct TypeTable {
  unsigned table;
  unsigned size;
  // Mask within the lock byte of the variable's index; 0 marks a type that has no lock.
  uint8_t lockBit;
};

bool TableOf(int16_t type, TypeTable* t) {
  switch (type) {
    case Z8TC_BOOL: case Z8TC_SINT: case Z8TC_USINT: *t = {Z8T_VAR8, 1, Z8LOCK_8}; return true;
    case Z8TC_INT: case Z8TC_UINT: *t = {Z8T_VAR16, 2, Z8LOCK_16}; return true;
    case Z8TC_DINT: case Z8TC_REAL: case Z8TC_UDINT: *t = {Z8T_VAR32, 4, Z8LOCK_32}; return true;
    case Z8TC_LINT: case Z8TC_LREAL: case Z8TC_ULINT: *t = {Z8T_VAR64, 8, Z8LOCK_64}; return true;
    case Z8TC_TIME: *t = {Z8T_TIME, 4, Z8LOCK_TIME}; return true;
    case Z8TC_STRING: *t = {Z8T_STRING_PTRS, 4, Z8LOCK_STRING}; return true;
    case Z8TC_WSTRING: *t = {Z8T_WSTRING_IDS, 4, 0}; return true;
    default: return false;
  }
}

// A whole STRING record at VM address a, or null.
uint8_t* StringAt(const Z8STR_DBTABLE* db, Z8Addr a) {
  // Two steps are needed: the record's size depends on its first byte, which may be read only once
  // the header has been resolved.
  auto* s = static_cast<uint8_t*>(z8_resolve_n(db, a, 2));
  if (!s) return nullptr;
  return static_cast<uint8_t*>(z8_resolve_n(db, a, Z8_STRING_SIZE(s[0])));
}

// The element of table t at index i when the element holds `size` bytes.
void* ElementOf(const Z8STR_DBTABLE* db, unsigned t, uint32_t i, unsigned size) {
  // A table with narrower elements is refused, since a 4-byte DINT access to a 2-byte element
  // would run into its neighbour.
  if (db[t].elementSize < size) return nullptr;
  return z8_element(db, t, i);
}

}  // namespace

void* LocateKernelVariable(const Z8STR_DBTABLE* db, int16_t type, uint16_t index, uint8_t* lock) {
  TypeTable t;
  if (!db || !TableOf(type, &t)) return nullptr;
  void* p = ElementOf(db, t.table, index, t.size);
  // The table's element is only the VM address of the string, so a second lookup reaches the
  // record itself.
  if (p && type == Z8TC_STRING) p = StringAt(db, z8_rd32(p));
  if (!p) return nullptr;
  if (lock) {
    // One flag byte serves all types at the same index, each type testing its own bit. `lock` is
    // written only when an address was found.
    const auto* flags = static_cast<const uint8_t*>(z8_element(db, Z8T_LOCKS, index));
    *lock = (t.lockBit && flags && (*flags & t.lockBit)) ? 1 : 0;
  }
  return p;
}

bool ResolveKernelVariable(const Z8STR_DBTABLE* db, const uint8_t* item, KernelVariable* v) {
  if (!db || !item || z8_rd16(item + Z8_ITEM_KIND) != Z8ITEM_VARIABLE ||
      z8_rd16(item + Z8_ITEM_LENGTH) < Z8_ITEM_DATA_WIDE) {
    return false;
  }
  const uint8_t type = item[Z8_ITEM_TYPE];
  const uint32_t offset = z8_rd32(item + Z8_ITEM_OFFSET);
  v->type = type;
  v->locked = false;
  if (offset == 0) {
    uint8_t lock = 0;
    v->p = static_cast<uint8_t*>(LocateKernelVariable(db, type, z8_rd16(item + Z8_ITEM_INDEX), &lock));
    v->locked = lock != 0;
    return v->p != nullptr;
  }
  const Z8STR_DBTABLE& area = db[Z8T_STRUCT];
  const uint64_t bytes = z8_table_bytes(&area);
  if (offset >= bytes) return false;
  if (type == Z8TC_STRING) {
    v->p = StringAt(db, area.data + offset);
    // StringAt checks the database address, not the end of this table. With 100 bytes in the area,
    // a 12-byte record at offset 90 would end at 102 and is refused.
    if (v->p && uint64_t{offset} + Z8_STRING_SIZE(v->p[0]) > bytes) v->p = nullptr;
  } else {
    unsigned size = type == Z8TC_WSTRING ? 4 : Z8ValueSize(type);
    // Size 0 means a type without a fixed size. The sum is taken in 64 bits so that it cannot
    // wrap: in 100 bytes, a 4-byte value fits at offset 96 but not at 97.
    if (size == 0 || uint64_t{offset} + size > bytes) return false;
    v->p = static_cast<uint8_t*>(z8_resolve_n(db, area.data + offset, size));
  }
  return v->p != nullptr;
}

void ConvertKernelValue(void* dst, const void* src, uint8_t dstType, uint8_t srcType) {
  ConvertValue(dst, src, dstType, srcType);
}

void WriteKernelText(const Z8STR_DBTABLE* db, const uint8_t* item, const char* text, uint8_t length) {
  KernelVariable v;
  if (!ResolveKernelVariable(db, item, &v) || v.type != Z8TC_STRING || v.locked) return;
  z8_string_assign(reinterpret_cast<Z8String*>(v.p), text, length);
}

}  // namespace slotio
