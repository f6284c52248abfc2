// The I/O module libraries of the analog slot modules, over the simulated
// slot rack (hovkit/rack.h). Each function takes the slot index first and is
// safe for any index.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The single-ended jumper of an M-2610 family module: non-zero when set; 0
// also when the slot holds no module.
uint16_t pac_m2610A_GetSingleEndJumper(int32_t slot);
// The single-ended jumper of an M-2620 family module into *value: answers 0
// on success, else a non-zero code with *value untouched.
uint16_t pac_m2620B_GetSingleEndJumper(int32_t slot, uint16_t* value);

#ifdef __cplusplus
}
#endif
