// Texts of shared-memory bytes as both monitors show and write them: 8-bit
// text in the system page (page 0, one character per byte, nothing lost)
// and UTF-16 units, to and from the UTF-8 the widgets hold. Every
// conversion is bounded by its area, whatever length the text has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace monitors {

// The bytes up to the first zero, at most `n`.
std::string SystemPageText(const uint8_t* bytes, size_t n);
// The first `count` characters of `text` as system-page bytes (a character
// the page lacks is '?'); no terminating zero.
std::string SystemPageBytes(const std::string& text, size_t count);
// The units up to the first zero unit, at most `n`.
std::string Utf16Text(const char16_t* units, size_t n);
// The first `count` UTF-16 units of `text`.
std::u16string Utf16Units(const std::string& text, size_t count);

}  // namespace monitors
