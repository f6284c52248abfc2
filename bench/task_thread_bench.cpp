// The task thread: how late it wakes at a 1 ms cycle against a plain
// clock_nanosleep loop at the same priority in the same run, and one pass of
// its loop (without the sleep) over an empty application against the bare
// cycle steps.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "built_machine.h"
#include "platform/priority.h"
#include "rt/tasks.h"
#include "vm_sections.h"
#include "z8/vmbuild.h"
#include "z8/vmclock.h"
#include "z8/vmcycle.h"

namespace {

using namespace z8test;

constexpr int64_t kPeriodNs = 1000000;
constexpr auto kRun = std::chrono::seconds(3);

// Task 0 of fresh slots runs an empty application with a 1 ms cycle.
struct EmptyTask {
  BuiltMachine m{[] {
    CodeBuilder b = MinimalApp();
    b.cycleTime(1000);
    return b;
  }()};
  EmptyTask() {
    VmResetTaskSlots();
    InitTaskMutexes();
    ClearTaskStatusTable();
    if (!m.db) {
      std::fprintf(stderr, "build failed: %u\n", m.error);
      std::abort();
    }
    VmSetSlotMachine(g_vmTaskSlots[0], m.db);
  }
  ~EmptyTask() { VmSetSlotMachine(g_vmTaskSlots[0], nullptr); }
};

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Figures {
  double p50, p99, max;
};

Figures Percentiles(std::vector<int32_t> v) {
  if (v.empty()) return {0, 0, 0};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))] / 1000.0; };
  return {at(0.5), at(0.99), v.back() / 1000.0};
}

// The task thread of task 0 over an empty application with a 1 ms cycle.
std::vector<int32_t> TaskThreadLateness() {
  EmptyTask task;
  CreateVmTaskThread(0);
  std::this_thread::sleep_for(kRun);
  StopVmTaskThread(0);
  std::vector<int32_t> late(kLatenessRing);
  late.resize(TaskWakeLateness(0, late.data(), kLatenessRing));
  return late;
}

// A plain loop sleeping to absolute deadlines 1 ms apart, at the task
// thread's priority.
std::vector<int32_t> PlainLoopLateness() {
  std::vector<int32_t> late;
  late.reserve(kLatenessRing);
  std::thread t([&late] {
    platform::SetThreadPriority(platform::CurrentThreadId(), platform::kPriorityTimeCritical);
    int64_t deadline = NowNs() + kPeriodNs;
    int64_t end = NowNs() + std::chrono::nanoseconds(kRun).count();
    while (deadline < end) {
      timespec ts{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      int64_t now = NowNs();
      int64_t l = now - deadline;
      if (late.size() == kLatenessRing) late.erase(late.begin());
      late.push_back(static_cast<int32_t>(l));
      // As the task thread: a wake-up later than a whole period starts anew.
      deadline = l < kPeriodNs ? deadline + kPeriodNs : now + kPeriodNs;
    }
    platform::ForgetThread(platform::CurrentThreadId());
  });
  t.join();
  return late;
}

void BM_WakeLateness(benchmark::State& state) {
  Figures task{}, plain{};
  for (auto _ : state) {
    task = Percentiles(TaskThreadLateness());
    plain = Percentiles(PlainLoopLateness());
  }
  state.counters["task_p50_us"] = task.p50;
  state.counters["task_p99_us"] = task.p99;
  state.counters["task_max_us"] = task.max;
  state.counters["loop_p50_us"] = plain.p50;
  state.counters["loop_p99_us"] = plain.p99;
  state.counters["loop_max_us"] = plain.max;
  state.counters["p99_ratio"] = plain.p99 > 0 ? task.p99 / plain.p99 : 0;
  state.counters["fifo"] = platform::FifoPermitted() ? 1 : 0;
}

// One pass of the task loop without its sleep over an empty application.
void BM_TaskPass(benchmark::State& state) {
  EmptyTask task;
  TaskPassState pass;
  for (auto _ : state) benchmark::DoNotOptimize(VmTaskCyclePass(g_vmTaskSlots[0], pass));
}

// The bare steps of one cycle over the same application.
void BM_EmptyCycle(benchmark::State& state) {
  EmptyTask task;
  Z8STR_DBTABLE* db = task.m.db;
  uint32_t clock = 0;
  for (auto _ : state) {
    VmExchangeIo(db, clock);
    benchmark::DoNotOptimize(VmRunCycle(db, clock));
    TraceRecorderCycle(db);
    clock = (clock + 1) % kVmDayMs;
  }
}

}  // namespace

BENCHMARK(BM_WakeLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TaskPass);
BENCHMARK(BM_EmptyCycle);
BENCHMARK_MAIN();
