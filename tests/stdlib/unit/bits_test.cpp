// Bit, byte and buffer functions: logic and shifts per width, BCD,
// packing, bit access by type code, element copy, telegram packing and the
// bit shift of byte fields, with the exact bytes they produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "std_call.h"
#include "z8/wstring.h"

namespace {

using z8test::CallStd;
using z8test::Get;
using z8test::Put;
using z8test::TableArrays;
using z8test::VmMachine;

using Bytes = std::vector<uint8_t>;

// One call with two operands of the same width. The test puts x in element 2 and y in element 3
// and reads the result from element 1. For shifts and rotates y is the count; the Not rows still
// pass a y of 0, because the call is made with three words either way.
struct ShiftCase {
  const char* name;
  uint16_t index;
  // One letter serves both operands and the result, so it also fixes the width under test: b 8
  // bits, h 16, d 32, q 64.
  char kind;  // b h d q
  uint64_t x, y;
  // Turns on Z8O_LOGICAL_SHR for the machine before the call. Without it a right shift repeats the
  // sign bit: 0x80 shifted by 1 gives 0xC0, with it 0x40.
  bool logical;
  uint64_t want;
};

// Counts wrap at the operand's width. A 32-bit shift by 33 acts as a shift by 1, so 0x80000000
// becomes 0xC0000000; a 16-bit rotate by 17 turns 0x8001 into 0x0003; and a 16-bit shift by 16
// leaves 0x1234 as it is instead of clearing it.
const ShiftCase kShiftCases[] = {
    {"Shr8Arithmetic", 88, 'b', 0x80, 1, false, 0xC0},
    {"Shr8Logical", 88, 'b', 0x80, 1, true, 0x40},
    {"Shr8PositiveStaysLogical", 88, 'b', 0x70, 4, false, 0x07},
    {"Shr16ArithmeticAllTheWay", 84, 'h', 0x8000, 15, false, 0xFFFF},
    {"Shr32CountMasked", 34, 'd', 0x80000000, 33, false, 0xC0000000},
    {"Shr64Logical", 209, 'q', 0x8000000000000000, 63, true, 1},
    {"Shr64Arithmetic", 209, 'q', 0x8000000000000000, 0x41, false, 0xC000000000000000},
    {"Rol16By17", 81, 'h', 0x8001, 17, false, 0x0003},
    {"Ror8", 86, 'b', 0x01, 1, false, 0x80},
    {"Rol32", 30, 'd', 0x80000001, 4, false, 0x00000018},
    {"Ror64", 207, 'q', 0x1, 4, false, 0x1000000000000000},
    {"Rol8ByEightCopies", 85, 'b', 0x5A, 8, false, 0x5A},
    {"Shl32By33", 33, 'd', 0x40000001, 33, false, 0x80000002},
    {"Shl32By1", 33, 'd', 0x40000001, 1, false, 0x80000002},
    {"Shl8DropsBits", 87, 'b', 0x81, 1, false, 0x02},
    {"Shl16ByZero", 83, 'h', 0x1234, 16, false, 0x1234},
    {"Shl64", 208, 'q', 0x1, 63, false, 0x8000000000000000},
    {"And8", 100, 'b', 0xF0, 0x3C, false, 0x30},
    {"Or8", 101, 'b', 0xF0, 0x0F, false, 0xFF},
    {"Xor8", 102, 'b', 0xFF, 0x0F, false, 0xF0},
    {"Not8", 103, 'b', 0x0F, 0, false, 0xF0},
    {"And16", 96, 'h', 0xFF00, 0x0FF0, false, 0x0F00},
    {"Or16", 97, 'h', 0x1000, 0x0001, false, 0x1001},
    {"Xor16", 98, 'h', 0xFFFF, 0x00FF, false, 0xFF00},
    {"Not16", 99, 'h', 0x00FF, 0, false, 0xFF00},
    {"And32", 20, 'd', 0xFFFF0000, 0x00FFFF00, false, 0x00FF0000},
    {"Or32", 28, 'd', 0x1, 0x80000000, false, 0x80000001},
    {"Xor32", 35, 'd', 0xFFFFFFFF, 0x1, false, 0xFFFFFFFE},
    {"Not32", 27, 'd', 0x0, 0, false, 0xFFFFFFFF},
    {"And64", 210, 'q', 0xFFFF00000000FFFF, 0x00FFFF0000FFFF00, false, 0x00FF00000000FF00},
    {"Or64", 211, 'q', 0x1, 0x8000000000000000, false, 0x8000000000000001},
    {"Xor64", 212, 'q', 0xFFFFFFFFFFFFFFFF, 0x1, false, 0xFFFFFFFFFFFFFFFE},
    {"Not64", 213, 'q', 0x0, 0, false, 0xFFFFFFFFFFFFFFFF},
};

TEST(BitFunctions, LogicAndShiftsPerWidth) {
  for (const ShiftCase& c : kShiftCases) {
    SCOPED_TRACE(c.name);
    VmMachine m;
    if (c.logical) m.status()->optionFlags |= Z8O_LOGICAL_SHR;
    Put(m, c.kind, 2, c.x);
    Put(m, c.kind, 3, c.y);
    // Fills the result with a pattern that no row expects, so a function that writes nothing fails
    // the comparison.
    Put(m, c.kind, 1, 0xA5A5A5A5A5A5A5A5);
    // The 1 does not mean that a result was written: tests further down expect it as well for
    // calls that change nothing. The values have to be checked separately.
    ASSERT_EQ(CallStd(m, c.index, {1, 2, 3}), 1);
    EXPECT_EQ(Get(m, c.kind, 1), c.want);
    EXPECT_EQ(Get(m, c.kind, 2), c.x);  // the operand stays
    // Counts at or above the width are legal input and must not leave an error entry either.
    EXPECT_TRUE(m.errors().empty());
  }
}

// For functions whose operands and result differ in width. kinds[0] is the table of the result and
// kinds[i + 1] that of in[i], so kinds must be one letter longer than in: "hbb" takes two bytes
// and gives a 16-bit word.
struct WordCase {
  const char* name;
  uint16_t index;
  std::string kinds;  // result first
  std::vector<uint64_t> in;
  uint64_t want;
};

// To BCD, a negative input such as 0xFFFFFFFB (-5) gives 0, and digits above the eighth are
// dropped: 2147483647 gives 0x47483647. From BCD, 0x99999999 gives 0 because its top bit makes it
// negative, although its nibbles are all valid digits. PackBits puts the first input in bit 0 and
// counts any nonzero input as one bit: inputs one, four and eight give 1 + 8 + 128 = 0x89.
const WordCase kWordCases[] = {
    {"BcdOf1234", 78, "dd", {1234}, 0x1234},
    {"BcdOfZero", 78, "dd", {0}, 0},
    {"BcdOfNegative", 78, "dd", {0xFFFFFFFB}, 0},
    {"BcdKeepsEightLowDigits", 78, "dd", {123456789}, 0x23456789},
    {"BcdOfLargest", 78, "dd", {2147483647}, 0x47483647},
    {"FromBcd", 79, "dd", {0x1234}, 1234},
    {"FromBcdNibbleAboveNine", 79, "dd", {0x1A}, 0},
    {"FromBcdNegative", 79, "dd", {0x99999999}, 0},
    {"FromBcdEightDigits", 79, "dd", {0x79999999}, 79999999},
    {"LowByte", 162, "bh", {0x1234}, 0x34},
    {"HighByte", 163, "bh", {0x1234}, 0x12},
    {"LowWord", 164, "hd", {0x12345678}, 0x5678},
    {"HighWord", 165, "hd", {0x12345678}, 0x1234},
    {"MakeWord", 166, "hbb", {0x12, 0x34}, 0x1234},
    {"MakeDword", 167, "dhh", {0x1234, 0xABCD}, 0x1234ABCD},
    {"PackBits", 168, "bbbbbbbbb", {1, 0, 0, 1, 0, 0, 0, 7}, 0x89},
};

TEST(BitFunctions, BcdAndPacking) {
  for (const WordCase& c : kWordCases) {
    SCOPED_TRACE(c.name);
    VmMachine m;
    // Element 1 takes the result and the operands start at element 10, so the two never share an
    // element even when they use the same table.
    std::vector<uint16_t> words{1};
    for (size_t i = 0; i < c.in.size(); ++i) {
      auto idx = static_cast<uint16_t>(10 + i);
      Put(m, c.kinds[i + 1], idx, c.in[i]);
      words.push_back(idx);
    }
    ASSERT_EQ(CallStd(m, c.index, words), 1);
    EXPECT_EQ(Get(m, c.kinds[0], 1), c.want);
  }
}

// The three words after the result are plain numbers here, not element indexes. 40000 must arrive
// as 40000, so a word above 32767 is widened without a sign.
TEST(BitFunctions, ThirdLiteralWordIsTheResult) {
  VmMachine m;
  ASSERT_EQ(CallStd(m, 161, {1, 60000, 7, 40000}), 1);
  EXPECT_EQ(m.d(1), 40000u);
}

// Bit set, bit test and swap name their variables by a literal type code.
struct TypedCase {
  const char* name;
  uint16_t index;
  uint16_t type;
  // REAL rows use 'd' and LREAL rows 'q': the source is given as a raw bit pattern, and the typed
  // call finds it in the table of the same width.
  char kind;  // value table letter of the type
  uint64_t source;
  // Used by functions 169 and 170 only; the swap rows leave it at 0.
  int32_t bit;
  // The new state of the bit for function 169; the other two functions never receive it.
  bool value;
  // For function 170 this is the BOOL answer; for the others it is the whole value of the result
  // variable.
  uint64_t want;
};

// The bit number must lie from 0 up to the width of the type: bit 8 of a USINT or bit -1 of a DINT
// makes 169 copy the source unchanged and 170 answer 0. BOOL counts as eight bits wide, so setting
// bit 3 gives 0x08. REAL and LREAL have no bits to set. Swap reverses the 16- and 32-bit integers
// and copies the 64-bit, REAL and one-byte values as they are.
const TypedCase kTypedCases[] = {
    {"SetBitInt", 169, Z8TC_INT, 'h', 0x00F0, 0, true, 0x00F1},
    {"ClearBitUdint", 169, Z8TC_UDINT, 'd', 0xFFFFFFFF, 31, false, 0x7FFFFFFF},
    {"SetBitLint", 169, Z8TC_LINT, 'q', 0, 63, true, 0x8000000000000000},
    {"SetBitBool", 169, Z8TC_BOOL, 'b', 0, 3, true, 0x08},
    {"BitAtLimitCopies", 169, Z8TC_USINT, 'b', 0x5A, 8, true, 0x5A},
    {"NegativeBitCopies", 169, Z8TC_DINT, 'd', 0x1234, -1, true, 0x1234},
    {"RealCopiedUnchanged", 169, Z8TC_REAL, 'd', 0x3F800000, 0, true, 0x3F800000},
    {"LrealCopiedUnchanged", 169, Z8TC_LREAL, 'q', 0x3FF0000000000000, 1, true, 0x3FF0000000000000},
    {"TestBitSet", 170, Z8TC_INT, 'h', 0x8000, 15, false, 1},
    {"TestBitBeyondLimit", 170, Z8TC_INT, 'h', 0xFFFF, 16, false, 0},
    {"TestBitNegative", 170, Z8TC_DINT, 'd', 0xFFFFFFFF, -1, false, 0},
    {"TestBitOfReal", 170, Z8TC_REAL, 'd', 0xFFFFFFFF, 0, false, 0},
    {"TestBitLint", 170, Z8TC_ULINT, 'q', 0x8000000000000000, 63, false, 1},
    {"SwapDint", 219, Z8TC_DINT, 'd', 0x11223344, 0, false, 0x44332211},
    {"SwapUint", 219, Z8TC_UINT, 'h', 0x1122, 0, false, 0x2211},
    {"SwapLintCopies", 219, Z8TC_LINT, 'q', 0x1122334455667788, 0, false, 0x1122334455667788},
    {"SwapRealCopies", 219, Z8TC_REAL, 'd', 0x11223344, 0, false, 0x11223344},
    {"SwapSintCopies", 219, Z8TC_SINT, 'b', 0x81, 0, false, 0x81},
};

TEST(BitFunctions, BitAccessAndSwapByTypeCode) {
  for (const TypedCase& c : kTypedCases) {
    SCOPED_TRACE(c.name);
    VmMachine m;
    Put(m, c.kind, 5, c.source);
    m.setD(20, static_cast<uint32_t>(c.bit));
    m.setB(21, c.value);
    switch (c.index) {
      // The words are result, type code, source, then the elements holding the bit number and the
      // new state. The type code is the literal itself, while the bit number is read from DINT 20.
      case 169: ASSERT_EQ(CallStd(m, 169, {3, c.type, 5, 20, 21}), 1); break;
      case 170: ASSERT_EQ(CallStd(m, 170, {30, c.type, 5, 20}), 1); break;
      default: ASSERT_EQ(CallStd(m, 219, {3, c.type, 5}), 1); break;
    }
    // The bit test answers in BOOL 30, away from BOOL 21, which holds the new state. The other two
    // write element 3 of the table that the row's kind names.
    EXPECT_EQ(c.index == 170 ? m.b(30) : Get(m, c.kind, 3), c.want);
  }
}

TEST(BitFunctions, TypedCallsOnStringsAndOtherCodes) {
  z8test::VmLayout l;
  // STRING 1 holds up to 16 characters and STRING 2 only 3, which is why "HELLO" arrives as "HEL".
  l.stringMaxOf = {16, 3};
  VmMachine m(l);
  m.setS(1, "HELLO");
  m.setD(20, 2);
  // STRING: copied, cut to the result's capacity.
  ASSERT_EQ(CallStd(m, 169, {2, Z8TC_STRING, 1, 20, 21}), 1);
  EXPECT_EQ(m.s(2), "HEL");
  // Cleared so that the next comparison sees what the swap wrote and not what function 169 left
  // there.
  m.setS(2, "");
  ASSERT_EQ(CallStd(m, 219, {2, Z8TC_STRING, 1}), 1);
  EXPECT_EQ(m.s(2), "HEL");
  // Codes without values, and variables outside their table: nothing.
  m.setD(3, 0x77);
  // Differs from the 0x77 in the result element, so an unwanted copy would show.
  m.setD(4, 0x11);
  for (uint16_t type : {uint16_t{0}, uint16_t{6}, uint16_t{18}, uint16_t{Z8TC_WSTRING}, uint16_t{0x0102}}) {
    ASSERT_EQ(CallStd(m, 169, {3, type, 4, 20, 21}), 1);
    ASSERT_EQ(CallStd(m, 219, {3, type, 4}), 1);
    EXPECT_EQ(m.d(3), 0x77u) << type;
  }
  // Function 169 is tried with a bad source and then with a bad result index, the swap with a bad
  // source. DINT 3 must keep 0x77 throughout.
  ASSERT_EQ(CallStd(m, 169, {3, Z8TC_DINT, 9999, 20, 21}), 1);
  ASSERT_EQ(CallStd(m, 169, {9999, Z8TC_DINT, 4, 20, 21}), 1);
  ASSERT_EQ(CallStd(m, 219, {3, Z8TC_DINT, 9999}), 1);
  EXPECT_EQ(m.d(3), 0x77u);
  // Starts at 1 because the bit test, unlike the copying functions, does write its answer when the
  // variable is missing: FALSE.
  m.setB(30, 1);
  ASSERT_EQ(CallStd(m, 170, {30, Z8TC_DINT, 9999, 20}), 1);
  EXPECT_EQ(m.b(30), 0);
}

// ---- Element copy ---------------------------------------------------------------

std::vector<uint32_t> Dints(const VmMachine& m, uint16_t from, unsigned n) {
  std::vector<uint32_t> v;
  for (unsigned i = 0; i < n; ++i) v.push_back(m.d(static_cast<uint16_t>(from + i)));
  return v;
}

// One copy within the DINT table. The source array starts at element 10, and dstArray is 10 as
// well for the overlapping rows. A refused copy must answer 0 and leave the four elements alone.
struct CopyCase {
  const char* name;
  // Sizes are in elements and limit offset plus count on their own side: source offset 2 with
  // count 3 needs 5 elements and is refused for a size of 4.
  uint16_t type, srcSize, dstArray, dstSize;
  int32_t srcOff, dstOff, count;
  bool done;
  std::vector<uint32_t> want;  // DINTs 10..13 afterwards
};

// Source array at DINT 10 holding 1, 2, 3, 4.
const CopyCase kCopyCases[] = {
    {"ForwardOverlapDoesNotSmear", Z8TC_DINT, 4, 10, 4, 0, 1, 3, true, {1, 1, 2, 3}},
    {"BackwardOverlap", Z8TC_DINT, 4, 10, 4, 1, 0, 3, true, {2, 3, 4, 4}},
    {"UdintToOtherArray", Z8TC_UDINT, 4, 12, 2, 0, 0, 2, true, {1, 2, 1, 2}},
    {"RealCopiesBytes", Z8TC_REAL, 4, 10, 4, 3, 0, 1, true, {4, 2, 3, 4}},
    {"CountZero", Z8TC_DINT, 4, 10, 4, 0, 1, 0, false, {1, 2, 3, 4}},
    {"CountNegative", Z8TC_DINT, 4, 10, 4, 0, 1, -3, false, {1, 2, 3, 4}},
    {"SourcePastSize", Z8TC_DINT, 4, 10, 4, 2, 0, 3, false, {1, 2, 3, 4}},
    {"DestinationPastSize", Z8TC_DINT, 4, 10, 2, 0, 0, 3, false, {1, 2, 3, 4}},
    {"NegativeOffset", Z8TC_DINT, 4, 10, 4, -1, 0, 2, false, {1, 2, 3, 4}},
    {"NegativeOffsetHugeCount", Z8TC_DINT, 4, 10, 4, -2147483647 - 1, 0, 2147483647, false, {1, 2, 3, 4}},
    {"StringType", Z8TC_STRING, 4, 10, 4, 0, 1, 1, false, {1, 2, 3, 4}},
    {"WstringType", Z8TC_WSTRING, 4, 10, 4, 0, 1, 1, false, {1, 2, 3, 4}},
    {"SizeBeyondTheTable", Z8TC_DINT, 4, 60, 40, 0, 0, 1, false, {1, 2, 3, 4}},
};

// In the forward overlap, {1, 2, 3} moves up one place and gives {1, 1, 2, 3}; a plain ascending
// loop would read its own output and give {1, 1, 1, 1}. In the huge count row, offset plus count
// is -2147483648 + 2147483647 = -1, which is below the size, so the sign of the offset has to be
// tested by itself. A stated size of 40 from element 60 is refused even though the single element
// to copy lies inside the table.
TEST(BitFunctions, ElementCopy) {
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(c.name);
    VmMachine m(TableArrays());
    for (uint16_t i = 0; i < 4; ++i) m.setD(static_cast<uint16_t>(10 + i), i + 1u);
    m.setD(1, static_cast<uint32_t>(c.srcOff));
    m.setD(2, static_cast<uint32_t>(c.dstOff));
    m.setD(3, static_cast<uint32_t>(c.count));
    // Neither 0 nor 1, so the function has to write its answer in both outcomes.
    m.setB(1, 0xEE);
    // Words: result BOOL, type, source array and size, destination array and size, then the DINTs
    // with source offset, destination offset and count. Word 1 and word 7 are both 1 but name
    // different tables.
    ASSERT_EQ(CallStd(m, 95, {1, c.type, 10, c.srcSize, c.dstArray, c.dstSize, 1, 2, 3}), 1);
    EXPECT_EQ(m.b(1), c.done ? 1 : 0);
    EXPECT_EQ(Dints(m, 10, 4), c.want);
  }
}

