// The supervisor thread: it owns every task's workbench and event server,
// carries out the window's command flags and the task-control requests,
// serves the workbench every 10 ms and closes everything when it ends.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/priority.h"
#include "rt/host.h"
#include "platform/log.h"
#include "rt/platform_id.h"
#include "rt/service.h"
#include "rt/tasks.h"
#include "z8/busdrivers.h"
#include "z8/codefile.h"
#include "z8/eventserver.h"
#include "z8/registry.h"
#include "z8/sockets.h"
#include "z8/vmclock.h"
#include "z8std/library.h"

// The supervisor polls these flags between its sleeps, so a request takes effect on a later pass
// and not at the moment it is stored.
std::atomic<uint32_t> g_runtimeStopFlag{0};
std::atomic<uint32_t> g_startApplicationFlag{0};
std::atomic<uint32_t> g_stopApplicationFlag{0};
// Read when the start flag is carried out: 1 is a cold start, 2 a warm one, 3 the hot image;
// another value starts nothing.
std::atomic<uint8_t> g_startMode{0};
MissingBlockList g_missingBlockList;
// The supervisor's own copy of the start settings. OpenDownloadSockets and ShutdownRuntime take
// the task count from it, so it must be set before either runs.
RuntimeStartBlock g_startBlock;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr int kStartWaitMs = 1000;

// Indexed by the result of StartRuntime, so the order of the texts is part of their meaning.
const char* const kStartErrors[] = {
    "Runtime started successfully",
    "Runtime has already started. Only one runtime can be executed at a time.",
    "Failed to start the runtime thread.",
    "Task does not exist.",
    "Invalid task value setting.",
    "TCP/IP port number not supported.",
    "Internal error.",
    "The runtime thread did not signal its start in time.",
};

// The supervisor thread and whether it has ended.
std::mutex g_supervisorLock;
// Stays joinable after its function has returned, until someone joins it; g_supervisorDone tells
// whether that join will be short.
std::thread g_supervisor;
// Starts true, so that nothing counts as running before the first start.
std::atomic<bool> g_supervisorDone{true};

// Shared by the starter and the thread, so a supervisor that signals after the starter has given
// up still finds the semaphore alive.
struct StartSignal {
  std::binary_semaphore ready{0};
};

// Limits the count to the size of the per-task tables, for callers that did not come through
// StartRuntime's range check.
uint32_t CountOf(const RuntimeStartBlock& b) { return b.taskCount > RT_MAX_TASKS ? RT_MAX_TASKS : b.taskCount; }

void LogBanner(const RuntimeStartBlock& b) {
  LogPrintf(1, "\n");
  LogPrintf(0, "===============================================\n");
  LogPrintf(0, "--- Halden-300 Corvane Multitasking Runtime ----\n");
  LogPrintf(0, "===============================================\n");
  LogPrintf(0, "Runtime for Windows\n");
  LogPrintf(0, "Not realtime and deterministic\n");
  LogPrintf(0, "Z8DK Version: 12.0.230310 - 2022\n");
  const VersionInfo& v = ProgramVersion();
  LogPrintf(0, "File Version: %d.%d.%d.%d\n", v.file[0], v.file[1], v.file[2], v.file[3]);
  LogPrintf(0, "Product Version: %d.%d.%d.%d\n", v.product[0], v.product[1], v.product[2], v.product[3]);
  LogPrintf(0, "Build Version: %d\n", v.file[3]);
  LogPrintf(0, "Build: %s, %s\n", BuildDate(), BuildTime());
  LogPrintf(0, "\n");
  LogPrintf(0, "Corvane Runtime Utility setting:\n");
  LogPrintf(0, "\tSupported task number: %lu\n", static_cast<unsigned long>(b.taskCount));
  LogPrintf(0, "\tDownload TCP/IP port of main task: %lu\n", static_cast<unsigned long>(b.downloadPort));
  LogPrintf(0, "\n");
  LogPrintf(0, "Local Platform:\n");
  char text[100];
  GetWindowsProductName(text, sizeof text);
  LogPrintf(0, "\tOS Version: %s\n", text);
  if (GetControllerModel(text, sizeof text) == 0) LogPrintf(0, "\tPAC Type: %s\n", text);
  LogPrintf(0, "-----------------------------------------------\n\n");
}

