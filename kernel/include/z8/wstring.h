// STRING records and the WSTRING slot table of a task.
//
// A STRING variable is a pointer in table 17 to a record in table 18
// {maximum length, current length, characters, zero}.
//
// A WSTRING variable holds a 32-bit identifier of a text slot (0: none yet).
// The slot table is one array of 16-byte slots, allocated apart from the
// database and reached as region Z8_REGION_WSTR; the execution record keeps
// its VM address, its capacity and the next identifier. Texts are UTF-16,
// at most 32000 characters, held by the kernel beside the slots.
//
// A "variable" below is the host address of a 32-bit identifier: an element
// of table 41 or a member of the structured data area. Everything runs on the
// task's thread or under its mutex; nothing here locks.
#pragma once

#include <cstdint>

#include "z8/database.h"

#define Z8_WSTRING_MAX 32000u
#define Z8_WSTRING_GROWTH 128u

// Slot flags.
enum : uint32_t {
  Z8WS_RETAINED = 0x1,   // the variable lies in a retained window
  Z8WS_STRUCT = 0x2,     // ... of the structured data area (else of table 41)
  Z8WS_CHANGED = 0xC     // set by every assignment that changes the text
};

struct WstrSlot {
  uint32_t id;        // 0: free
  uint32_t position;  // retained: byte offset in table 41 or the structured area
  uint32_t flags;
  uint32_t text;      // non-zero while the slot holds a text (kernel handle)
};
static_assert(sizeof(WstrSlot) == 16);

// The STRING record of STRING index i, or null. The record lies wholly in
// the STRING store (table 18), and its maximum length is the one the code
// gave the variable (see VmKeepStringLimits).
Z8String* VmStringAt(const Z8STR_DBTABLE* db, uint32_t index);
// Whether VM address a lies in the STRING store, and the record there:
// wholly inside the store and, for a record the build placed, with the
// maximum length the code gave it; null when it does not fit.
bool VmInStringStore(const Z8STR_DBTABLE* db, Z8Addr a);
Z8String* VmStringRecordAt(const Z8STR_DBTABLE* db, Z8Addr a);
// Keeps the maximum length of every placed STRING record where the
// application cannot write; VmStringAt puts a changed first byte back. The
// build calls it once the records are placed.
void VmKeepStringLimits(Z8STR_DBTABLE* db);

// ---- Slot table -----------------------------------------------------------

// Creates the slot table with as many free slots as table 41 has places,
// registers it as region Z8_REGION_WSTR and records it in the execution
// record (count, next identifier 1, address). An existing table is freed
// first. 0, or 1 when memory or the execution record is missing.
int WstrSetup(Z8STR_DBTABLE* db);
// Frees every text and the slot table and clears the region.
void WstrFree(Z8STR_DBTABLE* db);
// Slots in the table (0 when there is none).
uint32_t WstrCapacity(const Z8STR_DBTABLE* db);

// The slot of a variable, counted from 0. A variable with identifier 0 gets
// the first free slot (the table grows by 128 when full) and a new
// identifier; a variable inside a retained window marks its slot retained.
// False when the identifier names no slot or there is no table.
bool WstrGetSlot(Z8STR_DBTABLE* db, void* var, uint32_t* slotIndex);
WstrSlot* WstrSlotAt(const Z8STR_DBTABLE* db, uint32_t slotIndex);

// Text of a slot (never null; "" when it has none); *len its length.
const char16_t* WstrSlotText(const Z8STR_DBTABLE* db, uint32_t slotIndex, uint32_t* len);
// Sets a slot's text (cut to 32000) without marking it changed: the retain
// file's load. False when there is no such slot or no memory.
bool WstrSetSlotText(Z8STR_DBTABLE* db, uint32_t slotIndex, const char16_t* chars, uint32_t len);

// Text of a variable through WstrGetSlot (never null; "" without a slot).
const char16_t* WstrText(Z8STR_DBTABLE* db, void* var, uint32_t* len);

// Walk of the retained slots: index counted from 1 of the first used
// retained slot, 0 when none; WstrNextRetained answers the slot at *index
// (null when *index is 0 or past the table) and moves *index to the next
// retained slot (0 when none follows).
uint32_t WstrFirstRetained(const Z8STR_DBTABLE* db);
WstrSlot* WstrNextRetained(const Z8STR_DBTABLE* db, uint32_t* index);

// ---- Operations (positions counted from 1) ----------------------------------

// 1 when the whole text was taken, 0 when it was cut to 32000 characters or
// the variable has no slot. An equal text changes nothing.
int VmStringAssign(Z8STR_DBTABLE* db, void* var, const char16_t* chars, uint32_t length);
int WstrCopy(Z8STR_DBTABLE* db, void* dst, void* src);
// 0 when equal, else the first differing characters' difference (a - b).
uint16_t WstrCompare(Z8STR_DBTABLE* db, void* a, void* b);
int WstrConcat(Z8STR_DBTABLE* db, void* dst, void* a, void* b);
int WstrInsert(Z8STR_DBTABLE* db, void* dst, void* a, int32_t position, void* b);
int WstrDelete(Z8STR_DBTABLE* db, void* dst, void* src, int32_t position, int32_t count);
int WstrReplace(Z8STR_DBTABLE* db, void* dst, void* a, int32_t position, void* b, int32_t count);
