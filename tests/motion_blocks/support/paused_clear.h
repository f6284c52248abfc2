// A held stop (MC_STOP_I or MC_GRPSTOP_I, run through its own frame) whose
// last holder, once armed, pauses between its clear of the stopping state,
// answered by the card, and the drop of its count: there another task's
// stop of the same target may reach the card after the clear.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "block_rig.h"
#include "stop_hold.h"

namespace blocktest {

namespace paused_clear {
inline std::atomic<bool> armed{false}, cleared{false}, resume{false};

// Up to five seconds for `flag`, so that nothing hangs.
inline bool Await(const std::atomic<bool>& flag) {
  for (int i = 0; i < 5000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}
}  // namespace paused_clear

template <class Kind>
struct PausedClear : Kind {
  template <class Ref>
  static int32_t Clear(const Ref& r) {
    const int32_t result = Kind::Clear(r);
    if (paused_clear::armed.exchange(false)) {
      paused_clear::cleared = true;
      paused_clear::Await(paused_clear::resume);
    }
    return result;
  }
};

// The handler of block `block` whose clear pauses so.
template <class Kind, int block>
uint32_t PausedStop(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  return ostrel::HeldStop<PausedClear<Kind>>::Handler(block, command, db, cls, inst, args);
}

// What the race showed.
struct ClearRace {
  bool cleared;          // the release's clear reached the card
  int32_t stateAtClear;  // the target's state then
  bool otherFirst;       // `other` ran while the release still paused
};

// `first` (a paused stop holding its target alone) gives up its hold on a
// thread of its own; once its clear is answered, `other` runs on this one
// (another task's cycles of a stop of the same target); then the release
// goes on.
inline ClearRace RaceClearAgainstStop(BlockRig& first, const std::function<int32_t()>& state,
                                      const std::function<void()>& other) {
  paused_clear::cleared = false;
  paused_clear::resume = false;
  paused_clear::armed = true;
  std::atomic<bool> released{false};
  std::thread releasing([&] {
    first.Cycle("Execute", false);
    released = true;
  });
  ClearRace race{paused_clear::Await(paused_clear::cleared), 0, false};
  race.stateAtClear = state();
  other();
  race.otherFirst = !released.load();
  paused_clear::resume = true;
  releasing.join();
  paused_clear::armed = false;
  return race;
}

}  // namespace blocktest