// With a structured data area the array words name DINTs holding offsets.
TEST(BitFunctions, ElementCopyInTheStructuredArea) {
  VmMachine m;
  auto* area = static_cast<uint8_t*>(z8_table(m.db(), Z8T_STRUCT));
  // INT i of the area holds the number i, so a copied value tells which element it came from.
  for (uint8_t i = 0; i < 8; ++i) z8_wr16(area + 2 * i, i);
  m.setD(10, 0);   // INT array at area offset 0
  m.setD(11, 20);  // INT array at area offset 20
  m.setD(12, 60);  // 4 bytes before the end: 2 INTs only
  m.setD(1, 1);
  m.setD(2, 0);
  m.setD(3, 3);
  // Takes INTs 1 to 3 of the array at offset 0 and puts them at bytes 20 to 25. The checks below
  // look at the first and the last of them.
  ASSERT_EQ(CallStd(m, 95, {1, Z8TC_INT, 10, 8, 11, 3, 1, 2, 3}), 1);
  EXPECT_EQ(m.b(1), 1);
  EXPECT_EQ(z8_rd16(area + 20), 1);
  EXPECT_EQ(z8_rd16(area + 24), 3);
  // Three INTs from offset 60 would end at byte 66 of the 64-byte area, so the destination is
  // refused.
  ASSERT_EQ(CallStd(m, 95, {1, Z8TC_INT, 10, 8, 12, 3, 1, 2, 3}), 1);
  EXPECT_EQ(m.b(1), 0);
  // Used as the source array: 8 INTs take 16 bytes, and 0x7FFFFFF0 + 16 is 0x80000000, past the
  // largest positive 32-bit number. The range check must not be fooled by that sum.
  m.setD(12, 0x7FFFFFF0);  // an offset far outside the area
  ASSERT_EQ(CallStd(m, 95, {1, Z8TC_INT, 12, 8, 11, 3, 1, 2, 3}), 1);
  EXPECT_EQ(m.b(1), 0);
}

