// Conversions between the elementary value types of an application and
// their text forms. Plain functions without state and without any other part
// of the kernel, so that driver plug-ins convert exactly as the kernel does:
// they write only the destination and report nothing; an unsupported type
// pair leaves the destination as it was. Texts always use "." as decimal
// mark, whatever locale the process runs in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/z8plugin.h"

// Room that ValueToText needs for any value: 20 characters and the zero.
#define Z8_VALUE_TEXT_SIZE 21

// Bytes of a value of a numeric type code (0 for the others).
unsigned Z8ValueSize(uint8_t typeCode);
// The numeric type codes: 1-4 and 10-17.
bool Z8IsNumericType(unsigned typeCode);

// Converts the value at `src` (of type `srcType`) into `dst` (of type
// `dstType`). Numeric codes only (1-4, 10-17); anything else does nothing.
void ConvertValue(void* dst, const void* src, uint8_t dstType, uint8_t srcType);

// The interpreter's conversion instruction between two numeric values: as
// ConvertValue, except that a BOOL source keeps its raw byte into BOOL, SINT,
// USINT, INT, UINT, UDINT, LINT and ULINT.
void Z8ConvertVmValue(void* dst, const void* src, uint8_t dstType, uint8_t srcType);

// Text of a numeric value as it goes into a STRING variable (BOOL as 0 or 1,
// TIME signed); answers the number of characters written (no zero added).
size_t Z8ValueToStringText(const void* value, uint8_t type, char* buf, size_t cap);
// A STRING's characters (its current length, at most its capacity) copied
// into a zero-terminated buffer of 256 bytes; answers their count.
size_t Z8StringChars(const Z8String* s, char* buf);
// A STRING's text into a numeric value.
void Z8StringToValue(void* dst, uint8_t dstType, const Z8String* s);

// Text of the value at `value` (null gives ""). Writes at most size - 1
// characters and a zero; a size of Z8_VALUE_TEXT_SIZE holds every value.
// STRING, WSTRING and unknown codes give "".
void ValueToText(const void* value, uint16_t type, char* text, size_t size);

// Parses the zero-terminated `text` into the value at `value`. STRING,
// WSTRING and unknown codes store nothing.
void ValueFromText(void* value, uint16_t type, const char* text);

// The C library's atoi as the runtime gives it: leading white space, one
// sign, decimal digits; a value beyond the 32-bit range saturates.
int32_t Z8Atoi(const char* text);
// The C library's atof, always with "." as decimal mark.
double Z8Atof(const char* text);
