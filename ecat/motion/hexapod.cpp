// The six-legged platform: its geometry kept in the card's record and sent
// with 109 in one hold of the semaphore, the pose move (143) and the pose
// shaker (314, 315).
#include "hexapod_geometry.h"
#include "motion_command.h"
#include "zorvex/hexapod.h"

namespace zorvex::motion {
namespace {

constexpr CommandRow kSetup{109};
constexpr CommandRow kPoseMove{143};
constexpr CommandRow kShaker{314};
constexpr CommandRow kShakerStop{315};

constexpr int kLegs = 6;
constexpr double kShakerMode = 2.0;

// 109: the joints, the neutral height, the leg lengths and values.
struct HexapodSetupBlock {
  static constexpr uint32_t kBaseX = 0, kBaseY = 48, kTopX = 96, kTopY = 144, kHeight = 192, kLengths = 200,
                            kValues = 248, kBytes = 296;
};
static_assert(HexapodSetupBlock::kValues + kLegs * 8 == HexapodSetupBlock::kBytes);

struct PoseBlock {
  static constexpr uint32_t kPlatform = 0, kTime = 4, kPose = 12, kBytes = 60;
};
static_assert(PoseBlock::kPose + kLegs * 8 == PoseBlock::kBytes);

struct ShakerBlock {
  static constexpr uint32_t kPlatform = 0, kMode = 4, kValues = 12, kLast = 60, kBytes = 68;
};
static_assert(ShakerBlock::kLast + 8 == ShakerBlock::kBytes);

// Sends a geometry with 109.
int32_t SendGeometry(CardRecord& rec, const HexapodGeometry& g) {
  Block<HexapodSetupBlock::kBytes> b;
  b.PutDoubles(HexapodSetupBlock::kBaseX, g.baseX, kLegs)
      .PutDoubles(HexapodSetupBlock::kBaseY, g.baseY, kLegs)
      .PutDoubles(HexapodSetupBlock::kTopX, g.topX, kLegs)
      .PutDoubles(HexapodSetupBlock::kTopY, g.topY, kLegs)
      .Put<double>(HexapodSetupBlock::kHeight, g.neutralHeight)
      .PutDoubles(HexapodSetupBlock::kLengths, g.legLengths, kLegs)
      .PutDoubles(HexapodSetupBlock::kValues, g.legValues, kLegs);
  return Exchange<HexapodSetupBlock::kBytes, 4>(rec, kSetup, b, nullptr);
}

// The geometry is computed into a copy and sent from it; the cache takes it,
// with the flag, only once the card took it. A platform that cannot be
// built sends nothing, and a set-up the card refuses or never answers
// leaves the cache as it was: the readers show what the card holds.
template <class F>
int32_t SetUp(uint16_t card, F compute) {
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    HexapodGeometry g = rec.hexapod;
    if (int32_t r = compute(&g)) return r;
    if (int32_t r = SendGeometry(rec, g)) return r;
    g.geometrySet = 1;
    rec.hexapod = g;
    return 0;
  });
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

extern "C" {

ZORVEX_API int32_t ECAT_McSetStewartPlatform_M1(uint16_t card, double baseRadius, double baseSeparation,
                                                double topRadius, double topSeparation, double legLength,
                                                double legValue) {
  const PlatformDesign d{baseRadius, baseSeparation, topRadius, topSeparation, legLength, legValue};
  return SetUp(card, [&](HexapodGeometry* g) { return DesignPlatform(d, g); });
}

ZORVEX_API int32_t ECAT_McSetStewartPlatform_M2(uint16_t card, const double* baseX, const double* baseY,
                                                const double* topX, const double* topY, double neutralHeight,
                                                int32_t /*reserved*/, const double* legValues) {
  if (int32_t r = CheckCard(card)) return r;
  if (!baseX || !baseY || !topX || !topY || !legValues) return kErrDataLength;
  return SetUp(card, [&](HexapodGeometry* g) {
    return PlacePlatform(baseX, baseY, topX, topY, neutralHeight, legValues, g);
  });
}

ZORVEX_API int32_t ECAT_McGetStewartPlatform_M1(uint16_t card, double* baseRadius, double* baseSeparation,
                                                double* topRadius, double* topSeparation, double* legLength,
                                                double* legValue) {
  if (int32_t r = CheckCard(card)) return r;
  if (!baseRadius || !baseSeparation || !topRadius || !topSeparation || !legLength || !legValue) {
    return kErrDataLength;
  }
  // Read in the hold that every set-up writes in, so no value is half new.
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    const HexapodGeometry& g = rec.hexapod;
    if (g.geometrySet != 1) return kErrPlatformGeometry;
    *baseRadius = g.baseRadius;
    *baseSeparation = g.baseSeparationDeg;
    *topRadius = g.topRadius;
    *topSeparation = g.topSeparationDeg;
    *legLength = g.legLengths[0];
    *legValue = g.legValues[0];
    return 0;
  });
}

ZORVEX_API int32_t ECAT_McStewartPlatformMoveAbs_PT(uint16_t card, uint16_t platform, const double* pose,
                                                    double* legValues, double time) {
  if (int32_t r = CheckCard(card)) return r;
  if (!pose || !legValues) return kErrDataLength;
  Block<PoseBlock::kBytes> b;
  b.Put<uint16_t>(PoseBlock::kPlatform, platform).Put<double>(PoseBlock::kTime, time).PutDoubles(PoseBlock::kPose,
                                                                                               pose, kLegs);
  Reply<kLegs * 8> reply;
  const int32_t r = Command(card, kPoseMove, b, &reply);
  if (r == 0) std::memcpy(legValues, reply.bytes, kLegs * sizeof(double));
  return r;
}

ZORVEX_API int32_t ECAT_McStewartPlatformShaker(uint16_t card, uint16_t platform, const double* values,
                                                double value) {
  if (int32_t r = CheckCard(card)) return r;
  if (!values) return kErrDataLength;
  Block<ShakerBlock::kBytes> b;
  b.Put<uint16_t>(ShakerBlock::kPlatform, platform)
      .Put<double>(ShakerBlock::kMode, kShakerMode)
      .PutDoubles(ShakerBlock::kValues, values, kLegs)
      .Put<double>(ShakerBlock::kLast, value);
  return Command(card, kShaker, b);
}

ZORVEX_API int32_t ECAT_McStewartPlatformShaker_Stop(uint16_t card, uint16_t platform, int32_t mode) {
  Block<ShakerBlock::kBytes> b;
  b.Put<uint16_t>(ShakerBlock::kPlatform, platform).Put<double>(ShakerBlock::kMode, static_cast<double>(mode));
  return Command(card, kShakerStop, b);
}

}  // extern "C"
