#include "z8/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "growth.h"

#include "z8/database.h"

namespace {

// A machine with only an execution record of 136 + `extra` bytes and a heap
// of the given size.
struct HeapDb {
  Z8STR_DBTABLE* db = nullptr;

  HeapDb(int32_t heapSize, uint32_t extra) {
    Z8STR_DBTABLE desc[Z8_TABLE_COUNT] = {};
    VmSetFixedTables(desc);
    desc[Z8T_EXEC].rawSize = Z8_EXEC_BASE_SIZE + extra;
    desc[Z8T_EXEC].elementSize = 1;
    db = VmCreateDatabase(desc);
    VmExec(db)->magic = Z8_EXEC_MAGIC;
    result = HeapCreate(db, heapSize);
  }
  explicit HeapDb(int32_t heapSize) : HeapDb(heapSize, heapSize > 0 ? static_cast<uint32_t>(heapSize) : 0) {}
  ~HeapDb() {
    HeapRelease(db);
    VmFreeDatabase(db);
  }
  HeapDb(const HeapDb&) = delete;
  HeapDb& operator=(const HeapDb&) = delete;

  HandleHeap* heap() const { return VmHandleHeap(db); }
  uint8_t* area() const { return static_cast<uint8_t*>(z8_resolve(db, db[Z8T_EXEC].data)) + Z8_EXEC_BASE_SIZE; }
  HeapEntry* entry(uint32_t k) const {
    return reinterpret_cast<HeapEntry*>(reinterpret_cast<uint8_t*>(heap()) - 8 * k);
  }
  // Allocates and fills a block with `fill`.
  uint32_t put(uint32_t size, uint8_t fill) {
    uint32_t h = HandleHeapAlloc(db, size);
    if (h) {
      void* p = HeapLock(db, h);
      std::memset(p, fill, size);
      HeapUnlock(db, h);
    }
    return h;
  }
  // True when the block of h holds `size` bytes of `fill`.
  bool holds(uint32_t h, uint32_t size, uint8_t fill) {
    auto* p = static_cast<uint8_t*>(HeapLock(db, h));
    if (!p) return false;
    bool ok = true;
    for (uint32_t i = 0; i < size; ++i) ok = ok && p[i] == fill;
    HeapUnlock(db, h);
    return ok;
  }

