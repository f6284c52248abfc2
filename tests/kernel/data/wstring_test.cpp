#include <gtest/gtest.h>

#include <string>

#include "growth.h"
#include "value_tables.h"
#include "z8/wstring.h"

namespace {

struct WstrFixture : ::testing::Test {
  Z8STR_DBTABLE* db = nullptr;
  void SetUp() override {
    db = z8test::CreateValueDb();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(WstrSetup(db), 0);
  }
  void TearDown() override {
    WstrFree(db);
    VmFreeDatabase(db);
  }
  // Identifier i of table 41, or one in the structured area at byte offset o.
  void* W(uint32_t i) { return z8_element(db, Z8T_WSTRING_IDS, i); }
  void* S(uint32_t o) { return static_cast<uint8_t*>(z8_table(db, Z8T_STRUCT)) + o; }
  uint32_t Id(void* var) { return z8_rd32(var); }

  int Set(void* var, const std::u16string& s) {
    return VmStringAssign(db, var, s.data(), static_cast<uint32_t>(s.size()));
  }
  std::u16string Get(void* var) {
    uint32_t len = 0;
    const char16_t* p = WstrText(db, var, &len);
    return std::u16string(p, len);
  }
  WstrSlot* SlotOf(void* var) {
    uint32_t i;
    return WstrGetSlot(db, var, &i) ? WstrSlotAt(db, i) : nullptr;
  }
};

TEST_F(WstrFixture, SetupRegistersTheSlotArray) {
  VmExecRecord* ex = VmExec(db);
  EXPECT_EQ(ex->wstrCount, db[Z8T_WSTRING_IDS].capacity);
  EXPECT_EQ(ex->wstrOne, 1u);
  EXPECT_EQ(ex->wstrSlots, z8_make_addr(Z8_REGION_WSTR, 0));
  auto* slots = static_cast<WstrSlot*>(z8_resolve_n(db, ex->wstrSlots, sizeof(WstrSlot) * ex->wstrCount));
  ASSERT_NE(slots, nullptr);
  for (uint32_t i = 0; i < ex->wstrCount; ++i) EXPECT_EQ(slots[i].id, 0u);
  WstrFree(db);
  EXPECT_EQ(ex->wstrSlots, 0u);
  EXPECT_EQ(z8_resolve(db, z8_make_addr(Z8_REGION_WSTR, 0)), nullptr);
  EXPECT_EQ(Set(W(1), u"x"), 0);  // no table: writes are ignored
  EXPECT_EQ(Get(W(1)), u"");
}

// Identifiers are handed out on first use; a variable keeps finding its
// slot; an identifier that names no slot reads empty and ignores writes.
TEST_F(WstrFixture, SlotsByIdentifier) {
  EXPECT_EQ(Id(W(1)), 0u);
  EXPECT_EQ(Set(W(1), u"first"), 1);
  EXPECT_EQ(Id(W(1)), 1u);
  EXPECT_EQ(Set(W(2), u"second"), 1);
  EXPECT_EQ(Id(W(2)), 2u);
  uint32_t i1, i2;
  ASSERT_TRUE(WstrGetSlot(db, W(1), &i1));
  ASSERT_TRUE(WstrGetSlot(db, W(2), &i2));
  EXPECT_EQ(i1, 0u);
  EXPECT_EQ(i2, 1u);
  EXPECT_EQ(Set(W(1), u"again"), 1);
  ASSERT_TRUE(WstrGetSlot(db, W(1), &i1));
  EXPECT_EQ(i1, 0u);
  EXPECT_EQ(Get(W(1)), u"again");
  EXPECT_EQ(Get(W(2)), u"second");
  // A copied identifier shares the slot.
  z8_wr32(W(3), Id(W(2)));
  EXPECT_EQ(Get(W(3)), u"second");

  z8_wr32(W(4), 999);
  EXPECT_FALSE(WstrGetSlot(db, W(4), &i1));
  EXPECT_EQ(Set(W(4), u"lost"), 0);
  EXPECT_EQ(Get(W(4)), u"");
  EXPECT_EQ(Id(W(4)), 999u);
}

TEST_F(WstrFixture, OnlyChangingAssignmentsMarkTheSlot) {
  EXPECT_EQ(Get(W(1)), u"");  // a read gives a slot, unmarked
  WstrSlot* s = SlotOf(W(1));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags & Z8WS_CHANGED, 0u);
  EXPECT_EQ(Set(W(1), u"abc"), 1);
  EXPECT_EQ(s->flags & Z8WS_CHANGED, Z8WS_CHANGED);
  s->flags &= ~Z8WS_CHANGED;
  EXPECT_EQ(Set(W(1), u"abc"), 1);
  EXPECT_EQ(s->flags & Z8WS_CHANGED, 0u);
  EXPECT_EQ(Set(W(1), u"abd"), 1);
  EXPECT_EQ(s->flags & Z8WS_CHANGED, Z8WS_CHANGED);
  s->flags &= ~Z8WS_CHANGED;
  uint32_t i;
  ASSERT_TRUE(WstrGetSlot(db, W(1), &i));
  const char16_t text[] = u"loaded";
  EXPECT_TRUE(WstrSetSlotText(db, i, text, 6));
  EXPECT_EQ(Get(W(1)), u"loaded");
  EXPECT_EQ(s->flags & Z8WS_CHANGED, 0u);
}

