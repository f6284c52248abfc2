// The cycle of a task's virtual machine and its close.
//
// The task thread calls, under the task mutex, VmExchangeIo (bus drivers and
// the per-cycle block calls), then VmRunCycle (clock, run time, running
// timers, the program list, the pending call, heap compaction), then
// TraceRecorderCycle. The task service calls VmClose when the task stops;
// the owner then releases the machine.
//
// Clocks passed in are VM clock values (VmTickMs, z8/vmclock.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/database.h"

// Named special program (table 28): VM addresses of a zero-ended name and of
// a program list (u16 program numbers ended by 0). Entry 0 is the cycle
// list; "@@B" (begin) and "@@E" (end) are looked up from entry 1 on.
struct Z8SpecialProgram {
  uint32_t name;
  uint32_t list;
};
static_assert(sizeof(Z8SpecialProgram) == Z8_SPECIAL_SIZE);

// Host-side state of a machine in its hidden region header (never saved:
// a machine loaded from an image starts afresh).
enum : uint32_t {
  Z8HOST_CYCLED = 0x1,  // a cycle has passed since the machine was started
  Z8HOST_CLOSED = 0x2   // VmClose has run: no more cycles or exchanges
};

enum VmListMode : int {
  VM_LIST_ONCE = 0,   // a one-shot list ("@@B", "@@E")
  VM_LIST_CYCLE = 1   // the cycle list
};

// One cycle. 1 when the machine is stopped (or a halt stopped it now), else 0.
uint32_t VmRunCycle(Z8STR_DBTABLE* db, uint32_t clock);

// The I/O step: the bus drivers' exchange and the per-cycle block calls.
// 1 when stopped or halted; 0 otherwise (also when single stepping skips it).
uint32_t VmExchangeIo(Z8STR_DBTABLE* db, uint32_t clock);

// Runs the program list of special-program entry `entry` (table 28).
void VmRunProgram(Z8STR_DBTABLE* db, uint16_t entry, int mode);

// Ends the machine: the end program and one last I/O step, the retain file
// saved under `retainName` (when given), the end commands
// of every block instance and class, the bus drivers closed, the WSTRING
// slots, the resource table and the handle heap released. The database
// block itself stays (the owner saves and frees it).
void VmClose(Z8STR_DBTABLE* db, const char* retainName);

// Command 7 to every block instance, then command 5 to every known class:
// the block part of VmClose, also used when a build fails after its blocks
// were initialised.
void VmEndBlocks(Z8STR_DBTABLE* db);

// One step of the trace recorder (table 27), each cycle while it is armed.
void TraceRecorderCycle(Z8STR_DBTABLE* db);
