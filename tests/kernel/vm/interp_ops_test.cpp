// Arithmetic, comparison and logic instructions, each in its plain and its
// lock-checked form, from one table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "value_bits.h"
#include "vm_fixture.h"
#include "z8/wstring.h"
#include "z8/interp.h"

namespace {

using z8test::VmMachine;
using z8test::AreaOf;
using z8test::SizeOf;
using z8test::Mask;
using z8test::Put;
using z8test::Get;

using z8test::F;
using z8test::D;
using z8test::I;
// Quiet NaN bit patterns for 32-bit and 64-bit floats. NaN compares unequal even to itself, so the
// table holds raw bits and the checks compare integers; that also lets the negation row require
// that only the sign bit of a NaN flips.
constexpr uint64_t kNan32 = 0x7FC00000u;
constexpr uint64_t kNan64 = 0x7FF8000000000000ull;

// Operands are variables 1 (destination), 2 and 3 of the areas that the
// shape names: b 8-bit, h 16-bit, d 32-bit, q 64-bit, t TIME.
struct OpCase {
  uint16_t op;
  // Takes the same operands in the same order as the plain form, so one shape string serves both.
  uint16_t lockOp;
  // Follows the area of the destination, not of the operands: 0x01 for b, 0x02 for h, 0x04 for d,
  // 0x08 for q, 0x10 for t. A comparison of two 32-bit values therefore uses 0x01, because its
  // result is a byte.
  uint8_t lockBit;
  // One letter per operand, destination first, one to three letters long. Values in a or b beyond
  // the end of the shape are not stored anywhere.
  const char* shape;
  // The comparison rows start the destination at 7, so a result of 0 or 1 can't be confused with a
  // destination that was never written. The same value is what a locked instruction must leave
  // behind.
  uint64_t d0, a, b;  // raw bits: destination before, first and second operand
  // Cut to the width of the destination before it is compared, so I(-6) can stand unmasked.
  uint64_t expect;    // destination after
  // Nonzero only in rows that divide by zero, negative zero included; the fixed error arguments
  // tested in CheckCase rely on this.
  uint16_t error;     // queued error code, 0 for none
};

// Used by PrintToString for the failure trace. It names the plain opcode even when a lock-checked
// run failed, and rows that share opcode and shape print alike.
std::ostream& operator<<(std::ostream& os, const OpCase& c) { return os << "opcode " << c.op << " (" << c.shape << ")"; }



// Signed and unsigned opcodes are told apart by operands with the top bit set: 0xFFFFFFFF > 1
// gives 0 as signed (-1) and 1 as unsigned. Signed division truncates toward zero, so -7 / 2 is
// -3, and the smallest value divided by -1 wraps back to itself. The mask tests need just one
// common bit: 0x8000 against 0x8001 gives 1. Set and reset work on the old destination: 0x0F with
// mask 0x03 and a last operand of 0 leaves 0x0C.
const OpCase kCases[] = {
    // Negation.
    {1, 110, 0x04, "dd", 0, 5, 0, I(-5) & 0xFFFFFFFF, 0},
    {1, 110, 0x04, "dd", 0, 0x80000000u, 0, 0x80000000u, 0},
    {2, 111, 0x04, "dd", 0, F(1.5f), 0, F(-1.5f), 0},
    {2, 111, 0x04, "dd", 0, kNan32, 0, kNan32 | 0x80000000u, 0},
    {289, 288, 0x08, "qq", 0, 1, 0, ~0ull, 0},
    {321, 320, 0x08, "qq", 0, D(2.0), 0, D(-2.0), 0},
    {349, 348, 0x02, "hh", 0, 1, 0, 0xFFFF, 0},
    {377, 376, 0x01, "bb", 0, 0x80, 0, 0x80, 0},
    // Multiplication keeps the low bits.
    {4, 113, 0x04, "ddd", 0, I(-3) & 0xFFFFFFFF, 7, I(-21) & 0xFFFFFFFF, 0},
    {4, 113, 0x04, "ddd", 0, 0x10000, 0x10000, 0, 0},
    {500, 504, 0x04, "ddd", 0, 0xFFFFFFFFu, 2, 0xFFFFFFFEu, 0},
    {5, 114, 0x04, "ddd", 0, F(1.5f), F(2.0f), F(3.0f), 0},
    {291, 290, 0x08, "qqq", 0, I(-2), 3, I(-6), 0},
    {558, 562, 0x08, "qqq", 0, ~0ull, 2, ~0ull - 1, 0},
    {323, 322, 0x08, "qqq", 0, D(1.5), D(-4.0), D(-6.0), 0},
    {351, 350, 0x02, "hhh", 0, 300, 300, 90000 & 0xFFFF, 0},
    {492, 496, 0x02, "hhh", 0, 0xFFFF, 0xFFFF, 1, 0},
    {379, 378, 0x01, "bbb", 0, 0x80, 0xFF, 0x80, 0},
    {484, 488, 0x01, "bbb", 0, 16, 16, 0, 0},
    // Division and its limits.
    {6, 115, 0x04, "ddd", 0, 7, I(-2) & 0xFFFFFFFF, I(-3) & 0xFFFFFFFF, 0},
    {6, 115, 0x04, "ddd", 0, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
    {6, 115, 0x04, "ddd", 5, 7, 0, 2147483647u, 12},
    {501, 505, 0x04, "ddd", 0, 0xFFFFFFFFu, 2, 0x7FFFFFFFu, 0},
    {501, 505, 0x04, "ddd", 5, 7, 0, 2147483647u, 12},
    {7, 116, 0x04, "ddd", 0, F(1.0f), F(4.0f), F(0.25f), 0},
    {7, 116, 0x04, "ddd", 0, F(1.0f), F(0.0f), 0x7CF0BDC2u, 12},
    {7, 116, 0x04, "ddd", 0, F(1.0f), F(-0.0f), 0x7CF0BDC2u, 12},
    {7, 116, 0x04, "ddd", 0, F(1.0f), kNan32, kNan32, 0},
    {293, 292, 0x08, "qqq", 0, I(-7), 2, I(-3), 0},
    {293, 292, 0x08, "qqq", 0, I(std::numeric_limits<int64_t>::min()), ~0ull,
     I(std::numeric_limits<int64_t>::min()), 0},
    {293, 292, 0x08, "qqq", 0, 7, 0, 0x7FFFFFFFFFFFFFFFull, 18},
    {559, 563, 0x08, "qqq", 0, ~0ull, 2, ~0ull >> 1, 0},
    {559, 563, 0x08, "qqq", 0, 7, 0, ~0ull, 12},
    {325, 324, 0x08, "qqq", 0, D(1.0), D(8.0), D(0.125), 0},
    {325, 324, 0x08, "qqq", 0, D(1.0), D(-0.0), D(1.0E307), 18},
    {353, 352, 0x02, "hhh", 0, I(-7) & 0xFFFF, 2, I(-3) & 0xFFFF, 0},
    {353, 352, 0x02, "hhh", 0, 7, 0, 32767, 22},
    {493, 497, 0x02, "hhh", 0, 0xFFFF, 2, 0x7FFF, 0},
    {493, 497, 0x02, "hhh", 0, 7, 0, 32767, 22},
    {381, 380, 0x01, "bbb", 0, 0x80, 0xFF, 0x80, 0},
    {381, 380, 0x01, "bbb", 0, 7, 0, 127, 21},
    {485, 489, 0x01, "bbb", 0, 200, 3, 66, 0},
    {485, 489, 0x01, "bbb", 0, 7, 0, 127, 21},
    // Addition and subtraction wrap; TIME subtraction stops at 0.
    {8, 117, 0x04, "ddd", 0, 0xFFFFFFFFu, 2, 1, 0},
    {9, 118, 0x04, "ddd", 0, F(1.25f), F(2.5f), F(3.75f), 0},
    {10, 283, 0x10, "ttt", 0, 4294967295u, 2, 1, 0},
    {295, 294, 0x08, "qqq", 0, ~0ull, 2, 1, 0},
    {327, 326, 0x08, "qqq", 0, D(0.5), D(0.25), D(0.75), 0},
    {355, 354, 0x02, "hhh", 0, 0xFFFF, 1, 0, 0},
    {383, 382, 0x01, "bbb", 0, 0xFF, 1, 0, 0},
    {12, 120, 0x04, "ddd", 0, 0, 1, 0xFFFFFFFFu, 0},
    {13, 121, 0x04, "ddd", 0, F(1.0f), F(2.5f), F(-1.5f), 0},
    {14, 284, 0x10, "ttt", 9, 5, 7, 0, 0},
    {14, 284, 0x10, "ttt", 9, 7, 5, 2, 0},
    {297, 296, 0x08, "qqq", 0, 0, 1, ~0ull, 0},
    {329, 328, 0x08, "qqq", 0, D(1.0), D(0.5), D(0.5), 0},
    {357, 356, 0x02, "hhh", 0, 0, 1, 0xFFFF, 0},
    {385, 384, 0x01, "bbb", 0, 0, 1, 0xFF, 0},
    // Greater than: signed, unsigned and IEEE forms.
    {19, 126, 0x01, "bdd", 7, 0xFFFFFFFFu, 1, 0, 0},
    {498, 502, 0x01, "bdd", 7, 0xFFFFFFFFu, 1, 1, 0},
    {20, 127, 0x01, "bdd", 7, F(2.0f), F(1.0f), 1, 0},
    {20, 127, 0x01, "bdd", 7, kNan32, F(1.0f), 0, 0},
    {21, 129, 0x01, "btt", 7, 0xFFFFFFFFu, 1, 1, 0},
    {301, 300, 0x01, "bqq", 7, ~0ull, 1, 0, 0},
    {556, 560, 0x01, "bqq", 7, ~0ull, 1, 1, 0},
    {333, 332, 0x01, "bqq", 7, kNan64, D(1.0), 0, 0},
    {333, 332, 0x01, "bqq", 7, D(-1.0), D(-2.0), 1, 0},
    {361, 360, 0x01, "bhh", 7, 0xFFFF, 1, 0, 0},
    {490, 494, 0x01, "bhh", 7, 0xFFFF, 1, 1, 0},
    {389, 388, 0x01, "bbb", 7, 0xFF, 1, 0, 0},
    {482, 486, 0x01, "bbb", 7, 0xFF, 1, 1, 0},
    // Greater or equal.
    {27, 134, 0x01, "bdd", 7, 5, 5, 1, 0},
    {27, 134, 0x01, "bdd", 7, 0xFFFFFFFFu, 1, 0, 0},
    {499, 503, 0x01, "bdd", 7, 0xFFFFFFFFu, 1, 1, 0},
    {28, 135, 0x01, "bdd", 7, kNan32, kNan32, 0, 0},
    {28, 135, 0x01, "bdd", 7, F(1.0f), F(1.0f), 1, 0},
    {29, 137, 0x01, "btt", 7, 5, 5, 1, 0},
    {305, 304, 0x01, "bqq", 7, ~0ull, 0, 0, 0},
    {557, 561, 0x01, "bqq", 7, ~0ull, 0, 1, 0},
    {337, 336, 0x01, "bqq", 7, D(1.0), kNan64, 0, 0},
    {365, 364, 0x01, "bhh", 7, 0x8000, 0x7FFF, 0, 0},
    {491, 495, 0x01, "bhh", 7, 0x8000, 0x7FFF, 1, 0},
    {393, 392, 0x01, "bbb", 7, 0x80, 0x7F, 0, 0},
    {483, 487, 0x01, "bbb", 7, 0x80, 0x7F, 1, 0},
    // Equal and not equal.
    {31, 138, 0x01, "bdd", 7, 0x12345678u, 0x12345678u, 1, 0},
    {32, 139, 0x01, "bdd", 7, kNan32, kNan32, 0, 0},
    {32, 139, 0x01, "bdd", 7, F(0.0f), F(-0.0f), 1, 0},
    {33, 142, 0x01, "btt", 7, 3, 4, 0, 0},
    {35, 141, 0x01, "bbb", 7, 9, 9, 1, 0},
    {395, 394, 0x01, "bbb", 7, 9, 8, 0, 0},
    {307, 306, 0x01, "bqq", 7, 1ull << 40, 1, 0, 0},
    {339, 338, 0x01, "bqq", 7, D(2.5), D(2.5), 1, 0},
    {367, 366, 0x01, "bhh", 7, 0xABCD, 0xABCD, 1, 0},
    {36, 143, 0x01, "bdd", 7, 1, 2, 1, 0},
    {37, 144, 0x01, "bdd", 7, kNan32, kNan32, 1, 0},
    {38, 147, 0x01, "btt", 7, 3, 3, 0, 0},
    {40, 146, 0x01, "bbb", 7, 1, 0, 1, 0},
    {397, 396, 0x01, "bbb", 7, 1, 1, 0, 0},
    {309, 308, 0x01, "bqq", 7, 1ull << 40, 1, 1, 0},
    {341, 340, 0x01, "bqq", 7, kNan64, kNan64, 1, 0},
    {369, 368, 0x01, "bhh", 7, 1, 1, 0, 0},
    // Logic on bytes and masks, set and reset.
    {3, 112, 0x01, "bb", 7, 0, 0, 1, 0},
    {3, 112, 0x01, "bb", 7, 5, 0, 0, 0},
    {41, 148, 0x01, "bbb", 0, 0x0F, 0xF0, 0xFF, 0},
    {42, 149, 0x01, "bbb", 0, 0x3C, 0x0F, 0x0C, 0},
    {43, 150, 0x01, "bbb", 0, 0x3C, 0x0F, 0x33, 0},
    {509, 517, 0x01, "bbb", 7, 0x0C, 0x04, 1, 0},
    {509, 517, 0x01, "bbb", 7, 0x0C, 0x03, 0, 0},
    {510, 518, 0x01, "bhh", 7, 0x8000, 0x8001, 1, 0},
    {511, 519, 0x01, "bdd", 7, 0x80000000u, 0x7FFFFFFFu, 0, 0},
    {512, 520, 0x01, "bqq", 7, 1ull << 40, 1ull << 40, 1, 0},
    {513, 521, 0x01, "bbb", 0x0F, 0xF0, 1, 0xFF, 0},
    {513, 521, 0x01, "bbb", 0x0F, 0x03, 0, 0x0C, 0},
    {514, 522, 0x02, "hhb", 0x00FF, 0xFF00, 1, 0xFFFF, 0},
    {515, 523, 0x04, "ddb", 0xFFFFFFFFu, 0x80000001u, 0, 0x7FFFFFFEu, 0},
    {516, 524, 0x08, "qqb", 0, 1ull << 63, 1, 1ull << 63, 0},
    {261, 263, 0x01, "b", 0, 0, 0, 1, 0},
    {262, 264, 0x01, "b", 1, 0, 0, 0, 0},
};

// [op, operands..., 261 (BOOL 9 := 1), 68]: the marker after the instruction
// shows that it moved past exactly its own operands.
uint16_t RunOne(VmMachine& m, uint16_t op, const char* shape) {
  // Operand k is always variable k, whatever its area. Opcode 4 with shape "ddd" becomes {4, 1, 2,
  // 3, 261, 9, 68}.
  std::vector<uint16_t> w{op};
  for (size_t k = 0; shape[k]; ++k) w.push_back(static_cast<uint16_t>(k + 1));
  w.insert(w.end(), {261, 9, 68});
  return m.addProgram(w);
}

// Each form gets a machine of its own, so no value, lock or queued error carries over. A failed
// verify leaves this function and skips the remaining forms, but the loop over the table goes on
// with the next row.
void CheckCase(const OpCase& c) {
  std::string shape = c.shape;
  // Stores only the operands that the shape has. The lock byte belongs to index 1, the
  // destination, and has a separate bit for each area.
  auto prepare = [&](VmMachine& m, uint8_t lockByte) {
    Put(m, shape[0], 1, c.d0);
    if (shape.size() > 1) Put(m, shape[1], 2, c.a);
    if (shape.size() > 2) Put(m, shape[2], 3, c.b);
    m.lock(1) = lockByte;
  };
  auto check = [&](VmMachine& m, uint16_t p, uint64_t expect, uint16_t error) {
    // Cleared first, so a 1 afterwards can only come from the marker instruction in this run.
    m.setB(9, 0);
    EXPECT_TRUE(m.run(p));
    EXPECT_EQ(m.b(9), 1) << "did not continue after the instruction";
    EXPECT_EQ(Get(m, shape[0], 1), expect & Mask(shape[0]));
    auto errors = m.errors();
    if (error == 0) {
      EXPECT_TRUE(errors.empty());
    } else {
      // Inside a lambda this assertion returns from the lambda alone; it keeps errors[0] from
      // being read when the queue is empty.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].code, error);
      EXPECT_EQ(errors[0].arg16, 3);                          // the divisor's operand index
      // The upper 16 bits hold the position and the lower 16 the program: program 1 gives
      // 0x00020001.
      EXPECT_EQ(errors[0].arg32, (2u << 16) | p);            // word after the opcode, program
    }
    // Division by zero is reported but must not stop the machine.
    EXPECT_FALSE(m.status()->statusWord & Z8S_STOPPED);
  };

  {  // The plain form ignores the lock byte.
    VmMachine m;
    uint16_t p = RunOne(m, c.op, c.shape);
    ASSERT_EQ(m.verify(), 0);
    // Sets the very bit that would make the lock-checked form skip, so a written result proves
    // that the plain form doesn't test it.
    prepare(m, c.lockBit);
    check(m, p, c.expect, c.error);
  }
  {  // The lock-checked form with its bit clear (other bits set) does the same.
    VmMachine m;
    uint16_t p = RunOne(m, c.lockOp, c.shape);
    ASSERT_EQ(m.verify(), 0);
    // For 0x04 this is 0xFB. The cast is there because ~ works on int and would give a negative
    // number.
    prepare(m, static_cast<uint8_t>(~c.lockBit));
    check(m, p, c.expect, c.error);
  }
  {  // With its bit set it skips the instruction: nothing written, nothing queued.
    VmMachine m;
    uint16_t p = RunOne(m, c.lockOp, c.shape);
    prepare(m, c.lockBit);
    // Expects no error even in the divide-by-zero rows: 7 / 0 into a destination of 5 leaves 5 and
    // an empty queue. The marker must still be set, so skipping has to step over the operands as
    // well.
    check(m, p, c.d0, 0);
  }
}

// Each case runs the plain form, the lock-checked form with its bit clear,
// and the lock-checked form with its bit set.
TEST(InterpOps, PlainAndLockCheckedForms) {
  for (const OpCase& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    CheckCase(c);
  }
}

// ---- STRING concatenation and comparison -------------------------------------------

TEST(InterpStrings, ConcatenationIsCutToTheDestination) {
  z8test::VmLayout l;
  // Capacities of strings 1, 2 and 3, set before the machine is built from the layout.
  l.stringMaxOf = {5, 16, 16};
  VmMachine m(l);
  uint16_t p = m.addProgram({11, 1, 2, 3, 68});
  uint16_t locked = m.addProgram({119, 1, 2, 3, 68});
  ASSERT_EQ(m.verify(), 0);
  m.setS(2, "abc");
  m.setS(3, "defgh");
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.s(1), "abcde");
  Z8String* d = VmStringAt(m.db(), 1);
  // The terminating zero sits behind the five characters, so a record needs one byte more than its
  // capacity.
  EXPECT_EQ(d->text[5], 0);
  // The destination may be an operand.
  m.setS(2, "x");
  m.setS(1, "ab");
  // String 1 is both destination and first operand. Clearing it before reading it would give "x"
  // instead of "abx".
  StrConcat(m.db(), 1, 1, 2);
  EXPECT_EQ(m.s(1), "abx");
  // Locked: unchanged.
  m.lock(1) = Z8LOCK_STRING;
  // Without the lock this would join "x" and "defgh" and leave "xdefg".
  EXPECT_TRUE(m.run(locked));
  EXPECT_EQ(m.s(1), "abx");
}

TEST(InterpStrings, ComparisonsUseByteOrderAndPrefixes) {
  struct Case {
    std::string a, b;
    uint8_t gt, ge, eq, ne;
  } cases[] = {
      {"abc", "abd", 0, 0, 0, 1},
      {"abd", "abc", 1, 1, 0, 1},
      {"ab", "abc", 0, 0, 0, 1},   // a proper prefix is smaller
      {"abc", "abc", 0, 1, 1, 0},
      {"\xE4", "z", 1, 1, 0, 1},   // bytes compare unsigned
      {"", "", 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    VmMachine m;
    // The plain forms write BOOL 1 to 4 and the lock-checked forms BOOL 5 to 8, from the same two
    // strings. No lock is set, so both groups must agree.
    uint16_t p = m.addProgram({22, 1, 1, 2, 30, 2, 1, 2, 34, 3, 1, 2, 39, 4, 1, 2,
                               128, 5, 1, 2, 136, 6, 1, 2, 140, 7, 1, 2, 145, 8, 1, 2, 68});
    ASSERT_EQ(m.verify(), 0);
    m.setS(1, c.a);
    m.setS(2, c.b);
    EXPECT_TRUE(m.run(p));
    EXPECT_EQ(m.b(1), c.gt) << c.a << " > " << c.b;
    EXPECT_EQ(m.b(2), c.ge) << c.a << " >= " << c.b;
    EXPECT_EQ(m.b(3), c.eq) << c.a << " = " << c.b;
    EXPECT_EQ(m.b(4), c.ne) << c.a << " <> " << c.b;
    EXPECT_EQ(m.b(5), c.gt);
    EXPECT_EQ(m.b(6), c.ge);
    EXPECT_EQ(m.b(7), c.eq);
    EXPECT_EQ(m.b(8), c.ne);
  }
}

// A record whose length byte exceeds its capacity is read up to its capacity.
TEST(InterpStrings, OverlongLengthIsReadOnlyToCapacity) {
  z8test::VmLayout l;
  l.stringMaxOf = {16, 3};
  VmMachine m(l);
  m.setS(2, "abc");
  // The text fills all 3 characters of the capacity, so trusting the 200 would read past the
  // record.
  VmStringAt(m.db(), 2)->len = 200;
  StrAssignRecord(VmStringAt(m.db(), 1), VmStringAt(m.db(), 2));
  EXPECT_EQ(m.s(1), "abc");
  // The comparison has to apply the same limit as the copy, or the two strings would differ in
  // length.
  EXPECT_EQ(StrCompare(m.db(), 1, 2), 0);
}

TEST(InterpStrings, WideConstantTakesLowBytes) {
  z8test::VmLayout l;
  l.stringMaxOf = {4};
  VmMachine m(l);
  // The low bytes of the next two words are 0x41 and 0x42, "A" and "B". The six characters
  // "ABCDEF" are then cut to the capacity of 4.
  const uint16_t src[] = {0x0306, 0x4141, 0x0142, 'C', 'D', 'E', 'F'};  // count 6 in the low byte
  StrAssignWideConst(VmStringAt(m.db(), 1), src);
  EXPECT_EQ(m.s(1), "ABCD");
}

// ---- Edges ----------------------------------------------------------------------------------

TEST(InterpEdges, RisingAndFallingEdgesFollowTheirMemory) {
  VmMachine m;
  // Both instructions watch BOOL 2 but keep separate memories, 3 and 5. With a shared one, the
  // first would store the new value and hide the change from the second.
  uint16_t rise = m.addProgram({197, 1, 2, 3, 196, 4, 2, 5, 68});
  ASSERT_EQ(m.verify(), 0);
  // One run per value, with the memory starting at 0. Run 1 sees 1 over a stored 0 and reports a
  // rising edge, run 2 sees no change, and run 3 sees 0 over a stored 1 and reports a falling
  // edge.
  const uint8_t xs[] = {0, 1, 1, 0, 1};
  const uint8_t rising[] = {0, 1, 0, 0, 1};
  const uint8_t falling[] = {0, 0, 0, 1, 0};
  for (int i = 0; i < 5; ++i) {
    m.setB(2, xs[i]);
    EXPECT_TRUE(m.run(rise));
    EXPECT_EQ(m.b(1), rising[i]) << i;
    EXPECT_EQ(m.b(4), falling[i]) << i;
    EXPECT_EQ(m.b(3), xs[i]);
    EXPECT_EQ(m.b(5), xs[i]);
  }
}

TEST(InterpEdges, NoEdgeAroundAnOnlineChange) {
  VmMachine m;
  uint16_t p = m.addProgram({197, 1, 2, 3, 68});
  // BOOL 2 goes to 1 over a memory of 0, which would count as a rising edge if this flag were not
  // set.
  m.status()->optionFlags |= Z8O_ONLINE_CHANGE;
  m.setB(2, 1);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.b(1), 0);
  EXPECT_EQ(m.b(3), 1);  // memory follows x
  m.status()->optionFlags &= ~Z8O_ONLINE_CHANGE;
  // Had the flagged run left the memory at 0, the edge would only be delayed and would appear
  // here.
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.b(1), 0);  // memory is already set
}

}  // namespace
