// Process-wide state of the card driver library.
#pragma once

#include <cstdint>

#include "card_driver/driver.h"
#include "vessik/vessik.h"

namespace vessik {

constexpr int kMaxCards = 32;

// The driver handle of a card index (0 when out of range or unbound).
carddrv::Handle CardHandle(uint16_t card);

// A card driver control on a card index's handle.
bool CardControl(uint16_t card, uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes);

// At the last close of the library: every card's API and timer event is
// signalled (a waiter wakes up) and closed, and every timer is stopped.
void EndCardEvents();

}  // namespace vessik
