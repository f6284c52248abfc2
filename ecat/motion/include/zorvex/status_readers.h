// Readers of axis and group state. Axis number 0xFFFF asks for all axes
// where a reader has that form: the plain readers then fill 64 entries, the
// _Ex readers as many as the axis map holds. The _Ex readers that the card
// answers in pulses divide by the axis's pulses per unit (1.0 for an axis
// above 63 or a factor of 0 or not finite). Outputs are written only when
// the answer is 0; a null output is skipped. Group counts from the card are
// held to 64 and to what the reply holds; a group above 7 counts 0.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Plain readers.
ZORVEX_API int32_t ECAT_McGetAxisState(uint16_t card, uint16_t axis, int32_t* state);
ZORVEX_API int32_t ECAT_McGetAxisLastError(uint16_t card, uint16_t axis, int32_t* error);
ZORVEX_API int32_t ECAT_McGetAxisDriveError(uint16_t card, uint16_t axis, int16_t* error);
ZORVEX_API int32_t ECAT_McGetAxisActualPos(uint16_t card, uint16_t axis, double* position);
ZORVEX_API int32_t ECAT_McGetAxisActualVel(uint16_t card, uint16_t axis, double* velocity);
ZORVEX_API int32_t ECAT_McGetAxisDI(uint16_t card, uint16_t axis, int32_t* inputs);
ZORVEX_API int32_t ECAT_McGetAxisCommandPos(uint16_t card, uint16_t axis, double* position);
ZORVEX_API int32_t ECAT_McGetAxisActualPosVel(uint16_t card, uint16_t axis, int32_t* position, int32_t* velocity);
// Motion state of an axis: 0 constant velocity, 1 accelerating, 2 decelerating.
ZORVEX_API int32_t ECAT_McGetAxisMotionState(uint16_t card, uint16_t axis, int32_t* state);
ZORVEX_API int32_t ECAT_McGetAxisHomeState(uint16_t card, uint16_t axis, int16_t* homed);
ZORVEX_API int32_t ECAT_McGetAxisActualTorque(uint16_t card, uint16_t axis, double* torque);
ZORVEX_API int32_t ECAT_McGetAxisCommandVel(uint16_t card, uint16_t axis, double* velocity);
ZORVEX_API int32_t ECAT_McGetAxisDI_zezaroz(uint16_t card, uint16_t axis, int32_t* inputs);
ZORVEX_API int32_t ECAT_McGetAxisHomeOffset_zezaroz(uint16_t card, uint16_t axis, double* offset);
ZORVEX_API int32_t ECAT_McGetGroupPauseState(uint16_t card, uint16_t group, int16_t* state);

// _Ex readers.
ZORVEX_API int32_t ECAT_McGetAxisState_Ex(uint16_t card, uint16_t axis, int32_t* state);
ZORVEX_API int32_t ECAT_McGetAxisLastError_Ex(uint16_t card, uint16_t axis, int32_t* error);
ZORVEX_API int32_t ECAT_McGetAxisDriveError_Ex(uint16_t card, uint16_t axis, int16_t* error);
ZORVEX_API int32_t ECAT_McGetAxisActualPos_Ex(uint16_t card, uint16_t axis, double* position);
ZORVEX_API int32_t ECAT_McGetAxisCommandPos_Ex(uint16_t card, uint16_t axis, double* position);
ZORVEX_API int32_t ECAT_McGetAxisActualVel_Ex(uint16_t card, uint16_t axis, double* velocity);
ZORVEX_API int32_t ECAT_McGetAxisDI_Ex(uint16_t card, uint16_t axis, int32_t* inputs);
ZORVEX_API int32_t ECAT_McGetAxisActualTorque_Ex(uint16_t card, uint16_t axis, double* torque);
ZORVEX_API int32_t ECAT_McGetAxisDI_zezaroz_Ex(uint16_t card, uint16_t axis, int32_t* inputs);
ZORVEX_API int32_t ECAT_McGetAxisCommandVel_Ex(uint16_t card, uint16_t axis, double* velocity);
ZORVEX_API int32_t ECAT_McGetAxisHomeOffset_zezaroz_Ex(uint16_t card, uint16_t axis, double* offset);
// One axis each, as the card answers the value.
ZORVEX_API int32_t ECAT_McGetAxisActualPos_Ex_D(uint16_t card, uint16_t axis, double* position);
ZORVEX_API int32_t ECAT_McGetAxisActualVel_Ex_D(uint16_t card, uint16_t axis, double* velocity);
ZORVEX_API int32_t ECAT_McGetAxisCommandPos_Ex_D(uint16_t card, uint16_t axis, double* position);
ZORVEX_API int32_t ECAT_McGetAxisMotionState_Ex(uint16_t card, uint16_t axis, int32_t* state);

// Pairs with a count in the reply (pulses, not scaled).
ZORVEX_API int32_t ECAT_McGetAxisActualPosVel_Ex(uint16_t card, uint16_t axis, int32_t* position, int32_t* velocity);
ZORVEX_API int32_t ECAT_McGetMotionRecordValue_Ex(uint16_t card, int32_t selector, uint16_t axis, int32_t* first,
                                                  int32_t* second);
ZORVEX_API int32_t ECAT_McGetMotionRecordValueEx_Ex(uint16_t card, int32_t selector, uint16_t a, uint16_t axis,
                                                    int32_t* first, int32_t* second, uint16_t* count);

// Groups.
ZORVEX_API int32_t ECAT_McGetGroupAxisState(uint16_t card, uint16_t group, int16_t* axes, int32_t* states,
                                            uint16_t* count);
ZORVEX_API int32_t ECAT_McGetGroupAxisCnt_Ex(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McGetGroupAxisState_Ex(uint16_t card, uint16_t group, int16_t* axes, int32_t* states,
                                               int16_t* count);
// `entries` is the room of the caller's array: beyond the group's axes it is filled with 0.0.
ZORVEX_API int32_t ECAT_McGetGroupAxesActualPos_Ex(uint16_t card, uint16_t group, double* values, uint16_t entries);
ZORVEX_API int32_t ECAT_McGetGroupAxesActualVel_Ex(uint16_t card, uint16_t group, double* values, uint16_t entries);
ZORVEX_API int32_t ECAT_McGetGroupAxesCommandPos_Ex(uint16_t card, uint16_t group, double* values, uint16_t entries);
ZORVEX_API int32_t ECAT_McGetGroupAxesCommandVel_Ex(uint16_t card, uint16_t group, double* values, uint16_t entries);

// Card-wide: the two positions of every mapped axis into the card's cache,
// and the direct status-read mode.
ZORVEX_API int32_t ECAT_McGetAxisPos_Ex(uint16_t card);
ZORVEX_API int32_t ECAT_McEnable_Directly(uint16_t card);
ZORVEX_API int32_t ECAT_McEnable_Directly_Ex(uint16_t card);

#ifdef __cplusplus
}
#endif