// A runtime killed while it saved a task's code, hot image or retained
// values left the save's temporary beside the file. Before any task starts
// (nothing saves them now) every such temporary of every task's files goes;
// no other file is touched.
void RemoveStaleTaskSaves() {
  std::vector<std::string> names;
  // Goes through every slot and not just the configured ones, so that files of tasks beyond the
  // current count are covered too.
  for (const VmTaskSlot& slot : g_vmTaskSlots) {
    for (uint16_t kind : {Z8CF_COD, Z8CF_MEM}) names.push_back(std::string(slot.baseName) + CodeFileExtension(kind));
    names.emplace_back(slot.retainName);
  }
  platform::RemoveStaleTemporaries(".", names);
}

void StartTaskZero(uint8_t mode) {
  // The first field selects the kind of start, 0 for cold and 1 for warm; the last argument of
  // StartApplication is 1 only for the hot image attempt.
  StartRequest cold{0, 0, "xxxx"};
  StartRequest warm{1, 0, "xxxx"};
  switch (mode) {
    case 1:
      ClearSharedBlock();
      StartApplication(0, cold, 0);
      break;
    case 2:
      ClearSharedBlock();
      StartApplication(0, warm, 0);
      break;
    case 3:
      ClearSharedBlock();
      // A hot image that cannot be used falls back to a warm start once.
      if (StartApplication(0, cold, 1) != 0) StartApplication(0, warm, 0);
      break;
    default:
      g_taskStatus[0].filesUsed.clear();
      g_taskStatus[0].appName.clear();
      break;
  }
}

// Requests are handled in a fixed order: application start, application stop, then the single
// tasks. If both application flags are set, the start is carried out and then stopped in the same
// pass.
void SupervisorPass(uint32_t count) {
  if (g_startApplicationFlag.load() == 1) {
    StartTaskZero(g_startMode.load());
    // Cleared only after the attempt, so whoever sees 0 again knows that the start has been tried.
    g_startApplicationFlag.store(0);
  }
  if (g_stopApplicationFlag.load() == 1) {
    // Task 0 is stopped after the others, which are stopped only if they have a machine.
    for (uint32_t t = 1; t < count; ++t) {
      if (VmSlotMachine(g_vmTaskSlots[t])) StopVmTask(t);
    }
    StopVmTask(0);
    g_stopApplicationFlag.store(0);
  }
  for (uint32_t t = 1; t < count; ++t) {
    VmTaskSlot& slot = g_vmTaskSlots[t];
    // The acquire load comes before the read of startKind, so a kind stored ahead of a released
    // request is seen. A start goes before a stop: if both are pending, this pass starts the task
    // and the next one stops it.
    if (slot.startRequest.load(std::memory_order_acquire)) {
      StartRequest r{static_cast<uint8_t>(slot.startKind.load(kRelaxed) ? 1 : 0), 0, "yyyyy"};
      StartApplication(t, r, 0);
      slot.startRequest.store(0, kRelaxed);
      slot.startKind.store(0, kRelaxed);
    } else if (slot.stopRequest.load(kRelaxed)) {
      StopVmTask(t);
      slot.stopRequest.store(0, kRelaxed);
    }
  }
  // The list is common to all tasks, so it is emptied only when no task has a thread. A task
  // without a thread loses its own mark at once, even while others run.
  if (g_missingBlockList.count > 0) {
    bool anyThread = false;
    for (uint32_t t = 0; t < count; ++t) {
      if (g_vmTaskSlots[t].threadState.load(kRelaxed) == 0) {
        g_taskStatus[t].missingBlock.store(0, kRelaxed);
      } else {
        anyThread = true;
      }
    }
    if (!anyThread) {
      std::memset(&g_missingBlockList, 0, sizeof g_missingBlockList);
      LogPrintf(1, "Missing FB memory cleared\n");
    }
  }
  for (uint32_t t = 0; t < count; ++t) {
    ServiceTask(t);
    VmTaskSlot& slot = g_vmTaskSlots[t];
    // While a task has no machine, its event server is polled from here.
    if (!VmSlotMachine(slot) && slot.eventServer) PollEventServer(slot.eventServer, VmTickMs());
  }
}

