// The index table of the standard functions and the library's installation
// into the kernel.
#include <array>
#include <mutex>

#include "stdlib_internal.h"
#include "z8std/library.h"

namespace z8std {
namespace {

// Slots without a handler: calling them fails with error 17.
constexpr uint16_t kNoHandler[] = {0, 37, 38, 39, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
                                   64, 65, 66, 67, 68, 69, 238};
// Slots whose handler always fails (the same effect as none).
constexpr uint16_t kAlwaysFails[] = {16, 17, 18, 19, 127, 128, 129, 130, 131, 194, 195, 199};

uint32_t Fails(Z8STR_DBTABLE*, const uint16_t*) { return 0; }

// Families whose handlers are not in the library yet answer done and leave
// every argument as it is; they read no argument word.
uint32_t NotYetThere(Z8STR_DBTABLE*, const uint16_t*) { return 1; }

struct Table {
  std::array<StdFunctionSlot, Z8_STD_FUNCTION_COUNT> slot{};

  Table() {
    slot.fill(StdFunctionSlot{&NotYetThere, nullptr});
    for (uint16_t i : kNoHandler) slot[i] = StdFunctionSlot{nullptr, nullptr};
    for (uint16_t i : kAlwaysFails) slot[i] = StdFunctionSlot{&Fails, nullptr};
    for (const StdRowList* list : {&kNumericFunctions, &kBitFunctions, &kStringFunctions, &kWstringFunctions,
                                         &kDateFunctions, &kFileFunctions,
                                         &kSocketFunctions, &kSystemFunctions,
                                         &kDataSetFunctions, &kSymbolFunctions}) {
      for (unsigned k = 0; k < list->count; ++k) {
        const StdRow& row = list->rows[k];
        if (row.index < Z8_STD_FUNCTION_COUNT) slot[row.index] = StdFunctionSlot{row.fn, row.signature};
      }
    }
  }
};

const Table& TheTable() {
  static const Table t;
  return t;
}

}  // namespace

const Z8Library& Library() {
  static const Z8Library library{TheTable().slot.data(), g_fbBuiltins, g_namedFunctionTable};
  return library;
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] { InstallLibrary(Library()); });
}

}  // namespace z8std

using namespace z8std;

void VmSetStdCaller(Z8STR_DBTABLE* db) {
  if (VmExecRecord* exec = db ? VmExec(db) : nullptr) exec->stdCaller = Z8_STD_CALLER_ID;
}

Z8StdCaller VmStdCallerFromId(uint32_t id) { return id == Z8_STD_CALLER_ID ? &VmCallStdFunction : nullptr; }
