// The card's path buffer of a group: segments filled ahead of time, then run
// as one move. Data (512 bytes) and the two vectors (3 and 5 doubles) are
// nullable: not set when adding or setting, not copied when reading.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

ZORVEX_API int32_t ECAT_McAddPathData(uint16_t card, uint16_t group, uint32_t value, uint8_t type, const void* data,
                                      const double* first, const double* second);
ZORVEX_API int32_t ECAT_McSetPathData(uint16_t card, uint16_t group, uint16_t index, uint32_t value, uint8_t type,
                                      const void* data, const double* first, const double* second);
// `value` and `type` are required.
ZORVEX_API int32_t ECAT_McGetPathData(uint16_t card, uint16_t group, uint16_t index, uint32_t* value, uint8_t* type,
                                      void* data, double* first, double* second);
ZORVEX_API int32_t ECAT_McClearPathData(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McGetPathDataSize(uint16_t card, uint16_t group, uint16_t* size);
ZORVEX_API int32_t ECAT_McGroupMovePath(uint16_t card, uint16_t group, uint16_t firstValue, uint8_t firstByte,
                                        uint16_t secondValue, uint8_t secondByte);

#ifdef __cplusplus
}
#endif
