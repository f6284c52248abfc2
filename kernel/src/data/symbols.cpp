#include "z8/symbols.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "data/side_tables.h"

namespace {

constexpr unsigned kIndexHeads = 0;
constexpr unsigned kParentHeads = Z8_SYMBOL_INDEX_HEADS;
constexpr unsigned kNameHeads = Z8_SYMBOL_INDEX_HEADS + Z8_SYMBOL_PARENT_HEADS;

// ---- Code records -----------------------------------------------------------

struct Section {
  size_t off = 0;
  uint16_t first = 0, capacity = 0, count = 0, flags = 0;
  uint32_t signature = 0;
};

// Reads the section head. Answers 0 (valid), 1 (absent or unmarked: treated
// as no section) or 2 (the head leaves the image).
int ReadSection(const CodeImage& code, Section* s) {
  uint32_t off = code.word(Z8H_SYMBOLS);
  if (off == 0) return 1;
  if (!code.has(off, 16)) return 2;
  bool ok = true;
  s->off = off;
  s->first = code.u16(off, &ok);
  s->capacity = code.u16(off + 2, &ok);
  s->count = code.u16(off + 4, &ok);
  s->flags = code.u16(off + 6, &ok);
  s->signature = code.u32(off + 8, &ok);
  if (s->first == 0 || code.u16(off + 14, &ok) != Z8_SYMBOL_MARKER) return 1;
  return 0;
}

struct Record {
  size_t off = 0;
  uint16_t next = 0, type = 0, index = 0, dim = 0, attr = 0, extOff = 0, parent = 0, flags = 0;
  size_t nameOff = 0, nameLen = 0;
  bool hasExt = false;
  uint32_t ext0 = 0, ext1 = 0;
  const char* name(const CodeImage& c) const { return reinterpret_cast<const char*>(c.data + nameOff); }
};

bool ReadRecord(const CodeImage& code, size_t off, Record* r) {
  if (!code.has(off, 16)) return false;
  bool ok = true;
  r->off = off;
  r->next = code.u16(off, &ok);
  r->type = code.u16(off + 2, &ok);
  r->index = code.u16(off + 4, &ok);
  r->dim = code.u16(off + 6, &ok);
  r->attr = code.u16(off + 8, &ok);
  r->extOff = code.u16(off + 10, &ok);
  r->parent = code.u16(off + 12, &ok);
  r->flags = code.u16(off + 14, &ok);
  r->nameOff = off + 16;
  // A name is at most 255 characters: it is measured no further.
  if (!code.textLen(r->nameOff, Z8_SYMBOL_NAME_MAX + 1, &r->nameLen)) return false;
  r->hasExt = (r->flags & Z8SYM_EXTENSION) != 0;
  if (r->hasExt) {
    size_t e = off + r->extOff;
    if (!code.has(e, 8)) return false;
    r->ext0 = code.u32(e, &ok);
    r->ext1 = code.u32(e + 4, &ok);
  }
  return ok;
}

// ---- Tables -----------------------------------------------------------------

// VM address of the code image, when the database maps it whole.
Z8Addr CodeBase(const Z8STR_DBTABLE* db, const CodeImage& code) {
  if (!code.data || code.size == 0) return 0;
  Z8Addr a = z8_addr_any(db, code.data);
  if (a == 0 || z8_resolve_n(db, a, code.size) != code.data) return 0;
  return a;
}

uint32_t EntrySize(const Z8STR_DBTABLE* db) { return db[Z8T_SYMBOLS].elementSize; }

Z8SymbolEntry* EntryAt(const Z8STR_DBTABLE* db, uint32_t i) {
  if (EntrySize(db) < Z8_SYMBOL_ENTRY_SIZE) return nullptr;
  return static_cast<Z8SymbolEntry*>(z8_element(db, Z8T_SYMBOLS, i));
}

Z8Addr EntryAddr(const Z8STR_DBTABLE* db, uint32_t i) {
  return EntryAt(db, i) ? db[Z8T_SYMBOLS].data + i * EntrySize(db) : 0;
}

// The entry a chain link names: it must be a used entry of table 24.
Z8SymbolEntry* EntryFromAddr(const Z8STR_DBTABLE* db, Z8Addr a) {
  uint32_t es = EntrySize(db);
  if (a == 0 || es < Z8_SYMBOL_ENTRY_SIZE) return nullptr;
  uint32_t diff = a - db[Z8T_SYMBOLS].data;
  if (a < db[Z8T_SYMBOLS].data || diff % es != 0) return nullptr;
  uint32_t i = diff / es;
  if (i >= db[Z8T_SYMBOLS].usedEnd) return nullptr;
  return EntryAt(db, i);
}

uint32_t* Head(const Z8STR_DBTABLE* db, unsigned k) {
  if (db[Z8T_SYMBOL_HEADS].elementSize < 4) return nullptr;
  return static_cast<uint32_t*>(z8_element(db, Z8T_SYMBOL_HEADS, k));
}

// Walks a chain from a head; each step must name a used entry, and a chain
// never visits more entries than the table holds.
template <typename F>
Z8SymbolEntry* Walk(const Z8STR_DBTABLE* db, unsigned head, uint32_t Z8SymbolEntry::*link, F match) {
  const uint32_t* h = Head(db, head);
  if (!h) return nullptr;
  Z8Addr a = z8_rd32(h);
  for (uint32_t steps = 0; a != 0 && steps < db[Z8T_SYMBOLS].usedEnd; ++steps) {
    Z8SymbolEntry* e = EntryFromAddr(db, a);
    if (!e) return nullptr;
    if (match(e)) return e;
    a = e->*link;
  }
  return nullptr;
}

bool EntryRecord(const Z8STR_DBTABLE* db, const CodeImage& code, const Z8SymbolEntry* e, Record* r) {
  if (!e || !code.data) return false;
  auto* p = static_cast<const uint8_t*>(z8_resolve_n(db, e->record, 16));
  if (!p || p < code.data || p >= code.data + code.size) return false;
  return ReadRecord(code, static_cast<size_t>(p - code.data), r);
}

// VM address of element i of table t when it holds at least `width` bytes.
Z8Addr VarAddr(const Z8STR_DBTABLE* db, unsigned t, uint32_t i, uint32_t width) {
  if (db[t].elementSize < width || !z8_element(db, t, i)) return 0;
  return db[t].data + i * db[t].elementSize;
}

// A u32 stored in table t at i (a reference or a STRING pointer).
Z8Addr StoredAddr(const Z8STR_DBTABLE* db, unsigned t, uint32_t i) {
  if (db[t].elementSize < 4) return 0;
  auto* p = z8_element(db, t, i);
  return p ? z8_rd32(p) : 0;
}

uint32_t ValueWidth(unsigned type) {
  switch (type) {
    case Z8TC_BOOL: case Z8TC_SINT: case Z8TC_USINT: return 1;
    case Z8TC_INT: case Z8TC_UINT: return 2;
    case Z8TC_DINT: case Z8TC_REAL: case Z8TC_TIME: case Z8TC_UDINT: case Z8TC_WSTRING: return 4;
    case Z8TC_LINT: case Z8TC_LREAL: case Z8TC_ULINT: return 8;
    default: return 0;
  }
}

Z8Addr DataAddress(const Z8STR_DBTABLE* db, const Record& r) {
  if (r.type & Z8TC_REF_FLAG) return StoredAddr(db, Z8T_REFERENCES, r.index);
  switch (r.type) {
    case Z8TC_USER: {
      uint32_t size = z8_table_bytes(&db[Z8T_STRUCT]);
      if (!r.hasExt || db[Z8T_STRUCT].data == 0 || r.ext0 >= size) return 0;
      return db[Z8T_STRUCT].data + r.ext0;
    }
    case Z8TC_STRING: return StoredAddr(db, Z8T_STRING_PTRS, r.index);
    case Z8TC_REC12: {
      Z8Addr a = VarAddr(db, Z8T_RECORDS12, r.index, 12);
      return a ? a + 8 : 0;
    }
    default: {
      uint32_t w = ValueWidth(r.type);
      int t = VmTypeTable(static_cast<uint8_t>(r.type));
      return w && t >= 0 ? VarAddr(db, static_cast<unsigned>(t), r.index, w) : 0;
    }
  }
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool SameType(uint16_t a, uint16_t b) {
  if (a > 0xFF || b > 0xFF) return a == b;
  return VmStorageClass(static_cast<uint8_t>(a)) == VmStorageClass(static_cast<uint8_t>(b));
}

// FindSymbol's key: the storage class (a code above 255 stands for itself)
// and the table index, so that equal keys are what SameType calls equal.
uint32_t IndexKey(uint16_t type, uint16_t index) {
  uint32_t kind = type > 0xFF ? type : VmStorageClass(static_cast<uint8_t>(type));
  return kind << 16 | index;
}

using SymbolKey = VmSideTables::SymbolKey;
constexpr uint16_t kNoSymbol = VmSideTables::kNoSymbol;

using SymbolSlots = VmSideTables::SymbolSlots;

// Slots for n keys: a power of two, at least twice n, and a multiplier
// drawn for them (multiplying by a random odd number and keeping the high
// bits spreads any set of keys fixed beforehand).
SymbolSlots MakeSymbolSlots(size_t n) {
  size_t size = 2;
  while (size < 2 * n) size <<= 1;
  return SymbolSlots{static_cast<uint32_t>(std::random_device{}()) | 1u, std::vector<SymbolKey>(size)};
}

// The slot of `key`, or the free slot where it goes: from the slot its
// hash names, the next ones in turn. The slots are at most half used, so
// the walk ends, after about one step.
template <typename Slots>
auto* SlotOf(Slots& s, uint32_t key) {
  const size_t mask = s.slots.size() - 1;
  const int bits = std::countr_zero(s.slots.size());
  size_t at = static_cast<size_t>((key * s.multiplier) >> (32 - bits));
  while (s.slots[at].entry != kNoSymbol && s.slots[at].key != key) at = (at + 1) & mask;
  return &s.slots[at];
}

// The slot that holds `key`, or null; its entry must still be a used entry
// of table 24.
const SymbolKey* KeptSymbol(const Z8STR_DBTABLE* db, const SymbolSlots& s, uint32_t key) {
  if (s.slots.empty()) return nullptr;
  const SymbolKey* k = SlotOf(s, key);
  return k->entry != kNoSymbol && k->entry < db[Z8T_SYMBOLS].usedEnd ? k : nullptr;
}

void Put16BE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void Put32BE(uint8_t* p, uint32_t v) {
  Put16BE(p, v >> 16);
  Put16BE(p + 2, v);
}

// ---- Type descriptions ----------------------------------------------------

// The type-description section as an image of its own (offsets from its start).
CodeImage TypeSection(const CodeImage& code) {
  uint32_t ext = code.word(Z8H_EXTENSION);
  bool ok = true;
  if (ext == 0) return {};
  uint32_t words = code.u32(ext, &ok);
  if (!ok || words <= 10) return {};
  uint32_t at = code.u32(ext + 40, &ok);
  if (!ok || at == 0 || !code.has(at, 4)) return {};
  size_t size = code.u32(at, &ok);
  if (size > code.size - at) size = code.size - at;
  return CodeImage{code.data + at, size};
}

bool IsStructKind(uint16_t k) { return k == 5 || k == 7 || k == 15 || k == 17; }

// Decimal number at *p (at least one digit, below 2^32).
bool ReadNumber(const char** p, uint64_t* v) {
  const char* s = *p;
  uint64_t n = 0;
  if (*s < '0' || *s > '9') return false;
  for (; *s >= '0' && *s <= '9'; ++s) {
    n = n * 10 + static_cast<unsigned>(*s - '0');
    if (n > 0xFFFFFFFFull) return false;
  }
  *p = s;
  *v = n;
  return true;
}

struct Member {
  uint16_t type = 0, attr = 0;
  uint64_t offset = 0;
};

// Follows the path at `cur` through the descriptions from `desc`; succeeds
// only at an elementary description with the path consumed. Every step
// consumes path characters, so the walk ends.
bool WalkType(const CodeImage& ts, uint32_t desc, uint64_t offset, const char* cur, Member* out) {
  bool ok = true;
  for (;;) {
    uint16_t kind = ts.u16(desc, &ok);
    if (!ok) return false;
    if (kind == 1) {
      if (*cur != 0) return false;
      out->type = ts.u16(desc + 2, &ok);
      out->attr = ts.u16(desc + 4, &ok);
      out->offset = offset;
      return ok;
    }
    if (*cur == '.') {
      if (!IsStructKind(kind)) return false;
      ++cur;
      uint16_t count = ts.u16(desc + 2, &ok);
      size_t pos = static_cast<size_t>(desc) + 4, len = 0;
      if (!ok || !ts.textLen(pos, ts.size, &len)) return false;
      pos += len + 1;
      bool found = false;
      for (uint16_t m = 0; m < count && !found; ++m) {
        if (!ts.textLen(pos, ts.size, &len)) return false;
        const char* mname = reinterpret_cast<const char*>(ts.data + pos);
        size_t at = pos + len + 1;
        uint16_t mk = ts.u16(at, &ok);
        uint32_t moff, mdesc;
        if (mk == 6) {
          moff = ts.u16(at + 2, &ok);
          mdesc = ts.u32(at + 4, &ok);
          pos = at + 8;
        } else if (mk == 16) {
          moff = ts.u32(at + 2, &ok);
          mdesc = ts.u32(at + 6, &ok);
          pos = at + 10;
        } else {
          return false;
        }
        if (!ok) return false;
        if (len == 0 || strnlen(cur, len) < len || !SameNoCase(mname, cur, len)) continue;
        char after = cur[len];
        if (after != 0 && after != '.' && after != '[') continue;
        cur += len;
        offset += moff;
        desc = mdesc;
        found = true;
      }
      if (!found) return false;
    } else if (*cur == '[') {
      unsigned dims;
      bool wide;
      if (kind >= 2 && kind <= 4) {
        dims = kind - 1u;
        wide = false;
      } else if (kind >= 12 && kind <= 14) {
        dims = kind - 11u;
        wide = true;
      } else {
        return false;
      }
      size_t at = static_cast<size_t>(desc) + 2;
      uint32_t size[3];
      for (unsigned d = 0; d < dims; ++d) {
        size[d] = wide ? ts.u32(at, &ok) : ts.u16(at, &ok);
        at += wide ? 4 : 2;
      }
      uint32_t elemSize = ts.u32(at, &ok);
      uint32_t elemDesc = ts.u32(at + 4, &ok);
      if (!ok) return false;
      ++cur;
      uint64_t linear = 0;
      for (unsigned d = 0; d < dims; ++d) {
        uint64_t v;
        if (!ReadNumber(&cur, &v) || v >= size[d]) return false;
        linear = linear * size[d] + v;
        if (linear > 0xFFFFFFFFull) return false;
        if (*cur++ != (d + 1 < dims ? ',' : ']')) return false;
      }
      offset += linear * elemSize;
      desc = elemDesc;
    } else {
      return false;
    }
    if (offset > 0xFFFFFFFFull) return false;
  }
}

// ---- Lookup by name -----------------------------------------------------------

struct Found {
  Z8Addr addr = 0;
  uint16_t type = 0, attr = 0;
  bool member = false;
  uint32_t index = 0;  // element index, or offset in the structured area
};

uint32_t MemberSize(uint16_t type, uint16_t attr) {
  if (type == Z8TC_STRING) return Z8_STRING_SIZE(attr & 0xFF);
  if (type == Z8TC_REC12) return 12;
  uint32_t w = ValueWidth(type);
  return w ? w : 1;
}

bool Resolve(const Z8STR_DBTABLE* db, const CodeImage& code, const char* name, Found* f) {
  if (!db || !name) return false;
  const char* cur = name;
  Z8SymbolEntry* e = FindSymbolByPath(db, code, &cur);
  Record r;
  if (!e || !EntryRecord(db, code, e, &r)) return false;
  if (r.type == Z8TC_USER) {
    if (!r.hasExt) return false;
    CodeImage ts = TypeSection(code);
    Member m;
    if (!ts.data || !WalkType(ts, r.ext1, r.ext0, cur, &m)) return false;
    uint64_t area = z8_table_bytes(&db[Z8T_STRUCT]);
    if (db[Z8T_STRUCT].data == 0 || m.offset + MemberSize(m.type, m.attr) > area) return false;
    f->addr = db[Z8T_STRUCT].data + static_cast<uint32_t>(m.offset);
    f->type = m.type;
    f->attr = m.attr;
    f->member = true;
    f->index = static_cast<uint32_t>(m.offset);
    return true;
  }
  f->type = r.type;
  f->attr = r.attr;
  bool viaRef = (r.type & Z8TC_REF_FLAG) != 0;
  // A reference is read where it stands now: the code may have moved it.
  Z8Addr base = viaRef ? StoredAddr(db, Z8T_REFERENCES, r.index) : e->data;
  if (r.dim <= 1) {
    if (*cur != 0 || base == 0) return false;
    f->addr = base;
    f->index = r.index;
    return true;
  }
  uint64_t n;
  if (*cur++ != '[' || !ReadNumber(&cur, &n) || *cur++ != ']' || *cur != 0 || n >= r.dim) return false;
  uint16_t t = r.type & 0x7F;
  uint32_t i = r.index + static_cast<uint32_t>(n);
  Z8Addr a = 0;
  if (t == Z8TC_STRING) {
    if (viaRef) return false;
    a = StoredAddr(db, Z8T_STRING_PTRS, i);
  } else {
    uint32_t w = ValueWidth(t);
    if (w == 0) return false;
    if (viaRef) {
      a = base ? base + static_cast<uint32_t>(n) * w : 0;
      if (a && !z8_resolve_n(db, a, w)) a = 0;
    } else {
      a = VarAddr(db, static_cast<unsigned>(VmTypeTable(static_cast<uint8_t>(t))), i, w);
    }
  }
  if (a == 0) return false;
  f->addr = a;
  f->index = i;
  return true;
}

uint32_t Describe(const Z8STR_DBTABLE* db, const CodeImage& code, uint32_t number, uint8_t* out, bool wide) {
  uint32_t fixed = wide ? 14 : 12;
  std::memset(out, 0, fixed);
  Record r;
  if (!db || number >= db[Z8T_SYMBOLS].usedEnd || !EntryRecord(db, code, EntryAt(db, number), &r)) {
    return fixed;
  }
  uint16_t flags = r.flags;
  Put16BE(out, r.type);
  if (r.hasExt) {
    Put32BE(out + 2, r.ext0);
  } else {
    Put16BE(out + 2, r.index);
    Put16BE(out + 4, r.attr);
  }
  uint32_t dim = r.hasExt ? r.ext1 : r.dim;
  if (wide && r.hasExt) {
    Put32BE(out + 6, dim);
  } else if (wide) {
    // Without an extension the dimension keeps its 16 bits; bytes 8 and 9 stay 0.
    Put16BE(out + 6, dim);
  } else {
    if (dim > 0xFFFF) flags |= Z8SYM_DIM_OVERFLOW;
    Put16BE(out + 6, dim);
  }
  Put16BE(out + fixed - 4, flags);
  if (!(r.flags & Z8SYM_NAMED)) return fixed;
  size_t n = r.nameLen < Z8_SYMBOL_NAME_MAX ? r.nameLen : Z8_SYMBOL_NAME_MAX;
  out[fixed - 2] = static_cast<uint8_t>(n);
  std::memcpy(out + fixed - 1, r.name(code), n);
  out[fixed - 1 + n] = 0;
  return fixed + static_cast<uint32_t>(n);
}

}  // namespace

CodeImage VmRunningCode(const Z8STR_DBTABLE* db) {
  if (!db) return {};
  const Z8RegionEntry& r = z8_regions(db)->region[Z8_REGION_CODE];
  return CodeImage{r.base, static_cast<size_t>(r.size)};
}

uint32_t HashSymbolName(const char* name, size_t len) {
  uint32_t h = 0;
  for (size_t i = 0; i < len; ++i) h = h * 33u + static_cast<uint8_t>(Upper(name[i]));
  return h % Z8_SYMBOL_NAME_HEADS;
}

uint32_t* SymbolRunData(const Z8STR_DBTABLE* db, const Z8SymbolEntry* entry) {
  if (!db || !entry || EntrySize(db) < Z8_SYMBOL_ENTRY_RUN_SIZE) return nullptr;
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(const_cast<Z8SymbolEntry*>(entry)) +
                                     Z8_SYMBOL_ENTRY_SIZE);
}

