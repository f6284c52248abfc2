// The record of the timer and pulse blocks and the step they share: an
// elapsed time that grows by the time since the last step on the VM clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_args.h"

namespace z8std {

struct Timer {
  uint32_t elapsed;  // ms
  uint32_t last;     // VM clock of the last step
  uint8_t a;         // TON, BLINK, PLS, BLINKA started; TOF input-was-on; TP latched
  uint8_t b;         // TON, TMU, TMD done; TOF, TP running; BLINK, PLS, BLINKA output;
                     // PWM high phase
  uint8_t reserved[2];
};
static_assert(sizeof(Timer) == 12);
static_assert(offsetof(Timer, last) == 4 && offsetof(Timer, a) == 8 && offsetof(Timer, b) == 9);

// Command 8: the time since the last step starts now.
struct TimerCommands {
  static void Command(uint16_t command, const Z8VmStatus& st, Timer& t) {
    if (command == Z8FB_RENUMBER) t.last = st.clock;
  }
};

// Elapsed time grows by the time since the last step; answers true when it
// reached `limit` (then it stays at the limit).
template <class Record>
inline bool Advance(Record& t, uint32_t now, uint32_t limit) {
  uint64_t e = static_cast<uint64_t>(t.elapsed) + VmElapsed(now, t.last);
  t.last = now;
  if (e >= limit) {
    t.elapsed = limit;
    return true;
  }
  t.elapsed = static_cast<uint32_t>(e);
  return false;
}

// The first step after a start takes the clock (flag a: started).
inline void Start(Timer& t, uint32_t now) {
  if (!t.a) {
    t.last = now;
    t.a = 1;
  }
}

// One phase of `limit` ms: true when it ended; the next starts at 0.
inline bool Lap(Timer& t, uint32_t now, uint32_t limit) {
  if (!Advance(t, now, limit)) return false;
  t.elapsed = 0;
  return true;
}

}  // namespace z8std
