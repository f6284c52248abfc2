// STRING functions and the library's text helpers: parts, insert and
// replace at the capacity, find, hexadecimal, CRC, arrays both ways and
// number formatting.
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "std_call.h"
#include "test_util.h"
#include "z8/wstring.h"
#include "z8std/text.h"

namespace {

using z8test::CallStd;
using z8test::TableArrays;
using z8test::VmLayout;
using z8test::VmMachine;

// STRINGs 1..4 hold the inputs (capacity 16), STRING 5 is the result
// (capacity `resultMax`); DINTs 1..3 the numbers.
struct TextCase {
  const char* name;
  uint16_t index;
  std::vector<std::string> strings;  // STRING 1, 2, ...
  std::vector<int32_t> dints;        // DINT 1, 2, ...
  std::vector<uint16_t> words;       // argument words after the result
  uint8_t resultMax;
  std::string want;
};

// Variable numbers as they stand in the argument words. TextResults loads strings[0] into STRING 1
// and dints[0] into DINT 1, so {S1, D1, D2} hands over the row's first text and its two numbers.
constexpr uint16_t S1 = 1, S2 = 2, D1 = 1, D2 = 2;

// Positions count from 1, and for index 46, 42 and 48 the count comes before the position: {10, 4}
// on HELLO starts at the second L and yields LO. A position below 1 is taken as 1, a negative
// count as 0. Insert puts the text in front of the position and gives up inserted characters
// before the old ones: 14 characters in a capacity of 16 leave room for xy, and z is lost.
// Hexadecimal comes in pairs of digits, and with a capacity of 7 the result is empty even for 1A,
// which needs two places.
const TextCase kTextCases[] = {
    {"MidPastTheEnd", 46, {"HELLO"}, {10, 4}, {S1, D1, D2}, 16, "LO"},
    {"MidFromZeroStartsAtOne", 46, {"HELLO"}, {2, 0}, {S1, D1, D2}, 16, "HE"},
    {"MidNegativeLength", 46, {"HELLO"}, {-1, 2}, {S1, D1, D2}, 16, ""},
    {"MidBeyondTheText", 46, {"HELLO"}, {3, 9}, {S1, D1, D2}, 16, ""},
    {"MidCutToResult", 46, {"HELLO"}, {5, 1}, {S1, D1, D2}, 3, "HEL"},
    {"Left", 45, {"HELLO"}, {2}, {S1, D1}, 16, "HE"},
    {"LeftMoreThanThere", 45, {"HELLO"}, {99}, {S1, D1}, 16, "HELLO"},
    {"LeftNegative", 45, {"HELLO"}, {-1}, {S1, D1}, 16, ""},
    {"Right", 49, {"HELLO"}, {3}, {S1, D1}, 16, "LLO"},
    {"RightNegative", 49, {"HELLO"}, {-5}, {S1, D1}, 16, ""},
    {"Delete", 42, {"HELLO"}, {2, 2}, {S1, D1, D2}, 16, "HLO"},
    {"DeletePastTheEnd", 42, {"HELLO"}, {9, 4}, {S1, D1, D2}, 16, "HEL"},
    {"DeleteNegativeCount", 42, {"HELLO"}, {-2, 1}, {S1, D1, D2}, 16, "HELLO"},
    {"DeletePositionBelowOne", 42, {"HELLO"}, {1, -7}, {S1, D1, D2}, 16, "ELLO"},
    {"Insert", 44, {"HEO", "LL"}, {3}, {S1, S2, D1}, 16, "HELLO"},
    {"InsertAtTheEnd", 44, {"HE", "LLO"}, {99}, {S1, S2, D1}, 16, "HELLO"},
    {"InsertIntoFullString", 44, {"0123456789ABCDEF", "xy"}, {2}, {S1, S2, D1}, 16, "0123456789ABCDEF"},
    {"InsertUpToTheCapacity", 44, {"0123456789ABCD", "xyz"}, {1}, {S1, S2, D1}, 16, "xy0123456789ABCD"},
    {"Replace", 48, {"HELLO", "ipp"}, {3, 2}, {S1, S2, D1, D2}, 16, "HippO"},
    {"ReplaceNothingDeleted", 48, {"AB", "x"}, {0, 2}, {S1, S2, D1, D2}, 16, "AxB"},
    {"OneCharacter", 41, {}, {0x141}, {D1}, 16, "A"},
    {"HexOfZero", 90, {}, {0}, {D1}, 16, "00"},
    {"HexOf1A", 90, {}, {0x1A}, {D1}, 16, "1A"},
    {"HexOf123", 90, {}, {0x123}, {D1}, 16, "0123"},
    {"HexOfAllOnes", 90, {}, {-1}, {D1}, 16, "FFFFFFFF"},
    {"HexNeedsEightPlaces", 90, {}, {0x1A}, {D1}, 7, ""},
};

// A new machine per row keeps one row's texts and numbers out of the next. The rows with odd
// positions or counts also expect the call to answer 1; the outcome shows in STRING 5 alone.
TEST(StringFunctions, TextResults) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.name);
    VmLayout l;
    l.stringMaxOf = {16, 16, 16, 16, c.resultMax};
    VmMachine m(l);
    for (size_t i = 0; i < c.strings.size(); ++i) m.setS(static_cast<uint16_t>(1 + i), c.strings[i]);
    // The cast keeps the two's complement pattern, so a count of -1 is stored as 0xFFFFFFFF and
    // has to be read as signed by the function.
    for (size_t i = 0; i < c.dints.size(); ++i) m.setD(static_cast<uint16_t>(1 + i), static_cast<uint32_t>(c.dints[i]));
    // Rows that want an empty text need a filled result beforehand; otherwise a function that
    // wrote nothing could pass them.
    m.setS(5, "?");
    // The result's number comes first, then the row's own argument words.
    std::vector<uint16_t> words{5};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ASSERT_EQ(CallStd(m, c.index, words), 1);
    EXPECT_EQ(m.s(5), c.want);
  }
}

