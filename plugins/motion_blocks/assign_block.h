// MCV_AXISASSIGN_I waits up to a settling time for the newly assigned axes
// to leave ErrorStop; its clock can be replaced (tests drive it by hand).
#pragma once

#include <cstdint>

namespace ostrel {

// Milliseconds of a monotonic clock (wrapping).
using MsClock = uint32_t (*)();
// Null puts the monotonic clock back.
void SetAssignClock(MsClock clock);

}  // namespace ostrel
