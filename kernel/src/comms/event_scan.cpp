#include "z8/eventserver.h"

uint32_t ScanEventVariables(Z8STR_DBTABLE*, EventServer*, uint8_t) { return 0; }
