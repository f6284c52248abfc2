// The trace recorder's step each cycle: the sample ring, stop when full,
// start and stop triggers with their delays in cycle and time mode.
#include <gtest/gtest.h>

#include <vector>

#include "vm_fixture.h"
#include "z8/recorder.h"
#include "z8/vmclock.h"
#include "z8/vmcycle.h"

namespace {

using z8test::VmMachine;

int64_t g_recorderWall = 0;
int64_t RecorderMono() { return 0; }
int64_t RecorderWall() { return g_recorderWall; }

struct RecorderVm : VmMachine {
  RecorderVm() { rec() = Z8TraceRecorder{}; }
  Z8TraceRecorder& rec() const { return *static_cast<Z8TraceRecorder*>(z8_table(db(), Z8T_TRACE)); }
  // One step at a VM clock (the cycle stores it before the recorder runs).
  void step(uint32_t clock = 0) {
    status()->clock = clock;
    TraceRecorderCycle(db());
    status()->cycleCounter++;
  }
  uint64_t count() const { return (static_cast<uint64_t>(rec().countHi) << 32) | rec().countLo; }
  bool recording() const { return rec().flags & Z8TR_RECORDING; }
};

constexpr uint16_t kRunning = Z8TR_ARMED | Z8TR_RECORDING | Z8TR_STARTED;

// Period 0: one sample per cycle; without 0x0008 the 900 bytes are a ring.
TEST(TraceRecorder, CycleModeRingOverwrites) {
  RecorderVm m;
  m.rec().flags = kRunning;
  m.rec().vars[0] = 1;
  m.rec().vars[1] = 2;
  m.rec().vars[2] = 0;
  m.rec().vars[3] = 3;  // behind the end of the list: not recorded
  m.setB(3, 1);
  m.rec().countLo = 0xFFFFFFFF;  // the count is 64 bits wide
  for (uint32_t k = 0; k < 905; ++k) {
    m.setB(1, k & 1);
    m.setB(2, (k / 2) & 1);
    m.step();
  }
  EXPECT_EQ(m.count(), 0xFFFFFFFFull + 905);
  EXPECT_EQ(m.rec().writePos, 5);
  EXPECT_TRUE(m.rec().flags & Z8TR_WRAPPED);
  EXPECT_TRUE(m.recording());
  for (uint32_t k = 0; k < 900; ++k) {
    uint32_t sample = k < 5 ? 900 + k : k;  // the first five were overwritten
    EXPECT_EQ(m.rec().samples[k], (sample & 1) | (((sample / 2) & 1) << 1)) << k;
  }
  EXPECT_EQ(m.rec().lastSample, 904u) << "the cycle counter of the last sample";
}

// With 0x0008 the recording ends when the buffer is full and is stamped.
TEST(TraceRecorder, StopWhenFullStampsTheStop) {
  g_recorderWall = 1767225600000 + 3723004;  // 2026-01-01 01:02:03.004 UTC
  const VmClockSource source = {RecorderMono, RecorderWall};
  VmSetClockSource(&source);
  uint32_t date = 0, ms = 0;
  GetDateTime(true, &date, &ms, nullptr);
  RecorderVm m;
  m.rec().flags = kRunning | Z8TR_STOP_WHEN_FULL;
  m.rec().vars[0] = 1;
  m.setB(1, 1);
  for (uint32_t k = 0; k < 950; ++k) m.step();
  VmSetClockSource(nullptr);
  EXPECT_EQ(m.count(), 900u);
  EXPECT_EQ(m.rec().writePos, 900);
  EXPECT_FALSE(m.recording());
  EXPECT_TRUE(m.rec().flags & Z8TR_WRAPPED);
  EXPECT_EQ(m.rec().stopDate, date);
  EXPECT_EQ(m.rec().stopMs, ms);
  EXPECT_EQ(m.rec().samples[899], 1);
}

// A recorder that is not armed does nothing, not even watch its triggers.
TEST(TraceRecorder, UnarmedDoesNothing) {
  RecorderVm m;
  m.rec().flags = Z8TR_RECORDING | Z8TR_STARTED;
  m.rec().startTrigger = 1;
  m.setB(1, 1);
  m.step();
  EXPECT_EQ(m.count(), 0u);
  EXPECT_EQ(m.rec().lastStart, 0);
}

// Cycle mode: recording begins `delay` cycles after a rising start trigger
// and ends `delay` samples after a falling stop trigger.
TEST(TraceRecorder, CycleModeTriggersAndDelays) {
  RecorderVm m;
  Z8TraceRecorder& r = m.rec();
  r.flags = Z8TR_ARMED | Z8TR_STOP_FALLING;
  r.startTrigger = 5;
  r.stopTrigger = 6;
  r.startDelay = 2;
  r.stopDelay = 3;
  r.vars[0] = 7;
  m.setB(6, 1);
  r.lastStop = 1;
  std::vector<int> recorded;
  auto run = [&](int n) {
    for (int k = 0; k < n; ++k) {
      m.step();
      recorded.push_back(m.recording());
    }
  };
  run(3);
  m.setB(5, 1);  // rising start edge
  run(4);
  EXPECT_TRUE(r.flags & Z8TR_STARTED);
  m.setB(5, 0);
  m.setB(5, 1);
  run(2);
  m.setB(6, 0);  // falling stop edge
  run(5);
  m.setB(6, 1);
  run(2);
  //                                trigger          stop trigger
  std::vector<int> want = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(recorded, want);
  EXPECT_EQ(m.count(), 8u) << "begun 2 cycles after the trigger, 3 samples after the stop trigger";
  EXPECT_EQ(r.writePos, 8);
  EXPECT_TRUE(r.flags & Z8TR_STARTED);
  EXPECT_NE(r.stopDate, 0u);

  // A started recorder ignores another start edge.
  m.setB(5, 0);
  run(1);
  m.setB(5, 1);
  run(3);
  EXPECT_EQ(m.count(), 8u);
}

// Time mode across midnight: the start delay counts the clock's
// milliseconds, samples follow the period, the stop delay counts periods.
TEST(TraceRecorder, TimeModeAcrossMidnight) {
  RecorderVm m;
  Z8TraceRecorder& r = m.rec();
  r.flags = Z8TR_ARMED;
  r.period = 100;
  r.startTrigger = 1;
  r.stopTrigger = 2;
  r.startDelay = 2;
  r.stopDelay = 2;
  r.vars[0] = 3;
  uint32_t clock = 86399860;
  std::vector<uint32_t> samples;  // clocks at which a sample was taken
  auto run = [&](int n) {
    for (int k = 0; k < n; ++k) {
      clock = (clock + 40) % kVmDayMs;
      uint64_t before = m.count();
      m.step(clock);
      if (m.count() != before) samples.push_back(clock);
    }
  };
  m.setB(1, 1);
  run(1);  // trigger at 86399900: 200 ms to go
  EXPECT_EQ(r.remainingDelay, 200u);
  run(4);  // 86399940, 86399980, 20, 60
  EXPECT_FALSE(m.recording());
  EXPECT_EQ(r.remainingDelay, 40u);
  run(1);  // 100: recording begins
  EXPECT_TRUE(m.recording());
  run(6);  // 140 .. 340
  EXPECT_EQ(samples, (std::vector<uint32_t>{220, 340}));
  m.setB(2, 1);  // rising stop edge at 380: two periods more
  run(1);
  EXPECT_EQ(r.remainingDelay, 200u);
  run(8);  // 420 .. 700
  EXPECT_EQ(samples, (std::vector<uint32_t>{220, 340, 460, 580}));
  EXPECT_FALSE(m.recording());
  EXPECT_EQ(r.lastSample, 580u);
}

}  // namespace
