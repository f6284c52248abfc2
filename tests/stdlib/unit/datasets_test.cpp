// Data sets and text tables stored in the application code.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "built_machine.h"
#include "growth.h"
#include "std_call.h"
#include "vm_sections.h"
#include "z8/wstring.h"
#include "z8std/stdfunc.h"

namespace {

using namespace z8test;

Bytes Entry(uint16_t type, uint16_t index, const Bytes& values) {
  Bytes b;
  Put16(b, type);
  Put16(b, index);
  Put32(b, 0);
  b.insert(b.end(), values.begin(), values.end());
  return b;
}

// The code's data-set table: one set of `columns` columns over `entries`.
void OneDataSet(CodeBuilder& b, const std::vector<uint32_t>& entries, uint16_t columns) {
  Bytes set;
  Put16(set, static_cast<uint16_t>(entries.size()));
  Put16(set, columns);
  for (uint32_t e : entries) Put32(set, e);
  uint32_t setAt = b.append(set);
  Bytes dir;
  Put16(dir, 0);
  Put16(dir, 1);
  Put32(dir, setAt);
  b.ext(13, b.append(dir));
}

CodeBuilder DataApp() {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 2).table(kCount32, 6).table(kCountString, 4).stringMax({8, 2, 16, 4});
  // References 1 to 3: DINT 4, STRING 4, DINT 5 (the test turns reference 3
  // to a place that holds no value).
  b.count(40, 4).reference(Z8TC_DINT, 4).reference(Z8TC_STRING, 4).reference(Z8TC_DINT, 5);
  b.extWords(17);
  Bytes dints;
  Put32(dints, 11);
  Put32(dints, 22);
  const Bytes columns = {3, 'a', 'b', 'c', 2, 'x', 'y'};
  std::vector<uint32_t> entries = {
      b.append(Entry(Z8TC_DINT, 1, dints)),
      b.append(Entry(Z8TC_STRING, 1, columns)),
      b.append(Entry(Z8TC_STRING, 2, columns)),                 // capacity 2
      b.append(Entry(Z8TC_DINT, 900, dints)),                 // outside its table
      b.append(Entry(Z8TC_DINT | Z8TC_REF_FLAG, 1, dints)),   // through reference 1: DINT 4
      b.append(Entry(Z8TC_STRING | Z8TC_REF_FLAG, 2, columns)), // through reference 2: STRING 4
      b.append(Entry(Z8TC_DINT | Z8TC_REF_FLAG, 3, dints)),   // through reference 3
      b.append(Entry(Z8TC_DINT | Z8TC_REF_FLAG, 9, dints)),   // no reference 9
      b.append(Entry(Z8TC_REF_FLAG, 1, dints)),               // type 128: skipped
  };
  OneDataSet(b, entries, 2);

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
  ASSERT_EQ(CallStd(m.db, 158, {1, 2, 3}), 1);
  EXPECT_EQ(*m.at(Z8T_VAR8, 1), 1);
  EXPECT_EQ(d(1), 22u);
  EXPECT_EQ(Str(m.db, 1), "xy");
  EXPECT_EQ(Str(m.db, 2), "xy");
  z8_wr32(m.at(Z8T_VAR32, 3), 0);
  ASSERT_EQ(CallStd(m.db, 158, {1, 2, 3}), 1);
  EXPECT_EQ(d(1), 11u);
  EXPECT_EQ(Str(m.db, 1), "abc");
  EXPECT_EQ(Str(m.db, 2), "ab");  // cut to its capacity
  // A column or set that does not exist: FALSE, nothing written.
  for (auto [set, column] : std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {1, 0}, {-1, 0}, {0, -1}}) {
    z8_wr32(m.at(Z8T_VAR32, 2), static_cast<uint32_t>(set));
    z8_wr32(m.at(Z8T_VAR32, 3), static_cast<uint32_t>(column));
    ASSERT_EQ(CallStd(m.db, 158, {1, 2, 3}), 1);
    EXPECT_EQ(*m.at(Z8T_VAR8, 1), 0);
    EXPECT_EQ(d(1), 11u);
  }
  // A locked variable keeps its value.
  *m.at(Z8T_LOCKS, 1) = Z8LOCK_32;
  z8_wr32(m.at(Z8T_VAR32, 2), 0);
  z8_wr32(m.at(Z8T_VAR32, 3), 1);
  ASSERT_EQ(CallStd(m.db, 158, {1, 2, 3}), 1);
  EXPECT_EQ(d(1), 11u);
}

