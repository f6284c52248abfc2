// The index table of the standard functions and its dispatcher.
#include <array>

#include "stdlib_internal.h"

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
}  // namespace z8std

using namespace z8std;

const StdFunctionSlot* StdFunctionAt(uint16_t index) {
  return index < Z8_STD_FUNCTION_COUNT ? &TheTable().slot[index] : nullptr;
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

void VmSetStdCaller(Z8STR_DBTABLE* db) {
  if (VmExecRecord* exec = db ? VmExec(db) : nullptr) exec->stdCaller = Z8_STD_CALLER_ID;
}

Z8StdCaller VmStdCallerFromId(uint32_t id) { return id == Z8_STD_CALLER_ID ? &VmCallStdFunction : nullptr; }
