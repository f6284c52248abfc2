/*
 * Keeps the list of block classes and turns it into a machine's block tables. Names from the
 * installed library and the plug-ins are copied into one fixed store, and FbRegistryWalk runs a
 * command over them, gathering the result in a walk record. InitBlockClasses fills the class table
 * from that walk; BindBlockInstances reads this table and so has to run after it. BindBlockClasses
 * binds the called functions by name. The tables hold handler tags in place of pointers, and
 * FbHandlerOf gives null for tags made before the last reset.
 */
#include "z8/registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plugin_util.h"
#include "plugin_users.h"
#include "registry_names.h"

using namespace z8plug;

// ---- Names ----------------------------------------------------------------------

namespace z8plug {

namespace {

// InitBlockClasses maps this store into each machine as its registry region, so the class names in
// machine tables are addresses into it. That is why it is a fixed object and not a growing
// container.
RegistryNames g_names;
PluginBlock g_pluginBlocks[kFbPluginNameMax];
// Number of used entries, counted from 0, in both g_pluginBlocks and g_names.plugin; the two
// arrays share one index.
unsigned g_pluginBlockCount = 0;

}  // namespace

// Clearing the whole slot first guarantees the closing zero: at most kFbNameLength - 1 bytes are
// copied, so a longer name is cut. A null name leaves the slot empty.
void StoreName(char* slot, const char* name) {
  std::memset(slot, 0, kFbNameLength);
  if (name) std::memcpy(slot, name, strnlen(name, kFbNameLength - 1));
}

// Each name keeps the index of its library row, since FbRegistryWalk pairs names.builtin[i] with
// library.builtins[i]. Rows without a name clear what an earlier library left there.
void StoreLibraryNames(const Z8Library& library) {
  for (unsigned i = 0; i < kFbBuiltinCount; ++i) StoreName(g_names.builtin[i], library.builtins[i].name);
  for (unsigned i = 0; i < Z8_NAMED_FUNCTION_MAX; ++i) StoreName(g_names.named[i], library.namedFunctions[i].name);
}

RegistryNames& Names() { return g_names; }

PluginBlock* PluginBlocks() { return g_pluginBlocks; }
unsigned& PluginBlockCount() { return g_pluginBlockCount; }

}  // namespace z8plug

unsigned FbPluginNameCount() { return g_pluginBlockCount; }

const char* FbPluginName(unsigned i) { return i < g_pluginBlockCount ? Names().plugin[i] : nullptr; }

// ---- Handler tags -------------------------------------------------------------------

namespace {

constexpr unsigned kHandlerMax = 1024;

// A slot counts as valid while its generation equals the one in the tag. Both fields are atomic
// because FbHandlerOf reads them without the mutex.
struct HandlerSlot {
  std::atomic<BlockHandler> fn{nullptr};
  std::atomic<uint16_t> gen{0};
};

HandlerSlot g_handlers[kHandlerMax];
std::mutex g_handlerMutex;
// Finds the slot of a handler already seen, so that one handler keeps one tag until the next
// reset.
std::unordered_map<BlockHandler, unsigned> g_handlerIndex;
unsigned g_handlerCount = 0;
// Goes up with each reset and feeds the generation, so a reused slot gets a different tag than
// before.
uint32_t g_handlerEpoch = 0;

}  // namespace

// Returns the handler's existing tag or gives it the next free slot. With generation 0x1234, slot
// 0 yields 0x12340001. The answer is 0 for a null handler and once all 1024 slots are taken.
uint32_t FbHandlerTag(BlockHandler handler) {
  if (!handler) return 0;
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  auto it = g_handlerIndex.find(handler);
  if (it != g_handlerIndex.end()) return MakeTag(g_handlers[it->second].gen.load(), it->second);
  if (g_handlerCount >= kHandlerMax) return 0;
  unsigned i = g_handlerCount++;
  uint16_t gen = Generation(g_handlerEpoch);
  // The pointer is written before the generation is released; a reader that sees the new
  // generation therefore also sees the pointer.
  g_handlers[i].fn.store(handler, std::memory_order_relaxed);
  g_handlers[i].gen.store(gen, std::memory_order_release);
  g_handlerIndex[handler] = i;
  return MakeTag(gen, i);
}