int BuildSymbolTable(Z8STR_DBTABLE* db, const CodeImage& code) {
  if (!db) return 1;
  if (VmSideTables* side = VmSide(db)) {
    side->symbolsByData = {};
    side->symbolsByIndex = {};
  }
  if (auto* heads = z8_resolve_n(db, db[Z8T_SYMBOL_HEADS].data, z8_table_bytes(&db[Z8T_SYMBOL_HEADS]))) {
    std::memset(heads, 0, z8_table_bytes(&db[Z8T_SYMBOL_HEADS]));
  }
  db[Z8T_SYMBOLS].usedEnd = 0;
  Section s;
  int st = ReadSection(code, &s);
  if (st == 1) return 0;
  if (st != 0) return 1;
  uint32_t es = (s.flags & Z8SYM_RUNTIME) ? Z8_SYMBOL_ENTRY_RUN_SIZE : Z8_SYMBOL_ENTRY_SIZE;
  if (es != db[Z8T_SYMBOLS].elementSize || s.capacity != db[Z8T_SYMBOLS].capacity) return 1;
  if (s.count > s.capacity) return 1;
  if (s.count > 0 && (!z8_table(db, Z8T_SYMBOLS) || !Head(db, Z8_SYMBOL_HEADS - 1) || CodeBase(db, code) == 0)) {
    return 1;
  }
  // The whole chain must lie in the image before anything is filled, and a
  // record may not begin inside the name of the one before it.
  size_t off = s.off + s.first;
  for (uint32_t i = 0; i < s.count; ++i) {
    Record r;
    if (!ReadRecord(code, off, &r)) return 1;
    if (r.next == 0) break;
    if (r.next < 16 + r.nameLen + 1) return 1;
    off += r.next;
  }
  db[Z8T_SYMBOLS].usedEnd = s.count;
  FillSymbolTable(db, code);
  return 0;
}

