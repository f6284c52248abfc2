// The sampled PID controller and the counters whose reset and load act on
// rising edges. Their outputs are written on every executed call, whatever
// the variables' lock flags say.
#include <cstddef>

#include "block_args.h"
#include "blocks.h"

namespace z8std {
namespace {

struct PidRecord {
  uint32_t last;     // VM clock of the last sample
  float lastError;   // the error after the dead band
  float integral;
  uint8_t limited;   // the output was clamped at the last sample
  uint8_t started;
  uint8_t reserved[2];
};
static_assert(sizeof(PidRecord) == 16);
static_assert(offsetof(PidRecord, integral) == 8 && offsetof(PidRecord, limited) == 12 &&
              offsetof(PidRecord, started) == 13);

// Argument words of PID.
enum PidArg : unsigned {
  kAuto, kPv, kSp, kX0, kKp, kTi, kTd, kTs, kYmin, kYmax, kIen, kIhold, kIset, kIval, kDeadband, kBias,
  kY, kE, kP, kI, kD, kQmax, kQmin
};

struct Pid {
  using Instance = PidRecord;
  static constexpr uint32_t kNumber = 0;
  static void Command(uint16_t, const Z8VmStatus& st, PidRecord& r) {
    r.last = st.clock;
    r.started = 0;
  }
  static void Execute(FbArgs& a, PidRecord& r) {
    uint32_t now = a.now();
    if (!r.started) {
      r.last = now;
      r.started = 1;
    }
    uint32_t dt = VmElapsed(now, r.last);
    if (dt == 0 || dt < a.time(kTs)) return;
    float dts = static_cast<float>(dt) / 1000.0f;
    r.last = now;
    bool automatic = a.boolean(kAuto);
    float kp = a.real(kKp), ti = a.real(kTi), band = a.real(kDeadband);
    float e = a.real(kSp) - a.real(kPv);
    float old = r.lastError;
    if (band < 0 || e <= old - band || e >= old + band) r.lastError = e;
    float d = (e - old) * a.real(kTd) * kp;
    float p = kp * r.lastError;
    if (a.boolean(kIset)) {
      r.integral = a.real(kIval);
    } else if (!a.boolean(kIhold) && !r.limited && automatic && ti != 0) {
      r.integral = r.integral + p * dts / ti;
    }
    float i = a.boolean(kIen) ? r.integral : 0.0f;
    float y = (automatic ? i + p + d : a.real(kX0)) + a.real(kBias);
    float ymin = a.real(kYmin), ymax = a.real(kYmax);
    bool atMax = false, atMin = false;
    if (y < ymin) {
      y = ymin;
      atMin = true;
    } else if (y > ymax) {
      y = ymax;
      atMax = true;
    }
    r.limited = atMin || atMax;
    a.setReal(kY, y);
    a.setReal(kE, r.lastError);
    a.setReal(kP, p);
    a.setReal(kI, i);
    a.setReal(kD, d);
    a.setBool(kQmax, atMax);
    a.setBool(kQmin, atMin);
  }
};

struct EdgeCount {
  int32_t cv;
  uint8_t memory[4];  // one per edge input, in the block's order
};
static_assert(sizeof(EdgeCount) == 8);

// The counters with reset answer 0 to every command but execute and the
// instance size, command 9 included.
struct CounterCommands : NoCommands {
  static constexpr uint32_t kCommand9 = 0;
};

// A rising edge of input word k against memory m; the memory takes the input.
bool Rising(const FbArgs& a, unsigned k, EdgeCount& c, unsigned m) {
  bool in = a.boolean(k);
  bool edge = in && !c.memory[m];
  c.memory[m] = in;
  return edge;
}

// CU; R; PV; out Q; out CV.
struct Ctur : CounterCommands {
  using Instance = EdgeCount;
  static constexpr uint32_t kNumber = 0;
  static void Execute(FbArgs& a, EdgeCount& c) {
    bool up = Rising(a, 0, c, 0);
    bool reset = Rising(a, 1, c, 1);
    int32_t pv = a.dint(2);
    if (reset) c.cv = 0;
    else if (up && c.cv < pv) ++c.cv;
    a.setBool(3, c.cv >= pv);
    a.setDint(4, c.cv);
  }
};

// CD; LD; PV; out Q; out CV.
struct Ctdr : CounterCommands {
  using Instance = EdgeCount;
  static constexpr uint32_t kNumber = 0;
  static void Execute(FbArgs& a, EdgeCount& c) {
    bool down = Rising(a, 0, c, 0);
    bool load = Rising(a, 1, c, 1);
    if (load) c.cv = a.dint(2);
    else if (down && c.cv >= 1) --c.cv;
    a.setBool(3, c.cv < 1);
    a.setDint(4, c.cv);
  }
};

// CU; CD; R; LD; PV; out QU; out QD; out CV. Memories: CU, R, CD, LD.
struct Ctudr : CounterCommands {
  using Instance = EdgeCount;
  static constexpr uint32_t kNumber = 0;
  static void Execute(FbArgs& a, EdgeCount& c) {
    bool up = Rising(a, 0, c, 0);
    bool reset = Rising(a, 2, c, 1);
    bool down = Rising(a, 1, c, 2);
    bool load = Rising(a, 3, c, 3);
    int32_t pv = a.dint(4);
    if (reset) c.cv = 0;
    else if (load) c.cv = pv;
    else if (up) {
      if (c.cv < pv) ++c.cv;
    } else if (down && c.cv >= 1) {
      --c.cv;
    }
    a.setBool(5, c.cv >= pv);
    a.setBool(6, c.cv < 1);
    a.setDint(7, c.cv);
  }
};

}  // namespace

Z8_BUILTIN(PidBlock) { return BlockHandlerOf<Pid>(command, db, classData, instanceData, args); }
Z8_BUILTIN(CturBlock) { return BlockHandlerOf<Ctur>(command, db, classData, instanceData, args); }
Z8_BUILTIN(CtdrBlock) { return BlockHandlerOf<Ctdr>(command, db, classData, instanceData, args); }
Z8_BUILTIN(CtudrBlock) { return BlockHandlerOf<Ctudr>(command, db, classData, instanceData, args); }

}  // namespace z8std
