// The task thread: one machine cycle after another under the task mutex,
// timed on the monotonic clock, sleeping to each cycle's absolute deadline.
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>

#include "platform/priority.h"
#include "platform/log.h"
#include "rt/tasks.h"
#include "tasks_internal.h"
#include "z8/consumer.h"
#include "z8/eventserver.h"
#include "z8/modbus_client.h"
#include "z8/vmclock.h"
#include "z8/vmcycle.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr uint32_t kMutexWaitMs = 3000;
constexpr uint16_t kErrorOverflow = 30;

std::thread g_threads[RT_MAX_TASKS];
// One start or stop of a task's thread at a time: the supervisor and the
// workbench service may both stop a task, and two stops of one thread would
// join it twice, or one would wait for a state that the other's end wrote over.
std::mutex g_threadControl[RT_MAX_TASKS];

// The recent wake-up lateness of each task thread: how long after its
// deadline each sleep ended.
struct LatenessRing {
  std::atomic<uint32_t> next{0};
  std::atomic<int32_t> ns[kLatenessRing];
};
LatenessRing g_lateness[RT_MAX_TASKS];
std::atomic<bool> g_failNextCreation{false};

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t Microseconds(int64_t ns) {
  if (ns <= 0) return 0;
  int64_t us = ns / 1000;
  return us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
}

void SleepUntil(int64_t deadlineNs) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
  ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The kernel's steps of one cycle, in their order, each skipped by the
// status bits that stop it.
void RunKernelSteps(VmTaskSlot& slot, Z8STR_DBTABLE* db, uint32_t now) {
  Z8VmStatus* st = VmStatus(db);
  auto word = [st] { return st->statusWord; };
  if ((word() & (Z8S_STOPPED | Z8S_HALT)) == 0) ConsumerLinksCycle(db, now);
  VmExchangeIo(db, now);
  if ((word() & Z8S_STOPPED) == 0) ModbusClientCycle(db, now);
  bool stepSkips = (st->optionFlags & Z8O_STEP_SKIPS_IO) && (word() & Z8S_STEP);
  if ((word() & (Z8S_STOPPED | Z8S_HALT)) == 0 && !stepSkips) ExchangeListCycle(db);
  VmRunCycle(db, now);
  TraceRecorderCycle(db);
  if (EventServer* server = slot.eventServer) {
    bool produce = (word() & Z8S_NO_EVENTS) == 0;
    EventServerSetProducing(server, produce);
    ScanEventVariables(db, server, produce ? 1 : 0);
    PollEventServer(server, now);
  }
}

}  // namespace

uint32_t TaskCycleRest(uint32_t cycleTime, uint32_t execTime) {
  if (cycleTime == 0) return 0;
  if (execTime < cycleTime) return cycleTime - execTime;
  return cycleTime - execTime % cycleTime;
}

bool TaskCycleOverflows(uint32_t cycleTime, uint32_t execTime) { return cycleTime != 0 && execTime > cycleTime; }

TaskPass VmTaskCyclePass(VmTaskSlot& slot, TaskPassState& state) {
  TaskStatusRecord& rec = g_taskStatus[slot.taskIndex % RT_MAX_TASKS];
  // The machine is read, and its largest time cleared, only under the
  // mutex: a failed online change frees the machine while holding it.
  if (!VmLockTask(slot, kMutexWaitMs)) return TaskPass::MutexBusy;
  struct Unlock {
    VmTaskSlot& slot;
    ~Unlock() { VmUnlockTask(slot); }
  } unlock{slot};
  Z8STR_DBTABLE* db = slot.db;
  if (!db) {
    rec.vmPresent.store(0, kRelaxed);
    return TaskPass::NoMachine;
  }
  rec.vmPresent.store(1, kRelaxed);
  Z8VmStatus* st = VmStatus(db);
  if (rec.clearMaxRequest.load(kRelaxed) == 1) {
    st->maxExecTime = 0;
    rec.clearMaxRequest.store(0, kRelaxed);
  }

  int64_t start = MonotonicNs();
  uint32_t now = VmTickMs();
  if (!state.firstCycle) rec.realCycleTime.store(Microseconds(start - state.lastStartNs), kRelaxed);

  RunKernelSteps(slot, db, now);

  uint32_t exec = Microseconds(MonotonicNs() - start);
  uint32_t cycle = st->cycleTime;
  st->execTime = exec;
  if (exec > st->maxExecTime) st->maxExecTime = exec;
  if (TaskCycleOverflows(cycle, exec)) {
    st->overflowCount++;
    VmPushError(db, kErrorOverflow, 0, 0);
  }
  uint32_t rest = TaskCycleRest(cycle, exec);

  rec.execTime.store(exec, kRelaxed);
  rec.maxExecTime.store(st->maxExecTime, kRelaxed);
  rec.cycleTime.store(cycle, kRelaxed);
  rec.cycleCount.fetch_add(1, kRelaxed);
  rec.overflowCount.store(st->overflowCount, kRelaxed);
  state.firstCycle = false;
  state.lastStartNs = start;
  state.cycleTime = cycle;
  // The cycle ends at its start + execution time + rest. A thread that woke
  // late by less than a cycle counts its start from the deadline it slept
  // to, so that wake-up delays do not add up from cycle to cycle.
  int64_t anchor = start;
  int64_t late = start - state.deadlineNs;
  if (state.deadlineNs != 0 && late >= 0 && late < static_cast<int64_t>(cycle) * 1000) anchor = state.deadlineNs;
  state.deadlineNs = anchor + (static_cast<int64_t>(exec) + rest) * 1000;
  return TaskPass::Cycled;
}

