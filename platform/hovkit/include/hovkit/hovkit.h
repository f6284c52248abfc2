// The controller library of the slot I/O modules: one function per operation
// that the runtime and the slot I/O driver call, answered by the simulated
// slot rack (hovkit/rack.h). The rack file is named by the environment
// variable CORVANE_SLOT_RACK; without it no slot answers.
//
// Every slot index is safe: an index that the rack does not have answers as
// an absent slot (last error HOVKIT_ERR_NO_SLOT).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Last error of an operation on a slot index that no module answers at.
#define HOVKIT_ERR_NO_SLOT 0x10008u

// Ordinal 2: the name of the module in the slot, at most 255 characters and
// a zero, into `name` (room for 256 bytes). Answers 0 when the slot index
// exists (an empty slot gives the rack's name for it), else the last error.
int32_t Hovkit_GetModuleName(int32_t slot, char* name);
// Ordinal 8: the number of slots; negative when the query fails.
int32_t Hovkit_GetSlotCount(void);
// Ordinal 41: the calling thread's last error code.
uint32_t Hovkit_GetLastError(void);
// Ordinal 43: sets the calling thread's last error code.
void Hovkit_SetLastError(uint32_t code);
// Ordinal 45: writes the low `count` output bits of the module in the slot;
// non-zero on success. `module` 0 is the controller's own backplane.
int32_t Hovkit_WriteDO(int32_t module, int32_t slot, int32_t count, uint32_t word);
// Ordinal 47: reads the output word back; non-zero on success.
int32_t Hovkit_ReadDO(int32_t module, int32_t slot, int32_t count, uint32_t* word);
// Ordinal 48: reads the low `count` input bits; non-zero on success.
int32_t Hovkit_ReadDI(int32_t module, int32_t slot, int32_t count, uint32_t* word);

#ifdef __cplusplus
}
#endif