// ---- Telegram packing -------------------------------------------------------------

Bytes Buffer(const VmMachine& m, uint16_t from, unsigned n) {
  Bytes b;
  for (unsigned i = 0; i < n; ++i) b.push_back(m.b(static_cast<uint16_t>(from + i)));
  return b;
}
// Telegram buffers live in the 8-bit table that setB and b() reach, so an array word of 10 means
// the bytes from element 10 on.
void SetBuffer(VmMachine& m, uint16_t from, const Bytes& b) {
  for (size_t i = 0; i < b.size(); ++i) m.setB(static_cast<uint16_t>(from + i), b[i]);
}

struct PutCase {
  const char* name;
  uint16_t type;
  uint16_t var;  // index in the type's table: 0x88, 0x7788, 0x11223344, 0x55667788 (TIME)
  int32_t offset;
  bool swap;
  // The offset just after the last byte written, ready for the next put: 2 + 4 = 6 for a DINT at
  // offset 2. A refusal gives 0, which cannot be mistaken for success because a value takes at
  // least one byte.
  int32_t result;
  Bytes buffer;  // the 6 bytes afterwards
};

// With swap the high byte comes first, without it the low byte. A value that does not fit is
// refused whole: a DINT at offset 3 would end at 7 in a 6-byte buffer, and the buffer keeps its
// zeros.
const PutCase kPutCases[] = {
    {"DintSwapped", Z8TC_DINT, 5, 2, true, 6, {0, 0, 0x11, 0x22, 0x33, 0x44}},
    {"DintAsItIs", Z8TC_DINT, 5, 2, false, 6, {0, 0, 0x44, 0x33, 0x22, 0x11}},
    {"DintPastTheEnd", Z8TC_DINT, 5, 3, true, 0, {0, 0, 0, 0, 0, 0}},
    {"NegativeOffset", Z8TC_DINT, 5, -1, false, 0, {0, 0, 0, 0, 0, 0}},
    {"UintSwapped", Z8TC_UINT, 5, 0, true, 2, {0x77, 0x88, 0, 0, 0, 0}},
    {"ByteIgnoresSwap", Z8TC_USINT, 5, 5, true, 6, {0, 0, 0, 0, 0, 0x88}},
    {"LintDoesNotFit", Z8TC_LINT, 5, 0, false, 0, {0, 0, 0, 0, 0, 0}},
    {"TimeSwapped", Z8TC_TIME, 5, 0, true, 4, {0x55, 0x66, 0x77, 0x88, 0, 0}},
    {"StringHasNoWidth", Z8TC_STRING, 1, 0, false, 0, {0, 0, 0, 0, 0, 0}},
    {"VariableOutsideItsTable", Z8TC_DINT, 9999, 0, false, 0, {0, 0, 0, 0, 0, 0}},
};

