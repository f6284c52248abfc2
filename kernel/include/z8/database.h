// Records of a task's application database and the host-side task slots.
// Every record keeps the size and field order the workbench and the saved
// images rely on; the offsets are fixed by the static_asserts below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "z8/z8plugin.h"

// ---- Status header (table 0) -------------------------------------------

struct Z8Breakpoint {
  uint16_t program;   // 0xFFFF: any program
  uint16_t position;  // byte offset of a step marker, or its number
  uint16_t kind;      // 0 free, 1 breakpoint, 2 one-shot, 3 trace point
  uint16_t reserved;
};

struct Z8VmStatus {
  char appName[16];
  uint32_t cycleTime;        // microseconds
  uint32_t execTime;         // microseconds, last cycle
  uint32_t maxExecTime;      // microseconds
  uint32_t clock;            // ms of the day of the last cycle
  uint32_t overflowCount;
  uint32_t cycleCounter;
  uint32_t identity[5];
  uint16_t statusWord;
  uint16_t resumeProgram;
  uint16_t resumeOffset;
  uint16_t reserved1;
  uint16_t errorCount;
  uint16_t missingCount;
  uint16_t pendingLength;
  uint16_t timerCount;
  Z8Breakpoint breakpoints[16];
  uint32_t optionFlags;
  uint32_t lockCount;
  uint16_t stackDepth;
  uint8_t csvSeparator;
  uint8_t csvDecimal;
  uint32_t textBufferCount;
  uint32_t lastTextBufferError;
  uint32_t xmlNodeCount;
  uint32_t lastXmlError;
  uint32_t reserved2;
  uint32_t runTimeSeconds;
  uint32_t runTimeMillis;
  uint8_t reservedTail[8];
};

static_assert(offsetof(Z8VmStatus, cycleTime) == 16);
static_assert(offsetof(Z8VmStatus, clock) == 28);
static_assert(offsetof(Z8VmStatus, cycleCounter) == 36);
static_assert(offsetof(Z8VmStatus, identity) == 40);
static_assert(offsetof(Z8VmStatus, statusWord) == 60);
static_assert(offsetof(Z8VmStatus, errorCount) == 68);
static_assert(offsetof(Z8VmStatus, timerCount) == 74);
static_assert(offsetof(Z8VmStatus, breakpoints) == 76);
static_assert(offsetof(Z8VmStatus, optionFlags) == 204);
static_assert(offsetof(Z8VmStatus, lockCount) == 208);
static_assert(offsetof(Z8VmStatus, stackDepth) == 212);
static_assert(offsetof(Z8VmStatus, csvSeparator) == 214);
static_assert(offsetof(Z8VmStatus, textBufferCount) == 216);
static_assert(offsetof(Z8VmStatus, runTimeSeconds) == 236);
static_assert(offsetof(Z8VmStatus, runTimeMillis) == 240);
static_assert(sizeof(Z8VmStatus) == 252);

// Status word bits.
enum : uint16_t {
  Z8S_RUN = 0x0001,
  Z8S_STOPPED = 0x0002,
  Z8S_BIT4 = 0x0004,
  Z8S_STEP = 0x0008,
  Z8S_ERROR = 0x0010,
  Z8S_DEGREES = 0x0020,
  Z8S_LOCKED = 0x0040,
  Z8S_ONE_CYCLE = 0x0100,
  Z8S_NO_EVENTS = 0x0200,
  Z8S_BUILT_LO = 0x0400,
  Z8S_STRUCT = 0x1000,
  Z8S_BREAKPOINTS = 0x2000,
  Z8S_HALT = 0x4000,
  Z8S_BUILT_HI = 0x8000
};

// Option flags.
enum : uint32_t {
  Z8O_ABANDON_BREAK = 0x0002,
  Z8O_SHORT_EXT = 0x0004,
  Z8O_STEP_SKIPS_IO = 0x0008,
  Z8O_ONLINE_CHANGE = 0x0010,
  Z8O_EXT21_BIT0 = 0x0020,
  Z8O_WARM = 0x0040,
  Z8O_RTRIG_MEMORY = 0x0080,
  Z8O_EXT21_BIT1 = 0x0100,
  Z8O_LOGICAL_SHR = 0x0200,
  Z8O_WSTRING_FAILED = 0x0800
};