  int result = -1;
};

TEST(HandleHeapArena, CreationFromHeapSize) {
  struct Case {
    int32_t size;
    bool heap;
    uint32_t capacity;
  } cases[] = {{0, false, 0}, {32, false, 0}, {35, false, 0}, {36, true, 0}, {1027, true, 1024 - 36}};
  for (const Case& c : cases) {
    HeapDb h(c.size);
    SCOPED_TRACE(c.size);
    EXPECT_EQ(h.result, 0);
    if (!c.heap) {
      EXPECT_EQ(h.heap(), nullptr);
      EXPECT_EQ(VmExec(h.db)->heap, 0u);
      EXPECT_EQ(HandleHeapAlloc(h.db, 4), 0u);
      continue;
    }
    ASSERT_NE(h.heap(), nullptr);
    uint32_t bytes = static_cast<uint32_t>(c.size) & ~3u;
    const auto* head = reinterpret_cast<const HeapArenaHead*>(h.area());
    EXPECT_EQ(std::memcmp(h.area(), "Z8SH", 4), 0);
    EXPECT_EQ(head->areaSize, bytes);
    uint32_t dataAt = h.db[Z8T_EXEC].data + Z8_EXEC_BASE_SIZE + 12;
    EXPECT_EQ(head->areaBase, dataAt);
    EXPECT_EQ(h.heap()->dataBase, dataAt);
    EXPECT_EQ(h.heap()->capacity, c.capacity);
    EXPECT_EQ(h.heap()->mode, 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(h.heap()), h.area() + bytes - 24);
  }
}

TEST(HandleHeapArena, AllocationLockAndInvalidHandles) {
  HeapDb h(1024);
  EXPECT_EQ(HandleHeapAlloc(h.db, 0), 0u);
  uint32_t a = HandleHeapAlloc(h.db, 1);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(h.heap()->used, 4u);  // one byte takes four
  EXPECT_EQ(h.entry(1)->sizeFlags, 4u);
  uint32_t b = HandleHeapAlloc(h.db, 10);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(h.heap()->used, 16u);
  EXPECT_EQ(h.heap()->handleCount, 2u);

  auto* pa = static_cast<uint8_t*>(HeapLock(h.db, a));
  ASSERT_NE(pa, nullptr);
  EXPECT_EQ(pa, h.area() + 12);
  EXPECT_EQ(HeapLock(h.db, a), nullptr);  // locks do not nest
  HeapUnlock(h.db, a);
  EXPECT_NE(HeapLock(h.db, a), nullptr);
  HeapUnlock(h.db, a);

  for (uint32_t bad : {0u, 3u, 0xFFFFFFFFu}) {
    EXPECT_EQ(HeapLock(h.db, bad), nullptr);
    HeapFree(h.db, bad);
    HeapUnlock(h.db, bad);
  }
  EXPECT_EQ(h.heap()->freedCount, 0u);
  HeapFree(h.db, a);
  HeapFree(h.db, a);  // already freed: ignored
  EXPECT_EQ(h.heap()->freedCount, 1u);
  EXPECT_EQ(HeapLock(h.db, a), nullptr);

  HeapReset(h.db);
  EXPECT_EQ(h.heap()->handleCount, 0u);
  EXPECT_EQ(h.heap()->used, 0u);
  EXPECT_EQ(HeapLock(h.db, b), nullptr);
}

TEST(HandleHeapArena, FullArenaYieldsZeroAndChangesNothing) {
  HeapDb h(36 + 64);  // capacity 64
  // 48 bytes + its entry = 56; 4 more bytes and a second entry would be 68.
  EXPECT_EQ(HandleHeapAlloc(h.db, 48), 1u);
  EXPECT_EQ(HandleHeapAlloc(h.db, 1), 0u);
  EXPECT_EQ(h.heap()->used, 48u);
  EXPECT_EQ(h.heap()->handleCount, 1u);
  EXPECT_EQ(HandleHeapAlloc(h.db, 0x80000000u), 0u);
  HeapDb small(36 + 64);
  EXPECT_EQ(HandleHeapAlloc(small.db, 57), 0u);  // 60 + 8 > 64
  EXPECT_EQ(HandleHeapAlloc(small.db, 56), 1u);  // 56 + 8 = 64
}

TEST(HandleHeapArena, TopmostBlockReclaimedInOneStep) {
  HeapDb h(1024);
  uint32_t a = h.put(8, 0xA1);
  uint32_t b = h.put(12, 0xB2);
  HeapFree(h.db, b);
  EXPECT_EQ(HeapCompact(h.db, 1), 1u);
  EXPECT_EQ(h.heap()->used, 8u);
  EXPECT_EQ(h.heap()->handleCount, 1u);  // the empty entry at the end is dropped
  EXPECT_EQ(h.heap()->freedCount, 0u);
  EXPECT_EQ(HeapCompact(h.db, 32), 0u);
  EXPECT_TRUE(h.holds(a, 8, 0xA1));
}

TEST(HandleHeapArena, HoleTravelsUpAndBlocksKeepTheirHandles) {
  HeapDb h(1024);
  uint32_t a = h.put(8, 0x11);
  uint32_t b = h.put(16, 0x22);
  uint32_t c = h.put(4, 0x33);
  uint32_t d = h.put(12, 0x44);
  HeapFree(h.db, b);
  // Step 1 moves c down, step 2 moves d down, step 3 releases the hole.
  EXPECT_EQ(HeapCompact(h.db, 1), 1u);
  EXPECT_EQ(h.entry(c)->block, h.heap()->dataBase + 8);
  EXPECT_EQ(h.entry(b)->block, h.heap()->dataBase + 12);
  EXPECT_EQ(h.heap()->used, 40u);
  EXPECT_EQ(HeapCompact(h.db, 8), 2u);
  EXPECT_EQ(h.heap()->used, 24u);
  EXPECT_EQ(h.heap()->freedCount, 0u);
  EXPECT_EQ(h.heap()->handleCount, 4u);  // b's entry is empty but not at the end
  EXPECT_EQ(h.entry(b)->sizeFlags, 0u);
  EXPECT_EQ(h.entry(d)->block, h.heap()->dataBase + 12);
  EXPECT_TRUE(h.holds(a, 8, 0x11));
  EXPECT_TRUE(h.holds(c, 4, 0x33));
  EXPECT_TRUE(h.holds(d, 12, 0x44));
  // The emptied entry below the top is the next one given out.
  EXPECT_EQ(HandleHeapAlloc(h.db, 4), b);
}

TEST(HandleHeapArena, AdjacentHolesMerge) {
  HeapDb h(1024);
  uint32_t a = h.put(8, 1);
  uint32_t b = h.put(8, 2);
  uint32_t c = h.put(8, 3);
  h.put(8, 4);
  HeapFree(h.db, a);
  HeapFree(h.db, b);
  EXPECT_EQ(HeapCompact(h.db, 1), 1u);
  EXPECT_EQ(h.entry(a)->sizeFlags & Z8HE_SIZE_MASK, 16u);
  EXPECT_EQ(h.entry(b)->sizeFlags, 0u);
  EXPECT_EQ(h.heap()->freedCount, 1u);
  EXPECT_EQ(HeapCompact(h.db, 100), 3u);  // two moves, then the release
  EXPECT_EQ(h.heap()->used, 16u);
  EXPECT_TRUE(h.holds(c, 8, 3));
}

TEST(HandleHeapArena, LockedBlockHoldsTheHole) {
  HeapDb h(1024);
  h.put(8, 1);
  uint32_t b = h.put(8, 2);
  uint32_t c = h.put(8, 3);
  HeapFree(h.db, b);
  void* pinned = HeapLock(h.db, c);
  ASSERT_NE(pinned, nullptr);
  EXPECT_EQ(HeapCompact(h.db, 4), 0u);
  EXPECT_EQ(HeapLock(h.db, c), nullptr);
  // A freed handle is not given out again while its space is not reclaimed.
  uint32_t d = HandleHeapAlloc(h.db, 4);
  EXPECT_EQ(d, 4u);
  HeapUnlock(h.db, c);
  HeapFree(h.db, d);
  EXPECT_EQ(HeapCompact(h.db, 16), 3u);  // move c down, merge with d's hole, release
  EXPECT_EQ(h.heap()->used, 16u);
  EXPECT_EQ(h.heap()->handleCount, 3u);
  EXPECT_TRUE(h.holds(c, 8, 3));
}

TEST(HandleHeapArena, CorruptHeaderIsRefusedWithoutHarm) {
  HeapDb h(256);
  uint32_t a = h.put(8, 7);
  HandleHeap* heap = h.heap();
  HandleHeap saved = *heap;
  struct Corruption {
    const char* what;
    void (*apply)(HandleHeap*);
  } cases[] = {
      {"used beyond capacity", [](HandleHeap* x) { x->used = x->capacity + 4; }},
      {"entries beyond the area", [](HandleHeap* x) { x->handleCount = 0x10000000u; }},
      {"moved data base", [](HandleHeap* x) { x->dataBase += 4; }},
      {"capacity beyond the region", [](HandleHeap* x) { x->capacity = 0x0FFFFFF0u; }},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.what);
    *heap = saved;
    c.apply(heap);
    EXPECT_EQ(VmHandleHeap(h.db), nullptr);
    EXPECT_EQ(HandleHeapAlloc(h.db, 4), 0u);
    EXPECT_EQ(HeapLock(h.db, a), nullptr);
    EXPECT_EQ(HeapCompact(h.db, 32), 0u);
    HeapFree(h.db, a);
  }
  *heap = saved;
  // An entry whose block lies outside the used part is never handed out.
  h.entry(a)->block = heap->dataBase + 200;
  EXPECT_EQ(HeapLock(h.db, a), nullptr);
  h.entry(a)->block = heap->dataBase;
  EXPECT_TRUE(h.holds(a, 8, 7));
}

