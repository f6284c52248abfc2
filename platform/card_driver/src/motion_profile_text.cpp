// The profile text's reader: lines of comma-separated numbers, one point a
// line, read within fixed bounds (line length, point count).
#include <charconv>
#include <cmath>
#include <string_view>

#include "card_driver/motion_sim.h"

namespace cardsim::motion {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One number, the whole field, finite.
bool ReadValue(std::string_view field, double* value) {
  field = Trim(field);
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return false;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), *value);
  return ec == std::errc() && end == field.data() + field.size() && std::isfinite(*value);
}

// The first `width` values of a line.
bool ReadLine(std::string_view line, size_t width, std::vector<double>* point) {
  point->clear();
  while (point->size() < width) {
    const size_t comma = line.find(',');
    double value = 0;
    if (!ReadValue(line.substr(0, comma), &value)) return false;
    point->push_back(value);
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return point->size() == width;
}

}  // namespace

bool ParseProfileText(const std::string& text, size_t width, std::vector<std::vector<double>>* points) {
  points->clear();
  std::string_view rest(text);
  std::vector<double> point;
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    bool ok = line.size() <= kProfileLineBytes;
    if (ok && Trim(line).empty()) continue;
    // Only a point counts against the bound: blank lines after the last one are skipped.
    ok = ok && points->size() < kProfilePoints && ReadLine(line, width, &point);
    if (!ok) {
      points->clear();
      return false;
    }
    points->push_back(point);
  }
  return !points->empty();
}

}  // namespace cardsim::motion
