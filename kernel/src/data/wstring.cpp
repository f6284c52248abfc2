#include "z8/wstring.h"

#include "data/side_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct WstrTextBuf {
  char16_t* p;    // len + 1 characters, zero-terminated; null when empty
  uint32_t len;
  Z8Addr owner;   // the variable that received the slot's identifier (0: none known)
};

// Kernel-side header placed just before the slot array (outside the region,
// like the database's region header), so the texts stay out of the task's
// address space.
struct WstrHost {
  uint32_t magic;
  uint32_t capacity;
  WstrTextBuf* texts;
  // Slot of each identifier given out. An entry is only a hint: the slot's
  // own identifier is checked, so a slot that was freed or given a new
  // identifier is never found under its old one.
  std::unordered_map<uint32_t, uint32_t>* ids;
  uint32_t freeFrom;  // every slot below it is in use
  uint32_t fullReported;  // the full table has been reported once
  // Slot of each variable that received an identifier (VM address of the
  // variable); a hint like `ids`, checked against the slot's owner.
  std::unordered_map<Z8Addr, uint32_t>* owners;
  // The first identifier of this table. A saved image restarted in a new
  // process still holds, in its structured area, identifiers below it that
  // the saving process handed out: they name no slot here, and a variable
  // holding one takes a new slot as if it held 0.
  uint32_t firstId;
  uint32_t reserved;
};
static_assert(sizeof(WstrHost) % 16 == 0);

constexpr uint32_t kHostMagic = 0x52545357u;  // "WSTR"
// Queued when a variable needs a slot and the table already holds as many
// as the application can name: the range of WSTRING slots is exhausted.
constexpr uint16_t kWstrFullError = 32;
// The slot array must fit its region.
constexpr uint32_t kMaxSlots = (Z8_ADDR_OFFSET_MASK + 1u) / sizeof(WstrSlot) - Z8_WSTRING_GROWTH;

const char16_t kEmpty[1] = {0};

WstrHost* Host(const Z8STR_DBTABLE* db) {
  if (!db) return nullptr;
  uint8_t* base = z8_regions(db)->region[Z8_REGION_WSTR].base;
  if (!base) return nullptr;
  auto* h = reinterpret_cast<WstrHost*>(base - sizeof(WstrHost));
  return h->magic == kHostMagic ? h : nullptr;
}

WstrSlot* Slots(WstrHost* h) {
  return reinterpret_cast<WstrSlot*>(reinterpret_cast<uint8_t*>(h) + sizeof(WstrHost));
}

void Publish(Z8STR_DBTABLE* db, WstrHost* h) {
  z8_set_region(db, Z8_REGION_WSTR, Slots(h), static_cast<uint64_t>(h->capacity) * sizeof(WstrSlot));
  if (VmExecRecord* ex = VmExec(db)) {
    ex->wstrCount = h->capacity;
    ex->wstrSlots = z8_make_addr(Z8_REGION_WSTR, 0);
  }
}

// Slots the application can hold at once: one per place of table 41 and
// one per 4 bytes of the structured-data area.
uint64_t SlotLimit(const Z8STR_DBTABLE* db) {
  return static_cast<uint64_t>(db[Z8T_WSTRING_IDS].capacity) + z8_table_bytes(&db[Z8T_STRUCT]) / 4;
}

WstrHost* Grow(Z8STR_DBTABLE* db, WstrHost* h) {
  uint32_t oldCap = h->capacity;
  if (oldCap > kMaxSlots || oldCap >= SlotLimit(db)) return nullptr;
  uint32_t newCap = oldCap + Z8_WSTRING_GROWTH;
  auto* texts = static_cast<WstrTextBuf*>(std::realloc(h->texts, sizeof(WstrTextBuf) * newCap));
  if (!texts) return nullptr;
  std::memset(texts + oldCap, 0, sizeof(WstrTextBuf) * Z8_WSTRING_GROWTH);
  h->texts = texts;
  auto* raw = static_cast<uint8_t*>(std::realloc(h, sizeof(WstrHost) + sizeof(WstrSlot) * newCap));
  if (!raw) return nullptr;  // the old block stays valid and registered
  h = reinterpret_cast<WstrHost*>(raw);
  std::memset(Slots(h) + oldCap, 0, sizeof(WstrSlot) * Z8_WSTRING_GROWTH);
  h->capacity = newCap;
  Publish(db, h);
  return h;
}