void FillSymbolTable(Z8STR_DBTABLE* db, const CodeImage& code) {
  if (!db) return;
  Section s;
  uint32_t es = EntrySize(db);
  Z8Addr codeBase = CodeBase(db, code);
  VmSideTables* side = VmSideMake(db);
  if (side) {
    side->symbolsByData = {};
    side->symbolsByIndex = {};
  }
  if (ReadSection(code, &s) != 0 || es < Z8_SYMBOL_ENTRY_SIZE) return;
  VmExecRecord* ex = VmExec(db);
  bool keepRun = ex && ex->symbolSignature == s.signature;
  for (uint32_t i = 0; i < db[Z8T_SYMBOLS].capacity; ++i) {
    auto* p = reinterpret_cast<uint8_t*>(EntryAt(db, i));
    if (!p) break;
    std::memset(p, 0, keepRun ? Z8_SYMBOL_ENTRY_SIZE : es);
  }
  uint32_t n = s.count < db[Z8T_SYMBOLS].usedEnd ? s.count : db[Z8T_SYMBOLS].usedEnd;
  // The lookups by data address and by table index that come once per
  // variable (watch lists, produced and consumed variables, the symbol
  // opcodes) read these slots instead of walking the table.
  SymbolSlots byData, byIndex;
  if (side) {
    byData = MakeSymbolSlots(n);
    byIndex = MakeSymbolSlots(n);
  }
  size_t off = s.off + s.first;
  for (uint32_t i = 0; i < n; ++i) {
    Record r;
    Z8SymbolEntry* e = EntryAt(db, i);
    if (!e || codeBase == 0 || !ReadRecord(code, off, &r)) break;
    Z8Addr self = EntryAddr(db, i);
    e->record = codeBase + static_cast<uint32_t>(off);
    e->data = DataAddress(db, r);
    e->lock = VarAddr(db, Z8T_LOCKS, r.index, 1);
    const auto number = static_cast<uint16_t>(i);
    if (side && e->data != 0) {
      // The first entry of an address answers for it.
      SymbolKey* k = SlotOf(byData, e->data);
      if (k->entry == kNoSymbol) *k = {e->data, number, r.flags};
    }
    if (uint32_t* h = Head(db, kIndexHeads + (r.index & 15u))) {
      e->nextIndex = *h;
      *h = self;
      if (side) {
        // A later entry of the same key comes first in the chain.
        const uint32_t key = IndexKey(r.type, r.index);
        *SlotOf(byIndex, key) = {key, number, r.flags};
      }
    }
    if (r.flags & Z8SYM_PARENT) {
      if (uint32_t* h = Head(db, kParentHeads + (r.parent & 15u))) {
        e->nextParent = *h;
        *h = self;
      }
    }
    if (r.flags & Z8SYM_NAMED) {
      if (uint32_t* h = Head(db, kNameHeads + HashSymbolName(r.name(code), r.nameLen))) {
        e->nextName = *h;
        *h = self;
      }
    }
    if (r.next == 0) break;
    off += r.next;
  }
  if (side) {
    side->symbolsByData = std::move(byData);
    side->symbolsByIndex = std::move(byIndex);
  }
  if (ex) ex->symbolSignature = s.signature;
}