// A lock says how far its block reaches: an arena block's size rounded to
// 4 bytes, a block-mode block's the size asked for (the whole of it may be
// written, and not a byte more).
TEST(HandleHeap, ALockGivesTheBlocksRealSize) {
  struct Case {
    uint32_t asked, arena, block;
  } cases[] = {{1, 4, 1}, {4, 4, 4}, {5, 8, 5}, {1000, 1000, 1000}};
  for (int32_t mode : {4096, -1}) {
    HeapDb h(mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(c.asked));
      uint32_t k = HandleHeapAlloc(h.db, c.asked);
      uint32_t size = 12345;
      auto* p = static_cast<uint8_t*>(HeapLockSized(h.db, k, &size));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(size, mode > 0 ? c.arena : c.block);
      std::memset(p, 0xEE, size);
      HeapUnlock(h.db, k);
      if (mode > 0) {
        EXPECT_EQ(HeapLockSized(h.db, k, nullptr), p);  // unlocked again
      }
      HeapUnlock(h.db, k);
      HeapFree(h.db, k);
      size = 12345;
      EXPECT_EQ(HeapLockSized(h.db, k, &size), nullptr);
      EXPECT_EQ(size, 0u);
    }
  }
}

TEST(HandleHeapBlockMode, SlotsTablesAndRelease) {
  HeapDb h(-1);
  ASSERT_NE(h.heap(), nullptr);
  EXPECT_EQ(z8_addr_region(VmExec(h.db)->heap), static_cast<unsigned>(Z8_REGION_HEAP));
  EXPECT_EQ(h.heap()->mode, Z8_HEAP_BLOCK_MODE);
  EXPECT_EQ(h.heap()->used, 256u);
  EXPECT_EQ(h.heap()->dataBase, 0u);
  for (uint32_t i = 1; i <= 256; ++i) ASSERT_EQ(HandleHeapAlloc(h.db, 3), i);
  EXPECT_NE(h.heap()->dataBase, 0u);
  EXPECT_EQ(HandleHeapAlloc(h.db, 5), 257u);  // first slot of the second table
  auto* p = static_cast<uint8_t*>(HeapLock(h.db, 257));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0] | p[4], 0);
  EXPECT_EQ(HeapLock(h.db, 257), p);  // nothing is pinned
  EXPECT_EQ(HeapLock(h.db, 258), nullptr);
  EXPECT_EQ(HeapLock(h.db, 513), nullptr);
  HeapFree(h.db, 10);
  EXPECT_EQ(HeapLock(h.db, 10), nullptr);
  EXPECT_EQ(HeapCompact(h.db, 32), 0u);
  EXPECT_EQ(HandleHeapAlloc(h.db, 8), 10u);
  EXPECT_EQ(HandleHeapAlloc(h.db, 0), 0u);
  HeapReset(h.db);
  EXPECT_EQ(h.heap()->dataBase, 0u);
  EXPECT_EQ(HeapLock(h.db, 1), nullptr);
  EXPECT_EQ(HandleHeapAlloc(h.db, 4), 1u);
  HeapRelease(h.db);
  EXPECT_EQ(VmExec(h.db)->heap, 0u);
  EXPECT_EQ(VmHandleHeap(h.db), nullptr);
}