bool InWindow(const Z8STR_DBTABLE* db, const Z8RetainRange& r, const uint8_t* p) {
  if (r.bytes == 0) return false;
  auto* w = static_cast<const uint8_t*>(z8_resolve_n(db, r.addr, r.bytes));
  return w && p >= w && p < w + r.bytes;
}

void MarkRetained(const Z8STR_DBTABLE* db, WstrSlot& slot, const void* var) {
  const VmExecRecord* ex = VmExec(db);
  if (!ex) return;
  auto* p = static_cast<const uint8_t*>(var);
  if (InWindow(db, ex->retain[Z8R_WSTRING], p)) {
    auto* base = static_cast<const uint8_t*>(z8_table(db, Z8T_WSTRING_IDS));
    if (!base || p < base) return;
    slot.flags |= Z8WS_RETAINED;
    slot.position = static_cast<uint32_t>(p - base);
  } else if (InWindow(db, ex->retain[Z8R_STRUCT], p)) {
    auto* base = static_cast<const uint8_t*>(z8_table(db, Z8T_STRUCT));
    if (!base || p < base) return;
    slot.flags |= Z8WS_RETAINED | Z8WS_STRUCT;
    slot.position = static_cast<uint32_t>(p - base);
  }
}

// Replaces a slot's text; the new text is complete before the old one is
// freed, so `chars` may point into it.
bool SetText(WstrHost* h, uint32_t i, const char16_t* chars, uint32_t n, bool markChanged) {
  WstrTextBuf& t = h->texts[i];
  char16_t* buf = nullptr;
  if (n > 0) {
    buf = static_cast<char16_t*>(std::malloc(sizeof(char16_t) * (n + 1)));
    if (!buf) return false;
    std::memcpy(buf, chars, sizeof(char16_t) * n);
    buf[n] = 0;
  }
  std::free(t.p);
  t.p = buf;
  t.len = n;
  WstrSlot& s = Slots(h)[i];
  s.text = buf ? i + 1 : 0;
  if (markChanged) s.flags |= Z8WS_CHANGED;
  return true;
}

std::u16string ReadVar(Z8STR_DBTABLE* db, void* var) {
  uint32_t len = 0;
  const char16_t* p = WstrText(db, var, &len);
  return std::u16string(p, len);
}

// Assigns a result that the operation has already cut; `cut` says whether it was.
int Finish(Z8STR_DBTABLE* db, void* dst, const std::u16string& r, bool cut) {
  int ok = VmStringAssign(db, dst, r.data(), static_cast<uint32_t>(r.size()));
  return ok && !cut ? 1 : 0;
}

}  // namespace

namespace {

// Byte offset of VM address a inside the STRING store, or -1.
int64_t StoreOffset(const Z8STR_DBTABLE* db, Z8Addr a) {
  const Z8STR_DBTABLE& store = db[Z8T_STRING_STORE];
  if (a == 0 || store.data == 0 || z8_addr_region(a) != z8_addr_region(store.data) || a < store.data) return -1;
  uint64_t off = a - store.data;
  return off < z8_table_bytes(&store) ? static_cast<int64_t>(off) : -1;
}

// The record at offset `off` of the STRING store, wholly inside it; `kept`
// is the maximum length the code gave it, when known.
Z8String* StoreRecord(const Z8STR_DBTABLE* db, Z8Addr a, uint64_t off, const VmSideTables::StringLimit* kept) {
  const uint64_t storeBytes = z8_table_bytes(&db[Z8T_STRING_STORE]);
  if (off + 2 > storeBytes) return nullptr;
  auto* head = static_cast<uint8_t*>(z8_resolve_n(db, a, 2));
  if (!head) return nullptr;
  // A first byte that anything else changed is put back.
  if (kept) head[0] = kept->maxLen;
  if (off + Z8_STRING_SIZE(head[0]) > storeBytes) return nullptr;
  return static_cast<Z8String*>(z8_resolve_n(db, a, Z8_STRING_SIZE(head[0])));
}

}  // namespace

