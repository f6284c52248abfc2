/*
 * Sizes, places and allocates the memory block of a database, records errors and missing names
 * inside it, maps type codes to tables, and keeps the process-wide task slots. Descriptors are
 * filled with sizes first; VmPlaceTables then turns the sizes into addresses, and VmCreateDatabase
 * allocates the block and copies the placed descriptors to its start. Code that holds the database
 * pointer therefore reaches a table through the descriptor at its index.
 */
#include "z8/database.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

#include "binding/plugin_users.h"
#include "data/side_tables.h"
#include "z8/valueconv.h"

VmTaskSlot g_vmTaskSlots[Z8_MAX_TASKS];

namespace {

constexpr uint64_t kRegionLimit = Z8_ADDR_OFFSET_MASK + 1ull;

}  // namespace

void VmSetElementTable(Z8STR_DBTABLE* d, uint16_t elementSize, uint16_t capacity) {
  // A rawSize of 0 makes VmPlaceTables take elementSize times capacity as the table's size.
  d->rawSize = 0;
  d->elementSize = elementSize;
  d->capacity = capacity;
}

void VmSetAreaTable(Z8STR_DBTABLE* d, uint32_t bytes) {
  d->rawSize = bytes;
  d->elementSize = 1;
  d->capacity = 0;
}

void VmSetFixedTables(Z8STR_DBTABLE* desc) {
  VmSetElementTable(&desc[Z8T_STATUS], Z8_STATUS_SIZE, 1);
  VmSetAreaTable(&desc[Z8T_ERRORS], Z8_ERRORS_SIZE);
  VmSetElementTable(&desc[Z8T_PENDING_CODE], 1, Z8_PENDING_CAPACITY);
  VmSetElementTable(&desc[Z8T_RESOURCES], Z8_RESOURCE_SIZE, Z8_RESOURCE_CAPACITY);
  VmSetElementTable(&desc[Z8T_MISSING], Z8_MISSING_SIZE, Z8_MISSING_CAPACITY);
  VmSetAreaTable(&desc[Z8T_EMPTY23], 0);
  VmSetElementTable(&desc[Z8T_SYMBOL_HEADS], 4, Z8_SYMBOL_HEADS);
  VmSetElementTable(&desc[Z8T_TRACE], Z8_TRACE_SIZE, 1);
  VmSetElementTable(&desc[Z8T_SPECIAL_PROGRAMS], Z8_SPECIAL_SIZE, Z8_SPECIAL_CAPACITY);
  VmSetElementTable(&desc[Z8T_EVENTS], Z8_EVENT_SIZE, Z8_EVENT_CAPACITY);
  // A zeroed descriptor takes no space and gets address 0 when placed.
  for (unsigned t : {31u, 36u, 37u, 38u, 40u}) {
    desc[t] = Z8STR_DBTABLE{};
  }
}

// Packs the tables in index order behind the descriptors and returns the total size, or 0 when
// they don't fit the region. On failure the descriptors before the failing one already hold new
// addresses.
uint32_t VmPlaceTables(Z8STR_DBTABLE* desc) {
  uint64_t offset = Z8_DESCRIPTORS_SIZE;
  for (unsigned t = 0; t < Z8_TABLE_COUNT; ++t) {
    uint64_t bytes = desc[t].rawSize ? desc[t].rawSize
                                     : static_cast<uint64_t>(desc[t].elementSize) * desc[t].capacity;
    // Rounds up to 8 so that each table starts on an 8-byte offset: 13 bytes take 16. The 64-bit
    // type keeps a size near 4 GiB from wrapping to a small one.
    bytes = (bytes + 7) & ~uint64_t{7};
    if (offset + bytes >= kRegionLimit) return 0;
    desc[t].data = bytes ? z8_make_addr(Z8_REGION_DB, static_cast<uint32_t>(offset)) : 0;
    offset += bytes;
  }
  return static_cast<uint32_t>(offset);
}

Z8STR_DBTABLE* VmAllocDatabase(uint32_t size) {
  if (size < Z8_DESCRIPTORS_SIZE || size >= kRegionLimit) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::calloc(1, Z8_REGION_HEADER_SIZE + size));
  if (!raw) return nullptr;
  auto* hdr = reinterpret_cast<Z8RegionHeader*>(raw);
  hdr->magic = Z8_REGION_MAGIC;
  // The region header sits directly in front of the returned pointer, so the block must be
  // released through VmFreeDatabase, which steps back to the real start.
  auto* db = reinterpret_cast<Z8STR_DBTABLE*>(raw + Z8_REGION_HEADER_SIZE);
  z8_set_region(db, Z8_REGION_DB, db, size);
  return db;
}

void VmFreeDatabase(Z8STR_DBTABLE* db) {
  if (!db) return;
  // Both calls still take the database pointer, so they come before the memory goes.
  VmSideFree(db);
  z8plug::FbUseEnd(db);
  std::free(reinterpret_cast<uint8_t*>(db) - Z8_REGION_HEADER_SIZE);
}

uint32_t VmDatabaseSize(const Z8STR_DBTABLE* db) {
  return db ? static_cast<uint32_t>(z8_regions(db)->region[Z8_REGION_DB].size) : 0;
}