// A full table grows by 128 slots; texts and identifiers survive, the slot
// array's VM address stays the same.
TEST_F(WstrFixture, TableGrowsWhenFull) {
  uint32_t cap = WstrCapacity(db);
  ASSERT_EQ(cap, db[Z8T_WSTRING_IDS].capacity);
  for (uint32_t k = 0; k < cap; ++k) {
    ASSERT_EQ(Set(S(4 * k), std::u16string(1, char16_t(u'A' + k))), 1);
  }
  EXPECT_EQ(WstrCapacity(db), cap);
  EXPECT_EQ(Set(W(1), u"beyond"), 1);
  EXPECT_EQ(WstrCapacity(db), cap + Z8_WSTRING_GROWTH);
  EXPECT_EQ(VmExec(db)->wstrCount, cap + Z8_WSTRING_GROWTH);
  EXPECT_EQ(VmExec(db)->wstrSlots, z8_make_addr(Z8_REGION_WSTR, 0));
  EXPECT_NE(z8_resolve_n(db, VmExec(db)->wstrSlots, sizeof(WstrSlot) * (cap + Z8_WSTRING_GROWTH)), nullptr);
  uint32_t i;
  ASSERT_TRUE(WstrGetSlot(db, W(1), &i));
  EXPECT_EQ(i, cap);
  EXPECT_EQ(Id(W(1)), cap + 1);
  for (uint32_t k = 0; k < cap; ++k) EXPECT_EQ(Get(S(4 * k)), std::u16string(1, char16_t(u'A' + k)));
}

// A variable that gets a new identifier gives its old slot back; the table
// holds at most what the application can name (table 41 and one identifier
// per 4 bytes of the structured area), beyond that a variable stays without
// a slot and one error 32 is queued.
TEST_F(WstrFixture, SlotsAreGivenBackAndBounded) {
  for (int k = 0; k < 50; ++k) {
    z8_wr32(S(8), 0);
    ASSERT_EQ(Set(S(8), u"again"), 1);
  }
  EXPECT_EQ(WstrCapacity(db), db[Z8T_WSTRING_IDS].capacity);
  EXPECT_EQ(Id(S(8)), 50u);

  // Places at every byte offset, each cleared before its assignment.
  const uint32_t cap = db[Z8T_WSTRING_IDS].capacity + Z8_WSTRING_GROWTH;
  for (uint32_t k = 0; k < cap; ++k) {
    z8_wr32(S(k), 0);
    ASSERT_EQ(Set(S(k), u"x"), 1) << k;
  }
  EXPECT_EQ(WstrCapacity(db), cap);
  EXPECT_EQ(VmStatus(db)->errorCount, 0);
  for (uint32_t k = cap; k < cap + 3; ++k) {
    z8_wr32(S(k), 0);
    EXPECT_EQ(Set(S(k), u"x"), 0);
    EXPECT_EQ(Get(S(k)), u"");
  }
  EXPECT_EQ(WstrCapacity(db), cap);
  ASSERT_EQ(VmStatus(db)->errorCount, 1);
  const auto* q = static_cast<const ErrorQueue*>(z8_table(db, Z8T_ERRORS));
  EXPECT_EQ(q->entry[0].code, 32);
  // A place that had a slot takes it again.
  z8_wr32(S(0), 0);
  EXPECT_EQ(Set(S(0), u"y"), 1);
  EXPECT_EQ(Get(S(0)), u"y");
}