Z8String* VmStringAt(const Z8STR_DBTABLE* db, uint32_t index) {
  auto* ptr = static_cast<const uint8_t*>(z8_element(db, Z8T_STRING_PTRS, index));
  if (!ptr || db[Z8T_STRING_PTRS].elementSize < 4) return nullptr;
  Z8Addr a = z8_rd32(ptr);
  int64_t off = StoreOffset(db, a);
  if (off < 0) return nullptr;
  const VmSideTables::StringLimit* kept = nullptr;
  if (const VmSideTables* side = VmSide(db); side && index < side->strings.size()) {
    if (side->strings[index].record == a) kept = &side->strings[index];
  }
  return StoreRecord(db, a, static_cast<uint64_t>(off), kept);
}

bool VmInStringStore(const Z8STR_DBTABLE* db, Z8Addr a) { return db && StoreOffset(db, a) >= 0; }

Z8String* VmStringRecordAt(const Z8STR_DBTABLE* db, Z8Addr a) {
  int64_t off = db ? StoreOffset(db, a) : -1;
  if (off < 0) return nullptr;
  const VmSideTables::StringLimit* kept = nullptr;
  if (const VmSideTables* side = VmSide(db)) {
    const auto& by = side->stringsByRecord;
    auto it = std::lower_bound(by.begin(), by.end(), a,
                               [](const VmSideTables::StringLimit& l, Z8Addr v) { return l.record < v; });
    if (it != by.end() && it->record == a) kept = &*it;
  }
  return StoreRecord(db, a, static_cast<uint64_t>(off), kept);
}

void VmKeepStringLimits(Z8STR_DBTABLE* db) {
  VmSideTables* side = VmSideMake(db);
  if (!side) return;
  side->strings.clear();
  side->stringsByRecord.clear();
  const Z8STR_DBTABLE& ptrs = db[Z8T_STRING_PTRS];
  if (ptrs.elementSize < 4) return;
  std::vector<VmSideTables::StringLimit> limits(ptrs.capacity);
  std::vector<VmSideTables::StringLimit> byRecord;
  for (uint32_t i = 1; i < ptrs.capacity; ++i) {
    if (const Z8String* s = VmStringAt(db, i)) {
      limits[i] = {z8_rd32(z8_element(db, Z8T_STRING_PTRS, i)), s->maxLen};
      byRecord.push_back(limits[i]);
    }
  }
  std::sort(byRecord.begin(), byRecord.end(),
            [](const VmSideTables::StringLimit& x, const VmSideTables::StringLimit& y) { return x.record < y.record; });
  side->strings = std::move(limits);
  side->stringsByRecord = std::move(byRecord);
}

