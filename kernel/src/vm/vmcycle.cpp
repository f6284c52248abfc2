// The machine's cycle, its I/O step, the program-list runner and the close.
#include "z8/vmcycle.h"

#include <cstring>

#include "binding/plugin_users.h"
#include "z8/heap.h"
#include "z8/busdrivers.h"
#include "z8/interp.h"
#include "z8/registry.h"
#include "z8/resources.h"
#include "z8/retain.h"
#include "z8/vmclock.h"
#include "z8/wstring.h"
#include "z8/vmservices.h"

namespace {

constexpr uint16_t kRunning = Z8S_RUN | Z8S_ONE_CYCLE;
constexpr uint32_t kListMax = 0xFFFF;  // positions of a special program list

uint32_t& HostFlags(const Z8STR_DBTABLE* db) { return z8_regions(db)->hostFlags; }

bool Closed(const Z8STR_DBTABLE* db) { return (HostFlags(db) & Z8HOST_CLOSED) != 0; }

// Halt: run is cleared and the machine stopped.
void StopForHalt(Z8VmStatus* st) {
  st->statusWord = static_cast<uint16_t>((st->statusWord & ~Z8S_RUN) | Z8S_STOPPED);
}

void EndOfCycle(Z8VmStatus* st) {
  st->optionFlags &= ~static_cast<uint32_t>(Z8O_ONLINE_CHANGE);
  st->statusWord &= static_cast<uint16_t>(~Z8S_ONE_CYCLE);
}

uint16_t& Depth(Z8STR_DBTABLE* db) { return db[Z8T_CALL_STACK].usedEnd; }

Z8ProgramEntry* Program(Z8STR_DBTABLE* db, uint16_t p) {
  if (p == 0 || db[Z8T_PROGRAMS].elementSize != sizeof(Z8ProgramEntry)) return nullptr;
  return VmElement<Z8ProgramEntry>(db, Z8T_PROGRAMS, p);
}

bool Runnable(const Z8ProgramEntry& e) {
  return (e.flags & (Z8PF_ACTIVE | Z8PF_INIT_PENDING)) != 0 && (e.flags & Z8PF_SUSPENDED) == 0;
}

// A program list: the u16 numbers of a special program, ended by 0, or the
// programs of table 4 in order.
class ProgramList {
 public:
  static ProgramList Special(const Z8STR_DBTABLE* db, uint32_t addr) { return ProgramList(db, addr, 0); }
  static ProgramList Table(const Z8STR_DBTABLE* db) {
    const Z8STR_DBTABLE& t = db[Z8T_PROGRAMS];
    uint32_t n = t.usedEnd < t.capacity ? t.usedEnd : t.capacity;
    return ProgramList(db, 0, n > 0 ? n - 1 : 0);
  }

  // Program number at position i, 0 past the end.
  uint16_t at(uint32_t i) const {
    if (addr_ == 0) return i < count_ ? static_cast<uint16_t>(i + 1) : 0;
    if (i >= kListMax) return 0;
    uint64_t off = static_cast<uint64_t>(z8_addr_offset(addr_)) + 2ull * i;
    if (off > Z8_ADDR_OFFSET_MASK) return 0;
    const void* w = z8_resolve_n(db_, z8_make_addr(z8_addr_region(addr_), static_cast<uint32_t>(off)), 2);
    return w ? z8_rd16(w) : 0;
  }

  // Position of program p, or -1.
  int64_t find(uint16_t p) const {
    for (uint32_t i = 0;; ++i) {
      uint16_t q = at(i);
      if (q == 0) return -1;
      if (q == p) return i;
    }
  }

