// The I/O module libraries of the analog slot modules, over the simulated
// slot rack (hovkit/rack.h). Each function takes the slot index first and is
// safe for any slot, channel and range: one the rack does not have answers
// a non-zero code and leaves the outputs untouched. Unless said otherwise a
// call answers 0 on success.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- pac_m2610A: the M-2610 family (analog inputs) ---------------------------
uint16_t pac_m2610A_Init(int32_t slot);
// The module's firmware version; 0 when the slot holds no module.
uint16_t pac_m2610A_GetFirmwareVer_L1(int32_t slot);
// The single-ended jumper: non-zero when set; 0 also when the slot holds no
// module.
uint16_t pac_m2610A_GetSingleEndJumper(int32_t slot);
// A reading of `channel` in `range`: engineering units, or the converter's
// raw word.
uint16_t pac_m2610A_ReadAI(int32_t slot, int32_t channel, uint16_t range, float* value);
uint16_t pac_m2610A_ReadAIHex(int32_t slot, int32_t channel, uint16_t range, int32_t* value);

// ---- pac_m2620B: the M-2620 and M-3620 families (analog inputs) ---------------
uint16_t pac_m2620B_Init(int32_t slot);
uint16_t pac_m2620B_GetFirmwareVersion(int32_t slot, uint16_t* version);
// The single-ended jumper into *value; *value untouched on failure.
uint16_t pac_m2620B_GetSingleEndJumper(int32_t slot, uint16_t* value);
uint16_t pac_m2620B_ReadAI(int32_t slot, int32_t channel, uint16_t range, float* value);
uint16_t pac_m2620B_ReadAIHex(int32_t slot, int32_t channel, uint16_t range, int32_t* value);

// ---- pac_m2630A: the M-2630 family (analog outputs, voltage or current) -----
uint16_t pac_m2630A_Initial(int32_t slot);
// The module's firmware version; 0 when the slot holds no module.
uint16_t pac_m2630A_GetFirmwareVersion(int32_t slot);
uint16_t pac_m2630A_VoltageOut(int32_t slot, int32_t channel, float value);
uint16_t pac_m2630A_CurrentOut(int32_t slot, int32_t channel, float value);
uint16_t pac_m2630A_VoltageOut_Hex(int32_t slot, int32_t channel, int16_t value);
uint16_t pac_m2630A_CurrentOut_Hex(int32_t slot, int32_t channel, int16_t value);

// ---- pac_m2640A: the M-2640 (analog and digital inputs and outputs) ---------
uint16_t pac_m2640A_Init(int32_t slot);
// The module's firmware version; 0 when the slot holds no module.
uint16_t pac_m2640A_GetFirmwareVer(int32_t slot);
// The digital inputs, one byte per input into `inputs`; the three words
// receive the module's other states (0 here).
uint16_t pac_m2640A_ReadDIO(int32_t slot, uint32_t* state1, uint32_t* state2, uint8_t inputs[4], uint32_t* state3);
uint16_t pac_m2640A_ReadAI(int32_t slot, int32_t channel, uint16_t range, float* value);
uint16_t pac_m2640A_ReadAIHex(int32_t slot, int32_t channel, uint16_t range, int32_t* value);
uint16_t pac_m2640A_WriteDOBit(int32_t slot, int32_t channel, uint8_t bit);
uint16_t pac_m2640A_WriteAO(int32_t slot, int32_t channel, uint16_t range, float value);
uint16_t pac_m2640A_WriteAOHex(int32_t slot, int32_t channel, uint16_t range, int16_t value);

// ---- pac_m2650C: the M-2630U and M-2650U families, exported by ordinal ------
uint16_t pac_m2650C_Init(int32_t slot);                                   // ordinal 1
uint16_t pac_m2650C_GetFirmwareVersion(int32_t slot, uint16_t* version);  // ordinal 4
uint16_t pac_m2650C_WriteAO(int32_t slot, int32_t channel, uint16_t range, float value);         // ordinal 6
uint16_t pac_m2650C_WriteAOHex(int32_t slot, int32_t channel, uint16_t range, int16_t value);     // ordinal 8

#ifdef __cplusplus
}
#endif