int WstrSetup(Z8STR_DBTABLE* db) {
  if (!db) return 1;
  WstrFree(db);
  if (!VmExec(db)) return 1;
  uint32_t cap = db[Z8T_WSTRING_IDS].capacity;
  auto* raw = static_cast<uint8_t*>(std::calloc(1, sizeof(WstrHost) + sizeof(WstrSlot) * cap));
  if (!raw) return 1;
  auto* h = reinterpret_cast<WstrHost*>(raw);
  h->texts = static_cast<WstrTextBuf*>(std::calloc(cap ? cap : 1, sizeof(WstrTextBuf)));
  h->ids = new (std::nothrow) std::unordered_map<uint32_t, uint32_t>();
  h->owners = new (std::nothrow) std::unordered_map<Z8Addr, uint32_t>();
  if (!h->texts || !h->ids || !h->owners) {
    std::free(h->texts);
    delete h->ids;
    delete h->owners;
    std::free(raw);
    return 1;
  }
  try {
    // One bucket array for the slots the build hands out, instead of one
    // rehash after another while the initial values take their slots.
    h->ids->reserve(cap);
    h->owners->reserve(cap);
  } catch (const std::bad_alloc&) {
    // The maps grow as slots are taken.
  }
  h->magic = kHostMagic;
  h->capacity = cap;
  // Identifiers go on from where the saved image left them (1 for a new
  // machine), so that none of the image's can name a text of this table.
  VmExecRecord* ex = VmExec(db);
  h->firstId = ex->wstrOne ? ex->wstrOne : 1;
  ex->wstrOne = h->firstId;
  Publish(db, h);
  return 0;
}

void WstrFree(Z8STR_DBTABLE* db) {
  WstrHost* h = Host(db);
  if (!h) return;
  for (uint32_t i = 0; i < h->capacity; ++i) std::free(h->texts[i].p);
  std::free(h->texts);
  delete h->ids;
  delete h->owners;
  h->magic = 0;
  std::free(h);
  z8_set_region(db, Z8_REGION_WSTR, nullptr, 0);
  if (VmExecRecord* ex = VmExec(db)) {
    ex->wstrSlots = 0;
    ex->wstrCount = 0;
  }
}

uint32_t WstrCapacity(const Z8STR_DBTABLE* db) {
  WstrHost* h = Host(db);
  return h ? h->capacity : 0;
}

bool WstrGetSlot(Z8STR_DBTABLE* db, void* var, uint32_t* slotIndex) {
  WstrHost* h = Host(db);
  VmExecRecord* ex = VmExec(db);
  if (!h || !ex || !var) return false;
  uint32_t id = z8_rd32(var);
  WstrSlot* slots = Slots(h);
  if (id != 0) {
    auto it = h->ids->find(id);
    if (it != h->ids->end() && (it->second >= h->capacity || slots[it->second].id != id)) {
      h->ids->erase(it);
      it = h->ids->end();
    }
    if (it != h->ids->end()) {
      if (slotIndex) *slotIndex = it->second;
      return true;
    }
    if (id >= h->firstId) return false;
    // An identifier of the process that saved the image: a new slot.
  }
  // A variable that is given a new identifier gives up the slot it had:
  // that slot is taken again, so that clearing an identifier never leaves
  // a slot behind. Otherwise the first free slot.
  const Z8Addr owner = z8_addr_of(db, Z8_REGION_DB, var);
  uint32_t i = h->capacity;
  if (owner != 0) {
    auto it = h->owners->find(owner);
    if (it != h->owners->end() && it->second < h->capacity && h->texts[it->second].owner == owner) i = it->second;
  }
  bool reused = i != h->capacity;
  if (!reused) {
    // A slot once given keeps an identifier, so no free slot lies below the
    // cursor: a full table is known at once, never searched again for each
    // variable it turns away.
    i = h->freeFrom;
    while (i < h->capacity && slots[i].id != 0) ++i;
  }
  if (i == h->capacity) {
    WstrHost* grown = Grow(db, h);
    if (!grown) {
      // Full: the variable stays without a slot (it reads as empty and
      // ignores writes); reported once until a slot is taken again.
      if (!h->fullReported) VmPushError(db, kWstrFullError, 0, h->capacity);
      h->fullReported = 1;
      return false;
    }
    h = grown;
    slots = Slots(h);
  }
  uint32_t next = ex->wstrOne ? ex->wstrOne : 1;
  WstrSlot& s = slots[i];
  if (s.id != 0) h->ids->erase(s.id);  // the old identifier names nothing now
  SetText(h, i, nullptr, 0, false);    // a new slot holds no text
  h->texts[i].owner = owner;
  h->fullReported = 0;
  s = WstrSlot{next, 0, 0, 0};
  z8_wr32(var, next);
  ex->wstrOne = next + 1 ? next + 1 : 1;
  if (!reused) h->freeFrom = i + 1;
  try {
    (*h->ids)[next] = i;
    if (owner != 0) (*h->owners)[owner] = i;
  } catch (const std::bad_alloc&) {
    // Without its entry the identifier cannot be found again; the variable
    // starts afresh with its next use.
  }
  MarkRetained(db, s, var);
  if (slotIndex) *slotIndex = i;
  return true;
}