// Entries with the reference bit write the variable their reference points
// at; a reference to a place that holds no value, or none at all, is skipped.
TEST(DataSets, ReferencedVariables) {
  BuiltMachine m(DataApp());
  ASSERT_NE(m.db, nullptr) << m.error;
  auto d = [&](uint16_t i) { return z8_rd32(m.at(Z8T_VAR32, i)); };
  auto load = [&](int32_t column) {
    z8_wr32(m.at(Z8T_VAR32, 2), 0);
    z8_wr32(m.at(Z8T_VAR32, 3), static_cast<uint32_t>(column));
    EXPECT_EQ(CallStd(m.db, 158, {1, 2, 3}), 1);
    EXPECT_EQ(*m.at(Z8T_VAR8, 1), 1);
  };
  load(1);
  EXPECT_EQ(d(4), 22u);
  EXPECT_EQ(d(5), 22u);
  EXPECT_EQ(Str(m.db, 4), "xy");
  load(0);
  EXPECT_EQ(d(4), 11u);
  EXPECT_EQ(d(5), 11u);
  EXPECT_EQ(Str(m.db, 4), "abc");

  // Reference 3 turned to the execution record, which steers the machine:
  // nothing is written there, and the other entries still load.
  const Z8STR_DBTABLE& exec = m.db[Z8T_EXEC];
  z8_wr32(m.at(Z8T_REFERENCES, 3), exec.data);
  auto* record = static_cast<const uint8_t*>(z8_resolve_n(m.db, exec.data, sizeof(VmExecRecord)));
  ASSERT_NE(record, nullptr);
  std::vector<uint8_t> before(record, record + sizeof(VmExecRecord));
  load(1);
  EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof(VmExecRecord)), before);
  EXPECT_EQ(d(5), 11u);
  EXPECT_EQ(d(4), 22u);
}

// A code whose data set has `n` STRING entries that all name one entry
// record, whose values are n - 1 empty texts and then "z": every entry walks
// the same n records to reach column n - 1.
CodeBuilder SharedValuesApp(uint16_t n) {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 2).table(kCount32, 6).table(kCountString, 2).stringMax({8, 8});
  b.extWords(17);
  Bytes values(n - 1u, 0);
  values.push_back(1);
  values.push_back('z');
  OneDataSet(b, std::vector<uint32_t>(n, b.append(Entry(Z8TC_STRING, 1, values))), n);
  return b;
}

// A data set costs time in proportion to the code it reads: entries that
// share their values (no compiler writes such a set) do not make one call
// walk the same texts over and over, which would hold the task for seconds
// at 65535 entries and columns.
TEST(DataSets, SharedValuesCostTimeInProportionToTheCode) {
  if (!TimingMeaningful()) GTEST_SKIP() << "timing needs an optimised build without sanitizers";
  double ratio = GrowthRatio(
      [](unsigned n) {
        static std::unique_ptr<BuiltMachine> m;
        static unsigned built = 0;
        if (built != n) {
          m = std::make_unique<BuiltMachine>(SharedValuesApp(static_cast<uint16_t>(n)));
          built = n;
        }
        EXPECT_NE(m->db, nullptr) << m->error;
        z8_wr32(m->at(Z8T_VAR32, 2), 0);
        z8_wr32(m->at(Z8T_VAR32, 3), n - 1);
        return Seconds([&] { EXPECT_EQ(CallStd(m->db, 158, {1, 2, 3}), 1); });
      },
      4000);
  EXPECT_LT(ratio, 9.0);
}

// The same set at a size a compiler writes: every entry gets its text.
TEST(DataSets, SharedValuesStillLoadWhileTheCodeLasts) {
  BuiltMachine m(SharedValuesApp(20));
  ASSERT_NE(m.db, nullptr) << m.error;
  z8_wr32(m.at(Z8T_VAR32, 2), 0);
  z8_wr32(m.at(Z8T_VAR32, 3), 19);
  ASSERT_EQ(CallStd(m.db, 158, {1, 2, 3}), 1);
  EXPECT_EQ(*m.at(Z8T_VAR8, 1), 1);
  EXPECT_EQ(Str(m.db, 1), "z");
}

TEST(TextTables, SelectAndRead) {
  BuiltMachine m(DataApp());
  ASSERT_NE(m.db, nullptr) << m.error;
  auto read = [&](uint32_t id) {
    z8_wr32(m.at(Z8T_VAR32, 2), id);
    EXPECT_EQ(CallStd(m.db, 176, {3, 2}), 1);
    return Str(m.db, 3);
  };
  for (int32_t n : {0, 2, 3}) {
    z8_wr32(m.at(Z8T_VAR32, 2), static_cast<uint32_t>(n));
    ASSERT_EQ(CallStd(m.db, 175, {1, 2}), 1);
    EXPECT_EQ(*m.at(Z8T_VAR8, 1), 0) << n;
  }
  z8_wr32(m.at(Z8T_VAR32, 2), 1);
  ASSERT_EQ(CallStd(m.db, 175, {1, 2}), 1);
  EXPECT_EQ(*m.at(Z8T_VAR8, 1), 1);
  EXPECT_EQ(read(10), "ten");
  EXPECT_EQ(read(11), "eleven");
  EXPECT_EQ(read(12), "");
  EXPECT_EQ(read(9), "");
  EXPECT_EQ(read(0xFFFFFFFF), "");
}

}  // namespace
