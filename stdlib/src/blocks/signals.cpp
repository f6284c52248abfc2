// The integer stack, the moving averages and the signal-processing blocks:
// hysteresis, accumulated deviation, limit alarm, integrator,
// differentiator and first-order filter.
//
// Counts, capacities, indexes and windows come back from ".hot" images as
// anyone left them: above 128 they are clamped before use.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "block_args.h"
#include "blocks.h"

namespace z8std {
namespace {

constexpr uint32_t kSlots = 128;

struct StackRecord {
  int32_t values[kSlots];
  uint32_t count;
  uint32_t capacity;
  uint8_t prevPush;
  uint8_t prevPop;
  uint8_t reserved[2];
};
static_assert(sizeof(StackRecord) == 524);
static_assert(offsetof(StackRecord, count) == 512 && offsetof(StackRecord, prevPush) == 520);

// PUSH; POP; R1; IN; N; out EMPTY; out OFLO; out OUT. Pushes and pops on
// rising edges; OFLO keeps its value without an edge.
struct StackInt {
  using Instance = StackRecord;
  static constexpr uint32_t kNumber = 14;
  static void Command(uint16_t command, const Z8VmStatus&, StackRecord& s) {
    if (command == Z8FB_INIT_INSTANCE) s.capacity = kSlots;
  }
  static void Execute(FbArgs& a, StackRecord& s) {
    bool push = a.boolean(0), pop = a.boolean(1);
    s.capacity = std::min(s.capacity, kSlots);
    s.count = std::min(s.count, kSlots);
    if (a.boolean(2)) {
      s.capacity = static_cast<uint32_t>(std::clamp<int32_t>(a.dint(4), 0, kSlots));
      s.count = 0;
      a.outBool(6, false);
    } else if (pop && !s.prevPop) {
      if (s.count > 0) --s.count;
      a.outBool(6, false);
    } else if (push && !s.prevPush) {
      if (s.count >= s.capacity) {
        a.outBool(6, true);
      } else {
        s.values[s.count++] = a.dint(3);
        a.outBool(6, false);
      }
    }
    a.outBool(5, s.count == 0);
    a.outDint(7, (s.count > 0 && s.count <= s.capacity) ? s.values[s.count - 1] : 0);
    s.prevPush = push;
    s.prevPop = pop;
  }
};

template <typename Sample, typename Output>
struct AverageRecord {
  double sum;
  Output output;
  Sample samples[kSlots];
  uint32_t index;
  uint32_t window;
  uint32_t held;
};
using AverageR = AverageRecord<float, float>;
using AverageL = AverageRecord<double, double>;
static_assert(sizeof(AverageR) == 536 && offsetof(AverageR, samples) == 12 && offsetof(AverageR, index) == 524);
static_assert(sizeof(AverageL) == 1056 && offsetof(AverageL, samples) == 16 && offsetof(AverageL, index) == 1040);

// RUN; XIN; N; out XOUT: the mean of the last N samples (N up to 128),
// taken while RUN is FALSE.
template <typename Sample, uint32_t Number>
struct Average {
  using Instance = AverageRecord<Sample, Sample>;
  static constexpr uint32_t kNumber = Number;
  static void Command(uint16_t command, const Z8VmStatus&, Instance& r) {
    if (command == Z8FB_INIT_INSTANCE) r.window = kSlots;
  }
  static Sample In(const FbArgs& a) {
    if constexpr (sizeof(Sample) == 4) return a.real(1);
    else return a.lreal(1);
  }
  static void Out(FbArgs& a, Sample v) {
    if constexpr (sizeof(Sample) == 4) a.outReal(3, v);
    else a.outLreal(3, v);
  }
  // The held samples: the last `held` stored before the next index.
  static double HeldSum(const Instance& r) {
    double sum = 0;
    for (uint32_t k = 1; k <= r.held; ++k) sum += r.samples[(r.index + r.window - k) % r.window];
    return sum;
  }
  static void Execute(FbArgs& a, Instance& r) {
    if (!a.boolean(0)) {
      r.window = static_cast<uint32_t>(std::clamp<int32_t>(a.dint(2), 0, kSlots));
      r.held = r.index = 0;
      r.sum = 0;
      r.output = 0;
    } else {
      r.window = std::min(r.window, kSlots);
      if (r.window == 0) {
        r.output = 0;
      } else {
        if (r.index >= r.window) r.index = 0;
        r.held = std::min(r.held, r.window);
        if (r.held >= r.window) r.sum -= r.samples[r.index];
        Sample x = In(a);
        r.samples[r.index] = x;
        r.sum += x;
        if (r.held < r.window) ++r.held;
        if (++r.index >= r.window) r.index = 0;
        // A sum that is no finite number stays so under the running
        // additions and subtractions: it is counted again from the samples
        // held, so the mean comes back once such a sample has left the window.
        if (!std::isfinite(r.sum)) r.sum = HeldSum(r);
        r.output = static_cast<Sample>(r.sum / r.held);
      }
    }
    Out(a, r.output);
  }
};

struct Memory {
  uint8_t value;
};

// XIN1; XIN2; EPS; out Q.
struct Hyster : NoCommands {
  using Instance = Memory;
  static constexpr uint32_t kNumber = 16;
  static void Execute(FbArgs& a, Memory& m) {
    float x1 = a.real(0), x2 = a.real(1), eps = a.real(2);
    if (x1 > x2 + eps) m.value = 1;
    else if (x2 - eps > x1) m.value = 0;
    a.outBool(3, m.value);
  }
};

struct AlarmRecord {
  uint8_t high;
  uint8_t low;
};
static_assert(sizeof(AlarmRecord) == 2);

// H; X; L; EPS; out QH; out Q; out QL.
struct LimAlrm : NoCommands {
  using Instance = AlarmRecord;
  static constexpr uint32_t kNumber = 18;
  static void Execute(FbArgs& a, AlarmRecord& r) {
    float h = a.real(0), x = a.real(1), l = a.real(2), eps = a.real(3);
    if (x > h) r.high = 1;
    else if (h - eps > x) r.high = 0;
    if (l > x) r.low = 1;
    else if (x > l + eps) r.low = 0;
    a.outBool(4, r.high);
    a.outBool(5, r.high || r.low);
    a.outBool(6, r.low);
  }
};

struct HysterAccRecord {
  double accumulated;
  float held;
  uint32_t last;
  uint8_t started;
  uint8_t reserved[7];
};
static_assert(sizeof(HysterAccRecord) == 24 && offsetof(HysterAccRecord, started) == 16);

// IN; EPS; LIMIT; out OUT: holds IN until it moves more than EPS or the
// deviation accumulated over time exceeds LIMIT x EPS.
struct HysterAcc : NoCommands {
  using Instance = HysterAccRecord;
  static constexpr uint32_t kNumber = 54;
  static void Execute(FbArgs& a, HysterAccRecord& r) {
    float in = a.real(0), eps = a.real(1), limit = a.real(2);
    uint32_t now = a.now();
    if (!r.started) {
      r.held = in;
      r.accumulated = 0;
      r.started = 1;
    } else {
      double dev = std::fabs(static_cast<double>(in) - r.held);
      if (dev <= eps) r.accumulated += VmElapsed(now, r.last) * dev / 1000.0;
      if (dev > eps || r.accumulated > static_cast<double>(limit) * eps) {
        r.held = in;
        r.accumulated = 0;
      }
    }
    r.last = now;
    a.outReal(3, r.held);
  }
};

struct IntegralRecord {
  uint32_t last;
  float output;
};
static_assert(sizeof(IntegralRecord) == 8);

// RUN; R1; XIN; X0; CYCLE; out Q; out XOUT.
struct Integral : NoCommands {
  using Instance = IntegralRecord;
  static constexpr uint32_t kNumber = 20;
  static void Execute(FbArgs& a, IntegralRecord& r) {
    uint32_t now = a.now();
    if (r.last == 0) r.last = now;
    bool reset = a.boolean(1);
    if (reset) {
      r.output = a.real(3);
      r.last = now;
    } else if (a.boolean(0)) {
      uint32_t dt = VmElapsed(now, r.last);
      if (dt > a.time(4)) {
        r.output = static_cast<float>(r.output + static_cast<double>(dt) * a.real(2));
        r.last = now;
      }
    } else {
      r.last = now;
    }
    a.outBool(5, !reset);
    a.outReal(6, r.output);
  }
};

constexpr uint32_t kNotStarted = 0xFFFFFFFFu;

// Twenty bytes: the last clock, the held input, a spare word, the output
// and four reserved bytes.
struct DerivateRecord {
  uint32_t last;
  float held;
  float spare;
  float output;
  uint32_t reserved;
};
static_assert(sizeof(DerivateRecord) == 20 && offsetof(DerivateRecord, output) == 12);

// RUN; XIN; CYCLE; out XOUT: change per second over at least CYCLE.
struct Derivate {
  using Instance = DerivateRecord;
  static constexpr uint32_t kNumber = 15;
  static void Command(uint16_t command, const Z8VmStatus&, DerivateRecord& r) {
    if (command == Z8FB_INIT_INSTANCE) r.last = kNotStarted;
  }
  static void Execute(FbArgs& a, DerivateRecord& r) {
    uint32_t now = a.now();
    float x = a.real(1);
    if (r.last == kNotStarted) {
      r.held = x;
      r.last = now;
    } else if (a.boolean(0)) {
      uint32_t dt = VmElapsed(now, r.last);
      if (dt != 0 && dt >= a.time(2)) {
        r.output = static_cast<float>((static_cast<double>(x) - r.held) * 1000.0 / dt);
        r.held = x;
        r.last = now;
      }
    }
    a.outReal(3, r.output);
  }
};

struct FilterRecord {
  float output;
};

// XIN; GAIN; out XOUT.
struct FilterOrder1 : NoCommands {
  using Instance = FilterRecord;
  static constexpr uint32_t kNumber = 58;
  static void Execute(FbArgs& a, FilterRecord& r) {
    float g = a.real(1);
    g = g < 0.05f ? 0.05f : (g > 1.0f ? 1.0f : g);
    if (std::isnan(g)) g = 1.0f;  // a gain that is no number takes the input as it is
    r.output = (1 - g) * r.output + g * a.real(0);
    a.outReal(2, r.output);
  }
};

}  // namespace

Z8_BUILTIN(StackIntBlock) { return BlockHandlerOf<StackInt>(command, db, classData, instanceData, args); }
Z8_BUILTIN(AverageBlock) { return BlockHandlerOf<Average<float, 17>>(command, db, classData, instanceData, args); }
Z8_BUILTIN(AverageLBlock) { return BlockHandlerOf<Average<double, 43>>(command, db, classData, instanceData, args); }
Z8_BUILTIN(HysterBlock) { return BlockHandlerOf<Hyster>(command, db, classData, instanceData, args); }
Z8_BUILTIN(HysterAccBlock) { return BlockHandlerOf<HysterAcc>(command, db, classData, instanceData, args); }
Z8_BUILTIN(LimAlrmBlock) { return BlockHandlerOf<LimAlrm>(command, db, classData, instanceData, args); }
Z8_BUILTIN(IntegralBlock) { return BlockHandlerOf<Integral>(command, db, classData, instanceData, args); }
Z8_BUILTIN(DerivateBlock) { return BlockHandlerOf<Derivate>(command, db, classData, instanceData, args); }
Z8_BUILTIN(FilterOrder1Block) { return BlockHandlerOf<FilterOrder1>(command, db, classData, instanceData, args); }

}  // namespace z8std