TEST(BitFunctions, PutAndTakeValues) {
  for (const PutCase& c : kPutCases) {
    SCOPED_TRACE(c.name);
    VmMachine m(TableArrays());
    Put(m, 'b', 5, 0x88);
    Put(m, 'h', 5, 0x7788);
    Put(m, 'd', 5, 0x11223344);
    Put(m, 'q', 5, 0x1122334455667788);
    Put(m, 't', 5, 0x55667788);
    m.setD(1, static_cast<uint32_t>(c.offset));
    m.setB(2, c.swap);
    // A leftover value that makes a missing write visible in the rows that expect 0.
    m.setD(3, 0xDEAD);
    ASSERT_EQ(CallStd(m, 104, {3, c.type, 10, 6, c.var, 1, 2}), 1);
    EXPECT_EQ(static_cast<int32_t>(m.d(3)), c.result);
    EXPECT_EQ(Buffer(m, 10, 6), c.buffer);
    EXPECT_EQ(m.b(16), 0);  // nothing after the buffer

    // Taking the bytes back restores the value the put read.
    if (c.result == 0 || c.type == Z8TC_STRING) continue;
    // The width follows from the expected result: 6 - 2 = 4 selects the 'd' table. TIME is also
    // four bytes wide but has a table of its own, so it has to be picked by type first.
    unsigned width = c.result - c.offset;
    char kind = c.type == Z8TC_TIME ? 't' : (width == 1 ? 'b' : width == 2 ? 'h' : width == 4 ? 'd' : 'q');
    uint64_t before = Get(m, kind, c.var);
    // Cleared after its value has been kept, so only the bytes in the buffer can bring it back.
    Put(m, kind, c.var, 0);
    m.setD(3, 0);
    // The same words and the same swap flag as the put. Taking with the other byte order would
    // give the value reversed.
    ASSERT_EQ(CallStd(m, 105, {3, c.type, 10, 6, c.var, 1, 2}), 1);
    EXPECT_EQ(static_cast<int32_t>(m.d(3)), c.result);
    EXPECT_EQ(Get(m, kind, c.var), before);
  }
}