// Once the table holds all it may, a variable without a slot is turned away
// at once: n such uses cost about n, whatever the size of the full table (a
// cycle that touches every variable, or a retain file of many places, stays
// linear).
TEST(WstrGrowth, AFullTableTurnsVariablesAwayAtOnce) {
  if (!z8test::TimingMeaningful()) GTEST_SKIP() << "timing needs an optimised build";
  auto seconds = [](unsigned n) {
    z8test::ValueTableSizes sizes;
    sizes.structBytes = 8 * n;
    Z8STR_DBTABLE* db = z8test::CreateValueDb(sizes);
    if (!db || WstrSetup(db) != 0) return 1e30;
    auto* area = static_cast<uint8_t*>(z8_table(db, Z8T_STRUCT));
    uint32_t k = 0;  // distinct places fill the table
    for (; k + 4 <= 8 * n; ++k) {
      z8_wr32(area + k, 0);
      if (VmStringAssign(db, area + k, u"x", 1) != 1) break;
    }
    const uint32_t full = WstrCapacity(db);
    void* late = area + k;
    double t = z8test::Seconds([&] {
      for (unsigned k = 0; k < n; ++k) {
        z8_wr32(late, 0);
        VmStringAssign(db, late, u"y", 1);
      }
    });
    bool turnedAway = k >= 2 * n && z8_rd32(late) == 0 && WstrCapacity(db) == full;
    WstrFree(db);
    VmFreeDatabase(db);
    return turnedAway ? t : 1e30;
  };
  EXPECT_LT(z8test::GrowthRatio(seconds, 2000), 10.0);  // quadratic work gives 16
}

TEST_F(WstrFixture, TextsAreCutAt32000) {
  std::u16string big(32001, u'x');
  EXPECT_EQ(Set(W(1), big), 0);
  EXPECT_EQ(Get(W(1)).size(), 32000u);
  EXPECT_EQ(Set(W(1), std::u16string(32000, u'y')), 1);

  Set(W(1), std::u16string(20000, u'a'));
  Set(W(2), std::u16string(20000, u'b'));
  EXPECT_EQ(WstrConcat(db, W(3), W(1), W(2)), 0);
  std::u16string r = Get(W(3));
  ASSERT_EQ(r.size(), 32000u);
  EXPECT_EQ(r[19999], u'a');
  EXPECT_EQ(r[20000], u'b');
  EXPECT_EQ(WstrInsert(db, W(4), W(1), 1, W(2)), 0);
  EXPECT_EQ(Get(W(4)).size(), 32000u);
  EXPECT_EQ(Get(W(4))[0], u'b');
  EXPECT_EQ(Get(W(4))[31999], u'a');
  EXPECT_EQ(WstrReplace(db, W(5), W(1), 1, W(2), 1), 0);
  EXPECT_EQ(Get(W(5)).size(), 32000u);
}

