// The built-in shared-memory drivers: "Z8BusMTSH" shares public variables
// between the tasks of this runtime through one process-wide block, and
// "Z8BusShm2" exchanges variables with other programs through named shared
// memory, each area guarded by its named mutex.
//
// Private areas hold no host pointers: an MTSH slot is an offset into the
// block, a Shm2 group holds a tag of a kernel-side record (its mapping
// and mutex), so a ".hot" image never reaches a live mapping.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_vars.h"
#include "platform/ipc.h"
#include "plugin_util.h"
#include "platform/log.h"
#include "z8/busdrivers.h"
#include "z8/codefile.h"
#include "z8/wstring.h"

using namespace z8plug;
namespace ipc = platform::ipc;

namespace {

// ---- the configuration tree -------------------------------------------------------

// The children of a node (node addresses), at most as many as table 39 can hold.
std::vector<uint32_t> Children(const Z8STR_DBTABLE* db, const Z8DriverNode* node) {
  std::vector<uint32_t> out;
  if (!node) return out;
  const uint64_t limit = z8_table_bytes(&db[Z8T_DRIVERS]) / sizeof(Z8DriverNode);
  for (uint32_t a = node->firstChild; a != 0 && out.size() < limit;) {
    const Z8DriverNode* n = z8_node(db, a);
    if (!n) break;
    out.push_back(a);
    a = n->nextSibling;
  }
  return out;
}

// The private area of the node at `node`, `bytes` long, or null.
template <typename T = uint8_t>
T* AreaAt(const Z8STR_DBTABLE* db, uint32_t node, uint64_t bytes = sizeof(T)) {
  return static_cast<T*>(z8_resolve_n(db, node + sizeof(Z8DriverNode), bytes));
}

// An item's own data of at least `bytes` bytes, or null.
const uint8_t* ItemData(const uint8_t* item, uint32_t dataOffset, uint32_t bytes) {
  if (!item || z8_rd16(item + Z8_ITEM_LENGTH) < dataOffset + bytes) return nullptr;
  return item + dataOffset;
}

const uint8_t* NodeItem(const Z8STR_DBTABLE* db, uint32_t node) {
  const Z8DriverNode* n = z8_node(db, node);
  return n ? z8_item(db, n->item) : nullptr;
}

// Bytes a variable takes in both drivers (0: not exchanged); a STRING takes
// its whole kernel record in MTSH.
uint32_t TypeBytes(uint8_t type) {
  switch (type) {
    case Z8TC_BOOL: case Z8TC_SINT: case Z8TC_USINT: return 1;
    case Z8TC_DINT: case Z8TC_REAL: case Z8TC_TIME: case Z8TC_UDINT: return 4;
    case Z8TC_INT: case Z8TC_UINT: return 2;
    case Z8TC_LINT: case Z8TC_LREAL: case Z8TC_ULINT: return 8;
    default: return 0;
  }
}

// The STRING record of a STRING variable, whole, or null.
Z8String* StringOf(const Z8STR_DBTABLE* db, const DriverVar& v) {
  if (v.type != Z8TC_STRING || !v.p) return nullptr;
  const uint32_t addr = z8_rd32(v.p);
  // A record of the STRING store keeps the maximum the code gave it,
  // whatever else rewrote its first byte.
  if (VmInStringStore(db, addr)) return VmStringRecordAt(db, addr);
  auto* head = static_cast<Z8String*>(z8_resolve_n(db, addr, 2));
  if (!head) return nullptr;
  return static_cast<Z8String*>(z8_resolve_n(db, addr, Z8_STRING_SIZE(head->maxLen)));
}

// ---- MTSH -------------------------------------------------------------------------------

constexpr uint32_t kMtshBytes = 0x10000;

// The private area of an MTSH variable node.
struct MtshVar {
  uint32_t var;       // VM address of the value (of the STRING record)
  uint32_t slot;      // offset of its slot in the block
  uint16_t size;      // 0: not exchanged
  uint8_t shadow[8];  // the value as last exchanged
  uint8_t isString;   // 1: the value is a STRING record
  uint8_t reserved;
};
static_assert(sizeof(MtshVar) == 20);
static_assert(offsetof(MtshVar, slot) == 4 && offsetof(MtshVar, size) == 8 && offsetof(MtshVar, shadow) == 10);

// The block and the one lock of every copy between it and the tasks, so that
// no copy of one task meets a copy of another half done.
std::mutex g_mtshMutex;
uint8_t g_mtshBlock[kMtshBytes];

void Shadow(const uint8_t* value, uint32_t size, uint8_t out[8]) {
  std::memset(out, 0, 8);
  if (size <= 8) {
    std::memcpy(out, value, size);
    return;
  }
  // A longer value: its CRC-16, then its first 4 and next 2 bytes.
  const uint16_t crc = Crc16(value, static_cast<uint16_t>(size));
  std::memcpy(out, &crc, 2);
  std::memcpy(out + 2, value, 6);
}

// The variables of the first subgroup of the first group.
bool MtshVariables(const Z8STR_DBTABLE* db, void* rootArea, std::vector<uint32_t>* vars) {
  const Z8DriverNode* root = z8_node_of(rootArea);
  const std::vector<uint32_t> groups = Children(db, root);
  if (groups.empty()) return false;
  const std::vector<uint32_t> subgroups = Children(db, z8_node(db, groups[0]));
  if (subgroups.empty()) return false;
  *vars = Children(db, z8_node(db, subgroups[0]));
  return true;
}

uint32_t MtshOpen(Z8STR_DBTABLE* db, void* rootArea) {
  std::vector<uint32_t> vars;
  if (!MtshVariables(db, rootArea, &vars)) return 1;
  std::lock_guard<std::mutex> lock(g_mtshMutex);
  uint32_t next = 0;
  for (uint32_t node : vars) {
    auto* m = AreaAt<MtshVar>(db, node);
    if (!m) continue;
    *m = MtshVar{};
    void* area = m;
    DriverVar v;
    if (!LocateDriverVar(db, area, &v)) continue;
    uint32_t size = TypeBytes(v.type);
    uint32_t var = 0;
    if (v.type == Z8TC_STRING) {
      const Z8String* s = StringOf(db, v);
      if (!s) continue;
      size = Z8_STRING_SIZE(s->maxLen);
      var = z8_rd32(v.p);
    } else if (size != 0) {
      var = z8_addr_any(db, v.p);
    }
    if (size == 0 || var == 0) continue;
    if (uint64_t{next} + size > kMtshBytes) {
      TracePrintf("Error: not enough memory for shared variables");
      return 1;
    }
    // The shadow starts as that of an empty value (zero, or an empty STRING
    // of the variable's maximum): a value the task starts with is published
    // at the first exchange, an empty one takes what the block holds.
    m->var = var;
    m->slot = next;
    m->size = static_cast<uint16_t>(size);
    m->isString = v.type == Z8TC_STRING;
    uint8_t empty[Z8_STRING_SIZE(255)] = {};
    if (v.type == Z8TC_STRING) empty[0] = static_cast<uint8_t>(size - 3);
    Shadow(empty, size, m->shadow);
    next += size;
  }
  return 0;
}

// The slot into the VM value: a STRING keeps its own maximum (the length is
// cut to it and the text ends with a zero).
void MtshIntoVm(uint8_t* value, const uint8_t* slot, uint32_t size, bool isString) {
  if (!isString) {
    std::memcpy(value, slot, size);
    return;
  }
  auto* s = reinterpret_cast<Z8String*>(value);
  uint32_t n = slot[1];
  if (n > size - 3) n = size - 3;
  z8_string_assign(s, reinterpret_cast<const char*>(slot + 2), n);
}

void MtshExchange(Z8STR_DBTABLE* db, void* rootArea) {
  std::vector<uint32_t> vars;
  if (!MtshVariables(db, rootArea, &vars)) return;
  std::lock_guard<std::mutex> lock(g_mtshMutex);
  for (uint32_t node : vars) {
    auto* m = AreaAt<MtshVar>(db, node);
    if (!m || m->size == 0 || uint64_t{m->slot} + m->size > kMtshBytes) continue;
    if (m->isString == 1 && m->size < 3) continue;
    auto* value = static_cast<uint8_t*>(z8_resolve_n(db, m->var, m->size));
    if (!value) continue;
    uint8_t* slot = g_mtshBlock + m->slot;
    uint8_t now[8];
    Shadow(value, m->size, now);
    if (std::memcmp(now, m->shadow, 8) != 0) {
      std::memcpy(slot, value, m->size);  // the task changed it
      std::memcpy(m->shadow, now, 8);
    } else {
      MtshIntoVm(value, slot, m->size, m->isString == 1);
      Shadow(value, m->size, m->shadow);
    }
  }
}

// ---- Shm2 -------------------------------------------------------------------------------

const char kShm2Text[] = "Driver Z8BusShm2: Named shared memory V12.0.0";

// Item data of a group (kind 2) and of a variable (kind 4).
struct GroupDef {
  std::string name;
  uint32_t size = 0;
  uint8_t mode = 0;
  uint8_t useMutex = 0;
};
constexpr uint32_t kGroupDefBytes = 70;
constexpr uint32_t kVarDefBytes = 8;

struct VarDef {
  uint32_t offset;
  uint16_t size;
  uint8_t cls;
  uint8_t direction;
};

bool ReadGroupDef(const uint8_t* item, GroupDef* g) {
  const uint8_t* d = ItemData(item, Z8_ITEM_DATA_NARROW, kGroupDefBytes);
  if (!d) return false;
  g->name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 64));
  g->size = z8_rd32(d + 64);
  g->mode = d[68];
  g->useMutex = d[69];
  return true;
}

