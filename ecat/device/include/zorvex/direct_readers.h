// Readers that take axis and slave values straight from the card's status
// ring, without a command, for callers that poll faster than a transaction
// allows; and the slave map that tells the card which slaves' words to
// publish there. Results as in zorvex.h, plus -1140 while the direct mode
// (ECAT_McEnable_Directly) or the slave map is not set, -1104 for an axis
// out of range and -1005 for a map longer than its form holds.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Axis readers: one axis, or axis 0xFFFF for one value per mapped axis.
ZORVEX_API int32_t ECAT_McGetAxisActualPos_Directly(uint16_t card, uint16_t axis, double* pos);
ZORVEX_API int32_t ECAT_McGetAxisCommandPos_Directly(uint16_t card, uint16_t axis, double* pos);
ZORVEX_API int32_t ECAT_McGetAxisState_Directly(uint16_t card, uint16_t axis, int32_t* state);
ZORVEX_API int32_t ECAT_McGetAxisDI_zezaroz_Directly(uint16_t card, uint16_t axis, int32_t* di);
ZORVEX_API int32_t ECAT_McGetAxisDI_Directly(uint16_t card, uint16_t axis, int32_t* di);
ZORVEX_API int32_t ECAT_McGetTEST_Directly(uint16_t card, uint16_t axis, int32_t* value);

// The slave map: at most 32 entries of 32-bit words, or 64 of 16-bit words.
// Kind 0 publishes the slave's input word, kind 1 its output word.
ZORVEX_API int32_t ECAT_SetSlaveDIMap(uint16_t card, uint16_t count, const uint16_t* slaves, const uint16_t* kinds);
ZORVEX_API int32_t ECAT_SetSlaveDIMap_16bit(uint16_t card, uint16_t count, const uint16_t* slaves,
                                            const uint16_t* second, const uint16_t* kinds);

// Slave readers over the map.
ZORVEX_API int32_t ECAT_GetSlaveDI_Directly(uint16_t card, uint16_t slave, uint32_t* di);
ZORVEX_API int32_t ECAT_GetSlaveDIBit_Directly(uint16_t card, uint16_t slave, uint32_t bit, uint32_t* value);
ZORVEX_API int32_t ECAT_GetSlaveDO_Directly(uint16_t card, uint16_t slave, uint32_t* out);
ZORVEX_API int32_t ECAT_GetSlaveDOBit_Directly(uint16_t card, uint16_t slave, uint32_t bit, uint32_t* value);
// The map's words of the 16-bit form, one u16 per entry in map order.
ZORVEX_API int32_t ECAT_GetSlaveDI_Directly_16bit(uint16_t card, void* words);

// Keeps two words in the card record; nothing else reads them.
ZORVEX_API int32_t ECAT_McSetAxisPos_Ex_TimeOut(uint16_t card, uint32_t a, uint32_t b);

#ifdef __cplusplus
}
#endif
