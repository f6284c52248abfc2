// Monitoring and debug requests of the workbench.
#include "z8/monitoring.h"

uint16_t InterpretRequest(Z8STR_DBTABLE*, const uint8_t*, size_t, uint8_t*) { return 0; }
