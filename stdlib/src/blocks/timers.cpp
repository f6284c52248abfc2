// On-delay, off-delay and pulse timers, the blinker and the signal
// generator. Every elapsed time is taken on the VM clock, across midnight.
#include <cmath>
#include <cstddef>

#include "block_args.h"
#include "blocks.h"

namespace z8std {
namespace {

struct Timer {
  uint32_t elapsed;  // ms
  uint32_t last;     // VM clock of the last step
  uint8_t a;         // TON started, TOF input-was-on, TP latched, BLINK started
  uint8_t b;         // TON done, TOF running, TP running, BLINK output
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
bool Advance(Record& t, uint32_t now, uint32_t limit) {
  uint64_t e = static_cast<uint64_t>(t.elapsed) + VmElapsed(now, t.last);
  t.last = now;
  if (e >= limit) {
    t.elapsed = limit;
    return true;
  }
  t.elapsed = static_cast<uint32_t>(e);
  return false;
}

// IN; PT; out Q; out ET.
struct Ton : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = 9;
  static void Execute(FbArgs& a, Timer& t) {
    uint32_t now = a.now();
    if (a.boolean(0)) {
      if (!t.a) {
        t.last = now;
        t.a = 1;
      }
      if (!t.b && Advance(t, now, a.time(1))) t.b = 1;
    } else {
      t.elapsed = 0;
      t.a = 0;
      t.b = 0;
    }
    a.outBool(2, t.b);
    a.outTime(3, t.elapsed);
  }
};

// IN; PT; out Q; out ET.
struct Tof : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = 10;
  static void Execute(FbArgs& a, Timer& t) {
    uint32_t now = a.now();
    if (a.boolean(0)) {
      t.elapsed = 0;
      t.a = 1;
      t.b = 1;
    } else {
      if (t.a) {
        t.last = now;
        t.a = 0;
      }
      if (t.b && Advance(t, now, a.time(1))) t.b = 0;
    }
    a.outBool(2, t.b);
    a.outTime(3, t.elapsed);
  }
};

// IN; PT; out Q; out ET. A rising IN starts a pulse of PT.
struct Tp : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = 11;
  static void Execute(FbArgs& a, Timer& t) {
    uint32_t now = a.now();
    bool in = a.boolean(0);
    if (in && !t.a) {
      t.last = now;
      t.a = 1;
      t.b = 1;
    }
    if (t.b && Advance(t, now, a.time(1))) t.b = 0;
    if (!t.b && !in) {
      t.elapsed = 0;
      t.a = 0;
    }
    a.outBool(2, t.b);
    a.outTime(3, t.elapsed);
  }
};

// RUN; CYCLE; out Q: the output toggles each CYCLE / 2.
struct Blink : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = 19;
  static void Execute(FbArgs& a, Timer& t) {
    uint32_t now = a.now();
    if (a.boolean(0)) {
      if (!t.a) {
        t.last = now;
        t.a = 1;
      }
      if (Advance(t, now, a.time(1) / 2)) {
        t.b = !t.b;
        t.elapsed = 0;
      }
    } else {
      t.b = 0;
      t.a = 0;
      t.elapsed = 0;
    }
    a.outBool(2, t.b);
  }
};

struct SigGenRecord {
  uint32_t last;
  uint32_t elapsed;
  int32_t counter;
  uint8_t pulse;
  uint8_t started;
  uint8_t reserved[2];
};
static_assert(sizeof(SigGenRecord) == 16);

// RUN; PERIOD; MAXCOUNT; out PULSE; out UP; out END; out SINE. The counter
// runs 0 .. MAXCOUNT - 1: MAXCOUNT samples per period of the sine.
struct SigGen : NoCommands {
  using Instance = SigGenRecord;
  static constexpr uint32_t kNumber = 1;
  static void Execute(FbArgs& a, SigGenRecord& g) {
    uint32_t now = a.now();
    int32_t max = a.dint(2);
    if (a.boolean(0)) {
      if (!g.started) {
        g.last = now;
        g.started = 1;
      }
      if (Advance(g, now, a.time(1))) {
        g.elapsed = 0;
        g.pulse = !g.pulse;
        g.counter = (g.counter < 0 || g.counter >= static_cast<int64_t>(max) - 1) ? 0 : g.counter + 1;
      }
    } else {
      g.elapsed = 0;
      g.counter = 0;
      g.pulse = 0;
      g.started = 0;
    }
    a.outBool(3, g.pulse);
    a.outDint(4, g.counter);
    a.outBool(5, g.counter == 0);
    double s = max == 0 ? 0.0 : std::sin(static_cast<double>(g.counter) / max * 6.2826);
    a.outReal(6, static_cast<float>(s));
  }
};

}  // namespace

Z8_BUILTIN(TonBlock) { return BlockHandlerOf<Ton>(command, db, classData, instanceData, args); }
Z8_BUILTIN(TofBlock) { return BlockHandlerOf<Tof>(command, db, classData, instanceData, args); }
Z8_BUILTIN(TpBlock) { return BlockHandlerOf<Tp>(command, db, classData, instanceData, args); }
Z8_BUILTIN(BlinkBlock) { return BlockHandlerOf<Blink>(command, db, classData, instanceData, args); }
Z8_BUILTIN(SigGenBlock) { return BlockHandlerOf<SigGen>(command, db, classData, instanceData, args); }

}  // namespace z8std
