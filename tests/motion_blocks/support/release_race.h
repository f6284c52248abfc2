// Two tasks' held stops of one class, each on a thread of its own and on a
// card of its own: one instance gives up its hold while the other starts a
// stop. The card answers the clearing of the first one's stopping state only
// once the other task is through its cycle (or after a bounded wait, so that
// nothing hangs).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "block_rig.h"
#include "card_driver/virtual_card.h"
#include "group_rig.h"

namespace blocktest {

// What the race showed.
struct ReleaseRace {
  bool clearReached;  // the release's clear of the stopping state reached the card
  bool otherFirst;    // the other task's cycle ended while the release still waited
};

namespace slow_clear {

inline std::atomic<bool> inside{false}, otherDone{false};
inline cardsim::CommandHandler cardHandler = nullptr;

inline int32_t Handler(cardsim::CommandCall& call) {
  uint16_t sub = 0;
  std::memcpy(&sub, call.params + 2, 2);
  if (sub == kClearStoppingSub) {
    inside = true;
    for (int i = 0; i < 5000 && !otherDone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cardHandler(call);
}

}  // namespace slow_clear

// `first` holds a stop in force: its Execute falls on one thread; once its
// clear (sent as `code`) is at the card, `second`'s Execute rises on another.
inline ReleaseRace RaceReleaseAgainstStart(int32_t code, BlockRig& first, BlockRig& second) {
  slow_clear::inside = false;
  slow_clear::otherDone = false;
  slow_clear::cardHandler = cardsim::CommandFor(code);
  cardsim::RegisterCommand(code, slow_clear::Handler);
  std::atomic<bool> released{false};
  bool otherFirst = false;
  std::thread releasing([&] {
    first.Cycle("Execute", false);
    released = true;
  });
  for (int i = 0; i < 5000 && !slow_clear::inside.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::thread starting([&] {
    second.Cycle("Execute", true);
    otherFirst = !released.load();
    slow_clear::otherDone = true;
  });
  starting.join();
  releasing.join();
  cardsim::RegisterCommand(code, slow_clear::cardHandler);
  return {slow_clear::inside.load(), otherFirst};
}

}  // namespace blocktest
