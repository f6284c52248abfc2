// The card's motion record: recording on and off, its parameters, the
// values recorded, and the recorded log downloaded one block per call.
// Results as in zorvex/motion.h.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

ZORVEX_API int32_t ECAT_McSetMotionRecord(uint16_t card, uint16_t on);
ZORVEX_API int32_t ECAT_McGetMotionRecordState(uint16_t card, uint16_t* state, uint32_t* count);
ZORVEX_API int32_t ECAT_McSetMotionRecordParam(uint16_t card, uint16_t p1, uint16_t p2);
ZORVEX_API int32_t ECAT_McGetMotionRecordParam(uint16_t card, uint16_t* p1, uint16_t* p2);
ZORVEX_API int32_t ECAT_McClearMotionRecord(uint16_t card);
// Axis 0xFFFF fills 64 entries of each array, any other axis one.
ZORVEX_API int32_t ECAT_McGetMotionRecordValue(uint16_t card, uint32_t index, uint16_t axis, float* valuesA,
                                               float* valuesB);
// At most 64 entries of each array, as many as *count tells.
ZORVEX_API int32_t ECAT_McGetMotionRecordValueEx(uint16_t card, uint32_t index, uint16_t p, uint16_t axis,
                                                 uint32_t* valuesA, uint32_t* valuesB, uint16_t* count);
// *state 255 asks only the size (into *length). Otherwise one block of at
// most 512 bytes from *position into `buffer` (room for 512): *length its
// bytes, *position where the next block starts, *state the last-block flag.
ZORVEX_API int32_t ECAT_DownloadMotionLog(uint16_t card, uint32_t* position, void* buffer, uint32_t* length,
                                          uint8_t* state);

#ifdef __cplusplus
}
#endif
