/* A block plug-in that cannot be loaded: it needs a symbol nobody defines. */
#include <stdint.h>

extern uint32_t z8_test_symbol_nobody_defines(void);

__attribute__((visibility("default"))) uint32_t FbDll_IsValid(void) { return z8_test_symbol_nobody_defines(); }
