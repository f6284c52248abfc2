// The two code pages the system converts with: page 0, the system ANSI page,
// which is Windows-1252 here (every byte is one character, so nothing is lost),
// and page 65001, UTF-8. Wide text is UTF-16.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

enum : unsigned { kCodePageAnsi = 0, kCodePageUtf8 = 65001 };

// Bytes to UTF-16. Page 0 maps every byte to one unit (the five bytes that
// Windows-1252 leaves undefined map to U+0081, U+008D, U+008F, U+0090 and
// U+009D); invalid UTF-8 gives one U+FFFD per byte that starts no valid
// sequence. Any other page is treated as page 0.
std::u16string BytesToWide(unsigned codePage, const char* text, size_t n);

// UTF-16 to bytes. Characters page 0 lacks become '?' (one per character,
// a surrogate pair included); lone surrogates become U+FFFD in UTF-8 and '?'
// in page 0.
std::string WideToBytes(unsigned codePage, const char16_t* text, size_t n);

// Length of the longest start of `text` (n bytes of UTF-8) that is at most
// `limit` bytes and does not end inside a character.
size_t Utf8WholeCharacters(const char* text, size_t n, size_t limit);

}  // namespace platform
