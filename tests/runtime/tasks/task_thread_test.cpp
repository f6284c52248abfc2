// The task thread on real threads: cycle timing, overflows, the status
// record, the clear-largest request, the stop protocol and the priority log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "event_client.h"
#include "tasks_internal.h"
#include "task_fixture.h"
#include "vm_sections.h"
#include "z8/eventserver.h"
#include "z8/vmbuild.h"

namespace {

using namespace z8test;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// DINT variables: the cycle counter of the program, the loop index and its
// end, the constant 1 and the loop length.
constexpr uint16_t kTicks = 1, kIndex = 2, kEnd = 3, kOne = 4, kLength = 5;
constexpr uint16_t kMore = 1;  // BOOL: the loop goes on

// An application of one program that counts its cycles and, with `loop`
// iterations, runs a small loop each cycle.
CodeBuilder CountingApp(uint32_t cycleUs, uint32_t loop = 0) {
  CodeBuilder b = MinimalApp();
  b.cycleTime(cycleUs).appName("COUNTER");
  b.table(kCount32, 6).init32(kOne, 1).init32(kLength, loop);
  b.table(kCount8, 2);
  // ticks += 1; end += length; do { index += 1 } while (end > index)
  b.program({8, kTicks, kTicks, kOne,      //
             8, kEnd, kEnd, kLength,       //
             8, kIndex, kIndex, kOne,      // byte 16: loop start
             19, kMore, kEnd, kIndex,      //
             65, kMore, static_cast<uint16_t>(-22),  // back to byte 16 from byte 38
             68});
  return b;
}

uint32_t Dint(Z8STR_DBTABLE* db, uint16_t i) { return z8_rd32(z8_element(db, Z8T_VAR32, i)); }

TEST(TaskCycleRule, RestAndOverflow) {
  struct Case {
    uint32_t cycle, exec, rest;
    bool overflow;
  } cases[] = {
      {10000, 2500, 7500, false},  {10000, 25000, 5000, true},     {10000, 10000, 10000, false},
      {10000, 0, 10000, false},    {10000, 10001, 9999, true},     {0, 0, 0, false},
      {0, 123456, 0, false},       {0xFFFFFFFFu, 1, 0xFFFFFFFEu, false},
      {1, 0xFFFFFFFFu, 1, true},   {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cycle << " / " << c.exec);
    EXPECT_EQ(TaskCycleRest(c.cycle, c.exec), c.rest);
    EXPECT_EQ(TaskCycleOverflows(c.cycle, c.exec), c.overflow);
  }
}

using TaskThread = TaskThreads;

// 10 ms for 2 s: about 200 cycles, each about 10 ms apart, no overflow.
// A loaded machine may hold the thread back now and then, so the count may
// fall a little short (never above) and the real cycle time is judged by
// its median.
TEST_F(TaskThread, TenMillisecondCycle) {
  Z8STR_DBTABLE* db = install(0, CountingApp(10000));
  ASSERT_EQ(CreateVmTaskThread(0), 0);
  ASSERT_TRUE(waitFor([] { return cycles(0) >= 1; }));
  TaskStatusRecord& rec = g_taskStatus[0];
  auto start = Clock::now();
  uint64_t first = cycles(0), seen = first;
  std::vector<uint32_t> real;
  while (Clock::now() - start < milliseconds(2000)) {
    if (uint64_t c = cycles(0); c != seen) {
      seen = c;
      real.push_back(rec.realCycleTime.load());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  uint64_t ran = cycles(0) - first;
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(rec.alive.load(), 1u);
  EXPECT_EQ(rec.vmPresent.load(), 1u);
  EXPECT_EQ(rec.cycleTime.load(), 10000u);
  char name[17];
  rec.appName.get(name);
  EXPECT_STREQ(name, "COUNTER");
  ASSERT_FALSE(real.empty());
  std::sort(real.begin(), real.end());
  if (kTimingTree) {
    EXPECT_LE(static_cast<double>(ran), elapsed * 100.0 + 2);
    EXPECT_GE(static_cast<double>(ran), elapsed * 100.0 * 0.5);
    EXPECT_GE(real[real.size() / 2], 9500u);
    EXPECT_LE(real[real.size() / 2], 10500u);
    // A cycle counts as overflowing when its run takes longer than the
    // cycle in real time, as happens to a cycle the machine holds back.
    EXPECT_LE(rec.overflowCount.load(), ran / 10) << "the short program fits its cycle";
  } else {
    EXPECT_GT(ran, 20u);
  }
  StopVmTaskThread(0);
  EXPECT_EQ(Dint(db, kTicks), rec.cycleCount.load()) << "one program run per counted cycle";
  EXPECT_EQ(VmStatus(db)->overflowCount, rec.overflowCount.load());
}

// A 1 us cycle that takes longer: an overflow each cycle, error 30 queued
// until the queue holds 16, never more.
TEST_F(TaskThread, OverflowEveryCycle) {
  Z8STR_DBTABLE* db = install(0, CountingApp(1, 2000));
  ASSERT_EQ(CreateVmTaskThread(0), 0);
  ASSERT_TRUE(waitFor([] { return cycles(0) >= 40; }));
  StopVmTaskThread(0);
  Z8VmStatus* st = VmStatus(db);
  EXPECT_EQ(st->overflowCount, g_taskStatus[0].cycleCount.load());
  EXPECT_EQ(g_taskStatus[0].overflowCount.load(), st->overflowCount);
  EXPECT_GE(st->maxExecTime, st->execTime);
  EXPECT_GT(st->execTime, 1u);
  ASSERT_EQ(st->errorCount, 16);
  EXPECT_TRUE(st->statusWord & Z8S_ERROR);
  auto* q = static_cast<ErrorQueue*>(z8_table(db, Z8T_ERRORS));
  for (const Z8ErrorEntry& e : q->entry) {
    EXPECT_EQ(e.code, 30);
    EXPECT_EQ(e.arg16, 0);
    EXPECT_EQ(e.arg32, 0u);
  }
}

// Cycle time 0 never counts an overflow; the thread only yields.
TEST_F(TaskThread, CycleTimeZeroRunsBackToBack) {
  Z8STR_DBTABLE* db = install(0, CountingApp(0, 200));
  ASSERT_EQ(CreateVmTaskThread(0), 0);
  ASSERT_TRUE(waitFor([] { return cycles(0) >= 500; }));
  StopVmTaskThread(0);
  EXPECT_EQ(VmStatus(db)->overflowCount, 0u);
  EXPECT_EQ(VmStatus(db)->errorCount, 0);
}

// The request clears the largest execution time of its own task within a
// cycle and is itself cleared; the other task keeps its figure.
TEST_F(TaskThread, ClearLargestActsOnItsTaskOnly) {
  Z8STR_DBTABLE* db0 = install(0, CountingApp(2000));
  Z8STR_DBTABLE* db1 = install(1, CountingApp(2000));
  ASSERT_EQ(CreateVmTaskThread(0), 0);
  ASSERT_EQ(CreateVmTaskThread(1), 0);
  constexpr uint32_t kHuge = 999999999;
  locked(0, [&] { VmStatus(db0)->maxExecTime = kHuge; });
  locked(1, [&] { VmStatus(db1)->maxExecTime = kHuge; });
  ASSERT_TRUE(waitFor([] { return g_taskStatus[0].maxExecTime.load() == kHuge; }));
  ASSERT_TRUE(waitFor([] { return g_taskStatus[1].maxExecTime.load() == kHuge; }));

  g_taskStatus[0].clearMaxRequest.store(1);
  ASSERT_TRUE(waitFor([] { return g_taskStatus[0].clearMaxRequest.load() == 0; }));
  uint64_t at = cycles(0);
  ASSERT_TRUE(waitFor([&] { return cycles(0) > at + 1; }));
  EXPECT_LT(g_taskStatus[0].maxExecTime.load(), kHuge);
  locked(0, [&] { EXPECT_LT(VmStatus(db0)->maxExecTime, kHuge); });
  EXPECT_EQ(g_taskStatus[1].maxExecTime.load(), kHuge);
  locked(1, [&] { EXPECT_EQ(VmStatus(db1)->maxExecTime, kHuge); });
}

// A stop asked during a 500 ms sleep ends the loop after the sleep; a new
// thread counts its cycles from 0.
TEST_F(TaskThread, StopDuringSleepAndRestart) {
  install(0, CountingApp(500000));
  // The first cycle starts after the creation and sleeps to 500 ms after
  // its start, however late the test itself comes to ask for the stop.
  auto created = Clock::now();
  ASSERT_EQ(CreateVmTaskThread(0), 0);
  ASSERT_TRUE(waitFor([] { return cycles(0) == 1; }));
  std::this_thread::sleep_for(milliseconds(50));
  VmTaskSlot& slot = g_vmTaskSlots[0];
  StopVmTaskThread(0);
  EXPECT_GE(Clock::now() - created, milliseconds(490)) << "the sleep is not cut short";
  EXPECT_EQ(slot.threadState.load(), 0);
  EXPECT_EQ(g_taskStatus[0].alive.load(), 0u);
  EXPECT_EQ(g_taskStatus[0].vmPresent.load(), 0u);
  EXPECT_EQ(cycles(0), 1u);

  ASSERT_EQ(CreateVmTaskThread(0), 0);
  ASSERT_TRUE(waitFor([] { return g_taskStatus[0].alive.load() == 1 && cycles(0) >= 1; }));
  EXPECT_EQ(cycles(0), 1u) << "counted from 0 again";
  EXPECT_EQ(slot.threadState.load(), 1);
}

// Without a machine the thread idles in 10 ms steps and shows none; a
// machine put into the slot under the mutex is run at once.
TEST_F(TaskThread, IdlesWithoutMachine) {
  ASSERT_EQ(CreateVmTaskThread(2), 0);
  ASSERT_TRUE(waitFor([] { return g_taskStatus[2].alive.load() == 1; }));
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(g_taskStatus[2].vmPresent.load(), 0u);
  EXPECT_EQ(cycles(2), 0u);
  BuiltMachine m(CountingApp(1000));
  ASSERT_EQ(m.error, 0);
  locked(2, [&] { VmSetSlotMachine(g_vmTaskSlots[2], m.db); });
  ASSERT_TRUE(waitFor([] { return cycles(2) >= 3; }));
  EXPECT_EQ(g_taskStatus[2].vmPresent.load(), 1u);
  // The task service drops the machine under the mutex; the thread idles again.
  locked(2, [&] { VmSetSlotMachine(g_vmTaskSlots[2], nullptr); });
  ASSERT_TRUE(waitFor([] { return g_taskStatus[2].vmPresent.load() == 0; }));
  StopVmTaskThread(2);
  EXPECT_EQ(g_taskStatus[2].alive.load(), 0u);
}

// The supervisor and the workbench service may stop one task at the same
// time: both stops return once the thread has ended, and it ends once.
TEST_F(TaskThread, TwoStopsAtOnce) {
  install(0, CountingApp(1000));
  VmTaskSlot& slot = g_vmTaskSlots[0];
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(CreateVmTaskThread(0), 0);
    ASSERT_TRUE(waitFor([] { return g_taskStatus[0].alive.load() == 1; }));
    std::atomic<int> done{0};
    std::thread a([&] { StopVmTaskThread(0); ++done; });
    std::thread b([&] { StopVmTaskThread(0); ++done; });
    const bool ended = waitFor([&] { return done.load() == 2; }, milliseconds(2000));
    if (!ended) slot.threadState.store(0);  // frees a stop that waits for a thread that has gone
    a.join();
    b.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(slot.threadState.load(), 0);
    EXPECT_EQ(g_taskStatus[0].alive.load(), 0u);
  }
}

// A slot whose thread lives refuses a second one; a thread that cannot be
// made leaves the state at 0, so a later stop does not wait for it.
TEST_F(TaskThread, CreationRefusedAndFailed) {
  install(0, CountingApp(5000));
  ASSERT_EQ(CreateVmTaskThread(0), 0);
  EXPECT_EQ(CreateVmTaskThread(0), 1);
  EXPECT_EQ(CreateVmTaskThread(RT_MAX_TASKS), 1);
  StopVmTaskThread(0);

  FailNextTaskThreadCreation();
  EXPECT_EQ(CreateVmTaskThread(0), 1);
  EXPECT_EQ(g_vmTaskSlots[0].threadState.load(), 0);
  auto start = Clock::now();
  StopVmTaskThread(0);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_EQ(count(log(), "***Error*** VM Task[1] thread initialization process failed!!!\n"), 1u);
  EXPECT_EQ(count(log(), "VM Task[1] thread started\n"), 1u);
}

// The thread runs time-critical: base priority 15 in the high class, 31 in
// the realtime class where it is granted.
TEST_F(TaskThread, TimeCriticalBasePriority) {
  install(0, CountingApp(5000));
  ASSERT_EQ(CreateVmTaskThread(0), 0);
  EXPECT_EQ(g_taskStatus[0].basePriority.load(), 15u);
  EXPECT_EQ(g_taskStatus[0].threadId.load(), g_vmTaskSlots[0].threadId.load());
  EXPECT_NE(g_taskStatus[0].threadId.load(), 0u);
  std::string text = log();
  EXPECT_EQ(count(text,
                  "Priority setting of task1:\n                              \tPriority Class = 128\n"
                  "                              \tThread Priority =  15\n"
                  "                              \tBase Priority = 15\n"),
            1u)
      << text;
  StopVmTaskThread(0);

  platform::SetPriorityPolicy({false, 1});
  ASSERT_TRUE(platform::SetPriorityClass(platform::kRealtimeClass));
  ASSERT_EQ(CreateVmTaskThread(0), 0);
  EXPECT_EQ(g_taskStatus[0].basePriority.load(), 31u);
  EXPECT_EQ(count(log(), "\tBase Priority = 31\n"), 1u);
}

// The trace finds the task by the calling thread's id.
TEST_F(TaskThread, CallingThreadNamesItsTask) {
  EXPECT_EQ(VmTaskOfCallingThread(), -1);
  g_vmTaskSlots[5].threadId.store(platform::CurrentThreadId());
  EXPECT_EQ(VmTaskOfCallingThread(), 5);
  g_vmTaskSlots[5].threadId.store(0);
}

}  // namespace

namespace {

using namespace z8test;

// The thread scans the produced variables and polls the task's event server
// each cycle: a client is greeted and receives the counter it subscribes to.
TEST_F(TaskThreads, EventServerServedEachCycle) {
  CodeBuilder b = CountingApp(2000);
  b.extWords(7).extSection(4, ProducedVariableList({{Z8TC_DINT, kTicks, 9}}));
  Z8STR_DBTABLE* db = install(0, b);
  EventServer* server = CreateEventServer(FreeTcpPort());
  ASSERT_NE(server, nullptr);
  g_vmTaskSlots[0].eventServer = server;
  BuiltMachine code(b);
  ASSERT_EQ(ProducePublicVariables(code.code(), db, server), 0);
  ASSERT_EQ(CreateVmTaskThread(0), 0);

  EventClient c;
  ASSERT_TRUE(c.Connect(server->port));
  std::vector<EventRecord> greeting = c.ReadRecords();
  ASSERT_EQ(greeting.size(), 1u);
  EXPECT_EQ(greeting[0].cls, 8);
  ASSERT_TRUE(c.Acknowledge(0x2F));
  bool counted = false;
  for (int i = 0; i < 50 && !counted; ++i) {
    for (const EventRecord& r : c.ReadRecords(nullptr, 200)) {
      counted |= r.cls == 4 && r.data.size() == 9 && r.data[1] == 9;
    }
  }
  EXPECT_TRUE(counted);
  StopVmTaskThread(0);
  g_vmTaskSlots[0].eventServer = nullptr;
  SetTraceSink(nullptr);
  FreeEventServer(server);
}

}  // namespace