WstrSlot* WstrSlotAt(const Z8STR_DBTABLE* db, uint32_t slotIndex) {
  WstrHost* h = Host(db);
  return h && slotIndex < h->capacity ? &Slots(h)[slotIndex] : nullptr;
}

const char16_t* WstrSlotText(const Z8STR_DBTABLE* db, uint32_t slotIndex, uint32_t* len) {
  if (len) *len = 0;
  WstrHost* h = Host(db);
  if (!h || slotIndex >= h->capacity || !h->texts[slotIndex].p) return kEmpty;
  if (len) *len = h->texts[slotIndex].len;
  return h->texts[slotIndex].p;
}

bool WstrSetSlotText(Z8STR_DBTABLE* db, uint32_t slotIndex, const char16_t* chars, uint32_t len) {
  WstrHost* h = Host(db);
  if (!h || slotIndex >= h->capacity) return false;
  if (len > Z8_WSTRING_MAX) len = Z8_WSTRING_MAX;
  if (!chars) len = 0;
  return SetText(h, slotIndex, chars, len, false);
}

const char16_t* WstrText(Z8STR_DBTABLE* db, void* var, uint32_t* len) {
  uint32_t i;
  if (!WstrGetSlot(db, var, &i)) {
    if (len) *len = 0;
    return kEmpty;
  }
  return WstrSlotText(db, i, len);
}

uint32_t WstrFirstRetained(const Z8STR_DBTABLE* db) {
  WstrHost* h = Host(db);
  if (!h) return 0;
  const WstrSlot* s = Slots(h);
  for (uint32_t i = 0; i < h->capacity; ++i) {
    if (s[i].id != 0 && (s[i].flags & Z8WS_RETAINED)) return i + 1;
  }
  return 0;
}

WstrSlot* WstrNextRetained(const Z8STR_DBTABLE* db, uint32_t* index) {
  WstrHost* h = Host(db);
  if (!h || !index || *index == 0 || *index > h->capacity) {
    if (index) *index = 0;
    return nullptr;
  }
  WstrSlot* s = Slots(h);
  WstrSlot* found = &s[*index - 1];
  uint32_t next = 0;
  for (uint32_t i = *index; i < h->capacity; ++i) {
    if (s[i].id != 0 && (s[i].flags & Z8WS_RETAINED)) {
      next = i + 1;
      break;
    }
  }
  *index = next;
  return found;
}

int VmStringAssign(Z8STR_DBTABLE* db, void* var, const char16_t* chars, uint32_t length) {
  int whole = length <= Z8_WSTRING_MAX ? 1 : 0;
  uint32_t n = whole ? length : Z8_WSTRING_MAX;
  if (!chars) n = 0;
  uint32_t i;
  if (!WstrGetSlot(db, var, &i)) return 0;
  WstrHost* h = Host(db);
  const WstrTextBuf& t = h->texts[i];
  if (t.len == n && (n == 0 || std::memcmp(t.p, chars, sizeof(char16_t) * n) == 0)) return whole;
  if (!SetText(h, i, chars, n, true)) return 0;
  return whole;
}

int WstrCopy(Z8STR_DBTABLE* db, void* dst, void* src) {
  std::u16string s = ReadVar(db, src);
  return VmStringAssign(db, dst, s.data(), static_cast<uint32_t>(s.size()));
}

