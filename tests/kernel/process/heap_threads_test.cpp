// Block-mode heaps of several machines used at once, each on its own
// thread as each task's machine is: the large freed blocks the heaps keep
// are shared by nothing but the bound on what they keep together.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "z8/database.h"
#include "z8/heap.h"

namespace {

// A machine with only an execution record and a block-mode heap.
struct BlockHeapDb {
  Z8STR_DBTABLE* db = nullptr;
  BlockHeapDb() {
    Z8STR_DBTABLE desc[Z8_TABLE_COUNT] = {};
    VmSetFixedTables(desc);
    desc[Z8T_EXEC].rawSize = Z8_EXEC_BASE_SIZE;
    desc[Z8T_EXEC].elementSize = 1;
    db = VmCreateDatabase(desc);
    VmExec(db)->magic = Z8_EXEC_MAGIC;
    created = HeapCreate(db, -1);
  }
  ~BlockHeapDb() {
    HeapRelease(db);
    VmFreeDatabase(db);
  }
  BlockHeapDb(const BlockHeapDb&) = delete;
  BlockHeapDb& operator=(const BlockHeapDb&) = delete;
  int created = -1;
};

// What one thread found wrong with its own heap's blocks.
struct Faults {
  int notZero = 0, wrongSize = 0, overwritten = 0, failed = 0;
};

// Rounds of allocations of sizes around the kept range (some kept blocks
// fit, some do not), each block filled with its own byte and checked whole
// before it is freed, beside blocks that live on.
Faults Churn(unsigned seed, int rounds) {
  Faults f;
  BlockHeapDb m;
  if (m.created != 0) {
    ++f.failed;
    return f;
  }
  struct Live {
    uint32_t handle, size;
    uint8_t fill;
  };
  std::vector<Live> live;
  std::mt19937 rng(seed);
  auto check = [&](const Live& b) {
    uint32_t bytes = 0;
    auto* p = static_cast<uint8_t*>(HeapLockSized(m.db, b.handle, &bytes));
    if (!p || bytes != b.size) {
      ++f.wrongSize;
      return;
    }
    for (uint32_t i = 0; i < b.size; i += 509) f.overwritten += p[i] != b.fill;
    f.overwritten += p[b.size - 1] != b.fill;
  };
  for (int r = 0; r < rounds; ++r) {
    uint32_t size = (rng() % 4 == 0) ? 1 + rng() % 4096 : (32u << 10) + rng() % (3u << 20);
    uint32_t h = HandleHeapAlloc(m.db, size);
    uint32_t bytes = 0;
    auto* p = static_cast<uint8_t*>(HeapLockSized(m.db, h, &bytes));
    if (!h || !p) {
      ++f.failed;
      continue;
    }
    if (bytes != size) ++f.wrongSize;
    f.notZero += p[0] != 0 || p[size - 1] != 0 || p[size / 2] != 0;
    auto fill = static_cast<uint8_t>(seed * 31 + static_cast<unsigned>(r) + 1);
    std::memset(p, fill, size);
    live.push_back({h, size, fill});
    while (live.size() > 3 || (!live.empty() && rng() % 3 == 0)) {
      size_t i = rng() % live.size();
      check(live[i]);
      HeapFree(m.db, live[i].handle);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (r % 50 == 49) {
      for (const Live& b : live) check(b);
      HeapReset(m.db);  // every handle gone, every kept block released
      live.clear();
    }
  }
  for (const Live& b : live) check(b);
  return f;
}

TEST(BlockHeapThreads, MachinesOnTheirOwnThreadsKeepTheirOwnBlocks) {
  constexpr int kThreads = 6;
  std::vector<Faults> found(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &found] { found[t] = Churn(static_cast<unsigned>(t) + 1, 200); });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(found[t].failed, 0);
    EXPECT_EQ(found[t].notZero, 0);
    EXPECT_EQ(found[t].wrongSize, 0);
    EXPECT_EQ(found[t].overwritten, 0);
  }
}

}  // namespace