uint32_t SupervisorBody(RuntimeStartBlock block, StartSignal* signal) {
  // The kernel binds the standard functions and built-in blocks through the
  // library's tables; they are handed over once, before anything is built.
  z8std::Install();
  g_startBlock = block;
  uint32_t count = CountOf(block);
  ClearTaskStatusTable();
  ClearMissingDllList();
  std::memset(&g_missingBlockList, 0, sizeof g_missingBlockList);
  ::unlink(RT_LOG_FILE);
  LogBanner(block);
  if (!platform::SetPriorityClass(platform::kHighClass)) {
    LogPrintf(0, "***Error***: Failed to set the Priority Class to REALTIME_PRIORITY_CLASS!!!\n");
  }
  if (!platform::SetThreadPriority(platform::CurrentThreadId(), platform::kPriorityIdle)) {
    LogPrintf(1, "***Error***: Failed to set the main() thread to THREAD_PRIORITY_IDLE!!!\n");
  }
  SetTaskCount(count);
  for (uint32_t t = 0; t < count; ++t) g_taskStatus[t].configured.store(1, kRelaxed);
  // Sent before the sockets are opened, so a successful StartRuntime does not promise open ports.
  // Loading plug-ins and opening sockets also stay outside the starter's one-second wait.
  if (signal) signal->ready.release();
  if (!OpenDownloadSockets(block.downloadPort)) {
    LogPrintf(1, "***Error***: One or more PLC download TCP/IP socket could not be opened.\n");
  }
  // After a start that timed out the flag is already 1: no pass is made, and control goes straight
  // to the shutdown.
  while (g_runtimeStopFlag.load() == 0) {
    SupervisorPass(count);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Everything is released before the window is told that the runtime has ended.
  ShutdownRuntime();
  ClearTaskStatusTable();
  PostRuntimeMessage(WM_RUNTIME_ENDED, 0, 0);
  LogPrintf(1, "Corvane runtime execution terminated\n");
  platform::ForgetThread(platform::CurrentThreadId());
  return 0;
}

}  // namespace

const char* RuntimeStartErrorText(int error) {
  if (error < 0 || error >= static_cast<int>(sizeof kStartErrors / sizeof kStartErrors[0])) return "";
  return kStartErrors[error];
}

std::string RuntimeStartFailedText(int error) {
  char text[256];
  std::snprintf(text, sizeof text, "Runtime start failed (error: %d).\n%s", error, RuntimeStartErrorText(error));
  return text;
}

// Runs the supervisor on the calling thread and returns when it ends. It does not touch
// g_supervisorDone, so RuntimeRunning does not report it.
uint32_t RuntimeMainThread(RuntimeStartBlock* block) { return SupervisorBody(*block, nullptr); }

int StartRuntime(const RuntimeStartBlock& block) {
  // Held for the whole start, including the wait, so two starts cannot both create a thread.
  std::lock_guard<std::mutex> hold(g_supervisorLock);
  if (g_supervisor.joinable()) {
    if (!g_supervisorDone.load()) return 1;
    // Assigning to a std::thread that is still joinable would terminate the process, so the ended
    // one is joined first.
    g_supervisor.join();
  }
  // The cast folds both limits into one test: 0 becomes 65535 and is refused, 32 becomes 31 and
  // passes, 33 becomes 32 and is refused.
  if (static_cast<uint16_t>(block.taskCount - 1) > 31) return 4;
  if (block.downloadPort <= 1023 || block.eventBasePort < 9001) return 5;
  // Every task's port (the download port plus the task's number) must be a
  // port: past 65535 it would wrap to 0 and the privileged ones.
  if (block.downloadPort + block.taskCount - 1u > 65535u || block.eventBasePort + block.taskCount - 1u > 65535u) {
    return 5;
  }
  if (!block.window) return 6;
  // The flags are cleared before the thread exists, so that a supervisor
  // starting late cannot erase the stop of a failed start.
  g_runtimeStopFlag.store(0);
  g_startApplicationFlag.store(0);
  g_stopApplicationFlag.store(0);
  auto signal = std::make_shared<StartSignal>();
  // Set before the thread is created; set afterwards, it could overwrite the true of a thread that
  // had already ended.
  g_supervisorDone.store(false);
  try {
    g_supervisor = std::thread([block, signal] {
      SupervisorBody(block, signal.get());
      g_supervisorDone.store(true);
    });
  } catch (const std::system_error&) {
    g_supervisorDone.store(true);
    return 2;
  }
  // On a timeout the thread is not joined, only told to stop. Until it has ended, another
  // StartRuntime answers 1; after that, the next start or WaitRuntimeEnded joins it.
  if (!signal->ready.try_acquire_for(std::chrono::milliseconds(kStartWaitMs))) {
    g_runtimeStopFlag.store(1);
    return 7;
  }
  return 0;
}