// ---- Error queue (table 1) ---------------------------------------------

struct Z8ErrorEntry {
  uint16_t code;
  uint16_t arg16;
  uint32_t arg32;
};

struct ErrorQueue {
  Z8ErrorEntry entry[16];
};
static_assert(sizeof(Z8ErrorEntry) == 8);
static_assert(sizeof(ErrorQueue) == 128);

// ---- Program table entry (table 4, 24 bytes) ----------------------------

struct Z8ProgramEntry {
  uint32_t code;          // VM address of the program's first code word
  uint32_t length;        // bytes of code (the second word of a run)
  uint32_t resume;        // word index at which the next run continues, or 0
  uint16_t flags;         // Z8PF_*
  uint16_t chartMarker;   // non-zero for a chart program
  uint16_t savedDepth;    // call depth saved while the program waits
  uint16_t saveSlot;      // call-stack base in table 29 (0 = none)
  uint16_t divider;       // cycle-divider counter
  uint16_t kind;          // program kind from the program list
};
static_assert(sizeof(Z8ProgramEntry) == 24);
static_assert(offsetof(Z8ProgramEntry, flags) == 12);
static_assert(offsetof(Z8ProgramEntry, kind) == 22);

enum : uint16_t {
  Z8PF_ACTIVE = 0x0001,
  Z8PF_SUSPENDED = 0x0002,
  Z8PF_INIT_PENDING = 0x0010,
  Z8PF_STOP_REQUESTED = 0x0020
};

// Call-stack entry (table 29).
struct Z8CallFrame {
  uint16_t program;
  uint16_t returnOffset;
};
static_assert(sizeof(Z8CallFrame) == 4);

// Running timer (table 11).
struct Z8RunningTimer {
  uint32_t var;        // VM address of the TIME variable
  uint32_t lastClock;  // clock of its last update
};
static_assert(sizeof(Z8RunningTimer) == 8);

// Entry of table 20 (type code 18; the value is the last 4 bytes).
struct Z8Record12 {
  uint32_t elapsed;
  uint32_t lastTick;
  uint16_t state;
  uint16_t debug;
};
static_assert(sizeof(Z8Record12) == 12);

// ---- Execution record (table 3, 136 bytes plus extension) ----------------

struct Z8RetainRange {
  uint32_t addr;   // VM address of the first retained byte
  uint32_t bytes;
};

enum Z8RetainKind : unsigned {
  Z8R_8 = 0, Z8R_16, Z8R_32, Z8R_64, Z8R_TIME, Z8R_STRING, Z8R_WSTRING, Z8R_STRUCT, Z8R_COUNT
};

struct VmExecRecord {
  uint32_t magic;              // 0x0800002A
  uint32_t code;               // VM address of the code image
  uint32_t appWord9;           // application-record u32 at byte 36
  uint32_t appWord10;          // application-record u32 at byte 40
  uint32_t initEntry7;         // VM address into the code (initial-value entry 7)
  uint32_t extWord1;           // extension word 1
  uint32_t structWord1;        // structured-data section word 1
  Z8RetainRange retain[Z8R_COUNT];
  uint32_t retainSignature;
  uint32_t database;           // VM address of the database (region 1, offset 0)
  uint32_t retainLayout;       // VM address of the retained-layout section
  uint32_t stdCaller;          // standard-function caller (index of a kernel table)
  uint32_t listFlag;           // 1 when the list of extension word 15 has entries
  uint32_t listFirst;          // VM address of its first entry, or 0
  uint32_t wstrCount;          // WSTRING slots (capacity of table 41)
  uint32_t wstrOne;            // 1
  uint32_t wstrSlots;          // VM address of the 16-byte slot array
  uint32_t heap;               // VM address of the handle-heap header, or 0
  uint32_t symbolSignature;    // signature of the symbol section
};
static_assert(sizeof(VmExecRecord) == 136);
static_assert(offsetof(VmExecRecord, retain) == 28);
static_assert(offsetof(VmExecRecord, retainSignature) == 92);
static_assert(offsetof(VmExecRecord, wstrSlots) == 124);
static_assert(offsetof(VmExecRecord, symbolSignature) == 132);

