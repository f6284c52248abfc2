// Retain files: the exact bytes, WSTRING records, refusals, removal when
// nothing is retained, the round trip of every kind, and damaged files that
// change nothing they may not.
#include "z8/retain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "built_machine.h"
#include "test_util.h"
#include "vm_sections.h"
#include "z8/vmcycle.h"
#include "z8/wstring.h"

namespace {

using namespace z8test;

std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) Put32(b, w);
  return b;
}

CodeBuilder RetainEverything() { return RetainApp(0x5EED); }

struct RetainMachine : BuiltMachine {
  using BuiltMachine::BuiltMachine;
  uint8_t* structAt(uint32_t off) const { return static_cast<uint8_t*>(z8_table(db, Z8T_STRUCT)) + off; }
  std::u16string wtext(void* var) const {
    uint32_t len = 0;
    const char16_t* t = WstrText(db, var, &len);
    return std::u16string(t, len);
  }
  void setW(void* var, const std::u16string& s) const { VmStringAssign(db, var, s.data(), static_cast<uint32_t>(s.size())); }
  void setS(uint32_t i, const std::string& s) const {
    Z8String* r = VmStringAt(db, i);
    r->len = static_cast<uint8_t>(s.size());
    std::memcpy(r->text, s.data(), s.size());
    r->text[s.size()] = 0;
  }
  std::string s(uint32_t i) const {
    Z8String* r = VmStringAt(db, i);
    return std::string(r->text, r->len);
  }
};

