// Services the card runs for one slave: TxPDO capture buffers and the
// QK520 capture module, analog-input filters, the copy of inputs to
// outputs, slave numbering, aliases and state, the array compare table and
// settings saves through SDO, the encoder's index-latch buffer and
// multi-channel module reads. Results as in zorvex.h; -1017 for an index,
// channel, point or count out of range (before any command); outputs are
// written only on result 0 and null outputs are skipped.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// TxPDO capture buffers.
ZORVEX_API int32_t ECAT_SetTxPdoBufParam(uint16_t card, uint16_t index, uint16_t slave, uint16_t offset,
                                         uint16_t size, uint16_t last);
ZORVEX_API int32_t ECAT_GetTxPdoBufParam(uint16_t card, uint16_t index, uint16_t* slave, uint16_t* offset,
                                         uint16_t* size, uint16_t* last);
ZORVEX_API int32_t ECAT_SetTxPdoBufEnable(uint16_t card, uint16_t index, uint16_t enable);
ZORVEX_API int32_t ECAT_GetTxPdoBufEnable(uint16_t card, uint16_t index, uint16_t* enable);
// data: room for `length` bytes (at most 516 are written).
ZORVEX_API int32_t ECAT_GetTxPdoBufValue(uint16_t card, uint16_t index, void* data, uint16_t length,
                                         uint16_t* count);
// data: room for `wanted` samples; at most that many are written.
ZORVEX_API int32_t ECAT_GetTxPdoBufValue_Ex(uint16_t card, uint16_t index, uint16_t wanted, int32_t* data,
                                            uint16_t* count);
ZORVEX_API int32_t ECAT_GetTxPdoBufCount(uint16_t card, uint16_t index, uint16_t* count);
// data: room for `wanted` samples from the stream position `start`.
ZORVEX_API int32_t ECAT_GetTxPdoBufValue_Ex_(uint16_t card, uint16_t start, uint16_t wanted, int32_t* data,
                                             uint16_t* count, uint16_t* next);

// The QK520 capture module: module i uses the capture buffers 5i .. 5i+4.
ZORVEX_API int32_t ECAT_SetQK520_Param(uint16_t card, uint16_t modules, const uint16_t* slaves);
// data: 2560 bytes per module (five buffers of 128 samples).
ZORVEX_API int32_t ECAT_GetQK520_Data(uint16_t card, uint16_t modules, uint8_t* data, uint16_t* samples);
// data: 5 x modules rows of 128 samples.
ZORVEX_API int32_t ECAT_GetQK520_Data_Ex(uint16_t card, uint16_t modules, int32_t* data, uint16_t* samples);
ZORVEX_API int32_t ECAT_GetQK520_Data_SAN(uint16_t card, uint16_t modules, int32_t* data, uint16_t* samples);

// Analog-input filters.
ZORVEX_API int32_t ECAT_SetAiFilterParam(uint16_t card, uint16_t index, uint16_t p1, uint16_t p2, uint16_t p3,
                                         uint16_t last);
ZORVEX_API int32_t ECAT_GetAiFilterParam(uint16_t card, uint16_t index, uint16_t* p1, uint16_t* p2, uint16_t* p3,
                                         uint16_t* last);
ZORVEX_API int32_t ECAT_SetAiFilterEnable(uint16_t card, uint16_t index, uint16_t enable);
ZORVEX_API int32_t ECAT_GetAiFilterEnable(uint16_t card, uint16_t index, uint16_t* enable);
ZORVEX_API int32_t ECAT_SetAiFilterFreq(uint16_t card, uint16_t index, uint16_t channel, double hz);
ZORVEX_API int32_t ECAT_GetAiFilterFreq(uint16_t card, uint16_t index, uint16_t channel, double* hz);
ZORVEX_API int32_t ECAT_GetAiFilterOutput(uint16_t card, uint16_t index, int32_t* value);

// Copy of input process data to outputs: three (input, output) pairs.
ZORVEX_API int32_t ECAT_SetPdoInToOutParam(uint16_t card, uint16_t index, uint16_t in1, uint16_t in2, uint16_t in3,
                                           uint16_t out1, uint16_t out2, uint16_t out3);