// The result is STRING 1, which is also a source, so a function that writes its result before it
// has finished reading would spoil its own input. The three calls build on one another's text and
// must stay in this order.
TEST(StringFunctions, ResultMayBeAnArgument) {
  VmMachine m;
  m.setS(1, "HEO");
  m.setS(2, "LL");
  m.setD(1, 3);
  ASSERT_EQ(CallStd(m, 44, {1, 1, 2, 1}), 1);
  EXPECT_EQ(m.s(1), "HELLO");
  m.setD(2, 2);
  // Count 2 comes from DINT 2 and position 3 from DINT 1: HE is kept, LL is replaced by the whole
  // HELLO, and O follows. Here one STRING is text, insertion and result at once.
  ASSERT_EQ(CallStd(m, 48, {1, 1, 1, 2, 1}), 1);  // replace 2 at 3 by the text itself
  EXPECT_EQ(m.s(1), "HEHELLOO");
  // The two DINTs swap their parts: now DINT 1 is the length 2 and DINT 2 the position 3, which
  // picks characters 3 and 4 of HEHELLOO.
  m.setD(1, 2);
  m.setD(2, 3);
  ASSERT_EQ(CallStd(m, 46, {1, 1, 1, 2}), 1);
  EXPECT_EQ(m.s(1), "HE");
}

// With a capacity of 0 the character is dropped, yet the call still answers 1.
TEST(StringFunctions, OneCharacterNeedsRoom) {
  VmLayout l;
  l.stringMaxOf = {0};
  VmMachine m(l);
  m.setD(1, 'A');
  ASSERT_EQ(CallStd(m, 41, {1, 1}), 1);
  EXPECT_EQ(m.s(1), "");
  // The byte itself is checked too: at capacity 0 it has to stay zero, so 'A' may not be stored
  // there even if the length is right.
  EXPECT_EQ(VmStringAt(m.db(), 1)->text[0], 0);
}

// The test puts a into STRING 1, b into STRING 2 and p into DINT 3. Index 43 is the one that gets
// b as an argument, index 40 the one that gets p.
struct NumberCase {
  const char* name;
  uint16_t index;
  std::string a, b;
  int32_t p;
  uint64_t want;
};