TEST(RetainFile, BytesOfTheSimplestFile) {
  TempDir dir;
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 2);
  b.initEntry(9, b.append(RetainLayout({{35, 1}, {34, 2}}, 0x11223344)));
  RetainMachine m(b);
  ASSERT_EQ(m.error, 0);
  z8_wr32(m.at(Z8T_VAR32, 1), 1);
  z8_wr32(m.at(Z8T_VAR32, 2), 0xFFFFFFFFu);
  ASSERT_EQ(SaveRetainFile(m.db, "app.ret"), 0);
  EXPECT_EQ(ReadFileBytes("app.ret"),
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(RetainFile, WstringAddsItsRecord) {
  TempDir dir;
  CodeBuilder b = MinimalApp();
  b.extWords(29).table(kCountWString, 2);
  b.initEntry(9, b.append(RetainLayout({{51, 2}, {50, 1}}, 7)));
  RetainMachine m(b);
  ASSERT_EQ(m.error, 0);
  m.setW(m.at(Z8T_WSTRING_IDS, 1), u"not retained");
  m.setW(m.at(Z8T_WSTRING_IDS, 2), u"Hi");
  ASSERT_EQ(SaveRetainFile(m.db, "app.ret"), 0);
  std::vector<uint8_t> want = Le32({7, 8, 2});
  for (uint8_t c : {uint8_t{'H'}, uint8_t{0}, uint8_t{'i'}, uint8_t{0}}) want.push_back(c);
  for (uint8_t c : Le32({0})) want.push_back(c);
  EXPECT_EQ(ReadFileBytes("app.ret"), want);
}

TEST(RetainFile, NothingRetainedRemovesTheFileAtClose) {
  TempDir dir;
  WriteFileText("app.ret", "old");
  RetainMachine m(MinimalApp());
  ASSERT_EQ(m.error, 0);
  VmClose(m.db, "app.ret");
  EXPECT_FALSE(FileExists("app.ret"));
  EXPECT_EQ(LoadRetainFile(m.db, "app.ret"), 1);  // missing
}

// Every kind saved by one machine (at close) and loaded into a fresh one.
TEST(RetainFile, EveryKindMakesTheRoundTrip) {
  TempDir dir;
  {
    RetainMachine m(RetainEverything());
    ASSERT_EQ(m.error, 0);
    *m.at(Z8T_VAR8, 1) = 0x81;
    *m.at(Z8T_VAR8, 2) = 0x82;
    z8_wr16(m.at(Z8T_VAR16, 2), 0x1602);
    z8_wr32(m.at(Z8T_VAR32, 1), 0x32000001);
    z8_wr64(m.at(Z8T_VAR64, 2), 0x6400000000000002ull);
    z8_wr32(m.at(Z8T_TIME, 1), 86399999);
    m.setS(1, "retain");
    m.setS(2, "five5");
    m.setW(m.at(Z8T_WSTRING_IDS, 1), u"eins");
    m.setW(m.at(Z8T_WSTRING_IDS, 2), u"");
    m.setW(m.at(Z8T_WSTRING_IDS, 3), u"not kept");
    std::memset(m.structAt(16), 0x5A, 32);
    z8_wr32(m.structAt(20), 0);  // a WSTRING without a text yet
    m.setW(m.structAt(20), u"im Bereich \u00e4");
    m.setW(m.structAt(8), u"outside the window");
    VmClose(m.db, "app.ret");
  }
  RetainMachine n(RetainEverything());
  ASSERT_EQ(n.error, 0);
  ASSERT_EQ(LoadRetainFile(n.db, "app.ret"), 0);
  EXPECT_EQ(*n.at(Z8T_VAR8, 1), 0x81);
  EXPECT_EQ(*n.at(Z8T_VAR8, 2), 0x82);
  EXPECT_EQ(z8_rd16(n.at(Z8T_VAR16, 2)), 0x1602);
  EXPECT_EQ(z8_rd32(n.at(Z8T_VAR32, 1)), 0x32000001u);
  EXPECT_EQ(z8_rd64(n.at(Z8T_VAR64, 2)), 0x6400000000000002ull);
  EXPECT_EQ(z8_rd32(n.at(Z8T_TIME, 1)), 86399999u);
  EXPECT_EQ(n.s(1), "retain");
  EXPECT_EQ(n.s(2), "five5");
  EXPECT_EQ(n.wtext(n.at(Z8T_WSTRING_IDS, 1)), u"eins");
  EXPECT_EQ(n.wtext(n.at(Z8T_WSTRING_IDS, 2)), u"");
  EXPECT_EQ(n.wtext(n.at(Z8T_WSTRING_IDS, 3)), u"");
  EXPECT_EQ(n.wtext(n.structAt(20)), u"im Bereich \u00e4");
  EXPECT_EQ(n.structAt(24)[0], 0x5A);
  EXPECT_EQ(n.structAt(47)[0], 0x5A);
  EXPECT_EQ(n.structAt(48)[0], 0);
  EXPECT_EQ(z8_rd32(n.structAt(8)), 0u);  // outside the window: not kept
  // Saved again unchanged, the file holds as much (the identifiers in the
  // structured bytes are the new machine's): no WSTRING record twice.
  ASSERT_EQ(SaveRetainFile(n.db, "again.ret"), 0);
  EXPECT_EQ(ReadFileBytes("again.ret").size(), ReadFileBytes("app.ret").size());
}

// A file that does not fit the machine: another signature, too short, or
// records that must end the WSTRING list.
TEST(RetainFile, OnlyARegularFileIsRead) {
  TempDir dir;
  RetainMachine m(RetainEverything());
  ASSERT_EQ(m.error, 0);
  z8_wr32(m.at(Z8T_VAR32, 1), 42);
  // A named pipe would hold the warm start until some process writes to it,
  // a device such as /dev/zero would never end.
  int result = -1;
  EXPECT_TRUE(ReturnsDespitePipeAt("z8_1.ret", [&] { result = LoadRetainFile(m.db, "z8_1.ret"); }));
  EXPECT_EQ(result, 1);
  ASSERT_EQ(::symlink("/dev/zero", "zero.ret"), 0);
  EXPECT_EQ(LoadRetainFile(m.db, "zero.ret"), 1);
  EXPECT_EQ(z8_rd32(m.at(Z8T_VAR32, 1)), 42u);
  // A link to a regular file is still read.
  ASSERT_EQ(SaveRetainFile(m.db, "good.ret"), 0);
  ASSERT_EQ(::symlink("good.ret", "link.ret"), 0);
  z8_wr32(m.at(Z8T_VAR32, 1), 7);
  EXPECT_EQ(LoadRetainFile(m.db, "link.ret"), 0);
  EXPECT_EQ(z8_rd32(m.at(Z8T_VAR32, 1)), 42u);
}

TEST(RetainFile, DamagedFilesChangeNothingTheyMayNot) {
  TempDir dir;
  std::vector<uint8_t> good;
  {
    RetainMachine m(RetainEverything());
    ASSERT_EQ(m.error, 0);
    z8_wr32(m.at(Z8T_VAR32, 1), 42);
    m.setS(1, "abc");
    ASSERT_EQ(SaveRetainFile(m.db, "good.ret"), 0);
    good = ReadFileBytes("good.ret");
  }
  // Offsets in the file: signature 4, 8-bit 2, 16-bit 4, 32-bit 8, 64-bit
  // 16, TIME 8, STRING 11 + 8, structured 32, then the WSTRING list.
  const size_t kStrings = 4 + 2 + 4 + 8 + 16 + 8;
  const size_t kList = kStrings + 19 + 32;
  ASSERT_EQ(good.size(), kList + 4);
  struct Case {
    const char* what;
    std::vector<uint8_t> (*damage)(std::vector<uint8_t>);
    int result;
    bool loaded;  // the 32-bit value taken over
  } cases[] = {
      {"other signature", [](std::vector<uint8_t> f) { f[0] ^= 1; return f; }, 1, false},
      {"one byte short of the ranges", [](std::vector<uint8_t> f) { f.resize(kList - 1); return f; }, 1, false},
      {"no list at all", [](std::vector<uint8_t> f) { f.resize(kList); return f; }, 0, true},
      {"a place not on an identifier",
       [](std::vector<uint8_t> f) {
         f.resize(kList);
         for (uint8_t c : Le32({6, 1, 0x41})) f.push_back(c);
         return f;
       },
       0, true},
      {"a place beyond the used identifiers",
       [](std::vector<uint8_t> f) {
         f.resize(kList);
         for (uint8_t c : Le32({4 * 4, 1, 0x41})) f.push_back(c);
         return f;
       },
       0, true},
      {"a place beyond the structured area",
       [](std::vector<uint8_t> f) {
         f.resize(kList);
         for (uint8_t c : Le32({0x80000000u | 64, 1, 0x41})) f.push_back(c);
         return f;
       },
       0, true},
      {"a place on a WSTRING that is not retained",
       [](std::vector<uint8_t> f) {
         f.resize(kList);
         for (uint8_t c : Le32({3 * 4, 1, 0x41})) f.push_back(c);
         return f;
       },
       0, true},
      {"a place in the structured area outside its retained bytes",
       [](std::vector<uint8_t> f) {
         f.resize(kList);
         for (uint8_t c : Le32({0x80000000u | 8, 1, 0x41})) f.push_back(c);
         return f;
       },
       0, true},
      {"a length over 32000",
       [](std::vector<uint8_t> f) {
         f.resize(kList);
         for (uint8_t c : Le32({4, 32001})) f.push_back(c);
         f.resize(f.size() + 64004, 'a');
         return f;
       },
       0, true},
      {"a length over the bytes left",
       [](std::vector<uint8_t> f) {
         f.resize(kList);
         for (uint8_t c : Le32({4, 3, 0x410041})) f.push_back(c);
         return f;
       },
       0, true},
      {"a STRING whose maximum and length grew",
       [](std::vector<uint8_t> f) {
         f[kStrings] = 200;
         f[kStrings + 1] = 200;
         return f;
       },
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes("bad.ret", c.damage(good));
    RetainMachine m(RetainEverything());
    ASSERT_EQ(m.error, 0);
    std::vector<uint8_t> before(static_cast<uint8_t*>(z8_table(m.db, Z8T_VAR8)),
                                static_cast<uint8_t*>(z8_table(m.db, Z8T_VAR8)) + 2);
    EXPECT_EQ(LoadRetainFile(m.db, "bad.ret"), c.result);
    EXPECT_EQ(z8_rd32(m.at(Z8T_VAR32, 1)), c.loaded ? 42u : 0u);
    // No WSTRING took a text from a refused record.
    for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(m.wtext(m.at(Z8T_WSTRING_IDS, i)), u"") << i;
    // Structured bytes outside the retained ones (16 to 47) stay as they were.
    for (uint32_t off : {0u, 4u, 8u, 12u, 48u, 60u}) EXPECT_EQ(z8_rd32(m.structAt(off)), 0u) << off;
    Z8String* s1 = VmStringAt(m.db, 1);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->maxLen, 8);  // the maximum stays whatever the file says
    EXPECT_LE(s1->len, 8);
    EXPECT_EQ(s1->text[s1->len], 0);
    if (c.loaded && std::string(c.what).find("STRING") == std::string::npos) {
      EXPECT_EQ(m.s(1), "abc");
    }
  }
}

}  // namespace
