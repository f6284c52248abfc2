/*
 * Forwards four task and process calls of the VM to one shared host table. Each entry point gives
 * Run a body and the position of its BOOL result; Run answers the command, loads the host and
 * stores what the body returns. Arguments are variable indexes, which Call resolves through db.
 * Without a host, or with the needed entry unset, the result is FALSE.
 */
#include "z8std/taskcontrol.h"

#include <atomic>
#include <cstring>

#include "z8/database.h"
#include "z8std/stdfunc.h"

namespace {

// Only the pointer is kept, so the host table must outlive every call that may use it.
std::atomic<const TaskControlHost*> g_host{nullptr};

// The call's inputs and its BOOL result (the argument after the inputs).
// An index outside its table reads 0; a result outside its table or locked
// is not written.
struct Call {
  Z8STR_DBTABLE* db;
  const uint16_t* args;

  uint32_t u32(unsigned k) const {
    uint32_t v = 0;
    if (void* p = VmVarAddress(db, Z8TC_UDINT, z8_rd16(args + k))) std::memcpy(&v, p, 4);
    return v;
  }
  uint8_t byte(unsigned k) const {
    auto* p = static_cast<uint8_t*>(VmVarAddress(db, Z8TC_BOOL, z8_rd16(args + k)));
    return p ? *p : 0;
  }
  void result(unsigned k, bool v) const {
    uint16_t index = z8_rd16(args + k);
    uint8_t lockBit = 0;
    auto* p = static_cast<uint8_t*>(VmVarAddress(db, Z8TC_BOOL, index, &lockBit));
    if (!p) return;
    auto* lock = static_cast<const uint8_t*>(z8_element(db, Z8T_LOCKS, index));
    if (lock && (*lock & lockBit)) return;
    *p = v ? 1 : 0;
  }
};

template <typename Body>
uint32_t Run(uint16_t command, Z8STR_DBTABLE* db, const uint16_t* args, unsigned resultAt, Body body) {
  // Answered before the null checks, so this query needs neither db nor args.
  if (command == Z8FB_IS_FUNCTION) return 1;
  if (command != Z8FB_EXECUTE || !db || !args) return 0;
  Call c{db, args};
  // Loaded once, so the null test and the call see the same host even if it is replaced meanwhile.
  const TaskControlHost* host = g_host.load();
  // The body runs before the lock is checked: a locked result drops the answer, not the host's
  // action.
  c.result(resultAt, host && body(*host, c));
  return 0;
}

}  // namespace

void SetTaskControlHost(const TaskControlHost* host) { g_host.store(host); }

uint32_t SysStartTask(uint16_t command, Z8STR_DBTABLE* db, void*, void*, const uint16_t* args) {
  return Run(command, db, args, 2, [](const TaskControlHost& h, const Call& c) {
    return h.startTask && h.startTask(c.u32(0), c.byte(1));
  });
}

uint32_t SysStopTask(uint16_t command, Z8STR_DBTABLE* db, void*, void*, const uint16_t* args) {
  return Run(command, db, args, 1, [](const TaskControlHost& h, const Call& c) {
    return h.stopTask && h.stopTask(c.u32(0));
  });
}

// The second input is not read.
uint32_t SysCfgTask(uint16_t command, Z8STR_DBTABLE* db, void*, void*, const uint16_t* args) {
  // The result stays at args[2] because the unread input still takes args[1].
  return Run(command, db, args, 2, [](const TaskControlHost& h, const Call& c) {
    return h.configTask && h.configTask(c.u32(0));
  });
}

uint32_t SysCfgProcess(uint16_t command, Z8STR_DBTABLE* db, void*, void*, const uint16_t* args) {
  return Run(command, db, args, 1, [](const TaskControlHost& h, const Call& c) {
    return h.configProcess && h.configProcess(c.u32(0));
  });
}
