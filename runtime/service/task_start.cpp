// Starting and stopping a task's machine: cold and warm from ".cod", hot from
// ".hot", the online change from ".upd", and the stop that saves the hot
// image. Code images are counted in their records; every failure gives back
// what it took.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/log.h"
#include "rt/service.h"
#include "rt/tasks.h"
#include "service_internal.h"
#include "z8/change.h"
#include "z8/codefile.h"
#include "z8/consumer.h"
#include "z8/eventserver.h"
#include "z8/retain.h"
#include "z8/taskstartstop.h"
#include "z8/vmbuild.h"
#include "z8/vmclock.h"
#include "z8/vmcycle.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr uint32_t kMutexWaitMs = 3000;

bool g_codeChanged[RT_MAX_TASKS];

void TakeRef(CodeFileRecord& rec) {
  rec.refCount++;
  rec.state |= Z8CF_IN_USE;
}

// Drops one reference; answers whether the record is now only loaded.
bool DropRef(CodeFileRecord& rec) {
  if (rec.refCount > 0) rec.refCount--;
  if (rec.refCount == 0) rec.state &= static_cast<uint16_t>(~Z8CF_IN_USE);
  return rec.state == Z8CF_LOADED;
}

// Frees a record's data and zeroes it but for its kind. A machine-memory
// record holds a machine: what its build opened goes with it.
void FreeRecord(CodeFileRecord& rec) {
  if (rec.kind == Z8CF_MEM && rec.data) {
    VmReleaseMachine(reinterpret_cast<Z8STR_DBTABLE*>(rec.data));
    uint16_t kind = rec.kind;
    rec = CodeFileRecord{};
    rec.kind = kind;
    return;
  }
  FreeCodeFile(&rec);
}

void SendEvent(VmTaskSlot& slot, uint8_t code, const char* text) {
  if (!slot.eventServer) return;
  size_t n = text ? strnlen(text, kStartTextMax) : 0;
  LogKernelEvent(slot.eventServer, 1, code, static_cast<uint8_t>(n), text);
}

void ClearFiles(uint32_t task) {
  g_taskStatus[task].filesUsed.clear();
  g_taskStatus[task].appName.clear();
}

void SetText(SeqText<260>& field, const char* format, const char* base, int copies) {
  char text[260];
  if (copies == 1) {
    std::snprintf(text, sizeof text, format, base);
  } else if (copies == 2) {
    std::snprintf(text, sizeof text, format, base, base);
  } else {
    std::snprintf(text, sizeof text, format, base, base, base);
  }
  field.set(text, std::strlen(text));
}

// Loads the task's ".cod" as its code (after dropping any former one).
uint16_t TakeCode(uint32_t task) {
  VmTaskSlot& slot = g_vmTaskSlots[task];
  ReleaseTaskCode(task);
  if (LoadCodeFile(&slot.code, slot.baseName) != 0) return 1;
  TakeRef(slot.code);
  slot.codeImage = slot.code.data;
  g_codeChanged[task] = false;
  g_taskStatus[task].codeLoaded.store(1, kRelaxed);
  LogPrintf(0,
            "\n                              -----------------------------------------\n"
            "                              Intialize Task[%u]: %s\n"
            "                              -----------------------------------------\n",
            task + 1, slot.baseName);
  return 0;
}

CodeImage TaskCode(const VmTaskSlot& slot) { return CodeImage{slot.code.data, slot.code.size}; }

// Writes the files a later hot start reads: after an online change the new
// code as ".cod" first, then the machine memory as ".hot". No ".hot" is left
// that does not belong to the ".cod" beside it or that is older than this
// stop: before the new code is written the old image goes (a kill between
// the two then leaves no image rather than an old one), and an image that
// cannot be written takes the older one with it, so that a hot start
// answers as for a missing file instead of resuming a stale state.
std::string HotImageName(const VmTaskSlot& slot) { return std::string(slot.baseName) + CodeFileExtension(Z8CF_MEM); }

// A stop that leaves no image of its own takes the older one away (one log
// line says why): a hot start then answers as for a missing file.
void DropHotImage(uint32_t task, const char* why) {
  std::string hot = HotImageName(g_vmTaskSlots[task]);
  bool removed = ::unlink(hot.c_str()) == 0;
  LogPrintf(1, "VM Task[%u] hot image %s not saved (%s)%s\n", task + 1, hot.c_str(), why,
            removed ? "; the older one is removed" : "");
}