TEST(BitFunctions, TakeIgnoresTheLockAndChecksTheBuffer) {
  VmMachine m(TableArrays());
  SetBuffer(m, 10, {0x11, 0x22, 0x33, 0x44});
  // The element is locked before the take, and the value must still arrive in it. The swap flag is
  // not set, so the first byte, 0x11, becomes the lowest.
  m.lock(5) = Z8LOCK_32;
  ASSERT_EQ(CallStd(m, 105, {3, Z8TC_DINT, 10, 4, 5, 1, 2}), 1);
  EXPECT_EQ(m.d(5), 0x44332211u);
  EXPECT_EQ(m.d(3), 4u);
  // A buffer size that reaches past table 6 is refused whole.
  m.setD(5, 0);
  ASSERT_EQ(CallStd(m, 105, {3, Z8TC_DINT, 62, 8, 5, 1, 2}), 1);
  // DINT 3 still held 4 from the first call, so the 0 shows that the refusal is reported.
  EXPECT_EQ(m.d(3), 0u);
  EXPECT_EQ(m.d(5), 0u);
}

// Three modes share the arguments and the first that applies wins: a nonzero fixed length, then
// zero termination, then a length byte. FixedZeroFills sets all three and still writes a fixed
// field of 4; ZeroTerminated sets both flags and gets no length byte. A negative fixed length is
// refused and does not fall through to the flags.
struct StringPackCase {
  const char* name;
  std::string text;
  int32_t offset, fixed;
  bool zero, prefixed;
  int32_t result;
  Bytes buffer;  // 8 bytes, filled with 0xEE before
};