// Find answers a position counted from 1, with 0 for not found and for an empty search text: LL in
// HELLO gives 3. A character code outside positions 1 to 5 of HELLO is 0, and byte 0xE9 must come
// back without sign extension. In 1fz the z adds nothing, leaving 0x1F = 31, and nine hexadecimal
// digits keep their low 32 bits.
const NumberCase kNumberCases[] = {
    {"Length", 47, "HELLO", "", 0, 5},
    {"Length16", 205, "HELLO", "", 0, 5},
    {"CharCode", 40, "HELLO", "", 2, 'E'},
    {"CharCodeHighByte", 40, "\xE9", "", 1, 0xE9},
    {"CharCodeZero", 40, "HELLO", "", 0, 0},
    {"CharCodePastTheEnd", 40, "HELLO", "", 6, 0},
    {"Find", 43, "HELLO", "LL", 0, 3},
    {"FindEmpty", 43, "HELLO", "", 0, 0},
    {"FindLonger", 43, "HE", "HEL", 0, 0},
    {"FindAbsent", 43, "HELLO", "LO!", 0, 0},
    {"FindAtTheEnd", 43, "HELLO", "LO", 0, 4},
    {"Hex1fz", 89, "1fz", "", 0, 31},
    {"HexWraps", 89, "123456789", "", 0, 0x23456789},
    {"HexEmpty", 89, "", "", 0, 0},
    {"Crc", 93, "123456789", "", 0, 0x4B37},
    {"CrcEmpty", 93, "", "", 0, 0xFFFF},
};

TEST(StringFunctions, NumberResults) {
  for (const NumberCase& c : kNumberCases) {
    SCOPED_TRACE(c.name);
    VmMachine m;
    m.setS(1, c.a);
    m.setS(2, c.b);
    m.setD(3, static_cast<uint32_t>(c.p));
    std::vector<uint16_t> words{4, 1};
    // The words must match the function's own argument list, so the position or the second text is
    // added just for the index that takes it.
    if (c.index == 40) words.push_back(3);
    if (c.index == 43) words.push_back(2);
    ASSERT_EQ(CallStd(m, c.index, words), 1);
    // Indexes 205 and 93 put their result into the 16-bit table, the others into the 32-bit one;
    // reading the wrong table would miss the value.
    uint64_t got = (c.index == 205 || c.index == 93) ? m.h(4) : m.d(4);
    EXPECT_EQ(got, c.want);
  }
}

// A STRING record whose current length exceeds its capacity (a damaged
// image) is read up to the capacity only.
TEST(StringFunctions, DamagedLengthReadsToTheCapacity) {
  VmLayout l;
  // STRING 2 has far more room than STRING 1, so characters read past the 4 valid ones would show
  // in the result instead of being cut off there.
  l.stringMaxOf = {4, 200};
  VmMachine m(l);
  m.setS(1, "ABCD");
  // Set in the record directly, after the text, to put a length of 250 beside a capacity of 4.
  VmStringAt(m.db(), 1)->len = 250;
  ASSERT_EQ(CallStd(m, 47, {1, 1}), 1);
  EXPECT_EQ(m.d(1), 4u);
  // Asking for 300 characters exceeds even the damaged length, so the capacity of 4 is what has to
  // limit the copy.
  m.setD(2, 300);
  ASSERT_EQ(CallStd(m, 49, {2, 1, 2}), 1);
  EXPECT_EQ(m.s(2), "ABCD");
}

// ---- Arrays ---------------------------------------------------------------------------