bool ReadVarDef(const uint8_t* item, VarDef* v) {
  const uint8_t* d = ItemData(item, Z8_ITEM_DATA_WIDE, kVarDefBytes);
  if (!d) return false;
  *v = VarDef{z8_rd32(d), z8_rd16(d + 4), d[6], d[7]};
  return true;
}

// The private area of a group node.
struct Shm2Group {
  uint32_t tag;      // the group's record, 0 without a mapping
  uint32_t reserved; // (no host address of the view is kept here)
  uint8_t useMutex;
  uint8_t pad[3];
};
static_assert(sizeof(Shm2Group) == 12);

// A group's mapping record, kept by the kernel. The area is reached
// through its object's descriptor, never through a view: another program
// may shrink the object while the group is open, and the exchange must then
// skip the group, not fault.
struct MappingRecord {
  std::unique_ptr<ipc::Object> object;
  std::unique_ptr<ipc::Mutex> mutex;
  std::string name;
  uint32_t size = 0;
  bool shrunk = false;          // traced once; the group waits until the area is big enough again
  std::vector<uint8_t> copy;    // the area's bytes as this exchange sees them
  std::vector<std::pair<uint32_t, uint32_t>> reads, writes;  // byte ranges of one exchange
};

struct RecordSlot {
  uint32_t counter = 0;
  const Z8STR_DBTABLE* db = nullptr;
  std::unique_ptr<MappingRecord> record;
};

