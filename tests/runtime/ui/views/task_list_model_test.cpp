// The task list without a window: cell texts of the status records, the
// refresh that rewrites only changed cells, the hints and the clear-largest
// request.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "task_list_model.h"

namespace {

// Feeds TaskListModel from a Table of status records and checks the cell writes it returns. Tests
// change the records between calls, and the model sees this through the pointers and callbacks
// that source() hands out. OnUpdate takes the hints for a rebuild or a started runtime, Refresh
// then returns the cells to rewrite, and Shown replays them over blank rows to give the list a
// window would hold. The text functions are also checked directly, without a model.
struct Table {
  TaskStatusRecord records[RT_MAX_TASKS];
  MissingDllList dlls{};
  std::string blocks;
  // Four tasks count as running although no record is configured yet, which is the state the
  // blank-list test needs. Start replaces the number.
  uint32_t running = 4;

  Table() {
    for (TaskStatusRecord& r : records) {
      r.configured = 0, r.alive = 0, r.vmPresent = 0, r.codeLoaded = 0, r.socketOpen = 0, r.startKind = 0;
      r.port = 0, r.startResult = 0, r.pluginError = 0, r.missingBlock = 0, r.cycleTime = 0, r.execTime = 0;
      r.maxExecTime = 0, r.clearMaxRequest = 0, r.realCycleTime = 0, r.cycleCount = 0, r.overflowCount = 0;
      r.basePriority = 0, r.threadId = 0;
      r.appName.clear();
      r.filesUsed.clear();
    }
  }
  // The source points into this Table and both callbacks capture it, so the Table has to stay in
  // place and outlive the model. Because they read blocks and running at each call, later changes
  // reach the model.
  TaskStatusSource source() {
    TaskStatusSource s;
    s.table = records;
    s.missingDlls = &dlls;
    s.missingBlocks = [this] { return blocks; };
    s.runningTaskCount = [this] { return running; };
    return s;
  }
  // The supervisor's start: tasks below `count` configured, their servers open.
  void Start(uint32_t count, uint16_t port) {
    // Records at or above count keep what they held. Start(4, 1100) gives ports 1100 to 1103;
    // count must not exceed RT_MAX_TASKS.
    running = count;
    for (uint32_t t = 0; t < count; ++t) {
      records[t].configured = 1;
      records[t].socketOpen = 1;
      records[t].port = static_cast<uint16_t>(port + t);
    }
  }
  // A task running a machine of 10 ms.
  void Run(uint32_t t) {
    // Times are held in thousandths of the milliseconds shown: 10000 appears as "10.000" and 250
    // as "0.250". Neither configured nor port is set here, so Start has to come first for the port
    // cell to show.
    TaskStatusRecord& r = records[t];
    r.alive = 1, r.vmPresent = 1, r.codeLoaded = 1, r.startKind = 0, r.cycleTime = 10000;
    r.realCycleTime = 10012, r.execTime = 250, r.maxExecTime = 1499, r.cycleCount = 42, r.basePriority = 15;
    r.appName.set("Main", 4);
    r.filesUsed.set("z8_1.cod", 8);
  }
};

// Copies the terminating zero too, then stops; a name of 50 or more characters fills the row
// without one. The list's count is left alone, so the caller sets it.
void SetDll(MissingDllList& list, uint32_t i, const char* name) {
  for (size_t k = 0; k < 50; ++k) {
    list.names[i][k] = static_cast<char16_t>(name[k]);
    if (!name[k]) break;
  }
}

// The list's cells as the window would show them.
struct Shown {
  std::map<std::pair<uint32_t, int>, std::string> cells;
  // Refresh reports differences from a freshly built list, so the replay has to begin with the
  // same labels and " - " cells.
  void Rebuild(uint32_t rows) {
    cells.clear();
    for (uint32_t r = 0; r < rows; ++r) {
      cells[{r, 0}] = TaskRowLabel(r);
      for (int c = 1; c < kTaskListColumnCount; ++c) cells[{r, c}] = " - ";
    }
  }
  void Apply(const std::vector<CellWrite>& writes) {
    for (const CellWrite& w : writes) cells[{w.row, w.column}] = w.text;
  }
  // A cell that was never built makes map::at throw, which fails the test instead of quietly
  // adding an empty text.
  const std::string& at(uint32_t r, int c) { return cells.at({r, c}); }
};

TEST(TaskListModel, ColumnsTitlesAlignmentsAndSamples) {
  const char* titles[] = {"Task #", "Name", "Thread Status", "Task Status", "Set Cyc Time [ms]",
                          "Real Cyc Time [ms]", "Exe Time [ms]", "Max Exe Time [ms]", "Exe Cycles", "Overflow",
                          "Task Priority", "Dwnld Port", "Appl. Code", "Start Type", "Appl. Error", "DLL Error",
                          "Missing DLL", "Missing FB"};
  for (int c = 0; c < kTaskListColumnCount; ++c) {
    EXPECT_STREQ(kTaskListColumns[c].title, titles[c]);
    EXPECT_EQ(kTaskListColumns[c].centred, c != 0 && c != 16 && c != 17) << c;
  }
  EXPECT_STREQ(kTaskListColumns[0].sample, "Task 31: ");
  EXPECT_STREQ(kTaskListColumns[11].sample, "Dwnld Port    ");
  EXPECT_STREQ(kTaskListColumns[16].sample, "Missing DLL    ");
  EXPECT_STREQ(kTaskListColumns[17].sample, "Missing FB    ");
}

TEST(TaskListModel, CellTexts) {
  Table t;
  t.Start(4, 1100);
  t.Run(0);
  t.records[1].pluginError = 1;
  // A start result is stored, yet column 14 is still expected to be " - " because this record has
  // no machine.
  t.records[1].startResult = 1;
  SetDll(t.dlls, 0, "Fb_Broken.so");
  t.dlls.count = 1;
  t.records[2].missingBlock = 1;
  t.blocks = "FB_GONE;  ";
  t.records[3].socketOpen = 0;
  TaskStatusCopy c[4];
  for (int i = 0; i < 4; ++i) CopyTaskStatus(t.records[i], &c[i]);
  std::string dlls = MissingDllText(t.dlls);
  struct Case {
    int task, column;
    const char* text;
  } cases[] = {
      {0, 1, "Main"},     {0, 2, "RUNNING"}, {0, 3, "RUNNING"},       {0, 4, "10.000"},   {0, 5, "10.012"},
      {0, 6, "0.250"},    {0, 7, "1.499"},   {0, 8, "42"},            {0, 9, "0"},        {0, 10, "15"},
      {0, 11, "1100: OPEN"}, {0, 12, "z8_1.cod"}, {0, 13, "COLD"},    {0, 14, "0"},       {0, 15, " - "},
      {0, 16, " - "},     {0, 17, " - "},
      // Configured, no machine: only the port, plug-in and missing cells.
      {1, 1, " - "},      {1, 2, " - "},     {1, 4, " - "},           {1, 11, "1101: OPEN"}, {1, 12, " - "},
      {1, 14, " - "},     {1, 15, "1"},      {1, 16, "Fb_Broken.so;  "}, {1, 17, " - "},
      {2, 15, " - "},     {2, 16, " - "},    {2, 17, "FB_GONE;  "},
      {3, 11, "1103: CLOSED"},
  };
  for (const Case& k : cases) {
    // Each record gets the same two name texts; its own pluginError and missingBlock decide
    // whether they appear. Task 2 therefore shows "FB_GONE;  " but no DLL name.
    EXPECT_EQ(TaskCellText(c[k.task], k.column, dlls, t.blocks), k.text) << "task " << k.task << " column " << k.column;
  }
  // Start kinds, and a task that is not configured shows " - " in the
  // configuration cells whatever its fields hold.
  TaskStatusCopy s = c[0];
  const char* kinds[] = {"COLD", "WARM", "HOT"};
  for (uint32_t k = 0; k < 3; ++k) {
    s.startKind = k;
    EXPECT_EQ(TaskCellText(s, 13, "", ""), kinds[k]);
  }
  s.configured = 0;
  s.pluginError = 1;
  s.missingBlock = 1;
  // Both error flags are set and both texts are filled, so the cleared configured field alone
  // accounts for the blanks.
  for (int col : {11, 12, 15, 16, 17}) EXPECT_EQ(TaskCellText(s, col, "x;  ", "y;  "), " - ") << col;
  // Configured, code no longer loaded.
  s.configured = 1;
  s.codeLoaded = 0;
  EXPECT_EQ(TaskCellText(s, 12, "", ""), " - ");
  EXPECT_EQ(TaskRowLabel(0), "Task 1:");
  EXPECT_EQ(TaskRowLabel(31), "Task 32:");
}

TEST(TaskListModel, MissingNamesAreClampedToTheirLists) {
  MissingDllList dlls{};
  for (uint32_t i = 0; i < 20; ++i) SetDll(dlls, i, "Fb_A.so");
  // A name filling its whole row has no terminating zero.
  for (size_t k = 0; k < 50; ++k) dlls.names[19][k] = u'x';
  // The count claims far more names than there are rows; the expected text ends after the 20 that
  // were filled.
  dlls.count = 1000;
  std::string text = MissingDllText(dlls);
  EXPECT_EQ(text.substr(0, 18), "Fb_A.so;  Fb_A.so;");
  EXPECT_EQ(text, [] {
    std::string s;
    for (int i = 0; i < 19; ++i) s += "Fb_A.so;  ";
    return s + std::string(50, 'x') + ";  ";
  }());

  struct Blocks {
    uint32_t count;
    char names[50][200];
  } blocks{};
  std::strcpy(blocks.names[0], "MC_Power");
  std::strcpy(blocks.names[1], "Gr\xfc\xdf");  // 8-bit text of the system page
  blocks.count = 2;
  EXPECT_EQ(MissingBlockText(blocks), "MC_Power;  Gr\u00fc\u00df;  ");
  std::memset(blocks.names, 'A', sizeof blocks.names);
  blocks.count = 0xFFFFFFFF;
  // Without any terminating zero each of the 50 rows gives 200 characters plus the three of ";  ",
  // 10150 in all, however large the count.
  EXPECT_EQ(MissingBlockText(blocks).size(), 50u * (200 + 3));
}

TEST(TaskListModel, BeforeAnyStartEveryDataCellIsBlank) {
  Table t;
  TaskListModel model(t.source());
  EXPECT_EQ(model.rows(), 4u);
  TaskListModel::HintResult r = model.OnUpdate(kHintRebuild, 0, 4);
  EXPECT_TRUE(r.rebuildRows);
  EXPECT_FALSE(r.startTimer);
  Shown shown;
  shown.Rebuild(model.rows());
  shown.Apply(model.Refresh());
  for (uint32_t row = 0; row < 4; ++row) {
    EXPECT_EQ(shown.at(row, 0), "Task " + std::to_string(row + 1) + ":");
    for (int c = 1; c < kTaskListColumnCount; ++c) EXPECT_EQ(shown.at(row, c), " - ");
  }
}

TEST(TaskListModel, RuntimeStartShowsPortsAndRunningTask) {
  Table t;
  TaskListModel model(t.source());
  Shown shown;
  // If no rebuild were reported the list would get no rows, and the lookups below would throw.
  shown.Rebuild(model.OnUpdate(kHintRebuild, 0, 4).rebuildRows ? model.rows() : 0);
  t.Start(4, 1100);
  TaskListModel::HintResult first = model.OnUpdate(kHintRuntimeStarted, 1, 0);
  EXPECT_TRUE(first.startTimer);
  EXPECT_FALSE(first.rebuildRows);
  EXPECT_TRUE(model.timerRunning());
  // The timer is started once; a hint 1 of another value does nothing.
  EXPECT_FALSE(model.OnUpdate(kHintRuntimeStarted, 1, 0).startTimer);
  EXPECT_FALSE(model.OnUpdate(kHintRuntimeStarted, 0, 0).rebuildRows);
  EXPECT_EQ(model.rows(), 4u);
  shown.Apply(model.Refresh());
  for (uint32_t row = 0; row < 4; ++row) EXPECT_EQ(shown.at(row, 11), std::to_string(1100 + row) + ": OPEN");
  t.Run(0);
  shown.Apply(model.Refresh());
  EXPECT_EQ(shown.at(0, 1), "Main");
  EXPECT_EQ(shown.at(0, 4), "10.000");
  EXPECT_EQ(shown.at(0, 13), "COLD");
  EXPECT_EQ(shown.at(0, 3), "RUNNING");
  EXPECT_EQ(shown.at(0, 12), "z8_1.cod");
  EXPECT_EQ(shown.at(1, 3), " - ");
}

TEST(TaskListModel, RefreshRewritesOnlyChangedCells) {
  Table t;
  TaskListModel model(t.source());
  model.OnUpdate(kHintRebuild, 0, 4);
  t.Start(4, 1100);
  t.Run(0);
  model.OnUpdate(kHintRuntimeStarted, 1, 0);
  // This result is dropped on purpose: it brings the model's remembered cells up to date, so that
  // the next call has nothing to report.
  model.Refresh();
  EXPECT_TRUE(model.Refresh().empty()) << "nothing changed";

  t.records[0].cycleCount = 43;
  t.records[0].execTime = 300;
  std::vector<CellWrite> w = model.Refresh();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].column, 6);
  EXPECT_EQ(w[0].text, "0.300");
  EXPECT_EQ(w[1].column, 8);
  EXPECT_EQ(w[1].text, "43");

  // The machine goes: the row changed, so every machine cell is rewritten.
  t.records[0].vmPresent = 0;
  w = model.Refresh();
  std::vector<int> columns;
  for (const CellWrite& c : w) columns.push_back(c.column);
  EXPECT_EQ(columns, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
  // Writes begin at column 1, so w[i] is column i + 1: w[1] is the thread, w[2] the task status
  // and w[15] the missing DLL cell, which is blank and so fitted to the sample.
  EXPECT_EQ(w[2].text, " - ");
  EXPECT_EQ(w[1].text, "RUNNING") << "the thread still runs";
  EXPECT_EQ(w[15].fit, CellWrite::kFitSample);

  // A plug-in failure: its two cells, the names fitted to their text.
  t.records[1].pluginError = 1;
  SetDll(t.dlls, 0, "Fb_Broken.so");
  t.dlls.count = 1;
  w = model.Refresh();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].row, 1u);
  EXPECT_EQ(w[0].text, "1");
  EXPECT_EQ(w[1].text, "Fb_Broken.so;  ");
  EXPECT_EQ(w[1].fit, CellWrite::kFitText);
}