// Filler that is neither zero nor a letter, so written zeros stand out from bytes left alone. In
// the take rows, 'E' in quotes is the letter and plain E is this filler.
constexpr uint8_t E = 0xEE;
// The terminator and the length byte count towards the space needed: eight letters plus a zero
// need 9 bytes and are refused, while an empty text with its length byte fits at offset 7 and ends
// exactly at 8.
const StringPackCase kPutStringCases[] = {
    {"FixedCutsTheText", "HELLOW", 1, 4, false, false, 5, {E, 'H', 'E', 'L', 'L', E, E, E}},
    {"FixedZeroFills", "AB", 0, 4, true, true, 4, {'A', 'B', 0, 0, E, E, E, E}},
    {"FixedPastTheEnd", "AB", 5, 4, false, false, 0, {E, E, E, E, E, E, E, E}},
    {"ZeroTerminated", "AB", 0, 0, true, true, 3, {'A', 'B', 0, E, E, E, E, E}},
    {"ZeroTerminatedNeedsItsZero", "ABCDEFGH", 0, 0, true, false, 0, {E, E, E, E, E, E, E, E}},
    {"LengthPrefixed", "AB", 2, 0, false, true, 5, {E, E, 2, 'A', 'B', E, E, E}},
    {"LengthPrefixedEmpty", "", 7, 0, false, true, 8, {E, E, E, E, E, E, E, 0}},
    {"NoModeGivesNothing", "AB", 0, 0, false, false, 0, {E, E, E, E, E, E, E, E}},
    {"NegativeFixed", "AB", 0, -4, true, false, 0, {E, E, E, E, E, E, E, E}},
    {"NegativeOffset", "AB", -1, 2, false, false, 0, {E, E, E, E, E, E, E, E}},
};

TEST(BitFunctions, PutString) {
  for (const StringPackCase& c : kPutStringCases) {
    SCOPED_TRACE(c.name);
    VmMachine m(TableArrays());
    SetBuffer(m, 10, Bytes(8, E));
    m.setS(1, c.text);
    m.setD(1, static_cast<uint32_t>(c.offset));
    m.setD(2, static_cast<uint32_t>(c.fixed));
    m.setB(1, c.zero);
    m.setB(2, c.prefixed);
    ASSERT_EQ(CallStd(m, 160, {3, 10, 8, 1, 1, 2, 1, 2}), 1);
    EXPECT_EQ(static_cast<int32_t>(m.d(3)), c.result);
    EXPECT_EQ(Buffer(m, 10, 8), c.buffer);
  }
}

struct TakeCase {
  const char* name;
  Bytes buffer;  // 8 bytes
  int32_t offset, fixed;
  bool zero, prefixed;
  // Where reading goes on, not the length of the text. A fixed field of 4 gives 4 although its
  // text stops at a zero after two letters, and a length-prefixed text of 6 gives 7 although only
  // four letters fit the STRING.
  int32_t result;
  std::string text;  // STRING of capacity 4 afterwards ("?" untouched)
};

