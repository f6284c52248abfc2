/*
 * Turns task status records into cell texts and finds the cells that need rewriting. Refresh
 * copies each running task's record, compares it with the copy kept from the previous tick and
 * emits one CellWrite per affected cell; the new copy then becomes the one to compare with.
 * OnUpdate resets the kept copies, so the next tick starts from a known state. Nothing here locks
 * those copies, so OnUpdate and Refresh must not run at the same time.
 */
#include "task_list_model.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"

// An entry's position is the column number that TaskCellText and Refresh use, so moving one means
// changing both. Trailing blanks in a sample widen its column.
const TaskListColumn kTaskListColumns[kTaskListColumnCount] = {
    {"Task #", false, "Task 31: "},
    {"Name", true, "Main Task "},
    {"Thread Status", true, "RUNNING      "},
    {"Task Status", true, "TASK RUNNING "},
    {"Set Cyc Time [ms]", true, "Set Cyc Time [ms] "},
    {"Real Cyc Time [ms]", true, "Real Cyc Time [ms] "},
    {"Exe Time [ms]", true, "Exe Time [ms] "},
    {"Max Exe Time [ms]", true, "Max Exe Time [ms] "},
    {"Exe Cycles", true, "Exe Cycles "},
    {"Overflow", true, "Overflow "},
    {"Task Priority", true, "Task Priority "},
    {"Dwnld Port", true, "Dwnld Port    "},
    {"Appl. Code", true, "Appl. Code "},
    {"Start Type", true, "Start Type "},
    {"Appl. Error", true, "Appl. Error "},
    {"DLL Error", true, "DLL Error "},
    {"Missing DLL", false, "Missing DLL    "},
    {"Missing FB", false, "Missing FB    "},
};

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Texts of the status table are 8-bit text of the system page.
std::string Widen(const char* text, size_t max) {
  // Bounds the read to the array, so a name that fills it without a terminator is still handled.
  size_t n = strnlen(text, max);
  std::u16string wide = platform::BytesToWide(platform::kCodePageAnsi, text, n);
  return platform::WideToBytes(platform::kCodePageUtf8, wide.data(), wide.size());
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Texts beyond 63 characters are cut, which is ample for the numbers and short labels formatted
  // here.
  char buffer[64];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// The floating-point divisor keeps the fraction: 1500 gives "1.500".
std::string Millis(uint32_t microseconds) { return Format("%.3f", microseconds / 1000.0); }

const char* StartKindText(uint32_t kind) {
  switch (kind) {
    case 0: return "COLD";
    case 1: return "WARM";
    case 2: return "HOT";
    default: return kNoValue;
  }
}

}  // namespace

// Each number is loaded on its own with relaxed ordering, so one copy can mix values from before
// and after an update by the task. That suits a display: a field that changes after its load
// differs again at the next tick.
void CopyTaskStatus(const TaskStatusRecord& r, TaskStatusCopy* out) {
  out->configured = r.configured.load(kRelaxed);
  out->alive = r.alive.load(kRelaxed);
  out->vmPresent = r.vmPresent.load(kRelaxed);
  out->codeLoaded = r.codeLoaded.load(kRelaxed);
  out->socketOpen = r.socketOpen.load(kRelaxed);
  out->startKind = r.startKind.load(kRelaxed);
  out->port = r.port.load(kRelaxed);
  out->startResult = r.startResult.load(kRelaxed);
  out->pluginError = r.pluginError.load(kRelaxed);
  out->missingBlock = r.missingBlock.load(kRelaxed);
  out->cycleTime = r.cycleTime.load(kRelaxed);
  out->execTime = r.execTime.load(kRelaxed);
  out->maxExecTime = r.maxExecTime.load(kRelaxed);
  out->realCycleTime = r.realCycleTime.load(kRelaxed);
  out->cycleCount = r.cycleCount.load(kRelaxed);
  out->overflowCount = r.overflowCount.load(kRelaxed);
  out->basePriority = r.basePriority.load(kRelaxed);
  r.appName.get(out->appName);
  r.filesUsed.get(out->filesUsed);
}

