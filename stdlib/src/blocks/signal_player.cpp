// The signal player: plays a time profile of the application code (a
// signal of the table at extension word 16) and outputs its value. The
// instance keeps the signal as its VM address in the code, checked again at
// every use; command 8 selects it anew in the code that now runs.
#include <algorithm>
#include <cstddef>

#include "../code_tables.h"
#include "block_args.h"
#include "blocks.h"

namespace z8std {
namespace {

struct PlayerRecord {
  uint32_t signal;    // VM address of the signal in the code, 0: none
  float output;
  uint32_t selected;  // the ID selected
  uint32_t elapsed;   // ms
  uint32_t last;      // VM clock last taken, 0: none
  uint32_t updated;   // VM clock of the last output update, 0: none yet
  uint32_t duration;  // ms
  uint8_t end;
  uint8_t reserved[3];
};
static_assert(sizeof(PlayerRecord) == 32);
static_assert(offsetof(PlayerRecord, updated) == 20 && offsetof(PlayerRecord, end) == 28);

// The value of a signal at t ms: the first value up to the first point,
// the last value after the last, the last point of a group at their shared
// time (a step), the straight line between two points.
double ValueAt(const Signal& s, uint32_t t) {
  if (t <= s.time(0)) return s.value(0);
  // The first point after t; the one before it is the last at or before t.
  uint32_t lo = 0, hi = s.n;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (s.time(mid) <= t) lo = mid + 1;
    else hi = mid;
  }
  uint32_t k = lo - 1;
  if (s.time(k) == t || k + 1 == s.n) return s.value(k);
  double t0 = s.time(k), t1 = s.time(k + 1), v0 = s.value(k), v1 = s.value(k + 1);
  return v0 + (v1 - v0) * (t - t0) / (t1 - t0);
}

// The selected signal, checked: false when there is none.
bool Selected(const Code& c, const PlayerRecord& r, Signal* s) {
  return r.signal != 0 && z8_addr_region(r.signal) == Z8_REGION_CODE && SignalAt(c, z8_addr_offset(r.signal), s);
}

// Selects signal `id` (none for 0 and below, or when the code has no such
// signal) and remembers the ID.
void Select(const Code& c, int32_t id, PlayerRecord& r) {
  Signal s;
  bool found = id >= 1 && FindSignal(c, id, &s);
  r.signal = found ? z8_make_addr(Z8_REGION_CODE, s.at) : 0;
  r.duration = found ? s.duration : 0;
  r.selected = static_cast<uint32_t>(id);
}

// RUN; ID; RST; TMINC; out END; out OUT; out ET. OUT changes at most every
// TMINC; RUN FALSE holds the elapsed time, RST clears everything.
struct SigPlay {
  using Instance = PlayerRecord;
  static constexpr uint32_t kNumber = 40;
  static void Command(uint16_t command, Z8STR_DBTABLE* db, PlayerRecord& r) {
    if (command != Z8FB_RENUMBER) return;
    r.last = VmStatus(db)->clock;
    r.updated = 0;
    Select(Code(db), static_cast<int32_t>(r.selected), r);
  }
  static void Execute(FbArgs& a, PlayerRecord& r) {
    const uint32_t now = a.now();
    const int32_t id = a.dint(1);
    const Code c(a.db());
    if (!a.boolean(2) && static_cast<uint32_t>(id) != r.selected) Select(c, id, r);
    if (r.last == 0) r.last = now;
    Signal s;
    if (a.boolean(2)) {
      r = PlayerRecord{};
    } else if (a.boolean(0) && !r.end && Selected(c, r, &s)) {
      r.duration = s.duration;
      // Only a cycle with elapsed time plays: the first output update comes
      // in the first such cycle, and TMINC counts from it.
      if (uint32_t step = VmElapsed(now, r.last)) {
        uint64_t elapsed = uint64_t{r.elapsed} + step;
        if (r.updated != 0 && elapsed >= s.duration) {
          r.elapsed = s.duration;
          r.end = 1;
          r.output = static_cast<float>(ValueAt(s, s.duration));
        } else {
          r.elapsed = static_cast<uint32_t>(std::min<uint64_t>(elapsed, UINT32_MAX));
        }
        if (r.updated == 0 || VmElapsed(now, r.updated) >= a.time(3)) {
          r.output = static_cast<float>(ValueAt(s, r.elapsed));
          r.updated = now;
        }
      }
    }
    r.last = now;
    a.outBool(4, r.end);
    a.outReal(5, r.output);
    a.outTime(6, r.elapsed);
  }
};

}  // namespace

Z8_BUILTIN(SigPlayBlock) { return BlockHandlerOf<SigPlay>(command, db, classData, instanceData, args); }

}  // namespace z8std
