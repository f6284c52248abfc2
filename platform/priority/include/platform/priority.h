// Priority classes of the process and relative priorities of its threads.
//
// The layer keeps both as the runtime knows them (the class values and the
// relative levels -15, -2..2, 15), answers reads with what was granted, and
// gives a thread's base priority (1 to 31) by the published table. On Linux,
// time-critical threads run SCHED_FIFO where the process may use it, else at
// normal priority; the realtime class is granted only where SCHED_FIFO is
// permitted, otherwise the process gets the high class.
#pragma once

#include <cstdint>

namespace platform {

enum PriorityClass : uint32_t {
  kIdleClass = 0x40,
  kBelowNormalClass = 0x4000,
  kNormalClass = 0x20,
  kAboveNormalClass = 0x8000,
  kHighClass = 0x80,
  kRealtimeClass = 0x100
};

enum ThreadPriority : int {
  kPriorityIdle = -15,
  kPriorityLowest = -2,
  kPriorityBelowNormal = -1,
  kPriorityNormal = 0,
  kPriorityAboveNormal = 1,
  kPriorityHighest = 2,
  kPriorityTimeCritical = 15
};

// Id of the calling thread (the kernel's thread id; never 0).
uint64_t CurrentThreadId();

// The process class: kNormalClass until set.
uint32_t GetPriorityClass();
// Sets the class; realtime becomes high where SCHED_FIFO is not permitted.
// False for a value that is no class.
bool SetPriorityClass(uint32_t priorityClass);

// A thread's relative priority (0 for a thread never set). False when the
// value is no relative priority.
int GetThreadPriority(uint64_t threadId);
bool SetThreadPriority(uint64_t threadId, int priority);
// Drops what the layer keeps of an ended thread.
void ForgetThread(uint64_t threadId);

// Base priority of a relative priority in a class; 0 when either is unknown.
int BasePriority(uint32_t priorityClass, int priority);
bool IsPriorityClass(uint32_t priorityClass);
bool IsThreadPriority(int priority);

// How the layer meets Linux. `mapToOs` false leaves the scheduler alone
// (tests); `fifoPermitted` -1 asks the system once, 0 denies, 1 grants.
struct PriorityPolicy {
  bool mapToOs = true;
  int fifoPermitted = -1;
};
void SetPriorityPolicy(const PriorityPolicy& policy);
// Whether SCHED_FIFO may be used (by the policy, or asked of the system once).
bool FifoPermitted();

// Receives the one note written when a time-critical thread cannot run
// SCHED_FIFO (null: none).
using PriorityNote = void (*)(const char* text);
void SetPriorityNoteSink(PriorityNote sink);

// Back to a fresh process: normal class, no thread kept, note given again.
void ResetPriorities();

}  // namespace platform