// Takes no lock. Tag 0 gives index -1 and so null, as does an index beyond the slots or a
// generation that no longer matches.
BlockHandler FbHandlerOf(uint32_t tag) {
  int64_t i = TagIndex(tag);
  if (i < 0 || i >= kHandlerMax) return nullptr;
  if (g_handlers[i].gen.load(std::memory_order_acquire) != TagGeneration(tag)) return nullptr;
  return g_handlers[i].fn.load(std::memory_order_relaxed);
}

namespace z8plug {

void ResetHandlerTags() {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  for (unsigned i = 0; i < g_handlerCount; ++i) {
    // The generation goes first, so that new lookups fail before the pointer is cleared.
    // Generation() does not produce 0, so no issued tag matches an emptied slot.
    g_handlers[i].gen.store(0, std::memory_order_release);
    g_handlers[i].fn.store(nullptr, std::memory_order_relaxed);
  }
  g_handlerCount = 0;
  g_handlerIndex.clear();
  ++g_handlerEpoch;
}

}  // namespace z8plug

// ---- Walk -------------------------------------------------------------------------------

namespace {

// Puts a question about the class itself, such as its size or number, which the handler has to
// answer without a machine or data.
uint32_t Ask(BlockHandler h, uint16_t command) { return h(command, nullptr, nullptr, nullptr, nullptr); }

// Adds the class at the used end of table 12. When the table has no further element, the class is
// left out silently.
void AppendClass(const char* name, BlockHandler h, Z8STR_DBTABLE* db) {
  if (!db) return;
  uint16_t n = db[Z8T_CLASSES].usedEnd;
  auto* e = Record<Z8KnownClass>(db, Z8T_CLASSES, n);
  if (!e) return;
  *e = Z8KnownClass{};
  // The name has to be the copy in the registry store; a pointer into the library's own row would
  // lie outside the region this address is made for.
  e->name = z8_addr_of(db, Z8_REGION_REGISTRY, name);
  // Sizes are rounded up to 8 so that data placed one after another stays aligned: 13 becomes 16.
  // The mask matters only after saturation, where 0xFFFFFFFF becomes 0xFFFFFFF8.
  e->classBytes = Saturate32(Round8(Ask(h, Z8FB_CLASS_SIZE))) & ~7u;
  e->instanceBytes = Saturate32(Round8(Ask(h, Z8FB_INSTANCE_SIZE))) & ~7u;
  e->handler = FbHandlerTag(h);
  e->flags = 1;
  db[Z8T_CLASSES].usedEnd = static_cast<uint16_t>(n + 1);
}

}  // namespace

void FbRegistryStep(const char* name, BlockHandler handler, uint16_t command, FbWalkRecord* rec,
                    int* cont) {
  if (!handler || !rec) return;
  switch (command) {
    case FBW_COUNT:
      rec->count++;
      break;
    case FBW_APPEND:
      AppendClass(name, handler, rec->db);
      break;
    case FBW_DATA_TOTAL:
      rec->total += Round8(Ask(handler, Z8FB_CLASS_SIZE));
      break;
    case FBW_SIZE_INSTANCE: {
      // A nonzero class number decides alone; the name is compared only when the number is 0.
      bool match = rec->classNumber != 0 ? Ask(handler, Z8FB_CLASS_NUMBER) == rec->classNumber
                                         : (rec->name && name && std::strcmp(name, rec->name) == 0);
      if (match) {
        rec->total += Round8(Ask(handler, Z8FB_INSTANCE_SIZE));
        // Ends the walk at the first match, so a later class with the same name or number is not
        // added as well.
        if (cont) *cont = 0;
      }
      break;
    }
    case FBW_BIND:
      if (rec->name && name && std::strcmp(name, rec->name) == 0) {
        // The first handler of that name wins. If none matches, the record's handler stays as the
        // caller set it.
        rec->handler = handler;
        if (cont) *cont = 0;
      }
      break;
    default:
      break;
  }
}