std::string MissingDllText(const MissingDllList& list) {
  constexpr size_t rows = sizeof list.names / sizeof list.names[0];
  constexpr size_t width = sizeof list.names[0] / sizeof list.names[0][0];
  uint32_t count = list.count < rows ? list.count : rows;
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    const char16_t* name = list.names[i];
    size_t n = 0;
    while (n < width && name[n] != 0) ++n;
    text += platform::WideToBytes(platform::kCodePageUtf8, name, n);
    text += ";  ";
  }
  return text;
}

std::string MissingNamesText(uint32_t count, const char* names, size_t rows, size_t width) {
  if (count > rows) count = static_cast<uint32_t>(rows);
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    // The rows lie back to back: with a width of 20, row 2 starts at offset 40.
    text += Widen(names + i * width, width);
    text += ";  ";
  }
  return text;
}

std::string TaskRowLabel(uint32_t row) { return Format("Task %u:", row + 1); }

std::string TaskCellText(const TaskStatusCopy& s, int column, const std::string& dlls, const std::string& blocks) {
  // Most columns describe the machine and show " - " without it, whatever numbers the record still
  // holds. Column 0 is not served here; its label is written when the rows are built.
  bool vm = s.vmPresent == 1;
  switch (column) {
    case 1: return vm ? Widen(s.appName, sizeof s.appName) : kNoValue;
    case 2: return s.alive == 1 ? "RUNNING" : kNoValue;
    case 3: return vm ? "RUNNING" : kNoValue;
    case 4: return vm ? Millis(s.cycleTime) : kNoValue;
    case 5: return vm ? Millis(s.realCycleTime) : kNoValue;
    case 6: return vm ? Millis(s.execTime) : kNoValue;
    case 7: return vm ? Millis(s.maxExecTime) : kNoValue;
    case 8: return vm ? Format("%" PRIu64, s.cycleCount) : kNoValue;
    case 9: return vm ? Format("%u", s.overflowCount) : kNoValue;
    case 10: return vm ? Format("%d", static_cast<int>(s.basePriority)) : kNoValue;
    case 11:
      if (s.configured != 1) return kNoValue;
      // Both formats take the same int, so port 1100 reads "1100: OPEN" or "1100: CLOSED".
      return Format(s.socketOpen == 1 ? "%d: OPEN" : "%d: CLOSED", s.port);
    // A configured task whose code is no longer loaded shows " - " too.
    case 12: return s.configured == 1 && s.codeLoaded == 1 ? Widen(s.filesUsed, sizeof s.filesUsed) : kNoValue;
    case 13: return vm ? StartKindText(s.startKind) : kNoValue;
    case 14: return vm ? Format("%d", static_cast<int>(s.startResult)) : kNoValue;
    // Any nonzero code is shown as a number, but the names in column 16 appear only for code 1. A
    // code of 3 therefore gives "3" here and " - " there.
    case 15: return s.configured == 1 && s.pluginError != 0 ? Format("%d", static_cast<int>(s.pluginError)) : kNoValue;
    case 16: return s.pluginError == 1 && s.configured == 1 ? dlls : kNoValue;
    case 17: return s.missingBlock == 1 && s.configured == 1 ? blocks : kNoValue;
    default: return kNoValue;
  }
}

TaskListModel::TaskListModel(TaskStatusSource source) : source_(std::move(source)) {}

// Every number goes back to 0 as well, so a record with a machine present counts as changed at the
// next tick and gets all its cells rewritten.
void TaskListModel::ResetShown(const char* name) {
  for (TaskStatusCopy& c : shown_) {
    c = TaskStatusCopy{};
    std::snprintf(c.appName, sizeof c.appName, "%s", name);
  }
}

TaskListModel::HintResult TaskListModel::OnUpdate(int hint, int value, uint32_t documentTasks) {
  HintResult result;
  if (hint == kHintRuntimeStarted) {
    if (value != 1) return result;
    // Three blanks match no name, so the next tick rewrites every name cell.
    ResetShown("   ");
    // The timer is requested once in the model's life; a later runtime start only resets the kept
    // copies.
    if (!timerRunning_) {
      timerRunning_ = true;
      result.startTimer = true;
    }
    return result;
  }
  // Every hint other than a runtime start ends up here as a rebuild. The clamp keeps row numbers
  // inside shown_.
  rows_ = documentTasks < kTaskListMaxRows ? documentTasks : kTaskListMaxRows;
  // The rebuilt rows show " - " everywhere, as a cleared record does: the
  // next tick rewrites whatever differs from that.
  ResetShown("");
  result.rebuildRows = true;
  return result;
}

