// The task-control functions SYSSTARTTASK, SYSSTOPTASK, SYSCFGTASK and
// SYSCFGPROCESS. What they act on (the other tasks, the thread and process
// priorities) belongs to the runtime host, which installs its operations
// here; without a host every call answers FALSE.
#pragma once

#include <cstdint>

#include "z8/z8plugin.h"

struct TaskControlHost {
  // Task numbers count from 1; `warm` is the input's byte.
  bool (*startTask)(uint32_t taskNumber, uint8_t warm);
  bool (*stopTask)(uint32_t taskNumber);
  // Priority level of the calling thread (0 idle .. 6 time-critical).
  bool (*configTask)(uint32_t level);
  // Priority-class level of the process (0 idle .. 5 realtime).
  bool (*configProcess)(uint32_t level);
};

// Installs the host (null: none).
void SetTaskControlHost(const TaskControlHost* host);

uint32_t SysStartTask(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instanceData, const uint16_t* args);
uint32_t SysStopTask(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instanceData, const uint16_t* args);
uint32_t SysCfgTask(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instanceData, const uint16_t* args);
uint32_t SysCfgProcess(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instanceData, const uint16_t* args);
