// Array blocks: count, find, fill, smallest, largest and the exchange sort
// over value arrays and STRING arrays, with arrays that do not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "block_call.h"
#include "std_call.h"
#include "z8/wstring.h"

namespace {

using z8test::BlockCall;
using z8test::TableArrays;
using z8test::VmLayout;
using z8test::VmMachine;

// Arrays start at element 10 of their table; the value is element 20.
constexpr uint16_t kArray = 10, kValue = 20;

void Dints(VmMachine& m, const std::vector<int32_t>& v) {
  for (size_t i = 0; i < v.size(); ++i) m.setD(static_cast<uint16_t>(kArray + i), static_cast<uint32_t>(v[i]));
}

TEST(ArrayBlocks, CountAndFind) {
  struct Case {
    const char* name;
    const char* block;
    int32_t start;
    int32_t want;
  } cases[] = {
      {"CountFromOne", "ARCOUNT", 1, 2}, {"CountFromZero", "ARCOUNT", 0, 3}, {"CountStartAtSize", "ARCOUNT", 4, 0},
      {"CountNegativeStart", "ARCOUNT", -1, 0}, {"Find", "ARFIND", 1, 2}, {"FindFirst", "ARFIND", 0, 0},
      {"FindStartAtSize", "ARFIND", 4, -1}, {"FindNegativeStart", "ARFIND", -2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VmMachine m(TableArrays());
    BlockCall b(m, c.block);
    Dints(m, {1, 2, 1, 1});
    m.setD(kValue, 1);
    m.setD(1, static_cast<uint32_t>(c.start));
    m.setD(2, 77);
    b.run(0, {Z8TC_DINT, kArray, 4, kValue, 1, 2});
    EXPECT_EQ(static_cast<int32_t>(m.d(2)), c.want);
  }
}

TEST(ArrayBlocks, EqualityPerType) {
  VmMachine m(TableArrays());
  BlockCall find(m, "ARFIND");
  // REAL: bit patterns, so -0.0 is not 0.0.
  m.setR(kArray, 0.0f);
  m.setR(kArray + 1, -0.0f);
  m.setR(kValue, -0.0f);
  m.setD(1, 0);
  find.run(0, {Z8TC_REAL, kArray, 2, kValue, 1, 2});
  EXPECT_EQ(m.d(2), 1u);
  // LREAL and the other 64-bit types: as LREAL values, so 0.0 finds -0.0
  // and a NaN finds nothing.
  m.setLr(kArray, -0.0);
  m.setLr(kArray + 1, std::nan(""));
  m.setLr(kValue, 0.0);
  find.run(0, {Z8TC_LREAL, kArray, 2, kValue, 1, 2});
  EXPECT_EQ(m.d(2), 0u);
  m.setLr(kValue, std::nan(""));
  find.run(0, {Z8TC_ULINT, kArray, 2, kValue, 1, 2});
  EXPECT_EQ(static_cast<int32_t>(m.d(2)), -1);
}

TEST(ArrayBlocks, SmallestAndLargest) {
  struct Case {
    const char* name;
    const char* block;
    uint16_t type;
    std::vector<uint16_t> values;  // INT table
    uint16_t count;
    uint16_t want;
  } cases[] = {
      {"MinSigned", "ARMIN", Z8TC_INT, {0xFFFF, 5}, 2, 0xFFFF},
      {"MinUnsigned", "ARMIN", Z8TC_UINT, {65535, 5}, 2, 5},
      {"MaxSigned", "ARMAX", Z8TC_INT, {0xFFFF, 5, 0x8000}, 3, 5},
      {"MaxUnsigned", "ARMAX", Z8TC_UINT, {1, 0x8000, 7}, 3, 0x8000},
      {"OneElement", "ARMAX", Z8TC_INT, {9, 100}, 1, 9},
      {"NoElementGivesTheFirst", "ARMIN", Z8TC_INT, {9, 1}, 0, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VmMachine m(TableArrays());
    BlockCall b(m, c.block);
    for (size_t i = 0; i < c.values.size(); ++i) m.setH(static_cast<uint16_t>(kArray + i), c.values[i]);
    b.run(0, {c.type, kArray, c.count, kValue});
    EXPECT_EQ(m.h(kValue), c.want);
  }
}

TEST(ArrayBlocks, SortIsTheExchangeSort) {
  VmMachine m(TableArrays());
  BlockCall sort(m, "ARSORT");
  Dints(m, {3, -1, 2, -7, 2});
  sort.run(0, {Z8TC_DINT, kArray, 5, 1});
  EXPECT_EQ(m.b(1), 1);
  std::vector<int32_t> got;
  for (uint16_t i = 0; i < 5; ++i) got.push_back(static_cast<int32_t>(m.d(kArray + i)));
  EXPECT_EQ(got, (std::vector<int32_t>{-7, -1, 2, 2, 3}));
  // Equal REALs keep the order the exchanges leave: 0.0 and -0.0 compare
  // equal and are never exchanged with each other.
  m.setR(kArray, 1.0f);
  m.setR(kArray + 1, 0.0f);
  m.setR(kArray + 2, -0.0f);
  sort.run(0, {Z8TC_REAL, kArray, 3, 1});
  EXPECT_FALSE(std::signbit(m.r(kArray)));  // 1.0 and 0.0 exchanged first
  EXPECT_TRUE(std::signbit(m.r(kArray + 1)));
  EXPECT_EQ(m.r(kArray + 2), 1.0f);
  // One element: done, nothing moves.
  m.setD(kArray, 42);
  m.setB(1, 0);
  sort.run(0, {Z8TC_DINT, kArray, 1, 1});
  EXPECT_EQ(m.b(1), 1);
  EXPECT_EQ(m.d(kArray), 42u);
}

// STRING arrays: consecutive records of the first element's capacity.
TEST(ArrayBlocks, StringArrays) {
  VmLayout l = TableArrays();
  l.stringMaxOf = {3, 3, 3, 16, 2};
  VmMachine m(l);
  m.setS(1, "b");
  m.setS(2, "ab");
  m.setS(3, "a");
  BlockCall sort(m, "ARSORT");
  sort.run(0, {Z8TC_STRING, 1, 3, 1});
  EXPECT_EQ(m.b(1), 1);
  EXPECT_EQ(m.s(1), "a");
  EXPECT_EQ(m.s(2), "ab");
  EXPECT_EQ(m.s(3), "b");

  BlockCall find(m, "ARFIND");
  m.setS(4, "ab");
  m.setD(1, 0);
  find.run(0, {Z8TC_STRING, 1, 3, 4, 1, 2});
  EXPECT_EQ(m.d(2), 1u);

  BlockCall max(m, "ARMAX");
  max.run(0, {Z8TC_STRING, 1, 3, 5});
  EXPECT_EQ(m.s(5), "b");
  BlockCall min(m, "ARMIN");
  min.run(0, {Z8TC_STRING, 1, 3, 5});
  EXPECT_EQ(m.s(5), "a");

  BlockCall fill(m, "ARFILL");
  m.setS(4, "hello");
  fill.run(0, {Z8TC_STRING, 1, 3, 4, 2});
  EXPECT_EQ(m.b(2), 1);
  for (uint16_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(m.s(i), "hel");
    EXPECT_EQ(VmStringAt(m.db(), i)->text[3], 0);
  }
  EXPECT_EQ(m.s(4), "hello");
}

TEST(ArrayBlocks, FillValueArraysAndTheValueInside) {
  VmMachine m(TableArrays());
  BlockCall fill(m, "ARFILL");
  Dints(m, {5, 6, 7, 8});
  fill.run(0, {Z8TC_DINT, kArray, 4, kArray + 2, 1});  // the value is an element itself
  EXPECT_EQ(m.b(1), 1);
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(m.d(kArray + i), 7u);
}

// Arrays whose extent does not fit, types without arrays, values outside
// their table: the neutral result and nothing written.
TEST(ArrayBlocks, MissingAddresses) {
  VmMachine m(TableArrays());
  Dints(m, {1, 2, 3, 4});
  m.setD(1, 0);
  struct Case {
    const char* block;
    std::vector<uint16_t> args;
  } cases[] = {
      {"ARCOUNT", {Z8TC_DINT, 60, 10, kValue, 1, 2}},     // 60 + 10 > 65 DINTs
      {"ARFIND", {Z8TC_DINT, kArray, 4, 9999, 1, 2}},     // value outside its table
      {"ARFILL", {Z8TC_WSTRING, kArray, 4, kValue, 2}},
      {"ARFILL", {Z8TC_DINT, kArray, 60, kValue, 2}},
      {"ARSORT", {Z8TC_LINT, 30, 4, 2}},                  // 30 + 4 > 33 LINTs
      {"ARSORT", {0x0102, kArray, 4, 2}},
      {"ARMIN", {Z8TC_DINT, 65, 0, kValue}},              // not even the first element
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    BlockCall b(m, c.block);
    m.setD(2, 77);
    m.setB(2, 1);
    m.setD(kValue, 55);
    b.run(0, c.args);
    std::string name = c.block;
    if (name == "ARCOUNT") {
      EXPECT_EQ(m.d(2), 0u);
    } else if (name == "ARFIND") {
      EXPECT_EQ(static_cast<int32_t>(m.d(2)), -1);
    } else if (name == "ARMIN") {
      EXPECT_EQ(m.d(kValue), 55u);
    } else {
      EXPECT_EQ(m.b(2), 0);
    }
    EXPECT_EQ(m.d(kArray), 1u);
  }
}

// With a structured data area the array word names a DINT holding the offset.
TEST(ArrayBlocks, ArraysInTheStructuredArea) {
  VmMachine m;
  auto* area = static_cast<uint8_t*>(z8_table(m.db(), Z8T_STRUCT));
  const int16_t v[] = {4, -3, 9, 0};
  std::memcpy(area + 8, v, sizeof v);
  m.setD(5, 8);
  BlockCall sort(m, "ARSORT");
  sort.run(0, {Z8TC_INT, 5, 4, 1});
  EXPECT_EQ(m.b(1), 1);
  int16_t got[4];
  std::memcpy(got, area + 8, sizeof got);
  EXPECT_EQ(got[0], -3);
  EXPECT_EQ(got[3], 9);
  m.setD(5, 60);  // 4 bytes before the end: two INTs, not four
  m.setB(1, 1);
  sort.run(0, {Z8TC_INT, 5, 4, 1});
  EXPECT_EQ(m.b(1), 0);
}

}  // namespace