Z8SymbolEntry* FindSymbol(const Z8STR_DBTABLE* db, const CodeImage& code, uint16_t type, uint16_t index) {
  if (!db) return nullptr;
  // The entry that the index chain reaches first, as the table was filled;
  // an entry changed since then is not trusted.
  if (const VmSideTables* side = VmSide(db)) {
    const SymbolKey* k = KeptSymbol(db, side->symbolsByIndex, IndexKey(type, index));
    Z8SymbolEntry* e = k ? EntryAt(db, k->entry) : nullptr;
    Record r;
    return e && EntryRecord(db, code, e, &r) && r.index == index && SameType(r.type, type) ? e : nullptr;
  }
  return Walk(db, kIndexHeads + (index & 15u), &Z8SymbolEntry::nextIndex, [&](const Z8SymbolEntry* e) {
    Record r;
    return EntryRecord(db, code, e, &r) && r.index == index && SameType(r.type, type);
  });
}

Z8SymbolEntry* FindSymbolByData(const Z8STR_DBTABLE* db, Z8Addr data) {
  const VmSideTables* side = db && data ? VmSide(db) : nullptr;
  const SymbolKey* k = side ? KeptSymbol(db, side->symbolsByData, data) : nullptr;
  return k ? EntryAt(db, k->entry) : nullptr;
}

