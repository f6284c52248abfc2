// Online change and hot restart of an application with plug-in blocks and a
// bus driver: what the blocks and the driver are told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "built_machine.h"
#include "code_builder.h"
#include "plugin_fixture.h"
#include "registry_builder.h"
#include "vm_sections.h"
#include "z8/busdrivers.h"
#include "z8/change.h"
#include "z8/registry.h"
#include "z8/vmbuild.h"
#include "z8/vmcycle.h"

namespace {

using namespace z8test;

// Puts a block library and a driver into the plug-in directory before LoadFbDlls looks for block
// libraries; the expected count of 1 leaves the driver out. The helpers turn the call logs of both
// into short lists that a test can compare.
struct ChangePlugins : ::testing::Test {
  PluginDir plugins;
  void SetUp() override {
    plugins.add("Fb_TestBlocks");
    plugins.add("drv_plain");
    ASSERT_EQ(LoadFbDlls(), 1);
  }
  // "block:command" of the logged calls with the given commands, from entry `from` on.
  std::vector<std::string> blockCalls(uint32_t from, std::vector<uint16_t> commands) {
    std::vector<std::string> out;
    TestBlockLog* log = plugins.blockLog();
    // A missing log gives an empty list. With `from`, a caller skips the calls logged by earlier
    // steps.
    for (uint32_t i = from; log && i < log->count; ++i) {
      for (uint16_t c : commands) {
        if (log->calls[i].command == c) out.push_back(std::to_string(log->calls[i].block) + ":" + std::to_string(c));
      }
    }
    return out;
  }
  uint32_t blockLogCount() { return plugins.blockLog() ? plugins.blockLog()->count : 0; }
  std::vector<uint16_t> driverCommands() {
    std::vector<uint16_t> out;
    TestDriverLog* log = plugins.driverLog("drv_plain.so");
    for (uint32_t i = 0; log && i < log->count; ++i) {
      // Other driver commands are left out, so the list shows just the order in which the driver
      // was opened and closed.
      if (log->calls[i].command == Z8DRV_OPEN || log->calls[i].command == Z8DRV_CLOSE) out.push_back(log->calls[i].command);
    }
    return out;
  }
};

CodeBuilder BlocksApp(const std::vector<InstanceEntry>& instances) {
  CodeBuilder b = MinimalApp();
  b.appExec(0x44, 0x55).table(kCount32, 4);
  SetClassList(b, {{9, 1, "TON"}, {100, 1, "TB_COUNTER"}, {101, 1, "TB_CYCLE"}});
  SetCalledFunctions(b, {{1, 0, "TB_FUNC"}});
  // Room for four instances and more instance data than the records need.
  SetInstances(b, instances, 128, 4);
  SetDrivers(b, {{"drv_plain", {ConfigItem(0x1100), VariableItem(Z8TC_DINT, 1)}}});
  return b;
}

const std::vector<InstanceEntry> kThree = {{1, 9, 0x11}, {0, 100, 0x22}, {0, 101, 0x33}};

TEST_F(ChangePlugins, OldInstancesAreRenumberedNewOnesInitialised) {
  BuiltMachine m(BlocksApp(kThree));
  ASSERT_EQ(m.error, 0);
  std::vector<InstanceEntry> four = kThree;
  // Added behind the old ones, so the first three entries still match the running application.
  four.push_back({0, 100, 0x44});
  Bytes code = BlocksApp(four).build();
  CodeImage image{code.data(), code.size()};
  // Taken after the first build, so the calls that build made are not counted.
  uint32_t mark = blockLogCount();
  ASSERT_EQ(VmCheckChange(image, m.db), 0);
  EXPECT_TRUE(blockCalls(mark, {Z8FB_INIT_CLASS, Z8FB_END_CLASS, Z8FB_INIT_INSTANCE, Z8FB_END_INSTANCE, Z8FB_RENUMBER})
                  .empty())
      << "the check tries the change without a block command";
  mark = blockLogCount();
  VmStatus(m.db)->optionFlags |= Z8O_ONLINE_CHANGE;
  ASSERT_EQ(VmApplyChange(image, m.db, 10), 0);
  // The old TB_COUNTER and TB_CYCLE are renumbered (1:8, 3:8) before the added TB_COUNTER is
  // initialised (1:6). The TON instance leaves no entry here.
  EXPECT_EQ(blockCalls(mark, {Z8FB_RENUMBER, Z8FB_INIT_INSTANCE}),
            (std::vector<std::string>{"1:8", "3:8", "1:6"}));
  // A changed data word of an existing instance is refused.
  four[1].data = 0x99;
  Bytes changed = BlocksApp(four).build();
  // Neither check touches the driver: its log holds the open from the build, then one close and
  // one open from the applied change.
  EXPECT_EQ(VmCheckChange(CodeImage{changed.data(), changed.size()}, m.db), 65);
  // The driver was closed and opened again.
  EXPECT_EQ(driverCommands(), (std::vector<uint16_t>{Z8DRV_OPEN, Z8DRV_CLOSE, Z8DRV_OPEN}));
  VmClose(m.db, nullptr);
  VmReleaseMachine(m.db);
  // The database is released by hand above, so m must not keep a pointer to it.
  m.db = nullptr;
}

TEST_F(ChangePlugins, AHotRestartOpensTheDriversAfresh) {
  BuiltMachine m(BlocksApp(kThree));
  ASSERT_EQ(m.error, 0);
  const auto* p = reinterpret_cast<const uint8_t*>(m.db);
  // The image is copied before VmClose, while the driver is still open; the hot start works from
  // this copy and has to open the driver again itself.
  Bytes hot(p, p + VmDatabaseSize(m.db));
  VmClose(m.db, nullptr);
  EXPECT_EQ(driverCommands(), (std::vector<uint16_t>{Z8DRV_OPEN, Z8DRV_CLOSE}));
  uint32_t mark = blockLogCount();
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmHotStart(m.code(), hot.data(), hot.size(), 0, &error);
  ASSERT_NE(db, nullptr) << error;
  EXPECT_TRUE(BusDriversAreOpen(db));
  EXPECT_EQ(driverCommands(), (std::vector<uint16_t>{Z8DRV_OPEN, Z8DRV_CLOSE, Z8DRV_OPEN}));
  // No 1:6 appears: a hot start renumbers the instances instead of initialising them.
  EXPECT_EQ(blockCalls(mark, {Z8FB_RENUMBER, Z8FB_INIT_INSTANCE}), (std::vector<std::string>{"1:8", "3:8"}));
  VmClose(db, nullptr);
  VmReleaseMachine(db);
}

}  // namespace
