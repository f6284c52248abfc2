// Services of the machine for the interpreter, the cycle and the function
// library: variable address by type, the running-timer list and
// array-argument addresses.
#include "z8/vmservices.h"

#include <algorithm>
#include <cstring>

#include "z8/wstring.h"

namespace {

// Turns variable types and indices into addresses inside the machine's tables and keeps the list
// of running timers. One type mapping serves both single variables and array arguments. Timers are
// added and removed by the address of their variable, and VmTimersAdvance adds to each listed
// variable the time since its entry was last served. The list has no gaps, and its length lies in
// the status record.
constexpr uint32_t kDayMs = 86400000;

struct TypeTable {
  int table;       // -1: none
  uint8_t lockBit;
  uint16_t size;
};

// A size of 0 for STRING means that the caller has to take the size from the record itself; table
// -1 marks a type that has no table.
TypeTable TableOfType(uint16_t type) {
  switch (type) {
    case Z8TC_BOOL: case Z8TC_SINT: case Z8TC_USINT: return {Z8T_VAR8, Z8LOCK_8, 1};
    case Z8TC_DINT: case Z8TC_REAL: case Z8TC_UDINT: return {Z8T_VAR32, Z8LOCK_32, 4};
    case Z8TC_TIME: return {Z8T_TIME, Z8LOCK_TIME, 4};
    case Z8TC_STRING: return {Z8T_STRING_PTRS, Z8LOCK_STRING, 0};
    case Z8TC_INT: case Z8TC_UINT: return {Z8T_VAR16, Z8LOCK_16, 2};
    case Z8TC_LINT: case Z8TC_LREAL: case Z8TC_ULINT: return {Z8T_VAR64, Z8LOCK_64, 8};
    case Z8TC_WSTRING: return {Z8T_WSTRING_IDS, 0, 4};
    default: return {-1, 0, 0};
  }
}

// Element i of table t and the bytes from it to the table's end.
void* ElementWithRest(Z8STR_DBTABLE* db, unsigned t, uint16_t i, uint32_t* bytes) {
  void* p = z8_element(db, t, i);
  if (p && bytes) *bytes = z8_table_bytes(&db[t]) - static_cast<uint32_t>(i) * db[t].elementSize;
  return p;
}

Z8RunningTimer* Timers(Z8STR_DBTABLE* db, uint32_t* count, uint32_t* cap) {
  Z8VmStatus* st = VmStatus(db);
  const Z8STR_DBTABLE& d = db[Z8T_TIMERS];
  // Entries of another size would be read at wrong places, so such a table counts as missing.
  if (!st || d.elementSize != sizeof(Z8RunningTimer)) return nullptr;
  auto* t = static_cast<Z8RunningTimer*>(z8_resolve_n(db, d.data, z8_table_bytes(&d)));
  if (!t) return nullptr;
  *cap = d.capacity;
  *count = std::min<uint32_t>(st->timerCount, d.capacity);
  return t;
}

}  // namespace

void* VmVarAddress(Z8STR_DBTABLE* db, uint16_t type, uint16_t index, uint8_t* lockBit, uint16_t* size) {
  if (!db) return nullptr;
  TypeTable tt = TableOfType(type);
  if (tt.table < 0) return nullptr;
  void* p;
  uint16_t bytes = tt.size;
  if (tt.table == Z8T_STRING_PTRS) {
    Z8String* s = VmStringAt(db, index);
    p = s;
    if (s) bytes = static_cast<uint16_t>(Z8_STRING_SIZE(s->maxLen));
  } else {
    p = z8_element(db, static_cast<unsigned>(tt.table), index);
  }
  if (!p) return nullptr;
  if (lockBit) *lockBit = tt.lockBit;
  if (size) *size = bytes;
  return p;
}