#define Z8_EXEC_MAGIC 0x0800002Au

inline VmExecRecord* VmExec(const Z8STR_DBTABLE* db) {
  return static_cast<VmExecRecord*>(z8_resolve_n(db, db[Z8T_EXEC].data, sizeof(VmExecRecord)));
}

// ---- Element sizes of the fixed tables -----------------------------------

enum : uint32_t {
  Z8_STATUS_SIZE = 252,
  Z8_ERRORS_SIZE = 128,
  Z8_PENDING_CAPACITY = 65000,
  Z8_EXEC_BASE_SIZE = 136,
  Z8_PROGRAM_ENTRY_SIZE = 24,
  Z8_TIMER_SIZE = 8,
  Z8_CLASS_SIZE = 24,
  Z8_INSTANCE_SIZE = 20,
  Z8_BOUND_CLASS_SIZE = 12,
  Z8_RESOURCE_SIZE = 12,
  Z8_RESOURCE_CAPACITY = 128,
  Z8_MISSING_SIZE = 16,
  Z8_MISSING_CAPACITY = 16,
  Z8_SYMBOL_HEADS = 49,
  Z8_TRACE_SIZE = 960,
  Z8_SPECIAL_SIZE = 8,
  Z8_SPECIAL_CAPACITY = 8,
  Z8_EVENT_SIZE = 60,
  Z8_EVENT_CAPACITY = 1024,
  Z8_CONSUMER_LINK_SIZE = 65056,
  Z8_CONSUMED_ITEM_SIZE = 32
};

// Host pointer to the status header of a database.
inline Z8VmStatus* VmStatus(const Z8STR_DBTABLE* db) {
  return static_cast<Z8VmStatus*>(z8_table(db, Z8T_STATUS));
}

// Typed element access; null when i lies outside the table.
template <typename T>
inline T* VmElement(const Z8STR_DBTABLE* db, unsigned table, uint32_t i) {
  return static_cast<T*>(z8_element(db, table, i));
}

// ---- Database block -----------------------------------------------------

// Descriptor of a table of `capacity` elements of `elementSize` bytes, and
// of a byte area of `bytes` bytes.
void VmSetElementTable(Z8STR_DBTABLE* d, uint16_t elementSize, uint16_t capacity);
void VmSetAreaTable(Z8STR_DBTABLE* d, uint32_t bytes);

// Sets the descriptors of the tables whose size never depends on the code
// (0, 1, 2, 19, 22, 25, 27, 28, 32) and the empty reserved ones.
void VmSetFixedTables(Z8STR_DBTABLE* desc);

// Places the tables behind the 42 descriptors, each on an 8-byte boundary
// and rounded up to 8 bytes; answers the block's total size in bytes (0 when
// it would not fit a region). Data offsets are stored as region-1 addresses;
// tables without memory get data 0.
uint32_t VmPlaceTables(Z8STR_DBTABLE* desc);

// Allocates a zero-filled database block of `size` bytes with its hidden
// region header; region 1 is set to the block. Null on failure.
Z8STR_DBTABLE* VmAllocDatabase(uint32_t size);
void VmFreeDatabase(Z8STR_DBTABLE* db);
// Bytes of the block (region 1), 0 for null.
uint32_t VmDatabaseSize(const Z8STR_DBTABLE* db);

// Places the tables of `desc` and allocates the block with the descriptors
// copied in. Null on failure.
Z8STR_DBTABLE* VmCreateDatabase(const Z8STR_DBTABLE* desc);

// Error queue push: dropped when 16 are queued; sets status bit 0x0010.
void VmPushError(Z8STR_DBTABLE* db, uint16_t code, uint16_t arg16, uint32_t arg32);

// Lists a name in table 22 (cut to 13 characters and ".." when longer than 15).
void VmAddMissingName(Z8STR_DBTABLE* db, const char* name);

// Storage-class comparison of type codes: 14 counts as 10, 15 as 11, 16 as 2, 17 as 12.
uint8_t VmStorageClass(uint8_t typeCode);