TEST(StringFunctions, TextToArrays) {
  // The result counts elements, not characters, and just whole elements are filled: ABCDE gives
  // two INTs or one DINT, and the E is left out. 17 DINTs would take 68 bytes, more than the area
  // has, so that call answers 0 and leaves the bytes at zero.
  struct Case {
    const char* name;
    uint16_t index;
    uint16_t max;
    uint32_t want;
    std::vector<uint8_t> bytes;  // the 8 area bytes afterwards
  } cases[] = {
      {"Bytes", 137, 3, 3, {'A', 'B', 'C', 0, 0, 0, 0, 0}},
      {"BytesAll", 137, 8, 5, {'A', 'B', 'C', 'D', 'E', 0, 0, 0}},
      {"Ints", 141, 8, 2, {'A', 'B', 'C', 'D', 0, 0, 0, 0}},
      {"IntsMax", 141, 1, 1, {'A', 'B', 0, 0, 0, 0, 0, 0}},
      {"Dints", 139, 8, 1, {'A', 'B', 'C', 'D', 0, 0, 0, 0}},
      {"ArrayLargerThanTheArea", 139, 17, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VmMachine m;  // arrays in the structured area
    auto* area = static_cast<uint8_t*>(z8_table(m.db(), Z8T_STRUCT));
    m.setS(1, "ABCDE");
    // In this layout the array is reached through DINT 10, whose 0 places it at the area's first
    // byte, where the bytes are compared below.
    m.setD(10, 0);
    ASSERT_EQ(CallStd(m, c.index, {1, 1, 10, c.max}), 1);
    EXPECT_EQ(m.d(1), c.want);
    EXPECT_EQ(std::vector<uint8_t>(area, area + 8), c.bytes);
  }
}

// Again the result counts whole elements: a capacity of 7 takes seven bytes, three INTs (6
// characters) or one DINT, since a second DINT would need 8. A negative count gives an empty text,
// while an array larger than its table leaves the old text alone.
TEST(StringFunctions, ArraysToText) {
  struct Case {
    const char* name;
    uint16_t index;
    uint16_t max;
    int32_t count;
    uint32_t want;
    std::string text;  // STRING of capacity 7
  } cases[] = {
      {"Bytes", 138, 8, 3, 3, "abc"},
      {"BytesToTheCapacity", 138, 8, 8, 7, "abcdefg"},
      {"BytesMax", 138, 2, 8, 2, "ab"},
      {"BytesNegativeCount", 138, 8, -1, 0, ""},
      {"Ints", 142, 8, 8, 3, "abcdef"},
      {"IntsCount", 142, 8, 1, 1, "ab"},
      {"Dints", 140, 8, 8, 1, "abcd"},
      {"DintsNegativeCount", 140, 8, -5, 0, ""},
      {"ArrayLargerThanTheTable", 140, 60, 1, 0, "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VmLayout l = TableArrays();
    l.stringMaxOf = {7};
    VmMachine m(l);
    const char* text = "abcdefghijklmnop";
    // The same characters at the start of each table's array.
    for (uint16_t i = 0; i < 8; ++i) {
      m.setB(static_cast<uint16_t>(10 + i), static_cast<uint8_t>(text[i]));
      uint16_t h;
      // Copying the bytes keeps the characters in memory order whatever the machine's byte order;
      // INT 10 + i holds characters 2i and 2i + 1.
      std::memcpy(&h, text + 2 * i, 2);
      m.setH(static_cast<uint16_t>(10 + i), h);
      uint32_t d;
      // The 16 characters make four DINTs, so i % 4 starts over for the last four elements and
      // keeps the copy inside the text.
      std::memcpy(&d, text + 4 * (i % 4), 4);
      m.setD(static_cast<uint16_t>(10 + i), d);
    }
    // Tells a refused call, which leaves the question mark, from one that stores an empty text.
    m.setS(1, "?");
    m.setD(1, static_cast<uint32_t>(c.count));
    // The last two words are both 1 but name different tables: the count in DINT 1 and the text in
    // STRING 1.
    ASSERT_EQ(CallStd(m, c.index, {2, 10, c.max, 1, 1}), 1);
    EXPECT_EQ(m.d(2), c.want);
    EXPECT_EQ(m.s(1), c.text);
  }
}

// ---- Number formatting ------------------------------------------------------------------

struct FormatCase {
  const char* name;
  uint16_t type;
  char kind;     // value table letter
  uint64_t bits;
  // A negative width aligns to the left within its absolute value, and 0 asks for no padding.
  int32_t width, decimals;
  uint8_t resultMax;
  std::string want;
};

// Takes over the bit pattern instead of converting the value, which would turn -0.5f into 0. The
// 4-byte case gives a uint32_t, so a REAL lands in the low 32 bits of the row's field.
template <typename T>
constexpr uint64_t Bits(T v) {
  return std::bit_cast<std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>(v);
}

// A number that does not fit becomes stars, as many as the width, limited by the capacity: 123456
// in width 3 gives three, width 20 in capacity 4 gives four. Decimals are cut off, not rounded, so
// -2.75 with one decimal is -2.7, and the sign survives a zero integer part, as in -0.50. Minus
// zero itself prints as 0.
const FormatCase kFormatCases[] = {
    {"RealHalfNegative", Z8TC_REAL, 'd', Bits(-0.5f), 6, 2, 16, " -0.50"},
    {"DintTooWide", Z8TC_DINT, 'd', 123456, 3, 0, 16, "***"},
    {"DintLeftAligned", Z8TC_DINT, 'd', 42, -5, 0, 16, "42   "},
    {"DintUnpadded", Z8TC_DINT, 'd', static_cast<uint32_t>(-42), 0, 0, 16, "-42"},
    {"DintDecimalsAreZeros", Z8TC_DINT, 'd', 7, 6, 2, 16, "  7.00"},
    {"DecimalsDoNotFit", Z8TC_DINT, 'd', 7, 3, 2, 16, "***"},
    {"DecimalsAboveFieldPlusTwo", Z8TC_DINT, 'd', 7, 3, 6, 16, "***"},
    {"WidthAboveCapacity", Z8TC_DINT, 'd', 7, 20, 0, 4, "****"},
    {"WidthZeroFillsTheCapacityWithStars", Z8TC_LINT, 'q', 0x8000000000000000, 0, 0, 4, "****"},
    {"NegativeDecimalsCountAsNone", Z8TC_DINT, 'd', 5, 2, -3, 16, " 5"},
    {"Bool", Z8TC_BOOL, 'b', 5, 1, 0, 16, "1"},
    {"Sint", Z8TC_SINT, 'b', 0xFF, 3, 0, 16, " -1"},
    {"Usint", Z8TC_USINT, 'b', 0xFF, 3, 0, 16, "255"},
    {"Int", Z8TC_INT, 'h', 0x8000, 0, 0, 16, "-32768"},
    {"Uint", Z8TC_UINT, 'h', 0xFFFF, 0, 0, 16, "65535"},
    {"Udint", Z8TC_UDINT, 'd', 0xFFFFFFFF, 0, 0, 16, "4294967295"},
    {"Time", Z8TC_TIME, 't', 86399999, 0, 0, 16, "86399999"},
    {"Lint", Z8TC_LINT, 'q', 0x8000000000000000, 0, 0, 32, "-9223372036854775808"},
    {"Ulint", Z8TC_ULINT, 'q', 0xFFFFFFFFFFFFFFFF, 0, 0, 32, "18446744073709551615"},
    {"RealFullDigits", Z8TC_REAL, 'd', Bits(1234567.0f), 0, 2, 16, "1234567.00"},
    {"RealTruncates", Z8TC_REAL, 'd', Bits(-2.75f), 0, 1, 16, "-2.7"},
    {"RealLarge", Z8TC_REAL, 'd', Bits(1e20f), 0, 0, 32, "100000002004087734272"},
    {"LrealFraction", Z8TC_LREAL, 'q', Bits(1234567.75), 12, 2, 16, "  1234567.75"},
    {"LrealLarge", Z8TC_LREAL, 'q', Bits(1e20), 0, 0, 32, "100000000000000000000"},
    {"LrealNegativeZeroPart", Z8TC_LREAL, 'q', Bits(-0.25), -7, 2, 16, "-0.25  "},
    {"LrealMinusZero", Z8TC_LREAL, 'q', Bits(-0.0), 0, 0, 16, "0"},
    {"LrealInfinity", Z8TC_LREAL, 'q', Bits(std::numeric_limits<double>::infinity()), 5, 0, 16, "*****"},
    {"LrealNan", Z8TC_LREAL, 'q', Bits(std::numeric_limits<double>::quiet_NaN()), 0, 0, 3, "***"},
    {"LrealHuge", Z8TC_LREAL, 'q', Bits(1e300), 0, 0, 255, std::string(255, '*')},
    {"StringIsOverflow", Z8TC_STRING, 'd', 0, 4, 0, 16, "****"},
    {"WstringIsOverflow", Z8TC_WSTRING, 'd', 0, 4, 0, 16, "****"},
};

void CheckFormat(const FormatCase& c) {
  VmLayout l;
  l.stringMaxOf = {c.resultMax, 16};
  VmMachine m(l);
  z8test::Put(m, c.kind, 3, c.bits);
  m.setS(2, "HELLO");
  m.setD(1, static_cast<uint32_t>(c.width));
  m.setD(2, static_cast<uint32_t>(c.decimals));
  // Type STRING points at STRING 2, which holds HELLO, so its stars come from the type and not
  // from a missing variable.
  uint16_t var = c.type == Z8TC_STRING ? 2 : 3;
  ASSERT_EQ(CallStd(m, 196, {1, c.type, var, 1, 2}), 1);
  EXPECT_EQ(m.s(1), c.want);
}

TEST(StringFunctions, NumberFormatting) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.name);
    CheckFormat(c);
  }
}

