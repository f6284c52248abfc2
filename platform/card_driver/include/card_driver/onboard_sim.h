// What the virtual card's firmware does with the on-board and device
// commands, and the controls tests use:
// - 86 stores the emergency input's six settings (u8 at 0, 1, 2, u16 at 4
//   and 6, u8 at 9 of its 12-byte block); 87 answers them at the same places;
// - 88 answers the emergency status byte at reply +8; 89 (the signal raised
//   by software) sets it to 1, SetEmergencyStatus to any value;
// - 90, the jog handwheel's command, is only received (the command log holds it);
// - 69 answers 133 words, the card's serial number (Card::SetSerialNumber,
//   or the machine file's "serial") low word in word 3, high word in word 4;
// - 155 answers the process time that SetProcessTime gives as a double in
//   words 0 and 1;
// - 180 and 181 store the heartbeat value and status.
#pragma once

#include <cstdint>

namespace cardsim {

class Card;

namespace onboard {

struct Emergency {
  uint8_t a = 0, b = 0, c = 0;
  uint16_t d = 0, e = 0;
  uint8_t f = 0;
};

Emergency EmergencySettings(Card& card);
uint8_t EmergencyStatus(Card& card);
void SetEmergencyStatus(Card& card, uint8_t status);

void SetProcessTime(Card& card, double time);

struct HeartBeat {
  int32_t value = 0;
  int32_t status = 0;
  uint32_t valueWrites = 0, statusWrites = 0;
};
HeartBeat HeartBeatOf(Card& card);

}  // namespace onboard
}  // namespace cardsim
