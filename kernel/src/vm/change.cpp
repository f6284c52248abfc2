// The checks of an online change or hot restart: does a new code fit the
// running machine's database?
#include "z8/change.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "build_layout.h"
#include "build_util.h"
#include "change_internal.h"
#include "z8/busdrivers.h"
#include "z8/consumer.h"
#include "z8/modbus_client.h"
#include "z8/registry.h"
#include "z8/resources.h"
#include "z8/vmbuild.h"

namespace {

using z8build::Layout;

// Decides whether new code can take over the running machine's database as it stands.
// VmCheckChange reads the layout, runs CheckCommon, then ChangeSizesFit in checking mode, compares
// further tables and finally tries the change on a copy; the first failed check gives the error
// number. With apply set, ChangeSizesFit also writes the new used ranges into the database and
// places the added STRINGs. The rows of kTyped drive both modes, tying a value table to its counts
// and its error numbers.
struct Typed {
  unsigned table;
  unsigned pos;       // count-array position of the capacity
  uint16_t capacityError, changeError;
};
constexpr Typed kTyped[] = {
    {Z8T_VAR8, 0, 53, 153},         {Z8T_VAR16, 6, 54, 154}, {Z8T_VAR32, 12, 55, 155}, {Z8T_VAR64, 18, 56, 156},
    {Z8T_TIME, 24, 57, 157},        {Z8T_STRING_PTRS, 30, 58, 158}, {Z8T_WSTRING_IDS, 48, 79, 80},
};

// Capacity, used end and change start that the new code gives a value table.
struct NewRange {
  uint32_t capacity, used, change;
};

// Three neighbouring counts hold highest indices, and the added 1 turns them into ends: a count of
// 100 gives capacity 101 for indices 0 to 100. Code without WSTRINGs gets ends of 1, which leaves
// element 0 alone.
NewRange RangeOf(const Layout& l, const Typed& t) {
  if (t.table == Z8T_WSTRING_IDS && !l.wstrings()) return {1, 1, 1};
  return {l.count[t.pos] + 1u, l.count[t.pos + 1] + 1u, l.count[t.pos + 2] + 1u};
}

// Element 0 has no record, so the sum starts at index 1. A STRING behind the end of the length
// list still takes the size of a record with maximum length 0.
uint64_t StringBytes(const Layout& l, uint32_t used) {
  z8build::StringLengths lengths(*l.code, l.initial[6]);
  uint64_t bytes = 0;
  for (uint32_t i = 1; i < used; ++i) bytes += Z8_STRING_SIZE(lengths.of(i));
  return bytes;
}

// Instance records bound in the running machine (from 1, while bound).
uint32_t BoundInstances(const Z8STR_DBTABLE* db) {
  uint32_t n = 0;
  while (true) {
    auto* inst = static_cast<const Z8BlockInstance*>(z8_element(db, Z8T_INSTANCES, n + 1));
    if (!inst || inst->handler == 0) return n;
    ++n;
  }
}

// The larger of the section's first two halfwords counts, plus element 0: 4 and 7 give capacity 8.
uint32_t CalledCapacity(const CodeImage& code) {
  uint32_t at = code.word(Z8H_CALLED_FUNCTIONS);
  if (at == 0) return 1;
  return std::max(code.u16(at, nullptr), code.u16(at + 2, nullptr)) + 1u;
}

uint32_t InstanceCapacity(const CodeImage& code) {
  uint32_t at = code.word(Z8H_INSTANCE_COUNT);
  return (at ? code.u16(at, nullptr) : 0) + 1u;
}

bool Refuse(uint16_t* error, uint16_t e) {
  *error = e;
  return false;
}

// Places STRINGs from index `from` to the used end behind the existing ones.
bool PlaceNewStrings(const Layout& l, Z8STR_DBTABLE* db, uint32_t from, uint32_t used) {
  const Z8STR_DBTABLE& store = db[Z8T_STRING_STORE];
  z8build::StringLengths lengths(*l.code, l.initial[6]);
  uint64_t pos = 0;
  // Records lie packed in index order, so STRING `from` starts at the sum of the sizes before it.
  // Those sizes come from the new code, which works only because ChangeSizesFit has already found
  // the existing lengths equal.
  for (uint32_t i = 1; i < from; ++i) pos += Z8_STRING_SIZE(lengths.of(i));
  for (uint32_t i = from; i < used; ++i) {
    uint8_t maxLen = lengths.of(i);
    uint64_t size = Z8_STRING_SIZE(maxLen);
    if (pos + size > store.rawSize) return false;
    uint32_t at = store.data + static_cast<uint32_t>(pos);
    auto* s = static_cast<uint8_t*>(z8_resolve_n(db, at, size));
    auto* slot = z8_element(db, Z8T_STRING_PTRS, i);
    if (!s || !slot) return false;
    // Clearing the whole record makes the STRING empty. Its first byte then holds the maximum
    // length, which the next change compares with its own list.
    std::memset(s, 0, size);
    s[0] = maxLen;
    z8_wr32(slot, at);
    pos += size;
  }
  return true;
}

}  // namespace

