/*
 * Checks the database block, one allocation with an array of descriptors at the front and the
 * tables behind it, along with the helpers that work on it. Descriptors hold a region and an
 * offset instead of pointers, which lets a plain copy of the block work at another address. Setup
 * runs in a fixed order: VmSetFixedTables on zeroed descriptors, then the test's own table sizes,
 * then placement or creation. The later tests pin the limits of fixed-size areas and the lookups
 * by type code and task slot.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "z8/database.h"

namespace {

TEST(Database, DescriptorAndRecordSizes) {
  // At 16 bytes each, 42 descriptors take 672 bytes, the offset at which the placement test
  // expects the status table.
  EXPECT_EQ(sizeof(Z8STR_DBTABLE), 16u);
  EXPECT_EQ(offsetof(Z8STR_DBTABLE, rawSize), 4u);
  EXPECT_EQ(offsetof(Z8STR_DBTABLE, elementSize), 8u);
  EXPECT_EQ(offsetof(Z8STR_DBTABLE, capacity), 14u);
  EXPECT_EQ(sizeof(Z8VmStatus), 252u);
  EXPECT_EQ(sizeof(ErrorQueue), 128u);
  EXPECT_EQ(sizeof(Z8ProgramEntry), 24u);
}

// Tables are placed behind the 42 descriptors, each on an 8-byte boundary
// and rounded up to 8 bytes; a table of capacity 1 still exists.
TEST(Database, PlacementRoundsToEightBytes) {
  Z8STR_DBTABLE d[Z8_TABLE_COUNT] = {};
  VmSetFixedTables(d);
  // The initialisers start with data, rawSize and elementSize and end with capacity. EXEC gives
  // its size through rawSize instead of a capacity.
  d[Z8T_VAR8] = {0, 0, 1, 0, 0, 5};    // capacity 5 -> 8 bytes
  d[Z8T_VAR16] = {0, 0, 2, 0, 0, 1};   // count 0 -> capacity 1
  d[Z8T_EXEC] = {0, 136, 1, 0, 0, 0};
  uint32_t size = VmPlaceTables(d);
  ASSERT_GT(size, 0u);
  uint32_t expected = Z8_DESCRIPTORS_SIZE;
  for (unsigned t = 0; t < Z8_TABLE_COUNT; ++t) {
    // Rounds up to a multiple of 8: 5 bytes become 8, 2 become 8, and 0 stays 0, which leaves the
    // descriptor without an address.
    uint32_t bytes = (z8_table_bytes(&d[t]) + 7) & ~7u;
    if (bytes) {
      EXPECT_EQ(z8_addr_region(d[t].data), unsigned(Z8_REGION_DB)) << t;
      EXPECT_EQ(z8_addr_offset(d[t].data), expected) << "table " << t;
      EXPECT_EQ(z8_addr_offset(d[t].data) % 8, 0u);
    } else {
      EXPECT_EQ(d[t].data, 0u) << t;
    }
    expected += bytes;
  }
  EXPECT_EQ(size, expected);
  EXPECT_EQ(z8_addr_offset(d[Z8T_VAR16].data) - z8_addr_offset(d[Z8T_VAR8].data), 8u);
  EXPECT_EQ(z8_addr_offset(d[Z8T_STATUS].data), 672u);
}

struct DbFixture : ::testing::Test {
  Z8STR_DBTABLE* db = nullptr;
  void SetUp() override {
    Z8STR_DBTABLE d[Z8_TABLE_COUNT] = {};
    VmSetFixedTables(d);
    d[Z8T_VAR8] = {0, 0, 1, 0, 0, 10};
    d[Z8T_VAR32] = {0, 0, 4, 0, 0, 4};
    db = VmCreateDatabase(d);
    ASSERT_NE(db, nullptr);
  }
  void TearDown() override { VmFreeDatabase(db); }
};

TEST_F(DbFixture, ResolvesAddressesInsideTheBlockOnly) {
  auto* base = reinterpret_cast<uint8_t*>(db);
  uint32_t size = VmDatabaseSize(db);
  // Address 0 stands for no address. The last byte of the block resolves and the one after it
  // doesn't; a range of 8 bytes starting 4 before the end is refused as a whole.
  EXPECT_EQ(z8_resolve(db, 0), nullptr);
  EXPECT_EQ(z8_resolve(db, z8_make_addr(1, 0)), base);
  EXPECT_EQ(z8_resolve(db, z8_make_addr(1, size - 1)), base + size - 1);
  EXPECT_EQ(z8_resolve(db, z8_make_addr(1, size)), nullptr);
  EXPECT_EQ(z8_resolve_n(db, z8_make_addr(1, size - 4), 8), nullptr);
  EXPECT_EQ(z8_resolve(db, z8_make_addr(7, 0)), nullptr);  // region not set
  EXPECT_EQ(z8_addr_of(db, 1, base + 100), z8_make_addr(1, 100));
  EXPECT_EQ(z8_addr_of(db, 1, base - 1), 0u);
  // Element access honours the capacity.
  EXPECT_NE(z8_element(db, Z8T_VAR32, 3), nullptr);
  EXPECT_EQ(z8_element(db, Z8T_VAR32, 4), nullptr);
}

// Indices come from application code and plug-ins: the largest index of
// all must not wrap around into element 0.
TEST_F(DbFixture, ElementIndexNeverWraps) {
  // With 4-byte elements, 0x40000000 * 4 is 2^32 and would be 0 in 32 bits, while 0xFFFFFFFF + 1
  // would wrap in a bounds check written that way.
  for (uint32_t i : {0x3FFFFFFFu, 0x40000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    EXPECT_EQ(z8_element(db, Z8T_VAR32, i), nullptr) << i;
    EXPECT_EQ(z8_element(db, Z8T_VAR8, i), nullptr) << i;
  }
}

// A copy of the block resolves the same addresses at its new place.
TEST_F(DbFixture, BlockIsValidAtAnotherAddress) {
  VmElement<uint32_t>(db, Z8T_VAR32, 2)[0] = 0xDEADBEEF;
  uint32_t size = VmDatabaseSize(db);
  Z8STR_DBTABLE* copy = VmAllocDatabase(size);
  ASSERT_NE(copy, nullptr);
  std::memcpy(copy, db, size);
  EXPECT_NE(copy, db);
  EXPECT_EQ(*VmElement<uint32_t>(copy, Z8T_VAR32, 2), 0xDEADBEEFu);
  // The copy is a separate allocation; the fixture frees just the original.
  VmFreeDatabase(copy);
}

TEST_F(DbFixture, ErrorQueueDropsTheSeventeenth) {
  // The queue holds 16 entries and keeps the oldest: the 17th push is dropped, so the last slot
  // has code 16 with arguments 32 and 48.
  for (uint16_t i = 1; i <= 17; ++i) VmPushError(db, i, static_cast<uint16_t>(i * 2), i * 3u);
  Z8VmStatus* st = VmStatus(db);
  EXPECT_EQ(st->errorCount, 16);
  EXPECT_TRUE(st->statusWord & Z8S_ERROR);
  auto* q = static_cast<ErrorQueue*>(z8_table(db, Z8T_ERRORS));
  EXPECT_EQ(q->entry[0].code, 1);
  EXPECT_EQ(q->entry[15].code, 16);
  EXPECT_EQ(q->entry[15].arg16, 32);
  EXPECT_EQ(q->entry[15].arg32, 48u);
  VmPushError(nullptr, 1, 0, 0);  // no database: nothing
}

TEST_F(DbFixture, MissingNamesAreCutAndBounded) {
  // Each name has a 16-byte slot, the closing zero included. Fifteen characters fit whole; a
  // longer name keeps 13 and ends in two dots.
  VmAddMissingName(db, "FB_SHORT");
  VmAddMissingName(db, "EXACTLY15CHARSX");
  VmAddMissingName(db, "A_VERY_LONG_BLOCK_NAME");
  auto* t = static_cast<char*>(z8_table(db, Z8T_MISSING));
  EXPECT_STREQ(t, "FB_SHORT");
  EXPECT_STREQ(t + 16, "EXACTLY15CHARSX");
  EXPECT_STREQ(t + 32, "A_VERY_LONG_B..");
  // With the three names above this makes 23 attempts, and the count stops at 16.
  for (int i = 0; i < 20; ++i) VmAddMissingName(db, "X");
  EXPECT_EQ(VmStatus(db)->missingCount, 16);
}

TEST(Database, KernelStringAssignment) {
  // A record is the maximum length, the current length, the text and a closing zero, so even
  // capacity 0 needs 3 bytes. The 5 that starts the second buffer is its maximum length.
  uint8_t buf[8] = {0, 0xAA, 0xAA, 0xAA};
  auto* s = reinterpret_cast<Z8String*>(buf);
  s->maxLen = 0;
  z8_string_assign(s, "abc", 3);
  EXPECT_EQ(s->len, 0);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(Z8_STRING_SIZE(0), 3u);
  uint8_t big[10] = {5};
  auto* t = reinterpret_cast<Z8String*>(big);
  z8_string_assign(t, "abcdefgh", 8);
  EXPECT_EQ(t->len, 5);
  EXPECT_STREQ(t->text, "abcde");
}

TEST(Database, TypeNamesTablesAndStorageClasses) {
  struct Row { uint8_t code; const char* name; int table; uint8_t storage; };
  // Unsigned types share the storage class of the signed type of their width, as UDINT does with
  // DINT. BOOL and SINT share table 6 but not the class. Code 6 has no table, shown as -1, and
  // keeps its own code as class.
  const Row rows[] = {
      {1, "BOOL", 6, 1},    {2, "DINT", 8, 2},     {3, "REAL", 8, 3},   {4, "TIME", 10, 4},
      {5, "STRING", 17, 5}, {10, "SINT", 6, 10},   {11, "INT", 7, 11},  {12, "LINT", 9, 12},
      {13, "LREAL", 9, 13}, {14, "USINT", 6, 10},  {15, "UINT", 7, 11}, {16, "UDINT", 8, 2},
      {17, "ULINT", 9, 12}, {19, "WSTRING", 41, 19}, {18, "", 20, 18}, {6, "", -1, 6},
  };
  for (const Row& r : rows) {
    EXPECT_STREQ(VmTypeName(r.code), r.name) << int(r.code);
    EXPECT_EQ(VmTypeTable(r.code), r.table) << int(r.code);
    EXPECT_EQ(VmStorageClass(r.code), r.storage) << int(r.code);
  }
  // The table lookup disregards the 0x80 bit: 0x82 finds the DINT table.
  EXPECT_EQ(VmTypeTable(0x80 | 2), 8);
}

TEST(Database, TaskSlotsHaveTheirNames) {
  // Slots count from 0 and names from 1, so slot 31 is z8_32.
  VmResetTaskSlots();
  EXPECT_STREQ(g_vmTaskSlots[0].baseName, "z8_1");
  EXPECT_STREQ(g_vmTaskSlots[31].baseName, "z8_32");
  EXPECT_STREQ(g_vmTaskSlots[31].retainName, "z8_32.ret");
  EXPECT_EQ(g_vmTaskSlots[4].eventPort, 9005);
  EXPECT_EQ(g_vmTaskSlots[4].memory.kind, Z8CF_MEM);
}

}  // namespace
