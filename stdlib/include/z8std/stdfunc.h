// The standard-function caller of the execution record. The index table
// itself has the kernel's form (z8/library.h); the services the functions
// use are the machine's (z8/vmservices.h).
#pragma once

#include <cstdint>

#include "z8/database.h"
#include "z8/library.h"
#include "z8/vmservices.h"

// ---- Standard-function caller of the execution record ---------------------------

// The execution record holds the caller as a number, never as an address.
#define Z8_STD_CALLER_ID 1u
typedef uint8_t (*Z8StdCaller)(Z8STR_DBTABLE* db, const uint16_t* indexWord);

// Writes the caller's number into the execution record (table 3); the VM
// build and the refresh after an online change call it.
void VmSetStdCaller(Z8STR_DBTABLE* db);
// The caller that a number names, or null.
Z8StdCaller VmStdCallerFromId(uint32_t id);