TEST_F(WstrFixture, Operations) {
  Set(W(1), u"Hello");
  Set(W(2), u"XY");
  struct Case {
    const char* what;
    int (*op)(Z8STR_DBTABLE*, void*, void*, void*, int32_t, int32_t);
    int32_t p, c;
    const char16_t* expected;
    int result;
  } cases[] = {
      {"concat", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t, int32_t) { return WstrConcat(d, t, a, b); },
       0, 0, u"HelloXY", 1},
      {"insert 1", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t p, int32_t) { return WstrInsert(d, t, a, p, b); },
       1, 0, u"XYHello", 1},
      {"insert 3", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t p, int32_t) { return WstrInsert(d, t, a, p, b); },
       3, 0, u"HeXYllo", 1},
      {"insert len+1", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t p, int32_t) { return WstrInsert(d, t, a, p, b); },
       6, 0, u"HelloXY", 1},
      {"insert 0", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t p, int32_t) { return WstrInsert(d, t, a, p, b); },
       0, 0, u"Hello", 1},
      {"insert len+2", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t p, int32_t) { return WstrInsert(d, t, a, p, b); },
       7, 0, u"Hello", 1},
      {"delete 2,3", [](Z8STR_DBTABLE* d, void* t, void* a, void*, int32_t p, int32_t c) { return WstrDelete(d, t, a, p, c); },
       2, 3, u"Ho", 1},
      {"delete to end", [](Z8STR_DBTABLE* d, void* t, void* a, void*, int32_t p, int32_t c) { return WstrDelete(d, t, a, p, c); },
       4, 2, u"Hel", 1},
      {"delete past end", [](Z8STR_DBTABLE* d, void* t, void* a, void*, int32_t p, int32_t c) { return WstrDelete(d, t, a, p, c); },
       4, 3, u"Hello", 1},
      {"delete len+1", [](Z8STR_DBTABLE* d, void* t, void* a, void*, int32_t p, int32_t c) { return WstrDelete(d, t, a, p, c); },
       6, 0, u"Hello", 1},
      {"delete negative", [](Z8STR_DBTABLE* d, void* t, void* a, void*, int32_t p, int32_t c) { return WstrDelete(d, t, a, p, c); },
       1, -1, u"Hello", 1},
      {"replace 2,3", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t p, int32_t c) { return WstrReplace(d, t, a, p, b, c); },
       2, 3, u"HXYo", 1},
      {"replace 6,0", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t p, int32_t c) { return WstrReplace(d, t, a, p, b, c); },
       6, 0, u"HelloXY", 1},
      {"replace past end", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t p, int32_t c) { return WstrReplace(d, t, a, p, b, c); },
       5, 2, u"Hello", 1},
      {"replace 0", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t p, int32_t c) { return WstrReplace(d, t, a, p, b, c); },
       0, 1, u"Hello", 1},
      {"replace huge", [](Z8STR_DBTABLE* d, void* t, void* a, void* b, int32_t p, int32_t c) { return WstrReplace(d, t, a, p, b, c); },
       INT32_MAX, INT32_MAX, u"Hello", 1},
  };
  for (const Case& c : cases) {
    Set(W(3), u"old");
    EXPECT_EQ(c.op(db, W(3), W(1), W(2), c.p, c.c), c.result) << c.what;
    EXPECT_EQ(Get(W(3)), c.expected) << c.what;
  }
  EXPECT_EQ(Get(W(1)), u"Hello");
  EXPECT_EQ(Get(W(2)), u"XY");
}

// The destination may be one of the operands.
TEST_F(WstrFixture, DestinationMayBeAnOperand) {
  Set(W(1), u"abc");
  EXPECT_EQ(WstrConcat(db, W(1), W(1), W(1)), 1);
  EXPECT_EQ(Get(W(1)), u"abcabc");
  EXPECT_EQ(WstrInsert(db, W(1), W(1), 4, W(1)), 1);
  EXPECT_EQ(Get(W(1)), u"abcabcabcabc");
  EXPECT_EQ(WstrDelete(db, W(1), W(1), 1, 9), 1);
  EXPECT_EQ(Get(W(1)), u"abc");
  EXPECT_EQ(WstrReplace(db, W(1), W(1), 2, W(1), 1), 1);
  EXPECT_EQ(Get(W(1)), u"aabcc");
  EXPECT_EQ(WstrCopy(db, W(1), W(1)), 1);
  EXPECT_EQ(Get(W(1)), u"aabcc");
  EXPECT_EQ(WstrCopy(db, W(2), W(1)), 1);
  EXPECT_EQ(Get(W(2)), u"aabcc");
  EXPECT_NE(Id(W(2)), Id(W(1)));
}

TEST_F(WstrFixture, Compare) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    uint16_t expected;
  } cases[] = {{u"abc", u"abc", 0},
               {u"ab", u"ac", static_cast<uint16_t>(u'b' - u'c')},
               {u"abc", u"ab", u'c'},
               {u"", u"a", static_cast<uint16_t>(-u'a')},
               {u"", u"", 0},
               {u"\xFFFF", u"\x0001", 0xFFFE}};
  for (const Case& c : cases) {
    Set(W(1), c.a);
    Set(W(2), c.b);
    EXPECT_EQ(WstrCompare(db, W(1), W(2)), c.expected);
  }
  // Never written: identifier 0, reads empty.
  EXPECT_EQ(WstrCompare(db, W(5), W(6)), 0);
}

