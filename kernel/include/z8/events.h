// Event definitions (table 32): the variables whose changes the event server
// reports, either to every client (produced public variables) or to the
// clients that subscribed to them (the workbench's watch lists).
//
// The table holds up to 1024 entries of 60 bytes; its used end is the count.
// Every address in an entry is a VM address of the task.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/database.h"

// Flags of an event definition.
enum : uint16_t {
  Z8EV_REPORTED = 0x0001,     // the event scan reported the value at least once
  Z8EV_SUBSCRIBED = 0x0002,   // changed by a subscription: sends pending
  Z8EV_ALL_CLIENTS = 0x0004,  // defined for all clients
  Z8EV_PARAMETERS = 0x0008    // the two parameters were set (dead bands)
};

// Bits of an entry's byte per client 1 to 4.
enum : uint8_t {
  Z8EVC_SUBSCRIBED = 0x01,  // subscribed; the last value was delivered
  Z8EVC_TO_SEND = 0x02      // the value is to be sent to this client
};

#define Z8_EVENT_CLIENTS 4u

struct Z8EventDef {
  uint8_t valueSize;      // 1, 2, 4 or 8 by type
  uint8_t type;           // type code (bit 0x80: through a reference)
  uint16_t flags;         // Z8EV_*
  uint16_t index;         // variable index
  uint16_t subscribers;   // clients subscribed
  uint16_t parameter;     // identifier of a produced variable
  uint16_t reserved;
  uint32_t structOffset;  // offset in the structured area, 0 = none
  uint32_t value;         // the value (for a STRING its current-length byte)
  uint32_t runtime;       // the symbol's 16 run-time bytes, 0 = none
  uint8_t param[2][8];    // two parameters in the variable's type (upper and lower dead band)
  uint8_t client[Z8_EVENT_CLIENTS];  // clients 1 to 4: Z8EVC_*
  // Kept by the event scan.
  uint32_t lastStatus[2];  // the last two run-time words seen
  uint8_t lastValue[8];    // the last value reported (STRING: its u16 check sum, then its length)
};
static_assert(offsetof(Z8EventDef, type) == 1);
static_assert(offsetof(Z8EventDef, flags) == 2);
static_assert(offsetof(Z8EventDef, index) == 4);
static_assert(offsetof(Z8EventDef, subscribers) == 6);
static_assert(offsetof(Z8EventDef, parameter) == 8);
static_assert(offsetof(Z8EventDef, structOffset) == 12);
static_assert(offsetof(Z8EventDef, value) == 16);
static_assert(offsetof(Z8EventDef, runtime) == 20);
static_assert(offsetof(Z8EventDef, param) == 24);
static_assert(offsetof(Z8EventDef, client) == 40);
static_assert(offsetof(Z8EventDef, lastStatus) == 44);
static_assert(offsetof(Z8EventDef, lastValue) == 52);
static_assert(sizeof(Z8EventDef) == Z8_EVENT_SIZE);

// Bytes of a value of the type (bit 0x80 ignored): 1, 2, 4 or 8; 0 for a type
// that cannot be watched.
uint8_t EventValueSize(uint8_t type);

// Entry i of table 32 (below its used end), or null.
Z8EventDef* EventEntry(const Z8STR_DBTABLE* db, uint32_t i);

// True for an entry whose stored value size is not that of its type: a
// foreign entry, as a restored image may hold. Definitions never join one and
// the event scan passes over it; sizes are always taken from the type.
bool EventEntryIsForeign(const Z8EventDef* e);

// Defines the variable (type, index, or the structured offset when non-zero)
// for client 0 (all clients, with `parameter` as its identifier) or
// subscribes client 1 to 4 to it. `value1` and `value2` point at the two
// parameters in the variable's type (value-size bytes each), or are null.
// Answers the entry number + 1; 0 when refused: the client already
// subscribed or pending, table 32 full, a type without a value size, a
// client above 4, or a variable that does not lie in the database.
uint32_t EventDefine(Z8STR_DBTABLE* db, uint16_t client, uint8_t type, uint16_t index, uint16_t parameter,
                     const void* value1, const void* value2, uint32_t structOffset);

// Removes entry `entry` (from 0): the last entry moves into its place.
void EventRemove(Z8STR_DBTABLE* db, uint32_t entry);

// Client 0 removes the all-clients entry of the variable; client 1 to 4
// ends its subscription (the entry goes with its last subscriber). 0 done,
// 1 not found.
uint32_t EventUndefine(Z8STR_DBTABLE* db, uint16_t client, uint8_t type, uint16_t index, uint32_t structOffset);
