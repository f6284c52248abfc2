// The waits of the settings saves (10 s after an array-compare save that
// the slave did not answer, 2 s after an EEPROM save), replaceable so that
// a test does not sit through them.
#pragma once

#include <cstdint>

namespace zorvex {

using SaveSleepHook = void (*)(uint32_t ms);
// Null restores the real sleep.
void SetSaveSleep(SaveSleepHook hook);

}  // namespace zorvex
