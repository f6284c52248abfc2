// Applications that pass the build and the code check and then try to reach
// outside their task through state they build up across cycles: call stacks
// saved while programs wait, STRING records reached through references, and
// WSTRING identifiers cleared by the application.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "built_machine.h"
#include "code_builder.h"
#include "vm_fixture.h"
#include "vm_sections.h"
#include "z8/interp.h"
#include "z8/registry.h"
#include "z8/resources.h"
#include "z8/vmcycle.h"
#include "z8/wstring.h"

namespace {

using namespace z8test;

constexpr uint16_t kCall = 423, kReturn = 68, kMark = 506, kWait = 507, kAdd32 = 8;

std::vector<Z8ErrorEntry> Errors(Z8STR_DBTABLE* db) {
  auto* q = static_cast<const ErrorQueue*>(z8_table(db, Z8T_ERRORS));
  return std::vector<Z8ErrorEntry>(q->entry, q->entry + VmStatus(db)->errorCount);
}

uint32_t D(Z8STR_DBTABLE* db, uint16_t i) { return z8_rd32(z8_element(db, Z8T_VAR32, i)); }

// ---- Call-stack save slots ---------------------------------------------------------------

// Stack depth 1, two programs of kind 0 and two called ones: A calls C,
// which waits; B calls E. A's saved stack and B's live call must not meet,
// so that C returns into A where A called it.
TEST(CallStackSlots, WaitingAndCallingProgramsKeepTheirOwnFrames) {
  CodeBuilder b = MinimalApp();
  b.stackDepth(1).table(kCount8, 1).table(kCount32, 5).init32(1, 1);
  b.program({kCall, 3, kAdd32, 2, 2, 1, kReturn}, 0);            // A: d2 += 1 after C
  b.program({kCall, 4, kAdd32, 3, 3, 1, kReturn}, 0);            // B: d3 += 1 after E
  b.program({kMark, kWait, 1, kAdd32, 5, 5, 1, kReturn}, 2);     // C: waits for b1, d5 += 1
  b.program({kAdd32, 4, 4, 1, kReturn}, 2);                      // E: d4 += 1
  BuiltMachine m(b);
  ASSERT_EQ(m.error, 0);
  // Table 29: the live stack and two slots of depth + 1 frames each.
  EXPECT_EQ(m.db[Z8T_CALL_STACK].capacity, 3 * 2);
  EXPECT_EQ(m.at<Z8ProgramEntry>(Z8T_PROGRAMS, 1)->saveSlot, 2);
  EXPECT_EQ(m.at<Z8ProgramEntry>(Z8T_PROGRAMS, 2)->saveSlot, 4);

  for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(VmRunCycle(m.db, 1000), 0u);
  EXPECT_EQ(D(m.db, 2), 0u);
  EXPECT_EQ(D(m.db, 4), 3u);
  *m.at(Z8T_VAR8, 1) = 1;
  EXPECT_EQ(VmRunCycle(m.db, 1000), 0u);
  EXPECT_EQ(D(m.db, 5), 1u);  // C went on
  EXPECT_EQ(D(m.db, 2), 1u);  // and returned into A after its call
  EXPECT_EQ(D(m.db, 3), 4u);
  EXPECT_EQ(D(m.db, 4), 4u);
  EXPECT_TRUE(Errors(m.db).empty());
  EXPECT_EQ(VmStatus(m.db)->statusWord & Z8S_STOPPED, 0);
}

// A full stack fits its slot; a slot that would overlap the live stack is
// not used, and the program starts afresh.
TEST(CallStackSlots, ASaveFitsItsSlotOrIsNotMade) {
  VmLayout l;
  l.stackDepth = 2;
  VmMachine m(l);
  uint16_t a = m.addProgram({kCall, 2, kAdd32, 1, 1, 2, kReturn});
  m.addProgram({kCall, 3, kReturn});
  m.addProgram({kMark, kWait, 1, kReturn});
  ASSERT_EQ(m.verify(), 0);
  EXPECT_EQ(m.program(2).saveSlot - m.program(a).saveSlot, 3);
  m.setD(2, 1);
  EXPECT_TRUE(m.run(a));  // depth 2 at the wait: three frames saved
  EXPECT_EQ(m.program(a).savedDepth, 3);
  m.setB(1, 1);
  EXPECT_TRUE(m.run(a));
  EXPECT_EQ(m.d(1), 1u);
  EXPECT_EQ(m.program(a).savedDepth, 0);

  m.setB(1, 0);
  m.program(a).saveSlot = 1;  // inside the live stack's three frames
  EXPECT_TRUE(m.run(a));
  EXPECT_EQ(m.program(a).savedDepth, 0);
  m.setB(1, 1);
  EXPECT_TRUE(m.run(a));  // from its start: calls again and goes through
  EXPECT_EQ(m.d(1), 2u);
  EXPECT_TRUE(m.errors().empty());
}

// Returns and resumed runs go only to instruction starts of the program
// they enter, whatever a saved stack says: otherwise error 8 and a stop.
TEST(CallStackSlots, ReturnsAndResumesLandOnInstructionStarts) {
  struct Case {
    const char* name;
    uint16_t returnOffset;  // into program E ("8 4 4 1 68"), or 0xFFFF: spoil the resume
    bool lands;
  } cases[] = {
      {"instruction start", 8, true},
      {"inside an instruction", 4, false},
      {"odd", 3, false},
      {"past the end", 10, false},
      {"resume inside an instruction", 0xFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VmMachine m;
    uint16_t a = m.addProgram({kCall, 3, kAdd32, 2, 2, 1, kReturn});
    uint16_t e = m.addProgram({kAdd32, 4, 4, 1, kReturn});
    uint16_t cc = m.addProgram({kMark, kWait, 1, kAdd32, 5, 5, 1, kReturn});
    ASSERT_EQ(m.verify(), 0);
    m.setD(1, 1);
    EXPECT_TRUE(m.run(a));
    ASSERT_EQ(m.program(a).savedDepth, 2);
    // The saved frame of A now names E, as an overwritten slot would.
    auto* frames = static_cast<Z8CallFrame*>(z8_table(m.db(), Z8T_CALL_STACK));
    if (c.returnOffset != 0xFFFF) {
      frames[m.program(a).saveSlot] = Z8CallFrame{e, c.returnOffset};
    } else {
      m.program(cc).resume = 2;  // the wait's operand
    }
    m.setB(1, 1);
    EXPECT_EQ(m.run(a), c.lands);
    if (c.lands) {
      EXPECT_EQ(m.d(5), 1u);
      EXPECT_TRUE(m.errors().empty());
    } else {
      ASSERT_EQ(m.errors().size(), 1u);
      EXPECT_EQ(m.errors()[0].code, 8);
      EXPECT_TRUE(m.status()->statusWord & Z8S_STOPPED);
      EXPECT_EQ(m.d(4), 0u);  // nothing of E ran
    }
  }
}

// A called function that nothing bound: its stand-in finds the result, and
// no type word beyond the call (here the next instruction, 2, would read as
// DINT and zero the result).
TEST(MissingFunction, ReadsNothingBeyondTheCall) {
  VmMachine m;
  VmElement<Z8CalledFunction>(m.db(), Z8T_BOUND_CLASSES, 1)->handler = FbHandlerTag(&MissingFunctionHandler);
  uint16_t p = m.addProgram({286, 1, 1, 3, 5, 2, 6, 6, kReturn});
  ASSERT_EQ(m.verify(), 0);
  m.setD(5, 77);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(5), 77u);
  EXPECT_TRUE(m.errors().empty());
}

// ---- STRING records ------------------------------------------------------------------------

// Two STRINGs of maximum length 4, a reference to the second (whose record
// ends where table 19 begins), and resource release counted at close.
struct StringApp {
  static inline int released = 0;
  static void Count(Z8STR_DBTABLE*, Z8Resource*) { ++released; }

