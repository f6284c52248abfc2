// A six-legged motion platform: described to the card once (by its design
// values, or by its joints), then moved by poses of its top. The platform
// geometry is kept per card; -1130 answers a platform that cannot be built
// (a leg shorter than the radii differ, a value that is not finite) before
// anything is kept or sent, and the reader while no set-up was taken.
// Arrays hold six doubles, one per leg; null ones answer -1018.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// By design values: base radius, base pair separation (degrees), top
// radius, top pair separation (degrees), leg length, leg value.
ZORVEX_API int32_t ECAT_McSetStewartPlatform_M1(uint16_t card, double baseRadius, double baseSeparation,
                                                double topRadius, double topSeparation, double legLength,
                                                double legValue);
// By joints: base x, base y, top x, top y, the neutral height and leg values
// (`reserved` is not read).
ZORVEX_API int32_t ECAT_McSetStewartPlatform_M2(uint16_t card, const double* baseX, const double* baseY,
                                                const double* topX, const double* topY, double neutralHeight,
                                                int32_t reserved, const double* legValues);
// The design values of the last first form, with the first leg's length and value.
ZORVEX_API int32_t ECAT_McGetStewartPlatform_M1(uint16_t card, double* baseRadius, double* baseSeparation,
                                                double* topRadius, double* topSeparation, double* legLength,
                                                double* legValue);
// A pose of the top (x, y, z from the neutral height, roll, pitch, yaw in
// degrees) reached in `time`; the card answers the six leg values.
ZORVEX_API int32_t ECAT_McStewartPlatformMoveAbs_PT(uint16_t card, uint16_t platform, const double* pose,
                                                    double* legValues, double time);
ZORVEX_API int32_t ECAT_McStewartPlatformShaker(uint16_t card, uint16_t platform, const double* values, double value);
ZORVEX_API int32_t ECAT_McStewartPlatformShaker_Stop(uint16_t card, uint16_t platform, int32_t mode);

#ifdef __cplusplus
}
#endif
