#include "area_texts.h"

#include <cstring>

#include "platform/codepage.h"

namespace monitors {

namespace {

// A start of `text` long enough for `count` characters (four bytes each at
// most), so that a huge typed text is never converted whole.
std::u16string WidePrefix(const std::string& text, size_t count) {
  const size_t bytes = platform::Utf8WholeCharacters(text.data(), text.size(), count * 4);
  return platform::BytesToWide(platform::kCodePageUtf8, text.data(), bytes);
}

}  // namespace

std::string SystemPageText(const uint8_t* bytes, size_t n) {
  const auto* p = reinterpret_cast<const char*>(bytes);
  const size_t len = strnlen(p, n);
  const std::u16string wide = platform::BytesToWide(platform::kCodePageAnsi, p, len);
  return platform::WideToBytes(platform::kCodePageUtf8, wide.data(), wide.size());
}

std::string SystemPageBytes(const std::string& text, size_t count) {
  const std::u16string wide = WidePrefix(text, count);
  std::string bytes = platform::WideToBytes(platform::kCodePageAnsi, wide.data(), wide.size());
  if (bytes.size() > count) bytes.resize(count);
  return bytes;
}

std::string Utf16Text(const char16_t* units, size_t n) {
  size_t len = 0;
  while (len < n && units[len] != 0) ++len;
  return platform::WideToBytes(platform::kCodePageUtf8, units, len);
}

std::u16string Utf16Units(const std::string& text, size_t count) {
  std::u16string wide = WidePrefix(text, count);
  if (wide.size() > count) wide.resize(count);
  return wide;
}

}  // namespace monitors
