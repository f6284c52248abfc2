// The list reads the status table while a task thread writes it: every text
// it shows is one the thread wrote whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "task_list_model.h"

namespace {

TEST(TaskListThreads, NamesAndFilesAreNeverTorn) {
  static TaskStatusRecord records[RT_MAX_TASKS];
  MissingDllList dlls{};
  records[0].configured = 1;
  records[0].vmPresent = 1;
  records[0].codeLoaded = 1;
  TaskStatusSource source;
  source.table = records;
  source.missingDlls = &dlls;
  source.runningTaskCount = [] { return 1u; };
  TaskListModel model(source);
  model.OnUpdate(kHintRuntimeStarted, 1, 0);

  const std::string names[] = {"AAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBB"};
  const std::string files[] = {"z8_1.hot, z8_1.ret, z8_1.cod", "x.cod"};
  records[0].appName.set(names[0].c_str(), names[0].size());
  records[0].filesUsed.set(files[0].c_str(), files[0].size());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint64_t i = 0; !stop.load(); ++i) {
      const int k = static_cast<int>(i & 1);
      records[0].appName.set(names[k].c_str(), names[k].size());
      records[0].filesUsed.set(files[k].c_str(), files[k].size());
      records[0].cycleCount.store(i, std::memory_order_relaxed);
    }
  });
  int seen = 0;
  for (int tick = 0; tick < 2000; ++tick) {
    for (const CellWrite& w : model.Refresh()) {
      if (w.column == 1) {
        EXPECT_TRUE(w.text == names[0] || w.text == names[1]) << w.text;
        ++seen;
      }
      if (w.column == 12) {
        EXPECT_TRUE(w.text == files[0] || w.text == files[1]) << w.text;
      }
    }
  }
  stop = true;
  writer.join();
  EXPECT_GT(seen, 0);
}

}  // namespace
