// Symbol handles, names, type names and the attributes of symbols with
// run-time data, in a machine built from a code image with symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "built_machine.h"
#include "growth.h"
#include "symbol_builder.h"
#include "std_call.h"
#include "vm_sections.h"
#include "z8/symbols.h"
#include "z8/wstring.h"
#include "z8std/stdfunc.h"

namespace {

using namespace z8test;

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
  ASSERT_EQ(CallStd(m.db, 144, {5, Z8TC_DINT, 3}), 1);
  uint32_t byVar = d(5);
  EXPECT_NE(byVar, 0u);
  ASSERT_EQ(CallStd(m.db, 144, {6, Z8TC_UDINT, 3}), 1);  // 16 counts as 2
  EXPECT_EQ(d(6), byVar);
  setS(1, "COUNTER");
  ASSERT_EQ(CallStd(m.db, 143, {6, 1}), 1);
  EXPECT_EQ(d(6), byVar);
  setS(1, "nothing");
  ASSERT_EQ(CallStd(m.db, 143, {6, 1}), 1);
  EXPECT_EQ(d(6), 0u);
  ASSERT_EQ(CallStd(m.db, 144, {6, Z8TC_DINT, 7}), 1);
  EXPECT_EQ(d(6), 0u);

  setD(7, byVar);
  ASSERT_EQ(CallStd(m.db, 145, {2, 7}), 1);
  EXPECT_EQ(s(2), "Counter");
  ASSERT_EQ(CallStd(m.db, 147, {3, 7}), 1);
  EXPECT_EQ(s(3), "DINT");
  for (uint32_t bad : {0u, 1u, byVar + 1, byVar + 40 * 100}) {
    for (uint16_t index : {145, 146}) {
      setD(7, bad);
      setS(2, "x");
      ASSERT_EQ(CallStd(m.db, index, {2, 7}), 1);
      EXPECT_EQ(s(2), "") << index << " " << bad;
    }
  }
}

// A name with many dots is looked up in one walk of each name chain its
// prefixes fall in, not one walk per dotted prefix: index 143 on a
// 255-character name with 127 dots costs about what a plain name costs, also
// when every symbol and every prefix share one chain (a code can be written
// so), where one call took a third of a second at 65000 symbols.
TEST(SymbolHandles, ADottedNameCostsOneWalkOfItsChain) {
  if (!TimingMeaningful()) GTEST_SKIP() << "timing needs an optimised build without sanitizers";
  const uint32_t chain = HashSymbolName("x", 1);
  std::string dotted = "x";
  for (bool grew = true; grew && dotted.size() + 2 <= Z8_SYMBOL_NAME_MAX;) {
    grew = false;
    for (char c = 'a'; c <= 'z' && !grew; ++c) {
      std::string t = dotted + "." + c;
      if (HashSymbolName(t.data(), t.size()) == chain) dotted = t, grew = true;
    }
  }
  ASSERT_GT(dotted.size(), 200u);
  SymbolSection symbols;
  symbols.add({dotted, Z8TC_DINT, 1});
  for (unsigned i = 0, made = 0; made < 20000; ++i) {
    std::string name = "s" + std::to_string(i);
    if (HashSymbolName(name.data(), name.size()) == chain) symbols.add({name, Z8TC_DINT, 2}), ++made;
  }
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 8).table(kCountString, 2).stringMax({255, 255});
  b.section(Z8H_SYMBOLS, symbols.build());
  BuiltMachine m(b);
  ASSERT_NE(m.db, nullptr) << m.error;
  auto lookUp = [&](const std::string& name) {
    z8_string_assign(VmStringAt(m.db, 1), name.data(), static_cast<uint32_t>(name.size()));
    double best = 1e30;
    for (int i = 0; i < 5; ++i) best = std::min(best, Seconds([&] { EXPECT_EQ(CallStd(m.db, 143, {6, 1}), 1); }));
    return best;
  };
  double plain = lookUp("x");
  EXPECT_EQ(z8_rd32(m.at(Z8T_VAR32, 6)), 0u);
  double many = lookUp(dotted);
  EXPECT_NE(z8_rd32(m.at(Z8T_VAR32, 6)), 0u);
  EXPECT_LT(many / std::max(plain, 1e-7), 8.0);
}

