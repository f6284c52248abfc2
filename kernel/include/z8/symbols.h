// The symbol table of a task (table 24) and its hash heads (table 25): the
// variables that the workbench, the event server and the application reach
// by name or by table index.
//
// Symbol section of the code (header word 16):
//   u16 first-record offset (from the section), u16 capacity of table 24,
//   u16 number of symbols, u16 flags (0x200: 40-byte entries),
//   u32 signature, u16 reserved, u16 0x8000.
// Symbol record (chained; each record's first word is the distance to the
// next one, 0 ends):
//   u16 next, u16 type code, u16 index, u16 dimension, u16 attribute (STRING
//   maximum length), u16 extension offset (from the record), u16 parent,
//   u16 flags, name with its zero from byte 16.
//   Extension {u32 a, u32 b}: for a user type (127) a is the variable's
//   offset in the structured area and b the offset of its type description.
//   A record with flag 0x0008 carries a second text, zero-ended, at the
//   extension offset, or 8 bytes further (behind the extension) when it has
//   one.
//
// Type descriptions (extension-section word 10; offsets from the section's
// start, whose first u32 is its size):
//   kind 1 elementary: u16 kind, u16 type code, u16 attribute (STRING maximum
//     length).
//   kinds 5, 7, 15, 17 structure: u16 kind, u16 member count, the type's name
//     with its zero, then per member: its name with its zero, u16 kind 6
//     {u16 offset, u32 description} or kind 16 {u32 offset, u32 description}.
//   kinds 2, 3, 4 array of 1-3 dimensions: u16 kind, u16 size per dimension,
//     u32 element size, u32 element description; kinds 12, 13, 14 the same
//     with u32 sizes.
//
// Every function that reads the code takes its image and checks each offset
// against it. Data addresses in the entries are VM addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/codefile.h"
#include "z8/database.h"

enum : uint16_t {
  Z8SYM_NAMED = 0x0001,
  Z8SYM_PARENT = 0x0002,
  Z8SYM_TEXT = 0x0008,  // has a second text
  Z8SYM_EXTENSION = 0x0100,
  Z8SYM_RUNTIME = 0x0200,
  Z8SYM_DIM_OVERFLOW = 0x1000  // added to the flags of a short description
};

#define Z8_SYMBOL_MARKER 0x8000u
#define Z8_SYMBOL_NAME_MAX 255u
#define Z8_SYMBOL_INDEX_HEADS 16u
#define Z8_SYMBOL_PARENT_HEADS 16u
#define Z8_SYMBOL_NAME_HEADS 17u

// Entry of table 24: these 24 bytes, followed in the 40-byte form by 16
// bytes of run-time data (four u32).
struct Z8SymbolEntry {
  uint32_t record;      // VM address of the symbol's record in the code
  uint32_t data;        // VM address of the variable
  uint32_t lock;        // VM address of its lock byte (table 5)
  uint32_t nextIndex;   // next entry of the same index hash (VM address)
  uint32_t nextName;    // ... of the same name hash
  uint32_t nextParent;  // ... of the same parent hash
};
static_assert(offsetof(Z8SymbolEntry, nextParent) == 20);
static_assert(sizeof(Z8SymbolEntry) == 24);
#define Z8_SYMBOL_ENTRY_SIZE 24u
#define Z8_SYMBOL_ENTRY_RUN_SIZE 40u

// The 16 run-time bytes of an entry (null for 24-byte entries).
uint32_t* SymbolRunData(const Z8STR_DBTABLE* db, const Z8SymbolEntry* entry);

// The running code image as the database's code region holds it.
CodeImage VmRunningCode(const Z8STR_DBTABLE* db);

// h = h * 33 + c over the name (a-z as A-Z), 32-bit; the result modulo 17.
uint32_t HashSymbolName(const char* name, size_t len);

// Clears table 25 and builds table 24 from the symbol section. 0 on success
// or when the section is absent or unmarked (table 24 left empty); 1 when the
// entry size or capacity does not match table 24, or the section's offsets,
// counts or chains leave the image (table 24 left empty).
int BuildSymbolTable(Z8STR_DBTABLE* db, const CodeImage& code);
// Fills the entries and chains (table 24's used end already set), keeping
// the run-time bytes only while the signature is the remembered one, and
// remembers the signature in the execution record. Beside the database the
// machine keeps the entries by data address and by table index, so that a
// lookup by either takes a step or two whatever the number of symbols; the
// lookups answer as the table was filled (FindSymbol: null for an entry
// whose record has changed since).
void FillSymbolTable(Z8STR_DBTABLE* db, const CodeImage& code);

// The entry of (type, index), types compared as storage classes; or null.
// Where several match, the one the index chain reaches first (the last
// filled).
Z8SymbolEntry* FindSymbol(const Z8STR_DBTABLE* db, const CodeImage& code, uint16_t type, uint16_t index);
// The first entry of table 24 whose data address is `data` (not 0), or null.
Z8SymbolEntry* FindSymbolByData(const Z8STR_DBTABLE* db, Z8Addr data);
// VM address of the 16 run-time bytes of that entry when its record has
// them (flag 0x0200), else 0.
Z8Addr SymbolRunBytesAt(const Z8STR_DBTABLE* db, Z8Addr data);
// IEC name of the entry's type, or the user type's name; "" otherwise.
const char* TypeNameOf(const Z8SymbolEntry* entry, const Z8STR_DBTABLE* db, const CodeImage& code);

// Run-time bytes of (type, index): true when the symbol exists and has them.
bool ResetSymbolData(Z8STR_DBTABLE* db, const CodeImage& code, uint16_t type, uint16_t index);
bool SetSymbolData2(Z8STR_DBTABLE* db, const CodeImage& code, uint16_t type, uint16_t index, uint32_t value);
bool SetSymbolData3(Z8STR_DBTABLE* db, const CodeImage& code, uint16_t type, uint16_t index, uint32_t value);

// Symbol description records (big-endian) of symbol `number`; `out` holds at
// least 14 + 255 + 1 bytes. Answer: bytes written.
uint32_t DescribeSymbol12(const Z8STR_DBTABLE* db, const CodeImage& code, uint32_t number, uint8_t* out);
uint32_t DescribeSymbol14(const Z8STR_DBTABLE* db, const CodeImage& code, uint32_t number, uint8_t* out);

// A text of the entry's record in the code: its name (flag Z8SYM_NAMED) or
// its second text (Z8SYM_TEXT: at the record's extension offset, behind the
// extension when the record has one), at most 255 characters. False, with
// "" in *text, when the record lacks the flag or the text does not end
// inside the code.
bool SymbolRecordText(const Z8STR_DBTABLE* db, const CodeImage& code, const Z8SymbolEntry* entry, uint16_t flag,
                      const char** text, size_t* len);

// The symbol named by the text at *cursor (names may hold dots); the cursor
// moves behind the matched name. Null when none matches.
Z8SymbolEntry* FindSymbolByPath(const Z8STR_DBTABLE* db, const CodeImage& code, const char** cursor);
// VM address of the variable, array element or user-type member named by
// `name`, with its type code; 0 when there is none.
Z8Addr FindVariableByName(const Z8STR_DBTABLE* db, const CodeImage& code, const char* name, uint16_t* type);
// 8 bytes, big-endian: type, attribute, index (plain variable or element),
// or type, STRING maximum length, u32 offset in the structured area (member).
bool DescribeVariableByName(const Z8STR_DBTABLE* db, const CodeImage& code, const char* name, uint8_t out[8]);
