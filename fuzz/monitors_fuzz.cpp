// Feeds the monitors' outside input to their readers: what an operator
// types into a cell, Start Addr or Quantity (number texts, the list's sort
// comparison and date reader, the label's layout, every edit parser of both
// programs into its bounded buffer), and what other programs leave in the
// areas (every display of an element or register).
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ardello_model.h"
#include "c_numbers.h"
#include "sivrane_model.h"
#include "report_model.h"
#include "xstatic_model.h"

namespace {

void Widgets(uint8_t mode, const std::string& text) {
  size_t end = 0;
  monitors::ParseSigned32(text, &end);
  if (end > text.size()) std::abort();
  monitors::ParseSigned64(text, &end);
  if (end > text.size()) std::abort();
  monitors::ParseUnsigned32(text, (mode & 1) ? 16 : 10, &end);
  if (end > text.size()) std::abort();
  monitors::ParseDouble(text, &end);
  if (end > text.size()) std::abort();
  double days = 0;
  monitors::ParseReportDate(text, &days);
  // Two texts: the comparison is reflexive and antisymmetric on each pair.
  const size_t cut = text.find('\x1f');
  const std::string a = text.substr(0, cut);
  const std::string b = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  if (monitors::CompareReportTexts(a, a) != 0) std::abort();
  if (monitors::CompareReportTexts(a, b) != -monitors::CompareReportTexts(b, a)) std::abort();
  // The label's lines take every byte but the line ends, in order.
  if (text.size() <= 512) {
    const int width = mode >> 1;
    size_t taken = 0;
    for (const std::string& line : monitors::LayoutLines(text, width, [](const std::string& s) {
           return static_cast<int>(s.size()) * 7;
         })) {
      taken += line.size();
    }
    if (taken > text.size()) std::abort();
  }
}

// Ardello: each of the ten types parses into its element and no further,
// and shows whatever bytes an element holds.
void Ardello(const std::string& text, const uint8_t* bytes, size_t n) {
  for (uint32_t type = 0; type < ardello::kAreaCount; ++type) {
    const uint32_t size = ardello::kExchangeAreas[type].elementSize;
    uint8_t element[ardello::kStringBytes + 8];
    std::memset(element, 0xA5, sizeof element);
    ardello::ParseElement(type, text, element);
    for (size_t i = size; i < sizeof element; ++i) {
      if (element[i] != 0xA5) std::abort();
    }
    uint8_t shown[ardello::kStringBytes] = {};
    std::memcpy(shown, bytes, std::min<size_t>(n, size));
    ardello::DisplayElement(type, shown);
  }
  // A STRING never shows more than its 81 characters.
  if (ardello::DisplayElement(9, bytes).size() > 4 * ardello::kStringBytes && n >= ardello::kStringBytes) std::abort();
}

// Sivrane: every mode of every table parses into its units or its 256
// bytes (STR Hex groups and Unicode included) and shows whatever a register
// or string register holds.
void Sivrane(uint8_t mode, const std::string& text, const uint8_t* bytes, size_t n) {
  using sivrane::Mode;
  for (Mode m : {Mode::kSigned, Mode::kUnsigned, Mode::kHex, Mode::kBool, Mode::kLong, Mode::kFloat, Mode::kDouble,
                 Mode::kAscii, Mode::kUnicode, Mode::kStrHex}) {
    sivrane::Written w;
    const bool written = sivrane::ParseValue(m, static_cast<int64_t>(mode) - 128, text, &w);
    if ((m == Mode::kAscii || m == Mode::kStrHex) && written && w.text[sivrane::kStringBytes - 1] != 0) std::abort();
    uint8_t string[sivrane::kStringBytes] = {};
    std::memcpy(string, bytes, std::min(n, sizeof string));
    uint16_t units[4] = {};
    std::memcpy(units, bytes, std::min(n, sizeof units));
    const std::string shown = sivrane::DisplayValue(m, units, string);
    if (m == Mode::kStrHex && shown.size() != 255) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Widgets(data[0], text);
  uint8_t area[sivrane::kStringBytes] = {};
  std::memcpy(area, data + 1, std::min<size_t>(size - 1, sizeof area));
  Ardello(text, area, ardello::kStringBytes);
  Sivrane(data[0], text, area, sizeof area);
  return 0;
}
