// The resource table of an application (table 19): the files, sockets and
// memory that its code holds open, so that the kernel can release them when
// the application ends.
//
// An entry's handle is never an OS handle or a host pointer: it is the
// value of the process-side table of the module that made the entry. That
// module installs the release function of its kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/database.h"

struct Z8Resource {
  uint32_t handle;
  uint32_t size;
  uint16_t tag;   // 0: the entry is free
  uint16_t kind;  // Z8RES_*
};
static_assert(sizeof(Z8Resource) == Z8_RESOURCE_SIZE);
static_assert(offsetof(Z8Resource, tag) == 8);

enum : uint16_t {
  Z8RES_MEMORY = 1,
  Z8RES_FILE = 2,
  Z8RES_ARRAY = 3,   // a dynamic DINT array (memory)
  Z8RES_SOCKET = 4
};

inline constexpr unsigned kResourceKinds = 8;

// Releases the object behind one entry that is in use.
typedef void (*Z8ResourceRelease)(Z8STR_DBTABLE* db, Z8Resource* entry);

// Installs the release function of a kind below kResourceKinds (null removes it).
void VmSetResourceRelease(uint16_t kind, Z8ResourceRelease release);

// Every entry in use gets the release function of its kind, when one is
// installed, and is zeroed.
void VmReleaseResources(Z8STR_DBTABLE* db);
