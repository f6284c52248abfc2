// The virtual card's status ring and the slave map that says which slaves'
// words it publishes there.
//
// Commands: 429 (132 bytes: +0 count, +2 slave[32], +66 kind[32]) and 478
// (388 bytes: +0 count, +2 slave[64], +130 second[64], +258 kind[64]) keep
// the map and answer 0; a count above 32 / 64 answers kBadMapCount and
// keeps the map as it was.
//
// The card writes the ring only when a test publishes (no thread): Publish
// writes the slot the ring index names and moves the index on, so that the
// host's readers, which read the slot before the index, see it. A slot
// holds per axis n (of 64; the test word for axes 0..31 only): the actual
// and command positions as pulse counts at 4n and 256 + 4n, the state byte
// at 512 + n, the drive's second input byte at 576 + n, its first input
// byte at 768 + n and its error code at 896 + 4n; and from 640 per map entry
// the slave's input word (kind 0) or output word (kind 1), 32 bits each for
// the map of 429, the low 16 bits each for the map of 478.
#pragma once

#include <cstdint>
#include <vector>

namespace cardsim {

class Card;

namespace ring {

constexpr int32_t kBadMapCount = -2;

struct SlaveMap {
  bool set = false;
  bool narrow = false;  // the 16-bit form of 478
  std::vector<uint16_t> slaves, second, kinds;
};

SlaveMap Map(Card& card);
void Publish(Card& card);

}  // namespace ring
}  // namespace cardsim
