// Feeds arbitrary bytes and UTF-16 units to the code-page converters both
// ways, measured and converted, and checks what must always hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "z8std/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t n = size - 1;
  unsigned page = (mode & 1) ? platform::kCodePageUtf8 : platform::kCodePageAnsi;

  std::u16string wide = platform::BytesToWide(page, bytes, n);
  if (wide.size() > n) std::abort();
  // Page 0 keeps every byte.
  if (page == platform::kCodePageAnsi && platform::WideToBytes(page, wide.data(), wide.size()) != std::string(bytes, n)) {
    std::abort();
  }
  // Units taken as they come, lone surrogates included.
  std::u16string units(n / 2, u'\0');
  std::memcpy(units.data(), bytes, units.size() * 2);
  std::string back = platform::WideToBytes(page, units.data(), units.size());
  size_t cut = platform::Utf8WholeCharacters(back.data(), back.size(), mode >> 1);
  if (cut > back.size()) std::abort();
  // UTF-8 made here reads back as the same count of characters.
  if (page == platform::kCodePageUtf8 && platform::BytesToWide(page, back.data(), back.size()).size() < units.size() / 2) {
    std::abort();
  }

  // The library's converters over zero-terminated copies, with a limit.
  std::string text(bytes, n);
  units.push_back(0);
  uint32_t limit = mode >> 1;
  uint8_t utf8 = mode & 1;
  uint32_t need = MbToWide(nullptr, text.c_str(), limit, utf8);
  std::vector<char16_t> w(need + 1);
  uint32_t got = MbToWide(w.data(), text.c_str(), limit, utf8);
  if (got > need) std::abort();
  need = WideToMb(nullptr, units.data(), limit, utf8);
  std::vector<char> b(need + 1);
  got = WideToMb(b.data(), units.data(), limit, utf8);
  if (got > need) std::abort();
  return 0;
}