// Runs one command over the built-ins, or over the named functions followed by the plug-ins.
// Because of that order a named function hides a plug-in of the same name. Returns 0 when a step
// stopped the walk and 1 when it ran to the end.
int FbRegistryWalk(uint16_t command, FbWalkRecord* rec, int part) {
  RegistryNames& names = Names();
  int cont = 1;
  const Z8Library& library = InstalledLibrary();
  if (part == FB_PART_BUILTIN) {
    for (unsigned i = 0; i < kFbBuiltinCount && cont; ++i) {
      const FbBuiltinEntry& e = library.builtins[i];
      if (e.name && e.handler) FbRegistryStep(names.builtin[i], e.handler, command, rec, &cont);
    }
    return cont;
  }
  for (unsigned i = 0; i < Z8_NAMED_FUNCTION_MAX && cont; ++i) {
    const NamedFunctionRow& e = library.namedFunctions[i];
    if (e.name && e.handler) FbRegistryStep(names.named[i], e.handler, command, rec, &cont);
  }
  for (unsigned i = 0; i < g_pluginBlockCount && cont; ++i) {
    if (g_pluginBlocks[i].handler)
      FbRegistryStep(names.plugin[i], g_pluginBlocks[i].handler, command, rec, &cont);
  }
  return cont;
}

// Built-ins are searched before named functions, and a row without an argument list does not end
// the search. Plug-in blocks are not looked at, so a handler found only there gives null.
const char* FbArgList(BlockHandler handler) {
  if (!handler) return nullptr;
  const Z8Library& library = InstalledLibrary();
  for (unsigned i = 0; i < kFbBuiltinCount; ++i) {
    const FbBuiltinEntry& e = library.builtins[i];
    if (e.handler == handler && e.args) return e.args;
  }
  for (unsigned i = 0; i < Z8_NAMED_FUNCTION_MAX; ++i) {
    const NamedFunctionRow& e = library.namedFunctions[i];
    if (e.handler == handler && e.args) return e.args;
  }
  return nullptr;
}

uint32_t FbClassCount() {
  // One record serves both walks, so the second adds to the count of the first.
  FbWalkRecord r;
  FbRegistryWalk(FBW_COUNT, &r, FB_PART_BUILTIN);
  FbRegistryWalk(FBW_COUNT, &r, FB_PART_OTHER);
  return r.count;
}

uint32_t FbClassDataTotal() {
  FbWalkRecord r;
  FbRegistryWalk(FBW_DATA_TOTAL, &r, FB_PART_BUILTIN);
  FbRegistryWalk(FBW_DATA_TOTAL, &r, FB_PART_OTHER);
  // The sum is kept in 64 bits and limited only here, so a huge total gives 0xFFFFFFFF instead of
  // wrapping to a small one.
  return Saturate32(r.total);
}

// ---- Sections of the code ------------------------------------------------------------------

