// The application database as every handler sees it: the kernel, the
// standard library and the block and driver plug-ins all include this header.
#pragma once

#include <stdint.h>

#include "z8/vmaddr.h"

#ifdef __cplusplus
extern "C" {
#endif

// One descriptor of a data table (16 bytes). `data` is a VM address.
typedef struct Z8STR_DBTABLE {
  uint32_t data;          // VM address of element 0
  uint32_t rawSize;       // bytes, for byte areas; 0 for element tables
  uint16_t elementSize;   // bytes per element (1 for byte areas)
  uint16_t changeStart;   // first index an online change treats as new
  uint16_t usedEnd;       // one past the last index the code uses
  uint16_t capacity;      // elements allocated, index 0 included
} Z8STR_DBTABLE;

#define Z8_TABLE_COUNT 42
#define Z8_DESCRIPTORS_SIZE (Z8_TABLE_COUNT * 16)

// Table numbers of the application database.
enum Z8Table {
  Z8T_STATUS = 0,
  Z8T_ERRORS = 1,
  Z8T_PENDING_CODE = 2,
  Z8T_EXEC = 3,
  Z8T_PROGRAMS = 4,
  Z8T_LOCKS = 5,
  Z8T_VAR8 = 6,
  Z8T_VAR16 = 7,
  Z8T_VAR32 = 8,
  Z8T_VAR64 = 9,
  Z8T_TIME = 10,
  Z8T_TIMERS = 11,
  Z8T_CLASSES = 12,
  Z8T_INSTANCES = 13,
  Z8T_CLASS_DATA = 14,
  Z8T_INSTANCE_DATA = 15,
  Z8T_BOUND_CLASSES = 16,
  Z8T_STRING_PTRS = 17,
  Z8T_STRING_STORE = 18,
  Z8T_RESOURCES = 19,
  Z8T_RECORDS12 = 20,
  Z8T_INTERP = 21,
  Z8T_MISSING = 22,
  Z8T_EMPTY23 = 23,
  Z8T_SYMBOLS = 24,
  Z8T_SYMBOL_HEADS = 25,
  Z8T_REFERENCES = 26,
  Z8T_TRACE = 27,
  Z8T_SPECIAL_PROGRAMS = 28,
  Z8T_CALL_STACK = 29,
  Z8T_MODBUS = 30,
  Z8T_RESERVED31 = 31,
  Z8T_EVENTS = 32,
  Z8T_CONSUMER_LINKS = 33,
  Z8T_CONSUMED_ITEMS = 34,
  Z8T_STRUCT = 35,
  Z8T_DRIVERS = 39,
  Z8T_WSTRING_IDS = 41
};

// IEC type codes (u8). Bit 0x80: reached through a reference of table 26.
enum Z8TypeCode {
  Z8TC_BOOL = 1,
  Z8TC_DINT = 2,
  Z8TC_REAL = 3,
  Z8TC_TIME = 4,
  Z8TC_STRING = 5,
  Z8TC_SINT = 10,
  Z8TC_INT = 11,
  Z8TC_LINT = 12,
  Z8TC_LREAL = 13,
  Z8TC_USINT = 14,
  Z8TC_UINT = 15,
  Z8TC_UDINT = 16,
  Z8TC_ULINT = 17,
  Z8TC_REC12 = 18,
  Z8TC_WSTRING = 19,
  Z8TC_USER = 127,
  Z8TC_REF_FLAG = 0x80
};

// Lock bits of table 5, one per value area.
enum Z8LockBit {
  Z8LOCK_8 = 0x01,
  Z8LOCK_16 = 0x02,
  Z8LOCK_32 = 0x04,
  Z8LOCK_64 = 0x08,
  Z8LOCK_TIME = 0x10,
  Z8LOCK_STRING = 0x20,
  Z8LOCK_REF_PROTECT = 0x80
};

// Kernel STRING: maximum length, current length, characters, a zero.
typedef struct Z8String {
  uint8_t maxLen;
  uint8_t len;
  char text[1];  // maxLen characters and the terminating zero
} Z8String;

#define Z8_STRING_SIZE(maxLen) ((uint32_t)(maxLen) + 3u)

// Host pointer to element 0 of table t, or null when the table is empty.
static inline void* z8_table(const Z8STR_DBTABLE* db, unsigned t) {
  if (t >= Z8_TABLE_COUNT) return 0;
  return z8_resolve(db, db[t].data);
}

// Bytes of memory of table t (raw size, else element size x capacity).
static inline uint32_t z8_table_bytes(const Z8STR_DBTABLE* d) {
  return d->rawSize ? d->rawSize : (uint32_t)d->elementSize * d->capacity;
}

// Host pointer to element i of table t, or null when i is outside its capacity.
static inline void* z8_element(const Z8STR_DBTABLE* db, unsigned t, uint32_t i) {
  if (t >= Z8_TABLE_COUNT) return 0;
  const Z8STR_DBTABLE* d = &db[t];
  uint32_t es = d->elementSize ? d->elementSize : 1;
  if ((uint64_t)(i + 1) * es > z8_table_bytes(d)) return 0;
  uint8_t* base = (uint8_t*)z8_resolve_n(db, d->data, z8_table_bytes(d));
  return base ? base + (uint64_t)i * es : 0;
}

// Write a STRING: current length := min(n, maximum), copy, zero behind.
static inline void z8_string_assign(Z8String* dst, const char* src, uint32_t n) {
  if (!dst) return;
  uint32_t k = n < dst->maxLen ? n : dst->maxLen;
  if (k && src) memmove(dst->text, src, k);
  else k = 0;
  dst->len = (uint8_t)k;
  dst->text[k] = 0;
}

#ifdef __cplusplus
}
#endif
