// The threads blocked in a card's event wait, as a close of the card sees
// them: each wake-up of the card library ends one wait only, so the close
// wakes them one by one until none is left.
#pragma once

#include <cstdint>

namespace zorvex {

// Wakes every thread waiting on card number `card`'s events (library index
// `driverIndex`). The card is already marked closing, so each woken wait
// ends as a wait on a closed card and a wait begun now ends before it blocks.
void WakeEventWaiters(uint16_t card, uint8_t driverIndex);

}  // namespace zorvex
