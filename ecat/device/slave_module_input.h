// The answer of a module input read: the card's "not ready" (-1022) is the
// library's -1029; other results pass.
#pragma once

#include <cstdint>

namespace zorvex {

int32_t ModuleInputResult(int32_t result);

}  // namespace zorvex
