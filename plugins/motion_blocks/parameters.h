// The axis parameters the parameter blocks read and write by number: one
// table of each number's read call, write call and refusals.
#pragma once

#include <cstdint>

namespace ostrel {

constexpr int32_t kErrArgument = -2021;

// Reads parameter `number` of the axis (the BOOL parameters when `flag`,
// as 0.0 or 1.0): 0, -2021 for a number the block does not read, or the
// failing call's result.
int32_t ReadAxisParameter(uint16_t card, uint16_t axis, int16_t number, bool flag, double* value);
// Writes it: 0, -2021 for a number the block does not write or a value the
// parameter cannot take, or the failing call's result.
int32_t WriteAxisParameter(uint16_t card, uint16_t axis, int16_t number, bool flag, double value);

}  // namespace ostrel
