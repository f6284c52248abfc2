// Address ranges of card windows mapped into this process, so that the card
// memory accessor can hand the writes to the virtual card.
#pragma once

#include <cstdint>

namespace cardsim::detail {
class CardImpl;
}

namespace cardmem::detail {

// Answers a registration number (-1 when the table is full).
int RegisterWindow(uint64_t base, uint32_t bytes, cardsim::detail::CardImpl* card, int bar);
void UnregisterWindow(int registration);

}  // namespace cardmem::detail
