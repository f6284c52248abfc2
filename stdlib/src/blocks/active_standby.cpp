// The active/standby status blocks of the named-function table:
// GETACTIVERTSTAT reads the pair's status from its class data, and
// ACTIVERTSWITCH asks for a switch-over on a rising input through the
// switch record whose number its class data holds.
#include <cstring>

#include "../handle_table.h"
#include "block_args.h"
#include "blocks.h"
#include "z8/registry.h"
#include "z8std/active_standby.h"

namespace z8std {
namespace {

// A record with the machine it was provided for: every process numbers its
// records alike, so a number in one machine's class data (brought back by
// an image of another process, or edited) may be one that another machine
// here holds; it reaches only a record provided for its own machine.
struct SwitchEntry {
  ActiveRtSwitchRecord* record = nullptr;
  const Z8STR_DBTABLE* machine = nullptr;
  explicit operator bool() const { return record != nullptr; }
};
void KeepRecord(SwitchEntry&) {}  // the records are the provider's
using SwitchRecords = HandleTable<SwitchEntry, &KeepRecord>;

SwitchRecords& Records() {
  static SwitchRecords r;
  return r;
}

// The class data of the machine's class served by `handler`, or null.
void* ClassDataOf(Z8STR_DBTABLE* db, BlockHandler handler, uint32_t bytes) {
  if (!db || db[Z8T_CLASSES].elementSize != sizeof(Z8KnownClass)) return nullptr;
  for (uint32_t i = 0; i < db[Z8T_CLASSES].usedEnd; ++i) {
    const auto* c = VmElement<Z8KnownClass>(db, Z8T_CLASSES, i);
    if (c && c->classBytes >= bytes && FbHandlerOf(c->handler) == handler) return z8_resolve_n(db, c->classData, bytes);
  }
  return nullptr;
}

}  // namespace

// out BOOL flag1, flag2, flag3; out DINT value; out BOOL flag4; out TIME time.
Z8_BUILTIN(GetActiveRtStatBlock) {
  (void)instanceData;
  switch (command) {
    case Z8FB_EXECUTE: break;
    case Z8FB_CLASS_SIZE: return sizeof(ActiveRtStatus);
    case Z8FB_IS_FUNCTION: return 1;
    default: return 0;
  }
  if (!db || !args) return 0;
  ActiveRtStatus s{};
  if (classData) std::memcpy(&s, classData, sizeof s);
  FbArgs a(db, args);
  a.outBool(0, s.flag1);
  a.outBool(1, s.flag2);
  a.outBool(2, s.flag3);
  a.outDint(3, s.value);
  a.outBool(4, s.flag4);
  a.outTime(5, s.time);
  return 1;
}

// IN; out Q: TRUE for the call in which a rising IN asked for a switch-over
// that the record allows. The input memory starts TRUE (commands 6 and 8),
// so an input already TRUE at a start is no edge.
Z8_BUILTIN(ActiveRtSwitchBlock) {
  auto* memory = static_cast<uint8_t*>(instanceData);
  switch (command) {
    case Z8FB_EXECUTE: break;
    case Z8FB_CLASS_SIZE: return 4;
    case Z8FB_INSTANCE_SIZE: return 1;
    case Z8FB_IS_FUNCTION: return 1;
    case Z8FB_INIT_INSTANCE:
    case Z8FB_RENUMBER:
      if (memory) *memory = 1;
      return 0;
    default: return 0;
  }
  if (!db || !args || !memory) return 0;
  FbArgs a(db, args);
  const bool in = a.boolean(0);
  bool fired = false;
  if (in && !*memory && classData) {
    fired = Records().with(
        z8_rd32(classData),
        [db](const SwitchEntry& e) {
          if (e.machine != db) return false;
          ActiveRtSwitchRecord* r = e.record;
          if (!r->possible || r->busy) return false;
          r->requested = 1;
          return true;
        },
        false);
  }
  a.outBool(1, fired);
  *memory = in;
  return 1;
}

bool ActiveRtSetStatus(Z8STR_DBTABLE* db, const ActiveRtStatus& status) {
  void* data = ClassDataOf(db, &GetActiveRtStatBlock, sizeof status);
  if (data) std::memcpy(data, &status, sizeof status);
  return data != nullptr;
}

bool ActiveRtSetSwitchRecord(Z8STR_DBTABLE* db, ActiveRtSwitchRecord* record) {
  void* data = ClassDataOf(db, &ActiveRtSwitchBlock, 4);
  if (!data) return false;
  const uint32_t old = z8_rd32(data);
  if (Records().with(old, [db](const SwitchEntry& e) { return e.machine == db; }, false)) Records().remove(old);
  z8_wr32(data, record ? Records().add(SwitchEntry{record, db}) : 0);
  return true;
}

}  // namespace z8std
