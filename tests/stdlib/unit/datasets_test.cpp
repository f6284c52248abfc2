// Data sets and text tables stored in the application code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "built_machine.h"
#include "vm_sections.h"
#include "z8/wstring.h"
#include "z8std/stdfunc.h"

namespace {

using namespace z8test;

uint8_t Call(Z8STR_DBTABLE* db, uint16_t index, std::vector<uint16_t> args) {
  std::vector<uint16_t> w{index, static_cast<uint16_t>(args.size())};
  w.insert(w.end(), args.begin(), args.end());
  return VmCallStdFunction(db, w.data());
}

Bytes Entry(uint16_t type, uint16_t index, const Bytes& values) {
  Bytes b;
  Put16(b, type);
  Put16(b, index);
  Put32(b, 0);
  b.insert(b.end(), values.begin(), values.end());
  return b;
}

CodeBuilder DataApp() {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 2).table(kCount32, 4).table(kCountString, 3).stringMax({8, 2, 16});
  b.extWords(17);
  Bytes dints;
  Put32(dints, 11);
  Put32(dints, 22);
  uint32_t e1 = b.append(Entry(Z8TC_DINT, 1, dints));
  uint32_t e2 = b.append(Entry(Z8TC_STRING, 1, {3, 'a', 'b', 'c', 2, 'x', 'y'}));
  uint32_t e3 = b.append(Entry(Z8TC_STRING, 2, {3, 'a', 'b', 'c', 2, 'x', 'y'}));  // capacity 2
  uint32_t e4 = b.append(Entry(Z8TC_DINT, 900, dints));                          // outside its table
  uint32_t e5 = b.append(Entry(Z8TC_DINT | 0x80, 1, dints));                     // reference: skipped
  Bytes set;
  Put16(set, 5);
  Put16(set, 2);
  for (uint32_t e : {e1, e2, e3, e4, e5}) Put32(set, e);
  uint32_t setAt = b.append(set);
  Bytes dir;
  Put16(dir, 0);
  Put16(dir, 1);
  Put32(dir, setAt);
  b.ext(13, b.append(dir));

  Bytes table;
  Put32(table, 10);
  Put32(table, 12);
  Put32(table, 20);
  Put32(table, 24);
  Put32(table, 0);  // id 12 has no text
  table.push_back(3);
  PutText(table, "ten", false);
  table.push_back(6);
  PutText(table, "eleven", false);
  uint32_t tableAt = b.append(table);
  Bytes texts;
  Put16(texts, 0);
  Put16(texts, 2);
  Put32(texts, tableAt);
  Put32(texts, 0);  // table 2 has no offset
  b.ext(15, b.append(texts));
  return b;
}

std::string Str(Z8STR_DBTABLE* db, uint16_t i) {
  Z8String* s = VmStringAt(db, i);
  return std::string(s->text, s->len);
}

TEST(DataSets, ColumnsIntoVariables) {
  BuiltMachine m(DataApp());
  ASSERT_NE(m.db, nullptr) << m.error;
  auto d = [&](uint16_t i) { return z8_rd32(m.at(Z8T_VAR32, i)); };
  z8_wr32(m.at(Z8T_VAR32, 2), 0);  // set 0
  z8_wr32(m.at(Z8T_VAR32, 3), 1);  // column 1
  ASSERT_EQ(Call(m.db, 158, {1, 2, 3}), 1);
  EXPECT_EQ(*m.at(Z8T_VAR8, 1), 1);
  EXPECT_EQ(d(1), 22u);
  EXPECT_EQ(Str(m.db, 1), "xy");
  EXPECT_EQ(Str(m.db, 2), "xy");
  z8_wr32(m.at(Z8T_VAR32, 3), 0);
  ASSERT_EQ(Call(m.db, 158, {1, 2, 3}), 1);
  EXPECT_EQ(d(1), 11u);
  EXPECT_EQ(Str(m.db, 1), "abc");
  EXPECT_EQ(Str(m.db, 2), "ab");  // cut to its capacity
  // A column or set that does not exist: FALSE, nothing written.
  for (auto [set, column] : std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {1, 0}, {-1, 0}, {0, -1}}) {
    z8_wr32(m.at(Z8T_VAR32, 2), static_cast<uint32_t>(set));
    z8_wr32(m.at(Z8T_VAR32, 3), static_cast<uint32_t>(column));
    ASSERT_EQ(Call(m.db, 158, {1, 2, 3}), 1);
    EXPECT_EQ(*m.at(Z8T_VAR8, 1), 0);
    EXPECT_EQ(d(1), 11u);
  }
  // A locked variable keeps its value.
  *m.at(Z8T_LOCKS, 1) = Z8LOCK_32;
  z8_wr32(m.at(Z8T_VAR32, 2), 0);
  z8_wr32(m.at(Z8T_VAR32, 3), 1);
  ASSERT_EQ(Call(m.db, 158, {1, 2, 3}), 1);
  EXPECT_EQ(d(1), 11u);
}

TEST(TextTables, SelectAndRead) {
  BuiltMachine m(DataApp());
  ASSERT_NE(m.db, nullptr) << m.error;
  auto read = [&](uint32_t id) {
    z8_wr32(m.at(Z8T_VAR32, 2), id);
    EXPECT_EQ(Call(m.db, 176, {3, 2}), 1);
    return Str(m.db, 3);
  };
  for (int32_t n : {0, 2, 3}) {
    z8_wr32(m.at(Z8T_VAR32, 2), static_cast<uint32_t>(n));
    ASSERT_EQ(Call(m.db, 175, {1, 2}), 1);
    EXPECT_EQ(*m.at(Z8T_VAR8, 1), 0) << n;
  }
  z8_wr32(m.at(Z8T_VAR32, 2), 1);
  ASSERT_EQ(Call(m.db, 175, {1, 2}), 1);
  EXPECT_EQ(*m.at(Z8T_VAR8, 1), 1);
  EXPECT_EQ(read(10), "ten");
  EXPECT_EQ(read(11), "eleven");
  EXPECT_EQ(read(12), "");
  EXPECT_EQ(read(9), "");
  EXPECT_EQ(read(0xFFFFFFFF), "");
}

}  // namespace
