// The list reads the status table while a task thread writes it: every text
// it shows is one the thread wrote whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "task_list_model.h"
#include "test_util.h"
#include "z8/registry.h"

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
      // Task threads publish once a cycle; a writer that never pauses
      // would starve any reader of a whole copy. A yield is no pause where
      // the two threads run on cores of their own, so the writer rests a
      // short cycle, which still lands writes in the middle of reads.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  int seen = 0;
  for (int tick = 0; tick < 300; ++tick) {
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

// The supervisor loads the block plug-ins, and lists the ones that fail,
// while the list shows the missing-plug-in text of a record that has a
// plug-in error: every text it shows is a whole number of whole names.
TEST(TaskListThreads, MissingPluginListIsReadWhileTheLoaderWritesIt) {
  static TaskStatusRecord records[RT_MAX_TASKS];
  z8test::TempDir folder;
  std::ofstream(folder.file("Fb_Broken.so")) << "not a library";
  SetPluginFolder(folder.path().c_str());
  g_missingDllList = MissingDllList{};
  records[0].configured = 1;
  TaskStatusSource source;
  source.table = records;
  source.missingBlocks = [] { return std::string(); };
  source.runningTaskCount = [] { return 1u; };
  TaskListModel model(source);
  model.OnUpdate(kHintRuntimeStarted, 1, 0);

  std::atomic<bool> stop{false};
  std::thread loader([&] {
    // Each load lists the broken file once more, up to the list's limit.
    for (int i = 0; i < 25 && !stop.load(); ++i) LoadFbDlls();
  });
  const std::string name = "Fb_Broken.so;  ";
  int shown = 0;
  for (int tick = 0; tick < 4000; ++tick) {
    records[0].pluginError.store(tick & 1, std::memory_order_relaxed);
    for (const CellWrite& w : model.Refresh()) {
      if (w.column != 16 || w.text == kNoValue) continue;
      ++shown;
      ASSERT_EQ(w.text.size() % name.size(), 0u) << w.text;
      for (size_t at = 0; at < w.text.size(); at += name.size()) ASSERT_EQ(w.text.substr(at, name.size()), name);
    }
  }
  stop = true;
  loader.join();
  FreeFbDlls();
  SetPluginFolder(nullptr);
  g_missingDllList = MissingDllList{};
  EXPECT_GT(shown, 0);
}

}  // namespace