void SaveStopImages(uint32_t task) {
  VmTaskSlot& slot = g_vmTaskSlots[task];
  std::string hot = HotImageName(slot);
  bool codeSaved = true;
  if (g_codeChanged[task]) {
    ::unlink(hot.c_str());
    codeSaved = SaveCodeImage(&slot.code, slot.baseName) == 0;
    if (codeSaved) g_codeChanged[task] = false;
  }
  const char* why = "its code could not be saved";
  if (codeSaved) {
    if (SaveCodeImage(&slot.memory, slot.baseName) == 0) return;
    why = std::strerror(errno);
  }
  DropHotImage(task, why);
}

// The stop record and the withdrawal of the public variables reach every
// client under the subscription it asked for: a client whose mask was
// cleared first would hear neither (nor anything else until its next
// acknowledgement), and a consumer would keep showing stale values.
void TellStop(VmTaskSlot& slot, Z8STR_DBTABLE* db) {
  EventServer* server = slot.eventServer;
  if (!server) return;
  char name[sizeof(VmStatus(db)->appName) + 1]{};
  std::memcpy(name, VmStatus(db)->appName, sizeof(VmStatus(db)->appName));
  SendEvent(slot, Z8EVT_STOP, name);
  EventServerDropValues(server);
  LogKernelEvent(server, 1, Z8EVT_STOPPED, 0, nullptr);
}

// A thread left idling without a machine (after a failed online change)
// ends before a new machine takes the slot: it would pick the machine up
// while it is built, and its life would refuse the new thread.
void EndIdleThread(uint32_t task) {
  if (g_vmTaskSlots[task].threadState.load(kRelaxed) != 0) StopVmTaskThread(task);
}

// Makes `db` the task's machine memory.
void AdoptMachine(VmTaskSlot& slot, Z8STR_DBTABLE* db) {
  slot.memory.data = reinterpret_cast<uint8_t*>(db);
  slot.memory.size = VmDatabaseSize(db);
  slot.memory.state = Z8CF_LOADED;
  TakeRef(slot.memory);
  VmSetSlotMachine(slot, db);
}

// A machine about to run opens its connections, its consumer links among
// them, and produces its public variables; the event server hears `event`
// (a start or a change). A start waits a moment for its links' host names
// (its thread does not run yet); a change holds the cycle and only looks
// them up.
void OpenConnections(VmTaskSlot& slot, Z8STR_DBTABLE* db, uint8_t event, const char* text) {
  if (ModbusClientOpen(db) != 0) TracePrintf("Cannot open MODBUS client connection");
  ConnectConsumerLinks(db, event != Z8EVT_CHANGE);
  if (slot.eventServer) {
    if (ProducePublicVariables(TaskCode(slot), db, slot.eventServer) != 0) {
      TracePrintf("Cannot produce all public variables");
    }
    SendEvent(slot, event, text);
  }
}

// The common end of every start: connections, public variables, the start
// event and the thread.
uint16_t RunMachine(uint32_t task, const StartRequest& request) {
  VmTaskSlot& slot = g_vmTaskSlots[task];
  Z8STR_DBTABLE* db = slot.db;
  OpenConnections(slot, db, Z8EVT_START, request.startText);
  if (CreateVmTaskThread(task) != 0) {
    // A machine without its thread would never run nor be stopped.
    ModbusClientClose(db);
    CloseConsumerLinks(db);
    VmClose(db, nullptr);
    ReleaseTaskDatabase(task);
    ReleaseTaskCode(task);
    return 1;
  }
  return 0;
}

}  // namespace

bool TaskCodeChanged(uint32_t task) { return task < RT_MAX_TASKS && g_codeChanged[task]; }

uint8_t* ReplyScratch() {
  static std::unique_ptr<uint8_t[]> buffer(new uint8_t[Z8_REPLY_MAX]);
  return buffer.get();
}

void ReleaseTaskCode(uint32_t task) {
  if (task >= RT_MAX_TASKS) return;
  VmTaskSlot& slot = g_vmTaskSlots[task];
  if (!slot.codeImage) return;
  if (DropRef(slot.code)) FreeRecord(slot.code);
  slot.codeImage = nullptr;
}