bool RuntimeRunning() { return !g_supervisorDone.load(); }

// Polls the done flag because a join cannot be given a time limit. The lock is taken only once the
// thread is done, so the wait itself does not hold up a start.
bool WaitRuntimeEnded(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!g_supervisorDone.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> hold(g_supervisorLock);
  if (g_supervisor.joinable()) g_supervisor.join();
  return true;
}

// One port that fails makes the result false but does not end the setup: the other tasks still get
// their servers, and the supervisor carries on.
bool OpenDownloadSockets(uint16_t downloadPort) {
  bool result = true;
  uint32_t count = CountOf(g_startBlock);
  FreeIoDriverDlls();
  LoadFbDlls();
  // A block plug-in that failed to load marks every task.
  if (g_missingDllList.count > 0) {
    for (TaskStatusRecord& r : g_taskStatus) r.pluginError.store(1, kRelaxed);
  }
  // The slots are reset before the loops below store servers in them.
  VmResetTaskSlots();
  RemoveStaleTaskSaves();
  InitTaskMutexes();
  for (uint32_t t = 0; t < count; ++t) {
    VmTaskSlot& slot = g_vmTaskSlots[t];
    // With download port 2000, task 3 listens on 2003. StartRuntime has made sure that the highest
    // such port does not pass 65535.
    uint16_t port = static_cast<uint16_t>(downloadPort + t);
    // Allocated zeroed with calloc, so ShutdownRuntime must give it back with free.
    slot.server = static_cast<CommServer*>(std::calloc(1, sizeof(CommServer)));
    bool open = false;
    if (slot.server) {
      CommServerParams params{port, 0, nullptr};
      OpenCommServer(slot.server, &params);
      // Success is read from the listening socket. A server that failed to open stays in its slot
      // and is closed at shutdown like the others.
      open = SocketFd(slot.server->listenSocket) >= 0;
    }
    if (!open) {
      result = false;
      LogPrintf(1, "Failed to open socket port: %u\n", port);
    }
    // Each task shows its own server's state.
    g_taskStatus[t].socketOpen.store(open ? 1 : 0, kRelaxed);
    g_taskStatus[t].port.store(port, kRelaxed);
  }
  for (uint32_t t = 0; t < count; ++t) {
    VmTaskSlot& slot = g_vmTaskSlots[t];
    // Event ports are counted up in the same way from their own base: 9001 gives task 2 port 9003.
    slot.eventPort = static_cast<uint16_t>(g_startBlock.eventBasePort + t);
    slot.eventServer = CreateEventServer(slot.eventPort);
  }
  LogPrintf(1,
            "===============================================\n"
            "                              Ready for PLC application download and execution\n"
            "                              ===============================================\n");
  return result;
}

void ShutdownRuntime() {
  uint32_t count = CountOf(g_startBlock);
  // All tasks are stopped in a loop of their own, so that none is still to be stopped when the
  // first database is released.
  for (uint32_t t = 0; t < count; ++t) StopVmTask(t);
  for (uint32_t t = 0; t < count; ++t) {
    VmTaskSlot& slot = g_vmTaskSlots[t];
    if (slot.eventServer) {
      FreeEventServer(slot.eventServer);
      slot.eventServer = nullptr;
    }
    ReleaseTaskDatabase(t);
    ReleaseTaskCode(t);
    // The loaded code and a pending update are separate records, and each is freed only if it
    // holds a loaded file.
    for (CodeFileRecord* rec : {&slot.code, &slot.update}) {
      if (rec->state == Z8CF_LOADED) FreeCodeFile(rec);
    }
    if (slot.server) {
      CloseCommServer(slot.server);
      std::free(slot.server);
      slot.server = nullptr;
    }
  }
  // The plug-ins go last, when the tasks that use their blocks have been stopped and their data
  // released.
  FreeFbDlls();
  FreeIoDriverDlls();
}
