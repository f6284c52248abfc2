#include "platform/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr const char* kWide = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacement = 0xFFFD;

// The five bytes Windows-1252 leaves undefined; the converter refuses them,
// the system passes them through as the control characters of the same value.
bool UndefinedIn1252(uint32_t c) { return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D; }

// One converter per direction and page, opened once per thread (a converter
// keeps state and may not be shared between threads).
struct Converters {
  iconv_t cd[4] = {reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1),
                   reinterpret_cast<iconv_t>(-1)};
  ~Converters() {
    for (iconv_t c : cd) {
      if (c != reinterpret_cast<iconv_t>(-1)) iconv_close(c);
    }
  }
  iconv_t get(bool toWide, bool utf8) {
    unsigned k = (toWide ? 2u : 0u) + (utf8 ? 1u : 0u);
    if (cd[k] == reinterpret_cast<iconv_t>(-1)) {
      const char* page = utf8 ? "UTF-8" : "CP1252";
      cd[k] = toWide ? iconv_open(kWide, page) : iconv_open(page, kWide);
    } else {
      iconv(cd[k], nullptr, nullptr, nullptr, nullptr);
    }
    return cd[k];
  }
};

thread_local Converters t_conv;

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string BytesToWide(unsigned codePage, const char* text, size_t n) {
  bool utf8 = codePage == kCodePageUtf8;
  std::u16string out(n, u'\0');  // never more units than bytes
  iconv_t cd = t_conv.get(true, utf8);
  char* in = const_cast<char*>(text);
  size_t inLeft = n;
  char* dst = reinterpret_cast<char*>(out.data());
  size_t outLeft = n * sizeof(char16_t);
  while (inLeft > 0) {
    if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1)) break;
    // A byte the converter refuses (or no converter at all): one unit for it.
    auto byte = static_cast<unsigned char>(*in);
    char16_t u = (!utf8 && (UndefinedIn1252(byte) || cd == reinterpret_cast<iconv_t>(-1))) ? byte : kReplacement;
    std::memcpy(dst, &u, sizeof u);
    dst += sizeof u;
    outLeft -= sizeof u;
    ++in;
    --inLeft;
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - outLeft / sizeof(char16_t));
  return out;
}

std::string WideToBytes(unsigned codePage, const char16_t* text, size_t n) {
  bool utf8 = codePage == kCodePageUtf8;
  std::string out(n * (utf8 ? 3 : 1), '\0');  // a pair is two units and four bytes
  iconv_t cd = t_conv.get(false, utf8);
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text));
  size_t inLeft = n * sizeof(char16_t);
  char* dst = out.data();
  size_t outLeft = out.size();
  while (inLeft >= sizeof(char16_t)) {
    if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1)) break;
    char16_t u;
    std::memcpy(&u, in, sizeof u);
    size_t units = 1;
    if (utf8) {
      // Only a lone surrogate is refused on the way to UTF-8.
      static const char kFffd[] = "\xEF\xBF\xBD";
      std::memcpy(dst, kFffd, 3);
      dst += 3;
      outLeft -= 3;
    } else {
      if (IsHigh(u) && inLeft >= 2 * sizeof(char16_t)) {
        char16_t next;
        std::memcpy(&next, in + sizeof u, sizeof next);
        if (IsLow(next)) units = 2;
      }
      bool plain = UndefinedIn1252(u) || (cd == reinterpret_cast<iconv_t>(-1) && u < 0x80);
      *dst++ = plain ? static_cast<char>(u) : '?';
      --outLeft;
    }
    in += units * sizeof(char16_t);
    inLeft -= units * sizeof(char16_t);
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - outLeft);
  return out;
}

size_t Utf8WholeCharacters(const char* text, size_t n, size_t limit) {
  if (n <= limit) return n;
  size_t k = limit;
  // Step back over continuation bytes to the start of the cut character.
  while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
  return k;
}

}  // namespace platform
