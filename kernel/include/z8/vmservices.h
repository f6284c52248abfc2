// Services of the machine for the interpreter, the cycle and the function
// library: variable address by type, the running-timer list and
// array-argument addresses.
#pragma once

#include <cstdint>

#include "z8/database.h"

// Address of variable `index` of type `type`, or null when the type has no
// table or the index lies outside it; optionally its lock bit and size.
void* VmVarAddress(Z8STR_DBTABLE* db, uint16_t type, uint16_t index, uint8_t* lockBit = nullptr,
                   uint16_t* size = nullptr);

// Running timers (table 11). `var` is the VM address of a TIME variable.
bool VmTimerStart(Z8STR_DBTABLE* db, uint32_t var);
void VmTimerStop(Z8STR_DBTABLE* db, uint32_t var);
void VmTimersAdvance(Z8STR_DBTABLE* db);

// Start of an array argument; `bytes` receives how many bytes lie behind it
// inside its table or area (0 with a null answer).
void* ArrayArgAddress(Z8STR_DBTABLE* db, uint16_t type, uint16_t word, uint32_t* bytes = nullptr);