 private:
  ProgramList(const Z8STR_DBTABLE* db, uint32_t addr, uint32_t count) : db_(db), addr_(addr), count_(count) {}
  const Z8STR_DBTABLE* db_;
  uint32_t addr_;
  uint32_t count_;
};

// Abandons the program suspended at a break: call stack emptied, its resume
// position zeroed, the resume fields cleared.
void DropSuspension(Z8STR_DBTABLE* db, Z8VmStatus* st) {
  Depth(db) = 0;
  if (Z8ProgramEntry* e = Program(db, st->resumeProgram)) e->resume = 0;
  st->resumeProgram = 0;
  st->resumeOffset = 0;
  st->reserved1 = 0;
}

// Walks a program list; `cycle` stops the walk once run and one cycle are
// both cleared by a program that ran.
void Walk(Z8STR_DBTABLE* db, Z8VmStatus* st, const ProgramList& list, bool cycle) {
  uint32_t i = 0;
  uint16_t target = 0;
  if (st->resumeProgram != 0) {
    if (st->optionFlags & Z8O_ABANDON_BREAK) {
      DropSuspension(db, st);
    } else {
      // The program that broke may be a callee: the list goes on at the
      // program at the bottom of its call stack.
      const Z8CallFrame* bottom = Depth(db) != 0 ? VmElement<Z8CallFrame>(db, Z8T_CALL_STACK, 0) : nullptr;
      target = bottom ? bottom->program : st->resumeProgram;
      int64_t at = list.find(target);
      if (at < 0) {
        DropSuspension(db, st);  // not a program of this list
        target = 0;
      } else {
        i = static_cast<uint32_t>(at);
      }
    }
  }
  bool ran = false;
  for (;; ++i) {
    uint16_t p = list.at(i);
    if (p == 0) break;
    if (st->resumeProgram == 0) {
      Depth(db) = 0;
    } else if (p != target) {
      DropSuspension(db, st);  // the suspended program did not run
    }
    if (cycle && ran && (st->statusWord & kRunning) == 0) break;
    Z8ProgramEntry* e = Program(db, p);
    if (!e || !Runnable(*e)) continue;
    ran = true;
    if (!VmExecute(db, st, e->code, e->length, p)) break;
  }
}

int FindSpecial(const Z8STR_DBTABLE* db, const char* name) {
  const Z8STR_DBTABLE& t = db[Z8T_SPECIAL_PROGRAMS];
  if (t.elementSize != sizeof(Z8SpecialProgram)) return -1;
  const size_t n = std::strlen(name) + 1;
  for (uint32_t i = 1; i < t.usedEnd && i < t.capacity; ++i) {
    auto* e = VmElement<const Z8SpecialProgram>(db, Z8T_SPECIAL_PROGRAMS, i);
    const void* text = e ? z8_resolve_n(db, e->name, n) : nullptr;
    if (text && std::memcmp(text, name, n) == 0) return static_cast<int>(i);
  }
  return -1;
}

uint32_t SpecialCount(const Z8STR_DBTABLE* db) {
  const Z8STR_DBTABLE& t = db[Z8T_SPECIAL_PROGRAMS];
  if (t.elementSize != sizeof(Z8SpecialProgram)) return 0;
  return t.usedEnd < t.capacity ? t.usedEnd : t.capacity;
}

// Runs a one-shot special program ("@@B", "@@E") unless the machine is
// stopped; a halted machine is stopped instead.
void RunOnce(Z8STR_DBTABLE* db, Z8VmStatus* st, int entry) {
  if (st->statusWord & Z8S_STOPPED) return;
  if (st->statusWord & Z8S_HALT) {
    StopForHalt(st);
    return;
  }
  VmRunProgram(db, static_cast<uint16_t>(entry), VM_LIST_ONCE);
}

// Block instances with their handler and data.
struct InstanceCall {
  BlockHandler handler;
  void* classData;
  void* instanceData;
};

bool ResolveInstance(Z8STR_DBTABLE* db, const Z8BlockInstance& inst, InstanceCall* out) {
  out->handler = FbHandlerOf(inst.handler);
  if (!out->handler) return false;
  auto* cls = VmElement<Z8KnownClass>(db, Z8T_CLASSES, inst.classIndex);
  uint32_t classBytes = cls ? cls->classBytes : 0;
  uint32_t instanceBytes = cls ? cls->instanceBytes : 0;
  out->classData = classBytes ? z8_resolve_n(db, inst.classData, classBytes) : nullptr;
  out->instanceData = instanceBytes ? z8_resolve_n(db, inst.instanceData, instanceBytes) : nullptr;
  return true;
}

template <typename Fn>
void ForEachInstance(Z8STR_DBTABLE* db, Fn fn) {
  const Z8STR_DBTABLE& t = db[Z8T_INSTANCES];
  if (t.elementSize != sizeof(Z8BlockInstance)) return;
  auto* base = static_cast<Z8BlockInstance*>(z8_resolve_n(db, t.data, z8_table_bytes(&t)));
  if (!base) return;
  for (uint32_t i = 1; i < t.capacity; ++i) fn(base[i]);
}

}  // namespace

void VmEndBlocks(Z8STR_DBTABLE* db) {
  ForEachInstance(db, [db](Z8BlockInstance& inst) {
    InstanceCall c;
    if (ResolveInstance(db, inst, &c)) c.handler(Z8FB_END_INSTANCE, db, c.classData, c.instanceData, nullptr);
  });
  const Z8STR_DBTABLE& t = db[Z8T_CLASSES];
  if (t.elementSize != sizeof(Z8KnownClass)) return;
  for (uint32_t i = 0; i < t.usedEnd && i < t.capacity; ++i) {
    auto* cls = VmElement<Z8KnownClass>(db, Z8T_CLASSES, i);
    BlockHandler h = cls ? FbHandlerOf(cls->handler) : nullptr;
    if (!h) continue;
    void* cd = cls->classBytes ? z8_resolve_n(db, cls->classData, cls->classBytes) : nullptr;
    h(Z8FB_END_CLASS, db, cd, nullptr, nullptr);
  }
}

