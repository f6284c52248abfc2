// The steps of a sequential function chart: the program tells a step each
// cycle by CMD whether it is to be active; the step reports its phase and
// how long it has been active. A phase that is none of the four (an edited
// image) counts as inactive.
#include <algorithm>
#include <cstddef>

#include "block_args.h"
#include "blocks.h"

namespace z8std {
namespace {

enum : uint32_t { kInactive = 0, kFirst = 1, kActive = 2, kLast = 3 };

struct StepRecord {
  uint32_t time;   // ms active
  uint32_t last;   // VM clock last taken; 0: none
  uint32_t phase;
};
static_assert(sizeof(StepRecord) == 12);
static_assert(offsetof(StepRecord, phase) == 8);

// CMD; out X; out T; out FIRST; out ACTIVE; out LAST. CMD 0 ends the step,
// 1 starts or keeps it, 2 holds everything (the time of those cycles
// counts once the step goes on), any other value lets it settle. An initial
// step that has not run yet is in its first cycle, and stays there in its
// first execution with CMD 1.
template <bool Initial, uint32_t Number>
struct SfcStep {
  using Instance = StepRecord;
  static constexpr uint32_t kNumber = Number;
  static bool Fresh(const StepRecord& s) { return s.phase == kFirst && s.last == 0; }
  static void Command(uint16_t command, const Z8VmStatus& st, StepRecord& s) {
    if (command == Z8FB_INIT_INSTANCE && Initial) s = StepRecord{0, 0, kFirst};
    if (command == Z8FB_RENUMBER && !Fresh(s)) s.last = st.clock;
  }
  static void Execute(FbArgs& a, StepRecord& s) {
    const uint32_t now = a.now();
    uint32_t phase = s.phase > kLast ? kInactive : s.phase;
    const bool fresh = Fresh(s);
    const int32_t cmd = a.dint(0);
    switch (cmd) {
      case 0: phase = phase == kActive ? kLast : kInactive; break;
      case 1:
        if (phase == kInactive || phase == kLast) {
          phase = kFirst;
          s.time = 0;
        } else if (!fresh) {
          phase = kActive;
        }
        break;
      case 2: break;
      default:
        if (phase == kFirst) phase = kActive;
        else if (phase == kLast) phase = kInactive;
        break;
    }
    if (cmd != 2) {
      if (phase == kActive && s.last != 0) {
        s.time = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s.time} + VmElapsed(now, s.last), kVmDayMs));
      }
      s.last = now;
    }
    s.phase = phase;
    a.outBool(1, phase == kActive);
    a.outTime(2, s.time);
    a.outBool(3, phase == kFirst);
    a.outBool(4, phase == kFirst || phase == kActive);
    a.outBool(5, phase == kLast);
  }
};

}  // namespace

Z8_BUILTIN(SfcStepBlock) { return BlockHandlerOf<SfcStep<false, 41>>(command, db, classData, instanceData, args); }
Z8_BUILTIN(SfcInitStepBlock) { return BlockHandlerOf<SfcStep<true, 42>>(command, db, classData, instanceData, args); }

}  // namespace z8std
