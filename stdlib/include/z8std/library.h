// The standard library's tables in the kernel's form (z8/library.h) and
// their installation: the runtime program and every test program install
// the library once, at start-up, before any machine is built.
#pragma once

#include "z8/library.h"

// The built-in blocks and the named-function table, in the order the block
// registry walks them.
extern const FbBuiltinEntry g_fbBuiltins[kFbBuiltinCount];
extern const NamedFunctionRow g_namedFunctionTable[Z8_NAMED_FUNCTION_MAX];

namespace z8std {

// The library's tables: the standard-function index table, the built-ins
// and the named functions.
const Z8Library& Library();

// Hands the tables to the kernel; later calls do nothing.
void Install();

}  // namespace z8std
