// Trace recorder set-up and start/stop.
#include "z8/recorder.h"
#include "z8/vmclock.h"

#include <algorithm>
#include <cstring>

// Prepares the trace recorder kept in a database table and starts or stops it on command.
// TraceRecorderSetup rewrites the whole record from a request and has to come first;
// TraceRecorderCommand then works on the same flags and time base as the recorder's step in each
// cycle. Without a record both return with no effect.
Z8TraceRecorder* TraceRecorder(const Z8STR_DBTABLE* db) {
  if (!db || db[Z8T_TRACE].elementSize < sizeof(Z8TraceRecorder)) return nullptr;
  return static_cast<Z8TraceRecorder*>(z8_resolve_n(db, db[Z8T_TRACE].data, sizeof(Z8TraceRecorder)));
}

namespace {

uint8_t BoolValue(const Z8STR_DBTABLE* db, uint16_t index) {
  const auto* v = static_cast<const uint8_t*>(z8_element(db, Z8T_VAR8, index));
  return v ? *v : 0;
}

uint32_t Clock(const Z8STR_DBTABLE* db) {
  const Z8VmStatus* st = VmStatus(db);
  return st ? st->clock : 0;
}

}  // namespace

void TraceLocalTime(uint32_t* date, uint32_t* ms) { GetDateTime(true, date, ms, nullptr); }

void TraceRecorderSetup(Z8STR_DBTABLE* db, const uint16_t* request) {
  Z8TraceRecorder* rec = TraceRecorder(db);
  if (!rec || !request) return;
  auto word = [request](unsigned i) { return z8_rd16(request + i); };
  std::memset(rec, 0, sizeof(*rec));
  // Bits 8 to 10 of the request's flag word are masked out, so a request cannot set them.
  rec->flags = static_cast<uint16_t>(word(1) & 0xF8FF);
  rec->period = (static_cast<uint32_t>(word(2)) << 16) | word(3);
  rec->startTrigger = word(4);
  rec->stopTrigger = word(5);
  // The triggers' present values are stored so that a level already there at set-up is not taken
  // for an edge in the next cycle.
  rec->lastStart = BoolValue(db, rec->startTrigger);
  rec->lastStop = BoolValue(db, rec->stopTrigger);
  rec->startDelay = word(6);
  rec->stopDelay = word(7);
  unsigned n = std::min<unsigned>(word(8), 8);
  for (unsigned i = 0; i < n; ++i) rec->vars[i] = word(9 + i);
  if ((rec->flags & (Z8TR_ARMED | Z8TR_START_AT_ONCE)) == (Z8TR_ARMED | Z8TR_START_AT_ONCE)) {
    rec->flags |= Z8TR_RECORDING | Z8TR_STARTED;
  }
  if (rec->period != 0) rec->lastSample = Clock(db);
}

void TraceRecorderCommand(Z8STR_DBTABLE* db, bool on) {
  Z8TraceRecorder* rec = TraceRecorder(db);
  if (!rec) return;
  if (on) {
    // Z8TR_STARTED outlives a stop, so a second start does nothing until a new set-up clears the
    // flags.
    if ((rec->flags & Z8TR_ARMED) && !(rec->flags & Z8TR_STARTED)) {
      rec->flags |= Z8TR_RECORDING | Z8TR_STARTED;
      if (rec->period != 0) rec->lastSample = Clock(db);
    }
  } else if (rec->flags & Z8TR_RECORDING) {
    rec->flags &= static_cast<uint16_t>(~Z8TR_RECORDING);
    TraceLocalTime(&rec->stopDate, &rec->stopMs);
  }
}