std::mutex g_recordsMutex;
std::vector<std::unique_ptr<RecordSlot>> g_records;

uint32_t AddRecord(const Z8STR_DBTABLE* db, std::unique_ptr<MappingRecord> record) {
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  size_t i = 0;
  while (i < g_records.size() && g_records[i]->record) ++i;
  if (i == g_records.size()) {
    if (i >= 0xFFFF) return 0;
    g_records.push_back(std::make_unique<RecordSlot>());
  }
  RecordSlot& s = *g_records[i];
  s.db = db;
  s.record = std::move(record);
  return MakeTag(Generation(s.counter), static_cast<uint32_t>(i));
}

// The record of a tag of this machine, or null (a stale or foreign tag).
// Only the machine's own calls use or end its records.
MappingRecord* FindRecord(const Z8STR_DBTABLE* db, uint32_t tag) {
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  int64_t i = TagIndex(tag);
  if (i < 0 || static_cast<size_t>(i) >= g_records.size()) return nullptr;
  RecordSlot& s = *g_records[i];
  if (!s.record || s.db != db || Generation(s.counter) != TagGeneration(tag)) return nullptr;
  return s.record.get();
}

std::unique_ptr<MappingRecord> TakeRecord(const Z8STR_DBTABLE* db, uint32_t tag) {
  if (!FindRecord(db, tag)) return nullptr;
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  RecordSlot& s = *g_records[TagIndex(tag)];
  s.counter++;
  s.db = nullptr;
  return std::move(s.record);
}

void Say(const char* format, const char* name, uint32_t size) {
  StdoutPrintf(format, name, static_cast<unsigned long>(size));
}

