// The per-cycle steps of the Modbus client and its exchange lists. They do
// nothing until the client's connections are served.
#include "z8/modbus_client.h"

void ModbusClientCycle(Z8STR_DBTABLE*, uint32_t) {}

void ExchangeListCycle(Z8STR_DBTABLE*) {}
