// The joint geometry of a six-legged platform, as pure functions: the two
// joint circles of the design values, and the neutral leg lengths of joints
// given directly. Nothing here talks to a card; the caller keeps the result
// in the card's record and sends it.
#pragma once

#include <cstdint>

#include "card_record.h"

namespace zorvex::motion {

// A platform that cannot be built: a leg shorter than the radii differ, or
// a value that is not finite.
constexpr int32_t kErrPlatformGeometry = -1130;

// The first form's design values.
struct PlatformDesign {
  double baseRadius;
  double baseSeparationDeg;  // between the two joints of a base pair
  double topRadius;
  double topSeparationDeg;
  double legLength;
  double legValue;
};

// The joints of the design into `g`: both joint circles (pairs about 60,
// 180 and 300 degrees, apart by their separation), the neutral height
// sqrt(L² - (Rb - Rt)²), the leg length and leg value in all six legs.
// kErrPlatformGeometry with `g` untouched when a value is not finite or
// the leg is shorter than |Rb - Rt|.
int32_t DesignPlatform(const PlatformDesign& design, HexapodGeometry* g);

// The second form: the joints (top at the neutral height, base at 0) and
// leg values as given, each neutral leg length the distance between its
// joints. The design values of an earlier first form stay. Fails as above
// when a joint, the height or a leg value is not finite.
int32_t PlacePlatform(const double baseX[6], const double baseY[6], const double topX[6], const double topY[6],
                      double neutralHeight, const double legValues[6], HexapodGeometry* g);

}  // namespace zorvex::motion
