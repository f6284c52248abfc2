// A stub function library for the kernel alone: two standard functions, one
// built-in block and one named function, installed into the kernel before
// any test runs (the program links no standard-library target).
#pragma once

#include <cstdint>

#include "z8/library.h"

namespace z8test {

// Standard function kStubAdd: DINT result := DINT + DINT ("ddd").
// kStubFails always fails; kStubEmpty has no handler.
inline constexpr uint16_t kStubAdd = 5, kStubFails = 6, kStubEmpty = 7;

// The built-in block "STUBCOUNT" of class number 100: 8 bytes of instance
// data, the first word counting its executions.
inline constexpr const char* kStubBlock = "STUBCOUNT";
inline constexpr uint16_t kStubBlockClass = 100;
inline constexpr const char* kStubNamed = "STUBNAMED";

const Z8Library& StubLibrary();
// Calls of the stub handlers since the program started.
uint32_t StubAddCalls();
uint32_t StubBlockExecutions();

}  // namespace z8test