std::unique_ptr<MappingRecord> MapGroup(const std::string& name, uint32_t size, ipc::OpenMode mode) {
  if (size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  auto r = std::make_unique<MappingRecord>();
  r->object = ipc::Object::Open(name, size, mode);
  if (!r->object) return nullptr;
  r->mutex = ipc::Mutex::Create(name + ".mutex", nullptr);
  if (!r->mutex) return nullptr;
  r->name = name;
  r->size = size;
  r->copy.assign(size, 0);
  return r;
}

// A new mapping (one that exists already fails); it starts zero, as every
// object that its creator starts fresh.
std::unique_ptr<MappingRecord> ShmCreate(const std::string& name, uint32_t size) {
  Say("Create shared memory (embedded systems): %s, dwSize: %lu\n", name.c_str(), size);
  return MapGroup(name, size, ipc::OpenMode::CreateOnly);
}

// A mapping that another holder keeps, at least `size` bytes long.
std::unique_ptr<MappingRecord> ShmLink(const std::string& name, uint32_t size) {
  Say("Link shared memory (embedded systems): %s, dwSize: %lu\n", name.c_str(), size);
  return MapGroup(name, size, ipc::OpenMode::LinkOnly);
}

// Mapping to VM, through the driver write operations (a locked variable is
// left as it is).
void Shm2ReadVariable(void* area, const uint8_t* at, const VarDef& d, Z8STR_DBTABLE* db) {
  const uint32_t size = d.size;
  if (d.cls == 0 || d.cls == 1) {
    if (size == 8) {
      int64_t v;
      std::memcpy(&v, at, 8);
      DriverWriteLint(db, area, v);
      return;
    }
    if (size != 1 && size != 2 && size != 4) return;
    uint32_t raw = 0;
    std::memcpy(&raw, at, size);
    if (d.cls == 0) {
      const unsigned shift = 32 - 8 * size;
      const auto v = static_cast<int32_t>(raw << shift) >> shift;  // sign-extended
      DriverWriteDint(db, area, v);
    } else {
      DriverWriteUdint(db, area, raw);
    }
  } else if (d.cls == 2) {
    if (size == 4) {
      float f;
      std::memcpy(&f, at, 4);
      DriverWriteAs(db, area, Z8TC_REAL, &f);
    } else if (size == 8) {
      double f;
      std::memcpy(&f, at, 8);
      DriverWriteAs(db, area, Z8TC_LREAL, &f);
    }
  } else if (d.cls == 3) {
    DriverVar v;
    if (!LocateDriverVar(db, area, &v) || v.locked()) return;
    Z8String* s = StringOf(db, v);
    if (!s) return;
    // The other program's text may lack its zero: at most `size` bytes count.
    const auto* text = reinterpret_cast<const char*>(at);
    z8_string_assign(s, text, static_cast<uint32_t>(strnlen(text, size)));
  }
}

// VM to mapping, through the driver read operations.
void Shm2WriteVariable(void* area, uint8_t* at, const VarDef& d, const Z8STR_DBTABLE* db) {
  const uint32_t size = d.size;
  if (d.cls == 0 || d.cls == 1) {
    if (size == 8) {
      const int64_t v = DriverReadLint(db, area);
      std::memcpy(at, &v, 8);
    } else if (size == 1 || size == 2 || size == 4) {
      const uint32_t v = d.cls == 0 ? static_cast<uint32_t>(DriverReadDint(db, area)) : DriverReadUdint(db, area);
      std::memcpy(at, &v, size);  // the low bytes
    }
  } else if (d.cls == 2) {
    if (size == 4) {
      float f = 0;
      DriverReadAs(db, area, Z8TC_REAL, &f);
      std::memcpy(at, &f, 4);
    } else if (size == 8) {
      double f = 0;
      DriverReadAs(db, area, Z8TC_LREAL, &f);
      std::memcpy(at, &f, 8);
    }
  } else if (d.cls == 3 && size > 0) {
    DriverVar v;
    if (!LocateDriverVar(db, area, &v)) return;
    const Z8String* s = StringOf(db, v);
    if (!s) return;
    uint32_t n = s->len < s->maxLen ? s->len : s->maxLen;
    if (n > size - 1) n = size - 1;
    std::memcpy(at, s->text, n);
    at[n] = 0;
  }
}

// Calls `fn(node, area, def)` for every variable of the group whose place
// lies inside the group's `size` bytes.
template <typename Fn>
void ForEachVariable(Z8STR_DBTABLE* db, uint32_t group, uint32_t size, Fn fn) {
  for (uint32_t sub : Children(db, z8_node(db, group))) {
    for (uint32_t node : Children(db, z8_node(db, sub))) {
      VarDef d;
      if (!ReadVarDef(NodeItem(db, node), &d) || d.size == 0) continue;
      if (uint64_t{d.offset} + d.size > size) continue;
      uint8_t* shadow = AreaAt(db, node, d.size);
      if (!shadow) continue;
      fn(node, shadow, d);
    }
  }
}

void Shm2Open(Z8STR_DBTABLE* db, void* rootArea) {
  for (uint32_t group : Children(db, z8_node_of(rootArea))) {
    auto* g = AreaAt<Shm2Group>(db, group);
    if (!g) continue;
    *g = Shm2Group{};
    GroupDef def;
    if (!ReadGroupDef(NodeItem(db, group), &def)) {
      TracePrintf("Cannot create or link to shared memory");
      continue;
    }
    g->useMutex = def.useMutex;
    std::unique_ptr<MappingRecord> r;
    switch (def.mode) {
      case 0:
        r = ShmLink(def.name, def.size);
        // An area that another program holds locked past the open's
        // deadline cannot be created either.
        if (!r && errno != ETIMEDOUT) r = ShmCreate(def.name, def.size);
        break;
      case 1: r = ShmLink(def.name, def.size); break;
      case 2: r = ShmCreate(def.name, def.size); break;
      default: continue;  // any other mode opens nothing
    }
    if (!r) {
      TracePrintf("Cannot create or link to shared memory");
      continue;
    }
    // Variables that would reach past the group's end are left out.
    for (uint32_t sub : Children(db, z8_node(db, group))) {
      for (uint32_t node : Children(db, z8_node(db, sub))) {
        VarDef d;
        if (!ReadVarDef(NodeItem(db, node), &d) || uint64_t{d.offset} + d.size <= def.size) continue;
        TracePrintf("Shared memory %s: the variable at offset %u (%u bytes) lies outside its %u bytes",
                    def.name.c_str(), d.offset, d.size, def.size);
      }
    }
    g->tag = AddRecord(db, std::move(r));
  }
}

// Sorted byte ranges, each joined with the next when at most `gap` bytes
// lie between them.
void MergeRanges(std::vector<std::pair<uint32_t, uint32_t>>* ranges, uint32_t gap) {
  std::sort(ranges->begin(), ranges->end());
  size_t out = 0;
  for (size_t i = 0; i < ranges->size(); ++i) {
    const auto [from, to] = (*ranges)[i];
    if (out > 0 && uint64_t{from} <= uint64_t{(*ranges)[out - 1].second} + gap) {
      (*ranges)[out - 1].second = std::max((*ranges)[out - 1].second, to);
    } else {
      (*ranges)[out++] = {from, to};
    }
  }
  ranges->resize(out);
}

// A shrunk area is traced once; its group then waits.
void Shrunk(MappingRecord* r) {
  if (r->shrunk) return;
  r->shrunk = true;
  TracePrintf("Shared memory %s is smaller than its %u bytes: its variables are not exchanged until it is that big "
              "again",
              r->name.c_str(), r->size);
}

// One group's exchange: the variables' bytes are read from the area (in a
// few ranges), exchanged in the record's copy in node order, and the bytes
// the machine wrote go back. A peer may shrink the area at any moment: the
// group then waits until the area is big enough again.
void ExchangeGroup(Z8STR_DBTABLE* db, uint32_t group, MappingRecord* r) {
  if (r->object->SizeNow() < static_cast<int64_t>(r->size)) return Shrunk(r);
  r->shrunk = false;
  r->reads.clear();
  r->writes.clear();
  ForEachVariable(db, group, r->size,
                  [&](uint32_t, uint8_t*, const VarDef& d) { r->reads.emplace_back(d.offset, d.offset + d.size); });
  MergeRanges(&r->reads, 64);
  for (const auto& [from, to] : r->reads) {
    if (!r->object->ReadAt(from, r->copy.data() + from, to - from)) return Shrunk(r);
  }
  ForEachVariable(db, group, r->size, [&](uint32_t, uint8_t* shadow, const VarDef& d) {
    uint8_t* at = r->copy.data() + d.offset;
    void* area = shadow;
    bool wrote = false;
    switch (d.direction) {
      case 0: Shm2ReadVariable(area, at, d, db); break;
      case 1:
        Shm2WriteVariable(area, at, d, db);
        wrote = true;
        break;
      case 2:
        if (std::memcmp(at, shadow, d.size) == 0) {
          Shm2WriteVariable(area, at, d, db);  // nobody else changed it since the last cycle
          wrote = true;
        } else {
          Shm2ReadVariable(area, at, d, db);
        }
        std::memcpy(shadow, at, d.size);
        break;
      default: break;
    }
    if (wrote) r->writes.emplace_back(d.offset, d.offset + d.size);
  });
  MergeRanges(&r->writes, 0);  // only what the machine wrote: the bytes between are the other programs'
  for (const auto& [from, to] : r->writes) {
    if (!r->object->WriteAt(from, r->copy.data() + from, to - from)) return Shrunk(r);
  }
}

void Shm2Exchange(Z8STR_DBTABLE* db, void* rootArea) {
  for (uint32_t group : Children(db, z8_node_of(rootArea))) {
    auto* g = AreaAt<Shm2Group>(db, group);
    MappingRecord* r = g ? FindRecord(db, g->tag) : nullptr;
    if (!r) continue;
    // The wait is bounded; a time-out does not skip the exchange.
    const bool locked = g->useMutex == 1 && r->mutex->Wait(1000);
    ExchangeGroup(db, group, r);
    if (locked) r->mutex->Release();
  }
}

void Shm2Close(Z8STR_DBTABLE* db, void* rootArea) {
  for (uint32_t group : Children(db, z8_node_of(rootArea))) {
    auto* g = AreaAt<Shm2Group>(db, group);
    if (!g || g->tag == 0) continue;
    std::unique_ptr<MappingRecord> r = TakeRecord(db, g->tag);
    g->tag = 0;
    if (!r) continue;
    StdoutPrintf("Close shared memory (embedded systems)\n");
    r.reset();  // the object and the mutex close with the record
  }
}

// Private bytes of a Shm2 item: 12 for a group, the size of a variable.
uint32_t Shm2ItemBytes(uint16_t kind, const uint8_t* item) {
  if (kind == Z8ITEM_GROUP) return sizeof(Shm2Group);
  if (kind != Z8ITEM_VARIABLE) return 0;
  VarDef d;
  return ReadVarDef(item, &d) ? d.size : 0;
}

}  // namespace

