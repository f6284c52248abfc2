/*
 * Keeps one process class and a table of relative thread priorities, and carries only the
 * time-critical level over to a real-time Linux policy. Setting a class or a thread's priority
 * checks the value, takes the one mutex, stores what is granted and then maps threads with the
 * lock still held. Reads answer from the stored state and never ask the kernel. Whether SCHED_FIFO
 * may be used comes from the policy first, otherwise from a single cached probe.
 */
#include "platform/priority.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {
namespace {

struct State {
  std::mutex mutex;
  uint32_t priorityClass = kNormalClass;
  std::unordered_map<uint64_t, int> threads;
  PriorityPolicy policy;
  int probed = -1;  // what the system answered, -1 not asked yet
  bool noted = false;
};

State& S() {
  static State s;
  return s;
}

// Kept outside State and atomic, so the sink can be swapped without the mutex.
std::atomic<PriorityNote> g_note{nullptr};

// The base of a class at relative priority 0; the 0 for an unknown value doubles as the validity
// test in IsPriorityClass.
int ClassBase(uint32_t c) {
  switch (c) {
    case kIdleClass: return 4;
    case kBelowNormalClass: return 6;
    case kNormalClass: return 8;
    case kAboveNormalClass: return 10;
    case kHighClass: return 13;
    case kRealtimeClass: return 24;
    default: return 0;
  }
}

// Asks once, on a thread of its own, whether SCHED_FIFO may be set.
bool ProbeFifo() {
  bool ok = false;
  std::thread probe([&ok] {
    sched_param p{};
    p.sched_priority = 1;
    ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  });
  // The join must come before `ok` is read: the probe thread writes it through a reference.
  probe.join();
  return ok;
}

// The caller holds the mutex, which also guards the cached `probed`.
bool FifoPermittedLocked(State& s) {
  if (s.policy.fifoPermitted >= 0) return s.policy.fifoPermitted != 0;
  if (s.probed < 0) s.probed = ProbeFifo() ? 1 : 0;
  return s.probed != 0;
}

// Time-critical threads run SCHED_FIFO at their base priority; all others
// run the normal policy.
void MapThread(State& s, uint64_t tid, int priority) {
  bool critical = priority == kPriorityTimeCritical;
  bool fifo = critical && FifoPermittedLocked(s);
  if (critical && !fifo && !s.noted) {
    s.noted = true;
    // The sink runs with the mutex held, so it must not call back into functions here that lock
    // it.
    if (PriorityNote note = g_note.load()) note("Time-critical threads run at normal priority: SCHED_FIFO is not permitted\n");
  }
  if (!s.policy.mapToOs) return;
  sched_param p{};
  if (fifo) {
    p.sched_priority = BasePriority(s.priorityClass, priority);
    // A refused call falls through to SCHED_OTHER below, which accepts only priority 0.
    if (sched_setscheduler(static_cast<pid_t>(tid), SCHED_FIFO, &p) == 0) return;
  }
  p.sched_priority = 0;
  sched_setscheduler(static_cast<pid_t>(tid), SCHED_OTHER, &p);
}

}  // namespace

uint64_t CurrentThreadId() { return static_cast<uint64_t>(gettid()); }

bool IsPriorityClass(uint32_t c) { return ClassBase(c) != 0; }

bool IsThreadPriority(int p) { return p == kPriorityIdle || p == kPriorityTimeCritical || (p >= -2 && p <= 2); }

// Normal class with +2 gives 8 + 2 = 10. Idle and time-critical ignore the class base: 1 and 15,
// or 16 and 31 in the realtime class.
int BasePriority(uint32_t c, int p) {
  int base = ClassBase(c);
  if (base == 0 || !IsThreadPriority(p)) return 0;
  bool realtime = c == kRealtimeClass;
  if (p == kPriorityIdle) return realtime ? 16 : 1;
  if (p == kPriorityTimeCritical) return realtime ? 31 : 15;
  return base + p;
}

uint32_t GetPriorityClass() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.priorityClass;
}

bool SetPriorityClass(uint32_t c) {
  if (!IsPriorityClass(c)) return false;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The downgrade still answers true; GetPriorityClass shows what was granted.
  if (c == kRealtimeClass && !FifoPermittedLocked(s)) c = kHighClass;
  s.priorityClass = c;
  // Only time-critical threads have an OS priority that depends on the class, such as 15 in normal
  // and 31 in realtime.
  for (auto& [tid, priority] : s.threads) {
    if (priority == kPriorityTimeCritical) MapThread(s, tid, priority);
  }
  return true;
}

int GetThreadPriority(uint64_t tid) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.threads.find(tid);
  return it == s.threads.end() ? kPriorityNormal : it->second;
}

bool SetThreadPriority(uint64_t tid, int priority) {
  if (tid == 0 || !IsThreadPriority(priority)) return false;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.threads[tid] = priority;
  MapThread(s, tid, priority);
  return true;
}

// The kernel can reuse thread ids, so a stale entry would pass its priority on to a new thread.
void ForgetThread(uint64_t tid) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.threads.erase(tid);
}

void SetPriorityPolicy(const PriorityPolicy& policy) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.policy = policy;
}

bool FifoPermitted() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return FifoPermittedLocked(s);
}

void SetPriorityNoteSink(PriorityNote sink) { g_note.store(sink); }

// The policy, the probe's answer and the sink survive, and no thread is rescheduled.
void ResetPriorities() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.priorityClass = kNormalClass;
  s.threads.clear();
  s.noted = false;
}

}  // namespace platform
