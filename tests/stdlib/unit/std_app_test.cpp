// Standard functions as applications call them: through the code check of
// a built machine and the interpreter's call instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "built_machine.h"
#include "std_call.h"
#include "vm_sections.h"
#include "z8/vmcycle.h"
#include "z8/wstring.h"

namespace {

using namespace z8test;

// The call instruction: opcode, function index, argument count, words.
Words Call(uint16_t index, const Words& args) {
  Words w{285, index, static_cast<uint16_t>(args.size())};
  w.insert(w.end(), args.begin(), args.end());
  return w;
}

Words Cat(std::vector<Words> parts) {
  Words out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

CodeBuilder TextApp(const Words& program) {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 4).init8(1, 0x80).init8(2, 1);
  b.table(kCount16, 2);
  b.table(kCount32, 6).init32(1, 1234).init32(2, 10).init32(3, 4).init32(4, 2);
  b.table(kCountString, 3).stringMax({16, 16, 16}).initString(1, "HELLO");
  b.program(program);
  return b;
}

TEST(StdApplication, CallsRunThroughTheCodeCheck) {
  BuiltMachine m(TextApp(Cat({Call(88, {3, 1, 2}),          // BYTE 3 := SHR(16#80, 1)
                              Call(78, {5, 1}),             // DINT 5 := BCD of 1234
                              Call(46, {2, 1, 2, 3}),       // STRING 2 := MID(HELLO, 10, 4)
                              Call(196, {3, Z8TC_DINT, 1, 3, 4}),  // STRING 3 := 1234 in 4 places, 2 decimals
                              {68}})));
  ASSERT_NE(m.db, nullptr) << m.error;
  EXPECT_EQ(VmRunCycle(m.db, 1000), 0u);
  EXPECT_EQ(*m.at(Z8T_VAR8, 3), 0xC0);
  EXPECT_EQ(z8_rd32(m.at(Z8T_VAR32, 5)), 0x1234u);
  Z8String* mid = VmStringAt(m.db, 2);
  EXPECT_EQ(std::string(mid->text, mid->len), "LO");
  Z8String* num = VmStringAt(m.db, 3);
  EXPECT_EQ(std::string(num->text, num->len), "****");
  EXPECT_EQ(VmStatus(m.db)->errorCount, 0);
}

TEST(StdApplication, LogicalShiftOptionComesFromTheApplication) {
  CodeBuilder b = TextApp(Cat({Call(88, {3, 1, 2}), {68}}));
  b.flagWord(4);
  BuiltMachine m(b);
  ASSERT_NE(m.db, nullptr) << m.error;
  EXPECT_TRUE(VmStatus(m.db)->optionFlags & Z8O_LOGICAL_SHR);
  VmRunCycle(m.db, 1000);
  EXPECT_EQ(*m.at(Z8T_VAR8, 3), 0x40);
}

TEST(StdApplication, BadCallsFailTheBuild) {
  const Words bad[] = {
      Call(88, {3, 1}),              // too few words
      Call(46, {2, 1, 2}),
      Call(47, {1, 9}),              // STRING outside its table
      Call(20, {1, 2, 99}),          // DINT outside its table
      Call(225, {1, 900}),           // WSTRING outside its table
  };
  for (const Words& call : bad) {
    BuiltMachine m(TextApp(Cat({call, {68}})));
    EXPECT_EQ(m.db, nullptr);
    EXPECT_NE(m.error, 0);
  }
}

// Every row of the bit, STRING and WSTRING families: a call made from its
// signature (index 1 of each table, literal words 1) passes the code check
// and runs; one word fewer is refused.
TEST(StdApplication, EverySignatureMatchesItsCall) {
  const char* kinds = "bhdqtswk";
  unsigned checked = 0;
  for (uint16_t index = 0; index < Z8_STD_FUNCTION_COUNT; ++index) {
    const StdFunctionSlot* s = StdFunctionAt(index);
    if (!s->fn || !s->signature) continue;
    std::string sig = s->signature;
    ASSERT_EQ(sig.find_first_not_of(kinds), std::string::npos) << index;
    VmLayout l;
    l.wstrings = 8;
    VmMachine m(l);
    WstrSetup(m.db());
    Words args(sig.size(), 1);
    uint16_t p = m.addProgram(Cat({Call(index, args), {68}}));
    EXPECT_EQ(m.verify(), 0) << index;
    EXPECT_TRUE(m.run(p)) << index;
    if (index != 94) {  // 94 queues the application's own error
      EXPECT_TRUE(m.errors().empty()) << index;
    }
    args.pop_back();
    m.addProgram(Cat({Call(index, args), {68}}));
    EXPECT_NE(m.verify(), 0) << index;
    WstrFree(m.db());
    ++checked;
  }
  EXPECT_EQ(checked, 46u + 51u + 21u + 13u + 11u + 19u + 16u + 11u + 4u + 14u);
}

}  // namespace
