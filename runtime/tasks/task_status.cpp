// The task status table, the task count and mutexes, and the priority log.
#include <atomic>

#include "platform/priority.h"
#include "platform/log.h"
#include "rt/tasks.h"

// Indexed by the zero-based task, while the logs print task + 1. The numbers are stored one by one
// in relaxed order, so a reader may see old and new ones mixed.
TaskStatusRecord g_taskStatus[RT_MAX_TASKS];

namespace {

std::atomic<uint32_t> g_taskCount{1};
// Recursive, so a thread that holds its task's mutex may lock it again; timed, so a wait can be
// given up.
std::recursive_timed_mutex g_taskMutexes[RT_MAX_TASKS];

constexpr auto kRelaxed = std::memory_order_relaxed;

template <typename... F>
void Zero(F&... f) {
  (f.store(0, kRelaxed), ...);
}

// The first match wins, and *task is left alone when there is none. An id of 0 would match a
// cleared record, so callers must pass a real one.
TaskStatusRecord* RecordOfThread(uint64_t threadId, uint32_t* task) {
  for (uint32_t i = 0; i < RT_MAX_TASKS; ++i) {
    if (g_taskStatus[i].threadId.load(kRelaxed) == threadId) {
      *task = i;
      return &g_taskStatus[i];
    }
  }
  return nullptr;
}

}  // namespace

void ClearTaskStatusTable() {
  for (TaskStatusRecord& r : g_taskStatus) {
    Zero(r.configured, r.alive, r.vmPresent, r.codeLoaded, r.socketOpen, r.startKind, r.port, r.startResult,
         r.pluginError, r.missingBlock, r.cycleTime, r.execTime, r.maxExecTime, r.clearMaxRequest, r.realCycleTime,
         r.cycleCount, r.overflowCount, r.basePriority, r.threadId);
    r.filesUsed.clear();
    r.appName.clear();
  }
}

// The cap keeps loops and indexes bounded by TaskCount() inside the task arrays. A count of 0 is
// stored as given.
void SetTaskCount(uint32_t count) { g_taskCount.store(count > RT_MAX_TASKS ? RT_MAX_TASKS : count, kRelaxed); }

uint32_t TaskCount() { return g_taskCount.load(kRelaxed); }

void InitTaskMutexes() {
  for (uint32_t i = 0; i < RT_MAX_TASKS; ++i) {
    // A mutex already set is kept, so calling this again does not swap one that may be held.
    if (!g_vmTaskSlots[i].mutex) g_vmTaskSlots[i].mutex = &g_taskMutexes[i];
  }
}

std::recursive_timed_mutex* TaskMutex(const VmTaskSlot& slot) {
  // The cast requires that a mutex put into the slot by other means has this same type; before
  // InitTaskMutexes the result may be null.
  return static_cast<std::recursive_timed_mutex*>(slot.mutex);
}

void LogTaskPriority(uint64_t threadId) {
  // Zero stands for the calling thread and must be replaced before the lookup below, where it
  // would match an unused record.
  if (threadId == 0) threadId = platform::CurrentThreadId();
  uint32_t cls = platform::GetPriorityClass();
  if (cls == 0) {
    LogPrintf(0, "GetPriorityClass Error = %u\n", 0u);
    return;
  }
  if (!platform::IsPriorityClass(cls)) {
    LogPrintf(0, "Priority Class not supported: %d\n", static_cast<int>(cls));
    return;
  }
  int priority = platform::GetThreadPriority(threadId);
  if (!platform::IsThreadPriority(priority)) {
    LogPrintf(0, "Thread priority not supported: %d\n", priority);
    return;
  }
  int base = platform::BasePriority(cls, priority);
  uint32_t task = 0;
  TaskStatusRecord* r = RecordOfThread(threadId, &task);
  // A thread that belongs to no task is neither recorded nor logged. On this and the earlier
  // returns the stored base priority stays as it was.
  if (!r) return;
  r->basePriority.store(static_cast<uint32_t>(base), kRelaxed);
  LogPrintf(1,
            "Priority setting of task%d:\n                              \tPriority Class = %d\n"
            "                              \tThread Priority = % d\n                              \tBase Priority = %d\n",
            static_cast<int>(task + 1), static_cast<int>(cls), priority, base);
}

void LogPriorityClass() {
  uint32_t cls = platform::GetPriorityClass();
  if (cls == 0) {
    LogPrintf(1, "GetPriorityClass Error = %u\n", 0u);
    return;
  }
  LogPrintf(1, "dwPriorityClass = %d\n", static_cast<int>(cls));
  for (TaskStatusRecord& r : g_taskStatus) {
    // A new class shifts the base priority of every thread, so the record of each live task is
    // worked out again; dead ones have no thread to ask.
    if (r.alive.load(kRelaxed) == 0) continue;
    int base = platform::BasePriority(cls, platform::GetThreadPriority(r.threadId.load(kRelaxed)));
    // A base of 0 is not stored, which leaves the last known figure.
    if (base != 0) r.basePriority.store(static_cast<uint32_t>(base), kRelaxed);
  }
}