// A zero-terminated text may run to the end of the buffer without its zero. The result still
// counts one: from offset 6, two letters give 6 + 2 + 1 = 9, one past the 8 bytes. A length byte
// that claims more than the buffer holds is refused: 3 at offset 6 would need bytes up to 9.
const TakeCase kTakeCases[] = {
    {"FixedStopsAtZero", {'A', 'B', 0, 'C', E, E, E, E}, 0, 4, false, false, 4, "AB"},
    {"FixedCutToCapacity", {'A', 'B', 'C', 'D', 'E', 'F', E, E}, 0, 6, false, false, 6, "ABCD"},
    {"FixedPastTheEnd", {'A', 'B', 'C', 'D', 'E', 'F', E, E}, 4, 6, false, false, 0, "?"},
    {"ZeroTerminated", {E, 'x', 'y', 0, E, E, E, E}, 1, 0, true, true, 4, "xy"},
    {"ZeroTerminatedRunsToTheEnd", {E, E, E, E, E, E, 'p', 'q'}, 6, 0, true, false, 9, "pq"},
    {"ZeroTerminatedAtTheEnd", {E, E, E, E, E, E, E, E}, 8, 0, true, false, 0, "?"},
    {"LengthPrefixed", {E, 3, 'x', 'y', 'z', E, E, E}, 1, 0, false, true, 5, "xyz"},
    {"LengthPrefixedTooLong", {E, E, E, E, E, E, 3, 'x'}, 6, 0, false, true, 0, "?"},
    {"LengthPrefixedCut", {6, 'a', 'b', 'c', 'd', 'e', 'f', E}, 0, 0, false, true, 7, "abcd"},
    {"NoMode", {'A', 0, E, E, E, E, E, E}, 0, 0, false, false, 0, "?"},
    {"NegativeOffset", {'A', 0, E, E, E, E, E, E}, -1, 0, true, false, 0, "?"},
};

TEST(BitFunctions, TakeString) {
  for (const TakeCase& c : kTakeCases) {
    SCOPED_TRACE(c.name);
    z8test::VmLayout l = TableArrays();
    l.stringMaxOf = {4};
    VmMachine m(l);
    SetBuffer(m, 10, c.buffer);
    // A refused take must leave the old text in place, not clear it.
    m.setS(1, "?");
    m.setD(1, static_cast<uint32_t>(c.offset));
    m.setD(2, static_cast<uint32_t>(c.fixed));
    m.setB(1, c.zero);
    m.setB(2, c.prefixed);
    ASSERT_EQ(CallStd(m, 159, {3, 10, 8, 1, 1, 2, 1, 2}), 1);
    EXPECT_EQ(static_cast<int32_t>(m.d(3)), c.result);
    EXPECT_EQ(m.s(1), c.text);
    EXPECT_EQ(Buffer(m, 10, 8), c.buffer);
  }
}

// ---- Bit shift of a byte field ---------------------------------------------------

// One step of the shift as the system describes it, byte 0 the most
// significant.
void OneStep(Bytes& f, bool right, bool rotate, bool fill) {
  // Neighbouring bits must come from the state before the step. In a left rotate the last byte
  // needs the top bit of byte 0, which has already been overwritten by then.
  Bytes old = f;
  size_t n = f.size();
  for (size_t i = 0; i < n; ++i) {
    if (!right) {
      // The lowest bit comes from the top of the next byte; the last byte takes the bit that left
      // byte 0, or the fill. {0x81, 0x01} becomes {0x02, 0x02} with fill 0 and {0x02, 0x03} when
      // rotated.
      unsigned in = i + 1 < n ? old[i + 1] >> 7 : (rotate ? old[0] >> 7 : fill);
      f[i] = static_cast<uint8_t>(old[i] << 1 | in);
    } else {
      // The mirror image: the top bit comes from the lowest bit of the byte before. Rotating
      // {0x81, 0x01} right gives {0xC0, 0x80}.
      unsigned in = i > 0 ? old[i - 1] & 1 : (rotate ? old[n - 1] & 1 : fill);
      f[i] = static_cast<uint8_t>(old[i] >> 1 | in << 7);
    }
  }
}

// The field shifts run on an array of 8 elements at the start of the
// structured data area (64 bytes), so every type sees the same bytes.
uint8_t* Area(const VmMachine& m) { return static_cast<uint8_t*>(z8_table(m.db(), Z8T_STRUCT)); }

// A reference step for the real function would be too slow to reason about by hand, so the exact
// rows and the random test share this description of one shift.
struct FieldShift {
  uint16_t type;
  // element counts in units of the type, but count is in bytes: INT element 1 with count 1 is byte
  // 2 alone.
  int32_t element, count, shifts;
  bool right, rotate, fill;
  // Elements in the array, not bytes. Multiplied by the width of the type it must fit the area,
  // even if the shifted field is small.
  uint16_t size = 8;
};

bool RunShift(VmMachine& m, const FieldShift& s) {
  // The array word names DINT 20, which holds the array's offset in the area: its start.
  m.setD(20, 0);
  m.setD(1, static_cast<uint32_t>(s.element));
  m.setD(2, static_cast<uint32_t>(s.count));
  m.setD(3, static_cast<uint32_t>(s.shifts));
  m.setB(1, s.right);
  m.setB(2, s.rotate);
  m.setB(3, s.fill);
  m.setB(4, 0xEE);
  // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and cannot be
  // used in a function that returns bool.
  EXPECT_EQ(CallStd(m, 134, {4, s.type, 20, s.size, 1, 2, 3, 1, 2, 3}), 1);
  return m.b(4) == 1;
}