uint16_t WstrCompare(Z8STR_DBTABLE* db, void* a, void* b) {
  // Both variables hold their slots before either text is read: b taking its
  // slot back (a new identifier) frees that slot's text, which a may name
  // through a copied identifier, so a's slot is looked up once more after
  // b's. Texts are separate blocks: growing the slot table leaves them in place.
  uint32_t ia = 0, ib = 0;
  bool ha = WstrGetSlot(db, a, &ia);
  const bool hb = WstrGetSlot(db, b, &ib);
  if (ha) ha = WstrGetSlot(db, a, &ia);
  uint32_t la = 0, lb = 0;
  const char16_t* pa = ha ? WstrSlotText(db, ia, &la) : kEmpty;
  const char16_t* pb = hb ? WstrSlotText(db, ib, &lb) : kEmpty;
  for (uint32_t i = 0;; ++i) {
    char16_t ca = i < la ? pa[i] : 0;
    char16_t cb = i < lb ? pb[i] : 0;
    if (ca != cb) return static_cast<uint16_t>(ca - cb);
    if (ca == 0) return 0;
  }
}

int WstrConcat(Z8STR_DBTABLE* db, void* dst, void* a, void* b) {
  std::u16string r = ReadVar(db, a);
  std::u16string sb = ReadVar(db, b);
  bool cut = r.size() + sb.size() > Z8_WSTRING_MAX;
  size_t room = r.size() < Z8_WSTRING_MAX ? Z8_WSTRING_MAX - r.size() : 0;
  r.append(sb, 0, room);
  return Finish(db, dst, r, cut);
}

int WstrInsert(Z8STR_DBTABLE* db, void* dst, void* a, int32_t position, void* b) {
  std::u16string sa = ReadVar(db, a);
  std::u16string sb = ReadVar(db, b);
  int64_t p = position;
  if (p < 1 || p - 1 > static_cast<int64_t>(sa.size())) return Finish(db, dst, sa, false);
  bool cut = sa.size() + sb.size() > Z8_WSTRING_MAX;
  size_t room = sa.size() < Z8_WSTRING_MAX ? Z8_WSTRING_MAX - sa.size() : 0;
  std::u16string r = sa.substr(0, static_cast<size_t>(p - 1));
  r.append(sb, 0, room);
  r.append(sa, static_cast<size_t>(p - 1), std::u16string::npos);
  return Finish(db, dst, r, cut);
}

int WstrDelete(Z8STR_DBTABLE* db, void* dst, void* src, int32_t position, int32_t count) {
  std::u16string s = ReadVar(db, src);
  int64_t p = position, c = count, len = static_cast<int64_t>(s.size());
  if (p < 1 || p > len || c < 0 || p - 1 + c > len) return Finish(db, dst, s, false);
  s.erase(static_cast<size_t>(p - 1), static_cast<size_t>(c));
  return Finish(db, dst, s, false);
}

int WstrReplace(Z8STR_DBTABLE* db, void* dst, void* a, int32_t position, void* b, int32_t count) {
  std::u16string sa = ReadVar(db, a);
  std::u16string sb = ReadVar(db, b);
  int64_t p = position, c = count, len = static_cast<int64_t>(sa.size());
  if (p < 1 || c < 0 || p - 1 + c > len) return Finish(db, dst, sa, false);
  int64_t kept = len - c;
  int64_t room = static_cast<int64_t>(Z8_WSTRING_MAX) - kept;
  if (room < 0) room = 0;
  bool cut = static_cast<int64_t>(sb.size()) > room;
  std::u16string r = sa.substr(0, static_cast<size_t>(p - 1));
  r.append(sb, 0, static_cast<size_t>(room));
  r.append(sa, static_cast<size_t>(p - 1 + c), std::u16string::npos);
  return Finish(db, dst, r, cut);
}