// a = in1, b = in2, c = out1, d = out2, e = in3, f = out3.
ZORVEX_API int32_t ECAT_GetPdoInToOutParam(uint16_t card, uint16_t index, uint16_t* a, uint16_t* b, uint16_t* c,
                                           uint16_t* d, uint16_t* e, uint16_t* f);
ZORVEX_API int32_t ECAT_SetPdoInToOutCoeff(uint16_t card, uint16_t index, float k1, float k2);
ZORVEX_API int32_t ECAT_GetPdoInToOutCoeff(uint16_t card, uint16_t index, float* k1, float* k2);
ZORVEX_API int32_t ECAT_SetPdoInToOutEnable(uint16_t card, uint16_t index, uint16_t enable);
ZORVEX_API int32_t ECAT_GetPdoInToOutEnable(uint16_t card, uint16_t index, uint16_t* enable);

// Numbering, aliases and state.
ZORVEX_API int32_t ECAT_SetSlaveAlias(uint16_t card, uint16_t slave, uint16_t alias);
ZORVEX_API int32_t ECAT_GetSlaveSwAlias(uint16_t card, uint16_t slave, uint16_t* alias);
ZORVEX_API int32_t ECAT_SetSlaveNoType(uint16_t card, uint16_t type);
ZORVEX_API int32_t ECAT_GetSlaveNoType(uint16_t card, uint16_t* type);
ZORVEX_API int32_t ECAT_GetSlavePos(uint16_t card, uint16_t slave, uint16_t* position);
ZORVEX_API int32_t ECAT_GetSlaveNo(uint16_t card, uint16_t position, uint16_t* slave);
ZORVEX_API int32_t ECAT_SetSlaveState(uint16_t card, uint16_t slave, uint16_t state);

// The encoder's index-latch buffer: data has room for `max` samples (at most 128 are written).
ZORVEX_API int32_t ECAT_GetSlaveEncIdxLatchBuffer(uint16_t card, uint16_t slave, uint16_t channel, uint32_t max,
                                                  uint32_t* count, int32_t* data);
// Up to 16 channels of a module in volts.
ZORVEX_API int32_t ECAT_GetSlaveAiVoltData_Ex(uint16_t card, uint16_t slave, uint16_t channels, double* volts);
// Value set n of an M8R40 module; -1029 while its input is not ready.
ZORVEX_API int32_t ECAT_Get_M8R40(uint16_t card, uint16_t slave, uint16_t n, uint8_t* a, uint8_t* b, int32_t* c,
                                  int32_t* d);

// The array compare table of an encoder module: 200 points per channel 0 or 1.
ZORVEX_API int32_t ECAT_SetSlaveArrCmpPos(uint16_t card, uint16_t slave, uint16_t channel, uint8_t point,
                                          int32_t position);
ZORVEX_API int32_t ECAT_GetSlaveArrCmpPos(uint16_t card, uint16_t slave, uint16_t channel, uint8_t point,
                                          int32_t* position);
ZORVEX_API int32_t ECAT_SetSlaveArrCmpEnable(uint16_t card, uint16_t slave, uint16_t channel, uint8_t point,
                                             uint8_t enable);
ZORVEX_API int32_t ECAT_GetSlaveArrCmpEnable(uint16_t card, uint16_t slave, uint16_t channel, uint8_t point,
                                             uint8_t* enable);
ZORVEX_API int32_t ECAT_SetSlaveArrCmpEndIdx(uint16_t card, uint16_t slave, uint16_t channel, uint16_t last);
ZORVEX_API int32_t ECAT_GetSlaveArrCmpEndIdx(uint16_t card, uint16_t slave, uint16_t channel, uint16_t* last);

// Settings saves of a slave: the array compare table, and the whole
// EEPROM (-1028 for a slave it does not know, -1039 when the slave refuses
// to store in its present state, -1048 when the store is not confirmed).
ZORVEX_API int32_t ECAT_SetSlaveSaveArrCmpData(uint16_t card, uint16_t slave);
ZORVEX_API int32_t ECAT_SaveSlaveEEPROM(uint16_t card, uint16_t slave);

#ifdef __cplusplus
}
#endif
