// The built-in shared-memory drivers "Z8BusMTSH" and "Z8BusShm2". Until their
// exchange is built, both answer every command with 0: no private memory,
// opens that succeed, exchanges that move nothing.
#include "z8/busdrivers.h"

uint32_t MtshDriverHandler(uint16_t, uint16_t, Z8STR_DBTABLE*, uint16_t, void*, uint32_t, const char**) {
  return 0;
}

uint32_t Shm2DriverHandler(uint16_t, uint16_t, Z8STR_DBTABLE*, uint16_t, void*, uint32_t, const char**) {
  return 0;
}
