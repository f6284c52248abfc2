// The virtual card's events and timer command, as the firmware keeps them.
//
// 165 hands out event numbers 1, 2, ... (reply word 0) and answers
// kTooManyEvents once kMaxEvents are open; 166 closes an event, 167 and 168
// enable and disable it; 169-171, 183, 185, 187, 188, 262 and 333 keep the
// 44-byte parameter block with its code. A command naming an event that is
// not open answers kNoEvent. 136 keeps the timer period (+0). The card
// signals nothing by itself: tests raise events with Card::RaiseEvent.
#pragma once

#include <cstdint>
#include <vector>

namespace cardsim {

class Card;

namespace events {

constexpr int32_t kNoEvent = -2;
constexpr int32_t kTooManyEvents = -3;
constexpr uint32_t kMaxEvents = 64;

struct EventState {
  bool enabled = false;
  int32_t parameterCode = 0;        // the command that set the parameters last (0: none)
  std::vector<uint8_t> parameters;  // its 44 bytes
};

// False when the event is not open.
bool Event(Card& card, uint32_t number, EventState* state);
// The last period command 136 set (0 before any).
uint32_t TimerPeriodSet(Card& card);

}  // namespace events
}  // namespace cardsim
