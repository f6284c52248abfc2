// Axis set-up files ("MotionConfig"): an XML file whose root "MotionConfig"
// holds one element per axis, in axis order, each holding its settings
// (SlaveNo, SubAxisNo, PPU, HomeMethod, HomeSpeedSW, HomeSpeedZR, HomeAcc,
// EncoderPPR, MotorPPR, DiLev, AccTime) as numbers. Every array holds 64
// entries; entries the file does not give keep what the caller put there.
// -1027: the file is missing, not well-formed, above 1 MiB, nested deeper
// than 16 or without an element; -1102: more than 64 axis elements; -1018:
// a null path or array.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// The first nine settings of each axis into the arrays, the number of axis
// elements into *count (0 for a root of another name, which answers 0; 64
// with -1102).
ZORVEX_API int32_t ECAT_OpenMotionConfig(const char* path, int16_t* count, int16_t* slaveNo, int16_t* subAxisNo,
                                        double* ppu, int32_t* homeMethod, double* homeSpeedSW, double* homeSpeedZR,
                                        double* homeAcc, int32_t* encoderPPR, int32_t* motorPPR);
// The same while holding the card's semaphore.
ZORVEX_API int32_t ECAT_OpenMotionConfigEx(uint16_t card, const char* path, int16_t* count, int16_t* slaveNo,
                                          int16_t* subAxisNo, double* ppu, int32_t* homeMethod, double* homeSpeedSW,
                                          double* homeSpeedZR, double* homeAcc, int32_t* encoderPPR,
                                          int32_t* motorPPR);
// Maps the axes of the file (ECAT_McInit with its slaves and sub-axes), then
// sends each further setting through its own export in document order; the
// first non-zero result ends the call. A root of another name gives -1027.
ZORVEX_API int32_t ECAT_McInit_Ex(uint16_t card, const char* path, int16_t* slaveNo, int16_t* subAxisNo,
                                 int16_t* count);

#ifdef __cplusplus
}
#endif
