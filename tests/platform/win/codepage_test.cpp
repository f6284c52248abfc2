// Code pages 0 (Windows-1252) and 65001 (UTF-8) to UTF-16 and back.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/codepage.h"

namespace {

using platform::BytesToWide;
using platform::kCodePageAnsi;
using platform::kCodePageUtf8;
using platform::WideToBytes;

// The length goes along with the pointer, so a zero inside the text is converted like the other
// characters instead of ending it.
std::u16string Wide(unsigned page, const std::string& s) { return BytesToWide(page, s.data(), s.size()); }
std::string Bytes(unsigned page, const std::u16string& s) { return WideToBytes(page, s.data(), s.size()); }

TEST(CodePage, EveryAnsiByteIsOneCharacterAndComesBack) {
  std::string all;
  for (unsigned b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string w = Wide(kCodePageAnsi, all);
  ASSERT_EQ(w.size(), 256u);
  EXPECT_EQ(w[0x41], u'A');
  EXPECT_EQ(w[0x80], u'\u20ac');
  EXPECT_EQ(w[0x9F], u'\u0178');
  EXPECT_EQ(w[0xE9], u'\u00e9');
  // Windows-1252 assigns no character to these five bytes. Each becomes the code unit of the same
  // value, which lets the round trip below restore all 256 bytes.
  for (unsigned b : {0x81u, 0x8Du, 0x8Fu, 0x90u, 0x9Du}) EXPECT_EQ(w[b], static_cast<char16_t>(b));
  EXPECT_EQ(Bytes(kCodePageAnsi, w), all);
}

// Serves both tables: BytesToWide reads bytes and expects wide, WideToBytes the reverse. The name
// only labels a failure.
struct Case {
  const char* name;
  unsigned page;
  std::string bytes;
  std::u16string wide;
};

// Malformed UTF-8 gives one U+FFFD for each rejected byte, not one per sequence: C0 AF gives two,
// ED A0 80 three, and the unfinished E2 82 after "ok" two.
const Case kToWide[] = {
    {"Utf8Plain", kCodePageUtf8, "h\xC3\xA9\xE2\x82\xAC", u"h\u00e9\u20ac"},
    {"Utf8Pair", kCodePageUtf8, "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"Utf8StrayContinuation", kCodePageUtf8, "a\x80z", u"a\ufffdz"},
    {"Utf8Overlong", kCodePageUtf8, "\xC0\xAF", u"\ufffd\ufffd"},
    {"Utf8EncodedSurrogate", kCodePageUtf8, "\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},
    {"Utf8BeyondUnicode", kCodePageUtf8, "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
    {"Utf8CutAtTheEnd", kCodePageUtf8, "ok\xE2\x82", u"ok\ufffd\ufffd"},
    {"Utf8ZeroIsACharacter", kCodePageUtf8, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"AnsiEmpty", kCodePageAnsi, "", u""},
    {"OtherPagesAreAnsi", 1252, "\xE9", u"\u00e9"},
};

TEST(CodePage, BytesToWide) {
  for (const Case& c : kToWide) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Wide(c.page, c.bytes), c.wide);
  }
}

// The expected bytes stand before the input here. A valid surrogate pair counts as one character,
// hence one question mark; DC00 followed by D800 is in the wrong order, so each half is replaced
// alone.
const Case kToBytes[] = {
    {"AnsiLacksTheCharacter", kCodePageAnsi, "a?b", u"a\u0101b"},
    {"AnsiPairIsOneQuestionMark", kCodePageAnsi, "?x", u"\U0001F600x"},
    {"AnsiLoneSurrogates", kCodePageAnsi, "??", std::u16string{0xDC00, 0xD800}},
    {"Utf8LoneHighAtTheEnd", kCodePageUtf8, "a\xEF\xBF\xBD", std::u16string{u'a', 0xD800}},
    {"Utf8LoneLow", kCodePageUtf8, "\xEF\xBF\xBD" "b", std::u16string{0xDC00, u'b'}},
    {"Utf8Pair", kCodePageUtf8, "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"Utf8ThreeByteCharacters", kCodePageUtf8, "\xE2\x82\xAC\xE2\x82\xAC", u"\u20ac\u20ac"},
};

TEST(CodePage, WideToBytes) {
  for (const Case& c : kToBytes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bytes(c.page, c.wide), c.bytes);
  }
}

TEST(CodePage, WholeUtf8Characters) {
  // One, two and four bytes, so characters end at offsets 1, 3 and 7. A limit inside a character
  // falls back to the last end before it: 2 gives 1, and 6 gives 3.
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(platform::Utf8WholeCharacters(s.data(), s.size(), 99), s.size());
  EXPECT_EQ(platform::Utf8WholeCharacters(s.data(), s.size(), 1), 1u);
  EXPECT_EQ(platform::Utf8WholeCharacters(s.data(), s.size(), 2), 1u);
  EXPECT_EQ(platform::Utf8WholeCharacters(s.data(), s.size(), 3), 3u);
  EXPECT_EQ(platform::Utf8WholeCharacters(s.data(), s.size(), 6), 3u);
  EXPECT_EQ(platform::Utf8WholeCharacters(s.data(), s.size(), 0), 0u);
}

// Each thread has converters of its own.
TEST(CodePage, ThreadsConvertAtTheSameTime) {
  auto work = [] {
    for (int i = 0; i < 2000; ++i) {
      if (Wide(kCodePageUtf8, "h\xC3\xA9") != u"h\u00e9" || Bytes(kCodePageAnsi, u"\u20ac") != "\x80") return false;
    }
    return true;
  };
  // Each thread writes its own flag, and both are read only after the joins, so the flags need no
  // lock.
  bool a = false, b = false;
  std::thread t1([&] { a = work(); });
  std::thread t2([&] { b = work(); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
}

}  // namespace