void ReleaseTaskDatabase(uint32_t task) {
  if (task >= RT_MAX_TASKS) return;
  VmTaskSlot& slot = g_vmTaskSlots[task];
  if (!slot.db) return;
  VmSetSlotMachine(slot, nullptr);
  if (DropRef(slot.memory)) FreeRecord(slot.memory);
}

uint16_t StartApplication(uint32_t task, const StartRequest& request, uint8_t hot) {
  if (task >= RT_MAX_TASKS) return 1;
  VmTaskSlot& slot = g_vmTaskSlots[task];
  TaskStatusRecord& rec = g_taskStatus[task];
  // A running machine is left alone, and so are its figures.
  if (VmSlotMachine(slot)) return 1;
  rec.codeLoaded.store(0, kRelaxed);
  if (!hot) {
    if (request.warm) {
      SetText(rec.filesUsed, "%s.ret, %s.cod", slot.baseName, 2);
      rec.startKind.store(1, kRelaxed);
    } else {
      SetText(rec.filesUsed, "%s.cod", slot.baseName, 1);
      rec.startKind.store(0, kRelaxed);
    }
  } else {
    SetText(rec.filesUsed, "%s.hot, %s.ret, %s.cod", slot.baseName, 3);
    rec.startKind.store(2, kRelaxed);
  }
  rec.startResult.store(0, kRelaxed);
  rec.cycleCount.store(0, kRelaxed);
  rec.maxExecTime.store(0, kRelaxed);
  rec.overflowCount.store(0, kRelaxed);
  uint16_t result = hot ? InitTaskHot(task, request) : InitTaskFromCode(task, request);
  rec.startResult.store(result, kRelaxed);
  if (result != 0) {
    PostRuntimeMessage(WM_APPLICATION_STOPPED, 1, task);
  } else if (rec.pluginError.load(kRelaxed) == 1 || rec.missingBlock.load(kRelaxed) == 1) {
    rec.startResult.store(1, kRelaxed);
  } else {
    PostRuntimeMessage(WM_APPLICATION_RUNNING, 1, task);
  }
  return result;
}

uint16_t InitTaskFromCode(uint32_t task, const StartRequest& request) {
  if (task >= RT_MAX_TASKS) return 1;
  VmTaskSlot& slot = g_vmTaskSlots[task];
  if (VmSlotMachine(slot)) return 1;
  EndIdleThread(task);
  if (TakeCode(task) != 0) return 1;
  Z8STR_DBTABLE desc[Z8_TABLE_COUNT]{};
  if (int e = VmGetDbSizes(TaskCode(slot), desc); e != 0) {
    ReleaseTaskCode(task);
    return static_cast<uint16_t>(e);
  }
  Z8STR_DBTABLE* db = slot.memory.state == 0 ? VmCreateDatabase(desc) : nullptr;
  if (!db) {
    ReleaseTaskCode(task);
    return 1;
  }
  AdoptMachine(slot, db);
  if (uint16_t e = VmBuild(TaskCode(slot), db); e != 0) {
    ReleaseTaskDatabase(task);
    ReleaseTaskCode(task);
    return e;
  }
  Z8VmStatus* st = VmStatus(db);
  if (request.startStopped) st->statusWord &= static_cast<uint16_t>(~Z8S_RUN);
  if (request.warm) {
    LoadRetainFile(db, slot.retainName);
    st->optionFlags |= Z8O_WARM;
  }
  return RunMachine(task, request);
}

uint16_t InitTaskHot(uint32_t task, const StartRequest& request) {
  if (task >= RT_MAX_TASKS) return 1;
  VmTaskSlot& slot = g_vmTaskSlots[task];
  if (VmSlotMachine(slot)) return 1;
  EndIdleThread(task);
  if (TakeCode(task) != 0) return 1;
  if (slot.memory.state != 0 || LoadCodeFile(&slot.memory, slot.baseName) != 0) {
    ReleaseTaskCode(task);
    return 1;
  }
  // The saved image is checked against the code and its handlers bound
  // again before any cycle runs.
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmHotStart(TaskCode(slot), slot.memory.data, slot.memory.size, VmTickMs(), &error);
  FreeCodeFile(&slot.memory);
  if (!db) {
    ReleaseTaskCode(task);
    return error ? error : 1;
  }
  AdoptMachine(slot, db);
  if (request.startStopped) VmStatus(db)->statusWord &= static_cast<uint16_t>(~Z8S_RUN);
  return RunMachine(task, request);
}

