// The EtherCAT network of a card: its state, one slave's identity, the
// card's operational task, and the chunked uploads and downloads of images,
// tables and logs. Results as in zorvex.h; -1018 for data lengths out of
// range or a card answer that does not fit the block.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// state: 1 Init, 2 Pre-Operational, 4 Safe-Operational, 8 Operational.
ZORVEX_API int32_t ECAT_GetDeviceState(uint16_t card, int32_t* errFlag, int32_t* word0, int32_t* state,
                                       int32_t* word2);
ZORVEX_API int32_t ECAT_GetDeviceStateEx(uint16_t card, int32_t* flag, int32_t* word0, int32_t* word1,
                                         int32_t* word3);
// name: room for at most 67 bytes and the terminating zero.
ZORVEX_API int32_t ECAT_GetSlaveInfo(uint16_t card, uint16_t slave, uint16_t* position, uint32_t* productCode,
                                     uint32_t* vendorId, uint32_t* word12, uint32_t* word16, uint8_t* byte24,
                                     uint32_t* word20, char* name);
ZORVEX_API int32_t ECAT_GetSlaveInfo_Ex(uint16_t card, uint16_t slave, uint16_t* position, uint32_t* productCode,
                                        uint32_t* vendorId, uint32_t* word12, uint32_t* word16, uint8_t* byte24,
                                        uint32_t* word20, char* name);

ZORVEX_API int32_t ECAT_StartDeviceOpTask(uint16_t card, uint16_t p1, uint8_t p2, uint32_t p3);
ZORVEX_API int32_t ECAT_StopDeviceOpTask(uint16_t card);

// Uploads: `length` bytes of `data` to the card from `offset`; `last` marks
// the call whose final block ends the image.
ZORVEX_API int32_t ECAT_UploadNetworkInfo(uint16_t card, uint16_t kind, uint32_t offset, const void* data,
                                          uint32_t length, uint8_t last);
ZORVEX_API int32_t ECAT_UploadFirmware(uint16_t card, uint32_t offset, const void* data, uint32_t length,
                                       uint8_t last);
ZORVEX_API int32_t ECAT_UpdateFirmware_(uint16_t card, uint32_t offset, const void* data, uint32_t length,
                                        uint8_t last);
ZORVEX_API int32_t ECAT_UploadEc_Generic(uint16_t card, uint32_t offset, const void* data, uint32_t length,
                                         uint8_t last);
ZORVEX_API int32_t ECAT_UploadEc_Master(uint16_t card, uint32_t offset, const void* data, uint32_t length,
                                        uint8_t last);
ZORVEX_API int32_t ECAT_Upload_Pellar(uint16_t card, uint32_t offset, const void* data, uint32_t length,
                                      uint8_t last);
ZORVEX_API int32_t ECAT_Upload_Pellarcard(uint16_t card, uint32_t offset, const void* data, uint32_t length,
                                          uint8_t last);
ZORVEX_API int32_t ECAT_UploadEc_Lib(uint16_t card, uint32_t offset, const void* data, uint32_t length,
                                     uint8_t last);
// A file for a slave by File access over EtherCAT. Mode 2 sends one block
// of at most 512 bytes; any other mode runs the upload loop, mode non-zero
// marking the final block.
ZORVEX_API int32_t ECAT_UploadFOE(uint16_t card, uint16_t slave, uint32_t offset, const void* data,
                                  uint32_t length, uint8_t mode);

// Downloads: *state 255 asks only the total size (into *size). Otherwise
// *size is the buffer's capacity (at least 512) and blocks arrive while a
// whole block still fits; then *size = bytes received, *info = the card's
// info word, *state = 1 when the card has no further data (call again to
// continue while it is 0).
ZORVEX_API int32_t ECAT_DownloadNetworkInfo(uint16_t card, uint16_t kind, uint32_t* info, void* buffer,
                                            uint32_t* size, uint8_t* state);
ZORVEX_API int32_t ECAT_DownloadSyslog(uint16_t card, uint16_t kind, uint32_t* info, void* buffer, uint32_t* size,
                                       uint8_t* state);

#ifdef __cplusplus
}
#endif