TEST(TaskListModel, RowsAtOrAboveTheRunningCountAreUntouched) {
  Table t;
  TaskListModel model(t.source());
  model.OnUpdate(kHintRebuild, 0, 8);
  EXPECT_EQ(model.rows(), 8u);
  t.Start(4, 1100);
  t.records[5].configured = 1;  // stale data beyond the runtime's tasks
  model.OnUpdate(kHintRuntimeStarted, 1, 0);
  // Row 5 is among the eight rows shown and is configured, but the running count of 4 keeps it
  // out.
  for (const CellWrite& w : model.Refresh()) EXPECT_LT(w.row, 4u);
  // A document count beyond the table gives 32 rows.
  model.OnUpdate(kHintRebuild, 0, 1000);
  EXPECT_EQ(model.rows(), 32u);
}

TEST(TaskListModel, NameWrittenBeforeTheMachineIsRewrittenWithIt) {
  Table t;
  TaskListModel model(t.source());
  t.Start(1, 1100);
  model.OnUpdate(kHintRuntimeStarted, 1, 0);
  // The thread has set its name but holds no machine yet.
  t.records[0].alive = 1;
  t.records[0].appName.set("Main", 4);
  Shown shown;
  shown.Rebuild(model.rows());
  shown.Apply(model.Refresh());
  EXPECT_EQ(shown.at(0, 1), " - ");
  t.records[0].vmPresent = 1;
  // The name is the same as at the last tick and only vmPresent changed. Comparing names alone
  // would leave the cell at " - ".
  shown.Apply(model.Refresh());
  EXPECT_EQ(shown.at(0, 1), "Main");
}

