// The code check: every kind of bad operand, jump and length is refused
// before the image runs; sound code and the run state it leaves pass.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../../../kernel/src/vm/interp_internal.h"
#include "vm_fixture.h"
#include "z8/interp.h"

namespace {

using z8test::VmMachine;

using z8test::Rel;

struct BadCode {
  const char* name;
  // Offsets in these words are bytes. In {67, 2, 8, 1, 1, 1, 68} the jump ends at byte 4 and leads
  // to byte 6, inside the add. In {65, 1, Rel(-6)} the target, byte 0, is sound, but when the jump
  // is not taken the run leaves the program.
  std::vector<uint16_t> words;
  const char* reason;  // part of the report's reason
};

// The fixture's capacities: 8-bit 65, 16-bit 33, 32-bit 65, 64-bit 33,
// TIME 17, STRING 9, WSTRING, references, steps, transitions, instances and
// function entries 4, programs 8 (only 1 and 2 have code).
const BadCode kBadCode[] = {
    {"Var32", {8, 1, 2, 65, 68}, "outside its table"},
    {"Var8", {19, 65, 1, 2, 68}, "outside its table"},
    {"Var16", {355, 33, 1, 1, 68}, "outside its table"},
    {"Var64", {295, 1, 33, 1, 68}, "outside its table"},
    {"Time", {10, 17, 1, 1, 68}, "outside its table"},
    {"String", {11, 9, 1, 1, 68}, "outside its table"},
    {"Wstring", {571, 4, 1, 68}, "outside its table"},
    {"Reference", {424, 4, 1, 68}, "outside its table"},
    {"Step", {547, 4, 1, 68}, "outside its table"},
    {"Transition", {107, 4, 1, 68}, "outside its table"},
    {"Instance", {287, 4, 0, 68}, "outside its table"},
    {"FunctionEntry", {536, 4, 68}, "outside its table"},
    {"ListElement", {420, 2, 1, 9}, "outside its table"},
    {"ProgramWithoutCode", {423, 5, 68}, "called program has no code"},
    {"ProgramBeyondTable", {423, 100, 68}, "called program has no code"},
    {"VariableOfNamedType", {531, 11, 33, 1, 68}, "outside its table"},
    {"VariableOfLaterType", {205, 1, 40, 2, 11, 68}, "outside its table"},
    {"StdArgument", {285, 12, 3, 1, 2, 65, 68}, "standard-function argument"},
    {"StdTooFewArguments", {285, 12, 2, 1, 2, 68}, "too few"},
    {"StdArgumentsPastEnd", {285, 22, 9, 1, 2, 68}, "past the program's end"},
    {"RelativeJumpPastEnd", {67, 100, 68}, "jump target"},
    {"RelativeJumpBeforeStart", {67, Rel(-10), 68}, "jump target"},
    {"JumpIntoAnInstruction", {67, 2, 8, 1, 1, 1, 68}, "jump target"},
    {"JumpBeyondAnUnknownOpcode", {67, 2, 600, 8, 1, 1, 1, 68}, "jump target"},
    {"AbsoluteJumpOdd", {528, 3, 68}, "jump target"},
    {"AbsoluteJumpToTheEnd", {528, 6, 68}, "jump target"},
    {"CaseTableTarget", {543, 1, 2, 8, 100, 68}, "jump target"},
    {"StepHeadJump", {412, 1, 0, 0, 100, 68}, "jump target"},
    {"OperandsPastEnd", {8, 1, 2}, "past the program's end"},
    {"CountPastEnd", {286, 1, 50, 68}, "past the program's end"},
    {"FallsOffTheEnd", {8, 1, 2, 3}, "runs past the program's end"},
    {"ConditionalJumpAtTheEnd", {65, 1, Rel(-6)}, "runs past the program's end"},
};

// A sound program goes in first, so the report has to pick out the second one by its number
// instead of just naming entry 1.
void CheckBadCode(const BadCode& c) {
  VmMachine m;
  m.addProgram({8, 1, 1, 1, 68});
  uint16_t p = m.addProgram(c.words);
  VmVerifyReport why;
  EXPECT_EQ(m.verify(&why), 1);
  EXPECT_EQ(why.program, p);
  // The reason is matched by part of its text, so the wording around the listed phrase may change
  // without breaking the table.
  EXPECT_NE(std::string(why.reason).find(c.reason), std::string::npos) << why.reason;
  // The same words as a fragment are refused as well.
  VmVerifyReport fragWhy;
  // Fragments are checked where they would run, in the pending-code area. The words go straight
  // into that buffer, and the length is given in bytes, twice the word count.
  auto* buf = static_cast<uint8_t*>(z8_table(m.db(), Z8T_PENDING_CODE));
  std::memcpy(buf, c.words.data(), c.words.size() * 2);
  EXPECT_EQ(VmVerifyFragment(m.db(), m.db()[Z8T_PENDING_CODE].data, static_cast<uint32_t>(c.words.size() * 2),
                             &fragWhy),
            1);
}

TEST(Verify, BadCodeIsRefusedWithItsPlace) {
  for (const BadCode& c : kBadCode) {
    SCOPED_TRACE(c.name);
    CheckBadCode(c);
  }
}

// Sound code passes, including an unknown opcode (a run stops there) and
// the words behind it when nothing jumps to them.
TEST(Verify, SoundCodePasses) {
  VmMachine m;
  m.addProgram({8, 1, 1, 1, 423, 2, 68});
  // The conditional jump ends at byte 20, so -18 leads to byte 2, the add behind the 564. The
  // zeros behind the final 68 are no instructions, but nothing reaches them.
  m.addProgram({564, 8, 1, 1, 1, 565, 2, 65, 1, Rel(-18), 528, 0, 68, 0, 0});
  // Function 16 has no signature, so its 9000 passes unchecked. The 286 with count 1 owns two
  // words, both 5, and the 68 behind them ends the program.
  m.addProgram({508, 3, 285, 22, 3, 1, 2, 3, 285, 16, 2, 7, 9000, 286, 1, 1, 5, 5, 68});
  m.addProgram({8, 1, 1, 1, 600, 0xFFFF, 12});
  // The case table has three targets: byte 0, and twice byte 14, which is word 7, the 117 behind
  // the first 68.
  m.addProgram({543, 1, 3, 0, 14, 14, 68, 117, 1, 1, 1, 68});
  VmVerifyReport why;
  EXPECT_EQ(m.verify(&why), 0) << why.reason << " in program " << why.program << " at " << why.offset;
}

// A standard function without a signature in the library (one that always
// fails) reads no argument words, so its indices are not held against any
// table.
TEST(Verify, StandardFunctionsNotInTheLibraryAreNotChecked) {
  VmMachine m;
  m.addProgram({285, 16, 3, 60000, 60000, 60000, 68});
  EXPECT_EQ(m.verify(), 0);
}

struct BadState {
  const char* name;
  // Damages one thing in a machine that has already passed the check, so the refusal can have no
  // other cause.
  std::function<void(VmMachine&)> spoil;
  const char* reason;
};

const BadState kBadStates[] = {
    {"CodeBeyondTheImage", [](VmMachine& m) { m.program(2).length = 0x10000; }, "outside the code image"},
    {"OddLength", [](VmMachine& m) { m.program(2).length = 9; }, "outside the code image"},
    {"CodeInTheDatabase",
     [](VmMachine& m) { m.program(2).code = z8_make_addr(Z8_REGION_DB, 0); },
     "outside the code image"},
    {"ResumeInsideAnInstruction", [](VmMachine& m) { m.program(1).resume = 1; }, "resume position"},
    {"ResumePastTheEnd", [](VmMachine& m) { m.program(1).resume = 40; }, "resume position"},
    {"ReturnOffsetInsideAnInstruction",
     [](VmMachine& m) {
       auto* s = static_cast<Z8CallFrame*>(z8_table(m.db(), Z8T_CALL_STACK));
       // Byte 2 lies inside the add that fills bytes 0 to 7. Frame 1 names the running program,
       // and a usedEnd of 1 puts the depth at one call.
       s[0] = {1, 2};
       s[1] = {2, 0};
       m.db()[Z8T_CALL_STACK].usedEnd = 1;
     },
     "return offset"},
    {"DepthBeyondTheLimit", [](VmMachine& m) { m.db()[Z8T_CALL_STACK].usedEnd = 5; }, "call depth"},
    {"StackNamesAnEmptyProgram",
     [](VmMachine& m) {
       auto* s = static_cast<Z8CallFrame*>(z8_table(m.db(), Z8T_CALL_STACK));
       // Offset 8 is the start of the 423 and so a sound place; the fault is left to frame 1,
       // whose program 6 has no code.
       s[0] = {1, 8};
       s[1] = {6, 0};
       m.db()[Z8T_CALL_STACK].usedEnd = 1;
     },
     "without code"},
    {"SaveSlotBeyondTheTable",
     [](VmMachine& m) {
       // Two saved frames starting at the last entry would reach one past the table.
       m.program(1).saveSlot = static_cast<uint16_t>(m.db()[Z8T_CALL_STACK].capacity - 1);
       m.program(1).savedDepth = 2;
     },
     "saved call stack"},
    {"SavedReturnInsideAnInstruction",
     [](VmMachine& m) {
       auto* s = static_cast<Z8CallFrame*>(z8_table(m.db(), Z8T_CALL_STACK));
       uint16_t slot = m.program(1).saveSlot;
       // The same kind of damage as in the live stack, but in the saved copy: byte 6 is the last
       // word of the add. savedDepth counts frames, so it is 2 here where the live depth would be
       // 1.
       s[slot] = {1, 6};
       s[slot + 1] = {2, 0};
       m.program(1).savedDepth = 2;
     },
     "saved return offset"},
    {"WrongElementSize", [](VmMachine& m) { m.db()[Z8T_VAR32].elementSize = 2; }, "value table"},
    {"TableOutsideTheDatabase", [](VmMachine& m) { m.db()[Z8T_VAR64].capacity = 60000; }, "value table"},
    {"LockTableTooSmall", [](VmMachine& m) { m.db()[Z8T_LOCKS].capacity = 10; }, "lock index"},
};

void CheckBadState(const BadState& c) {
  VmMachine m;
  m.addProgram({8, 1, 1, 1, 423, 2, 68});   // return offset 12 is sound
  m.addProgram({117, 20, 1, 1, 68});        // lock-checked: destination 20 indexes the lock table
  // Proves the programs sound before the damage is done; without it, a mistake in them could pass
  // for the expected refusal.
  ASSERT_EQ(m.verify(), 0);
  c.spoil(m);
  VmVerifyReport why;
  EXPECT_EQ(m.verify(&why), 1);
  EXPECT_NE(std::string(why.reason).find(c.reason), std::string::npos) << why.reason;
}

TEST(Verify, BadRunStateIsRefused) {
  for (const BadState& c : kBadStates) {
    SCOPED_TRACE(c.name);
    CheckBadState(c);
  }
}

TEST(Verify, SoundRunStatePasses) {
  VmMachine m;
  uint16_t a = m.addProgram({8, 1, 1, 1, 423, 2, 68});
  m.addProgram({506, 507, 1, 68});
  // Resume counts words while the return offsets below count bytes, so 4 here and 8 there would
  // mean the same instruction.
  m.program(a).resume = 4;  // the 423
  auto* s = static_cast<Z8CallFrame*>(z8_table(m.db(), Z8T_CALL_STACK));
  s[0] = {1, 12};
  s[1] = {2, 0};
  m.db()[Z8T_CALL_STACK].usedEnd = 1;
  uint16_t slot = m.program(a).saveSlot;
  // The saved stack repeats the live one: both return to byte 12, the 68 behind the call, which is
  // an instruction start.
  s[slot] = {1, 12};
  s[slot + 1] = {2, 0};
  m.program(a).savedDepth = 2;
  m.program(2).resume = 0;
  VmVerifyReport why;
  EXPECT_EQ(m.verify(&why), 0) << why.reason;
}

// ---- The opcode table -----------------------------------------------------------------------------

// Numbers that no instruction uses.
std::set<unsigned> Unused() {
  // Pairs are inclusive at both ends, so {206, 206} stands for a single number. An opcode added in
  // one of these gaps must be taken out of the list.
  const unsigned ranges[][2] = {{15, 18},   {23, 26},   {49, 54},   {69, 106},  {108, 109}, {122, 125},
                                {130, 133}, {156, 160}, {170, 186}, {191, 192}, {194, 195}, {198, 199},
                                {201, 202}, {206, 206}, {210, 233}, {235, 255}, {298, 299}, {302, 303},
                                {330, 331}, {334, 335}, {358, 359}, {362, 363}, {386, 387}, {390, 391}};
  std::set<unsigned> s;
  for (auto& r : ranges) {
    for (unsigned i = r[0]; i <= r[1]; ++i) s.insert(i);
  }
  return s;
}

TEST(OpcodeTable, EveryInstructionHasOneShape) {
  const z8vm::OpInfo* t = z8vm::OpTable();
  std::set<unsigned> unused = Unused();
  EXPECT_EQ(z8vm::OpTableDuplicates(), 0u);
  EXPECT_EQ(t[0].shape, nullptr);
  for (unsigned op = 1; op < z8vm::kOpcodeCount; ++op) {
    // Works in both directions: an instruction without a shape fails, and so does a shape for a
    // number listed as unused.
    EXPECT_EQ(t[op].shape == nullptr, unused.count(op) == 1) << "opcode " << op;
  }
}

TEST(OpcodeTable, ShapesUseOnlyKnownLetters) {
  // Letters that may stand alone and may also follow n or N. K, Q and F are accepted further down,
  // but not after a count.
  const std::string single = "bhdqtswrSTpPifkc?jJ";
  const z8vm::OpInfo* t = z8vm::OpTable();
  for (unsigned op = 1; op < z8vm::kOpcodeCount; ++op) {
    if (!t[op].shape) continue;
    std::string s = t[op].shape;
    for (size_t i = 0; i < s.size(); ++i) {
      char k = s[i];
      if (k == 'L') {
        ASSERT_LT(i + 1, s.size()) << op;
        // The index is not moved on here, so the loop meets the element letter again as a letter
        // of its own. That way the v in "Lv" still has to be followed by its digit.
        EXPECT_NE(std::string("bhdqtsrv").find(s[i + 1]), std::string::npos) << op;
      } else if (k == 'n' || k == 'N') {
        ASSERT_LT(i + 1, s.size()) << op;
        // The letter behind the count is consumed with it, so it is not judged a second time.
        EXPECT_NE(single.find(s[++i]), std::string::npos) << op;
      } else if (k == 'v' || k == 'u') {
        ASSERT_LT(i + 1, s.size()) << op;
        // v and u take their type from another operand, and the digit says which, so one without a
        // digit would be incomplete.
        EXPECT_TRUE(s[i + 1] >= '0' && s[i + 1] <= '9') << op;
        ++i;
      } else {
        EXPECT_NE((single + "KQF").find(k), std::string::npos) << "opcode " << op << " letter " << k;
      }
    }
  }
}

}  // namespace
