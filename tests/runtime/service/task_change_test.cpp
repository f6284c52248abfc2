// Online changes that cannot be made: an update refused by its checks
// leaves the running application as it was; one that fails half-way closes
// the machine as a stop does, and the task starts again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "registry_builder.h"
#include "service_fixture.h"

namespace {

using namespace z8test;

class TaskChange : public TaskServiceTest {};

// A counter whose count is retained.
CodeBuilder RetainedCounter(const Words& program = kCountProgram) {
  CodeBuilder b = CounterApp("COUNTER", program);
  b.initEntry(9, b.append(RetainLayout({{35, kTicks}, {34, 1}}, 0x5EED)));
  return b;
}

// Updates that fit the running machine's tables but that the change would
// refuse half-way (the code check, the variable references) are refused
// before it begins: the task counts on, and a later stop saves its count for
// the warm start.
TEST_F(TaskChange, ARefusedUpdateLeavesTheApplicationRunning) {
  WorkbenchClient wb;
  ASSERT_NO_FATAL_FAILURE(startOne(wb, Image(RetainedCounter())));
  CodeBuilder badReference = RetainedCounter();
  badReference.headerWord(Z8H_REFERENCES, badReference.append({99, 0, 1, 0, 0, 0, 0, 0}));
  struct Case {
    const char* what;
    Bytes update;
  };
  const Case cases[] = {
      {"an operand outside its table", Image(RetainedCounter({8, kTicks, kTicks, 200, 68}))},
      {"a variable reference of no type", Image(badReference)},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir_.file("z8_1.upd"), c.update);
    Bytes reply = wb.Request(StartBody(8));
    EXPECT_EQ(reply.size(), 7u) << c.what;
    EXPECT_NE(reply, Short(8, 0)) << c.what;
    ASSERT_NE(VmSlotMachine(g_vmTaskSlots[0]), nullptr) << c.what;
    uint64_t now = cycles(0);
    EXPECT_TRUE(waitFor([now] { return cycles(0) > now + 2; })) << c.what << ": the task runs on";
  }
  uint32_t counted = dint(0, kTicks);
  EXPECT_GT(counted, 0u);
  ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  // A warm start held before its first cycle shows the saved count.
  ASSERT_EQ(wb.Request(StartBody(6, "", 1, 1)), Short(6, 0));
  EXPECT_GE(dint(0, kTicks), counted);
}

// Two drivers of the same shape: one opens, the other refuses.
CodeBuilder BlocksApp(const char* driver) {
  CodeBuilder b = CounterApp("BLOCKS");
  SetClassList(b, {{100, 1, "TB_COUNTER"}, {101, 1, "TB_CYCLE"}});
  SetInstances(b, {{0, 100, 0x22}, {0, 101, 0x33}}, 128, 2);
  SetDrivers(b, {{driver, {ConfigItem(0x1100), VariableItem(Z8TC_DINT, 1)}}});
  return b;
}