TEST(StringFunctions, NumberFormattingIgnoresTheProcessLocale) {
  z8test::TempDir dir(false);
  if (!z8test::EnterCommaLocale(dir)) GTEST_SKIP() << "no locale with a decimal comma available";
  // A formatter that followed the locale would write a comma here, as in -0,50.
  CheckFormat({"RealHalfNegative", Z8TC_REAL, 'd', Bits(-0.5f), 6, 2, 16, " -0.50"});
  CheckFormat({"LrealLarge", Z8TC_LREAL, 'q', Bits(1e20), 0, 1, 32, "100000000000000000000.0"});
  // The locale belongs to the whole process, so it is put back for later tests. A failed ASSERT
  // inside CheckFormat leaves just that function, so this line is still reached.
  std::setlocale(LC_ALL, "C");
}

// No DINT 9999 exists; the call still answers 1 and fills the width of 4 with stars, as for a
// number that does not fit.
TEST(StringFunctions, NumberFormattingOfAMissingVariable) {
  VmMachine m;
  m.setD(1, 4);
  m.setD(2, 0);
  ASSERT_EQ(CallStd(m, 196, {1, Z8TC_DINT, 9999, 1, 2}), 1);
  EXPECT_EQ(m.s(1), "****");
}

// ---- Text helpers --------------------------------------------------------------------------

