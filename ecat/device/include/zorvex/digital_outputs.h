// The digital-output words of many slaves in one command, the output list
// the card keeps, its preset queue, and the preset file that saves a list
// of presets and loads it back into the queue. Results as in zorvex.h;
// -1005 for more entries than a command holds (32 slaves, 64 list entries,
// 512 presets), sent nothing; -1018 for a missing array that a count asks for.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

ZORVEX_API int32_t ECAT_SetMultiSlaveDO(uint16_t card, const uint16_t* slaves, const uint32_t* values, uint16_t count);
// The words of `count` slaves into `values` (skipped when null).
ZORVEX_API int32_t ECAT_GetMultiSlaveDO(uint16_t card, const uint16_t* slaves, uint32_t* values, uint16_t count);
ZORVEX_API int32_t ECAT_SetMultiSlaveDO_AutoOff(uint16_t card, const uint16_t* slaves, const uint32_t* values,
                                                const uint32_t* second, const uint32_t* third, uint16_t count);
ZORVEX_API int32_t ECAT_SetMultiSlaveDO_Ex(uint16_t card, const uint16_t* slaves, const uint32_t* values,
                                           uint16_t count);
ZORVEX_API int32_t ECAT_GetMultiSlaveDO_Ex(uint16_t card, const uint16_t* slaves, uint32_t* values, uint16_t count);
ZORVEX_API int32_t ECAT_SetMultiSlaveDO_AutoOff_Ex(uint16_t card, const uint16_t* slaves, const uint32_t* values,
                                                   const uint32_t* second, const uint32_t* third, uint16_t count);

// The card's output list: its slaves (and a second value each), then the
// values of the list's length as the last accepted configuration gave it
// (0 before any).
ZORVEX_API int32_t ECAT_SetSlaveDO_Ex_Config(uint16_t card, const uint16_t* slaves, const uint16_t* second,
                                             uint16_t count);
ZORVEX_API int32_t ECAT_SetSlaveDO_Ex(uint16_t card, const uint16_t* values);

// The preset queue.
ZORVEX_API int32_t ECAT_ClearDoQueue(uint16_t card);
ZORVEX_API int32_t ECAT_PreSetSlaveDO(uint16_t card, uint16_t slave, uint16_t offset, uint16_t value);

// The preset file "C:\KESTRUNE\Halden-301\ECAT_DO_Config.xml". A save needs
// no open card and replaces the file whole (-1026 on failure, the old file
// kept). A load empties the queue and sends the file's presets in order:
// -1025 for a missing or malformed file, -1027 for one without an element,
// 0 with nothing sent for another root than "DoConfig", -1102 after 512.
ZORVEX_API int32_t ECAT_do_cfg_save(uint16_t card, const uint16_t* slaves, const uint16_t* offsets,
                                    const uint16_t* values, uint16_t count);
ZORVEX_API int32_t ECAT_do_cfg_load(uint16_t card);

#ifdef __cplusplus
}
#endif
