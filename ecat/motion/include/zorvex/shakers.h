// Motion-simulator effects the card lays over axes and groups: a shaking
// motion of a whole group (its per-axis values hold one double per member,
// as many as the host counts in the group; null answers -1018), a velocity
// move with a shake on one axis, and the buffet and impact effects.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

ZORVEX_API int32_t ECAT_McGroupMoveShaker(uint16_t card, uint16_t group, double first, const double* values,
                                          double second, double third);
ZORVEX_API int32_t ECAT_McGroupMoveShaker_Ex(uint16_t card, uint16_t group, double first, const double* values,
                                             double second, double third);
ZORVEX_API int32_t ECAT_McAxisMoveVelShaker(uint16_t card, uint16_t axis, double first, double second, int32_t value);
ZORVEX_API int32_t ECAT_McSetBuffetAmp(uint16_t card, uint16_t number, double amplitude);
ZORVEX_API int32_t ECAT_McSetBuffetFreq(uint16_t card, uint16_t number, double frequency);
ZORVEX_API int32_t ECAT_McSetBuffetGain(uint16_t card, uint16_t first, uint16_t second, double gain);
ZORVEX_API int32_t ECAT_McSetImpactGain(uint16_t card, uint16_t first, uint16_t second, double gain);
ZORVEX_API int32_t ECAT_McSetImpactFadeTime(uint16_t card, uint16_t first, uint16_t second, double time);
ZORVEX_API int32_t ECAT_McSetImpactFreq(uint16_t card, uint16_t first, uint16_t second, double frequency);
ZORVEX_API int32_t ECAT_McSetImpactDamp(uint16_t card, uint16_t first, uint16_t second, double damping);
ZORVEX_API int32_t ECAT_McSetImpact(uint16_t card, uint16_t impact);

#ifdef __cplusplus
}
#endif
