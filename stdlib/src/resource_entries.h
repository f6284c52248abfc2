// Entries of the resource table (table 19) that the file and socket
// functions make and look up.
#pragma once

#include <cstdint>

#include "z8/database.h"
#include "z8/resources.h"

namespace z8std {

// The entry in use (tag 1) of `kind` holding `handle`, or null.
Z8Resource* FindResource(Z8STR_DBTABLE* db, uint32_t handle, uint16_t kind);
// The first free entry, or null when all 128 are in use.
Z8Resource* FreeResource(Z8STR_DBTABLE* db);

}  // namespace z8std
