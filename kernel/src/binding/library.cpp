// The installed function library: the tables the interpreter, the code check
// and the block registry call through, and the standard-function call.
#include "z8/library.h"

#include "registry_names.h"

namespace {

constexpr StdFunctionSlot kNoFunctions[Z8_STD_FUNCTION_COUNT] = {};
constexpr FbBuiltinEntry kNoBuiltins[kFbBuiltinCount] = {};
constexpr NamedFunctionRow kNoNamedFunctions[Z8_NAMED_FUNCTION_MAX] = {};

// Written once at start-up, read on every standard-function call: a plain
// pointer to a constant table, so the call costs one load more than a direct
// index.
Z8Library g_library{kNoFunctions, kNoBuiltins, kNoNamedFunctions};

}  // namespace

void InstallLibrary(const Z8Library& library) {
  g_library.stdFunctions = library.stdFunctions ? library.stdFunctions : kNoFunctions;
  g_library.builtins = library.builtins ? library.builtins : kNoBuiltins;
  g_library.namedFunctions = library.namedFunctions ? library.namedFunctions : kNoNamedFunctions;
  z8plug::StoreLibraryNames(g_library);
}

const Z8Library& InstalledLibrary() { return g_library; }

const StdFunctionSlot* StdFunctionAt(uint16_t index) {
  return index < Z8_STD_FUNCTION_COUNT ? &g_library.stdFunctions[index] : nullptr;
}

uint8_t VmCallStdFunction(Z8STR_DBTABLE* db, const uint16_t* indexWord) {
  uint16_t index = z8_rd16(indexWord);
  const StdFunctionSlot* s = StdFunctionAt(index);
  if (s && s->fn) {
    auto done = static_cast<uint8_t>(s->fn(db, indexWord + 2));
    if (done) return done;
    if (index == 135) return 0;  // that function stops the task itself
  }
  VmPushError(db, 17, index, 0);
  return 0;
}
