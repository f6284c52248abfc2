// The handle heap of a task's virtual machine: blocks addressed by handles
// (1, 2, ...; 0 is no block) for the text buffers and XML documents.
//
// Arena mode (positive heap size): the area lies in the execution record,
// behind its 136 fixed bytes: "Z8SH", the area size, the data area's address
// when the area was built or last relocated, the data area, and the heap
// header in its last 24 bytes. Data blocks grow upward from the data area's
// start, the handle table downward from the header (entry k lies k entries
// below it). Every address in the area is a VM address of region 1, so a
// saved image stays valid wherever it is loaded again.
//
// Block mode (negative heap size): a separate header (region 5) and blocks
// from the system allocator, found through a chain of pointer tables of 256
// slots each; no compaction, and it cannot survive a hot restart. A few
// large freed blocks are kept for the next allocations they fit (32 MiB at
// most across all heaps of the process), so that a task that frees and
// makes large blocks cycle after cycle does not pay for fresh pages each
// time.
//
// All operations run on the task's thread or under the task mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/z8plugin.h"

struct HandleHeap {
  uint32_t dataBase;     // VM address of the data area (block mode: non-zero while a pointer table exists)
  uint32_t used;         // bytes of the data area in use (block mode: slots per table, 256)
  uint32_t capacity;     // bytes for data blocks and handle entries together (block mode: 0)
  int32_t mode;          // bit 31: block mode; 0: arena mode
  uint32_t handleCount;  // entries of the handle table
  uint32_t freedCount;   // entries freed but not yet reclaimed
};
static_assert(sizeof(HandleHeap) == 24);
static_assert(offsetof(HandleHeap, mode) == 12);

// One handle-table entry of an arena.
struct HeapEntry {
  uint32_t sizeFlags;  // size (bits 0-29) | Z8HE_FREED | Z8HE_LOCKED; 0: empty
  uint32_t block;      // VM address of the block's first byte
};
static_assert(sizeof(HeapEntry) == 8);

// Leading fields of an arena area.
struct HeapArenaHead {
  uint32_t signature;  // Z8_HEAP_SIGNATURE
  uint32_t areaSize;   // bytes of the whole area (a multiple of 4)
  uint32_t areaBase;   // VM address of the data area when built or last relocated
};
static_assert(sizeof(HeapArenaHead) == 12);

#define Z8_HEAP_SIGNATURE 0x4853385Au  // "Z8SH" in memory order
#define Z8_HEAP_BLOCK_MODE ((int32_t)0x80000000)
#define Z8_HEAP_TABLE_SLOTS 256u
#define Z8_HEAP_AREA_OVERHEAD 36u  // signature, size, base and the header

enum : uint32_t {
  Z8HE_SIZE_MASK = 0x3FFFFFFFu,
  Z8HE_FREED = 0x40000000u,
  Z8HE_LOCKED = 0x80000000u
};

// Compaction budgets of the clients.
enum : uint32_t {
  Z8_HEAP_STEPS_OPERATION = 4,
  Z8_HEAP_STEPS_DOCUMENT = 16,
  Z8_HEAP_STEPS_CYCLE = 32
};

// The heap of a database, or null when the machine has none.
HandleHeap* VmHandleHeap(const Z8STR_DBTABLE* db);

// A new zero-filled block of at least `size` bytes; 0 when size is 0, memory
// is short or there is no heap.
uint32_t HandleHeapAlloc(Z8STR_DBTABLE* db, uint32_t size);
// True when HandleHeapAlloc(size) would find room now: an arena's check
// exactly; in block mode only the system allocator knows, so true for any
// size a block may have.
bool HeapRoomFor(Z8STR_DBTABLE* db, uint32_t size);
// Releases a block; ignored for invalid handles.
void HeapFree(Z8STR_DBTABLE* db, uint32_t handle);
// At most `steps` compaction steps; answers how many were made. A call costs
// about its steps, however many blocks the arena holds (the first after a
// hot restart or an area changed behind the heap's back orders the arena
// again, about n log n for n entries).
uint32_t HeapCompact(Z8STR_DBTABLE* db, uint32_t steps);
// Pins a block and answers its address; null for an invalid or already
// pinned handle. Block mode: the block's address, nothing pinned.
void* HeapLock(Z8STR_DBTABLE* db, uint32_t handle);
// HeapLock that also gives the block's real size in `bytes` (0 with a null
// answer): an arena block's size is its entry's, a multiple of 4; a
// block-mode block's is the size it was allocated with. A reader of a block
// whose contents may come from a saved image stays within it.
void* HeapLockSized(Z8STR_DBTABLE* db, uint32_t handle, uint32_t* bytes);
void HeapUnlock(Z8STR_DBTABLE* db, uint32_t handle);
// Empties the heap: every handle becomes invalid.
void HeapReset(Z8STR_DBTABLE* db);

// ---- Machine build, hot restart and close --------------------------------

// Bytes of the arena for a heap size: the size with its two low bits
// cleared when that is above 32, else 0 (no arena).
uint32_t HeapArenaBytes(int32_t heapSize);

// Creates the heap of a machine whose execution record (table 3) has the
// arena's bytes behind its 136 fixed bytes: none for 0 or a small size, an
// arena for a positive size, a separate block-mode header for a negative
// one. Answers 0, or 1 when the arena does not fit table 3 or the header
// cannot be allocated (the machine then has no heap).
int HeapCreate(Z8STR_DBTABLE* db, int32_t heapSize);

// Hot restart: takes over the arena of a reloaded image. 0, or 71 when the
// code asks for a block-mode heap, or the area lacks the signature, has
// another size or does not hold together (a block outside the used part, an
// entry of size 0 or without an address, two blocks that overlap). Every
// block address moves by the distance between the data area and the
// recorded base, and every pin is dropped: no lock outlives the process that
// took it.
int HeapRelocate(Z8STR_DBTABLE* db, int32_t heapSize);

// Close: empties the heap and frees a separate header (and its region).
void HeapRelease(Z8STR_DBTABLE* db);