// A variable that holds a copy of another's identifier, compared with that
// other just as it takes its slot back for a new identifier: the text the
// copy named is gone, and neither side reads a freed text.
TEST_F(WstrFixture, CompareWhileTheOtherTakesItsSlotBack) {
  ASSERT_EQ(Set(W(1), std::u16string(40, u'a')), 1);
  z8_wr32(W(2), Id(W(1)));
  z8_wr32(W(1), 0);
  EXPECT_EQ(WstrCompare(db, W(2), W(1)), 0);
  EXPECT_EQ(Get(W(1)), u"");
  EXPECT_EQ(Get(W(2)), u"");
  ASSERT_EQ(Set(W(3), std::u16string(40, u'b')), 1);
  z8_wr32(W(4), Id(W(3)));
  z8_wr32(W(3), 0);
  EXPECT_EQ(WstrCompare(db, W(3), W(4)), 0);
}

// Variables inside the retained windows mark their slots retained with their
// place; the walk visits exactly those slots in slot order.
TEST_F(WstrFixture, RetainedSlots) {
  VmExecRecord* ex = VmExec(db);
  ex->retain[Z8R_WSTRING] = {db[Z8T_WSTRING_IDS].data + 8, 8};  // indices 2 and 3
  ex->retain[Z8R_STRUCT] = {db[Z8T_STRUCT].data + 16, 16};
  EXPECT_EQ(WstrFirstRetained(db), 0u);
  Set(W(1), u"plain");
  Set(W(3), u"kept");
  Set(S(12), u"outside");
  Set(S(20), u"member");
  Set(W(4), u"after");

  WstrSlot* s = SlotOf(W(3));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags & (Z8WS_RETAINED | Z8WS_STRUCT), Z8WS_RETAINED);
  EXPECT_EQ(s->position, 12u);
  s = SlotOf(S(20));
  EXPECT_EQ(s->flags & (Z8WS_RETAINED | Z8WS_STRUCT), Z8WS_RETAINED | Z8WS_STRUCT);
  EXPECT_EQ(s->position, 20u);
  EXPECT_EQ(SlotOf(W(1))->flags & Z8WS_RETAINED, 0u);
  EXPECT_EQ(SlotOf(S(12))->flags & Z8WS_RETAINED, 0u);
  EXPECT_EQ(SlotOf(W(4))->flags & Z8WS_RETAINED, 0u);

  std::vector<std::u16string> walked;
  uint32_t i = WstrFirstRetained(db);
  EXPECT_EQ(i, 2u);
  while (WstrSlot* r = WstrNextRetained(db, &i)) {
    uint32_t len;
    const char16_t* t = WstrSlotText(db, static_cast<uint32_t>(r - WstrSlotAt(db, 0)), &len);
    walked.emplace_back(t, len);
  }
  EXPECT_EQ(walked, (std::vector<std::u16string>{u"kept", u"member"}));
  uint32_t none = 0;
  EXPECT_EQ(WstrNextRetained(db, &none), nullptr);
}

}  // namespace

namespace {

// A STRING pointer is followed only when the whole record lies in its region.
TEST(StringRecord, PointerMustHoldTheWholeRecord) {
  Z8STR_DBTABLE* db = z8test::CreateValueDb();
  ASSERT_NE(db, nullptr);
  z8test::PlaceStrings(db, {10});
  Z8String* s = VmStringAt(db, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->maxLen, 10);
  z8_string_assign(s, "abcdefghijkl", 12);
  EXPECT_EQ(s->len, 10);
  EXPECT_EQ(s->text[10], 0);

  auto* ptrs = static_cast<uint8_t*>(z8_table(db, Z8T_STRING_PTRS));
  uint32_t size = VmDatabaseSize(db);
  // A record whose maximum length reaches past the block's end.
  auto* base = reinterpret_cast<uint8_t*>(db);
  base[size - 4] = 200;
  z8_wr32(ptrs + 4 * 2, z8_make_addr(Z8_REGION_DB, size - 4));
  EXPECT_EQ(VmStringAt(db, 2), nullptr);
  z8_wr32(ptrs + 4 * 3, 0);
  EXPECT_EQ(VmStringAt(db, 3), nullptr);
  z8_wr32(ptrs + 4 * 4, z8_make_addr(9, 0));
  EXPECT_EQ(VmStringAt(db, 4), nullptr);
  EXPECT_EQ(VmStringAt(db, db[Z8T_STRING_PTRS].capacity), nullptr);
  VmFreeDatabase(db);
}

}  // namespace