namespace {

constexpr size_t kLongNameMax = 255;
constexpr unsigned kInstanceMax = 0xFFFF;  // table 13 holds at most this many

// A record of the class list or the called-function list, with its name
// completed by a long name where one applies.
struct ListName {
  uint16_t number;
  uint16_t flag;
  std::string name;
  size_t nameOff;  // where the (completed) name lies in the code
};

struct LongName {
  std::string name;
  size_t off;
};

// The long names of one kind (1 classes, 2 called functions) for the record
// numbers in `wanted`, read from the list of extension word 26: records
// {u8 kind, u16 number, name}, ended by kind 0. The first name of a number
// wins; reading stops once every wanted number has its name, so the list
// costs at most one pass and never more host memory than the names used.
std::unordered_map<uint16_t, LongName> ReadLongNames(const CodeImage& code, uint8_t kind,
                                                     std::unordered_set<uint16_t> wanted) {
  std::unordered_map<uint16_t, LongName> out;
  // Word 26 is read only from a section of at least 28 words; a shorter one yields no long names.
  if (wanted.empty() || ExtCount(code) < 28) return out;
  size_t p = ExtWord(code, 26);
  if (p == 0) return out;
  while (code.has(p, 1) && !wanted.empty()) {
    uint8_t k = code.data[p];
    if (k == 0 || !code.has(p, 3)) break;
    size_t len = 0;
    // A name without a closing zero inside the image ends the list, since the start of the next
    // record could not be found.
    if (!code.textLen(p + 3, code.size, &len)) break;
    uint16_t number = code.u16(p + 1, nullptr);
    // Erasing from the wanted set succeeds once per number, which makes the first name win.
    if (k == kind && wanted.erase(number)) out.emplace(number, LongName{CodeText(code, p + 3, kLongNameMax), p + 3});
    // Moves on by the full text length even where the stored name was cut at 255: an 18-character
    // name makes a record of 3 + 18 + 1 = 22 bytes.
    p += 3 + len + 1;
  }
  return out;
}

// {u16, u16 count, records of 20 bytes {u16 number, u16 flag, char name[16]}};
// a name of 15 characters is completed by the long name of its number.
std::vector<ListName> ReadNameList(const CodeImage& code, uint32_t off, uint8_t longKind) {
  std::vector<ListName> out;
  if (off == 0) return out;
  bool ok = true;
  uint16_t count = code.u16(static_cast<size_t>(off) + 2, &ok);
  if (!ok) return out;
  std::unordered_set<uint16_t> wanted;
  for (uint32_t i = 0; i < count; ++i) {
    size_t rec = static_cast<size_t>(off) + 4 + 20u * i;
    // The stated count is not relied on: reading ends at the first record that does not fit in the
    // image, and the records before it are kept.
    if (!code.has(rec, 20)) break;
    ListName n{code.u16(rec, nullptr), code.u16(rec + 2, nullptr), CodeText(code, rec + 4, 16), rec + 4};
    // Fifteen characters plus the zero fill the 16-byte field, so such a name may have been cut.
    // If no long name exists for its number, the short one stands.
    if (n.name.size() == 15) wanted.insert(n.number);
    out.push_back(std::move(n));
  }
  std::unordered_map<uint16_t, LongName> longNames = ReadLongNames(code, longKind, std::move(wanted));
  for (ListName& n : out) {
    if (n.name.size() != 15) continue;
    auto it = longNames.find(n.number);
    if (it == longNames.end()) continue;
    n.name = it->second.name;
    // The offset follows the name, because BindBlockClasses turns it into the address stored in
    // the machine's table.
    n.nameOff = it->second.off;
  }
  return out;
}

// Class names are completed from the long names of kind 1.
std::vector<ListName> ReadClassList(const CodeImage& code) {
  return ReadNameList(code, code.word(Z8H_CLASS_LIST), 1);
}

struct InstanceRec {
  uint16_t kind;
  uint16_t classNumber;
  uint32_t data;
};

// Records of 8 bytes from byte 16 of the instance section, ended by a class
// number of 0.
std::vector<InstanceRec> ReadInstances(const CodeImage& code) {
  std::vector<InstanceRec> out;
  // Despite its name this header word is used as the offset of the instance section, and 0 means
  // there is none.
  uint32_t off = code.word(Z8H_INSTANCE_COUNT);
  if (off == 0) return out;
  for (uint32_t k = 0; k < kInstanceMax; ++k) {
    size_t rec = static_cast<size_t>(off) + 16 + 8u * k;
    if (!code.has(rec, 8)) break;
    uint16_t cls = code.u16(rec + 2, nullptr);
    if (cls == 0) break;
    out.push_back({code.u16(rec, nullptr), cls, code.u32(rec + 4, nullptr)});
  }
  return out;
}

// Instances of these kinds take a fixed 16 bytes in table 15 and need no class. Sizing and binding
// both have to use this test, or the space computed would not match the space handed out.
bool IsPlainKind(uint16_t kind) { return kind >= 6 && kind <= 8; }
constexpr uint32_t kPlainKindBytes = 16;

// The instance names of extension word 22, one after another.
class InstanceNames {
 public:
  explicit InstanceNames(const CodeImage& code) : code_(code), pos_(ExtWord(code, 22)) {}
  // Has to be called once for every instance record, plain kinds included, to stay in step with
  // them. An empty name in the list moves on by one byte, while a missing end sets the position to
  // 0 and makes all later names empty.
  std::string next() {
    size_t len = 0;
    if (pos_ == 0 || !code_.textLen(pos_, code_.size, &len)) {
      pos_ = 0;
      return "";
    }
    std::string s = CodeText(code_, pos_, kLongNameMax);
    pos_ += len + 1;
    return s;
  }

 private:
  // Only a reference, so the code image has to outlive this reader.
  const CodeImage& code_;
  size_t pos_;
};

void* Resolve(const Z8STR_DBTABLE* db, uint32_t addr, uint32_t bytes) {
  return addr ? z8_resolve_n(db, addr, bytes) : nullptr;
}

// Address of `pos` bytes into table t, when `bytes` more fit behind it.
uint32_t PlaceIn(const Z8STR_DBTABLE* db, unsigned t, uint64_t pos, uint64_t bytes) {
  // The sum is formed in 64 bits and cannot wrap for the sizes used here. In a table of 100 bytes,
  // 16 bytes at position 96 would end at 112, so the answer is 0.
  if (db[t].data == 0 || pos + bytes > z8_table_bytes(&db[t])) return 0;
  return db[t].data + static_cast<uint32_t>(pos);
}

}  // namespace

