// What the motion command set adds to the device command helper
// (device_command.h): the sizes of its axis and group tables.
#pragma once

#include <cstdint>

#include "device_command.h"

namespace zorvex::motion {

constexpr int32_t kErrAxisCount = -1102;
constexpr uint16_t kAxes = 64;
constexpr uint16_t kGroups = 8;

}  // namespace zorvex::motion