Z8Addr SymbolRunBytesAt(const Z8STR_DBTABLE* db, Z8Addr data) {
  const VmSideTables* side = db && data ? VmSide(db) : nullptr;
  const SymbolKey* k = side ? KeptSymbol(db, side->symbolsByData, data) : nullptr;
  if (!k || !(k->flags & Z8SYM_RUNTIME)) return 0;
  uint32_t* run = SymbolRunData(db, EntryAt(db, k->entry));
  return run ? z8_addr_of(db, Z8_REGION_DB, run) : 0;
}

const char* TypeNameOf(const Z8SymbolEntry* entry, const Z8STR_DBTABLE* db, const CodeImage& code) {
  Record r;
  if (!db || !EntryRecord(db, code, entry, &r)) return "";
  if (r.type == Z8TC_USER) {
    if (!r.hasExt) return "";
    CodeImage ts = TypeSection(code);
    bool ok = true;
    if (!ts.data || !IsStructKind(ts.u16(r.ext1, &ok)) || !ok) return "";
    size_t at = static_cast<size_t>(r.ext1) + 4;
    if (!ts.textLen(at, ts.size, nullptr)) return "";
    return reinterpret_cast<const char*>(ts.data + at);
  }
  return r.type <= 0xFF ? VmTypeName(static_cast<uint8_t>(r.type)) : "";
}

