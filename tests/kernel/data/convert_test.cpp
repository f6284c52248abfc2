/*
 * Checks conversions at three levels: between raw bytes, between variables in a database, and
 * between values and text. Case tables hold values as 64-bit patterns, so integers and floats
 * share one form and float results, NaN included, are compared bit for bit. Before most
 * conversions the destination is filled with a known pattern, which exposes a write that is
 * missing or too wide. The levels keep different rules: a raw BOOL byte of 5 becomes DINT 5, while
 * a BOOL variable holding 2 becomes DINT 1. An expectation therefore can't be carried from one
 * level to another unchecked.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_util.h"
#include "value_bits.h"
#include "value_tables.h"
#include "z8/convert.h"
#include "z8/wstring.h"

namespace {

constexpr uint8_t BOOL = Z8TC_BOOL, SINT = Z8TC_SINT, USINT = Z8TC_USINT, INT = Z8TC_INT, UINT = Z8TC_UINT,
                  DINT = Z8TC_DINT, UDINT = Z8TC_UDINT, TIME = Z8TC_TIME, LINT = Z8TC_LINT, ULINT = Z8TC_ULINT,
                  REAL = Z8TC_REAL, LREAL = Z8TC_LREAL, STRING = Z8TC_STRING, WSTRING = Z8TC_WSTRING;

using z8test::F;
using z8test::D;
using z8test::I;

// Bytes a value of this type occupies. STRING, WSTRING and unknown codes give 0, so a copy of that
// many bytes moves nothing and CheckTable then expects the whole destination untouched.
unsigned Width(uint8_t t) {
  switch (t) {
    case BOOL: case SINT: case USINT: return 1;
    case INT: case UINT: return 2;
    case DINT: case UDINT: case TIME: case REAL: return 4;
    case LINT: case ULINT: case LREAL: return 8;
    default: return 0;
  }
}

// Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. Width 0 gives mask
// 0, and a row for an unsupported destination compares 0 with 0.
uint64_t Masked(uint64_t v, unsigned width) { return width >= 8 ? v : v & ((1ull << (8 * width)) - 1); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The values are raw bit patterns, of which the low Width() bytes count. Taking them with memcpy
// from the start of the uint64_t relies on a little-endian host.
struct ValueCase {
  uint8_t from;
  uint64_t in;
  uint8_t to;
  uint64_t out;
};

// Gives failures a readable row. The int casts keep the uint8_t codes from printing as characters,
// and std::dec undoes the hex set for the input.
std::ostream& operator<<(std::ostream& o, const ValueCase& c) {
  return o << int(c.from) << ":" << std::hex << c.in << " -> " << std::dec << int(c.to);
}

// ConvertValue between raw values; the bytes behind the destination's
// width must stay untouched.
void CheckTable(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    uint8_t src[8], dst[16];
    // Copies 8 bytes even for narrow sources, so a conversion reading beyond the source width
    // would pick up the upper bytes of the pattern.
    std::memcpy(src, &c.in, 8);
    // With 16 bytes, even an 8-byte result leaves 8 guard bytes behind it.
    std::memset(dst, 0xAA, sizeof(dst));
    ConvertValue(dst, src, c.to, c.from);
    uint64_t got = 0;
    unsigned w = Width(c.to);
    std::memcpy(&got, dst, w);
    EXPECT_EQ(got, Masked(c.out, w));
    // ASSERT leaves CheckTable at the first overwritten byte, so the remaining rows are not run.
    // For width 0 the loop covers the whole buffer.
    for (unsigned i = w; i < sizeof(dst); ++i) ASSERT_EQ(dst[i], 0xAA) << "byte " << i;
  }
}

TEST(ConvertValue, Integers) {
  // The narrowing rows follow from the low bytes: 300 is 0x12C and leaves 0x2C = 44, -129 ends in
  // 0x7F, and 70000 is 0x11170, which leaves 0x1170 = 4464.
  CheckTable({
        // Sign extension follows the source, also into unsigned types.
        {SINT, I(-1), UDINT, 0xFFFFFFFFu}, {SINT, I(-1), ULINT, ~0ull},
        {INT, I(-2), DINT, 0xFFFFFFFEu}, {USINT, 200, DINT, 200},
        {UINT, 65535, LINT, 65535}, {TIME, 0xFFFFFFFFu, LINT, 0xFFFFFFFFull},
        {UDINT, 0x80000000u, ULINT, 0x80000000ull}, {DINT, I(-5), LINT, I(-5)},
        // Same width: bit copy.
        {UINT, 65535, INT, 0xFFFF}, {DINT, I(-1), TIME, 0xFFFFFFFFu},
        {TIME, 0x80000000u, DINT, 0x80000000u}, {LINT, I(-1), ULINT, ~0ull},
        {SINT, 0x80, USINT, 0x80},
        // Narrowing keeps the low bits (TIME wraps too).
        {DINT, 300, USINT, 44}, {DINT, I(-129), SINT, 0x7F},
        {LINT, (1ull << 32) + 5, TIME, 5}, {ULINT, ~0ull, UINT, 0xFFFF},
        {DINT, 70000, INT, 4464}});
}

TEST(ConvertValue, FloatToInteger) {
  // Out-of-range input and NaN give a fixed pattern: 0x80000000 on the signed 32-bit path, the top
  // bit alone for LINT, all ones for UDINT, TIME and ULINT. Narrow types take the low bytes of the
  // 32-bit result, so 300.7 becomes 300 and then 44, while 1e10 into INT leaves the low half of
  // 0x80000000, which is 0. Truncation comes before the range check: -2147483648.9 still fits, and
  // -0.99 into ULINT is 0 where -1.0 is out of range.
  CheckTable({
        // Truncation toward zero, halves included.
        {REAL, F(300.7f), SINT, 44}, {LREAL, D(2.5), DINT, 2},
        {LREAL, D(-2.5), DINT, I(-2)}, {LREAL, D(0.5), DINT, 0},
        {LREAL, D(-0.5), DINT, 0},
        // Signed 32-bit path for 8/16/32-bit destinations.
        {REAL, F(1e10f), INT, 0}, {REAL, F(1e10f), DINT, 0x80000000u},
        {LREAL, D(2147483647.9), DINT, 0x7FFFFFFFu}, {LREAL, D(2147483648.0), DINT, 0x80000000u},
        {LREAL, D(-2147483648.9), DINT, 0x80000000u}, {LREAL, D(-2147483649.0), DINT, 0x80000000u},
        {LREAL, D(kNaN), DINT, 0x80000000u}, {LREAL, D(kNaN), SINT, 0},
        {LREAL, D(-kInf), INT, 0}, {LREAL, D(-1.0), USINT, 0xFF},
        // Unsigned 32-bit destinations.
        {REAL, F(-0.5f), UDINT, 0}, {REAL, F(-1.0f), UDINT, 0xFFFFFFFFu},
        {LREAL, D(4294967295.5), UDINT, 0xFFFFFFFFu}, {LREAL, D(4294967294.9), TIME, 0xFFFFFFFEu},
        {LREAL, D(4294967296.0), TIME, 0xFFFFFFFFu}, {LREAL, D(kNaN), UDINT, 0xFFFFFFFFu},
        // 64-bit destinations.
        {LREAL, D(-9223372036854775808.0), LINT, 0x8000000000000000ull},
        {LREAL, D(9.2e18), LINT, 9200000000000000000ull},
        {LREAL, D(9.3e18), LINT, 0x8000000000000000ull}, {LREAL, D(kInf), LINT, 0x8000000000000000ull},
        {LREAL, D(kNaN), LINT, 0x8000000000000000ull}, {LREAL, D(1.8e19), ULINT, 18000000000000000000ull},
        {LREAL, D(1.9e19), ULINT, ~0ull}, {LREAL, D(-0.99), ULINT, 0},
        {LREAL, D(-1.0), ULINT, ~0ull}, {LREAL, D(kNaN), ULINT, ~0ull}});
}

TEST(ConvertValue, ToFloat) {
  // REAL holds 24 significant bits, so 16777217 lies halfway between two REAL values and goes to
  // the even one, 16777216. In the two-roundings row REAL values are 2^37 apart: rounding
  // directly, 2^36 + 1 is just over half and would go up, but LREAL first drops the 1 and the
  // remaining tie goes down to 2^60. The two rows near 2^128 sit just below and exactly on the
  // midpoint above the largest REAL, hence maximum and infinity.
  CheckTable({
        // Round to nearest, ties to even.
        {DINT, 16777217, REAL, F(16777216.0f)}, {DINT, 16777219, REAL, F(16777220.0f)},
        {DINT, I(-16777217), REAL, F(-16777216.0f)}, {UDINT, 0xFFFFFFFFu, REAL, F(4294967296.0f)},
        {TIME, 0xFFFFFFFFu, LREAL, D(4294967295.0)}, {LINT, (1ull << 53) + 1, LREAL, D(9007199254740992.0)},
        {ULINT, ~0ull, LREAL, D(18446744073709551616.0)}, {LINT, I(INT64_MIN), LREAL, D(-9223372036854775808.0)},
        // 64-bit integers reach REAL through LREAL: two roundings.
        {LINT, (1ull << 60) + (1ull << 36) + 1, REAL, F(1152921504606846976.0f)},
        {REAL, F(0.1f), LREAL, D(static_cast<double>(0.1f))},
        {LREAL, D(0.1), REAL, F(0.1f)}, {LREAL, D(1e300), REAL, F(std::numeric_limits<float>::infinity())},
        {LREAL, D(-1e300), REAL, F(-std::numeric_limits<float>::infinity())},
        {LREAL, D(0x1.fffffefffffffp127), REAL, F(std::numeric_limits<float>::max())},
        {LREAL, D(0x1.ffffffp127), REAL, F(std::numeric_limits<float>::infinity())},
        {LREAL, D(-0.0), REAL, F(-0.0f)}, {REAL, F(std::numeric_limits<float>::quiet_NaN()), LREAL, D(kNaN)}});
}

TEST(ConvertValue, BoolAndUnsupported) {
  // Into BOOL the numeric value decides, not the bits: -0.0 has its sign bit set and still gives
  // 0. The ULINT row has its one set bit above the low 32, so the whole source must be tested.
  // Where the source is unsupported, the expected 0xAAAAAAAA is simply the fill pattern left in
  // place.
  CheckTable({
        {LREAL, D(kNaN), BOOL, 1}, {LREAL, D(-0.0), BOOL, 0}, {REAL, F(1e-40f), BOOL, 1},
        {ULINT, 1ull << 40, BOOL, 1}, {SINT, I(-3), BOOL, 1}, {DINT, 0, BOOL, 0},
        // A BOOL byte is an unsigned number here, and non-zero into BOOL.
        {BOOL, 2, BOOL, 1}, {BOOL, 5, DINT, 5}, {BOOL, 0xFF, INT, 255},
        {BOOL, 3, LREAL, D(3.0)}, {BOOL, 7, TIME, 7},
        // STRING, WSTRING and codes without a value type change nothing.
        {STRING, 1, DINT, 0xAAAAAAAAu}, {DINT, 1, STRING, 0},
        {WSTRING, 1, DINT, 0xAAAAAAAAu}, {18, 1, DINT, 0xAAAAAAAAu},
        {DINT, 1, 0, 0}, {DINT, 1, 0x82, 0}, {6, 1, DINT, 0xAAAAAAAAu}});
}

// Every pair of numeric types carries a small value across unchanged (BOOL
// as 1), and zero as zero.
TEST(ConvertValue, EveryPairCarriesSmallValues) {
  // Twelve types paired with each other for two values make 288 rows. The 100 fits even SINT,
  // whose maximum is 127, so no pair narrows it.
  const uint8_t types[] = {BOOL, SINT, USINT, INT, UINT, DINT, UDINT, TIME, LINT, ULINT, REAL, LREAL};
  auto encode = [](uint8_t t, int v) -> uint64_t {
    if (t == BOOL) return v != 0;
    if (t == REAL) return F(static_cast<float>(v));
    if (t == LREAL) return D(v);
    return static_cast<uint64_t>(v);
  };
  std::vector<ValueCase> cases;
  for (int v : {100, 0}) {
    for (uint8_t from : types) {
      for (uint8_t to : types) {
        int expected = (from == BOOL || to == BOOL) ? (v != 0) : v;
        if (from == BOOL && to != BOOL) expected = 1;
        // The line above sets 1 for a BOOL source whatever v is, so zero is put back here.
        cases.push_back({from, encode(from, v), to, encode(to, v == 0 ? 0 : expected)});
      }
    }
  }
  CheckTable(cases);
}

// ---- Conversions between variables ------------------------------------------

struct VarFixture : ::testing::Test {
  // Owned by the fixture: created anew for each test and freed in TearDown. Pointers taken from it
  // must not outlive the test.
  Z8STR_DBTABLE* db = nullptr;
  void SetUp() override {
    db = z8test::CreateValueDb();
    ASSERT_NE(db, nullptr);
    // Capacities of STRING variables 1 to 4, counted from 1. Index 3 serves for cutting and index
    // 4, with capacity 0, for the empty limit; higher indices have no record.
    z8test::PlaceStrings(db, {40, 40, 3, 0});
  }
  void TearDown() override { VmFreeDatabase(db); }

  void SetBits(uint8_t type, uint16_t index, uint64_t v) {
    void* p = VmVariableAt(db, type, index);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, &v, Width(type));
  }
  // The bytes above the type's width stay zero, so SINT -1 reads back as 0xFF and is not
  // sign-extended. A variable that doesn't exist reads as 0.
  uint64_t Bits(uint8_t type, uint16_t index) {
    uint64_t v = 0;
    void* p = VmVariableAt(db, type, index);
    if (p) std::memcpy(&v, p, Width(type));
    return v;
  }
  void SetString(uint16_t index, const std::string& s) {
    z8_string_assign(VmStringAt(db, index), s.data(), static_cast<uint32_t>(s.size()));
  }
  std::string String(uint16_t index) {
    Z8String* s = VmStringAt(db, index);
    return s ? std::string(s->text, s->len) : "<none>";
  }
  // The operand order is destination index, source index, destination type, source type. Indices
  // of different types address different variables, so DINT 2 and BOOL 2 don't collide.
  void Convert(uint16_t dIndex, uint16_t sIndex, uint16_t dType, uint16_t sType) {
    uint16_t ops[4] = {dIndex, sIndex, dType, sType};
    VmConvertVariable(db, ops);
  }
};

TEST_F(VarFixture, BoolRulesDifferFromRawConversion) {
  // A BOOL variable holding 2 is reduced to 1 for DINT, TIME, REAL and LREAL, while the other
  // targets, BOOL included, receive the byte as it is. The raw conversion does the opposite for
  // BOOL to BOOL and gives 1.
  struct Case {
    uint8_t to;
    uint64_t expected;
  } cases[] = {{BOOL, 2}, {DINT, 1}, {TIME, 1}, {REAL, F(1.0f)}, {LREAL, D(1.0)},
               {INT, 2}, {UDINT, 2}, {LINT, 2}, {USINT, 2}, {ULINT, 2}};
  for (const Case& c : cases) {
    SetBits(BOOL, 1, 2);
    SetBits(c.to, 2, 0x55);
    Convert(2, 1, c.to, BOOL);
    EXPECT_EQ(Bits(c.to, 2), c.expected) << int(c.to);
  }
  SetBits(USINT, 3, 7);
  Convert(4, 3, BOOL, USINT);
  EXPECT_EQ(Bits(BOOL, 4), 1u);
  SetBits(REAL, 3, F(2.75f));
  Convert(4, 3, DINT, REAL);
  EXPECT_EQ(Bits(DINT, 4), 2u);
}

struct TextCase {
  const char* text;
  uint8_t to;
  uint64_t expected;
};

TEST_F(VarFixture, StringIntoNumbers) {
  // BOOL depends on whether the text is empty, so "0" gives 1. DINT stops at its limits, while
  // UDINT and ULINT wrap: 4294967297 is 2^32 + 1 and leaves 1. LINT accepts leading blanks and a
  // minus but no plus, and a minus makes the unsigned targets 0. Parsing ends at the first
  // character that doesn't fit, so "0,5" is 0.
  const TextCase cases[] = {
      {"0", BOOL, 1}, {"", BOOL, 0},
      {"  -12x", LINT, I(-12)}, {"  -12x", ULINT, 0}, {"  -12x", UDINT, 0},
      {"  4294967297", UDINT, 1}, {"   ", UDINT, 0}, {"18446744073709551617", ULINT, 1},
      {"-9223372036854775808", LINT, 0x8000000000000000ull}, {"+5", LINT, 0}, {" 7", ULINT, 7},
      {" 42abc", DINT, 42}, {"-1", SINT, 0xFF}, {"300", USINT, 44}, {"70000", INT, 4464},
      {"99999999999", DINT, 0x7FFFFFFFu}, {"-99999999999", DINT, 0x80000000u},
      {"2500", TIME, 2500}, {"abc", DINT, 0}, {"1.5e3", REAL, F(1500.0f)}, {"0.1", LREAL, D(0.1)},
      {"0,5", LREAL, D(0.0)}, {"1e39", REAL, F(std::numeric_limits<float>::infinity())},
      {"nan", LREAL, D(kNaN)}, {"-inf", LREAL, D(-kInf)}};
  for (const TextCase& c : cases) {
    SetString(1, c.text);
    // A non-zero start value, so that an expected 0 proves a write took place.
    SetBits(c.to, 5, 0x5A);
    Convert(5, 1, c.to, STRING);
    EXPECT_EQ(Bits(c.to, 5), c.expected) << '"' << c.text << "\" -> " << int(c.to);
  }
}

TEST_F(VarFixture, NumbersIntoString) {
  struct Case {
    uint8_t from;
    uint64_t value;
    // TIME is printed as signed here, and BOOL as 0 or 1; ValueToText differs in both. Floats get
    // six significant digits, which turns 123456789 into 1.23457e+08.
    const char* text;
  } cases[] = {
      {BOOL, 2, "1"}, {BOOL, 0, "0"}, {SINT, 0xFF, "-1"}, {USINT, 255, "255"}, {INT, 0x8000, "-32768"},
      {UINT, 65535, "65535"}, {DINT, 0x80000000u, "-2147483648"}, {UDINT, 0xFFFFFFFFu, "4294967295"},
      {TIME, 3000, "3000"}, {TIME, 0x80000000u, "-2147483648"}, {UDINT, 0, "0"},
      {LINT, 0x8000000000000000ull, "-9223372036854775808"}, {ULINT, ~0ull, "18446744073709551615"},
      {REAL, F(0.1f), "0.1"}, {LREAL, D(1e300), "1e+300"}, {LREAL, D(123456789.0), "1.23457e+08"},
      {LREAL, D(0.0001), "0.0001"}, {LREAL, D(0.00001), "1e-05"}, {LREAL, D(2.5), "2.5"},
      {LREAL, D(kNaN), "nan"}, {LREAL, D(-kInf), "-inf"}, {LREAL, D(-0.0), "-0"}};
  for (const auto& c : cases) {
    SetBits(c.from, 6, c.value);
    SetString(1, "old");
    Convert(1, 6, STRING, c.from);
    EXPECT_EQ(String(1), c.text) << int(c.from);
    Z8String* s = VmStringAt(db, 1);
    EXPECT_EQ(s->text[s->len], 0);
  }
}

// A STRING destination keeps at most its capacity, with the zero behind.
TEST_F(VarFixture, StringResultIsCutToCapacity) {
  SetBits(DINT, 1, I(-123456));
  // "-123456" has seven characters and STRING 3 takes three, leaving "-12".
  Convert(3, 1, STRING, DINT);
  Z8String* s = VmStringAt(db, 3);
  EXPECT_EQ(s->len, 3);
  EXPECT_EQ(std::string(s->text, 3), "-12");
  EXPECT_EQ(s->text[3], 0);

  SetString(1, "abcdefgh");
  Convert(3, 1, STRING, STRING);
  EXPECT_EQ(String(3), "abc");
  Convert(4, 1, STRING, STRING);  // capacity 0
  EXPECT_EQ(VmStringAt(db, 4)->len, 0);
  EXPECT_EQ(VmStringAt(db, 4)->text[0], 0);
  // Source and destination are the same record, so the copy must cope with a full overlap.
  Convert(1, 1, STRING, STRING);  // onto itself
  EXPECT_EQ(String(1), "abcdefgh");
  Convert(2, 1, STRING, STRING);
  EXPECT_EQ(String(2), "abcdefgh");
}

TEST_F(VarFixture, UnsupportedTypesAndIndicesChangeNothing) {
  SetBits(DINT, 1, 77);
  SetBits(DINT, 2, 99);
  Convert(2, 1, WSTRING, DINT);
  Convert(2, 1, DINT, 18);
  Convert(2, 1, DINT, 0);
  Convert(2, 200, DINT, DINT);  // source beyond the table
  Convert(200, 1, DINT, DINT);  // destination beyond the table
  Convert(2, 7, DINT, STRING);  // STRING index without a record
  EXPECT_EQ(Bits(DINT, 2), 99u);
  // The same operands with supported types do convert, which shows that the calls above were
  // refused for their types or indices.
  Convert(2, 1, DINT, DINT);
  EXPECT_EQ(Bits(DINT, 2), 77u);
}

// ---- Texts ------------------------------------------------------------------

TEST(ValueText, ToText) {
  struct Case {
    uint16_t type;
    uint64_t value;
    const char* text;
  } cases[] = {
      {BOOL, 1, "1"}, {BOOL, 0xFF, "-1"}, {SINT, 0x80, "-128"}, {USINT, 255, "255"}, {INT, 0x8000, "-32768"},
      {UINT, 65535, "65535"}, {DINT, 0x80000000u, "-2147483648"}, {UDINT, 0xFFFFFFFFu, "4294967295"},
      {TIME, 1500, "1500"}, {TIME, 0xFFFFFFFFu, "4294967295"}, {USINT, 0, "0"},
      {LINT, 0x8000000000000000ull, "-9223372036854775808"}, {ULINT, ~0ull, "18446744073709551615"},
      {REAL, F(0.1f), "0.1"}, {REAL, F(-1.5f), "-1.5"}, {LREAL, D(1e300), "1e+300"}, {LREAL, D(kInf), "inf"},
      {LREAL, D(-kInf), "-inf"}, {LREAL, D(kNaN), "nan"}, {LREAL, D(-0.0), "-0"}, {LREAL, D(100000.0), "100000"},
      {LREAL, D(1000000.0), "1e+06"}, {LREAL, D(-1.23456789e-300), "-1.23457e-300"},
      {STRING, 0x41, ""}, {WSTRING, 1, ""}, {0, 1, ""}, {18, 1, ""}, {0x82, 1, ""}};
  for (const auto& c : cases) {
    char text[Z8_VALUE_TEXT_SIZE];
    std::memset(text, 'x', sizeof(text));
    ValueToText(&c.value, c.type, text, sizeof(text));
    EXPECT_STREQ(text, c.text) << c.type;
  }
  // Four bytes hold three characters and the closing zero.
  char small[4] = "zzz";
  int64_t v = -123456;
  ValueToText(&v, LINT, small, sizeof(small));
  EXPECT_STREQ(small, "-12");
  ValueToText(nullptr, DINT, small, sizeof(small));
  EXPECT_STREQ(small, "");
}

TEST(ValueText, FromText) {
  // BOOL is judged by its number before narrowing: 256 gives 1 although its low byte is 0. UDINT
  // is read through signed 32 bits, so 4294967295 stops at 0x7FFFFFFF while -1 becomes all ones.
  // LINT takes no leading blank here, unlike the conversion from a STRING variable.
  const TextCase cases[] = {
      {"2", BOOL, 1}, {"256", BOOL, 1}, {"TRUE", BOOL, 0}, {"0", BOOL, 0}, {"300", SINT, 44}, {"-1", USINT, 0xFF},
      {"70000", INT, 4464}, {"-5", DINT, I(-5)}, {" +7", DINT, 7}, {"\t\n12", DINT, 12}, {"2500", TIME, 2500},
      {"4294967295", UDINT, 0x7FFFFFFFu}, {"-1", UDINT, 0xFFFFFFFFu}, {"x", DINT, 0},
      {"0.1", REAL, F(0.1f)}, {"1e300", LREAL, D(1e300)}, {"1e39", REAL, F(std::numeric_limits<float>::infinity())},
      {"  -2.5", LREAL, D(-2.5)}, {"nan", LREAL, D(kNaN)},
      {"-9223372036854775808", LINT, 0x8000000000000000ull}, {" 5", LINT, 0}, {"+5", LINT, 0},
      {"12a3", LINT, 12}, {"18446744073709551617", LINT, 1}, {"--1", LINT, 0},
      {"-1", ULINT, 0}, {"18446744073709551615", ULINT, ~0ull}, {"", ULINT, 0}};
  for (const TextCase& c : cases) {
    uint64_t v = 0x5A5A5A5A5A5A5A5Aull;
    ValueFromText(&v, c.to, c.text);
    unsigned w = Width(c.to);
    EXPECT_EQ(Masked(v, w), Masked(c.expected, w)) << '"' << c.text << "\" -> " << int(c.to);
    // Skipped for 8-byte types, where nothing lies behind the value and the shift by 64 would be
    // undefined.
    if (w < 8) {
      EXPECT_EQ(v >> (8 * w), 0x5A5A5A5A5A5A5A5Aull >> (8 * w)) << "wrote beyond " << w;
    }
  }
  for (uint16_t t : {uint16_t{STRING}, uint16_t{WSTRING}, uint16_t{0}, uint16_t{18}}) {
    uint64_t v = 0x5A5A5A5A5A5A5A5Aull;
    ValueFromText(&v, t, "12");
    EXPECT_EQ(v, 0x5A5A5A5A5A5A5A5Aull) << t;
  }
}

TEST_F(VarFixture, VariableTexts) {
  SetBits(TIME, 3, 86399999);
  char text[Z8_VALUE_TEXT_SIZE];
  VarToText(db, TIME, 3, text, sizeof(text));
  EXPECT_STREQ(text, "86399999");
  VarToText(db, DINT, 500, text, sizeof(text));
  EXPECT_STREQ(text, "");
  SetString(1, "abc");
  VarToText(db, STRING, 1, text, sizeof(text));
  EXPECT_STREQ(text, "");
  VarFromText(db, LREAL, 2, "-0.25");
  EXPECT_EQ(Bits(LREAL, 2), D(-0.25));
  VarFromText(db, USINT, 500, "1");  // beyond the table: nothing
}

// The decimal mark stays "." when the process runs in a locale with a comma
// (the window framework sets the user's locale).
TEST(ValueText, IgnoresTheProcessLocale) {
  z8test::TempDir dir(false);
  if (!z8test::EnterCommaLocale(dir)) GTEST_SKIP() << "no locale with a decimal comma available";
  double d = 0.5;
  char text[Z8_VALUE_TEXT_SIZE];
  ValueToText(&d, LREAL, text, sizeof(text));
  double back = 0;
  ValueFromText(&back, LREAL, "1.25");
  float f = 0;
  ValueFromText(&f, REAL, "2.5");
  // The locale belongs to the whole process, so it is put back before the checks; the results were
  // collected while the comma locale was active.
  std::setlocale(LC_ALL, "C");
  EXPECT_STREQ(text, "0.5");
  EXPECT_EQ(back, 1.25);
  EXPECT_EQ(f, 2.5f);
}

}  // namespace