// A large freed block's memory serves a later allocation it fits without
// wasting half of itself, given out as new: the size asked and every byte
// zero. Other sizes get a block of their own, beside the kept one.
TEST(HandleHeapBlockMode, AFreedLargeBlockServesTheNextItFits) {
  struct Case {
    uint32_t freed, asked;
    bool reused;
  } cases[] = {
      {256 << 10, 256 << 10, true}, {256 << 10, 200 << 10, true}, {256 << 10, 128 << 10, true},
      {256 << 10, 100 << 10, false}, {256 << 10, 300 << 10, false}, {256 << 10, 1000, false},
      {8000, 8000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.freed) + " " + std::to_string(c.asked));
    HeapDb h(-1);
    uint32_t k = h.put(c.freed, 0xEE);
    void* old = HeapLock(h.db, k);
    uint32_t other = h.put(c.freed, 0x11);  // beside it, so that its memory is not simply next again
    HeapFree(h.db, k);
    uint32_t n = HandleHeapAlloc(h.db, c.asked);
    ASSERT_EQ(n, k);
    uint32_t size = 0;
    void* p = HeapLockSized(h.db, n, &size);
    if (c.reused) {
      EXPECT_EQ(p, old);
    } else if (c.freed >= (64u << 10)) {
      EXPECT_NE(p, old);  // the kept block is still held
    }
    EXPECT_EQ(size, c.asked);
    EXPECT_TRUE(h.holds(n, c.asked, 0));
    EXPECT_TRUE(h.holds(other, c.freed, 0x11));
    // A block given out again goes back the same way, and the heap's end
    // releases whatever is kept.
    HeapFree(h.db, n);
    EXPECT_EQ(HandleHeapAlloc(h.db, c.asked), n);
    EXPECT_TRUE(h.holds(n, c.asked, 0));
    HeapReset(h.db);
    EXPECT_EQ(h.put(c.freed, 0x22), 1u);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_TEST_ASAN 1
#endif
#endif

// A kept block is freed memory to the program: under AddressSanitizer a
// read through a pointer taken before its free is reported, as is a read
// past the size a kept block was given out again for, just as for a block
// the system allocator took back or made to the size asked. (Without the
// sanitizer such reads are not made at all.)
TEST(HandleHeapBlockMode, AKeptBlockStaysOutOfReachUnderAddressSanitizer) {
#ifndef HEAP_TEST_ASAN
  GTEST_SKIP() << "only an AddressSanitizer build sees the reads";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    uint32_t freed, asked;  // asked 0: nothing given out after the free
    int64_t at;             // read at this offset of the freed block's old pointer
  } cases[] = {
      {"freed", 256 << 10, 0, 100},
      {"freed, last byte", 256 << 10, 0, (256 << 10) - 1},
      {"given out smaller, past its size", 256 << 10, 200 << 10, 200 << 10},
      {"given out smaller, its last byte's neighbour", 256 << 10, (200 << 10) + 3, (200 << 10) + 3},
      {"largest kept, freed", 4 << 20, 0, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          HeapDb h(-1);
          uint32_t k = h.put(c.freed, 0x5A);
          auto* p = static_cast<volatile uint8_t*>(HeapLock(h.db, k));
          HeapFree(h.db, k);
          if (c.asked) {
            uint32_t n = HandleHeapAlloc(h.db, c.asked);
            if (HeapLock(h.db, n) != p) std::abort();  // not what this case tries
            p[c.asked - 1] = 1;                        // the size given is the caller's
          }
          std::fprintf(stderr, "read %d\n", p[c.at]);
        },
        "AddressSanitizer");
  }