namespace {

// The checks before and after the drivers' exchange: 1 stopped or halted,
// 0 single stepping with the I/O held, -1 go on.
int IoGate(const Z8VmStatus* st) {
  if (st->statusWord & Z8S_STOPPED) return 1;
  if ((st->optionFlags & Z8O_STEP_SKIPS_IO) && (st->statusWord & Z8S_STEP)) return 0;
  if (st->statusWord & Z8S_HALT) return 1;
  return -1;
}

}  // namespace

void VmRunProgram(Z8STR_DBTABLE* db, uint16_t entry, int mode) {
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  if (!st) return;
  const bool cycle = mode == VM_LIST_CYCLE;
  if (cycle && (st->statusWord & kRunning) == 0) {
    EndOfCycle(st);
    return;
  }
  auto* e = entry < SpecialCount(db) ? VmElement<Z8SpecialProgram>(db, Z8T_SPECIAL_PROGRAMS, entry) : nullptr;
  if (e) Walk(db, st, ProgramList::Special(db, e->list), cycle);
  if (!cycle) return;
  if (st->resumeProgram == 0) st->cycleCounter++;
  EndOfCycle(st);
}

uint32_t VmRunCycle(Z8STR_DBTABLE* db, uint32_t clock) {
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  if (!st || Closed(db)) return 1;
  if (st->statusWord & Z8S_STOPPED) return 1;
  if (st->statusWord & Z8S_HALT) {
    StopForHalt(st);
    return 1;
  }
  clock %= kVmDayMs;
  const bool first = (HostFlags(db) & Z8HOST_CYCLED) == 0;
  HostFlags(db) |= Z8HOST_CYCLED;

  // Run time, then the clock and the running timers.
  if (!first) {
    uint64_t ms = static_cast<uint64_t>(st->runTimeMillis) + VmElapsed(clock, st->clock);
    if (ms >= 1000) {
      st->runTimeSeconds += static_cast<uint32_t>(ms / 1000);
      ms %= 1000;
    }
    st->runTimeMillis = static_cast<uint32_t>(ms);
  }
  st->clock = clock;
  VmTimersAdvance(db);

  if (first) {
    int begin = FindSpecial(db, "@@B");
    if (begin > 0) RunOnce(db, st, begin);
  }

  if (SpecialCount(db) > 0) {
    VmRunProgram(db, 0, VM_LIST_CYCLE);
  } else {
    if (st->statusWord & kRunning) {
      Walk(db, st, ProgramList::Table(db), true);
      st->cycleCounter++;
    }
    EndOfCycle(st);
  }

  // The code the workbench left to run once.
  if (uint32_t len = st->pendingLength) {
    uint32_t bytes = len + 2;  // the closing word behind the waiting code
    if (bytes <= z8_table_bytes(&db[Z8T_PENDING_CODE])) {
      VmExecute(db, st, db[Z8T_PENDING_CODE].data, bytes, 0);
    } else {
      VmPushError(db, 8, 0, 0);
    }
    st->pendingLength = 0;
  }

  HeapCompact(db, Z8_HEAP_STEPS_CYCLE);
  return (st->statusWord & Z8S_STOPPED) ? 1 : 0;
}

uint32_t VmExchangeIo(Z8STR_DBTABLE* db, uint32_t clock) {
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  if (!st || Closed(db)) return 1;
  if (int g = IoGate(st); g >= 0) return static_cast<uint32_t>(g);
  BusDriversExchange(db, clock);
  if (int g = IoGate(st); g >= 0) return static_cast<uint32_t>(g);
  ForEachInstance(db, [db](Z8BlockInstance& inst) {
    if ((inst.flags & Z8IF_PER_CYCLE) == 0) return;
    InstanceCall c;
    if (ResolveInstance(db, inst, &c)) c.handler(Z8FB_CYCLE_CALL, db, c.classData, c.instanceData, nullptr);
  });
  return 0;
}

void VmClose(Z8STR_DBTABLE* db, const char* retainName) {
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  if (!st || Closed(db)) return;
  int end = FindSpecial(db, "@@E");
  if (end > 0) {
    RunOnce(db, st, end);
    VmExchangeIo(db, VmTickMs());  // its outputs reach the drivers
  }
  if (retainName && *retainName) SaveRetainFile(db, retainName);
  HostFlags(db) |= Z8HOST_CLOSED;
  VmEndBlocks(db);
  z8plug::FbUseEnd(db);
  BusDriversClose(db);
  WstrFree(db);
  VmReleaseResources(db);
  HeapRelease(db);
}
