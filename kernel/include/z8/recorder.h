// The trace recorder of a task (table 27): one 960-byte record that the
// workbench reads whole. The application arms, starts and stops it; the
// cycle takes the samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/database.h"

struct Z8TraceRecorder {
  uint32_t period;          // ms between samples; 0: one sample per cycle
  uint32_t lastSample;      // clock of the last sample, or the cycle count
  uint32_t remainingDelay;  // ms, or cycles
  uint32_t countHi;         // 64-bit sample count
  uint32_t countLo;
  uint32_t stopDate;        // year << 16 | month << 8 | day
  uint32_t stopMs;          // ms of the day of the stop
  uint16_t startDelay;      // delay after the start trigger
  uint16_t stopDelay;       // delay after the stop trigger
  uint16_t vars[8];         // recorded BOOL variables, 0 ends the list
  uint16_t flags;           // Z8TR_*
  uint16_t startTrigger;    // BOOL variable, 0 = none
  uint16_t stopTrigger;
  uint16_t writePos;        // 0 to 900
  uint8_t lastStart;        // last value of the start trigger
  uint8_t lastStop;
  uint8_t samples[900];
  uint8_t reserved[2];
};
static_assert(offsetof(Z8TraceRecorder, stopMs) == 24);
static_assert(offsetof(Z8TraceRecorder, vars) == 32);
static_assert(offsetof(Z8TraceRecorder, flags) == 48);
static_assert(offsetof(Z8TraceRecorder, writePos) == 54);
static_assert(offsetof(Z8TraceRecorder, lastStart) == 56);
static_assert(offsetof(Z8TraceRecorder, samples) == 58);
static_assert(sizeof(Z8TraceRecorder) == Z8_TRACE_SIZE);

enum : uint16_t {
  Z8TR_ARMED = 0x0001,
  Z8TR_START_AT_ONCE = 0x0002,
  Z8TR_STOP_WHEN_FULL = 0x0008,
  Z8TR_START_FALLING = 0x0010,
  Z8TR_STOP_FALLING = 0x0020,
  Z8TR_RECORDING = 0x0100,
  Z8TR_WRAPPED = 0x0200,
  Z8TR_STARTED = 0x0400
};

// The recorder record of a database, or null when table 27 has none.
Z8TraceRecorder* TraceRecorder(const Z8STR_DBTABLE* db);

// Set-up from a request of words in the order the application code gives
// them: one word not read, flags, period (high word, low word), start
// trigger, stop trigger, start delay, stop delay, count n, n variable
// indices (at most 8 are kept).
void TraceRecorderSetup(Z8STR_DBTABLE* db, const uint16_t* request);

// Start (on) an armed recorder that has not started yet, or stop (off) a
// running one and stamp the stop time.
void TraceRecorderCommand(Z8STR_DBTABLE* db, bool on);

// The local date (year << 16 | month << 8 | day) and millisecond of the day.
void TraceLocalTime(uint32_t* date, uint32_t* ms);
