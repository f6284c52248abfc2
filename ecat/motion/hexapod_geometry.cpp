/*
 * Turns design dimensions or given joint coordinates into the full geometry of a six-legged
 * platform. Both entry points do every check before they first write to `g`, so a failed call
 * leaves the caller's geometry intact. DesignPlatform gets the height from the leg length and
 * radii, then places both joint circles; PlacePlatform works the other way, from the height to the
 * leg lengths.
 */
#include "hexapod_geometry.h"

#include <cmath>
#include <numbers>

namespace zorvex::motion {
namespace {

constexpr int kLegs = 6;

bool AllFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Joint pairs about 60, 180 and 300 degrees, `separation` radians apart.
void PlaceCircle(double radius, double separation, double angle[6], double x[6], double y[6], double z[6]) {
  constexpr double kCentres[3] = {std::numbers::pi / 3, std::numbers::pi, 5 * std::numbers::pi / 3};
  for (int k = 0; k < kLegs; ++k) {
    // k / 2 picks the pair and k % 2 its side. With a separation of 20 degrees, joints 0 and 1
    // stand at 50 and 70.
    angle[k] = kCentres[k / 2] + (k % 2 ? separation / 2 : -separation / 2);
    x[k] = radius * std::cos(angle[k]);
    y[k] = radius * std::sin(angle[k]);
    z[k] = 0;
  }
}

double Radians(double degrees) { return degrees / 180 * std::numbers::pi; }

}  // namespace

int32_t DesignPlatform(const PlatformDesign& d, HexapodGeometry* g) {
  const double values[] = {d.baseRadius, d.baseSeparationDeg, d.topRadius, d.topSeparationDeg, d.legLength,
                           d.legValue};
  if (!AllFinite(values, 6)) return kErrPlatformGeometry;
  const double offset = d.baseRadius - d.topRadius;
  const double square = d.legLength * d.legLength - offset * offset;
  // A leg of 5 with radii 4 and 1 gives 25 - 9 = 16, so a height of 4. The finite test catches
  // overflow from large but finite inputs.
  if (!(square >= 0) || !std::isfinite(square)) return kErrPlatformGeometry;
  g->baseRadius = d.baseRadius;
  g->topRadius = d.topRadius;
  g->baseSeparationDeg = d.baseSeparationDeg;
  g->baseSeparationRad = Radians(d.baseSeparationDeg);
  g->topSeparationDeg = d.topSeparationDeg;
  g->topSeparationRad = Radians(d.topSeparationDeg);
  g->neutralHeight = std::sqrt(square);
  for (int k = 0; k < kLegs; ++k) {
    g->legLengths[k] = d.legLength;
    g->legValues[k] = d.legValue;
  }
  PlaceCircle(d.topRadius, g->topSeparationRad, g->topAngle, g->topX, g->topY, g->topZ);
  PlaceCircle(d.baseRadius, g->baseSeparationRad, g->baseAngle, g->baseX, g->baseY, g->baseZ);
  return 0;
}

int32_t PlacePlatform(const double baseX[6], const double baseY[6], const double topX[6], const double topY[6],
                      double neutralHeight, const double legValues[6], HexapodGeometry* g) {
  if (!AllFinite(baseX, kLegs) || !AllFinite(baseY, kLegs) || !AllFinite(topX, kLegs) || !AllFinite(topY, kLegs) ||
      !AllFinite(legValues, kLegs) || !std::isfinite(neutralHeight)) {
    return kErrPlatformGeometry;
  }
  // Kept apart from `g` until all six pass, since a later leg can still fail.
  double lengths[kLegs];
  for (int k = 0; k < kLegs; ++k) {
    const double dx = topX[k] - baseX[k], dy = topY[k] - baseY[k];
    lengths[k] = std::sqrt(dx * dx + dy * dy + neutralHeight * neutralHeight);
    // Finite coordinates can still overflow when squared.
    if (!std::isfinite(lengths[k])) return kErrPlatformGeometry;
  }
  g->neutralHeight = neutralHeight;
  for (int k = 0; k < kLegs; ++k) {
    g->topX[k] = topX[k];
    g->topY[k] = topY[k];
    g->topZ[k] = neutralHeight;
    g->baseX[k] = baseX[k];
    g->baseY[k] = baseY[k];
    g->baseZ[k] = 0;
    g->legValues[k] = legValues[k];
    g->legLengths[k] = lengths[k];
  }
  return 0;
}

}  // namespace zorvex::motion