bool VmTimerStart(Z8STR_DBTABLE* db, uint32_t var) {
  uint32_t count = 0, cap = 0;
  Z8RunningTimer* t = db ? Timers(db, &count, &cap) : nullptr;
  if (!t) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // A timer already listed counts as started and keeps its clock, so a repeated start loses no
    // time.
    if (t[i].var == var) return true;
  }
  // One entry stays free: a capacity of 5 admits 4 timers. The test for 0 comes first because cap
  // - 1 would wrap.
  if (cap == 0 || count >= cap - 1) return false;
  Z8VmStatus* st = VmStatus(db);
  t[count] = Z8RunningTimer{var, st->clock};
  st->timerCount = static_cast<uint16_t>(count + 1);
  return true;
}

void VmTimerStop(Z8STR_DBTABLE* db, uint32_t var) {
  uint32_t count = 0, cap = 0;
  Z8RunningTimer* t = db ? Timers(db, &count, &cap) : nullptr;
  if (!t) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (t[i].var != var) continue;
    // The later entries move down one place, so the first count entries stay in order and without
    // a gap.
    std::memmove(&t[i], &t[i + 1], (count - i - 1) * sizeof(Z8RunningTimer));
    t[count - 1] = Z8RunningTimer{0, 0};
    VmStatus(db)->timerCount = static_cast<uint16_t>(count - 1);
    return;
  }
}

void VmTimersAdvance(Z8STR_DBTABLE* db) {
  uint32_t count = 0, cap = 0;
  Z8RunningTimer* t = db ? Timers(db, &count, &cap) : nullptr;
  if (!t) return;
  uint32_t clock = VmStatus(db)->clock;
  for (uint32_t i = 0; i < count; ++i) {
    if (t[i].lastClock == clock) continue;
    void* v = z8_resolve_n(db, t[i].var, 4);
    if (v) {
      // Adding a day carries the difference over midnight: value 500, last clock 86399990 and
      // clock 10 give 520. Without a midnight, last clock 1000 and clock 1020 give 86400520, and
      // the remainder takes the day off again.
      int64_t value = static_cast<int64_t>(z8_rd32(v)) - t[i].lastClock + clock + kDayMs;
      value %= kDayMs;
      if (value < 0) value += kDayMs;
      z8_wr32(v, static_cast<uint32_t>(value));
    }
    t[i].lastClock = clock;
  }
}

void* ArrayArgAddress(Z8STR_DBTABLE* db, uint16_t type, uint16_t word, uint32_t* bytes) {
  uint32_t rest = 0;
  void* p = nullptr;
  // With a structured area, word is the index of a 32-bit variable that holds a byte offset into
  // the area, and type plays no part.
  if (db && db[Z8T_STRUCT].rawSize != 0) {
    auto* off = static_cast<const uint8_t*>(z8_element(db, Z8T_VAR32, word));
    auto* area = static_cast<uint8_t*>(z8_resolve_n(db, db[Z8T_STRUCT].data, db[Z8T_STRUCT].rawSize));
    if (off && area) {
      uint32_t o = z8_rd32(off);
      if (o < db[Z8T_STRUCT].rawSize) {
        p = area + o;
        rest = db[Z8T_STRUCT].rawSize - o;
      }
    }
  } else if (db) {
    TypeTable tt = TableOfType(type);
    if (tt.table == Z8T_STRING_PTRS) {
      // STRING arrays are consecutive records of the STRING store: the bytes
      // behind the first reach to the store's end.
      Z8String* s = VmStringAt(db, word);
      p = s;
      if (s) rest = Z8_STRING_SIZE(s->maxLen);
      auto* store = static_cast<uint8_t*>(z8_table(db, Z8T_STRING_STORE));
      uint32_t storeBytes = z8_table_bytes(&db[Z8T_STRING_STORE]);
      auto* at = reinterpret_cast<uint8_t*>(s);
      if (s && store && at >= store && at < store + storeBytes) {
        // The result never falls below the size of the first record.
        rest = std::max<uint32_t>(rest, static_cast<uint32_t>(store + storeBytes - at));
      }
    } else if (tt.table >= 0 && tt.table != Z8T_WSTRING_IDS) {
      p = ElementWithRest(db, static_cast<unsigned>(tt.table), word, &rest);
    }
  }
  if (bytes) *bytes = p ? rest : 0;
  return p;
}
