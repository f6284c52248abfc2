// The compaction steps of a task's heap stay small steps at any size: a VM
// cycle and an XML operation after one node near the bottom of a large
// arena was freed cost about what they cost in a small one, and the
// address order the steps keep between calls stays true through
// allocations, frees, pins, resets and a reload into a new machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "growth.h"
#include "txb_app.h"
#include "z8/heap.h"
#include "z8/vmcycle.h"
#include "z8std/xml.h"

namespace {

using namespace z8test;

// A machine whose arena holds a root and n - 1 empty children, with the
// first child freed: its hole lies near the bottom of the arena.
struct NodeArena : TxbApp {
  uint32_t root = 0;
  uint32_t clock = 0;
  explicit NodeArena(unsigned n) : TxbApp(8 << 20) {
    std::string text = "<r>";
    for (unsigned i = 1; i < n; ++i) text += "<c/>";
    text += "</r>";
    uint32_t t = TxbNew(db(), 0, text.c_str());
    root = XmlParseTxb(db(), t);
    TxbFree(db(), t);
    while (HeapCompact(db(), 1 << 20) > 0) {
    }
    freeOne();
  }
  void freeOne() const { XmlFreeDoc(db(), XmlFirstChild(db(), root, "")); }
  // Another hole near the bottom once the last one has gone up and out.
  void keepAHole() const {
    if (VmHandleHeap(db())->freedCount > 0) return;
    XmlAddChild(db(), root, "c");
    freeOne();
  }
};

TEST(HeapSteps, ACycleAndAnXmlOperationAfterAFreeCostTheSameInALargeArena) {
  NodeArena small(5000), large(80000);
  ASSERT_NE(small.root, 0u);
  ASSERT_NE(large.root, 0u);
  ASSERT_EQ(large.status()->xmlNodeCount, 79999u);
  ASSERT_GT(VmHandleHeap(large.db())->freedCount, 0u);
  // The steps do their work: the hole travels up and is given back.
  uint32_t used = VmHandleHeap(small.db())->used;
  for (int i = 0; i < 400 && VmHandleHeap(small.db())->freedCount > 0; ++i) VmRunCycle(small.db(), small.clock += 10);
  EXPECT_EQ(VmHandleHeap(small.db())->freedCount, 0u);
  EXPECT_LT(VmHandleHeap(small.db())->used, used);
  EXPECT_EQ(XmlFirstChild(small.db(), small.root, "") != 0, true);
  small.keepAHole();
  if (!TimingMeaningful()) GTEST_SKIP() << "timings only in an optimised build";
  auto arena = [&](unsigned n) -> NodeArena& { return n == 5000 ? small : large; };
  // Five cycles, or five operations, in one sample.
  double cycles = SizeRatio(
      [&](unsigned n) {
        NodeArena& a = arena(n);
        a.keepAHole();
        return Seconds([&] {
          for (int i = 0; i < 5; ++i) VmRunCycle(a.db(), a.clock += 10);
        });
      },
      5000, 80000, 7);
  EXPECT_LT(cycles, 5.0);
  char name[8];
  double operations = SizeRatio(
      [&](unsigned n) {
        NodeArena& a = arena(n);
        a.keepAHole();
        return Seconds([&] {
          for (int i = 0; i < 5; ++i) XmlGetTagName(a.db(), a.root, name, sizeof name);
        });
      },
      5000, 80000, 7);
  EXPECT_LT(operations, 5.0);
}

// Allocations, frees, pins, compactions, resets and reloads in random turns
// on two machines, one of which forgets what its steps kept whenever it can
// (a reload into a fresh machine each time): both end with the same bytes.
TEST(HeapSteps, WhatTheStepsKeepBetweenCallsNeverChangesTheirResult) {
  std::mt19937 rng(77);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    TxbApp kept(8192);
    BuiltMachine* fresh = new BuiltMachine(TxbAppCode(8192));
    auto area = [](Z8STR_DBTABLE* db) {
      return static_cast<uint8_t*>(z8_resolve(db, db[Z8T_EXEC].data)) + Z8_EXEC_BASE_SIZE;
    };
    std::vector<uint32_t> pinned;
    for (int op = 0; op < 600; ++op) {
      uint32_t pick = rng() % 100;
      Z8STR_DBTABLE* a = kept.db();
      Z8STR_DBTABLE* b = fresh->db;
      if (pick < 40) {
        uint32_t size = 1 + rng() % 60;
        ASSERT_EQ(HandleHeapAlloc(a, size), HandleHeapAlloc(b, size));
      } else if (pick < 65) {
        uint32_t h = 1 + rng() % 80;
        HeapFree(a, h);
        HeapFree(b, h);
      } else if (pick < 73) {
        uint32_t h = 1 + rng() % 80;
        bool got = HeapLock(a, h) != nullptr;
        ASSERT_EQ(got, HeapLock(b, h) != nullptr);
        if (got) pinned.push_back(h);
      } else if (pick < 80 && !pinned.empty()) {
        HeapUnlock(a, pinned.back());
        HeapUnlock(b, pinned.back());
        pinned.pop_back();
      } else if (pick < 81) {
        HeapReset(a);
        HeapReset(b);
        pinned.clear();
      } else if (pick < 85) {
        // The second machine's arena goes into a new machine, as a hot
        // restart takes a saved image (pins do not survive it: both drop them).
        for (uint32_t h : pinned) HeapUnlock(a, h);
        pinned.clear();
        auto* next = new BuiltMachine(TxbAppCode(8192));
        std::memcpy(area(next->db), area(b), 8192);
        ASSERT_EQ(HeapRelocate(next->db, 8192), 0);
        delete fresh;
        fresh = next;
      } else {
        uint32_t steps = 1 + rng() % 12;
        ASSERT_EQ(HeapCompact(a, steps), HeapCompact(fresh->db, steps));
      }
      ASSERT_EQ(std::memcmp(area(kept.db()) + 12, area(fresh->db) + 12, 8192 - 12), 0) << "after operation " << op;
    }
    delete fresh;
  }
}