void VmTaskCycleLoop(VmTaskSlot* slot) {
  TaskStatusRecord& rec = g_taskStatus[slot->taskIndex % RT_MAX_TASKS];
  rec.alive.store(1, kRelaxed);
  if (VmLockTask(*slot, kMutexWaitMs)) {
    if (slot->db) rec.appName.set(VmStatus(slot->db)->appName, sizeof(VmStatus(slot->db)->appName));
    VmUnlockTask(*slot);
  }
  rec.cycleCount.store(0, kRelaxed);

  TaskPassState state;
  while (slot->threadState.load(kRelaxed) == 1) {
    TaskPass pass = VmTaskCyclePass(*slot, state);
    if (pass == TaskPass::NoMachine) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (pass == TaskPass::MutexBusy || slot->threadState.load(kRelaxed) != 1) continue;
    if (state.cycleTime == 0) {
      sched_yield();
    } else {
      SleepUntil(state.deadlineNs);
      int64_t late = MonotonicNs() - state.deadlineNs;
      LatenessRing& ring = g_lateness[slot->taskIndex % RT_MAX_TASKS];
      uint32_t at = ring.next.load(kRelaxed);
      ring.ns[at % kLatenessRing].store(late > INT32_MAX ? INT32_MAX : static_cast<int32_t>(late), kRelaxed);
      ring.next.store(at + 1, std::memory_order_release);
    }
  }

  rec.vmPresent.store(0, kRelaxed);
  rec.alive.store(0, kRelaxed);
  slot->threadState.store(0, kRelaxed);
}

uint32_t VmTaskThreadProc(VmTaskSlot* slot) {
  VmTaskCycleLoop(slot);
  return 0;
}

namespace {

// The new thread waits at this gate until its priority is set and its id is
// published, as a thread created suspended.
struct StartGate {
  std::binary_semaphore idReady{0};
  std::binary_semaphore go{0};
  uint64_t threadId = 0;
};

}  // namespace

int CreateVmTaskThread(uint32_t task) {
  if (task >= RT_MAX_TASKS) return 1;
  std::lock_guard<std::mutex> control(g_threadControl[task]);
  VmTaskSlot& slot = g_vmTaskSlots[task];
  // A slot whose thread still lives keeps it; a start at state 1 or 2
  // would leave two threads on one machine.
  if (slot.threadState.load(kRelaxed) != 0) return 1;
  if (g_threads[task].joinable()) g_threads[task].join();
  slot.threadState.store(1, kRelaxed);
  slot.taskIndex = task;

  // A time-critical thread that cannot run SCHED_FIFO says so once in the log.
  platform::SetPriorityNoteSink([](const char* text) { LogPrintf(1, "%s", text); });
  auto gate = std::make_shared<StartGate>();
  try {
    if (g_failNextCreation.exchange(false)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    g_threads[task] = std::thread([gate, &slot] {
      gate->threadId = platform::CurrentThreadId();
      gate->idReady.release();
      gate->go.acquire();
      VmTaskThreadProc(&slot);
    });
  } catch (const std::system_error&) {
    LogPrintf(1, "***Error*** VM Task[%u] thread initialization process failed!!!\n", task + 1);
    // Nothing runs the loop: a later stop must not wait for it.
    slot.threadState.store(0, kRelaxed);
    return 1;
  }
  gate->idReady.acquire();
  uint64_t tid = gate->threadId;
  if (!platform::SetThreadPriority(tid, platform::kPriorityTimeCritical)) {
    LogPrintf(1, "***Error*** VM Task[%u] thread priority setting failed!!!\n", task + 1);
  }
  g_taskStatus[task].threadId.store(tid, kRelaxed);
  LogTaskPriority(tid);
  slot.threadId.store(tid, kRelaxed);
  slot.thread = &g_threads[task];
  gate->go.release();
  LogPrintf(1, "VM Task[%u] thread started\n", task + 1);
  return 0;
}

void StopVmTaskThread(uint32_t task) {
  if (task >= RT_MAX_TASKS) return;
  std::lock_guard<std::mutex> control(g_threadControl[task]);
  VmTaskSlot& slot = g_vmTaskSlots[task];
  if (slot.threadState.load(kRelaxed) != 0) {
    slot.threadState.store(2, kRelaxed);
    while (slot.threadState.load(kRelaxed) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (g_threads[task].joinable()) g_threads[task].join();
  uint64_t tid = slot.threadId.exchange(0, kRelaxed);
  if (tid) platform::ForgetThread(tid);
  slot.thread = nullptr;
}

void FailNextTaskThreadCreation() { g_failNextCreation.store(true); }

uint32_t TaskWakeLateness(uint32_t task, int32_t* out, uint32_t max) {
  if (task >= RT_MAX_TASKS) return 0;
  LatenessRing& ring = g_lateness[task];
  uint32_t end = ring.next.load(std::memory_order_acquire);
  uint32_t n = end < kLatenessRing ? end : kLatenessRing;
  if (n > max) n = max;
  for (uint32_t i = 0; i < n; ++i) out[i] = ring.ns[(end - n + i) % kLatenessRing].load(kRelaxed);
  return n;
}
