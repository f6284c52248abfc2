// WSTRING functions over the kernel's WSTRING storage, the failure flag,
// the conversions to and from 8-bit text, and the library's converters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "std_call.h"
#include "z8/wstring.h"
#include "z8std/text.h"

namespace {

using z8test::CallStd;
using z8test::VmLayout;
using z8test::VmMachine;

// A machine with WSTRING slots: WSTRINGs 1..7 of table 41.
struct WMachine {
  VmMachine m;
  // WstrSetup needs a built machine, so it runs after m is initialised. The destructor body runs
  // before m is destroyed, so WstrFree still has a live database to work on.
  explicit WMachine(const VmLayout& l = Layout()) : m(l) { WstrSetup(m.db()); }
  ~WMachine() { WstrFree(m.db()); }
  static VmLayout Layout() {
    VmLayout l;
    l.wstrings = 8;
    l.stringMaxOf = {16, 2};
    return l;
  }
  void* var(uint16_t i) const { return z8_element(m.db(), Z8T_WSTRING_IDS, i); }
  // The size is passed explicitly, so a zero inside the text counts as an ordinary character. The
  // StopsAtZero case of ToString depends on this to get its five characters stored.
  void set(uint16_t i, const std::u16string& s) const {
    VmStringAssign(m.db(), var(i), s.data(), static_cast<uint32_t>(s.size()));
  }
  std::u16string get(uint16_t i) const {
    uint32_t n = 0;
    const char16_t* p = WstrText(m.db(), var(i), &n);
    return std::u16string(p, n);
  }
  // Only reads the bit and does not clear it, so a test sees whatever the calls so far have left
  // there.
  bool failed() const { return (m.status()->optionFlags & Z8O_WSTRING_FAILED) != 0; }
};

// WSTRINGs 1 and 2 hold the inputs, 3 is the result; DINTs 1 and 2 the numbers.
struct WCase {
  const char* name;
  uint16_t index;
  std::u16string a, b;
  // Stored by position: the first goes to DINT 1, the second to DINT 2.
  std::vector<int32_t> dints;
  // Table indices, not values. For Mid, {1, 1, 2} means WSTRING 1, length in DINT 1, position in
  // DINT 2.
  std::vector<uint16_t> words;  // after the result
  std::u16string want;
};

// Positions count from 1 and the length comes before the position: Mid with {3, 2} takes
// characters 2 to 4 of "hello", "ell". Left cuts an excessive length to the text, but Mid does
// not: {5, 2} would need a sixth character and gives an empty result. Insert puts the new text in
// front of the given position, so "bc" at 2 in "ad" gives "abcd".
const WCase kWCases[] = {
    {"Left", 226, u"h\u00e9llo", u"", {2}, {1, 1}, u"h\u00e9"},
    {"LeftNegative", 226, u"hello", u"", {-1}, {1, 1}, u""},
    {"LeftMoreThanThere", 226, u"hello", u"", {9}, {1, 1}, u"hello"},
    {"Right", 228, u"hello", u"", {3}, {1, 1}, u"llo"},
    {"RightNegative", 228, u"hello", u"", {-3}, {1, 1}, u""},
    {"Mid", 227, u"hello", u"", {3, 2}, {1, 1, 2}, u"ell"},
    {"MidToTheEnd", 227, u"hello", u"", {1, 5}, {1, 1, 2}, u"o"},
    {"MidPastTheEndIsEmpty", 227, u"hello", u"", {1, 6}, {1, 1, 2}, u""},
    {"MidTooLongIsEmpty", 227, u"hello", u"", {5, 2}, {1, 1, 2}, u""},
    {"MidPositionZeroIsEmpty", 227, u"hello", u"", {2, 0}, {1, 1, 2}, u""},
    {"MidNegativeLengthIsEmpty", 227, u"hello", u"", {-1, 2}, {1, 1, 2}, u""},
    {"Concat", 229, u"ab", u"cd", {}, {1, 2}, u"abcd"},
    {"Insert", 230, u"ad", u"bc", {2}, {1, 2, 1}, u"abcd"},
    {"Delete", 231, u"abcd", u"", {2, 2}, {1, 1, 2}, u"ad"},
    {"Replace", 233, u"abcd", u"XYZ", {2, 2}, {1, 2, 1, 2}, u"aXYZd"},
};

TEST(WstringFunctions, TextResults) {
  for (const WCase& c : kWCases) {
    SCOPED_TRACE(c.name);
    WMachine w;
    w.set(1, c.a);
    w.set(2, c.b);
    // A leftover "?" would show that the call wrote nothing, which matters for the cases that
    // expect an empty result.
    w.set(3, u"?");
    for (size_t i = 0; i < c.dints.size(); ++i) w.m.setD(static_cast<uint16_t>(1 + i), static_cast<uint32_t>(c.dints[i]));
    // The result index leads the argument list, so Left is called with {3, 1, 1}.
    std::vector<uint16_t> words{3};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ASSERT_EQ(CallStd(w.m, c.index, words), 1);
    EXPECT_EQ(w.get(3), c.want);
    EXPECT_EQ(w.get(1), c.a);
  }
}

TEST(WstringFunctions, LengthAndFind) {
  struct Case {
    const char* name;
    uint16_t index;
    std::u16string a, b;
    // A 1-based position, with 0 for no match. An empty text on either side gives 1, so 1 alone
    // does not prove a match at the start.
    int32_t want;
  } cases[] = {
      {"Length", 225, u"h\u00e9llo", u"", 5},
      {"LengthOfNothing", 225, u"", u"", 0},
      {"Find", 232, u"hello", u"ll", 3},
      {"FindEmptyGivesOne", 232, u"hello", u"", 1},
      {"FindInEmptyGivesOne", 232, u"", u"x", 1},
      {"FindAbsent", 232, u"hello", u"lo!", 0},
      {"FindLonger", 232, u"he", u"hel", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WMachine w;
    w.set(1, c.a);
    w.set(2, c.b);
    // 77 is no expected answer, so the cases that want 0 also prove that the result was written.
    w.m.setD(5, 77);
    ASSERT_EQ(CallStd(w.m, c.index, c.index == 225 ? std::vector<uint16_t>{5, 1} : std::vector<uint16_t>{5, 1, 2}), 1);
    EXPECT_EQ(static_cast<int32_t>(w.m.d(5)), c.want);
  }
}

TEST(WstringFunctions, FailureFlagFollowsTheLastOperation) {
  WMachine w;
  std::u16string big(20000, u'x');
  w.set(1, big);
  w.set(2, big);
  // 20000 + 20000 characters exceed the limit: the result is cut to 32000 and the flag is raised,
  // while the call still returns 1.
  ASSERT_EQ(CallStd(w.m, 229, {3, 1, 2}), 1);
  EXPECT_EQ(w.get(3).size(), 32000u);
  EXPECT_TRUE(w.failed());
  w.set(4, u"ab");
  ASSERT_EQ(CallStd(w.m, 229, {5, 4, 4}), 1);
  EXPECT_EQ(w.get(5), u"abab");
  EXPECT_FALSE(w.failed());
  // Insert and replace report the same way; delete and the parts leave it.
  w.m.setD(1, 1);
  w.m.setD(2, 1);
  ASSERT_EQ(CallStd(w.m, 230, {3, 1, 2, 1}), 1);
  EXPECT_TRUE(w.failed());
  ASSERT_EQ(CallStd(w.m, 231, {6, 1, 1, 2}), 1);
  ASSERT_EQ(CallStd(w.m, 226, {6, 1, 1}), 1);
  EXPECT_TRUE(w.failed());
  // Replaces one character at position 1 of "ab" with "ab", giving "abb". It fits, so the flag
  // left over from the insert is cleared.
  ASSERT_EQ(CallStd(w.m, 233, {3, 4, 4, 1, 2}), 1);
  EXPECT_EQ(w.get(3), u"abb");
  EXPECT_FALSE(w.failed());
  ASSERT_EQ(CallStd(w.m, 233, {3, 1, 2, 1, 2}), 1);
  EXPECT_TRUE(w.failed());
}

TEST(WstringFunctions, ResultMayBeAnArgument) {
  WMachine w;
  w.set(1, u"hello");
  w.m.setD(1, 3);
  // Source and destination share storage here, so the source must not be overwritten before it has
  // been read. The text goes from "hello" to "llo", then "llollo", then characters 2 to 4 of that,
  // "lol".
  ASSERT_EQ(CallStd(w.m, 228, {1, 1, 1}), 1);
  EXPECT_EQ(w.get(1), u"llo");
  ASSERT_EQ(CallStd(w.m, 229, {1, 1, 1}), 1);
  EXPECT_EQ(w.get(1), u"llollo");
  w.m.setD(2, 2);
  ASSERT_EQ(CallStd(w.m, 227, {1, 1, 1, 2}), 1);
  EXPECT_EQ(w.get(1), u"lol");
}

// Serves both directions: ToString reads wide and expects bytes, FromString reads bytes and
// expects wide.
struct ConvCase {
  const char* name;
  std::u16string wide;
  bool utf8;
  uint16_t string;  // 1: capacity 16, 2: capacity 2
  std::string bytes;
};

// A character that does not fit whole is dropped: "a" plus a two-byte character needs 3 bytes, so
// capacity 2 keeps just "a". In ANSI a missing character becomes one "?", and a surrogate pair
// also counts as one.
const ConvCase kToStringCases[] = {
    {"AnsiOfEAcute", u"\u00e9", false, 1, "\xE9"},
    {"Utf8OfEAcute", u"\u00e9", true, 1, "\xC3\xA9"},
    {"AnsiOfEuro", u"\u20ac", false, 1, "\x80"},
    {"AnsiUndefinedByte", u"\u0081", false, 1, "\x81"},
    {"AnsiLacksTheCharacter", u"a\u0101b", false, 1, "a?b"},
    {"AnsiPairIsOneCharacter", u"\U0001F600", false, 1, "?"},
    {"Utf8Pair", u"\U0001F600", true, 1, "\xF0\x9F\x98\x80"},
    {"Utf8LoneSurrogate", std::u16string(1, static_cast<char16_t>(0xD800)), true, 1, "\xEF\xBF\xBD"},
    {"StopsAtZero", std::u16string(u"ab\0cd", 5), true, 1, "ab"},
    {"CutToTheCapacity", u"abc", false, 2, "ab"},
    {"CutAtAWholeCharacter", u"a\u00e9", true, 2, "a"},
    {"CutBeforeAPair", u"\U0001F600", true, 2, ""},
};

TEST(WstringFunctions, ToString) {
  for (const ConvCase& c : kToStringCases) {
    SCOPED_TRACE(c.name);
    WMachine w;
    w.set(1, c.wide);
    w.m.setB(1, c.utf8);
    w.m.setS(c.string, "?");
    ASSERT_EQ(CallStd(w.m, 234, {c.string, 1, 1}), 1);
    EXPECT_EQ(w.m.s(c.string), c.bytes);
    Z8String* r = VmStringAt(w.m.db(), c.string);
    // The terminator must follow the text even when the STRING is full, as with "ab" in capacity
    // 2.
    EXPECT_EQ(r->text[r->len], 0);
  }
}

// Invalid UTF-8 becomes U+FFFD: the two bytes left of a cut three-byte sequence give two of them.
// ANSI bytes without an assigned character keep their numeric value, which makes the round trip
// below possible.
const ConvCase kFromStringCases[] = {
    {"AnsiOfE9", u"\u00e9", false, 1, "\xE9"},
    {"Utf8OfE9IsInvalid", u"\ufffd", true, 1, "\xE9"},
    {"Utf8", u"\u00e9\u20ac", true, 1, "\xC3\xA9\xE2\x82\xAC"},
    {"AnsiUndefinedByte", u"\u0081\u008d\u008f\u0090\u009d", false, 1, "\x81\x8D\x8F\x90\x9D"},
    {"Utf8TruncatedGivesOnePerByte", u"a\ufffd\ufffd", true, 1, "a\xE2\x82"},
    {"StopsAtZero", u"ab", true, 1, std::string("ab\0cd", 5)},
};

TEST(WstringFunctions, FromString) {
  for (const ConvCase& c : kFromStringCases) {
    SCOPED_TRACE(c.name);
    WMachine w;
    w.set(1, u"?");
    w.m.setS(1, c.bytes);
    w.m.setB(1, c.utf8);
    ASSERT_EQ(CallStd(w.m, 235, {1, 1, 1}), 1);
    EXPECT_EQ(w.get(1), c.wide);
  }
}

TEST(WstringFunctions, EveryAnsiByteSurvivesTheRoundTrip) {
  WMachine w;
  // Starts at 1 because a zero byte ends the text and would convert to nothing.
  for (unsigned b = 1; b < 256; ++b) {
    w.m.setS(1, std::string(1, static_cast<char>(b)));
    w.m.setB(1, 0);
    ASSERT_EQ(CallStd(w.m, 235, {1, 1, 1}), 1);
    ASSERT_EQ(w.get(1).size(), 1u) << b;
    // Emptied so that the byte compared below can only come from the conversion back.
    w.m.setS(1, "");
    ASSERT_EQ(CallStd(w.m, 234, {1, 1, 1}), 1);
    EXPECT_EQ(w.m.s(1), std::string(1, static_cast<char>(b))) << b;
  }
}

// ---- Converters of the library --------------------------------------------------------------

TEST(CodePageConverters, MeasureThenConvert) {
  // Without a destination: the count, cut to a smaller non-zero limit.
  EXPECT_EQ(MbToWide(nullptr, "h\xC3\xA9llo", 0, 1), 5u);
  // With the last argument 0 the bytes are read as ANSI, so the two bytes of the accented letter
  // count as two characters: 6 instead of 5.
  EXPECT_EQ(MbToWide(nullptr, "h\xC3\xA9llo", 0, 0), 6u);
  EXPECT_EQ(MbToWide(nullptr, "h\xC3\xA9llo", 3, 1), 3u);
  EXPECT_EQ(MbToWide(nullptr, "", 0, 1), 0u);
  // One unit longer than the converted text, so the last "#" shows whether a terminator was
  // written.
  std::u16string dst(6, u'#');
  EXPECT_EQ(MbToWide(dst.data(), "h\xC3\xA9llo", 0, 1), 5u);
  EXPECT_EQ(dst, u"h\u00e9llo#");  // not terminated
  // A text that does not fit its limit gives 0 and writes nothing.
  std::u16string small(4, u'#');
  // The same limit of 3 merely caps the count when there is no destination; with one, the five
  // characters are refused outright.
  EXPECT_EQ(MbToWide(small.data(), "hello", 3, 1), 0u);
  EXPECT_EQ(small, u"####");

  EXPECT_EQ(WideToMb(nullptr, u"h\u00e9", 0, 1), 3u);
  EXPECT_EQ(WideToMb(nullptr, u"h\u00e9", 0, 0), 2u);
  EXPECT_EQ(WideToMb(nullptr, u"h\u00e9", 1, 1), 1u);
  std::string out(4, '#');
  // Limit 0 means unlimited here too, so the caller must make sure that the destination has room
  // for the 3 bytes.
  EXPECT_EQ(WideToMb(out.data(), u"h\u00e9", 0, 1), 3u);
  EXPECT_EQ(out, "h\xC3\xA9#");
  EXPECT_EQ(WideToMb(out.data(), u"h\u00e9", 2, 1), 0u);
  EXPECT_EQ(WideToMb(nullptr, nullptr, 0, 1), 0u);
}

}  // namespace
