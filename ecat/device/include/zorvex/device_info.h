// What library and card a program talks to, and the card's heartbeat
// supervision. Results as in zorvex.h.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// The library's version "a.b.c.d" into a 512-byte buffer (zeroed first), or
// with a null buffer its size (512) into *size. Always 0.
ZORVEX_API int32_t ECAT_GetDllVersion(char* text, uint16_t* size);
// The firmware's version text into a 255-byte buffer (zeroed first; at most
// 254 characters and the terminating zero), or with a null buffer its size
// (255) into *size.
ZORVEX_API int32_t ECAT_GetFirmwareVersion(uint16_t card, char* text, uint16_t* size);
// The card's serial number, two words.
ZORVEX_API int32_t ECAT_GetDeviceSerialNo(uint16_t card, uint32_t serial[2]);
ZORVEX_API int32_t ECAT_GetProcessTime(uint16_t card, double* time);
ZORVEX_API int32_t ECAT_SetHeartBeat(uint16_t card, int32_t value);
ZORVEX_API int32_t ECAT_SetHeartBeatStatus(uint16_t card, int32_t status);
// The card number that the card's ID switch gives.
ZORVEX_API int32_t ECAT_GetDeviceCardID(uint16_t card, uint8_t* id);

#ifdef __cplusplus
}
#endif