uint16_t ApplyOnlineChange(uint32_t task, const StartRequest& request) {
  if (task >= RT_MAX_TASKS) return 1;
  VmTaskSlot& slot = g_vmTaskSlots[task];
  if (!VmSlotMachine(slot)) return 1;
  if (LoadCodeFile(&slot.update, slot.baseName) != 0) return 1;
  TakeRef(slot.update);
  if (!VmLockTask(slot, kMutexWaitMs)) {
    if (DropRef(slot.update)) FreeRecord(slot.update);
    return 1;
  }
  Z8STR_DBTABLE* db = slot.db;
  uint16_t e = VmCheckChange(CodeImage{slot.update.data, slot.update.size}, db);
  bool onlyLoaded = DropRef(slot.update);
  if (e != 0) {
    if (onlyLoaded) FreeRecord(slot.update);
    VmUnlockTask(slot);
    return e;
  }
  // The update takes the code's place; the old image goes once nothing holds
  // it, but only after the apply, which still reads the running code. A stop
  // writes the new code back as ".cod".
  bool oldGoes = slot.codeImage && DropRef(slot.code);
  slot.codeImage = nullptr;
  CodeFileRecord old{};
  if ((slot.update.state & Z8CF_LOADED) && !(slot.code.state & Z8CF_IN_USE)) {
    old = slot.code;
    slot.code = slot.update;
    slot.code.kind = Z8CF_COD;
    slot.update = CodeFileRecord{};
    slot.update.kind = Z8CF_UPD;
    g_codeChanged[task] = true;
  }
  if (!oldGoes) old = CodeFileRecord{};
  auto freeOld = [&old] {
    if (old.data) FreeRecord(old);
  };
  TakeRef(slot.code);
  slot.codeImage = slot.code.data;

  ModbusClientClose(db);
  CloseConsumerLinks(db);
  Z8VmStatus* st = VmStatus(db);
  st->optionFlags |= Z8O_ONLINE_CHANGE;
  e = slot.codeImage ? VmApplyChange(TaskCode(slot), db, VmTickMs()) : 1;
  if (e == 0) {
    st->optionFlags |= Z8O_ONLINE_CHANGE;
    OpenConnections(slot, db, Z8EVT_CHANGE, request.startText);
    freeOld();
    VmUnlockTask(slot);
    return 0;
  }
  // The change failed half-way: the machine is closed as a stop closes it
  // (its blocks and drivers end, its retained values are saved), but its
  // end program is not run, since the programs are no longer the checked
  // ones; then it is released, and the thread idles without one. Its
  // peers and the window learn of the stop as of any other. Its half-changed
  // memory is no image to resume, and the one an earlier stop saved is older
  // than this run: neither is left for a hot start.
  st->statusWord |= Z8S_STOPPED;
  TellStop(slot, db);
  DropHotImage(task, "the online change failed");
  VmClose(db, slot.retainName);
  ReleaseTaskDatabase(task);
  ReleaseTaskCode(task);
  freeOld();
  g_codeChanged[task] = false;
  VmUnlockTask(slot);
  ClearFiles(task);
  PostRuntimeMessage(WM_APPLICATION_STOPPED, 1, task);
  return e;
}

uint16_t StopVmTask(uint32_t task) {
  if (task >= RT_MAX_TASKS) return 1;
  VmTaskSlot& slot = g_vmTaskSlots[task];
  Z8STR_DBTABLE* db = VmSlotMachine(slot);
  if (!db) {
    // A thread left without a machine (a failed online change) ends too, so
    // a later start never runs two threads on one slot.
    StopVmTaskThread(task);
    ClearFiles(task);
    PostRuntimeMessage(WM_APPLICATION_STOPPED, 1, task);
    return 1;
  }
  if (slot.threadState.load(kRelaxed) != 0) {
    StopVmTaskThread(task);
    LogPrintf(1, "VM Task[%u] thread stopped\n", task + 1);
  }
  SaveStopImages(task);
  TellStop(slot, db);
  ModbusClientClose(db);
  CloseConsumerLinks(db);
  VmClose(db, slot.retainName);
  g_codeChanged[task] = false;
  ReleaseTaskDatabase(task);
  ReleaseTaskCode(task);
  ClearFiles(task);
  PostRuntimeMessage(WM_APPLICATION_STOPPED, 1, task);
  return 0;
}
