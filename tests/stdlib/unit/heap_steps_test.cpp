// The compaction steps of a task's heap stay small steps at any size: a VM
// cycle and an XML operation after one node near the bottom of a large
// arena was freed cost about what they cost in a small one, and the
// address order the steps keep between calls stays true through
// allocations, frees, pins, resets and a reload into a new machine.
#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