// Adds up the instance sizes the handlers report and returns the larger of that sum and the size
// stated in the code. Instances whose class cannot be found add nothing.
uint32_t SizeInstanceData(const CodeImage& code) {
  uint32_t off = code.word(Z8H_INSTANCE_COUNT);
  if (off == 0) return 0;
  uint32_t stated = code.u32(static_cast<size_t>(off) + 12, nullptr);
  // Classes by number (the first record of a number wins), and each class's
  // instance size asked once, however many instances it has.
  std::vector<ListName> classes = ReadClassList(code);
  // Points into `classes`, which therefore must not change while this map is in use.
  std::unordered_map<uint16_t, const ListName*> byNumber;
  for (const ListName& c : classes) byNumber.emplace(c.number, &c);
  std::unordered_map<uint32_t, uint64_t> sizeOf;  // (kind != 0) << 16 | class number
  uint64_t sum = 0;
  for (const InstanceRec& r : ReadInstances(code)) {
    if (IsPlainKind(r.kind)) {
      sum += kPlainKindBytes;
      continue;
    }
    // Keeps the two numberings apart: class 5 gives key 0x10005 for a nonzero kind, looked up by
    // number among the built-ins, and key 5 for kind 0, looked up by name among the rest.
    uint32_t key = (r.kind != 0 ? 0x10000u : 0u) | r.classNumber;
    auto known = sizeOf.find(key);
    if (known != sizeOf.end()) {
      sum += known->second;
      continue;
    }
    FbWalkRecord w;
    if (r.kind != 0) {
      w.classNumber = r.classNumber;
      FbRegistryWalk(FBW_SIZE_INSTANCE, &w, FB_PART_BUILTIN);
    } else {
      auto it = byNumber.find(r.classNumber);
      if (it == byNumber.end()) continue;
      w.name = it->second->name.c_str();
      FbRegistryWalk(FBW_SIZE_INSTANCE, &w, FB_PART_OTHER);
    }
    // Unknown classes are remembered with size 0 too, which saves repeating the walk for each of
    // their instances.
    sizeOf.emplace(key, w.total);
    sum += w.total;
  }
  return Saturate32(std::max<uint64_t>(sum, stated));
}

std::vector<uint32_t> InstanceDataWords(const CodeImage& code) {
  std::vector<uint32_t> out;
  for (const InstanceRec& r : ReadInstances(code)) out.push_back(r.data);
  return out;
}

int InitBlockClasses(const CodeImage& code, Z8STR_DBTABLE* db, bool initClasses) {
  if (!db) return 0;
  RegistryNames& names = Names();
  // Has to come before the walk below, since AppendClass stores names as addresses in this region.
  z8_set_region(db, Z8_REGION_REGISTRY, &names, sizeof(names));
  // Marks the machine as a plug-in user before any handler is taken, so that FreeFbDlls refuses
  // from here on.
  FbUseBegin(db);

  if (void* t12 = z8_table(db, Z8T_CLASSES)) std::memset(t12, 0, z8_table_bytes(&db[Z8T_CLASSES]));
  db[Z8T_CLASSES].usedEnd = 0;
  FbWalkRecord w;
  w.db = db;
  // The built-ins are appended first and so win over other classes of the same name when the name
  // map is built.
  FbRegistryWalk(FBW_APPEND, &w, FB_PART_BUILTIN);
  FbRegistryWalk(FBW_APPEND, &w, FB_PART_OTHER);
  const uint16_t known = db[Z8T_CLASSES].usedEnd;

  // Known classes by name: the first of a name takes the code's number.
  std::unordered_map<std::string_view, Z8KnownClass*> byName;
  for (uint16_t i = 0; i < known; ++i) {
    auto* e = Record<Z8KnownClass>(db, Z8T_CLASSES, i);
    // Names in the registry region end inside their 32-byte slot.
    const char* n = e ? static_cast<const char*>(z8_resolve_n(db, e->name, 1)) : nullptr;
    if (n) byName.emplace(n, e);
  }
  for (const ListName& c : ReadClassList(code)) {
    auto it = byName.find(c.name);
    // A class the code lists but the registry lacks is reported only when its flag is nonzero;
    // otherwise it is passed over without a message.
    if (it != byName.end()) it->second->codeNumber = c.number;
    else if (c.flag != 0) VmAddMissingName(db, c.name.c_str());
  }

  uint64_t pos = 0;
  for (uint16_t i = 0; i < known; ++i) {
    auto* e = Record<Z8KnownClass>(db, Z8T_CLASSES, i);
    if (!e || e->classBytes == 0) continue;
    e->classData = PlaceIn(db, Z8T_CLASS_DATA, pos, e->classBytes);
    if (e->classData == 0) {
      // Its data does not fit: the class cannot run here.
      e->handler = FbHandlerTag(UnboundBlockHandler);
      SetHalt(db);
      continue;
    }
    pos += e->classBytes;
  }
  // A separate pass, so that every class has its data placed before the first handler runs.
  // Without initClasses the contents of the class data are left untouched.
  for (uint16_t i = 0; initClasses && i < known; ++i) {
    auto* e = Record<Z8KnownClass>(db, Z8T_CLASSES, i);
    if (BlockHandler h = e ? FbHandlerOf(e->handler) : nullptr)
      h(Z8FB_INIT_CLASS, db, Resolve(db, e->classData, e->classBytes), nullptr, nullptr);
  }
  return 0;
}

