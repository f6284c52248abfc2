/*
 * Builds tables of stub handlers, hands them to the kernel during static initialization, and
 * counts handler runs so tests can compare totals around a cycle.
 */
#include "stub_library.h"

#include <array>

#include "z8/database.h"

namespace z8test {
namespace {

uint32_t g_addCalls = 0;
uint32_t g_blockExecutions = 0;

// Argument words are variable indexes, not values: words 3, 1, 2 make Add store variable 1 plus
// variable 2 in variable 3.
uint32_t* Dint(Z8STR_DBTABLE* db, const uint16_t* args, unsigned k) {
  return static_cast<uint32_t*>(z8_element(db, Z8T_VAR32, z8_rd16(args + k)));
}

uint32_t Add(Z8STR_DBTABLE* db, const uint16_t* args) {
  ++g_addCalls;
  z8_wr32(Dint(db, args, 0), z8_rd32(Dint(db, args, 1)) + z8_rd32(Dint(db, args, 2)));
  return 1;
}

uint32_t Fails(Z8STR_DBTABLE*, const uint16_t*) { return 0; }

uint32_t CountBlock(uint16_t command, Z8STR_DBTABLE*, void*, void* instanceData, const uint16_t*) {
  switch (command) {
    case Z8FB_EXECUTE:
      ++g_blockExecutions;
      // A run without instance data still counts in the global total.
      if (instanceData) z8_wr32(instanceData, z8_rd32(instanceData) + 1);
      return 1;
    case Z8FB_CLASS_NUMBER: return kStubBlockClass;
    case Z8FB_INSTANCE_SIZE: return 8;
    case Z8FB_IS_FUNCTION: return 1;
    default: return 0;
  }
}

uint32_t NamedStub(uint16_t command, Z8STR_DBTABLE*, void*, void*, const uint16_t*) {
  return command == Z8FB_IS_FUNCTION ? 1 : 0;
}

struct Tables {
  // Value-initialized, so unassigned slots such as kStubEmpty keep a null handler.
  std::array<StdFunctionSlot, Z8_STD_FUNCTION_COUNT> slots{};
  std::array<FbBuiltinEntry, kFbBuiltinCount> builtins{};
  std::array<NamedFunctionRow, Z8_NAMED_FUNCTION_MAX> named{};
  Z8Library library{};

  Tables() {
    slots[kStubAdd] = StdFunctionSlot{&Add, "ddd"};
    slots[kStubFails] = StdFunctionSlot{&Fails, nullptr};
    builtins[0] = FbBuiltinEntry{kStubBlock, &CountBlock, nullptr};
    named[0] = NamedFunctionRow{kStubNamed, &NamedStub, nullptr};
    // These pointers lead into this object's own arrays, so a copy would still refer to the
    // original's.
    library = Z8Library{slots.data(), builtins.data(), named.data()};
  }
};

// Built on first call, so g_installed's initializer finds the tables complete.
const Tables& TheTables() {
  static const Tables t;
  return t;
}

[[maybe_unused]] const bool g_installed = (InstallLibrary(StubLibrary()), true);

}  // namespace

const Z8Library& StubLibrary() { return TheTables().library; }
uint32_t StubAddCalls() { return g_addCalls; }
uint32_t StubBlockExecutions() { return g_blockExecutions; }

}  // namespace z8test