// Index 146: the second text of a record with flag 0x0008, at the record's
// text offset, behind the extension when the record has one.
TEST(SymbolTexts, SecondTextByFlagsAndPlace) {
  struct Case {
    const char* what;
    SymbolDef def;
    const char* name;  // index 145
    const char* text;  // index 146
  } cases[] = {
      {"no second text", {"Plain", Z8TC_DINT, 1}, "Plain", ""},
      {"a text without the flag", {"Hidden", Z8TC_DINT, 2, 1, 0, 0, 0x0001, false, 0, 0, "unused"}, "Hidden", ""},
      {"flag set", {"Noted", Z8TC_DINT, 3, 1, 0, 0, 0x0009, false, 0, 0, "Sollwert"}, "Noted", "Sollwert"},
      {"flag set behind the extension",
       {"Typed", Z8TC_DINT, 4, 1, 0, 0, 0x0009, true, 0x41424344, 0x45464748, "nach der Erweiterung"},
       "Typed",
       "nach der Erweiterung"},
      {"unnamed with a text", {"Anon", Z8TC_DINT, 5, 1, 0, 0, 0x0008, false, 0, 0, "ohne Namen"}, "", "ohne Namen"},
      {"a text offset beyond the code", {"Far", Z8TC_DINT, 6, 1, 0, 0, 0x0009, false, 0, 0, {}, 0xFFF0}, "Far", ""},
  };
  SymbolSection symbols;
  for (const Case& c : cases) symbols.add(c.def);
  symbols.add({"Last", Z8TC_DINT, 7, 1, 0, 0, 0x0009, false, 0, 0, "ragt hinaus"});
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 8).table(kCountString, 1).stringMax({255});
  b.section(Z8H_SYMBOLS, symbols.build());
  BuiltMachine m(b);
  ASSERT_NE(m.db, nullptr) << m.error;
  auto text = [&](uint16_t index, uint16_t var) {
    EXPECT_EQ(CallStd(m.db, 144, {8, Z8TC_DINT, var}), 1);
    EXPECT_NE(z8_rd32(m.at(Z8T_VAR32, 8)), 0u);
    z8_string_assign(VmStringAt(m.db, 1), "x", 1);
    EXPECT_EQ(CallStd(m.db, index, {1, 8}), 1);
    Z8String* r = VmStringAt(m.db, 1);
    return std::string(r->text, r->len);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text(145, c.def.index), c.name);
    EXPECT_EQ(text(146, c.def.index), c.text);
  }
  // A text whose zero the code does not hold: the empty string, nothing
  // read past the code's end.
  EXPECT_EQ(text(146, 7), "ragt hinaus");
  std::string image(m.image.begin(), m.image.end());
  size_t at = image.find("ragt hinaus");
  ASSERT_NE(at, std::string::npos);
  std::fill(m.image.begin() + static_cast<std::ptrdiff_t>(at), m.image.end(), 'x');
  EXPECT_EQ(text(146, 7), "");
}

TEST_F(Symbols, Attributes) {
  ASSERT_NE(m.db, nullptr) << m.error;
  auto setBit = [&](int32_t bit, bool on) {
    setD(1, static_cast<uint32_t>(bit));
    *m.at(Z8T_VAR8, 2) = on;
    EXPECT_EQ(CallStd(m.db, 188, {1, Z8TC_DINT, 3, 1, 2}), 1);
    return b(1) != 0;
  };
  auto testBit = [&](int32_t bit) {
    setD(1, static_cast<uint32_t>(bit));
    EXPECT_EQ(CallStd(m.db, 187, {1, Z8TC_DINT, 3, 1}), 1);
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
  ASSERT_EQ(CallStd(m.db, 190, {1, Z8TC_DINT, 3, 1}), 1);
  EXPECT_EQ(b(1), 1);
  setD(1, 47107250);
  ASSERT_EQ(CallStd(m.db, 192, {1, Z8TC_DINT, 3, 1}), 1);
  ASSERT_EQ(CallStd(m.db, 189, {2, Z8TC_DINT, 3}), 1);
  EXPECT_EQ(d(2), 0x07EA0C0Bu);
  ASSERT_EQ(CallStd(m.db, 191, {2, Z8TC_DINT, 3}), 1);
  EXPECT_EQ(d(2), 47107250u);

  // Copy mask and stamps from Counter (3) to Other (4).
  *m.at(Z8T_VAR8, 2) = 1;
  *m.at(Z8T_VAR8, 3) = 1;
  ASSERT_EQ(CallStd(m.db, 220, {1, Z8TC_DINT, 4, 3, 2, 3}), 1);
  EXPECT_EQ(b(1), 1);
  ASSERT_EQ(CallStd(m.db, 189, {2, Z8TC_DINT, 4}), 1);
  EXPECT_EQ(d(2), 0x07EA0C0Bu);
  setD(1, 0);
  ASSERT_EQ(CallStd(m.db, 187, {1, Z8TC_DINT, 4, 1}), 1);
  EXPECT_EQ(b(1), 1);

  // A symbol without run-time data, or no symbol: the neutral results.
  ASSERT_EQ(CallStd(m.db, 190, {1, Z8TC_BOOL, 1, 1}), 1);
  EXPECT_EQ(b(1), 0);
  ASSERT_EQ(CallStd(m.db, 193, {1, Z8TC_DINT, 7}), 1);
  EXPECT_EQ(b(1), 0);
  ASSERT_EQ(CallStd(m.db, 220, {1, Z8TC_DINT, 4, 7, 2, 3}), 1);
  EXPECT_EQ(b(1), 0);
  ASSERT_EQ(CallStd(m.db, 193, {1, Z8TC_DINT, 3}), 1);
  EXPECT_EQ(b(1), 1);
  ASSERT_EQ(CallStd(m.db, 13, {1, Z8TC_DINT, 3}), 1);
  EXPECT_EQ(b(1), 1);
}

}  // namespace