// Fills table 13 from the instance records, using the class table left by InitBlockClasses. With
// `init` false it rebuilds the bindings but calls no handler, so existing instance data is kept.
int BindBlockInstances(const CodeImage& code, Z8STR_DBTABLE* db, bool init) {
  if (!db) return 0;
  const uint16_t known = db[Z8T_CLASSES].usedEnd;
  std::unordered_map<uint16_t, uint16_t> byNumber;
  for (uint16_t i = 0; i < known; ++i) {
    auto* e = Record<Z8KnownClass>(db, Z8T_CLASSES, i);
    // Classes the code does not use have number 0 and stay out. On a double number the first class
    // wins.
    if (e && e->codeNumber != 0) byNumber.emplace(e->codeNumber, i);
  }
  const uint32_t unbound = FbHandlerTag(UnboundBlockHandler);
  InstanceNames names(code);
  uint64_t pos = 0;
  uint32_t k = 0;
  for (const InstanceRec& r : ReadInstances(code)) {
    // Counted up before use: the first record goes to element 1, and element 0 is not written.
    ++k;
    std::string name = names.next();
    auto* inst = Record<Z8BlockInstance>(db, Z8T_INSTANCES, k);
    if (!inst) break;
    // Saved before the record is cleared, because without `init` the handler is not asked again
    // whether it wants the cycle call.
    const uint16_t kept = init ? 0 : (inst->flags & Z8IF_PER_CYCLE);
    *inst = Z8BlockInstance{};
    // Set first, so that every early exit below leaves a handler that can be called.
    inst->handler = unbound;
    inst->dataWord = r.data;
    if (IsPlainKind(r.kind)) {
      // Interpreter-owned instances: data only, no handler of their own.
      inst->instanceData = PlaceIn(db, Z8T_INSTANCE_DATA, pos, kPlainKindBytes);
      if (inst->instanceData == 0) SetHalt(db);
      else pos += kPlainKindBytes;
      continue;
    }
    auto it = byNumber.find(r.classNumber);
    Z8KnownClass* cls = it == byNumber.end() ? nullptr : Record<Z8KnownClass>(db, Z8T_CLASSES, it->second);
    BlockHandler h = cls ? FbHandlerOf(cls->handler) : nullptr;
    uint32_t data = 0;
    if (h && cls->instanceBytes != 0) {
      // Instances lie one behind another in record order, plain ones included, so positions depend
      // on all earlier instances. A class without instance data skips this and keeps address 0.
      data = PlaceIn(db, Z8T_INSTANCE_DATA, pos, cls->instanceBytes);
      if (data == 0) h = nullptr;  // would run past table 15
    }
    if (!h) {
      // A missing class or lack of room halts the machine but not the loop, so the remaining
      // instances are still bound. The failed one takes no space.
      SetHalt(db);
      continue;
    }
    pos += cls->instanceBytes;
    inst->classIndex = it->second;
    inst->flags = static_cast<uint16_t>(cls->flags | kept);
    inst->handler = cls->handler;
    inst->classData = cls->classData;
    inst->instanceData = data;
    if (!init) continue;
    void* cd = Resolve(db, cls->classData, cls->classBytes);
    void* id = Resolve(db, data, cls->instanceBytes);
    // The instance is initialised before it gets its name, and the question about cycle calls
    // comes last, so the handler can answer from what it has set up.
    h(Z8FB_INIT_INSTANCE, db, cd, id, nullptr);
    if (!name.empty()) {
      const char* text = name.c_str();
      // The argument is the address of the text pointer, not the text itself. The text lives only
      // until this loop step ends, so a handler that needs it later has to copy it.
      h(Z8FB_INSTANCE_NAME, db, cd, id, reinterpret_cast<const uint16_t*>(&text));
    }
    if (h(Z8FB_WANTS_CYCLE_CALL, db, cd, id, nullptr) != 0) inst->flags |= Z8IF_PER_CYCLE;
  }
  return 0;
}