void MtshClearBlock() {
  std::lock_guard<std::mutex> lock(g_mtshMutex);
  std::memset(g_mtshBlock, 0, sizeof(g_mtshBlock));
}

uint32_t MtshDriverHandler(uint16_t command, uint16_t, Z8STR_DBTABLE* db, uint16_t kind, void* area, uint32_t,
                           const char**) {
  switch (command) {
    case Z8DRV_SIZE:
    case Z8DRV_PLACE:
      return kind == Z8ITEM_VARIABLE ? sizeof(MtshVar) : 0;
    case Z8DRV_OPEN:
      TracePrintf("Shared memory for public global variables: bi-directional exchanges");
      return db && area ? MtshOpen(db, area) : 1;
    case Z8DRV_EXCHANGE:
      if (db && area) MtshExchange(db, area);
      return 0;
    default:
      return 0;
  }
}

uint32_t Shm2DriverHandler(uint16_t command, uint16_t, Z8STR_DBTABLE* db, uint16_t kind, void* area, uint32_t,
                           const char** text) {
  switch (command) {
    case Z8DRV_SIZE: {
      // The item's data comes in the last argument, the item itself just
      // before it (the manager hands item + 16 for a variable).
      const auto* data = reinterpret_cast<const uint8_t*>(text);
      if (kind != Z8ITEM_VARIABLE) return Shm2ItemBytes(kind, nullptr);
      return data ? Shm2ItemBytes(kind, data - Z8_ITEM_DATA_WIDE) : 0;
    }
    case Z8DRV_PLACE:
      return db && area ? Shm2ItemBytes(kind, z8_node_item(db, area)) : 0;
    case Z8DRV_OPEN:
      TracePrintf("%s", kShm2Text);
      if (db && area) Shm2Open(db, area);
      return 0;
    case Z8DRV_CLOSE:
      if (db && area) Shm2Close(db, area);
      return 0;
    case Z8DRV_EXCHANGE:
      if (db && area) Shm2Exchange(db, area);
      return 0;
    case Z8DRV_TEXT:
      if (text) *text = kShm2Text;
      return 0;
    default:
      return 0;
  }
}