namespace z8change {

uint32_t OldInstanceCount(const Z8STR_DBTABLE* db) { return BoundInstances(db); }

uint16_t CheckCommon(const CodeImage& code, const Layout& l, const Z8STR_DBTABLE* db, const Z8VmStatus* st,
                     const VmExecRecord* ex) {
  const uint8_t* app = code.data + l.app;
  if (ex->magic != Z8_EXEC_MAGIC) return Z8E_CHANGE_MAGIC;
  if (code.word(Z8H_IDENTITY) != st->identity[4]) return Z8E_CHANGE_IDENTITY;
  char name[16] = {};
  // At most 15 characters go into a zeroed buffer of 16, so the name ends in a zero byte even when
  // the record's field has none.
  std::memcpy(name, app, strnlen(reinterpret_cast<const char*>(app), 15));
  if (std::strncmp(name, st->appName, sizeof(name)) != 0) return Z8E_CHANGE_NAME;
  uint32_t word9 = z8_rd32(app + 36);
  // A zero word is refused even when both sides hold zero.
  if (word9 == 0 || word9 != ex->appWord9) return Z8E_CHANGE_WORD9;
  if (st->statusWord & (Z8S_BREAKPOINTS | Z8S_STEP)) return Z8E_CHANGE_BREAKPOINTS;
  for (uint32_t i = 1; i < db[Z8T_PROGRAMS].usedEnd; ++i) {
    auto* p = static_cast<const Z8ProgramEntry*>(z8_element(db, Z8T_PROGRAMS, i));
    if (p && p->resume != 0) return Z8E_CHANGE_SUSPENDED;
  }
  if (z8_rd32(app + 40) != ex->appWord10) return Z8E_CHANGE_WORD10;
  return 0;
}

bool HandlesInUse(const Z8STR_DBTABLE* db) {
  for (uint32_t i = 0; i < db[Z8T_RESOURCES].capacity; ++i) {
    auto* r = static_cast<const Z8Resource*>(z8_element(db, Z8T_RESOURCES, i));
    if (r && r->tag != 0) return true;
  }
  return false;
}

// Word 22 lies 88 bytes behind the start of the layout. A failed read gives 0, the same as no
// layout.
uint32_t RetainSignatureOf(const CodeImage& code, const Layout& l) {
  bool ok = true;
  uint32_t at = l.initial[9];
  uint32_t sig = at ? code.u32(at + 4ull * 22, &ok) : 0;
  return ok ? sig : 0;
}

// Each record starts with the distance to the next one, and a zero distance ends the list.
// Counting stops at one more than the capacity, which is enough for the caller to see that the
// list is too long and bounds the walk.
uint32_t SpecialProgramCount(const CodeImage& code) {
  uint32_t list = code.word(Z8H_SPECIAL);
  uint32_t n = 0;
  for (uint64_t at = list; list != 0 && n <= Z8_SPECIAL_CAPACITY;) {
    bool ok = true;
    uint16_t next = code.u16(at, &ok);
    if (!ok || next == 0) break;
    ++n;
    at += next;
  }
  return n;
}

}  // namespace z8change

