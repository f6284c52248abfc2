// A slave's object dictionary (SDO, blocking and non-blocking), its process
// data (PDO images and their layout), its ESC registers and error counters.
// Results as in zorvex.h; -1018 for a PDO length out of range (checked
// before the card) or a null data array with a non-zero length.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Blocking SDO (1000 ms): a slave's refusal is the card's non-zero result
// with the SDO abort code in *abortCode.
ZORVEX_API int32_t ECAT_GetSlaveSdoObject(uint16_t card, uint16_t slave, uint16_t index, uint8_t subindex,
                                          uint16_t size, uint32_t* value, uint32_t* abortCode);
ZORVEX_API int32_t ECAT_SetSlaveSdoObject(uint16_t card, uint16_t slave, uint16_t index, uint8_t subindex,
                                          uint16_t size, uint32_t value, uint32_t* abortCode);

// Non-blocking SDO: a request answers 0 (taken), 1 (send it again later) or
// a negative code; once taken, its state query answers 1 while it runs,
// then 0 (done) or the negative code of the failed transfer.
ZORVEX_API int32_t ECAT_SlaveNonBlockSdoRequestRead(uint16_t card, uint16_t slave, uint16_t index,
                                                    uint8_t subindex, uint32_t requestWord);
ZORVEX_API int32_t ECAT_SlaveNonBlockSdoRequestReadState(uint16_t card, uint16_t slave, uint16_t size,
                                                         uint32_t* value);
ZORVEX_API int32_t ECAT_SlaveNonBlockSdoRequestWrite(uint16_t card, uint16_t slave, uint16_t index,
                                                     uint8_t subindex, uint16_t size, uint32_t data,
                                                     uint32_t requestWord);
ZORVEX_API int32_t ECAT_SlaveNonBlockSdoRequestWriteState(uint16_t card, uint16_t slave, uint16_t size);

// Register error counters.
ZORVEX_API int32_t ECAT_SlaveNonBlockRegErrReadRequest(uint16_t card, uint16_t slave, uint16_t arg);
ZORVEX_API int32_t ECAT_SlaveNonBlockRegErrReadState(uint16_t card, uint16_t slave, uint16_t arg,
                                                     uint8_t counters1[4], uint8_t counters2[4]);
ZORVEX_API int32_t ECAT_SlaveNonBlockRegErClrRequest(uint16_t card, uint16_t slave, uint16_t arg);
ZORVEX_API int32_t ECAT_SlaveNonBlockRegErrClrState(uint16_t card, uint16_t slave, uint16_t arg);

// ESC registers of 1 to 4 bytes; a refusal's error code in *errorCode.
ZORVEX_API int32_t ECAT_GetSlaveRegister(uint16_t card, uint16_t slave, uint16_t address, uint16_t length,
                                         uint32_t* value, uint8_t* errorCode);
ZORVEX_API int32_t ECAT_SetSlaveRegister(uint16_t card, uint16_t slave, uint16_t address, uint16_t length,
                                         uint32_t value, uint8_t* errorCode);
// Answers 0 and sends nothing, whatever its arguments.
ZORVEX_API int32_t ECAT_GetSlaveRegErr(uint16_t card, ...);

// Process data: at most 511 bytes at a byte offset of the slave's output
// (Rx) or input (Tx) image.
ZORVEX_API int32_t ECAT_SetSlaveRxPdoData(uint16_t card, uint16_t slave, uint16_t offset, uint16_t length,
                                          const void* data);
ZORVEX_API int32_t ECAT_SetSlaveRxPdoData_Ex(uint16_t card, uint16_t slave, uint16_t offset, uint16_t length,
                                             const void* data);
ZORVEX_API int32_t ECAT_GetSlaveRxPdoData(uint16_t card, uint16_t slave, uint16_t offset, uint16_t length,
                                          void* data);
ZORVEX_API int32_t ECAT_GetSlaveTxPdoData(uint16_t card, uint16_t slave, uint16_t offset, uint16_t length,
                                          void* data);
ZORVEX_API int32_t ECAT_GetSlaveRxPdoData_Ex(uint16_t card, uint16_t slave, uint16_t offset, uint16_t length,
                                             void* data);
ZORVEX_API int32_t ECAT_GetSlaveTxPdoData_Ex(uint16_t card, uint16_t slave, uint16_t offset, uint16_t length,
                                             void* data);
// The byte offset of PDO entry `entry` in the slave's image, and the two
// channel counts of its image.
ZORVEX_API int32_t ECAT_GetSlaveRxPdoOffset(uint16_t card, uint16_t slave, uint8_t entry, uint16_t* byteOffset);
ZORVEX_API int32_t ECAT_GetSlaveTxPdoOffset(uint16_t card, uint16_t slave, uint8_t entry, uint16_t* byteOffset);
ZORVEX_API int32_t ECAT_GetSlaveRxPdoChannel(uint16_t card, uint16_t slave, uint8_t* count1, uint8_t* count2);
ZORVEX_API int32_t ECAT_GetSlaveTxPdoChannel(uint16_t card, uint16_t slave, uint8_t* count1, uint8_t* count2);

// `count` bytes of the card's input process image, copied by the card
// driver (under the card's semaphore): 0, or 64233 when the driver refused.
ZORVEX_API int32_t ECAT_McGetPdo_Directly(uint16_t card, uint16_t count, void* buffer);

#ifdef __cplusplus
}
#endif