// Bytes of a numeric value of the type code (BOOL to ULINT, REAL, LREAL,
// TIME): 1, 2, 4 or 8; 0 for any other code.
unsigned VmTypeSize(uint8_t typeCode);

// The IEC name of a type code ("" for codes not listed).
const char* VmTypeName(uint8_t typeCode);

// Value table of a type code (6, 7, 8, 9, 10, 17, 20, 35, 41), or -1.
int VmTypeTable(uint8_t typeCode);

// ---- Host-side records ----------------------------------------------------

enum : uint16_t { Z8CF_COD = 1, Z8CF_MEM = 2, Z8CF_UPD = 3 };
enum : uint16_t { Z8CF_LOADED = 0x0001, Z8CF_IN_USE = 0x0002 };

struct CodeFileRecord {
  uint16_t kind;       // 1 ".cod", 2 VM memory / ".hot", 3 ".upd"
  uint16_t state;      // bit 0 loaded, bit 1 in use
  uint16_t refCount;
  uint32_t size;       // bytes
  uint32_t used;
  uint8_t* data;       // kind 2: the database block (descriptors first)
};

struct EventServer;
struct CommServer;

// One task's slot. The thread state, the request bytes and the thread id
// are shared between the task thread, the supervisor and the task-control
// functions of other tasks without a lock: relaxed atomics. The machine
// pointer is set and cleared by the task service with the task mutex held;
// readers on other threads go through VmSlotMachine.
struct VmTaskSlot {
  const char* baseNamePtr;     // points at baseName
  CodeFileRecord code;         // kind 1
  CodeFileRecord memory;       // kind 2
  CodeFileRecord update;       // kind 3
  Z8STR_DBTABLE* db;           // null when no VM is built
  uint8_t* codeImage;          // the data of `code`
  EventServer* eventServer;
  std::atomic<uint16_t> threadState;  // 1 running, 2 stop asked, 0 ended
  char baseName[16];           // "z8_1" ... "z8_32"
  char retainName[16];         // base name + ".ret"
  uint16_t eventPort;          // 9001 + task index
  void* mutex;                 // the task mutex: a std::recursive_timed_mutex owned by the host
  void* thread;                // the task thread (owned by the host)
  std::atomic<uint64_t> threadId;  // the task thread's id (platform thread id), 0 without one
  std::atomic<uint16_t> startRequest;
  std::atomic<uint16_t> stopRequest;
  std::atomic<uint16_t> startKind;
  CommServer* server;          // the workbench server of the task
  uint32_t taskIndex;
};

// Takes the slot's task mutex, waiting at most `ms`; false when the slot has
// none or the wait ran out. Every side that serialises with the cycle (the
// task thread, workbench requests, online change) goes through this pair.
inline bool VmLockTask(VmTaskSlot& slot, uint32_t ms) {
  auto* m = static_cast<std::recursive_timed_mutex*>(slot.mutex);
  if (!m) return false;
#if defined(__SANITIZE_THREAD__)
  // The thread checker sees waits on the system clock only.
  return m->try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(ms));
#else
  return m->try_lock_for(std::chrono::milliseconds(ms));
#endif
}
inline void VmUnlockTask(VmTaskSlot& slot) { static_cast<std::recursive_timed_mutex*>(slot.mutex)->unlock(); }

// The slot's machine, read from any thread; and its store, by the task
// service with the task mutex held.
inline Z8STR_DBTABLE* VmSlotMachine(VmTaskSlot& slot) {
  return std::atomic_ref<Z8STR_DBTABLE*>(slot.db).load(std::memory_order_acquire);
}
inline void VmSetSlotMachine(VmTaskSlot& slot, Z8STR_DBTABLE* db) {
  std::atomic_ref<Z8STR_DBTABLE*>(slot.db).store(db, std::memory_order_release);
}

#define Z8_MAX_TASKS 32

extern VmTaskSlot g_vmTaskSlots[Z8_MAX_TASKS];

// Zero-fills the 32 slots and sets their names, ports, kinds and indices.
void VmResetTaskSlots();

// Index of the task whose thread is the calling thread (by the slots'
// thread ids), or -1.
int VmTaskOfCallingThread();
