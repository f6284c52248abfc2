// Text helpers shared with the symbol, CSV and XML code, and the code-page
// converters of WSTRINGs and text buffers.
#include "z8std/text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "stdlib_internal.h"

using namespace z8std;

void StrSetDecimal(Z8STR_DBTABLE* db, uint16_t index, uint32_t value) {
  char buf[Z8_INT64_TEXT_SIZE];
  unsigned n = Uint64ToText(buf, value);
  SetText(VmStringAt(db, index), buf, n);
}

unsigned Uint64ToText(char* buffer, uint64_t value) {
  char rev[Z8_INT64_TEXT_SIZE];
  unsigned n = 0;
  do {
    rev[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (unsigned i = 0; i < n; ++i) buffer[i] = rev[n - 1 - i];
  buffer[n] = 0;
  return n;
}

unsigned Int64ToText(char* buffer, int64_t value) {
  if (value >= 0) return Uint64ToText(buffer, static_cast<uint64_t>(value));
  buffer[0] = '-';
  // The magnitude of the most negative value does not fit the signed type.
  return 1 + Uint64ToText(buffer + 1, 0 - static_cast<uint64_t>(value));
}

namespace {
int Fold(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? u - ('a' - 'A') : u;
}
}  // namespace

int StrNCmpNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int ca = Fold(a[i]), cb = Fold(b[i]);
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

int StrCmpNoCase(const char* a, const char* b) { return StrNCmpNoCase(a, b, SIZE_MAX); }

namespace {

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

unsigned PageOf(uint8_t utf8) { return utf8 ? platform::kCodePageUtf8 : platform::kCodePageAnsi; }

// Answers the count as both converters do: measured when there is no
// destination, else the whole text or 0 when it does not fit.
template <typename Out>
uint32_t Deliver(Out* dst, const std::basic_string<Out>& out, uint32_t limit) {
  auto m = static_cast<uint32_t>(std::min<size_t>(out.size(), UINT32_MAX));
  uint32_t room = (limit != 0 && limit < m) ? limit : m;
  if (!dst) return room;
  if (m > room) return 0;
  std::memcpy(dst, out.data(), sizeof(Out) * m);
  return m;
}

}  // namespace

uint8_t FileReadLine(std::FILE* file, char* dest, uint8_t max) {
  uint8_t n = 0;
  if (file) {
    int c;
    while (n < max && (c = std::fgetc(file)) != EOF && c != '\n') {
      if (c != '\r') dest[n++] = static_cast<char>(c);
    }
  }
  if (dest) dest[n] = 0;
  return n;
}

uint32_t MbToWide(char16_t* dst, const char* text, uint32_t limit, uint8_t utf8) {
  if (!text) return 0;
  return Deliver(dst, platform::BytesToWide(PageOf(utf8), text, std::strlen(text)), limit);
}

uint32_t WideToMb(char* dst, const char16_t* text, uint32_t limit, uint8_t utf8) {
  if (!text) return 0;
  return Deliver(dst, platform::WideToBytes(PageOf(utf8), text, WideLength(text)), limit);
}
