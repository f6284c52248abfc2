// Event objects (auto- or manual-reset) with the Windows wait semantics.
#pragma once

#include <cstdint>

#include "card_driver/driver.h"

namespace carddrv {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

Handle CreateEvent(bool manualReset, bool initiallySet);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);
// kWaitObject0 when signalled (an auto-reset event is reset by the wait),
// kWaitTimeout, or kWaitFailed for a handle that is not an event.
uint32_t WaitForEvent(Handle event, uint32_t milliseconds);

// Threads now blocked in WaitForEvent, over all events (lets tests see that a
// waiter has gone to sleep).
uint32_t EventWaiterCount();

}  // namespace carddrv
