// What the "Status" page shows, without the window toolkit: one row per
// task, 18 columns, the cell texts of a task's status record, the 100 ms
// refresh that rewrites only the cells whose source changed, the document
// hints and the clear-largest request of the row's popup menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rt/tasks.h"
#include "view_document.h"
#include "z8/registry.h"

inline constexpr int kTaskListColumnCount = 18;
inline constexpr uint32_t kTaskListMaxRows = RT_MAX_TASKS;
inline constexpr uint32_t kTaskListDefaultRows = 4;  // before the first rebuild
inline constexpr int kTaskListTimerId = 2;
inline constexpr int kTaskListTimerMs = 100;
inline constexpr int kClearLargestCommand = 7;
inline constexpr const char* kClearLargestItem = "Clear \" Max Exe Time [ms]\"";
inline constexpr const char* kNoValue = " - ";

struct TaskListColumn {
  const char* title;
  bool centred;        // else left-aligned
  const char* sample;  // the text the column is auto-sized to at a rebuild
};
extern const TaskListColumn kTaskListColumns[kTaskListColumnCount];

// A plain copy of one task's status record.
struct TaskStatusCopy {
  uint32_t configured = 0, alive = 0, vmPresent = 0, codeLoaded = 0, socketOpen = 0, startKind = 0;
  uint16_t port = 0;
  uint32_t startResult = 0, pluginError = 0, missingBlock = 0;
  uint32_t cycleTime = 0, execTime = 0, maxExecTime = 0, realCycleTime = 0;
  uint64_t cycleCount = 0;
  uint32_t overflowCount = 0, basePriority = 0;
  char appName[17] = {};
  char filesUsed[260] = {};
};
void CopyTaskStatus(const TaskStatusRecord& record, TaskStatusCopy* out);

// The names of a missing list, each followed by ";  ". The count is clamped
// to the list's rows and each name to its row's width.
std::string MissingDllText(const MissingDllList& list);
std::string MissingNamesText(uint32_t count, const char* names, size_t rows, size_t width);
template <typename List>
std::string MissingBlockText(const List& list) {
  constexpr size_t rows = sizeof list.names / sizeof list.names[0];
  return MissingNamesText(list.count, &list.names[0][0], rows, sizeof list.names[0]);
}

// Where the list reads from: the status table, the missing lists and the
// running runtime's task count. Tests give their own table.
struct TaskStatusSource {
  TaskStatusRecord* table = g_taskStatus;
  const MissingDllList* missingDlls = &g_missingDllList;
  std::function<std::string()> missingBlocks;  // the missing-block list's text
  std::function<uint32_t()> runningTaskCount = [] { return TaskCount(); };
};

// The text of one cell (UTF-8). `dlls` and `blocks` are the missing lists'
// texts.
std::string TaskCellText(const TaskStatusCopy& s, int column, const std::string& dlls, const std::string& blocks);
// "Task %d:" with the 1-based task number.
std::string TaskRowLabel(uint32_t row);

// One cell to rewrite. kFitText auto-sizes the column to the new text;
// kFitSample auto-sizes it to the column's sample first (with redrawing off)
// and then sets the text.
struct CellWrite {
  enum Fit { kNone, kFitText, kFitSample };
  uint32_t row;
  int column;
  std::string text;
  Fit fit = kNone;
};

class TaskListModel {
 public:
  explicit TaskListModel(TaskStatusSource source = {});

  struct HintResult {
    bool rebuildRows = false;  // delete and insert the rows, every cell " - "
    bool startTimer = false;   // timer 2, 100 ms
  };
  // A document update. A rebuild takes `documentTasks` rows (at most 32).
  HintResult OnUpdate(int hint, int value, uint32_t documentTasks);

  uint32_t rows() const { return rows_; }
  bool timerRunning() const { return timerRunning_; }

  // One timer tick: the cells whose source changed since the last tick.
  std::vector<CellWrite> Refresh();

  // The popup item on a row (0-based): sets that task's clear-largest
  // request while the row is below 32 and the running task count.
  bool ClearLargest(uint32_t row);

 private:
  void ResetShown(const char* name);

  TaskStatusSource source_;
  uint32_t rows_ = kTaskListDefaultRows;
  bool timerRunning_ = false;
  TaskStatusCopy shown_[kTaskListMaxRows];
};
