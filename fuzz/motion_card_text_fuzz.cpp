// The virtual card's profile-text reader on any text and width: it ends
// within its bounds, and a text it accepts gives points of exactly that
// many finite values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "card_driver/motion_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t width = data[0] % 70;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::vector<double>> points;
  const bool ok = cardsim::motion::ParseProfileText(text, width, &points);
  if (!ok && !points.empty()) __builtin_trap();
  if (ok && (points.empty() || points.size() > cardsim::motion::kProfilePoints)) __builtin_trap();
  for (const auto& p : points) {
    if (p.size() != width) __builtin_trap();
    for (double v : p) {
      if (!std::isfinite(v)) __builtin_trap();
    }
  }
  return 0;
}
