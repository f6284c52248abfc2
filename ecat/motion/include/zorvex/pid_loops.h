// The PID loops the card runs: each takes its process variable from a
// slave module's input and writes its control output to a slave module's
// output. The setters write one part of a loop's record, the getters read
// a part of it or the loop's live values. The card answers a loop it does
// not have with its own result. Results as in zorvex/motion.h.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

ZORVEX_API int32_t ECAT_PidSetSetPointValue(uint16_t card, uint32_t loop, double sp);
ZORVEX_API int32_t ECAT_PidSetParameter(uint16_t card, uint32_t loop, double k1, double k2, double k3);
ZORVEX_API int32_t ECAT_PidSetStatus(uint16_t card, uint32_t loop, uint8_t status);
ZORVEX_API int32_t ECAT_PidSetSimulateMode(uint16_t card, uint32_t loop, uint8_t mode);
ZORVEX_API int32_t ECAT_PidSetSampleTime(uint16_t card, uint32_t loop, uint32_t time);
ZORVEX_API int32_t ECAT_PidSetProcessVariableModule(uint16_t card, uint32_t loop, uint16_t w1, uint16_t w2,
                                                    uint16_t w3, double d1, double d2);
ZORVEX_API int32_t ECAT_PidSetControlOutputModule(uint16_t card, uint32_t loop, uint16_t w1, uint16_t w2,
                                                  uint16_t w3, double d1, double d2, double d3, double d4);

ZORVEX_API int32_t ECAT_PidGetControlOutputValue(uint16_t card, uint32_t loop, double* op);
ZORVEX_API int32_t ECAT_PidGetParameter(uint16_t card, uint32_t loop, double* k1, double* k2, double* k3);
ZORVEX_API int32_t ECAT_PidGetStatus(uint16_t card, uint32_t loop, uint8_t* status);
ZORVEX_API int32_t ECAT_PidGetSimulateMode(uint16_t card, uint32_t loop, uint8_t* mode);
ZORVEX_API int32_t ECAT_PidGetSampleTime(uint16_t card, uint32_t loop, uint32_t* time);
ZORVEX_API int32_t ECAT_PidGetProcessVariableModule(uint16_t card, uint32_t loop, uint16_t* w1, uint16_t* w2,
                                                    uint16_t* w3, double* d1, double* d2);
ZORVEX_API int32_t ECAT_PidGetControlOutputModule(uint16_t card, uint32_t loop, uint16_t* w1, uint16_t* w2,
                                                  uint16_t* w3, double* d1, double* d2, double* d3, double* d4);
ZORVEX_API int32_t ECAT_PidGetProcessVariable(uint16_t card, uint32_t loop, double* pv);
ZORVEX_API int32_t ECAT_PidGetSimulateFeedback(uint16_t card, uint32_t loop, double* fb);
ZORVEX_API int32_t ECAT_PidGetSetPointValue(uint16_t card, uint32_t loop, double* sp);
ZORVEX_API int32_t ECAT_PidGet_Sp_Err_Op_Pv(uint16_t card, uint32_t loop, double* sp, double* err, double* op,
                                            double* pv);

#ifdef __cplusplus
}
#endif