// Capacities must match exactly because the tables keep their memory; only the used end and the
// change start may differ. With apply false nothing is written.
bool ChangeSizesFit(const CodeImage& code, Z8STR_DBTABLE* db, bool apply, uint16_t* error) {
  uint16_t dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  Layout l;
  const char* why = "";
  if (!db || !ReadLayout(code, &l, &why)) return Refuse(error, Z8E_BUILD);
  for (const Typed& t : kTyped) {
    NewRange n = RangeOf(l, t);
    const Z8STR_DBTABLE& d = db[t.table];
    if (n.capacity != d.capacity) return Refuse(error, t.capacityError);
    if (n.change < d.changeStart) return Refuse(error, t.changeError);
  }
  const Z8STR_DBTABLE& ptrs = db[Z8T_STRING_PTRS];
  NewRange strings = RangeOf(l, kTyped[5]);
  // The store must hold both the summed records and the size the code declares, so the larger of
  // the two is compared.
  uint64_t storage = std::max<uint64_t>(StringBytes(l, std::min(strings.used, strings.capacity)), l.storageSize());
  if (storage > db[Z8T_STRING_STORE].rawSize) return Refuse(error, 62);
  {
    z8build::StringLengths lengths(code, l.initial[6]);
    uint32_t common = std::min<uint32_t>(ptrs.usedEnd, strings.used);
    // A different maximum length would shift the records behind it, so STRINGs used on both sides
    // must keep theirs.
    for (uint32_t i = 1; i < common; ++i) {
      auto* s = static_cast<const uint8_t*>(z8_resolve_n(db, z8build::StoredAddr(db, Z8T_STRING_PTRS, i), 1));
      if (!s || s[0] != lengths.of(i)) return Refuse(error, 63);
    }
  }
  if (!apply) {
    if (InstanceCapacity(code) != db[Z8T_INSTANCES].capacity) return Refuse(error, 59);
    std::vector<uint32_t> words = InstanceDataWords(code);
    uint32_t bound = BoundInstances(db);
    // This must come before the loop below, which reads words[k] for each bound instance; words[k]
    // belongs to instance k + 1.
    if (words.size() < bound) return Refuse(error, 159);
    if (FbClassDataTotal() > db[Z8T_CLASS_DATA].rawSize || SizeInstanceData(code) > db[Z8T_INSTANCE_DATA].rawSize) {
      return Refuse(error, 64);
    }
    for (uint32_t k = 0; k < bound; ++k) {
      auto* inst = static_cast<const Z8BlockInstance*>(z8_element(db, Z8T_INSTANCES, k + 1));
      if (!inst || inst->dataWord != words[k]) return Refuse(error, 65);
    }
    if (CalledCapacity(code) != db[Z8T_BOUND_CLASSES].capacity) return Refuse(error, 60);
    const Z8STR_DBTABLE& progs = db[Z8T_PROGRAMS];
    uint32_t running = progs.usedEnd > 0 ? progs.usedEnd - 1u : 0;
    for (uint32_t i = 1; i <= running; ++i) {
      auto* p = static_cast<const Z8ProgramEntry*>(z8_element(db, Z8T_PROGRAMS, i));
      if (!p || (p->kind != 1 && p->kind != 2)) continue;
      // The range check guards the read that follows. Records are 12 bytes with the kind at byte
      // 8, so program 3 has its kind 32 bytes behind the start of the list.
      if (i > l.programRecords) return Refuse(error, 66);
      uint32_t kind = z8_rd32(code.data + l.programList + 12ull * (i - 1) + 8);
      if (kind != p->kind) return Refuse(error, 66);
    }
    if (l.programRecords > running) return Refuse(error, 67);
  }
  if (l.count[40] + 1u != db[Z8T_REFERENCES].capacity) return Refuse(error, 61);
  if (l.count[41] < db[Z8T_REFERENCES].usedEnd) return Refuse(error, 161);
  if (!apply) return true;

  for (const Typed& t : kTyped) {
    NewRange n = RangeOf(l, t);
    Z8STR_DBTABLE& d = db[t.table];
    uint32_t old = d.usedEnd;
    bool strict = t.table == Z8T_TIME;
    // The TIME table must keep at least one element free behind the used end; the others may be
    // filled up to their capacity.
    if (strict ? n.used >= d.capacity : n.used > d.capacity) return Refuse(error, t.capacityError);
    // Only added elements are cleared, so running values survive: an old end of 10 and a new one
    // of 13 clear elements 10 to 12.
    for (uint32_t i = old; i < n.used; ++i) {
      if (void* e = z8_element(db, t.table, i)) std::memset(e, 0, d.elementSize);
    }
    // The new pointer slots were zeroed just above, and this fills them with addresses; in the
    // opposite order the clearing would wipe them.
    if (t.table == Z8T_STRING_PTRS && n.used > old && !PlaceNewStrings(l, db, std::max<uint32_t>(old, 1), n.used)) {
      return Refuse(error, 20);
    }
    d.usedEnd = static_cast<uint16_t>(n.used);
    d.changeStart = static_cast<uint16_t>(std::min(n.change, n.capacity));
  }
  return true;
}

