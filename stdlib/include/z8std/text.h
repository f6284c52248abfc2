// Text helpers of the standard library that symbol, CSV and XML code share,
// and the code-page converters of WSTRINGs and text buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "z8/database.h"

// Room for the longest 64-bit decimal text and its zero byte.
#define Z8_INT64_TEXT_SIZE 21

// STRING `index` := unsigned decimal text of `value` ("0" for 0), cut to
// its capacity. Nothing when the STRING does not exist.
void StrSetDecimal(Z8STR_DBTABLE* db, uint16_t index, uint32_t value);

// Decimal text, zero-terminated, into a buffer of Z8_INT64_TEXT_SIZE bytes;
// answers its length.
unsigned Int64ToText(char* buffer, int64_t value);
unsigned Uint64ToText(char* buffer, uint64_t value);

// Compares zero-terminated texts with a-z folded to upper case: 0 when
// equal, else the difference of the first differing folded bytes (taken
// unsigned). The N form looks at n bytes at most.
int StrCmpNoCase(const char* a, const char* b);
int StrNCmpNoCase(const char* a, const char* b, size_t n);

// Converts the zero-terminated `text` from the system ANSI code page
// (utf8 0) or UTF-8 to UTF-16, and back. Without a destination: the units
// needed without the terminator, cut to `limit` when it is non-zero and
// smaller. With one: the destination holds (that number + 1) units; the
// whole text is converted and its count answered, or 0 when it does not
// fit. The output is not terminated: the caller writes the terminator at
// the count answered.
uint32_t MbToWide(char16_t* dst, const char* text, uint32_t limit, uint8_t utf8);
uint32_t WideToMb(char* dst, const char16_t* text, uint32_t limit, uint8_t utf8);

// Reads one line of an open file into `dest` (room for max + 1 bytes): up
// to `max` characters (at most 255), the end of the file or a line feed,
// which ends the line unstored; carriage returns are dropped. The text is
// zero-terminated; answers its length (0 for a null file).
uint8_t FileReadLine(std::FILE* file, char* dest, uint8_t max);
