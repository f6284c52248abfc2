// Pulse and blink generators, pulse-width modulation, the toggle, the ramp
// and the byte unpacker. Times are taken on the VM clock, across midnight.
#include <algorithm>
#include <cmath>

#include "blocks.h"
#include "timer_record.h"

namespace z8std {
namespace {

// RUN; CYCLE; out Q: TRUE for one cycle each CYCLE. The cycle after a pulse
// only ends it, so the time it takes counts toward the next pulse.
struct Pls : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = 25;
  static void Execute(FbArgs& a, Timer& t) {
    uint32_t now = a.now();
    if (!a.boolean(0)) {
      t = Timer{};
    } else if (t.b) {
      t.b = 0;
    } else {
      Start(t, now);
      if (Lap(t, now, a.time(1))) t.b = 1;
    }
    a.outBool(2, t.b);
  }
};

// A blinker: from the start of RUN, Low ms FALSE, then High ms TRUE, and
// again; RUN FALSE clears it. Q is word `Out`.
template <uint32_t Number, unsigned Out, uint32_t (*Low)(const FbArgs&), uint32_t (*High)(const FbArgs&)>
struct Blinker : TimerCommands {
  using Instance = Timer;
  static constexpr uint32_t kNumber = Number;
  static void Execute(FbArgs& a, Timer& t) {
    if (a.boolean(0)) {
      Start(t, a.now());
      if (Lap(t, a.now(), t.b ? High(a) : Low(a))) t.b = !t.b;
    } else {
      t = Timer{};
    }
    a.outBool(Out, t.b);
  }
};

// RUN; CYCLE; out Q: the output toggles each CYCLE / 2.
uint32_t HalfCycle(const FbArgs& a) { return a.time(1) / 2; }
using Blink = Blinker<19, 2, HalfCycle, HalfCycle>;

// RUN; TMLOW; TMHIGH; out Q.
uint32_t TimeLow(const FbArgs& a) { return a.time(1); }
uint32_t TimeHigh(const FbArgs& a) { return a.time(2); }
using BlinkA = Blinker<28, 3, TimeLow, TimeHigh>;

// X; XMIN; XMAX; TMIN; PERIOD; out Q: TRUE for the share of PERIOD that X
// has of [XMIN, XMAX], at least TMIN and at most PERIOD - TMIN (when TMIN
// is below PERIOD). Bounds that are no numbers, or an on time that is not
// finite, act as XMIN >= XMAX: Q FALSE.
struct Pwm {
  using Instance = Timer;
  static constexpr uint32_t kNumber = 59;
  static void Command(uint16_t command, const Z8VmStatus& st, Timer& t) {
    if (command == Z8FB_INIT_INSTANCE || command == Z8FB_RENUMBER) t.last = st.clock;
  }
  // The on time in whole ms, or -1 when the block is off.
  static int64_t OnTime(float x, float lo, float hi, uint32_t period) {
    if (!(lo < hi) || std::isnan(x)) return -1;
    double share = (static_cast<double>(std::clamp(x, lo, hi)) - lo) / (static_cast<double>(hi) - lo);
    double on = share * period;
    if (!std::isfinite(on)) return -1;
    return static_cast<int64_t>(std::min(std::floor(on), static_cast<double>(period)));
  }
  static void Execute(FbArgs& a, Timer& t) {
    uint32_t now = a.now();
    uint32_t tmin = a.time(3), period = a.time(4);
    int64_t on = OnTime(a.real(0), a.real(1), a.real(2), period);
    if (on >= 0 && tmin < period) on = std::min<int64_t>(std::max<int64_t>(on, tmin), period - tmin);
    if (on <= 0) {
      t = Timer{};
      t.last = now;
    } else if (on >= period) {
      t.last = now;
      a.outBool(5, true);
      return;
    } else if (t.b) {
      if (Lap(t, now, static_cast<uint32_t>(on))) t.b = 0;
    } else if (Lap(t, now, period - static_cast<uint32_t>(on))) {
      t.b = 1;
    }
    a.outBool(5, t.b);
  }
};

struct FlipFlopRecord {
  uint8_t previous;  // IN of the last cycle
  uint8_t output;
};
static_assert(sizeof(FlipFlopRecord) == 2);

// IN; RST; out Q: a rising IN toggles Q; RST clears it.
struct FlipFlop : NoCommands {
  using Instance = FlipFlopRecord;
  static constexpr uint32_t kNumber = 26;
  static void Execute(FbArgs& a, FlipFlopRecord& f) {
    bool in = a.boolean(0);
    if (a.boolean(1)) {
      f.output = 0;
      f.previous = 0;
    } else {
      if (in && !f.previous) f.output = !f.output;
      f.previous = in;
    }
    a.outBool(2, f.output);
  }
};

struct RampRecord {
  uint32_t last;  // 0: not started
  float current;
  float rise;     // per TR
  float fall;
  float tr;       // ms
};
static_assert(sizeof(RampRecord) == 20);
static_assert(offsetof(RampRecord, current) == 4 && offsetof(RampRecord, tr) == 16);

// XIN; RISE; FALL; TR; RST; out XOUT: follows XIN at most RISE (FALL) per
// TR; a rate of 0 holds. RISE, FALL and TR are taken at the start and on
// RST. With TR 0 an enabled direction steps straight to XIN.
struct Ramp : NoCommands {
  using Instance = RampRecord;
  static constexpr uint32_t kNumber = 27;
  static float Step(float rate, uint32_t ms, float tr) {
    return tr > 0 ? static_cast<float>(static_cast<double>(rate) * ms / tr) : INFINITY;
  }
  static void Execute(FbArgs& a, RampRecord& r) {
    uint32_t now = a.now();
    float xin = a.real(0);
    if (a.boolean(4) || r.last == 0) {
      r.rise = a.real(1);
      r.fall = a.real(2);
      r.tr = static_cast<float>(a.time(3));
      r.current = xin;
    } else if (uint32_t e = VmElapsed(now, r.last); e != 0) {
      if (xin > r.current && r.rise > 0) r.current = std::min(xin, r.current + Step(r.rise, e, r.tr));
      else if (r.current > xin && r.fall > 0) r.current = std::max(xin, r.current - Step(r.fall, e, r.tr));
    }
    r.last = now;
    a.outReal(5, r.current);
  }
};

// IN; out Q0 .. Q7: the bits of IN, written whatever the lock flags.
struct Unpack8 {
  static constexpr uint32_t kNumber = 22;
  static void Execute(FbArgs& a) {
    uint8_t in = a.u8(0);
    for (unsigned bit = 0; bit < 8; ++bit) a.setBool(1 + bit, (in >> bit) & 1);
  }
};

}  // namespace

Z8_BUILTIN(PlsBlock) { return BlockHandlerOf<Pls>(command, db, classData, instanceData, args); }
Z8_BUILTIN(BlinkBlock) { return BlockHandlerOf<Blink>(command, db, classData, instanceData, args); }
Z8_BUILTIN(BlinkABlock) { return BlockHandlerOf<BlinkA>(command, db, classData, instanceData, args); }
Z8_BUILTIN(PwmBlock) { return BlockHandlerOf<Pwm>(command, db, classData, instanceData, args); }
Z8_BUILTIN(FlipFlopBlock) { return BlockHandlerOf<FlipFlop>(command, db, classData, instanceData, args); }
Z8_BUILTIN(RampBlock) { return BlockHandlerOf<Ramp>(command, db, classData, instanceData, args); }
Z8_BUILTIN(Unpack8Block) { return StatelessBlockOf<Unpack8>(command, db, classData, instanceData, args); }

}  // namespace z8std
