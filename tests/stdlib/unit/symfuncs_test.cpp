// Symbol handles, names, type names and the attributes of symbols with
// run-time data, in a machine built from a code image with symbols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "built_machine.h"
#include "symbol_builder.h"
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

CodeBuilder SymbolApp() {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 4).table(kCount32, 8).table(kCountString, 3).stringMax({32, 32, 32});
  b.section(Z8H_SYMBOLS, SymbolSection()
                             .runtimeData()
                             .add({"Flag", Z8TC_BOOL, 1})
                             .add({"Counter", Z8TC_DINT, 3, 1, 0, 0, 0x0201})
                             .add({"Other", Z8TC_DINT, 4, 1, 0, 0, 0x0201})
                             .build());
  return b;
}

struct Symbols : ::testing::Test {
  BuiltMachine m{SymbolApp()};
  uint32_t d(uint16_t i) const { return z8_rd32(m.at(Z8T_VAR32, i)); }
  void setD(uint16_t i, uint32_t v) const { z8_wr32(m.at(Z8T_VAR32, i), v); }
  uint8_t b(uint16_t i) const { return *m.at(Z8T_VAR8, i); }
  std::string s(uint16_t i) const {
    Z8String* r = VmStringAt(m.db, i);
    return std::string(r->text, r->len);
  }
  void setS(uint16_t i, const std::string& t) const { z8_string_assign(VmStringAt(m.db, i), t.data(), t.size()); }
};

TEST_F(Symbols, HandlesNamesAndTypeNames) {
  ASSERT_NE(m.db, nullptr) << m.error;
  ASSERT_EQ(Call(m.db, 144, {5, Z8TC_DINT, 3}), 1);
  uint32_t byVar = d(5);
  EXPECT_NE(byVar, 0u);
  ASSERT_EQ(Call(m.db, 144, {6, Z8TC_UDINT, 3}), 1);  // 16 counts as 2
  EXPECT_EQ(d(6), byVar);
  setS(1, "COUNTER");
  ASSERT_EQ(Call(m.db, 143, {6, 1}), 1);
  EXPECT_EQ(d(6), byVar);
  setS(1, "nothing");
  ASSERT_EQ(Call(m.db, 143, {6, 1}), 1);
  EXPECT_EQ(d(6), 0u);
  ASSERT_EQ(Call(m.db, 144, {6, Z8TC_DINT, 7}), 1);
  EXPECT_EQ(d(6), 0u);

  setD(7, byVar);
  ASSERT_EQ(Call(m.db, 145, {2, 7}), 1);
  EXPECT_EQ(s(2), "Counter");
  ASSERT_EQ(Call(m.db, 147, {3, 7}), 1);
  EXPECT_EQ(s(3), "DINT");
  for (uint32_t bad : {0u, 1u, byVar + 1, byVar + 40 * 100}) {
    setD(7, bad);
    setS(2, "x");
    ASSERT_EQ(Call(m.db, 145, {2, 7}), 1);
    EXPECT_EQ(s(2), "") << bad;
  }
}

TEST_F(Symbols, Attributes) {
  ASSERT_NE(m.db, nullptr) << m.error;
  auto setBit = [&](int32_t bit, bool on) {
    setD(1, static_cast<uint32_t>(bit));
    *m.at(Z8T_VAR8, 2) = on;
    EXPECT_EQ(Call(m.db, 188, {1, Z8TC_DINT, 3, 1, 2}), 1);
    return b(1) != 0;
  };
  auto testBit = [&](int32_t bit) {
    setD(1, static_cast<uint32_t>(bit));
    EXPECT_EQ(Call(m.db, 187, {1, Z8TC_DINT, 3, 1}), 1);
    return b(1) != 0;
  };
  EXPECT_TRUE(setBit(40, true));
  EXPECT_TRUE(setBit(0, true));
  EXPECT_TRUE(testBit(40));
  EXPECT_TRUE(testBit(0));
  EXPECT_FALSE(testBit(39));
  EXPECT_FALSE(setBit(64, true));
  EXPECT_FALSE(testBit(-1));
  EXPECT_TRUE(setBit(40, false));
  EXPECT_FALSE(testBit(40));

  setD(1, 0x07EA0C0B);
  ASSERT_EQ(Call(m.db, 190, {1, Z8TC_DINT, 3, 1}), 1);
  EXPECT_EQ(b(1), 1);
  setD(1, 47107250);
  ASSERT_EQ(Call(m.db, 192, {1, Z8TC_DINT, 3, 1}), 1);
  ASSERT_EQ(Call(m.db, 189, {2, Z8TC_DINT, 3}), 1);
  EXPECT_EQ(d(2), 0x07EA0C0Bu);
  ASSERT_EQ(Call(m.db, 191, {2, Z8TC_DINT, 3}), 1);
  EXPECT_EQ(d(2), 47107250u);

  // Copy mask and stamps from Counter (3) to Other (4).
  *m.at(Z8T_VAR8, 2) = 1;
  *m.at(Z8T_VAR8, 3) = 1;
  ASSERT_EQ(Call(m.db, 220, {1, Z8TC_DINT, 4, 3, 2, 3}), 1);
  EXPECT_EQ(b(1), 1);
  ASSERT_EQ(Call(m.db, 189, {2, Z8TC_DINT, 4}), 1);
  EXPECT_EQ(d(2), 0x07EA0C0Bu);
  setD(1, 0);
  ASSERT_EQ(Call(m.db, 187, {1, Z8TC_DINT, 4, 1}), 1);
  EXPECT_EQ(b(1), 1);

  // A symbol without run-time data, or no symbol: the neutral results.
  ASSERT_EQ(Call(m.db, 190, {1, Z8TC_BOOL, 1, 1}), 1);
  EXPECT_EQ(b(1), 0);
  ASSERT_EQ(Call(m.db, 193, {1, Z8TC_DINT, 7}), 1);
  EXPECT_EQ(b(1), 0);
  ASSERT_EQ(Call(m.db, 220, {1, Z8TC_DINT, 4, 7, 2, 3}), 1);
  EXPECT_EQ(b(1), 0);
  ASSERT_EQ(Call(m.db, 193, {1, Z8TC_DINT, 3}), 1);
  EXPECT_EQ(b(1), 1);
  ASSERT_EQ(Call(m.db, 13, {1, Z8TC_DINT, 3}), 1);
  EXPECT_EQ(b(1), 1);
}

}  // namespace
