// The tables the kernel binds built-in functions and blocks through: the
// standard-function index table, the built-in blocks and the named-function
// table. The kernel defines their form; a function library fills them and
// installs them once, at start-up, before any machine is built. Until then
// every table is empty: each standard function fails, no built-in block and
// no named function is known.
#pragma once

#include <cstdint>

#include "z8/database.h"
#include "z8/z8plugin.h"

// ---- Standard functions ---------------------------------------------------------

// A standard-function handler: database and the first argument word (the
// result's); only the low byte of the answer counts: non-zero done, zero failed.
typedef uint32_t (*Z8StdFunction)(Z8STR_DBTABLE* db, const uint16_t* args);

#define Z8_STD_FUNCTION_COUNT 239

// One slot of the index table. `signature` names the table of each argument
// word in order, result first, with the letters of the code check:
// b 8-bit, h 16-bit, d 32-bit, q 64-bit, t TIME, s STRING, w WSTRING,
// k literal (not an index); a final '*' repeats the letter before it for
// any further words. Null: the handler reads no argument words.
struct StdFunctionSlot {
  Z8StdFunction fn;        // null: no handler
  const char* signature;
};

// ---- Built-in blocks and named functions ----------------------------------------

inline constexpr unsigned kFbBuiltinCount = 59;

// Each built-in row carries the argument list of its block or function:
// one letter per argument word in call order (a function's result last), with
// the letters of the standard functions' signatures: b 8-bit, h 16-bit,
// d 32-bit, q 64-bit, t TIME, s STRING, w WSTRING, k a word that is no index
// of a fixed table (a literal, a type code, an array word, a variable named
// by a type code); a final '*' repeats the letter before it. Null: no list,
// the words are not checked (placeholders).
struct FbBuiltinEntry {
  const char* name;
  BlockHandler handler;
  const char* args = nullptr;
};
// A row of the named-function table: the {name, handler} pair and its list.
struct NamedFunctionRow {
  const char* name;
  BlockHandler handler;
  const char* args = nullptr;
};

// ---- Installation ----------------------------------------------------------------

// What a function library hands the kernel. The tables stay the library's
// and must live as long as the process.
struct Z8Library {
  const StdFunctionSlot* stdFunctions;     // Z8_STD_FUNCTION_COUNT slots
  const FbBuiltinEntry* builtins;          // kFbBuiltinCount rows
  const NamedFunctionRow* namedFunctions;  // Z8_NAMED_FUNCTION_MAX rows; the used ones first
};

// Installs the library's tables (a null table stays empty). Run it at
// start-up, before any machine is built and before the block plug-ins load.
void InstallLibrary(const Z8Library& library);
// The tables installed, empty ones until a library is installed.
const Z8Library& InstalledLibrary();

// The slot of index i (null beyond the table).
const StdFunctionSlot* StdFunctionAt(uint16_t index);

// Calls the standard function whose index word is at `indexWord`, followed
// by the argument count and the argument words. An unknown index, a missing
// handler or a failing one queues error {17, index, 0} (index 135 excepted)
// and answers 0.
uint8_t VmCallStdFunction(Z8STR_DBTABLE* db, const uint16_t* indexWord);
