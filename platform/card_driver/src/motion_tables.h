// What the motion controller keeps of its tables (see card_driver/motion_sim.h):
// the profile tables, the cam modes, the intervals and the profile texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "card_driver/motion_sim.h"

namespace cardsim::motion::detail {

struct TableStore {
  std::array<std::vector<double>, kProfileTables> profiles;
  std::array<uint8_t, kCamTables> camModes{};
  std::array<double, kProfileTables> intervals;
  std::array<std::string, kProfileTables> texts;
  std::array<size_t, kProfileTables> reading{};  // where 142 reads the text next
  uint32_t take = kTakeAll;

  TableStore() { intervals.fill(kDefaultInterval); }
};

// The values a table-following move steps through, one series per axis,
// each with the milliseconds it holds a value.
struct TableSeries {
  std::vector<std::vector<double>> values;
  std::vector<double> intervals;
};

}  // namespace cardsim::motion::detail