namespace {

uint32_t* RunDataOf(Z8STR_DBTABLE* db, const CodeImage& code, uint16_t type, uint16_t index) {
  Z8SymbolEntry* e = FindSymbol(db, code, type, index);
  Record r;
  if (!e || !EntryRecord(db, code, e, &r) || !(r.flags & Z8SYM_RUNTIME)) return nullptr;
  return SymbolRunData(db, e);
}

}  // namespace

bool ResetSymbolData(Z8STR_DBTABLE* db, const CodeImage& code, uint16_t type, uint16_t index) {
  uint32_t* run = RunDataOf(db, code, type, index);
  if (!run) return false;
  run[0] = 0;
  run[1] = 0;
  return true;
}

bool SetSymbolData2(Z8STR_DBTABLE* db, const CodeImage& code, uint16_t type, uint16_t index, uint32_t value) {
  uint32_t* run = RunDataOf(db, code, type, index);
  if (!run) return false;
  run[2] = value;
  return true;
}

bool SetSymbolData3(Z8STR_DBTABLE* db, const CodeImage& code, uint16_t type, uint16_t index, uint32_t value) {
  uint32_t* run = RunDataOf(db, code, type, index);
  if (!run) return false;
  run[3] = value;
  return true;
}

uint32_t DescribeSymbol12(const Z8STR_DBTABLE* db, const CodeImage& code, uint32_t number, uint8_t* out) {
  return out ? Describe(db, code, number, out, false) : 0;
}