TEST(TaskListModel, RebuildAfterStartRewritesOnTheNextTick) {
  Table t;
  TaskListModel model(t.source());
  t.Start(4, 1100);
  t.Run(0);
  model.OnUpdate(kHintRuntimeStarted, 1, 0);
  Shown shown;
  shown.Rebuild(model.rows());
  shown.Apply(model.Refresh());
  // Apply of a new configuration rebuilds the rows: every cell " - " again,
  // and the next tick fills them from the table.
  model.OnUpdate(kHintRebuild, 0, 4);
  shown.Rebuild(model.rows());
  // The records have not changed since the last refresh, so the rebuild must also make the model
  // forget what it wrote, or the new rows would stay blank.
  shown.Apply(model.Refresh());
  EXPECT_EQ(shown.at(0, 1), "Main");
  EXPECT_EQ(shown.at(2, 11), "1102: OPEN");
}

TEST(TaskListModel, ClearLargestOnlyBelowTheRunningCount) {
  Table t;
  TaskListModel model(t.source());
  model.OnUpdate(kHintRebuild, 0, 8);
  t.Start(4, 1100);
  // The row "Task 4:" is record 3.
  EXPECT_TRUE(model.ClearLargest(3));
  // Every record is checked, so a request set on a neighbouring task is caught as well.
  for (uint32_t i = 0; i < RT_MAX_TASKS; ++i) EXPECT_EQ(t.records[i].clearMaxRequest.load(), i == 3 ? 1u : 0u) << i;
  t.records[3].clearMaxRequest = 0;
  // Row 4 is the first one not running, 7 the last one shown, and 32 the first past the table,
  // where a store would land outside the records.
  for (uint32_t row : {4u, 7u, 32u, 1000u}) EXPECT_FALSE(model.ClearLargest(row)) << row;
  for (const TaskStatusRecord& r : t.records) EXPECT_EQ(r.clearMaxRequest.load(), 0u);
}

}  // namespace
