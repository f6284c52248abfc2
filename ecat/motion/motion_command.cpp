// The group axis counts and the pulses per unit as the motion exports read them.
#include "motion_command.h"

#include <cmath>
#include <limits>

namespace zorvex::motion {

uint16_t GroupAxisCount(const CardRecord& rec, uint16_t group) {
  // Tested before the table is read, so a group of 8 or more is never used as an index.
  if (group >= kGroups) return 0;
  uint16_t n = rec.groupAxisCounts[group];
  return n > kAxes ? kAxes : n;
}

void StoreGroupAxisCount(CardRecord& rec, uint16_t group, uint16_t count) {
  if (group < kGroups) rec.groupAxisCounts[group] = count > kAxes ? kAxes : count;
}

int32_t TakePositions(uint16_t card, uint16_t group, const double* positions, uint32_t length, double* out,
                      uint16_t* count) {
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    uint16_t n = GroupAxisCount(rec, group);
    // The capped count is compared, so the copy stays within the 64 doubles `out` has room for. A
    // group without axes passes even with a null array and gives a count of 0.
    if (length < n || (n > 0 && !positions)) return kErrDataLength;
    for (uint16_t i = 0; i < n; ++i) out[i] = positions[i];
    *count = n;
    return 0;
  });
}

int32_t ReadGroupValues(uint16_t card, int32_t code, uint16_t group, uint32_t blockBytes, uint32_t at,
                        double* values, uint16_t entries) {
  return Locked(card, [&](CardRecord& rec) {
    const uint32_t n = GroupAxisCount(rec, group);
    Block<CommandMailbox::kDataBytes> block;
    block.Put<uint16_t>(0, group);
    Reply<CommandMailbox::kDataBytes> reply;
    // The reply has to reach the end of the last member's value: with `at` 8 and 3 axes that is 8
    // + 8 * 3 = 32 bytes.
    const int32_t r = Exchange(rec, code, block.bytes, blockBytes, reply.bytes, at + 8 * n);
    if (r == 0 && values) {
      for (uint32_t i = 0; i < entries; ++i) values[i] = i < n ? reply.Get<double>(at + 8 * i) : 0.0;
    }
    return r;
  });
}

double ScalePpu(const CardRecord& rec, uint16_t axis) {
  if (axis >= kAxes) return 1.0;
  // Below this size a 32-bit count divided by the factor leaves the doubles.
  constexpr double kSmallest = 2147483648.0 / std::numeric_limits<double>::max();
  double ppu = rec.axisPulsesPerUnit[axis];
  // The magnitude is compared, so a negative factor is kept. An infinity would pass the size test
  // and is stopped by isfinite alone.
  return std::isfinite(ppu) && std::fabs(ppu) >= kSmallest ? ppu : 1.0;
}

}  // namespace zorvex::motion