// Fills the called-function table from the code's list, starting at element 1. Built-ins are not
// searched, since these functions are bound by name among the named functions and plug-ins.
int BindBlockClasses(const CodeImage& code, Z8STR_DBTABLE* db) {
  if (!db) return 0;
  std::vector<ListName> list = ReadNameList(code, code.word(Z8H_CALLED_FUNCTIONS), 2);
  for (uint32_t i = 0; i < list.size(); ++i) {
    auto* e = Record<Z8CalledFunction>(db, Z8T_BOUND_CLASSES, i + 1);
    if (!e) break;
    FbWalkRecord w;
    w.name = list[i].name.c_str();
    FbRegistryWalk(FBW_BIND, &w, FB_PART_OTHER);
    *e = Z8CalledFunction{};
    e->name = CodeAddr(db, code, list[i].nameOff);
    if (w.handler) {
      e->handler = FbHandlerTag(w.handler);
      e->bound = 1;
    } else {
      // The entry still gets a handler, one that clears the result; the name is recorded and the
      // machine halted.
      e->handler = FbHandlerTag(MissingFunctionHandler);
      e->bound = 0;
      VmAddMissingName(db, list[i].name.c_str());
      SetHalt(db);
    }
  }
  return 0;
}

// ---- Replacement handlers --------------------------------------------------------------------

uint32_t UnboundBlockHandler(uint16_t command, Z8STR_DBTABLE*, void*, void*, const uint16_t*) {
  return command == Z8FB_IS_FUNCTION ? 1 : 0;
}

uint32_t MissingFunctionHandler(uint16_t command, Z8STR_DBTABLE* db, void*, void*, const uint16_t* args) {
  if (command == Z8FB_IS_FUNCTION) return 1;
  if (!db || !args) return 0;
  // The word before the arguments holds their count n, and the result's index and type follow at
  // args[n] and args[n + 1]. With n = 3 these are args[3] and args[4].
  uint16_t n = z8_rd16(args - 1);
  uint16_t result = z8_rd16(args + n);
  uint16_t type = z8_rd16(args + n + 1);
  auto zero = [&](unsigned table, size_t bytes) {
    // Clearing the result keeps the caller from working on with a value left by an earlier call.
    // An index outside its table is ignored.
    if (void* p = z8_element(db, table, result)) std::memset(p, 0, bytes);
  };
  switch (type) {
    case Z8TC_BOOL: zero(Z8T_VAR8, 1); break;
    case Z8TC_DINT:
    case Z8TC_REAL: zero(Z8T_VAR32, 4); break;
    case Z8TC_TIME: zero(Z8T_TIME, 4); break;
    case Z8TC_INT: zero(Z8T_VAR16, 2); break;
    case Z8TC_LINT:
    case Z8TC_LREAL: zero(Z8T_VAR64, 8); break;
    case Z8TC_STRING:
      if (void* slot = z8_element(db, Z8T_STRING_PTRS, result)) {
        // A string result is reached through its pointer in table 17. The three bytes checked
        // cover the length and the first character, which is all that is written to make it empty.
        if (auto* s = static_cast<Z8String*>(z8_resolve_n(db, z8_rd32(slot), 3))) {
          s->len = 0;
          s->text[0] = 0;
        }
      }
      break;
    default:
      break;
  }
  return 0;
}
