// Task threads and the task status table.
//
// Each running task has one thread that runs its machine cycle after cycle
// under the task mutex, times each cycle in microseconds on the monotonic
// clock, counts overflows and publishes its figures in the task's status
// record. The status table is read by the window, the slot-scan service and
// the workbench service without a lock: every field is a relaxed atomic and
// the two texts are read through a sequence count.
#pragma once

#include <atomic>
#include <thread>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "z8/database.h"

// A text of N characters (with its terminating zero) that one thread writes
// and others read whole: a reader never sees half of one text and half of
// another.
template <size_t N>
class SeqText {
 public:
  void set(const char* text, size_t length) {
    uint32_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    // Each character is a release store: a reader that sees it also sees
    // the odd count before it.
    for (size_t i = 0; i < N; ++i) {
      chars_[i].store(i < length && i + 1 < N ? text[i] : '\0', std::memory_order_release);
    }
    seq_.store(s + 2, std::memory_order_release);
  }
  void clear() { set("", 0); }
  // Copies the text into `out` (N bytes), zero-terminated.
  void get(char* out) const {
    for (;;) {
      uint32_t before = seq_.load(std::memory_order_acquire);
      for (size_t i = 0; i < N; ++i) out[i] = chars_[i].load(std::memory_order_acquire);
      if ((before & 1) == 0 && seq_.load(std::memory_order_relaxed) == before) break;
      std::this_thread::yield();  // a writer is at it: let it finish
    }
    out[N - 1] = '\0';
  }

 private:
  std::atomic<uint32_t> seq_{0};
  std::atomic<char> chars_[N];
};

// The status of one task.
struct TaskStatusRecord {
  std::atomic<uint32_t> configured;      // 1 for tasks below the task count
  std::atomic<uint32_t> alive;           // 1 while the task thread runs its loop
  std::atomic<uint32_t> vmPresent;       // 1 in each pass in which the slot holds a machine
  std::atomic<uint32_t> codeLoaded;
  std::atomic<uint32_t> socketOpen;
  std::atomic<uint32_t> startKind;       // 0 cold, 1 warm, 2 hot
  std::atomic<uint16_t> port;            // the task's workbench port
  std::atomic<uint32_t> startResult;
  std::atomic<uint32_t> pluginError;
  std::atomic<uint32_t> missingBlock;
  std::atomic<uint32_t> cycleTime;       // microseconds, configured
  std::atomic<uint32_t> execTime;        // microseconds of the last cycle
  std::atomic<uint32_t> maxExecTime;     // microseconds
  std::atomic<uint32_t> clearMaxRequest; // 1: the next pass clears the largest execution time
  std::atomic<uint32_t> realCycleTime;   // microseconds between the starts of the last two cycles
  std::atomic<uint64_t> cycleCount;
  std::atomic<uint32_t> overflowCount;
  std::atomic<uint32_t> basePriority;    // 1 to 31
  std::atomic<uint64_t> threadId;
  SeqText<260> filesUsed;
  SeqText<17> appName;
};

#define RT_MAX_TASKS Z8_MAX_TASKS

extern TaskStatusRecord g_taskStatus[RT_MAX_TASKS];

// Clears every field of every record (the supervisor's start and end).
void ClearTaskStatusTable();

// The configured number of tasks (1 to 32).
void SetTaskCount(uint32_t count);
uint32_t TaskCount();

// Gives every slot its task mutex (a std::recursive_timed_mutex) when it has
// none.
void InitTaskMutexes();
std::recursive_timed_mutex* TaskMutex(const VmTaskSlot& slot);

// Creates and starts the thread of a task whose machine is built, at
// time-critical priority. 0 started; 1 when the task index is out of range,
// the slot's thread still lives, or the thread cannot be made (the thread
// state is then 0 again).
int CreateVmTaskThread(uint32_t task);
// Asks the task's thread to stop (thread state 2), waits in 10 ms steps
// until it has ended (state 0) and joins it. Nothing without a thread.
void StopVmTaskThread(uint32_t task);

// The thread entry and its loop; the loop returns once the thread state is
// no longer 1.
uint32_t VmTaskThreadProc(VmTaskSlot* slot);
void VmTaskCycleLoop(VmTaskSlot* slot);

// What one pass of the loop did.
enum class TaskPass { NoMachine, MutexBusy, Cycled };

// State a loop keeps from pass to pass.
struct TaskPassState {
  bool firstCycle = true;
  int64_t lastStartNs = 0;  // monotonic clock at the start of the last cycle
  int64_t deadlineNs = 0;   // where the cycle's rest ends
  uint32_t cycleTime = 0;   // the last cycle's configured cycle time
};

// One pass without its sleep: the machine's cycle with every kernel step,
// its timing and the status record.
TaskPass VmTaskCyclePass(VmTaskSlot& slot, TaskPassState& state);

// The rest of a cycle in microseconds: 0 for cycle time 0; cycle - exec
// below the cycle time; else cycle - (exec mod cycle), so a cycle that ran
// over waits for the next multiple.
uint32_t TaskCycleRest(uint32_t cycleTime, uint32_t execTime);
// An overflow: a non-zero cycle time that the execution time exceeds.
bool TaskCycleOverflows(uint32_t cycleTime, uint32_t execTime);

// The most recent wake-up lateness of a task thread in nanoseconds (how
// long after its cycle's deadline each sleep ended), oldest first: at most
// `max` of the last kLatenessRing. Answers how many were copied.
inline constexpr uint32_t kLatenessRing = 4096;
uint32_t TaskWakeLateness(uint32_t task, int32_t* out, uint32_t max);

// Computes, stores and logs the base priority of a thread (0: the calling
// thread) into the status record that holds its id.
void LogTaskPriority(uint64_t threadId);
// Logs the process priority class and recomputes the base priority of
// every task whose thread is alive.
void LogPriorityClass();

// Installs the task-control functions' host (start and stop requests,
// thread and process priorities).
void InstallTaskControl();
