// The trace recorder's step in each cycle: triggers, delays, samples.
//
// Time mode (a period in ms): the delays count milliseconds of the VM clock
// (a delay given in periods), a sample is taken when a period has passed
// since the last one, and the last-sample field holds that sample's clock.
// Cycle mode (period 0): one sample per cycle, the delays count cycles, and
// the last-sample field holds the cycle counter of the last sample.
#include <cstring>

#include "z8/recorder.h"
#include "z8/vmclock.h"
#include "z8/vmcycle.h"

namespace {

constexpr uint16_t kSampleBytes = 900;

uint8_t BoolAt(const Z8STR_DBTABLE* db, uint16_t index) {
  const auto* v = index ? static_cast<const uint8_t*>(z8_element(db, Z8T_VAR8, index)) : nullptr;
  return v && *v ? 1 : 0;
}

// The trigger's new value; true when it changed with the edge asked for.
bool Edge(const Z8STR_DBTABLE* db, uint16_t index, uint8_t* last, bool falling) {
  if (index == 0) return false;
  uint8_t v = BoolAt(db, index);
  bool changed = v != (*last != 0);
  *last = v;
  return changed && (falling ? v == 0 : v == 1);
}

void EndRecording(Z8TraceRecorder* rec) {
  rec->flags &= static_cast<uint16_t>(~Z8TR_RECORDING);
  rec->remainingDelay = 0;
  ReadVmClock(&rec->stopDate);
}

uint32_t CountDown(uint32_t remaining, uint32_t by) { return remaining > by ? remaining - by : 0; }

}  // namespace

void TraceRecorderCycle(Z8STR_DBTABLE* db) {
  Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  Z8TraceRecorder* rec = st ? TraceRecorder(db) : nullptr;
  if (!rec || !(rec->flags & Z8TR_ARMED)) return;
  const bool timeMode = rec->period != 0;
  const uint32_t clock = st->clock;

  // 1. Start trigger.
  if (Edge(db, rec->startTrigger, &rec->lastStart, rec->flags & Z8TR_START_FALLING) &&
      !(rec->flags & Z8TR_STARTED)) {
    rec->flags |= Z8TR_STARTED;
    if (timeMode) rec->lastSample = clock;
    if (rec->startDelay != 0) {
      rec->remainingDelay = timeMode ? static_cast<uint32_t>(rec->startDelay) * rec->period : rec->startDelay + 1u;
    } else {
      rec->flags |= Z8TR_RECORDING;
    }
  }

  // 2. A running start delay.
  if ((rec->flags & (Z8TR_STARTED | Z8TR_RECORDING)) == Z8TR_STARTED && rec->remainingDelay != 0) {
    uint32_t by = 1;
    if (timeMode) {
      by = VmElapsed(clock, rec->lastSample);
      rec->lastSample = clock;
    }
    rec->remainingDelay = CountDown(rec->remainingDelay, by);
    if (rec->remainingDelay == 0) rec->flags |= Z8TR_RECORDING;
  }

  // 3. Samples.
  uint32_t sampled = 0;  // time mode: ms since the sample before this one
  bool took = false;
  if (rec->flags & Z8TR_RECORDING) {
    uint32_t since = timeMode ? VmElapsed(clock, rec->lastSample) : 0;
    if (!timeMode || since >= rec->period) {
      took = true;
      sampled = since;
      rec->lastSample = timeMode ? clock : st->cycleCounter;
      if (++rec->countLo == 0) ++rec->countHi;
      uint8_t bits = 0;
      for (unsigned k = 0; k < 8 && rec->vars[k] != 0; ++k) bits |= static_cast<uint8_t>(BoolAt(db, rec->vars[k]) << k);
      if (rec->writePos >= kSampleBytes) rec->writePos = 0;
      rec->samples[rec->writePos++] = bits;
      if (rec->writePos >= kSampleBytes) {
        rec->flags |= Z8TR_WRAPPED;
        if (rec->flags & Z8TR_STOP_WHEN_FULL) {
          EndRecording(rec);
        } else {
          rec->writePos = 0;
        }
      }
    }
  }

  // 4. A running stop delay, counted in samples' time or in cycles.
  if ((rec->flags & Z8TR_RECORDING) && rec->remainingDelay != 0 && (took || !timeMode)) {
    rec->remainingDelay = CountDown(rec->remainingDelay, timeMode ? sampled : 1);
    if (rec->remainingDelay == 0) EndRecording(rec);
  }

  // 5. Stop trigger.
  if (Edge(db, rec->stopTrigger, &rec->lastStop, rec->flags & Z8TR_STOP_FALLING) &&
      (rec->flags & Z8TR_RECORDING) && rec->remainingDelay == 0) {
    if (rec->stopDelay != 0) {
      rec->remainingDelay = timeMode ? static_cast<uint32_t>(rec->stopDelay) * rec->period : rec->stopDelay;
    } else {
      EndRecording(rec);
    }
  }
}