uint32_t DescribeSymbol14(const Z8STR_DBTABLE* db, const CodeImage& code, uint32_t number, uint8_t* out) {
  return out ? Describe(db, code, number, out, true) : 0;
}

bool SymbolRecordText(const Z8STR_DBTABLE* db, const CodeImage& code, const Z8SymbolEntry* entry, uint16_t flag,
                      const char** text, size_t* len) {
  *text = "";
  *len = 0;
  Record r;
  if (!EntryRecord(db, code, entry, &r) || !(r.flags & flag)) return false;
  if (flag == Z8SYM_NAMED) {
    *text = r.name(code);
    *len = r.nameLen;
    return true;
  }
  if (flag != Z8SYM_TEXT) return false;
  const size_t at = r.off + r.extOff + (r.hasExt ? 8 : 0);
  size_t n = 0;
  if (!code.textLen(at, code.size, &n)) return false;
  *text = reinterpret_cast<const char*>(code.data + at);
  *len = std::min<size_t>(n, Z8_SYMBOL_NAME_MAX);
  return true;
}

Z8SymbolEntry* FindSymbolByPath(const Z8STR_DBTABLE* db, const CodeImage& code, const char** cursor) {
  if (!db || !cursor || !*cursor) return nullptr;
  // The candidates are the text's prefixes that end before a '.', and the
  // one that ends at a '[' or the text's end; the shortest that names a
  // symbol wins. Each name chain that a candidate falls in is walked once
  // for all of its candidates: a name with many dots costs one walk of the
  // table, not one per dot.
  struct Candidate {
    size_t len;
    const char* end;
    uint32_t chain;
    Z8SymbolEntry* found;
  };
  char name[Z8_SYMBOL_NAME_MAX + 1];
  Candidate candidates[Z8_SYMBOL_NAME_MAX + 1];  // lengths 0 to 255, one each
  size_t count = 0, n = 0;
  const char* p = *cursor;
  for (;;) {
    const char* end = p;
    bool fits = true;
    while (*end && *end != '.' && *end != '[') {
      if (n + static_cast<size_t>(end - p) >= Z8_SYMBOL_NAME_MAX + 1) {
        fits = false;
        break;
      }
      ++end;
    }
    size_t seg = static_cast<size_t>(end - p);
    if (!fits || n + seg > Z8_SYMBOL_NAME_MAX || count == std::size(candidates)) break;
    std::memcpy(name + n, p, seg);
    n += seg;
    candidates[count++] = Candidate{n, end, HashSymbolName(name, n), nullptr};
    if (*end != '.' || n + 1 > Z8_SYMBOL_NAME_MAX) break;
    name[n++] = '.';
    p = end + 1;
  }
  // The candidate of each length (lengths differ from one to the next).
  int16_t byLength[Z8_SYMBOL_NAME_MAX + 1];
  std::fill(std::begin(byLength), std::end(byLength), int16_t{-1});
  for (size_t i = 0; i < count; ++i) byLength[candidates[i].len] = static_cast<int16_t>(i);
  bool walked[Z8_SYMBOL_NAME_HEADS] = {};
  for (size_t i = 0; i < count; ++i) {
    uint32_t chain = candidates[i].chain;
    if (walked[chain]) continue;
    walked[chain] = true;
    size_t open = 0;
    for (size_t k = 0; k < count; ++k) open += candidates[k].chain == chain;
    Walk(db, kNameHeads + chain, &Z8SymbolEntry::nextName, [&](const Z8SymbolEntry* x) {
      Record r;
      if (!EntryRecord(db, code, x, &r) || r.nameLen > Z8_SYMBOL_NAME_MAX) return false;
      int16_t k = byLength[r.nameLen];
      if (k < 0) return false;
      Candidate& c = candidates[k];
      if (c.chain != chain || c.found || !SameNoCase(r.name(code), name, c.len)) return false;
      c.found = const_cast<Z8SymbolEntry*>(x);
      return --open == 0;  // every candidate of this chain has its symbol
    });
  }
  for (size_t i = 0; i < count; ++i) {
    if (candidates[i].found) {
      *cursor = candidates[i].end;
      return candidates[i].found;
    }
  }
  return nullptr;
}

Z8Addr FindVariableByName(const Z8STR_DBTABLE* db, const CodeImage& code, const char* name, uint16_t* type) {
  Found f;
  if (!Resolve(db, code, name, &f)) return 0;
  if (type) *type = f.type;
  return f.addr;
}

bool DescribeVariableByName(const Z8STR_DBTABLE* db, const CodeImage& code, const char* name, uint8_t out[8]) {
  Found f;
  if (!out || !Resolve(db, code, name, &f)) return false;
  std::memset(out, 0, 8);
  Put16BE(out, f.type);
  if (f.member) {
    Put16BE(out + 2, f.type == Z8TC_STRING ? f.attr : 0);
    Put32BE(out + 4, f.index);
  } else {
    Put16BE(out + 2, f.attr);
    Put16BE(out + 4, f.index);
  }
  return true;
}