// LeftNine moves the field by one whole byte and one bit: {0x12, 0x34, 0x56} becomes {0x34, 0x56,
// 0x00} and then {0x68, 0xAC, 0x00}. LastElementOfLints starts at byte 7 * 8 = 56 and ends at 64,
// exactly the end of the area; its empty lists mean that only acceptance is checked.
TEST(BitFunctions, ShiftByteFieldExactBytes) {
  struct Case {
    const char* name;
    FieldShift s;
    Bytes before, after;
  } cases[] = {
      {"LeftFillZero", {Z8TC_USINT, 0, 2, 1, false, false, false}, {0x81, 0x01}, {0x02, 0x02}},
      {"LeftFillOne", {Z8TC_USINT, 0, 2, 1, false, false, true}, {0x81, 0x01}, {0x02, 0x03}},
      {"LeftRotate", {Z8TC_USINT, 0, 2, 1, false, true, false}, {0x81, 0x01}, {0x02, 0x03}},
      {"RightRotate", {Z8TC_USINT, 0, 2, 1, true, true, false}, {0x81, 0x01}, {0xC0, 0x80}},
      {"RightFillOne", {Z8TC_USINT, 0, 2, 1, true, false, true}, {0x81, 0x02}, {0xC0, 0x81}},
      {"LeftNine", {Z8TC_USINT, 0, 3, 9, false, false, false}, {0x12, 0x34, 0x56}, {0x68, 0xAC, 0x00}},
      {"RotateAllTheWayRound", {Z8TC_USINT, 0, 3, 24, true, true, false}, {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}},
      {"IntElementOffset", {Z8TC_INT, 1, 1, 4, false, false, false}, {0x11, 0x22, 0x33, 0x44}, {0x11, 0x22, 0x30, 0x44}},
      {"LastElementOfLints", {Z8TC_LINT, 7, 8, 8, false, false, false}, {}, {}},
      {"ZeroShiftsLeaveIt", {Z8TC_DINT, 0, 4, 0, false, false, true}, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VmMachine m;
    std::copy(c.before.begin(), c.before.end(), Area(m));
    EXPECT_TRUE(RunShift(m, c.s));
    // Compares as many bytes as the row lists, so bytes next to the field are covered where the
    // row includes them, as in IntElementOffset.
    EXPECT_EQ(Bytes(Area(m), Area(m) + c.after.size()), c.after);
  }
}

TEST(BitFunctions, ShiftByteFieldEqualsRepeatedSteps) {
  // The fixed seed gives the same rounds in each run, so the round number printed on a failure is
  // enough to find the case again.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    VmMachine m;
    Bytes data(8);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::memcpy(Area(m), data.data(), 8);
    // Offsets 0 to 3 and counts 1 to 4 keep the field within 7 of the 8 bytes. Up to 255 shifts go
    // far beyond the 32 bits of the longest field, which covers rotating round many times and
    // shifting everything out.
    FieldShift s{Z8TC_USINT, static_cast<int32_t>(rng() % 4), static_cast<int32_t>(1 + rng() % 4),
                 static_cast<int32_t>(rng() % 256), (rng() & 1) != 0, (rng() & 1) != 0, (rng() & 1) != 0};
    Bytes field(data.begin() + s.element, data.begin() + s.element + s.count);
    for (int i = 0; i < s.shifts; ++i) OneStep(field, s.right, s.rotate, s.fill);
    // Puts the stepped field back among its neighbours, so the comparison of all 8 bytes also
    // catches a shift that spills over the edges.
    std::copy(field.begin(), field.end(), data.begin() + s.element);
    ASSERT_TRUE(RunShift(m, s));
    ASSERT_EQ(Bytes(Area(m), Area(m) + 8), data) << round;
  }
}

TEST(BitFunctions, ShiftByteFieldRefusals) {
  // The limits are in bytes: INT element 4 starts at byte 8, and 9 bytes from there end at 17 in a
  // 16-byte array. The DINT row has a harmless one-byte field and fails only because of its stated
  // size.
  const FieldShift bad[] = {
      {Z8TC_REAL, 0, 1, 1, false, false, false},     // type without a shift
      {Z8TC_BOOL, 0, 1, 1, false, false, false},
      {Z8TC_USINT, 0, 0, 1, false, false, false},    // empty field
      {Z8TC_USINT, 0, -1, 1, false, false, false},
      {Z8TC_USINT, 7, 2, 1, false, false, false},    // ends after the array
      {Z8TC_INT, 4, 9, 1, false, false, false},
      {Z8TC_USINT, -1, 2, 1, false, false, false},   // negative element offset
      {Z8TC_USINT, 0, 2, 256, false, false, false},  // more than 255 shifts
      {Z8TC_USINT, 0, 2, -1, false, false, false},
      {Z8TC_DINT, 0, 1, 1, false, false, false, 20}, // 80 bytes: more than the area holds
      {Z8TC_UINT, 0, 1, 1, false, false, false, 32768},  // 65536 bytes: 0 after the modulo
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    VmMachine m;
    const Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(Area(m), data.data(), 8);
    EXPECT_FALSE(RunShift(m, bad[i])) << i;
    EXPECT_EQ(Bytes(Area(m), Area(m) + 8), data) << i;
  }
}

}  // namespace
