// The channels of I/O slaves through the card: digital words and bits,
// analog outputs and inputs, encoder, latch and compare-trigger channels,
// and the Lurec470 analog-input module, whose readings the library scales.
// Results as in zorvex.h; outputs are written only on result 0 and null
// outputs are skipped.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Digital inputs and outputs of one slave (a word, or one bit of it).
ZORVEX_API int32_t ECAT_GetSlaveDI(uint16_t card, uint16_t slave, uint32_t* value);
ZORVEX_API int32_t ECAT_GetSlaveDIBit(uint16_t card, uint16_t slave, uint16_t bit, uint32_t* value);
ZORVEX_API int32_t ECAT_GetSlaveDO(uint16_t card, uint16_t slave, uint32_t* value);
ZORVEX_API int32_t ECAT_GetSlaveDOBit(uint16_t card, uint16_t slave, uint16_t bit, uint32_t* value);
ZORVEX_API int32_t ECAT_SetSlaveDO(uint16_t card, uint16_t slave, uint32_t value);
ZORVEX_API int32_t ECAT_SetSlaveDOBit(uint16_t card, uint16_t slave, uint16_t bit, uint32_t value);

// Analog channels: a range code, a raw value or volts (milliamperes for inputs).
ZORVEX_API int32_t ECAT_SetSlaveAoProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t range);
ZORVEX_API int32_t ECAT_GetSlaveAoProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t* range);
ZORVEX_API int32_t ECAT_SetSlaveAoRawData(uint16_t card, uint16_t slave, uint16_t channel, uint16_t raw);
ZORVEX_API int32_t ECAT_SetSlaveAoVoltData(uint16_t card, uint16_t slave, uint16_t channel, double volts);
ZORVEX_API int32_t ECAT_GetSlaveAoRawData(uint16_t card, uint16_t slave, uint16_t channel, uint16_t* raw);
ZORVEX_API int32_t ECAT_GetSlaveAoVoltData(uint16_t card, uint16_t slave, uint16_t channel, double* volts);
ZORVEX_API int32_t ECAT_SetSlaveAiProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t range);
ZORVEX_API int32_t ECAT_GetSlaveAiProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t* range);
ZORVEX_API int32_t ECAT_GetSlaveAiRawData(uint16_t card, uint16_t slave, uint16_t channel, uint16_t* raw);
ZORVEX_API int32_t ECAT_GetSlaveAiVoltData(uint16_t card, uint16_t slave, uint16_t channel, double* volts);
ZORVEX_API int32_t ECAT_GetSlaveAimAData(uint16_t card, uint16_t slave, uint16_t channel, double* milliamps);

// Encoder, latch and compare-trigger channels (each waits at most 200 ms).
ZORVEX_API int32_t ECAT_SetSlaveEncProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t p1, uint8_t p2,
                                            uint8_t p3);
ZORVEX_API int32_t ECAT_GetSlaveEncProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t* p1,
                                            uint8_t* p2, uint8_t* p3);
ZORVEX_API int32_t ECAT_GetSlaveEncCount(uint16_t card, uint16_t slave, uint16_t channel, int32_t* count);
ZORVEX_API int32_t ECAT_ResetSlaveEncCount(uint16_t card, uint16_t slave, uint16_t channel);
ZORVEX_API int32_t ECAT_SetSlaveEncIdxLatchProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                    uint8_t property);
ZORVEX_API int32_t ECAT_GetSlaveEncIdxLatchProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                    uint8_t* property);
ZORVEX_API int32_t ECAT_GetSlaveEncIdxLatchCnt(uint16_t card, uint16_t slave, uint16_t channel, int32_t* count);
ZORVEX_API int32_t ECAT_SetSlaveEncCount(uint16_t card, uint16_t slave, uint16_t channel, int32_t count);
ZORVEX_API int32_t ECAT_ResetSlaveEncIdxLatchCnt(uint16_t card, uint16_t slave, uint16_t channel);
ZORVEX_API int32_t ECAT_SetSlaveEncExtLatchProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t p1,
                                                    uint8_t p2, uint8_t p3);
ZORVEX_API int32_t ECAT_GetSlaveEncExtLatchProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t* p1,
                                                    uint8_t* p2, uint8_t* p3);
ZORVEX_API int32_t ECAT_GetSlaveEncExtLatchCnt(uint16_t card, uint16_t slave, uint16_t channel, int32_t* count1,
                                               int32_t* count2);
ZORVEX_API int32_t ECAT_ResetSlaveEncExtLatchCnt(uint16_t card, uint16_t slave, uint16_t channel);
ZORVEX_API int32_t ECAT_SetSlaveCmpTrigProperty(uint16_t card, uint16_t slave, uint16_t channel, uint16_t property);
ZORVEX_API int32_t ECAT_GetSlaveCmpTrigProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                uint16_t* property);
ZORVEX_API int32_t ECAT_SetSlaveCmpTrigData(uint16_t card, uint16_t slave, uint16_t channel, int32_t data);
ZORVEX_API int32_t ECAT_SetSlaveContCmpTrigData(uint16_t card, uint16_t slave, uint16_t channel, int32_t start,
                                                int32_t second, uint8_t property);
ZORVEX_API int32_t ECAT_SetSlaveArrCmpTrig(uint16_t card, uint16_t slave, uint16_t channel);
ZORVEX_API int32_t ECAT_SetSlaveEncIdxLatchBufferEnable(uint16_t card, uint16_t slave, uint16_t channel,
                                                        uint8_t enable);
ZORVEX_API int32_t ECAT_GetSlaveEncIdxLatchBufferEnable(uint16_t card, uint16_t slave, uint16_t channel,
                                                        uint8_t* enable);
ZORVEX_API int32_t ECAT_ResetSlaveEncIdxLatchBuffer(uint16_t card, uint16_t slave, uint16_t channel);

// The Lurec470 analog-input module: range codes 0..10 set and read by SDO
// (a refusal's abort code in *abortCode); volts are the reading scaled by
// the range last set or read for the slave's position (-1017 for a
// position beyond the 512 the library keeps); -1029 while the module's
// input is not ready.
ZORVEX_API int32_t ECAT_Set_Lurec470_AiProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t range,
                                                uint32_t* abortCode);
ZORVEX_API int32_t ECAT_Get_Lurec470_AiProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t* range,
                                                uint32_t* abortCode);
ZORVEX_API int32_t ECAT_Get_Lurec470_AiRawData(uint16_t card, uint16_t slave, uint16_t channel, int16_t* raw);
ZORVEX_API int32_t ECAT_Get_Lurec470_AiVoltData(uint16_t card, uint16_t slave, uint16_t channel, double* volts);

#ifdef __cplusplus
}
#endif