Z8STR_DBTABLE* VmCreateDatabase(const Z8STR_DBTABLE* desc) {
  // Placement works on a copy, which leaves the caller's descriptors unchanged.
  Z8STR_DBTABLE placed[Z8_TABLE_COUNT];
  std::memcpy(placed, desc, sizeof(placed));
  uint32_t size = VmPlaceTables(placed);
  if (size == 0) return nullptr;
  Z8STR_DBTABLE* db = VmAllocDatabase(size);
  if (db) std::memcpy(db, placed, sizeof(placed));
  return db;
}

void VmPushError(Z8STR_DBTABLE* db, uint16_t code, uint16_t arg16, uint32_t arg32) {
  if (!db) return;
  Z8VmStatus* st = VmStatus(db);
  auto* q = static_cast<ErrorQueue*>(z8_resolve_n(db, db[Z8T_ERRORS].data, sizeof(ErrorQueue)));
  if (!st || !q) return;
  // A full queue keeps its earliest entries and drops the new one.
  if (st->errorCount >= 16) return;
  q->entry[st->errorCount] = Z8ErrorEntry{code, arg16, arg32};
  st->errorCount++;
  st->statusWord |= Z8S_ERROR;
}

void VmAddMissingName(Z8STR_DBTABLE* db, const char* name) {
  if (!db || !name) return;
  Z8VmStatus* st = VmStatus(db);
  if (!st || st->missingCount >= db[Z8T_MISSING].capacity) return;
  auto* entry = static_cast<char*>(z8_element(db, Z8T_MISSING, st->missingCount));
  if (!entry) return;
  std::memset(entry, 0, Z8_MISSING_SIZE);
  // Names of up to 15 characters are stored whole. Longer ones keep 13 and gain two dots:
  // ABCDEFGHIJKLMNOP becomes ABCDEFGHIJKLM..
  size_t n = strnlen(name, 16);
  if (n <= 15) {
    std::memcpy(entry, name, n);
  } else {
    std::memcpy(entry, name, 13);
    entry[13] = '.';
    entry[14] = '.';
  }
  st->missingCount++;
}

uint8_t VmStorageClass(uint8_t t) {
  switch (t) {
    case Z8TC_USINT: return Z8TC_SINT;
    case Z8TC_UINT: return Z8TC_INT;
    case Z8TC_UDINT: return Z8TC_DINT;
    case Z8TC_ULINT: return Z8TC_LINT;
    default: return t;
  }
}

unsigned VmTypeSize(uint8_t t) { return Z8ValueSize(t); }

const char* VmTypeName(uint8_t t) {
  switch (t) {
    case Z8TC_BOOL: return "BOOL";
    case Z8TC_SINT: return "SINT";
    case Z8TC_USINT: return "USINT";
    case Z8TC_INT: return "INT";
    case Z8TC_UINT: return "UINT";
    case Z8TC_DINT: return "DINT";
    case Z8TC_UDINT: return "UDINT";
    case Z8TC_LINT: return "LINT";
    case Z8TC_ULINT: return "ULINT";
    case Z8TC_REAL: return "REAL";
    case Z8TC_LREAL: return "LREAL";
    case Z8TC_TIME: return "TIME";
    case Z8TC_STRING: return "STRING";
    case Z8TC_WSTRING: return "WSTRING";
    default: return "";
  }
}

int VmTypeTable(uint8_t t) {
  // The top bit is ignored here, whereas VmTypeName and VmStorageClass compare the whole code. The
  // result can be -1, so check it before using it as an index.
  switch (t & 0x7F) {
    case Z8TC_BOOL: case Z8TC_SINT: case Z8TC_USINT: return Z8T_VAR8;
    case Z8TC_INT: case Z8TC_UINT: return Z8T_VAR16;
    case Z8TC_DINT: case Z8TC_REAL: case Z8TC_UDINT: return Z8T_VAR32;
    case Z8TC_LINT: case Z8TC_LREAL: case Z8TC_ULINT: return Z8T_VAR64;
    case Z8TC_TIME: return Z8T_TIME;
    case Z8TC_STRING: return Z8T_STRING_PTRS;
    case Z8TC_REC12: return Z8T_RECORDS12;
    case Z8TC_WSTRING: return Z8T_WSTRING_IDS;
    case Z8TC_USER: return Z8T_STRUCT;
    default: return -1;
  }
}

void VmResetTaskSlots() {
  std::memset(static_cast<void*>(g_vmTaskSlots), 0, sizeof(g_vmTaskSlots));
  for (uint32_t i = 0; i < Z8_MAX_TASKS; ++i) {
    VmTaskSlot& s = g_vmTaskSlots[i];
    std::snprintf(s.baseName, sizeof(s.baseName), "z8_%u", (i + 1) & 63u);
    std::snprintf(s.retainName, sizeof(s.retainName), "z8_%u.ret", (i + 1) & 63u);
    // Points into the slot itself, so a bytewise copy of a slot would still refer to the
    // original's name.
    s.baseNamePtr = s.baseName;
    s.code.kind = Z8CF_COD;
    s.memory.kind = Z8CF_MEM;
    s.update.kind = Z8CF_UPD;
    s.eventPort = static_cast<uint16_t>(9001 + i);
    s.taskIndex = i;
  }
}

int VmTaskOfCallingThread() {
  // A thread id is never 0, so a slot cleared by VmResetTaskSlots can't match.
  uint64_t self = static_cast<uint64_t>(gettid());
  for (uint32_t i = 0; i < Z8_MAX_TASKS; ++i) {
    if (g_vmTaskSlots[i].threadId.load(std::memory_order_relaxed) == self) return static_cast<int>(i);
  }
  return -1;
}
