#include "z8/busdrivers.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dynlib.h"
#include "platform/paths.h"
#include "plugin_util.h"
#include "platform/log.h"
#include "z8/database.h"
#include "z8/registry.h"

using namespace z8plug;

// ---- Driver table: the two built-in drivers, then the plug-in cache --------------

namespace {

constexpr unsigned kBuiltinDrivers = 2;
constexpr unsigned kDriverSlots = kBuiltinDrivers + kIoDriverCacheSize;
constexpr size_t kPathMax = 260;
constexpr size_t kDriverNameMax = 15;  // the 16-byte name field with its zero

struct DriverSlot {
  void* module;
  BusDriverEntry entry;
  char path[kPathMax];
};

std::mutex g_driverMutex;
DriverSlot g_drivers[kDriverSlots] = {{nullptr, MtshDriverHandler, ""}, {nullptr, Shm2DriverHandler, ""}};
uint32_t g_driverEpoch = 0;

uint16_t DriverGeneration() { return Generation(g_driverEpoch + 0x5A5Au); }

std::string Upper(const char* name) {
  std::string s = name;
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Slot of a plug-in driver (loaded when needed), or -1. The caller holds the lock.
int LoadDriverSlot(const char* name) {
  const std::string upper = Upper(name);
  const std::string folder = PluginFolder();
  const std::string path = folder + "/" + upper + ".DLL";
  if (path.size() >= kPathMax) return -1;
  int free = -1;
  for (unsigned i = kBuiltinDrivers; i < kDriverSlots; ++i) {
    if (g_drivers[i].module && path == g_drivers[i].path) return static_cast<int>(i);
    if (!g_drivers[i].module && free < 0) free = static_cast<int>(i);
  }
  if (free < 0) return -1;
  void* module = platform::LoadLibrary(path);
  if (!module && upper == "RUVE_TEVRIN") module = platform::LoadLibrary(folder + "/ruve_tevrin_dummy.DLL");
  if (!module) {
    StderrPrintf("%s\n", platform::LibraryError().c_str());
    return -1;
  }
  auto entry = reinterpret_cast<BusDriverEntry>(platform::GetProcAddress(module, upper.c_str()));
  if (!entry) {
    platform::FreeLibrary(module);
    return -1;
  }
  if (auto set = reinterpret_cast<SetTracePrintFunctionProc>(
          platform::GetProcAddress(module, "SetTracePrintFunction"))) {
    set(DriverTracePrint);
  }
  DriverSlot& s = g_drivers[free];
  s.module = module;
  s.entry = entry;
  std::snprintf(s.path, sizeof(s.path), "%s", path.c_str());
  return free;
}

// Driver names come from downloaded code: only a plain name (letters,
// digits, '_', as many as the name field holds) can name a plug-in, so that
// no name reaches a library outside the plug-in folder.
bool PluginName(const char* name) { return name && platform::IsPlainName(name, kDriverNameMax); }

int ResolveDriverSlot(const char* name) {
  if (!name) return -1;
  if (std::strcmp(name, "Z8BusMTSH") == 0) return 0;
  if (std::strcmp(name, "Z8BusShm2") == 0) return 1;
  if (!PluginName(name)) return -1;
  std::lock_guard<std::mutex> lock(g_driverMutex);
  return LoadDriverSlot(name);
}

BusDriverEntry SlotEntry(int slot) {
  if (slot < 0) return nullptr;
  std::lock_guard<std::mutex> lock(g_driverMutex);
  return g_drivers[slot].entry;
}

// Machines whose drivers are open, or being sized or opened: while there
// are any, the driver plug-ins stay loaded.
std::atomic<int> g_driverUsers{0};

class DriverUse {
 public:
  DriverUse() { g_driverUsers.fetch_add(1); }
  ~DriverUse() {
    if (!kept_) g_driverUsers.fetch_sub(1);
  }
  DriverUse(const DriverUse&) = delete;
  DriverUse& operator=(const DriverUse&) = delete;
  // The use passes to an open session, which ends it.
  void Keep() { kept_ = true; }

 private:
  bool kept_ = false;
};

}  // namespace

BusDriverEntry ResolveBusDriver(const char* name) { return SlotEntry(ResolveDriverSlot(name)); }

BusDriverEntry LoadIoDriverDll(const char* name) {
  if (!PluginName(name)) return nullptr;
  std::lock_guard<std::mutex> lock(g_driverMutex);
  int slot = LoadDriverSlot(name);
  return slot < 0 ? nullptr : g_drivers[slot].entry;
}

bool FreeIoDriverDlls() {
  std::lock_guard<std::mutex> lock(g_driverMutex);
  if (g_driverUsers.load() > 0) return false;
  for (unsigned i = kBuiltinDrivers; i < kDriverSlots; ++i) {
    platform::FreeLibrary(g_drivers[i].module);
    g_drivers[i] = DriverSlot{};
  }
  ++g_driverEpoch;
  return true;
}

uint32_t BusDriverEntryTag(BusDriverEntry entry) {
  if (!entry) return 0;
  std::lock_guard<std::mutex> lock(g_driverMutex);
  for (unsigned i = 0; i < kDriverSlots; ++i) {
    if (g_drivers[i].entry == entry) return MakeTag(DriverGeneration(), i);
  }
  return 0;
}

BusDriverEntry BusDriverEntryOf(uint32_t tag) {
  int64_t i = TagIndex(tag);
  if (i < 0 || i >= kDriverSlots) return nullptr;
  std::lock_guard<std::mutex> lock(g_driverMutex);
  return TagGeneration(tag) == DriverGeneration() ? g_drivers[i].entry : nullptr;
}

int32_t DriverTracePrint(const char* text) {
  if (!text) text = "";
  TracePrintf("%s\n", text);
  LogPrintf(1, "%s\n", text);
  return 0;
}

// ---- Open state per virtual machine ---------------------------------------------------

namespace {

struct OpenDriver {
  BusDriverEntry entry;
  uint32_t root;  // VM address of the root node
  uint16_t version;
};

struct Session {
  uint32_t counter = 0;
  bool used = false;
  const Z8STR_DBTABLE* db = nullptr;
  std::vector<OpenDriver> drivers;
};

std::mutex g_sessionMutex;
std::vector<std::unique_ptr<Session>> g_sessions;

Z8DriverTableHead* Head(const Z8STR_DBTABLE* db) {
  if (!db || z8_table_bytes(&db[Z8T_DRIVERS]) < sizeof(Z8DriverTableHead)) return nullptr;
  return static_cast<Z8DriverTableHead*>(z8_resolve_n(db, db[Z8T_DRIVERS].data, sizeof(Z8DriverTableHead)));
}

// The record of the drivers this machine has open, or null. Only the
// machine's own calls (serialised by its task) change its record, so the
// caller may read it after the lookup.
Session* FindSession(const Z8STR_DBTABLE* db) {
  Z8DriverTableHead* head = Head(db);
  if (!head || head->openTag == 0) return nullptr;
  const uint32_t tag = head->openTag;
  std::lock_guard<std::mutex> lock(g_sessionMutex);
  int64_t i = TagIndex(tag);
  if (i < 0 || static_cast<size_t>(i) >= g_sessions.size()) return nullptr;
  Session* s = g_sessions[i].get();
  if (!s->used || s->db != db || Generation(s->counter) != TagGeneration(tag)) return nullptr;
  return s;
}

// Takes the open drivers out of the machine's record and ends it.
bool EndSession(Z8STR_DBTABLE* db, std::vector<OpenDriver>* out) {
  Session* s = FindSession(db);
  if (!s) return false;
  std::lock_guard<std::mutex> lock(g_sessionMutex);
  *out = std::move(s->drivers);
  s->drivers.clear();
  s->used = false;
  s->db = nullptr;
  s->counter++;
  Head(db)->openTag = 0;
  return true;
}

uint32_t NewSession(const Z8STR_DBTABLE* db, std::vector<OpenDriver> drivers) {
  std::lock_guard<std::mutex> lock(g_sessionMutex);
  size_t i = 0;
  while (i < g_sessions.size() && g_sessions[i]->used) ++i;
  if (i == g_sessions.size()) {
    if (i >= 0xFFFF) return 0;
    g_sessions.push_back(std::make_unique<Session>());
  }
  Session& s = *g_sessions[i];
  s.used = true;
  s.db = db;
  s.drivers = std::move(drivers);
  return MakeTag(Generation(s.counter), static_cast<uint32_t>(i));
}

void* RootArea(const Z8STR_DBTABLE* db, uint32_t root) {
  return root ? z8_resolve_n(db, root + sizeof(Z8DriverNode), 0) : nullptr;
}

void CloseAll(Z8STR_DBTABLE* db, const std::vector<OpenDriver>& drivers) {
  for (const OpenDriver& d : drivers) {
    d.entry(Z8DRV_CLOSE, d.version, db, Z8ITEM_CONFIG, RootArea(db, d.root), 0, nullptr);
  }
}

}  // namespace

bool BusDriversAreOpen(const Z8STR_DBTABLE* db) { return FindSession(db) != nullptr; }

void BusDriversClose(Z8STR_DBTABLE* db) {
  std::vector<OpenDriver> drivers;
  if (!EndSession(db, &drivers)) return;
  CloseAll(db, drivers);
  g_driverUsers.fetch_sub(1);  // the session's use ends once its drivers are closed
}

void BusDriversExchange(Z8STR_DBTABLE* db, uint32_t clock) {
  const Session* s = FindSession(db);
  if (!s) return;
  for (const OpenDriver& d : s->drivers) {
    d.entry(Z8DRV_EXCHANGE, d.version, db, Z8ITEM_CONFIG, RootArea(db, d.root), clock, nullptr);
  }
}

// ---- Driver definitions of the code ---------------------------------------------------------

namespace {

struct DriverDefRec {
  size_t nameOff;
  std::string name;
  uint32_t items;
};

struct Item {
  size_t off;
  uint16_t kind;  // 0 for kinds the manager skips
};

// Records {u32 item list, char name[16]} of extension word 7 until an offset of 0.
std::vector<DriverDefRec> ReadDriverDefs(const CodeImage& code) {
  std::vector<DriverDefRec> out;
  if (ExtCount(code) < 5) return out;
  size_t off = ExtWord(code, 7);
  if (off == 0) return out;
  for (uint32_t i = 0; i < 0xFFFF; ++i) {
    size_t rec = off + 20u * i;
    if (!code.has(rec, sizeof(Z8DriverDef))) break;
    uint32_t items = code.u32(rec, nullptr);
    if (items == 0) break;
    out.push_back({rec + 4, CodeText(code, rec + 4, 16), items});
  }
  return out;
}

// The item chain: each item lies whole in the image; the chain ends at a
// length of 0 or at the first item that does not. An item too short for the
// fields of its kind is skipped like an unknown kind.
std::vector<Item> ReadItems(const CodeImage& code, uint32_t first) {
  std::vector<Item> out;
  size_t p = first;
  while (code.has(p, 2)) {
    uint16_t len = code.u16(p, nullptr);
    if (len == 0 || len < 4 || !code.has(p, len)) break;
    uint16_t kind = code.u16(p + 2, nullptr);
    size_t need = kind == Z8ITEM_CONFIG ? Z8_ITEM_VERSION + 2 : kind == Z8ITEM_VARIABLE ? Z8_ITEM_DATA_WIDE : 4;
    if (kind < Z8ITEM_CONFIG || kind > Z8ITEM_VARIABLE || len < need) kind = 0;
    out.push_back({p, kind});
    p += len;
  }
  return out;
}

uint16_t DataVersion(const CodeImage& code, const std::vector<Item>& items) {
  for (const Item& it : items) {
    if (it.kind == Z8ITEM_CONFIG) return code.u16(it.off + Z8_ITEM_VERSION, nullptr);
  }
  return 0;
}

// The item's own data, or null when the item is too short to hold any (its
// data would lie outside it) or the data would start at the image's end.
const char** ItemData(const CodeImage& code, const Item& it) {
  const uint32_t dataOffset = z8_item_data_offset(it.kind);
  if (code.u16(it.off, nullptr) < dataOffset) return nullptr;
  size_t at = it.off + dataOffset;
  if (at >= code.size) return nullptr;
  return reinterpret_cast<const char**>(const_cast<uint8_t*>(code.data + at));
}

// Places one driver's nodes from `pos` on; answers the root node's address
// (0 without a root) and clears `fits` when table 39 is too small.
uint32_t BuildTree(Z8STR_DBTABLE* db, const CodeImage& code, BusDriverEntry entry, uint16_t version,
                   const std::vector<Item>& items, uint64_t& pos, bool& fits) {
  auto* base = static_cast<uint8_t*>(z8_table(db, Z8T_DRIVERS));
  const uint64_t bytes = z8_table_bytes(&db[Z8T_DRIVERS]);
  const uint32_t baseAddr = db[Z8T_DRIVERS].data;
  auto nodeAt = [&](uint32_t addr) { return reinterpret_cast<Z8DriverNode*>(base + (addr - baseAddr)); };
  uint32_t root = 0, group = 0, subgroup = 0;
  std::unordered_map<uint32_t, uint32_t> lastChild;
  for (const Item& it : items) {
    uint32_t parent = 0;
    switch (it.kind) {
      case Z8ITEM_CONFIG:
        if (root) continue;
        break;
      case Z8ITEM_GROUP: parent = root; break;
      case Z8ITEM_SUBGROUP: parent = group; break;
      case Z8ITEM_VARIABLE: parent = subgroup; break;
      default: continue;
    }
    if (it.kind != Z8ITEM_CONFIG && parent == 0) continue;
    if (pos + sizeof(Z8DriverNode) > bytes) {
      fits = false;
      return 0;
    }
    const uint32_t node = baseAddr + static_cast<uint32_t>(pos);
    Z8DriverNode* hdr = nodeAt(node);
    hdr->parent = parent;
    hdr->item = CodeAddr(db, code, it.off);
    uint64_t size = Round8(entry(Z8DRV_PLACE, version, db, it.kind, hdr + 1, 0, nullptr));
    if (pos + sizeof(Z8DriverNode) + size > bytes) {
      fits = false;
      return 0;
    }
    if (parent) {
      uint32_t& last = lastChild[parent];
      if (last) nodeAt(last)->nextSibling = node;
      else nodeAt(parent)->firstChild = node;
      last = node;
    }
    pos += sizeof(Z8DriverNode) + size;
    if (it.kind == Z8ITEM_CONFIG) root = node;
    else if (it.kind == Z8ITEM_GROUP) group = node;
    else if (it.kind == Z8ITEM_SUBGROUP) subgroup = node;
  }
  return root;
}

}  // namespace

uint32_t BusDriversMemorySize(const CodeImage& code) {
  DriverUse use;
  uint64_t total = sizeof(Z8DriverTableHead);
  for (const DriverDefRec& def : ReadDriverDefs(code)) {
    BusDriverEntry entry = ResolveBusDriver(def.name.c_str());
    if (!entry) continue;
    std::vector<Item> items = ReadItems(code, def.items);
    const uint16_t version = DataVersion(code, items);
    total += sizeof(Z8DriverRecord);
    for (const Item& it : items) {
      if (it.kind == 0) continue;
      uint32_t answer = entry(Z8DRV_SIZE, version, nullptr, it.kind, nullptr, 0, ItemData(code, it));
      total += sizeof(Z8DriverNode) + Round8(answer);
    }
  }
  return Saturate32(total);
}

uint32_t BusDriversOpen(Z8STR_DBTABLE* db, const CodeImage& code) {
  if (!db) return 0;
  BusDriversClose(db);
  DriverUse use;
  const std::vector<DriverDefRec> defs = ReadDriverDefs(code);
  Z8DriverTableHead* head = Head(db);
  if (defs.empty()) {
    if (head) *head = Z8DriverTableHead{};
    return 0;
  }
  // An unresolved driver halts the machine before anything is placed: table
  // 39 was sized for the drivers that resolve, so it has no room for its record.
  for (const DriverDefRec& def : defs) {
    if (ResolveDriverSlot(def.name.c_str()) < 0) {
      if (head) *head = Z8DriverTableHead{static_cast<uint16_t>(defs.size()), 0, 0};
      SetHalt(db);
      VmAddMissingName(db, def.name.c_str());
      return 0;
    }
  }
  auto* base = static_cast<uint8_t*>(z8_table(db, Z8T_DRIVERS));
  const uint64_t bytes = z8_table_bytes(&db[Z8T_DRIVERS]);
  uint64_t pos = sizeof(Z8DriverTableHead) + sizeof(Z8DriverRecord) * defs.size();
  if (!head || !base || pos > bytes) return 1;
  std::memset(base, 0, bytes);
  head->count = static_cast<uint16_t>(defs.size());

  struct Resolved {
    BusDriverEntry entry;
    std::vector<Item> items;
    uint16_t version;
  };
  std::vector<Resolved> resolved;
  for (size_t i = 0; i < defs.size(); ++i) {
    int slot = ResolveDriverSlot(defs[i].name.c_str());
    if (slot < 0) {
      SetHalt(db);
      VmAddMissingName(db, defs[i].name.c_str());
      return 0;
    }
    auto* rec = reinterpret_cast<Z8DriverRecord*>(base + sizeof(Z8DriverTableHead) + sizeof(Z8DriverRecord) * i);
    Resolved r{nullptr, ReadItems(code, defs[i].items), 0};
    {
      std::lock_guard<std::mutex> lock(g_driverMutex);
      r.entry = g_drivers[slot].entry;
      rec->entry = MakeTag(DriverGeneration(), static_cast<uint32_t>(slot));
    }
    r.version = DataVersion(code, r.items);
    rec->name = CodeAddr(db, code, defs[i].nameOff);
    rec->version = r.version;
    resolved.push_back(std::move(r));
  }

  std::vector<OpenDriver> drivers;
  for (size_t i = 0; i < resolved.size(); ++i) {
    bool fits = true;
    uint32_t root = BuildTree(db, code, resolved[i].entry, resolved[i].version, resolved[i].items, pos, fits);
    if (!fits || root == 0) return 1;
    auto* rec = reinterpret_cast<Z8DriverRecord*>(base + sizeof(Z8DriverTableHead) + sizeof(Z8DriverRecord) * i);
    rec->root = root;
    drivers.push_back({resolved[i].entry, root, resolved[i].version});
  }

  uint32_t result = 0;
  for (const OpenDriver& d : drivers) {
    result |= d.entry(Z8DRV_OPEN, d.version, db, Z8ITEM_CONFIG, RootArea(db, d.root), 0, nullptr);
  }
  if (result != 0) {
    CloseAll(db, drivers);
    return result;
  }
  uint32_t tag = NewSession(db, drivers);
  if (tag == 0) {
    CloseAll(db, drivers);
    return 1;
  }
  use.Keep();
  head->openTag = tag;
  return 0;
}