// Random allocations, frees, pins and steps against a plain map of what
// each live handle holds, in arenas with holes at the bottom, the middle
// and the top, with now and then the arena's bytes replaced behind the
// heap's back by another state of the same header (as a copied image
// would): no step ever moves a block onto another, loses one, or changes a
// byte of one, and every hole is given back in the end.
TEST(HeapSteps, NoStepEverLosesOrChangesALiveBlockAgainstAPlainModel) {
  std::mt19937 rng(4242);
  constexpr uint32_t kBytes = 16384;
  auto area = [](Z8STR_DBTABLE* db) {
    return static_cast<uint8_t*>(z8_resolve(db, db[Z8T_EXEC].data)) + Z8_EXEC_BASE_SIZE;
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    TxbApp m(kBytes);
    Z8STR_DBTABLE* db = m.db();
    std::map<uint32_t, std::string> live;
    std::vector<uint32_t> pinned;
    auto check = [&](int op) {
      for (const auto& [h, bytes] : live) {
        if (std::find(pinned.begin(), pinned.end(), h) != pinned.end()) continue;
        uint32_t size = 0;
        auto* p = static_cast<const char*>(HeapLockSized(db, h, &size));
        ASSERT_NE(p, nullptr) << "handle " << h << " after operation " << op;
        EXPECT_GE(size, bytes.size());
        EXPECT_EQ(std::string(p, bytes.size()), bytes) << "handle " << h << " after operation " << op;
        HeapUnlock(db, h);
      }
    };
    for (int op = 0; op < 1500; ++op) {
      uint32_t pick = rng() % 100;
      if (pick < 45) {
        uint32_t size = 1 + rng() % 90;
        uint32_t h = HandleHeapAlloc(db, size);
        if (h == 0) continue;
        ASSERT_EQ(live.count(h), 0u);
        auto* p = static_cast<char*>(HeapLockSized(db, h, nullptr));
        ASSERT_NE(p, nullptr);
        std::string bytes(size, ' ');
        for (char& c : bytes) c = static_cast<char>(rng());
        std::memcpy(p, bytes.data(), size);
        HeapUnlock(db, h);
        live[h] = bytes;
      } else if (pick < 75 && !live.empty()) {
        // Holes anywhere: the lowest, the highest or one in between.
        auto it = live.begin();
        uint32_t where = rng() % 3;
        if (where == 1) it = std::prev(live.end());
        if (where == 2) std::advance(it, rng() % live.size());
        if (std::find(pinned.begin(), pinned.end(), it->first) != pinned.end()) continue;
        HeapFree(db, it->first);
        live.erase(it);
      } else if (pick < 81 && !live.empty()) {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        if (HeapLock(db, it->first) != nullptr) pinned.push_back(it->first);
      } else if (pick < 88 && !pinned.empty()) {
        HeapUnlock(db, pinned.back());
        pinned.pop_back();
      } else if (pick < 90) {
        // The same arena state written back over itself after the steps
        // below have changed it: the header of then, the blocks of then.
        for (uint32_t h : pinned) HeapUnlock(db, h);
        pinned.clear();
        std::vector<uint8_t> saved(area(db), area(db) + kBytes);
        std::map<uint32_t, std::string> savedLive = live;
        HeapCompact(db, 1 + rng() % 6);
        HandleHeap after = *VmHandleHeap(db);
        std::memcpy(area(db), saved.data(), kBytes);
        live = savedLive;
        (void)after;
      } else {
        HeapCompact(db, 1 + rng() % 8);
      }
      check(op);
      if (HasFatalFailure()) return;
    }
    for (uint32_t h : pinned) HeapUnlock(db, h);
    pinned.clear();
    for (int i = 0; i < 100000 && VmHandleHeap(db)->freedCount > 0; ++i) HeapCompact(db, 32);
    EXPECT_EQ(VmHandleHeap(db)->freedCount, 0u);
    uint32_t sum = 0;
    for (const auto& [h, bytes] : live) sum += (static_cast<uint32_t>(bytes.size()) + 3) & ~3u;
    EXPECT_EQ(VmHandleHeap(db)->used, sum);
    check(-1);
  }
}

}  // namespace
