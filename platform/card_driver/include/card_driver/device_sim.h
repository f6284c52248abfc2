// What the virtual card's firmware does with the card-wide settings, the
// multi-slave digital outputs, the DO list and the DO preset queue, and the
// controls tests use.
//
// Settings, each stored and answered back:
// - 347 answers the card's debug text (SetDebugText), 256 bytes from +0;
// - 483 (the debug level) is counted;
// - 395/396 u16 at +0; 401/402 u8 at +0; 403/404 u16 at +0;
// - 413 stores the u16 at +4, 414 answers it at +0;
// - 469, 470 and 509 store the u32 at +16, 510 the u16 at +10;
// - 444 (the last FoE result) lives with the network (card_driver/slave_sim.h).
//
// Digital outputs, on the slaves' output words (a slave not on the network
// answers kNoSlave and nothing is set):
// - 397 (+0 count, +2 slaves, +68 values) sets the words; 406 the same and
//   records the values at +196 and +324 as the slave's second and third;
// - 398 answers the block with the words at +68 (452 bytes);
// - 527 {slave, -, value} and 529 {slave, -, value, second, third} entries
//   of 8 and 16 bytes from +4, the count at +0;
// - 528 (+0 u32 count, +4 slaves) answers the words from +0;
// - counts above 32 answer kBadRange.
//
// The DO list: 477 (+0 u32 count up to 64, +4 slaves, +132 seconds) is
// recorded, and so is every 476 (+0 u32 n, +4 n values).
//
// The preset queue: 480 empties it, 481 (+0 slave, +2 offset, +4 value)
// appends one entry (at most kPresetQueueLimit; then kBadRange).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cardsim {

class Card;

namespace device {

constexpr uint32_t kDebugTextBytes = 256;
constexpr uint32_t kPresetQueueLimit = 4096;

struct Settings {
  uint32_t debugLevelCalls = 0;
  uint16_t pellarVir = 0;
  uint8_t ignoreWc = 0;
  uint16_t ighVir = 0;
  uint16_t stepperCompact = 0;
  uint32_t pollingTime = 0;
  uint32_t aliasSource = 0;
  uint32_t checkSlaveCnt = 0;
  uint16_t opRequirement = 0;
};
Settings SettingsOf(Card& card);

// The text 347 answers (cut to 256 bytes, the rest zero).
void SetDebugText(Card& card, const std::string& text);

// The second and third values the auto-off forms last gave a slave.
struct AutoOff {
  uint32_t second = 0, third = 0;
};
AutoOff AutoOffOf(Card& card, uint16_t slave);

struct DoList {
  uint32_t count = 0;
  std::vector<uint16_t> slaves, seconds;  // the first count entries
  std::vector<std::vector<uint16_t>> values;  // each 476 in turn
};
DoList DoListOf(Card& card);

struct Preset {
  uint16_t slave = 0, offset = 0, value = 0;
  bool operator==(const Preset&) const = default;
};
std::vector<Preset> PresetQueue(Card& card);
uint32_t PresetQueueClears(Card& card);

}  // namespace device
}  // namespace cardsim
