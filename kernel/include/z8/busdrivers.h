// Bus-driver manager: resolves the drivers an application names (the two
// built-in shared-memory drivers or driver plug-ins named after their
// driver), builds their configuration trees in table 39, opens them at build,
// exchanges once per cycle and closes them.
//
// Table 39: a head {u16 count, u16 reserved, u32 open tag}, one record per
// listed driver, then the node trees (a 16-byte Z8DriverNode followed by the
// driver's private memory, rounded up to 8 bytes). The open tag ties the
// virtual machine to the kernel's process-side record of the drivers it
// opened, so each machine keeps its own open state, and a copy of the block
// (a ".hot" image) never counts as open.
#pragma once

#include <cstdint>

#include "z8/codefile.h"
#include "z8/z8plugin.h"

struct Z8DriverTableHead {
  uint16_t count;     // drivers listed by the code
  uint16_t reserved;
  uint32_t openTag;   // 0 while the drivers of this machine are not open
};
static_assert(sizeof(Z8DriverTableHead) == 8);

struct Z8DriverRecord {
  uint32_t entry;     // driver tag (BusDriverEntryOf)
  uint32_t name;      // VM address of the Z8DriverDef name in the code
  uint32_t root;      // VM address of the root node
  uint16_t version;   // data version of the configuration
  uint16_t reserved;
};
static_assert(sizeof(Z8DriverRecord) == 16);

inline constexpr unsigned kIoDriverCacheSize = 256;

// "Z8BusMTSH" and "Z8BusShm2" (exact case) give the built-in entries; any
// other name goes to LoadIoDriverDll. Null when the driver cannot be had.
// A plug-in name is 1 to 15 letters, digits and '_'; any other name is never
// loaded (it counts as unresolved).
BusDriverEntry ResolveBusDriver(const char* name);
// Loads (once per process) the plug-in named after the driver and answers
// its entry, or null.
BusDriverEntry LoadIoDriverDll(const char* name);
// Unloads every driver plug-in and empties the cache: true. While a machine
// has its drivers open (or is sizing or opening them) nothing is unloaded:
// false.
bool FreeIoDriverDlls();

// Tags stored in table 39 for an entry, and back (null when stale).
uint32_t BusDriverEntryTag(BusDriverEntry entry);
BusDriverEntry BusDriverEntryOf(uint32_t tag);

// Bytes of table 39 for the code.
uint32_t BusDriversMemorySize(const CodeImage& code);
// Resolves, places and opens the code's drivers: 0, the OR of the open
// answers (all drivers closed again), or 1 when a tree cannot be built. An
// unresolved driver halts the machine, names it in table 22 and answers 0.
// Drivers of this machine that are still open are closed first.
uint32_t BusDriversOpen(Z8STR_DBTABLE* db, const CodeImage& code);
// Command 4 to each driver this machine opened, once.
void BusDriversClose(Z8STR_DBTABLE* db);
bool BusDriversAreOpen(const Z8STR_DBTABLE* db);
// Command 5 with the clock to each driver this machine opened, in order.
void BusDriversExchange(Z8STR_DBTABLE* db, uint32_t clock);

// The `TracePrintFunction` handed to driver plug-ins: the kernel trace and
// the log file.
int32_t DriverTracePrint(const char* text);

// Variable access for drivers, given a variable node's private area. A read
// of a variable that cannot be located yields 0; a write is skipped when the
// variable is locked or cannot be located.
int32_t DriverReadDint(const Z8STR_DBTABLE* db, const void* area);
uint32_t DriverReadUdint(const Z8STR_DBTABLE* db, const void* area);
int64_t DriverReadLint(const Z8STR_DBTABLE* db, const void* area);
void DriverWriteDint(Z8STR_DBTABLE* db, const void* area, int32_t value);
void DriverWriteUdint(Z8STR_DBTABLE* db, const void* area, uint32_t value);
void DriverWriteLint(Z8STR_DBTABLE* db, const void* area, int64_t value);

// The built-in shared-memory drivers' entries. "Z8BusMTSH" shares the
// variables of the first subgroup of its first group with the other tasks
// through one process-wide block of 65536 bytes (slots in node order, the
// same for every task); "Z8BusShm2" exchanges variables with other programs
// through named shared memory, each group one mapping with its mutex
// "<name>.mutex".
uint32_t MtshDriverHandler(uint16_t command, uint16_t version, Z8STR_DBTABLE* db, uint16_t kind,
                           void* area, uint32_t arg, const char** text);
uint32_t Shm2DriverHandler(uint16_t command, uint16_t version, Z8STR_DBTABLE* db, uint16_t kind,
                           void* area, uint32_t arg, const char** text);
// Zeroes the MTSH block (the task service, when an application starts).
void MtshClearBlock();
