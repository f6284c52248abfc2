// The task-control functions' host: start and stop requests for the other
// tasks, the calling thread's priority and the process class.
#include <iterator>

#include "platform/priority.h"
#include "rt/tasks.h"
#include "z8std/taskcontrol.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

constexpr int kThreadLevels[] = {
    platform::kPriorityIdle,       platform::kPriorityLowest,  platform::kPriorityBelowNormal,
    platform::kPriorityNormal,     platform::kPriorityAboveNormal, platform::kPriorityHighest,
    platform::kPriorityTimeCritical};

constexpr uint32_t kClassLevels[] = {platform::kIdleClass,        platform::kBelowNormalClass,
                                     platform::kNormalClass,      platform::kAboveNormalClass,
                                     platform::kHighClass,        platform::kRealtimeClass};

// The slot of a task number that another task may start or stop (2 to the
// task count), or null.
VmTaskSlot* OtherTask(uint32_t number) {
  if (number < 2 || number > TaskCount()) return nullptr;
  return &g_vmTaskSlots[number - 1];
}

// The supervisor carries the request out: cold for kind 0, warm otherwise.
bool StartTask(uint32_t number, uint8_t warm) {
  VmTaskSlot* slot = OtherTask(number);
  if (!slot || VmSlotMachine(*slot)) return false;
  slot->startKind.store(warm, kRelaxed);
  slot->startRequest.store(1, std::memory_order_release);
  return true;
}

bool StopTask(uint32_t number) {
  VmTaskSlot* slot = OtherTask(number);
  if (!slot || !VmSlotMachine(*slot)) return false;
  slot->stopRequest.store(1, kRelaxed);
  return true;
}

bool ConfigTask(uint32_t level) {
  if (level >= std::size(kThreadLevels)) return false;
  int priority = kThreadLevels[level];
  uint64_t self = platform::CurrentThreadId();
  if (platform::GetThreadPriority(self) == priority) return true;
  bool ok = platform::SetThreadPriority(self, priority);
  LogTaskPriority(self);
  return ok;
}

bool ConfigProcess(uint32_t level) {
  if (level >= std::size(kClassLevels)) return false;
  uint32_t cls = kClassLevels[level];
  if (platform::GetPriorityClass() == cls) return true;
  bool ok = platform::SetPriorityClass(cls);
  LogPriorityClass();
  return ok && platform::GetPriorityClass() == cls;
}

const TaskControlHost kHost{StartTask, StopTask, ConfigTask, ConfigProcess};

}  // namespace

void InstallTaskControl() { SetTaskControlHost(&kHost); }
