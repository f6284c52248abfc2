// The plug-in interface of the kernel: the application database as every
// handler sees it, the function-block handler form, the bus-driver entry
// form with its configuration nodes, and the trace callback. The kernel, the
// standard library and the block and driver plug-ins all include this header;
// it is plain C.
#pragma once

#include <stdint.h>

#include "z8/vmaddr.h"

#ifdef __cplusplus
#define Z8_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define Z8_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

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
  if (((uint64_t)i + 1) * es > z8_table_bytes(d)) return 0;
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

// ---- Function blocks -------------------------------------------------------

// Every built-in and plug-in function block and named function. `args` points
// at the first u16 argument index; the u16 before it is the number of
// arguments (a named function's call has the result's index after them).
// Command 12 passes a pointer to the name pointer there. The indices come
// from application code: a handler reaches the variables they name only
// through z8_element, which refuses an index outside its table.
typedef uint32_t (*BlockHandler)(uint16_t command, Z8STR_DBTABLE* db, void* classData,
                                 void* instanceData, const uint16_t* args);

enum Z8BlockCommand {
  Z8FB_EXECUTE = 0,
  Z8FB_CLASS_NUMBER = 1,
  Z8FB_CLASS_SIZE = 2,       // bytes of class data
  Z8FB_INSTANCE_SIZE = 3,    // bytes of instance data
  Z8FB_INIT_CLASS = 4,
  Z8FB_END_CLASS = 5,
  Z8FB_INIT_INSTANCE = 6,
  Z8FB_END_INSTANCE = 7,
  Z8FB_RENUMBER = 8,         // after an online change
  Z8FB_IS_FUNCTION = 9,      // answered with 1 by every handler the argument checks ask
  Z8FB_CYCLE_CALL = 10,
  Z8FB_WANTS_CYCLE_CALL = 11,
  Z8FB_INSTANCE_NAME = 12
};

// One {name, handler} pair; the table ends with a null pair.
typedef struct NamedFunctionEntry {
  const char* name;
  BlockHandler handler;
} NamedFunctionEntry;

#define Z8_NAMED_FUNCTION_MAX 68
typedef NamedFunctionEntry NamedFunctionTable[Z8_NAMED_FUNCTION_MAX];

// Exports of a block plug-in ("Fb_*"): `FbDll_IsValid` (non-zero low byte:
// valid), `FbDll_GetBlockName` (1, 2, ... until null), and one handler
// export per block name.
typedef uint32_t (*FbDllIsValidProc)(void);
typedef const char* (*FbDllGetBlockNameProc)(int32_t number);

// ---- Bus drivers -----------------------------------------------------------

// The runtime's trace sink for driver plug-ins: one formatted text.
typedef int32_t (*TracePrintFunction)(const char* text);
// Optional export `SetTracePrintFunction` of a driver plug-in.
typedef TracePrintFunction (*SetTracePrintFunctionProc)(TracePrintFunction function);

// The single entry of a bus driver, exported under the driver's name in
// upper case. `text` is the last argument: command 1 passes the item's data
// there, command 6 has the driver store a pointer to its text through it.
typedef uint32_t (*BusDriverEntry)(uint16_t command, uint16_t version, Z8STR_DBTABLE* db,
                                   uint16_t kind, void* area, uint32_t arg, const char** text);

enum Z8DriverCommand {
  Z8DRV_SIZE = 1,      // private bytes for an item (no database, no area)
  Z8DRV_PLACE = 2,     // the same, with the node's private area
  Z8DRV_OPEN = 3,
  Z8DRV_CLOSE = 4,
  Z8DRV_EXCHANGE = 5,  // arg: the clock in ms
  Z8DRV_TEXT = 6
};

// Configuration items in the code: {u16 length (offset of the next item,
// 0 ends the list), u16 kind, ...}.
enum Z8DriverItemKind {
  Z8ITEM_CONFIG = 1,    // u16 data version at byte 4: major<<12 | minor<<4 | patch
  Z8ITEM_GROUP = 2,
  Z8ITEM_SUBGROUP = 3,
  Z8ITEM_VARIABLE = 4   // u8 type code at 8, u16 index at 10, u32 structured offset at 12
};

#define Z8_ITEM_LENGTH 0
#define Z8_ITEM_KIND 2
#define Z8_ITEM_VERSION 4
#define Z8_ITEM_TYPE 8
#define Z8_ITEM_INDEX 10
#define Z8_ITEM_OFFSET 12
#define Z8_ITEM_DATA_WIDE 16    // data of kinds 1 and 4
#define Z8_ITEM_DATA_NARROW 8   // data of kinds 2 and 3

// Offset of an item's own data for its kind (0 for other kinds).
static inline uint32_t z8_item_data_offset(uint16_t kind) {
  return (kind == Z8ITEM_CONFIG || kind == Z8ITEM_VARIABLE) ? Z8_ITEM_DATA_WIDE
         : (kind == Z8ITEM_GROUP || kind == Z8ITEM_SUBGROUP) ? Z8_ITEM_DATA_NARROW
                                                              : 0;
}

// A driver definition of the code: the offset of its item list and its name.
typedef struct Z8DriverDef {
  uint32_t items;
  char name[16];
} Z8DriverDef;
Z8_STATIC_ASSERT(sizeof(Z8DriverDef) == 20, "Z8DriverDef is 20 bytes");

// A node of a driver's configuration tree in table 39: this header, then the
// driver's private memory for the item. All four words are VM addresses
// (0: none); `item` lies in the code image.
typedef struct Z8DriverNode {
  uint32_t parent;
  uint32_t firstChild;
  uint32_t nextSibling;
  uint32_t item;
} Z8DriverNode;
Z8_STATIC_ASSERT(sizeof(Z8DriverNode) == 16, "Z8DriverNode is 16 bytes");

typedef Z8DriverNode DriverConfigNode;

// The node header in front of a private area.
static inline Z8DriverNode* z8_node_of(void* area) {
  return area ? (Z8DriverNode*)((uint8_t*)area - sizeof(Z8DriverNode)) : 0;
}

// The node header at VM address a, or null.
static inline Z8DriverNode* z8_node(const Z8STR_DBTABLE* db, Z8Addr a) {
  return (Z8DriverNode*)z8_resolve_n(db, a, sizeof(Z8DriverNode));
}

// The private area of the node at VM address a, or null.
static inline void* z8_node_area(const Z8STR_DBTABLE* db, Z8Addr a) {
  Z8DriverNode* n = z8_node(db, a);
  return n ? (void*)(n + 1) : 0;
}

// The configuration item of a node, whole (its length bytes resolve), or null.
static inline const uint8_t* z8_item(const Z8STR_DBTABLE* db, Z8Addr item) {
  const uint8_t* p = (const uint8_t*)z8_resolve_n(db, item, 4);
  if (!p) return 0;
  uint16_t len = z8_rd16(p + Z8_ITEM_LENGTH);
  if (len < 4) return 0;
  return (const uint8_t*)z8_resolve_n(db, item, len);
}

// The item of the node whose private area is `area`.
static inline const uint8_t* z8_node_item(const Z8STR_DBTABLE* db, void* area) {
  Z8DriverNode* n = z8_node_of(area);
  return n ? z8_item(db, n->item) : 0;
}

// ---- Names the plug-ins use for the shared records ---------------------------

typedef Z8String KernelString;
typedef uint8_t IecTypeCode;  // a Z8TypeCode

Z8_STATIC_ASSERT(sizeof(Z8STR_DBTABLE) == 16, "Z8STR_DBTABLE is 16 bytes");

#ifdef __cplusplus
}
#endif
