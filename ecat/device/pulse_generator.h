// The jog handwheel's worker thread of a card, as the card's close and the
// library's unload stop it.
#pragma once

#include <cstdint>

#include "card_record.h"

namespace zorvex {

// How long a stop waits for the worker to end.
constexpr uint32_t kMpgStopWaitMs = 100;
// The worker's sleep between two cycles.
constexpr uint32_t kMpgCycleMs = 10;

// Holds the card's worker control for a scope: no worker of the card starts
// or stops meanwhile (a close holds it from the worker's stop until the card
// is closed, so no worker starts in between).
class MpgControl {
 public:
  explicit MpgControl(uint16_t card);
  ~MpgControl();
  MpgControl(const MpgControl&) = delete;
  MpgControl& operator=(const MpgControl&) = delete;

  // Asks the card's worker to stop, when one runs, and waits up to 100 ms
  // for it to end: false when it still runs (the card must then stay open).
  bool StopWorker();

 private:
  uint16_t card_;
};

// Waits for every worker thread of the process to end (the library's
// unload: no thread may run its code past it). The workers were asked to stop.
void JoinMpgWorkers();

// Test seam: called by the worker at the start of every cycle, outside the
// card's semaphore (null: nothing).
using MpgCycleHook = void (*)(uint16_t card);
void SetMpgCycleHook(MpgCycleHook hook);

}  // namespace zorvex
