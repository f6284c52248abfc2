// On-delay, off-delay and pulse timers, with and without reset, the
// accumulating timers and the signal generator. Every elapsed
// time is taken on the VM clock, across midnight.
#include <algorithm>
#include <cmath>

#include "blocks.h"
#include "timer_record.h"

namespace z8std {
namespace {

// IN; PT; out Q; out ET.
struct Ton : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = 9;
  static void Execute(FbArgs& a, Timer& t) {
    uint32_t now = a.now();
    if (a.boolean(0)) {
      Start(t, now);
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

// One step of the off-delay timer: Q stays TRUE for PT after IN falls.
void TofStep(Timer& t, bool in, uint32_t pt, uint32_t now) {
  if (in) {
    t.elapsed = 0;
    t.a = 1;
    t.b = 1;
  } else {
    if (t.a) {
      t.last = now;
      t.a = 0;
    }
    if (t.b && Advance(t, now, pt)) t.b = 0;
  }
}

// One step of the pulse timer: a rising IN starts a pulse of PT.
void TpStep(Timer& t, bool in, uint32_t pt, uint32_t now) {
  if (in && !t.a) {
    t.last = now;
    t.a = 1;
    t.b = 1;
  }
  if (t.b && Advance(t, now, pt)) t.b = 0;
  if (!t.b && !in) {
    t.elapsed = 0;
    t.a = 0;
  }
}

using TimerStep = void (*)(Timer&, bool, uint32_t, uint32_t);

// IN; PT; out Q; out ET.
template <TimerStep Step, uint32_t Number>
struct PlainTimer : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = Number;
  static void Execute(FbArgs& a, Timer& t) {
    Step(t, a.boolean(0), a.time(1), a.now());
    a.outBool(2, t.b);
    a.outTime(3, t.elapsed);
  }
};
using Tof = PlainTimer<TofStep, 10>;
using Tp = PlainTimer<TpStep, 11>;

// IN; PT; RST; out Q; out ET: RST, checked first, clears the whole instance.
template <TimerStep Step, uint32_t Number>
struct ResetTimer : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = Number;
  static void Execute(FbArgs& a, Timer& t) {
    if (a.boolean(2)) t = Timer{};
    else Step(t, a.boolean(0), a.time(1), a.now());
    a.outBool(3, t.b);
    a.outTime(4, t.elapsed);
  }
};
using Tofr = ResetTimer<TofStep, 23>;
using Tpr = ResetTimer<TpStep, 24>;

// Accumulating timers (elapsed, last clock, clock taken, done). The last
// clock is taken every cycle, so time with IN FALSE is not counted. The
// flag marks a clock as taken: 0 is a clock like any other (midnight, the
// first run-time second).

// One cycle of an accumulating timer: RST clears the record and `load`
// sets what it starts from; otherwise the first cycle takes the clock and
// `count` steps the record. The clock is taken every cycle; Q follows.
template <class Load, class Count>
void AccumulatingCycle(FbArgs& a, Timer& t, uint32_t now, Load load, Count count) {
  if (a.boolean(1)) {
    t = Timer{};
    load();
  } else {
    if (!t.a) t.last = now;
    count();
  }
  t.last = now;
  t.a = 1;
  a.outBool(3, t.b);
}

// IN; RST; PT; out Q; out ET: counts up while IN is TRUE, stops at PT.
struct Tmu : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = 36;
  static void Execute(FbArgs& a, Timer& t) {
    uint32_t now = a.now();
    AccumulatingCycle(a, t, now, [] {}, [&] {
      if (a.boolean(0) && !t.b && Advance(t, now, a.time(2))) t.b = 1;
    });
    a.outTime(4, t.elapsed);
  }
};

// IN; RST; PT; out Q; out ET: RST loads PT, IN TRUE counts it down to 0.
struct Tmd : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = 37;
  static void Execute(FbArgs& a, Timer& t) {
    uint32_t now = a.now();
    AccumulatingCycle(a, t, now, [&] { t.elapsed = a.time(2); }, [&] {
      uint32_t step = VmElapsed(now, t.last);
      if (a.boolean(0) && !t.b) {
        if (t.elapsed <= step) {
          t.elapsed = 0;
          t.b = 1;
        } else {
          t.elapsed -= step;
        }
      }
    });
    a.outTime(4, t.elapsed);
  }
};

// IN; RST; PT (DINT s); out Q; out ET (DINT s): TMU on the machine's
// run-time seconds, which never wrap.
struct TmuSec {
  using Instance = Timer;
  static constexpr uint32_t kNumber = 52;
  static void Command(uint16_t command, const Z8VmStatus& st, Timer& t) {
    if (command == Z8FB_RENUMBER) t.last = st.runTimeSeconds;
  }
  static void Execute(FbArgs& a, Timer& t) {
    uint32_t now = a.status()->runTimeSeconds;
    AccumulatingCycle(a, t, now, [] {}, [&] {
      uint32_t pt = static_cast<uint32_t>(std::max<int32_t>(a.dint(2), 0));
      if (a.boolean(0) && !t.b) {
        uint64_t e = uint64_t{t.elapsed} + (now >= t.last ? now - t.last : 0);
        t.elapsed = static_cast<uint32_t>(std::min<uint64_t>(e, pt));
        if (e >= pt) t.b = 1;
      }
    });
    a.outDint(4, static_cast<int32_t>(t.elapsed));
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
Z8_BUILTIN(TofrBlock) { return BlockHandlerOf<Tofr>(command, db, classData, instanceData, args); }
Z8_BUILTIN(TprBlock) { return BlockHandlerOf<Tpr>(command, db, classData, instanceData, args); }
Z8_BUILTIN(TmuBlock) { return BlockHandlerOf<Tmu>(command, db, classData, instanceData, args); }
Z8_BUILTIN(TmdBlock) { return BlockHandlerOf<Tmd>(command, db, classData, instanceData, args); }
Z8_BUILTIN(TmuSecBlock) { return BlockHandlerOf<TmuSec>(command, db, classData, instanceData, args); }
Z8_BUILTIN(SigGenBlock) { return BlockHandlerOf<SigGen>(command, db, classData, instanceData, args); }

}  // namespace z8std
