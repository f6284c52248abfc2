// The card's own inputs and outputs, its two encoder inputs, its two
// position-compare trigger outputs, its emergency input and the jog
// handwheel (manual pulse generator) that turns encoder 0 into jog commands.
// Results as in zorvex.h; -1104 for a channel above 1, -1018 for a compare
// count above 0x7FFFFFFF (the count word's 31 bits), -1109 for more than 6
// handwheel axes, -1101 when the handwheel worker does not stop in time (or
// cannot start: the process may start no more threads).
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Digital I/O: 13 inputs and outputs on a model 301 card, 8 otherwise. Bit
// numbers are taken modulo 32.
ZORVEX_API int32_t ECAT_GetDeviceDI(uint16_t card, uint32_t* inputs);
ZORVEX_API int32_t ECAT_GetDeviceDIBit(uint16_t card, uint32_t bit, uint32_t* on);
ZORVEX_API int32_t ECAT_GetDeviceDO(uint16_t card, uint32_t* outputs);
ZORVEX_API int32_t ECAT_GetDeviceDOBit(uint16_t card, uint32_t bit, uint32_t* on);
ZORVEX_API int32_t ECAT_SetDeviceDO(uint16_t card, uint32_t outputs);
ZORVEX_API int32_t ECAT_SetDeviceDOBit(uint16_t card, uint32_t bit, int32_t on);

// Encoders (channel 0 or 1): properties A (2 bits), B (1 bit), C (8 bits).
ZORVEX_API int32_t ECAT_SetDeviceEncProperty(uint16_t card, uint16_t channel, uint8_t a, uint8_t b, uint8_t c);
ZORVEX_API int32_t ECAT_GetDeviceEncProperty(uint16_t card, uint16_t channel, uint8_t* a, uint8_t* b, uint8_t* c);
ZORVEX_API int32_t ECAT_GetDeviceEncCount(uint16_t card, uint16_t channel, uint32_t* count);
ZORVEX_API int32_t ECAT_GetDeviceEnCount(uint16_t card, uint16_t channel, uint32_t* count);
ZORVEX_API int32_t ECAT_ResetDeviceEncCount(uint16_t card, uint16_t channel);

// Compare triggers (channel 0 or 1): the pulse setting (31 bits) and the
// output kind 1..3 (0: none), single or continuous compare data.
ZORVEX_API int32_t ECAT_SetDeviceCmpTrigProperty(uint16_t card, uint16_t channel, uint32_t setting, uint8_t kind);
ZORVEX_API int32_t ECAT_GetDeviceCmpTrigProperty(uint16_t card, uint16_t channel, uint32_t* setting,
                                                 uint8_t* kind);
ZORVEX_API int32_t ECAT_SetDeviceCmpTrigData(uint16_t card, uint16_t channel, int32_t position);
ZORVEX_API int32_t ECAT_SetDeviceContCmpTrigData(uint16_t card, uint16_t channel, int32_t start, int32_t interval,
                                                 uint32_t count, uint8_t continuous);

// Emergency input: six settings, its status, and the signal raised by software.
ZORVEX_API int32_t ECAT_SetDeviceEmg(uint16_t card, uint8_t a, uint8_t b, uint8_t c, uint16_t d, uint16_t e,
                                     uint8_t f);
ZORVEX_API int32_t ECAT_GetDeviceEmg(uint16_t card, uint8_t* a, uint8_t* b, uint8_t* c, uint16_t* d, uint16_t* e,
                                     uint8_t* f);
ZORVEX_API int32_t ECAT_GetDeviceEmgStatus(uint16_t card, uint8_t* status);
ZORVEX_API int32_t ECAT_SetDeviceEmgSoftSig(uint16_t card);

// Jog handwheel: inputs 0..n-1 select the axes of the list (null: axes 0..3),
// inputs 7..9 the multiplier; the worker jogs the selected axis by the
// counts of encoder 0.
ZORVEX_API int32_t ECAT_SetDeviceMPG(uint16_t card, uint8_t enable, const uint16_t* axes, uint16_t count);
ZORVEX_API int32_t ECAT_GetDeviceMPG(uint16_t card, uint8_t* running, uint16_t* axes, uint16_t* count);

#ifdef __cplusplus
}
#endif
