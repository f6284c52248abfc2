// Conversions between the elementary value types of an application and
// their text forms. Plain functions without state: they write only the
// destination and report nothing; an unsupported type pair leaves the
// destination as it was. Texts always use "." as decimal mark, whatever
// locale the process runs in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/z8plugin.h"

// Room that ValueToText needs for any value: 20 characters and the zero.
#define Z8_VALUE_TEXT_SIZE 21

// Body of the interpreter's conversion instruction. `operands` points at four
// u16 words: destination index, source index, destination type, source type.
// Handles the numeric codes and STRING; the variables are found by index in
// the tables of their types. The caller checks the destination's lock.
void VmConvertVariable(Z8STR_DBTABLE* db, const void* operands);

// Converts the value at `src` (of type `srcType`) into `dst` (of type
// `dstType`). Numeric codes only (1-4, 10-17); anything else does nothing.
void ConvertValue(void* dst, const void* src, uint8_t dstType, uint8_t srcType);

// Text of the value at `value` (null gives ""). Writes at most size - 1
// characters and a zero; a size of Z8_VALUE_TEXT_SIZE holds every value.
// STRING, WSTRING and unknown codes give "".
void ValueToText(const void* value, uint16_t type, char* text, size_t size);
// Text of the variable (type, index) of the database.
void VarToText(const Z8STR_DBTABLE* db, uint16_t type, uint16_t index, char* text, size_t size);

// Parses the zero-terminated `text` into the value at `value`. STRING,
// WSTRING and unknown codes store nothing.
void ValueFromText(void* value, uint16_t type, const char* text);
// Parses into the variable (type, index) of the database.
void VarFromText(Z8STR_DBTABLE* db, uint16_t type, uint16_t index, const char* text);

// Host address of the variable (type, index) in the table of its type: the
// element for the numeric codes and WSTRING (its identifier), the record the
// STRING pointer names for STRING; null for unknown codes or an index
// outside the table.
void* VmVariableAt(const Z8STR_DBTABLE* db, uint16_t type, uint32_t index);

// The C library's atoi as the runtime gives it: leading white space, one
// sign, decimal digits; a value beyond the 32-bit range saturates.
int32_t Z8Atoi(const char* text);
// The C library's atof, always with "." as decimal mark.
double Z8Atof(const char* text);
