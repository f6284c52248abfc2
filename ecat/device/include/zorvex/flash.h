// The card's flash and its FPGA configuration, written through the flash
// mailbox block by block, each block with a CRC-16/MODBUS the card checks.
// These work on a card opened either way (ECAT_OpenDevice or
// ECAT_OpenDeviceForFlash) and take no semaphore. Results as in zorvex.h,
// plus -1018 for a byte count outside 1..256 or missing bytes, -1025 for an
// FPGA file that cannot be opened and the flash hand-shake's -1401 .. -1408.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes `count` bytes to flash block `block` (flag non-zero: the flagged write).
ZORVEX_API int32_t ECAT_WriteDeviceFlash(uint16_t card, uint8_t block, uint8_t flag, uint16_t count,
                                         const uint8_t* bytes);
ZORVEX_API int32_t ECAT_ReadDeviceFlash(uint16_t card, uint8_t block, uint16_t count, uint8_t* bytes);
// Sends an FPGA configuration file ("C:\..." maps below the root folder;
// any other path is used as given).
ZORVEX_API int32_t ECAT_WriteDeviceXilinx(uint16_t card, const char* path);
// How much of the file the running (or last) download has sent, 0..100.
ZORVEX_API int32_t ECAT_GetDeviceXilinx_Process(uint16_t card, uint8_t* progress);

#ifdef __cplusplus
}
#endif