#endif
}

// Resident bytes of this process beyond `since`, with the system
// allocator's free memory given back first.
uint64_t ResidentBytes(uint64_t since = 0) {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  uint64_t total = 0, resident = 0;
  statm >> total >> resident;
  uint64_t bytes = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return bytes > since ? bytes - since : 0;
}

// What the heaps keep is bounded across the process: a runtime of many
// tasks, each of which once filled and freed a few large blocks, holds no
// more than a few heaps' worth of them; the rest goes back to the system.
// Every heap still makes large blocks whole, and its end gives back what it
// kept.
TEST(HandleHeapBlockMode, KeptBlocksOfManyHeapsStayBounded) {
  if (z8test::Sanitized()) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory for itself";
  constexpr int kHeaps = 12;
  constexpr uint32_t kBlock = 2u << 20;
  const uint64_t before = ResidentBytes();
  std::vector<std::unique_ptr<HeapDb>> heaps;
  for (int i = 0; i < kHeaps; ++i) {
    heaps.push_back(std::make_unique<HeapDb>(-1));
    HeapDb& h = *heaps.back();
    uint32_t k[4];
    for (uint32_t& x : k) {
      x = h.put(kBlock, 0x33);
      ASSERT_NE(x, 0u);
    }
    for (uint32_t x : k) HeapFree(h.db, x);
  }
  // Unbounded, every heap would keep its four blocks: 96 MiB.
  EXPECT_LT(ResidentBytes(before), 48ull << 20);
  for (auto& h : heaps) {
    uint32_t x = h->put(kBlock, 0x44);
    ASSERT_NE(x, 0u);
    EXPECT_TRUE(h->holds(x, kBlock, 0x44));
    HeapFree(h->db, x);
  }
  heaps.clear();
  EXPECT_LT(ResidentBytes(before), 8ull << 20);
}

