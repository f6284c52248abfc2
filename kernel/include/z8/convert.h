// Conversions of the application's variables, found by type and index in
// the database: the interpreter's conversion instruction and the text forms
// of a variable. The value rules themselves (and their text forms) are the
// value-conversion library's, z8/valueconv.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/valueconv.h"
#include "z8/z8plugin.h"

// Body of the interpreter's conversion instruction. `operands` points at four
// u16 words: destination index, source index, destination type, source type.
// Handles the numeric codes and STRING; the variables are found by index in
// the tables of their types. The caller checks the destination's lock.
void VmConvertVariable(Z8STR_DBTABLE* db, const void* operands);

// Text of the variable (type, index) of the database.
void VarToText(const Z8STR_DBTABLE* db, uint16_t type, uint16_t index, char* text, size_t size);
// Parses into the variable (type, index) of the database.
void VarFromText(Z8STR_DBTABLE* db, uint16_t type, uint16_t index, const char* text);

// Host address of the variable (type, index) in the table of its type: the
// element for the numeric codes and WSTRING (its identifier), the record the
// STRING pointer names for STRING; null for unknown codes or an index
// outside the table.
void* VmVariableAt(const Z8STR_DBTABLE* db, uint16_t type, uint32_t index);