uint16_t VmCheckChange(const CodeImage& code, Z8STR_DBTABLE* db) {
  Layout l;
  const char* why = "";
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  VmExecRecord* ex = db ? VmExec(db) : nullptr;
  // The header is checked before the layout is read from the same bytes. A refusal here returns
  // its number without pushing an error, unlike the later ones.
  if (!st || !ex || CheckCodeHeader(code.data, code.size) != 0 || !ReadLayout(code, &l, &why)) {
    return Z8E_CHANGE_HEADER;
  }
  uint16_t e = z8change::CheckCommon(code, l, db, st, ex);
  // A different name is pushed as error 1, while the caller still gets Z8E_CHANGE_NAME.
  if (e == Z8E_CHANGE_NAME) {
    VmPushError(db, 1, 0, 0);
    return e;
  }
  auto refuse = [&](uint16_t n) {
    VmPushError(db, n, 0, 0);
    return n;
  };
  if (e) return refuse(e);
  if (!ChangeSizesFit(code, db, false, &e)) return refuse(e);
  if (z8change::HandlesInUse(db)) return refuse(Z8E_CHANGE_HANDLES);
  if (db[Z8T_TIMERS].capacity < l.count[29] + 1u) return refuse(Z8E_CHANGE_TIMERS);
  if (l.structSection && l.structSize > db[Z8T_STRUCT].rawSize) return refuse(Z8E_CHANGE_STRUCT);
  if (BusDriversMemorySize(code) > db[Z8T_DRIVERS].rawSize) return refuse(Z8E_CHANGE_DRIVERS);
  if (z8change::RetainSignatureOf(code, l) != ex->retainSignature) return refuse(Z8E_CHANGE_RETAIN);
  z8build::SymbolHead sym;
  // Code without a marked symbol section skips this comparison. Otherwise entry size and count
  // must both match the running table.
  if (z8build::ReadSymbolHead(code, &sym)) {
    uint32_t entry = (sym.flags & z8build::kSymbolWide) ? 40 : 24;
    if (entry != db[Z8T_SYMBOLS].elementSize || sym.count != db[Z8T_SYMBOLS].usedEnd) {
      return refuse(Z8E_CHANGE_SYMBOLS);
    }
  }
  if (z8change::SpecialProgramCount(code) > db[Z8T_SPECIAL_PROGRAMS].capacity) return refuse(Z8E_CHANGE_SPECIALS);
  // The depth must fit both the table and the limit in the status, since the save slots are laid
  // out behind that many frames.
  if (l.stackDepth > db[Z8T_CALL_STACK].capacity || l.stackDepth > st->stackDepth) return refuse(Z8E_CHANGE_STACK);
  uint32_t modbus = 0;
  if (uint32_t list = l.ext.word(2)) {
    if (!GetModbusAreaSize(code, list, &modbus)) return refuse(Z8E_CHANGE_MODBUS);
  }
  if (modbus > db[Z8T_MODBUS].rawSize) return refuse(Z8E_CHANGE_MODBUS);
  uint32_t links = 0, items = 0;
  if (!CountConsumerRecords(code, &links, &items) || links > db[Z8T_CONSUMER_LINKS].capacity ||
      items > db[Z8T_CONSUMED_ITEMS].capacity) {
    return refuse(Z8E_CHANGE_CONSUMERS);
  }
  // Whatever else would fail the change (the code check, references, the
  // Modbus lists, links, special programs) fails it here, on a copy, while
  // the running machine is still whole.
  if (uint16_t t = z8change::TrialChange(code, db)) return refuse(t);
  return 0;
}