std::vector<CellWrite> TaskListModel::Refresh() {
  std::vector<CellWrite> writes;
  uint32_t running = source_.runningTaskCount ? source_.runningTaskCount() : 0;
  bool listsRead = false;
  std::string dlls, blocks;
  // With 8 rows and 3 running tasks only rows 0 to 2 are compared; the others keep their present
  // text.
  for (uint32_t i = 0; i < rows_ && i < running; ++i) {
    TaskStatusCopy work;
    CopyTaskStatus(source_.table[i], &work);
    TaskStatusCopy& shown = shown_[i];
    // These two flags decide between a value and " - " in most columns, so a flip of either
    // rewrites the row even where a cell's own field stayed the same. When a machine appears with
    // an unchanged cycle time of 10000, column 4 still has to go from " - " to "10.000".
    bool changed = work.configured != shown.configured || work.vmPresent != shown.vmPresent;
    auto cell = [&](int column, CellWrite::Fit fit = CellWrite::kNone) {
      // The lists are fetched at most once per tick, and only when a cell of column 16 or 17 is
      // due; all rows of that tick share the texts.
      if (!listsRead && (column == 16 || column == 17)) {
        // The supervisor may be loading the plug-ins and listing the failed
        // ones right now: the text is made from a copy taken under its lock.
        dlls = source_.missingDlls ? MissingDllText(CopyMissingDllList(*source_.missingDlls)) : std::string();
        blocks = source_.missingBlocks ? source_.missingBlocks() : std::string();
        listsRead = true;
      }
      writes.push_back({i, column, TaskCellText(work, column, dlls, blocks), fit});
    };
    // A name written while the machine was not yet present is rewritten once
    // it is.
    if (changed || std::strcmp(work.appName, shown.appName) != 0) cell(1);
    // Entry 0 belongs to column 2, hence the c - 2 below; the entries have to stay in column
    // order.
    const bool fieldChanged[] = {
        work.alive != shown.alive,                  // 2
        work.vmPresent != shown.vmPresent,          // 3
        work.cycleTime != shown.cycleTime,          // 4
        work.realCycleTime != shown.realCycleTime,  // 5
        work.execTime != shown.execTime,            // 6
        work.maxExecTime != shown.maxExecTime,      // 7
        work.cycleCount != shown.cycleCount,        // 8
        work.overflowCount != shown.overflowCount,  // 9
        work.basePriority != shown.basePriority,    // 10
    };
    for (int c = 2; c <= 10; ++c) {
      if (changed || fieldChanged[c - 2]) cell(c);
    }
    // The port cell follows the configured flag and the port as well, so a
    // socket that failed to open shows "CLOSED".
    if (changed || work.socketOpen != shown.socketOpen || work.port != shown.port) cell(11);
    if (changed || work.codeLoaded != shown.codeLoaded || std::strcmp(work.filesUsed, shown.filesUsed) != 0) {
      cell(12);
    }
    if (changed || work.startKind != shown.startKind) cell(13);
    if (changed || work.startResult != shown.startResult) cell(14);
    bool pluginChanged = changed || work.pluginError != shown.pluginError;
    if (pluginChanged) cell(15);
    // With names to show, the column grows to fit them; otherwise it returns to its sample width.
    if (pluginChanged) {
      cell(16, work.pluginError == 1 && work.configured == 1 ? CellWrite::kFitText : CellWrite::kFitSample);
    }
    if (changed || work.missingBlock != shown.missingBlock) {
      cell(17, work.missingBlock == 1 && work.configured == 1 ? CellWrite::kFitText : CellWrite::kFitSample);
    }
    // Has to stay last: shown is a reference into shown_, and an earlier assignment would make the
    // remaining comparisons find no difference.
    shown = work;
  }
  return writes;
}

bool TaskListModel::ClearLargest(uint32_t row) {
  uint32_t running = source_.runningTaskCount ? source_.runningTaskCount() : 0;
  // The row was picked before the popup closed, so it is checked against the task count of this
  // moment.
  if (row >= kTaskListMaxRows || row >= running) return false;
  // Only raises the request; the cell changes once a later tick finds a different maxExecTime in
  // the record.
  source_.table[row].clearMaxRequest.store(1, kRelaxed);
  return true;
}
