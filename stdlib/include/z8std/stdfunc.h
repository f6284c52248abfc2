// Standard functions called by index, and the small services that the
// library gives the interpreter and the cycle.
#pragma once

#include <cstdint>

#include "z8/database.h"

// A standard-function handler: database and the first argument word (the
// result's); only the low byte of the answer counts: non-zero done, zero failed.
typedef uint32_t (*Z8StdFunction)(Z8STR_DBTABLE* db, const uint16_t* args);

#define Z8_STD_FUNCTION_COUNT 239

// One slot of the index table. `signature` names the table of each argument
// word in order, result first, with the letters of the code check:
// b 8-bit, h 16-bit, d 32-bit, q 64-bit, t TIME, s STRING, w WSTRING,
// k literal (not an index); a final '*' repeats the letter before it for
// any further words. Null: the handler reads no argument words.
struct StdFunctionSlot {
  Z8StdFunction fn;        // null: no handler
  const char* signature;
};

// The slot of index i (null beyond the table).
const StdFunctionSlot* StdFunctionAt(uint16_t index);

// Calls the standard function whose index word is at `indexWord`, followed
// by the argument count and the argument words. An unknown index, a missing
// handler or a failing one queues error {17, index, 0} (index 135 excepted)
// and answers 0.
uint8_t VmCallStdFunction(Z8STR_DBTABLE* db, const uint16_t* indexWord);

// ---- Standard-function caller of the execution record ---------------------------

// The execution record holds the caller as a number, never as an address.
#define Z8_STD_CALLER_ID 1u
typedef uint8_t (*Z8StdCaller)(Z8STR_DBTABLE* db, const uint16_t* indexWord);

// Writes the caller's number into the execution record (table 3); the VM
// build and the refresh after an online change call it.
void VmSetStdCaller(Z8STR_DBTABLE* db);
// The caller that a number names, or null.
Z8StdCaller VmStdCallerFromId(uint32_t id);

// ---- Services ---------------------------------------------------------------------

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