  CodeBuilder b = MinimalApp();
  explicit StringApp(const Words& program) {
    b.table(kCountString, 2).stringMax({4, 4}).table(kCount8, 1).table(kCount32, 2).init32(1, 0x414141FF);
    b.count(40, 1).count(41, 1).reference(Z8TC_STRING, 2);
    b.program(program, 0);
  }
};

Words LongConstant(uint16_t dst, unsigned n) {
  Words w = {408, dst, static_cast<uint16_t>(n)};
  for (unsigned i = 0; i < n; ++i) w.push_back('x');
  w.push_back(kReturn);
  return w;
}

void ExpectIntactAfterClose(BuiltMachine& m) {
  Z8String* s2 = VmStringAt(m.db, 2);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->maxLen, 4);
  const auto* res = static_cast<const uint8_t*>(z8_table(m.db, Z8T_RESOURCES));
  // Every entry of table 19 is the build's (all zero) until close.
  for (uint32_t i = 0; i < z8_table_bytes(&m.db[Z8T_RESOURCES]); ++i) ASSERT_EQ(res[i], 0) << i;
  StringApp::released = 0;
  for (uint16_t k = 0; k < kResourceKinds; ++k) VmSetResourceRelease(k, &StringApp::Count);
  VmClose(m.db, nullptr);
  for (uint16_t k = 0; k < kResourceKinds; ++k) VmSetResourceRelease(k, nullptr);
  EXPECT_EQ(StringApp::released, 0);
}

