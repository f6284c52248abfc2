// Number texts as the C library of the monitors reads and writes them,
// whatever the locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "c_numbers.h"
#include "test_util.h"

namespace {

using namespace monitors;

// The end is the index of the first character not used, and 0 when no number was found, even after
// blanks or a sign. Presetting it to 99 exposes a parser that never sets it.
TEST(NumberTexts, IntegersReadLikeStrtolAndStrtoul) {
  // Out-of-range values clamp but still consume all their digits. In base 10, "0x10" is a 0 that
  // stops at the x.
  struct Signed {
    const char* text;
    int32_t value;
    size_t end;
  } signs[] = {
      {"42", 42, 2},          {"  -17abc", -17, 5},          {"+5", 5, 2},
      {"3000000000", 2147483647, 10}, {"-3000000000", -2147483647 - 1, 11},
      {"abc", 0, 0},          {"", 0, 0},                     {"-", 0, 0},
      {"0x10", 0, 1},         {"\t\n7", 7, 3},                {"99999999999999999999999", 2147483647, 23},
  };
  for (const Signed& c : signs) {
    size_t end = 99;
    EXPECT_EQ(ParseSigned32(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
  // A minus sign negates modulo 2^32, so "-A" is 4294967296 - 10. In "0xG" no digit follows the
  // prefix, so only the 0 counts.
  struct Unsigned {
    const char* text;
    int base;
    uint32_t value;
    size_t end;
  } unsigneds[] = {
      {"4294967295", 10, 4294967295u, 10}, {"4294967296", 10, 4294967295u, 10},
      {"-1", 10, 4294967295u, 2},          {"ff", 16, 255, 2},
      {"0x1A", 16, 26, 4},                 {"0xG", 16, 0, 1},
      {"A", 16, 10, 1},                    {"-A", 16, 4294967286u, 2},
      {"123456789ABCDEF", 16, 4294967295u, 15}, {"12 34", 16, 0x12, 2},
  };
  for (const Unsigned& c : unsigneds) {
    size_t end = 99;
    EXPECT_EQ(ParseUnsigned32(c.text, c.base, &end), c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
  // This is 2^32 + 998, which a 32-bit parse could not hold.
  EXPECT_EQ(ParseSigned64("4294968294"), 4294968294);
  EXPECT_EQ(ParseSigned64("99999999999999999999"), std::numeric_limits<int64_t>::max());
}

TEST(NumberTexts, FloatingPointWithAPointWhateverTheLocale) {
  z8test::TempDir dir;
  const bool comma = z8test::EnterCommaLocale(dir);
  // "1,5" must stop at the comma even in a comma locale, and "1e" leaves its unfinished exponent
  // unread.
  struct Case {
    const char* text;
    double value;
    size_t end;
  } cases[] = {
      {"1.5", 1.5, 3}, {"1,5", 1, 1},   {" -2.25e2x", -225, 8}, {"1e", 1, 1}, {".5", 0.5, 2},
      {"abc", 0, 0},   {"1e999", HUGE_VAL, 5}, {"1e-999", 0, 6},
  };
  for (const Case& c : cases) {
    size_t end = 99;
    EXPECT_EQ(ParseDouble(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
  EXPECT_EQ(FormatFixed(1.5), "1.500000");
  EXPECT_EQ(FormatFixed(-0.0000004), "-0.000000");
  EXPECT_EQ(FormatFixed(1e20), "100000000000000000000.000000");
  // 309 digits, the point and six decimals make 316 characters.
  EXPECT_EQ(FormatFixed(std::numeric_limits<double>::max()).size(), 316u);
  EXPECT_EQ(FormatFixed(static_cast<double>(1.1f)), "1.100000");
  // The locale belongs to the whole process, so it is restored before the skip can return.
  std::setlocale(LC_ALL, "C");
  if (!comma) GTEST_SKIP() << "no decimal-comma locale here (the texts above held in C)";
}

}  // namespace
