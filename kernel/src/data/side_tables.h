// Records the kernel keeps beside a machine's database, outside the task's
// address space, so that nothing the application writes can change them:
// the maximum length the code gave each STRING, the instruction starts of
// every program the code check walked, the orders in which the symbols
// and the consumed items are looked up once per variable, and the address
// order of the handle heap's blocks. They hang off the database's
// region header (region Z8_REGION_AUX, with size 0 so that no VM address
// reaches them) and are freed together with the database.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "z8/database.h"

// The address order of an arena's blocks that its compaction keeps between
// calls (heap.cpp).
struct HeapIndex;
struct HeapIndexDelete {
  void operator()(HeapIndex* p) const;
};

struct VmSideTables {
  // STRING i's record address and maximum length at [i], as the build
  // placed them (a record whose pointer has moved since is not covered),
  // and the same records in the order of their addresses.
  struct StringLimit {
    Z8Addr record = 0;
    uint8_t maxLen = 0;
  };
  std::vector<StringLimit> strings;
  std::vector<StringLimit> stringsByRecord;

  // Instruction starts of program p: bits [first, first + length / 2) of
  // `starts`, one per code word, for the code and length its entry had when
  // the starts were taken.
  struct ProgramStarts {
    Z8Addr code = 0;
    uint32_t length = 0;
    uint32_t first = 0;
    bool walked = false;  // false: the code did not walk, nothing starts in it
  };
  std::vector<ProgramStarts> programs;
  std::vector<bool> starts;

  // Table 24 as it was last filled: its entries by data address (the first
  // entry of each address) and by storage class and table index (the last
  // entry of each: the one its index chain reaches first). Each is a table
  // of slots addressed by a hash of the key (a power of two of them, at
  // most half used; a free slot has entry kNoSymbol), each slot holding a
  // key with its entry's number and its record's flags. The hash multiplies
  // by an odd number drawn when the slots are made, so that no set of keys
  // a code chooses crowds into a few slots.
  static constexpr uint16_t kNoSymbol = 0xFFFF;
  struct SymbolKey {
    uint32_t key = 0;
    uint16_t entry = kNoSymbol;
    uint16_t flags = 0;
  };
  struct SymbolSlots {
    uint32_t multiplier = 1;
    std::vector<SymbolKey> slots;
  };
  SymbolSlots symbolsByData;
  SymbolSlots symbolsByIndex;

  // Table 34 as it was last filled (its first `consumedCount` items): a
  // tree of the maxima of their identifiers (node 1 the root, the leaves
  // from `consumedLeaves` on), the items' numbers ordered by identifier
  // (identifier << 16 | number), and the numbers of the quality items.
  uint32_t consumedCount = 0;
  uint32_t consumedLeaves = 0;
  std::vector<uint16_t> consumedMaxima;
  std::vector<uint32_t> consumedById;
  std::vector<uint16_t> qualityItems;

  // The handle heap's arena in address order (null until first needed).
  std::unique_ptr<HeapIndex, HeapIndexDelete> heapIndex;
};

// The machine's side tables, or null when none were made.
VmSideTables* VmSide(const Z8STR_DBTABLE* db);
// The machine's side tables, made empty when there are none yet; null
// without memory.
VmSideTables* VmSideMake(Z8STR_DBTABLE* db);
// Frees them (VmFreeDatabase does it).
void VmSideFree(Z8STR_DBTABLE* db);
