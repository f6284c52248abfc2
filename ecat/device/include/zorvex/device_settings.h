// Card-wide settings and diagnostics: the firmware's debug text and level,
// its virtual and working-counter modes, polling, alias source, slave-count
// and operational checks, the FPGA version, raw words of the register
// window and an on-board compare channel switched off. Results as in zorvex.h.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// The firmware's debug text, 256 bytes into `text`, copied whenever the card
// answered (also with a non-zero result, which is returned).
ZORVEX_API int32_t ECAT_GetDebugMsg(uint16_t card, char* text);
ZORVEX_API int32_t ECAT_DebugLevel(uint16_t card);
ZORVEX_API int32_t ECAT_McSetPellarVir(uint16_t card, uint16_t mode);
ZORVEX_API int32_t ECAT_McGetPellarVir(uint16_t card, uint16_t* mode);
ZORVEX_API int32_t ECAT_SetDeviceIgnoreWC(uint16_t card, uint8_t ignore);
ZORVEX_API int32_t ECAT_GetDeviceIgnoreWC(uint16_t card, uint8_t* ignore);
ZORVEX_API int32_t ECAT_SetIghVir(uint16_t card, uint16_t mode);
ZORVEX_API int32_t ECAT_GetIghVir(uint16_t card, uint16_t* mode);
ZORVEX_API int32_t ECAT_SetStepperCompact(uint16_t card, uint16_t compact);
ZORVEX_API int32_t ECAT_GetStepperCompact(uint16_t card, uint16_t* compact);
ZORVEX_API int32_t ECAT_SetPollingTime(uint16_t card, uint32_t time);
ZORVEX_API int32_t ECAT_SetAliasSource(uint16_t card, uint32_t source);
// Any non-zero `enable` switches the check on (the card is sent 1).
ZORVEX_API int32_t ECAT_SetCheckSlaveCnt(uint16_t card, int32_t enable);
ZORVEX_API int32_t ECAT_CheckOP_Requirement(uint16_t card, uint16_t value);
// The state of the last file transfer to a slave (ECAT_UploadFOE).
ZORVEX_API int32_t ECAT_GetFoEState(uint16_t card, uint16_t* state);

// The register window, under the card's semaphore. The FPGA version is the
// upper half of register word 4. A raw word's offset is a multiple of 4
// inside the 4096-byte window, else -1017 with nothing read or written.
ZORVEX_API int32_t ECAT_GetDeviceXilinxVer(uint16_t card, uint16_t* version);
ZORVEX_API int32_t ECAT_SetDeviceBar0(uint16_t card, uint32_t offset, uint32_t value);
ZORVEX_API int32_t ECAT_GetDeviceBar0(uint16_t card, uint32_t offset, uint32_t* value);
// Clears the enable bit (31) of on-board compare channel 0 or 1 (else -1104).
ZORVEX_API int32_t ECAT_SetDeviceCmpDisable(uint16_t card, uint16_t channel);

#ifdef __cplusplus
}
#endif