// When memory runs out, what a heap keeps goes back for the heap's own
// needs, whatever they are: a new block, and a new table of slots as well.
// A child process limits its address space to what it has, uses up what
// the system allocator still holds free, and then asks the heap, holding
// kept blocks, for a block in a new table. (Sanitizers reserve address
// space of their own, so the limit means nothing under them.)
TEST(HandleHeapBlockMode, KeptBlocksGoBackWhenMemoryRunsOut) {
  if (z8test::Sanitized()) GTEST_SKIP() << "a sanitizer's allocator cannot be limited this way";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum Need { kBlockInATable, kNewTable };
  for (Need need : {kBlockInATable, kNewTable}) {
    SCOPED_TRACE(need == kNewTable ? "new table" : "block in a table");
    EXPECT_EXIT(
        {
          HeapDb h(-1);
          uint32_t big[4];
          for (uint32_t& x : big) x = h.put(4u << 20, 0x21);  // handles 1 to 4
          for (uint32_t k = 5; k <= Z8_HEAP_TABLE_SLOTS; ++k) h.put(16, 1);
          for (uint32_t x : big) HeapFree(h.db, x);  // kept
          // The first table full but for handle 4, or full.
          for (int i = 0; i < (need == kNewTable ? 4 : 3); ++i) h.put(16, 1);
          const uint32_t expected = need == kNewTable ? Z8_HEAP_TABLE_SLOTS + 1 : 4;
          std::vector<void*> taken;
          taken.reserve(1 << 20);
          std::ifstream statm("/proc/self/statm");
          uint64_t pages = 0;
          statm >> pages;
          rlimit limit{};
          limit.rlim_cur = limit.rlim_max = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
          if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
          for (size_t size = 1 << 16; size >= 16; size /= 2) {
            while (taken.size() < taken.capacity()) {
              void* p = std::malloc(size);
              if (!p) break;
              taken.push_back(p);
            }
          }
          if (std::malloc(16) != nullptr) _exit(4);  // memory did not run out: nothing shown
          uint32_t k = HandleHeapAlloc(h.db, 100);
          _exit(k == expected && h.holds(k, 100, 0) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The machine's block copied to a fresh allocation, as a hot restart loads
// a saved image.
Z8STR_DBTABLE* Reload(const Z8STR_DBTABLE* db) {
  uint32_t size = VmDatabaseSize(db);
  Z8STR_DBTABLE* copy = VmAllocDatabase(size);
  std::memcpy(copy, db, size);
  return copy;
}

TEST(HandleHeapRelocation, ReloadedImageKeepsHandles) {
  HeapDb h(512);
  uint32_t a = h.put(8, 0x5A);
  uint32_t b = h.put(20, 0x6B);
  HeapFree(h.db, a);
  Z8STR_DBTABLE* copy = Reload(h.db);
  ASSERT_NE(copy, h.db);
  EXPECT_EQ(HeapRelocate(copy, 512), 0);
  EXPECT_EQ(HeapLock(copy, a), nullptr);
  auto* p = static_cast<uint8_t*>(HeapLock(copy, b));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0x6B);
  EXPECT_EQ(p[19], 0x6B);
  HeapUnlock(copy, b);
  EXPECT_EQ(HeapCompact(copy, 8), 2u);
  EXPECT_EQ(static_cast<uint8_t*>(HeapLock(copy, b))[0], 0x6B);
  VmFreeDatabase(copy);
}

TEST(HandleHeapRelocation, AreaRecordedAtAnotherBaseIsShifted) {
  HeapDb h(512);
  uint32_t a = h.put(8, 0x5A);
  uint32_t b = h.put(20, 0x6B);
  auto* head = reinterpret_cast<HeapArenaHead*>(h.area());
  // As the area would stand had it been built 0x40 bytes lower.
  const uint32_t shift = 0x40;
  HandleHeap* heap = h.heap();
  HeapEntry* ea = h.entry(a);
  HeapEntry* eb = h.entry(b);
  head->areaBase -= shift;
  heap->dataBase -= shift;
  ea->block -= shift;
  eb->block -= shift;
  EXPECT_EQ(HeapLock(h.db, a), nullptr);  // not usable before the relocation
  EXPECT_EQ(HeapRelocate(h.db, 512), 0);
  EXPECT_EQ(head->areaBase, h.db[Z8T_EXEC].data + Z8_EXEC_BASE_SIZE + 12);
  EXPECT_EQ(h.heap()->dataBase, head->areaBase);
  EXPECT_TRUE(h.holds(a, 8, 0x5A));
  EXPECT_TRUE(h.holds(b, 20, 0x6B));
}

TEST(HandleHeapRelocation, RefusedWith71) {
  struct Case {
    const char* what;
    int32_t codeSize;
    void (*spoil)(HeapDb&);
  } cases[] = {
      {"block mode asked", -1, [](HeapDb&) {}},
      {"other size asked", 256, [](HeapDb&) {}},
      {"no signature", 512, [](HeapDb& h) { h.area()[0] = 'X'; }},
      {"recorded size differs", 512, [](HeapDb& h) { reinterpret_cast<HeapArenaHead*>(h.area())->areaSize = 508; }},
      {"entry outside the data", 512, [](HeapDb& h) { h.entry(1)->block += 4096; }},
      {"used beyond capacity", 512, [](HeapDb& h) { h.heap()->used = 4096; }},
      {"mode bit set", 512, [](HeapDb& h) { h.heap()->mode = Z8_HEAP_BLOCK_MODE; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeapDb h(512);
    h.put(8, 1);
    c.spoil(h);
    std::vector<uint8_t> before(h.area(), h.area() + 512);
    EXPECT_EQ(HeapRelocate(h.db, c.codeSize), 71);
    EXPECT_EQ(std::memcmp(before.data(), h.area(), 512), 0);  // refused untouched
  }
  HeapDb none(0, 600);
  EXPECT_EQ(HeapRelocate(none.db, 0), 0);
  EXPECT_EQ(HeapRelocate(none.db, 600), 71);  // the code asks for an area the image lacks
}

// ---- Bounded compaction ------------------------------------------------------------------

// The compaction rule stated plainly: each step scans the entries from
// handle 1 upward for the first freed one with an action (release the top,
// merge with a freed follower, move a live unlocked follower down) and looks
// its follower up by address; empty entries at the end are dropped after
// every scan. Slow, but the yardstick for the heap's own compaction.
uint32_t ReferenceCompact(HeapDb& h, uint32_t steps) {
  HandleHeap* heap = h.heap();
  uint8_t* data = h.area() + 12;
  uint32_t done = 0;
  auto trim = [&] {
    while (heap->handleCount > 0 && h.entry(heap->handleCount)->sizeFlags == 0) heap->handleCount--;
  };
  auto scan = [&]() -> bool {
    for (uint32_t k = 1; k <= heap->handleCount; ++k) {
      HeapEntry* e = h.entry(k);
      if (!(e->sizeFlags & Z8HE_FREED)) continue;
      uint32_t off = e->block - heap->dataBase, size = e->sizeFlags & Z8HE_SIZE_MASK;
      if (off + size == heap->used) {
        heap->used -= size;
        *e = HeapEntry{0, 0};
        heap->freedCount--;
        return true;
      }
      for (uint32_t j = 1; j <= heap->handleCount; ++j) {
        HeapEntry* f = h.entry(j);
        if (j == k || f->sizeFlags == 0 || f->block - heap->dataBase != off + size) continue;
        if (f->sizeFlags & Z8HE_FREED) {
          e->sizeFlags += f->sizeFlags & Z8HE_SIZE_MASK;
          *f = HeapEntry{0, 0};
          heap->freedCount--;
          return true;
        }
        if (f->sizeFlags & Z8HE_LOCKED) break;
        uint32_t fsize = f->sizeFlags & Z8HE_SIZE_MASK;
        std::memmove(data + off, data + off + size, fsize);
        f->block = heap->dataBase + off;
        e->block = heap->dataBase + off + fsize;
        return true;
      }
    }
    return false;
  };
  while (done < steps && heap->freedCount > 0) {
    bool acted = scan();
    trim();
    if (!acted) break;
    ++done;
  }
  return done;
}

// Random allocations, frees, pins and compactions on two equal heaps: the
// heap's compaction and the plain rule above give the same steps, the same
// entries and the same bytes at every point.
TEST(HandleHeapCompaction, SameResultsAsThePlainRule) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    HeapDb mine(4096), ref(4096);
    std::vector<uint32_t> pinned;
    for (int op = 0; op < 400; ++op) {
      uint32_t pick = rng() % 100;
      if (pick < 40) {
        uint32_t size = 1 + rng() % 40;
        uint8_t fill = static_cast<uint8_t>(rng());
        ASSERT_EQ(mine.put(size, fill), ref.put(size, fill));
      } else if (pick < 70) {
        uint32_t handle = 1 + rng() % 64;
        HeapFree(mine.db, handle);
        HeapFree(ref.db, handle);
      } else if (pick < 80) {
        uint32_t handle = 1 + rng() % 64;
        bool a = HeapLock(mine.db, handle) != nullptr;
        ASSERT_EQ(a, HeapLock(ref.db, handle) != nullptr);
        if (a) pinned.push_back(handle);
      } else if (pick < 88 && !pinned.empty()) {
        HeapUnlock(mine.db, pinned.back());
        HeapUnlock(ref.db, pinned.back());
        pinned.pop_back();
      } else {
        uint32_t steps = 1 + rng() % 8;
        ASSERT_EQ(HeapCompact(mine.db, steps), ReferenceCompact(ref, steps));
      }
      ASSERT_EQ(std::memcmp(mine.area(), ref.area(), 4096), 0) << "after operation " << op;
    }
  }
}

// An arena of `n` pairs where every freed block lies behind a pinned one:
// nothing can move, and each call must find that out quickly. The arena is
// what allocating, freeing and pinning the pairs in turn leaves.
struct PinnedHoles : HeapDb {
  explicit PinnedHoles(uint32_t n) : HeapDb(static_cast<int32_t>(36 + 24 * n + 64)) {
    HandleHeap* h = heap();
    for (uint32_t k = 1; k <= 2 * n; ++k) {
      *entry(k) = HeapEntry{4 | (k % 2 ? Z8HE_FREED : Z8HE_LOCKED), h->dataBase + 4 * (k - 1)};
    }
    h->handleCount = 2 * n;
    h->used = 8 * n;
    h->freedCount = n;
  }
};

// A reloaded arena whose handle table holds `n` freed entries of size 0.
struct EmptyFreedEntries : HeapDb {
  explicit EmptyFreedEntries(uint32_t n) : HeapDb(static_cast<int32_t>(36 + 8 * n + 64)) {
    HandleHeap* h = heap();
    for (uint32_t k = 1; k <= n; ++k) *entry(k) = HeapEntry{Z8HE_FREED, h->dataBase};
    h->handleCount = n;
    h->freedCount = n;
  }
};

TEST(HandleHeapCompaction, HostileArenasCostLittlePerCycle) {
  {
    PinnedHoles small(2);  // the same through the ordinary calls
    std::vector<uint8_t> made(small.area(), small.area() + small.heap()->capacity + 36);
    HeapReset(small.db);
    for (int i = 0; i < 2; ++i) {
      uint32_t hole = HandleHeapAlloc(small.db, 4);
      uint32_t pin = HandleHeapAlloc(small.db, 4);
      HeapFree(small.db, hole);
      ASSERT_NE(HeapLock(small.db, pin), nullptr);
    }
    EXPECT_EQ(std::memcmp(made.data(), small.area(), made.size()), 0);
  }
  {
    PinnedHoles h(2000);
    std::vector<uint8_t> before(h.area(), h.area() + h.heap()->capacity + 36);
    EXPECT_EQ(HeapCompact(h.db, Z8_HEAP_STEPS_CYCLE), 0u);
    EXPECT_EQ(std::memcmp(before.data(), h.area(), before.size()), 0);
  }
  {
    EmptyFreedEntries h(2000);
    EXPECT_EQ(HeapCompact(h.db, Z8_HEAP_STEPS_CYCLE), Z8_HEAP_STEPS_CYCLE);
    EXPECT_EQ(h.heap()->freedCount, 2000u - Z8_HEAP_STEPS_CYCLE);
    // They hold no space; the table shrinks once the last of them goes.
    EXPECT_EQ(HeapCompact(h.db, 5000), 2000u - Z8_HEAP_STEPS_CYCLE);
    EXPECT_EQ(h.heap()->handleCount, 0u);
    EXPECT_EQ(h.heap()->used, 0u);
  }
  if (!z8test::TimingMeaningful()) GTEST_SKIP() << "timings only in an optimised build";
  // The first compaction after a load orders the arena once; every cycle
  // after it costs about its steps, however large the arena (timed over ten
  // cycles; growth with the arena, let alone quadratic growth, which would
  // give 16, fails).
  auto tenCycles = [](Z8STR_DBTABLE* db) {
    HeapCompact(db, Z8_HEAP_STEPS_CYCLE);
    return z8test::Seconds([&] {
      for (int i = 0; i < 10; ++i) HeapCompact(db, Z8_HEAP_STEPS_CYCLE);
    });
  };
  EXPECT_LT(z8test::GrowthRatio(
                [&](unsigned n) {
                  PinnedHoles h(n);
                  return tenCycles(h.db);
                },
                16000),
            10.0);
  EXPECT_LT(z8test::GrowthRatio(
                [&](unsigned n) {
                  EmptyFreedEntries h(n);
                  return tenCycles(h.db);
                },
                16000),
            10.0);
}

TEST(HandleHeapRelocation, UnsoundEntriesAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(HeapDb&);
  } cases[] = {
      {"freed entry of size 0", [](HeapDb& h) { h.entry(2)->sizeFlags = Z8HE_FREED; }},
      {"live entry of size 0", [](HeapDb& h) { h.entry(2)->sizeFlags = Z8HE_LOCKED; }},
      {"block address 0 with a size", [](HeapDb& h) { h.entry(2)->block = 0; }},
      {"blocks overlap", [](HeapDb& h) { h.entry(2)->block -= 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeapDb h(512);
    h.put(8, 1);
    h.put(8, 2);
    c.spoil(h);
    std::vector<uint8_t> before(h.area(), h.area() + 512);
    EXPECT_EQ(HeapRelocate(h.db, 512), 71);
    EXPECT_EQ(std::memcmp(before.data(), h.area(), 512), 0);
  }
}

// A block pinned when the image was saved can be pinned again after the
// restart, and the compaction may move it again.
TEST(HandleHeapRelocation, PinsDoNotOutliveTheSave) {
  HeapDb h(512);
  uint32_t a = h.put(8, 0x11);
  uint32_t b = h.put(8, 0x22);
  HeapFree(h.db, a);
  ASSERT_NE(HeapLock(h.db, b), nullptr);
  Z8STR_DBTABLE* copy = Reload(h.db);
  EXPECT_EQ(HeapLock(copy, b), nullptr);  // the copy still carries the pin
  ASSERT_EQ(HeapRelocate(copy, 512), 0);
  auto* p = static_cast<uint8_t*>(HeapLock(copy, b));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0x22);
  HeapUnlock(copy, b);
  EXPECT_EQ(HeapCompact(copy, 8), 2u);  // b moves down, the hole is released
  EXPECT_EQ(VmHandleHeap(copy)->used, 8u);
  VmFreeDatabase(copy);
}

}  // namespace
