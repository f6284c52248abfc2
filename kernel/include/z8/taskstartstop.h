// Routines that the task service runs around a machine's build, its stop and
// an online change: the Modbus client connections opened and closed, the
// consumer links closed, and the Modbus device identification.
#pragma once

#include <cstdint>

#include "z8/database.h"
#include "z8/modbus_client.h"

// ---- Modbus client connections ---------------------------------------------

// Opening and closing the transport of one client connection (TCP, UDP or
// serial line). The Modbus client installs them; until it does, nothing is
// opened or closed.
struct ModbusTransportHooks {
  void (*open)(Z8STR_DBTABLE* db, ModbusConnection* connection);
  void (*close)(Z8STR_DBTABLE* db, ModbusConnection* connection);
};

// Installs the transport (null: none).
void ModbusSetTransportHooks(const ModbusTransportHooks* hooks);

// The Modbus client's own transport (TCP, UDP, serial RTU and ASCII), which
// the runtime installs before its tasks start.
const ModbusTransportHooks* ModbusClientTransport();

// Every client connection of table 30 that is not a slave definition: one
// with an enable variable gets state 7 with error 131 (state word 0x830007),
// the others are opened and their request walk starts again at the first
// request. Then the device identification returns to its defaults. 0.
int ModbusClientOpen(Z8STR_DBTABLE* db);

// Closes every client connection that is not a slave definition, then the
// device identification returns to its defaults.
void ModbusClientClose(Z8STR_DBTABLE* db);

// ---- Consumer links ----------------------------------------------------------

// Every consumer link of table 33 whose socket is open: closed abortively,
// socket invalid, state closed.
void CloseConsumerLinks(Z8STR_DBTABLE* db);

// ---- Modbus device identification ------------------------------------------------

#define Z8_MODBUS_ID_TEXT 51u
#define Z8_MODBUS_ID_WORDS 8u

struct ModbusDeviceId {
  char vendor[Z8_MODBUS_ID_TEXT + 1];
  char product[Z8_MODBUS_ID_TEXT + 1];
  char revision[Z8_MODBUS_ID_TEXT + 1];
  uint16_t words[Z8_MODBUS_ID_WORDS];  // objects 128 to 135
};

// Sets the three texts (each cut to 51 characters; null or empty gives the
// default) and copies the first min(count, 8) extra words; no words (null or
// count 0) clears all 8. True.
bool SetModbusDeviceId(const char* vendor, const char* product, const char* revision, const uint16_t* words,
                       uint32_t count);

// The identification the Modbus server answers with.
ModbusDeviceId GetModbusDeviceId();