TEST(TextHelpers, DecimalTexts) {
  char buf[Z8_INT64_TEXT_SIZE];
  EXPECT_EQ(Int64ToText(buf, 0), 1u);
  EXPECT_STREQ(buf, "0");
  // The smallest value has no positive counterpart in int64_t, so simply negating it before
  // writing the digits would overflow.
  Int64ToText(buf, std::numeric_limits<int64_t>::min());
  EXPECT_STREQ(buf, "-9223372036854775808");
  Int64ToText(buf, -7);
  EXPECT_STREQ(buf, "-7");
  // The returned length leaves out the closing zero: 20 digits here need 21 bytes of buffer.
  EXPECT_EQ(Uint64ToText(buf, std::numeric_limits<uint64_t>::max()), 20u);
  EXPECT_STREQ(buf, "18446744073709551615");

  VmLayout l;
  l.stringMaxOf = {16, 3};
  VmMachine m(l);
  StrSetDecimal(m.db(), 1, 0);
  EXPECT_EQ(m.s(1), "0");
  StrSetDecimal(m.db(), 1, 4294967295u);
  EXPECT_EQ(m.s(1), "4294967295");
  // Unlike index 196, this helper cuts at the capacity and keeps the leading digits instead of
  // writing stars.
  StrSetDecimal(m.db(), 2, 123456);
  EXPECT_EQ(m.s(2), "123");
  StrSetDecimal(m.db(), 999, 1);  // no such STRING: nothing
}

TEST(TextHelpers, CaseBlindComparison) {
  EXPECT_EQ(StrCmpNoCase("Hello", "hELLO"), 0);
  EXPECT_LT(StrCmpNoCase("abc", "abd"), 0);
  EXPECT_GT(StrCmpNoCase("abc", "ab"), 0);
  // Bytes from 0x80 up compare above ASCII.
  EXPECT_GT(StrCmpNoCase("\xE9", "z"), 0);
  // Compared as signed char, 0xC0 would be negative and sort below Z.
  EXPECT_LT(StrCmpNoCase("Z", "\xC0"), 0);
  // Only a-z fold: '[' (after 'Z') stays above 'z' folded to 'Z'.
  EXPECT_GT(StrCmpNoCase("[", "z"), 0);
  EXPECT_EQ(StrNCmpNoCase("abcX", "ABCy", 3), 0);
  EXPECT_NE(StrNCmpNoCase("abcX", "ABCy", 4), 0);
  // The limit of 10 exceeds both texts, so the comparison has to end at their closing zeros.
  EXPECT_EQ(StrNCmpNoCase("ab", "AB", 10), 0);
}

}  // namespace