TEST(StringRecords, ReferenceWritesNeverReachTheMaximumLength) {
  const struct {
    const char* name;
    Words program;
  } cases[] = {
      {"8-bit constant", {436, 1, 255, kReturn}},
      {"16-bit constant", {437, 1, 0xFFFF, kReturn}},
      {"32-bit constant", {438, 1, 0x4141, 0x41FF, kReturn}},
      {"32-bit store", {432, 1, 1, kReturn}},
      {"32-bit element store", {464, 1, 1, 2, kReturn}},
      {"64-bit constant", {439, 1, 0x4141, 0x4141, 0x4141, 0x41FF, kReturn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringApp app(c.program);
    BuiltMachine m(app.b);
    ASSERT_EQ(m.error, 0);
    VmRunCycle(m.db, 0);
    auto e = Errors(m.db);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, 32);
    EXPECT_TRUE(VmStatus(m.db)->statusWord & Z8S_STOPPED);
    ExpectIntactAfterClose(m);
  }
}

// Whatever else changes a record's first byte, every write by index keeps
// to the maximum the code gave and to the STRING store.
TEST(StringRecords, WritesKeepTheMaximumTheCodeGave) {
  const struct {
    const char* name;
    Words program;
  } cases[] = {
      {"constant", LongConstant(2, 200)},
      {"move", {48, 2, 1, kReturn}},
      {"concatenation", {11, 2, 1, 1, kReturn}},
      {"through the reference", {435, 1, 1, kReturn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringApp app(c.program);
    app.b.initString(1, "abcd");
    BuiltMachine m(app.b);
    ASSERT_EQ(m.error, 0);
    // The second record's first byte is rewritten as the workbench or a
    // stray write could do it.
    auto* rec2 = static_cast<uint8_t*>(z8_resolve(m.db, z8_rd32(m.at(Z8T_STRING_PTRS, 2))));
    rec2[0] = 255;
    EXPECT_EQ(VmRunCycle(m.db, 0), 0u);
    EXPECT_TRUE(Errors(m.db).empty());
    Z8String* s2 = VmStringAt(m.db, 2);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(s2->len, 4);
    EXPECT_EQ(s2->text[4], 0);
    ExpectIntactAfterClose(m);
  }
}

// ---- WSTRING slots -----------------------------------------------------------------------

// A WSTRING member of the structured area whose identifier the application
// clears before each of 8 assignments per cycle: 100 cycles leave one slot.
TEST(WstringSlots, ClearedIdentifiersGiveTheirSlotBack) {
  CodeBuilder b = MinimalApp();
  b.extWords(29).table(kCountWString, 1).table(kCount32, 1);
  b.extSection(9, StructSection(16, 0, {}));
  Words program;
  for (int k = 0; k < 8; ++k) {
    Words clear = {533, 0, 8, 271, 0, 0, 0};            // member 8 := 0
    Words assign = {533, 0, 8, 576, 0, 3, 'a', 'b', 'c'};  // member 8 := "abc"
    program.insert(program.end(), clear.begin(), clear.end());
    program.insert(program.end(), assign.begin(), assign.end());
  }
  program.push_back(kReturn);
  b.program(program, 0);
  BuiltMachine m(b);
  ASSERT_EQ(m.error, 0);
  for (int cycle = 0; cycle < 100; ++cycle) ASSERT_EQ(VmRunCycle(m.db, 0), 0u);
  EXPECT_TRUE(Errors(m.db).empty());
  uint32_t used = 0;
  for (uint32_t i = 0; i < WstrCapacity(m.db); ++i) used += WstrSlotAt(m.db, i)->id != 0;
  EXPECT_EQ(used, 1u);
  EXPECT_LE(WstrCapacity(m.db), 2u + Z8_WSTRING_GROWTH);
  void* member = static_cast<uint8_t*>(z8_table(m.db, Z8T_STRUCT)) + 8;
  uint32_t len = 0;
  const char16_t* text = WstrText(m.db, member, &len);
  EXPECT_EQ(std::u16string(text, len), u"abc");
  EXPECT_EQ(z8_rd32(member), 800u);  // every assignment took a new identifier
}

}  // namespace