// An update whose driver refuses to open passes every check and fails
// half-way: the machine is closed as a stop closes it (every block instance
// and class hears its end), the task is left without one, and the workbench
// starts it again without a stop first.
TEST_F(TaskChange, AFailedOnlineChangeEndsItsBlocksAndTheTaskStartsAgain) {
  PluginDir plugins;  // the current folder from here on
  plugins.add("Fb_TestBlocks");
  plugins.add("drv_plain");
  plugins.add("drv_refuse");
  ASSERT_EQ(LoadFbDlls(), 1);
  TestBlockLog* blocks = plugins.blockLog();
  ASSERT_NE(blocks, nullptr);
  WriteFileBytes("z8_1.cod", Image(BlocksApp("drv_plain")));
  open(1);
  WorkbenchClient wb;
  connect(wb, 0);
  ASSERT_EQ(wb.Request(StartBody(6)), Short(6, 0));
  ASSERT_TRUE(waitFor([] { return cycles(0) > 2; }));

  WriteFileBytes("z8_1.upd", Image(BlocksApp("drv_refuse")));
  // The log is read between two cycles: the blocks' per-cycle calls write it.
  uint32_t mark = 0;
  ASSERT_TRUE(VmLockTask(g_vmTaskSlots[0], 3000));
  mark = blocks->count;
  VmUnlockTask(g_vmTaskSlots[0]);
  Bytes failed = wb.Request(StartBody(8));
  ASSERT_EQ(failed.size(), 7u);
  ASSERT_NE(failed, Short(8, 0));
  ASSERT_EQ(VmSlotMachine(g_vmTaskSlots[0]), nullptr);
  std::vector<std::string> ends;
  for (uint32_t i = mark; i < blocks->count; ++i) {
    const TestBlockCall& c = blocks->calls[i];
    if (c.command == Z8FB_END_INSTANCE || c.command == Z8FB_END_CLASS) {
      ends.push_back(std::to_string(c.block) + ":" + std::to_string(c.command));
    }
  }
  // Each instance, then every class the plug-in knows.
  EXPECT_EQ(ends, (std::vector<std::string>{"1:7", "3:7", "1:5", "2:5", "3:5", "5:5", "6:5"}));

  // The workbench sees a stopped task and starts it without a stop first.
  EXPECT_EQ(wb.Request(StartBody(6, "again")), Short(6, 0));
  ASSERT_NE(VmSlotMachine(g_vmTaskSlots[0]), nullptr);
  EXPECT_TRUE(waitFor([] { return cycles(0) > 3; })) << "the new machine runs";
  EXPECT_EQ(posted().back(), (PostedMessage{WM_APPLICATION_RUNNING, 1, 0}));
  ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));  // before the plug-ins go
}

// A change that fails half-way stops the task: its peers hear the stop as
// they hear any stop (the stop record, then the withdrawal of the public
// variables), the window is told the task no longer runs, and the image an
// earlier stop saved is not left to be resumed in place of this run.
TEST_F(TaskChange, AFailedOnlineChangeIsHeardAsAStop) {
  PluginDir plugins;  // the current folder from here on
  plugins.add("drv_plain");
  plugins.add("drv_refuse");
  WriteFileBytes("z8_1.cod", Image(BlocksApp("drv_plain")));
  open(1);
  WorkbenchClient wb;
  connect(wb, 0);
  // An earlier run and its stop leave a hot image.
  ASSERT_EQ(wb.Request(StartBody(6)), Short(6, 0));
  ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  ASSERT_TRUE(FileExists("z8_1.hot"));
  EventClient events;
  ASSERT_NO_FATAL_FAILURE(subscribe(events, 0));
  ASSERT_EQ(wb.Request(StartBody(6, "first")), Short(6, 0));
  ASSERT_EQ(awaitEvent(events, Z8EVT_START), "first");
  ASSERT_TRUE(waitFor([] { return cycles(0) > 2; }));

  WriteFileBytes("z8_1.upd", Image(BlocksApp("drv_refuse")));
  Bytes failed = wb.Request(StartBody(8));
  ASSERT_EQ(failed.size(), 7u);
  ASSERT_NE(failed, Short(8, 0));
  ASSERT_EQ(VmSlotMachine(g_vmTaskSlots[0]), nullptr);
  std::vector<uint8_t> stop = kernelEventsUntil(events, Z8EVT_STOPPED);
  ASSERT_FALSE(stop.empty());
  EXPECT_EQ(stop.back(), Z8EVT_STOPPED) << "the withdrawal of the public variables";
  EXPECT_NE(std::find(stop.begin(), stop.end(), Z8EVT_STOP), stop.end()) << "the stop record, before it";
  EXPECT_EQ(posted().back(), (PostedMessage{WM_APPLICATION_STOPPED, 1, 0}));
  EXPECT_EQ(filesUsed(0), "");
  EXPECT_FALSE(FileExists("z8_1.hot"));
  EXPECT_EQ(wb.Request(StartBody(7)), Short(7, 1)) << "as for a missing image";
}

}  // namespace
