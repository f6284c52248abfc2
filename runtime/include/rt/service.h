// The task service: the supervisor's work for one task. It serves the
// task's workbench requests (monitoring, downloads, stop, cold, warm and hot
// start, online change) and holds the start and stop operations that the
// window's commands and the task-control functions use as well.
//
// Everything here runs on the supervisor thread.
#pragma once

#include <cstdint>

#include "z8/commserver.h"
#include "z8/database.h"

// What a start (or an online change) is asked to do.
struct StartRequest {
  uint8_t warm = 0;            // non-zero: the retain file is loaded after the build
  uint8_t startStopped = 0;    // non-zero: built, but the run bit stays clear
  const char* startText = "";  // sent (at most 255 characters) with the start event
};

// Messages of the runtime to its window (the message number, wParam, lParam).
enum : uint32_t {
  WM_TRAY_NOTIFY = 1026,
  WM_RUNTIME_STARTED = 1028,
  WM_START_RUNTIME = 1029,
  WM_START_APPLICATION = 1030,
  WM_RUNTIME_ENDED = 1381,
  WM_APPLICATION_RUNNING = 1382,
  WM_APPLICATION_STOPPED = 1383,
  WM_REMOTE_COMMAND = 0x666
};

// Where the runtime's messages go (the main window); null drops them. The
// sink is called on the posting thread.
using RuntimeMessageSink = void (*)(uint32_t message, uint32_t wParam, uint32_t lParam);
void SetRuntimeMessageSink(RuntimeMessageSink sink);
void PostRuntimeMessage(uint32_t message, uint32_t wParam, uint32_t lParam);

// Events of class 1 the task service sends to the task's event clients.
enum : uint8_t { Z8EVT_START = 5, Z8EVT_STOP = 6, Z8EVT_CHANGE = 7, Z8EVT_STOPPED = 9 };

// One polling pass of task `task`'s workbench server: every complete
// request is carried out and answered.
void ServiceTask(uint32_t task);
// The requests that have arrived, served without polling the server.
void ServePendingRequests(uint32_t task);

// Hands one kind-1 request of client `client` (1 to 8) to the monitoring
// dispatcher and places its reply. The caller holds the task mutex.
void HandleTaskRequest(CommServer* server, Z8STR_DBTABLE* db, uint16_t client, uint16_t eventPort);

// Starts the task's application: cold or warm from ".cod", or hot from
// ".hot". 0 started, else the failing operation's code.
uint16_t StartApplication(uint32_t task, const StartRequest& request, uint8_t hot);
uint16_t InitTaskFromCode(uint32_t task, const StartRequest& request);
uint16_t InitTaskHot(uint32_t task, const StartRequest& request);
// Applies the task's ".upd" to the running machine. 0, or the code of the
// load, check or apply step (1 without a machine).
uint16_t ApplyOnlineChange(uint32_t task, const StartRequest& request);
// Stops the task: its ".hot" image, retain file and (after an online
// change) ".cod" written. 0 stopped, 1 when nothing was running.
uint16_t StopVmTask(uint32_t task);

// Drop the task's reference on its code image or its machine memory; the
// record is freed when nothing else holds it.
void ReleaseTaskCode(uint32_t task);
void ReleaseTaskDatabase(uint32_t task);

// Clears the 64 KiB block through which the tasks share variables (task 0
// starts afresh).
void ClearSharedBlock();
