// Machine builds with block classes, instances, called functions and bus
// drivers, bound to the test plug-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "built_machine.h"
#include "code_builder.h"
#include "plugin_fixture.h"
#include "registry_builder.h"
#include "vm_sections.h"
#include "z8/busdrivers.h"
#include "z8/registry.h"
#include "z8/vmbuild.h"

namespace {

using namespace z8test;

// Shared setup for the build tests: it installs the plug-ins and loads the block library before
// each test. The helpers then read the command logs kept by the plug-ins, so a test can check what
// a build sent to blocks and drivers as well as the tables it produced.
struct PluginBuild : ::testing::Test {
  PluginDir plugins;
  void SetUp() override {
    plugins.add("Fb_TestBlocks");
    plugins.add("drv_plain");
    plugins.add("drv_refuse");
    // Three plug-ins are added but a count of 1 is expected, as the two drivers do not count as
    // block libraries.
    ASSERT_EQ(LoadFbDlls(), 1);
  }

  // Keeps the logged commands from Z8DRV_OPEN to Z8DRV_CLOSE inclusive, in call order, and drops
  // the rest. A driver without a log gives an empty list, so a comparison with an expected
  // sequence fails instead of dereferencing null.
  std::vector<uint16_t> driverCommands(const std::string& file) {
    std::vector<uint16_t> out;
    TestDriverLog* log = plugins.driverLog(file);
    for (uint32_t i = 0; log && i < log->count; ++i) {
      if (log->calls[i].command >= Z8DRV_OPEN && log->calls[i].command <= Z8DRV_CLOSE) out.push_back(log->calls[i].command);
    }
    return out;
  }

  // How often the test blocks received a command.
  long blockCommands(uint16_t command) {
    long n = 0;
    TestBlockLog* log = plugins.blockLog();
    for (uint32_t i = 0; log && i < log->count; ++i) n += log->calls[i].command == command;
    return n;
  }

  // Every class and instance that the build initialised is ended again.
  void expectBlocksEnded() {
    // The checks against zero keep the equalities from passing as 0 == 0 when no block was ever
    // initialised.
    EXPECT_GT(blockCommands(Z8FB_INIT_INSTANCE), 0);
    EXPECT_EQ(blockCommands(Z8FB_END_INSTANCE), blockCommands(Z8FB_INIT_INSTANCE));
    EXPECT_GT(blockCommands(Z8FB_INIT_CLASS), 0);
    EXPECT_EQ(blockCommands(Z8FB_END_CLASS), blockCommands(Z8FB_INIT_CLASS));
  }
};

// An application with a built-in block, two plug-in blocks, a called
// function and a driver with a configuration tree.
CodeBuilder BlocksApp(const std::string& driver = "drv_plain") {
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 4);
  SetClassList(b, {{9, 1, "TON"}, {100, 1, "TB_COUNTER"}, {101, 1, "TB_CYCLE"}});
  SetCalledFunctions(b, {{1, 0, "TB_FUNC"}});
  // The middle value picks the class by its number in the class list (9, 100, 101), and the last
  // is the data word that the built instance must carry.
  SetInstances(b, {{1, 9, 0x11}, {0, 100, 0x22}, {0, 101, 0x33}});
  SetInstanceNames(b, {"T1", "C1", "Y1"});
  SetDrivers(b, {{driver, {ConfigItem(0x1100), GroupItem(), SubgroupItem(), VariableItem(Z8TC_DINT, 1)}}});
  return b;
}

using Built = BuiltMachine;

TEST_F(PluginBuild, ClassesInstancesFunctionsAndDriverNodes) {
  Built m(BlocksApp());
  ASSERT_EQ(m.error, 0);
  Z8STR_DBTABLE* db = m.db;
  EXPECT_EQ(VmStatus(db)->statusWord & Z8S_HALT, 0);
  EXPECT_EQ(VmStatus(db)->missingCount, 0);

  // Sizes: every class the registry knows; class data of TB_COUNTER (12 -> 16);
  // instance data TON 12 -> 16, TB_COUNTER 20 -> 24, TB_CYCLE 8.
  EXPECT_EQ(db[Z8T_CLASSES].capacity, FbClassCount());
  EXPECT_EQ(db[Z8T_CLASS_DATA].rawSize, FbClassDataTotal());
  EXPECT_EQ(db[Z8T_INSTANCES].capacity, 4);
  EXPECT_EQ(db[Z8T_INSTANCE_DATA].rawSize, 48u);
  EXPECT_EQ(db[Z8T_BOUND_CLASSES].capacity, 2);
  // Drivers: head 8, record 16, nodes config 16+16, group 16+8, subgroup 16, variable 16+8.
  EXPECT_EQ(db[Z8T_DRIVERS].rawSize, 8u + 16 + 32 + 24 + 16 + 24);

  const uint32_t t15 = db[Z8T_INSTANCE_DATA].data;
  // Offsets are the running sum of the rounded sizes: 0, then 16, then 16 + 24 = 40. The last 8
  // bytes end at 48, the table size checked above.
  const uint32_t expectData[] = {t15, t15 + 16, t15 + 40};
  const uint32_t words[] = {0x11, 0x22, 0x33};
  // Instances are numbered from 1, hence k - 1 for the arrays and a capacity of 4 for three
  // instances.
  for (uint32_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    auto* inst = m.at<Z8BlockInstance>(Z8T_INSTANCES, k);
    EXPECT_EQ(inst->instanceData, expectData[k - 1]);
    EXPECT_EQ(inst->dataWord, words[k - 1]);
    EXPECT_NE(FbHandlerOf(inst->handler), &UnboundBlockHandler);
  }
  EXPECT_NE(m.at<Z8BlockInstance>(Z8T_INSTANCES, 3)->flags & Z8IF_PER_CYCLE, 0);  // TB_CYCLE asks for it
  EXPECT_EQ(z8_rd32(z8_resolve(db, m.at<Z8BlockInstance>(Z8T_INSTANCES, 2)->instanceData)), 0x1A57u);
  auto* fn = m.at<Z8CalledFunction>(Z8T_BOUND_CLASSES, 1);
  EXPECT_EQ(fn->bound, 1);

  // Command 4 to TB_COUNTER's class, then 6, 12 (with the name) and 11 per instance.
  TestBlockLog* log = plugins.blockLog();
  ASSERT_NE(log, nullptr);
  std::vector<std::string> seen;
  for (uint32_t i = 0; i < log->count; ++i) {
    // Each call becomes "block:command", with the instance name added for command 12, such as
    // "1:12:C1".
    seen.push_back(std::to_string(log->calls[i].block) + ":" + std::to_string(log->calls[i].command) +
                   (log->calls[i].command == 12 ? std::string(":") + log->calls[i].name : ""));
  }
  // All class commands come before the first instance command, and C1 gets its whole sequence 6,
  // 12, 11 before Y1 starts.
  const std::vector<std::string> expect = {"1:4", "3:4", "5:4", "1:6", "1:12:C1", "1:11", "3:6", "3:12:Y1", "3:11"};
  std::vector<std::string> blocks;
  for (const std::string& s : seen) {
    // Calls to blocks 2 and 6 are left out of the comparison; rfind with position 0 matches only
    // at the start of the string.
    if (s.rfind("2:", 0) != 0 && s.rfind("6:", 0) != 0) blocks.push_back(s);
  }
  EXPECT_EQ(blocks, expect);

  // The driver is open with its tree: root, group, subgroup, variable.
  EXPECT_TRUE(BusDriversAreOpen(db));
  auto* t39 = static_cast<uint8_t*>(z8_table(db, Z8T_DRIVERS));
  auto* rec = reinterpret_cast<Z8DriverRecord*>(t39 + 8);
  // The root follows the 8-byte head and 16-byte record, at 24. From the root, the group is at 32,
  // the subgroup at 32 + 24 = 56 and the variable at 56 + 16 = 72.
  EXPECT_EQ(rec->root, db[Z8T_DRIVERS].data + 24);
  EXPECT_EQ(rec->version, 0x1100);
  Z8DriverNode* root = z8_node(db, rec->root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->firstChild, rec->root + 32);
  Z8DriverNode* group = z8_node(db, root->firstChild);
  EXPECT_EQ(group->firstChild, rec->root + 56);
  Z8DriverNode* sub = z8_node(db, group->firstChild);
  EXPECT_EQ(sub->firstChild, rec->root + 72);
  EXPECT_EQ(driverCommands("drv_plain.so"), std::vector<uint16_t>{Z8DRV_OPEN});
}

// Unresolved names do not fail the build: error stays 0, but the machine is halted and the names
// are listed as classes, then functions, then drivers.
TEST_F(PluginBuild, MissingBlocksFunctionsAndDriversHaltButBuild) {
  CodeBuilder b = MinimalApp();
  SetClassList(b, {{100, 1, "NO_SUCH_BLOCK"}});
  SetCalledFunctions(b, {{1, 0, "NO_SUCH_FUNC"}});
  SetInstances(b, {{0, 100, 0}});
  SetDrivers(b, {{"NO_SUCH_DRIVER", {ConfigItem(0x1000)}}});
  Built m(b);
  ASSERT_EQ(m.error, 0);
  EXPECT_NE(VmStatus(m.db)->statusWord & Z8S_HALT, 0);
  std::vector<std::string> names;
  // Missing names are indexed from 0, unlike the instances.
  for (uint16_t i = 0; i < VmStatus(m.db)->missingCount; ++i) names.emplace_back(m.at<const char>(Z8T_MISSING, i));
  EXPECT_EQ(names, (std::vector<std::string>{"NO_SUCH_BLOCK", "NO_SUCH_FUNC", "NO_SUCH_DRIVER"}));
}

TEST_F(PluginBuild, RefusedDriverFailsWithItsAnswer) {
  Built m(BlocksApp("drv_refuse"));
  EXPECT_EQ(m.error, 1);
  EXPECT_EQ(m.db, nullptr);
  // A driver that refuses the open still gets a close, and the blocks initialised earlier in the
  // build are ended too.
  EXPECT_EQ(driverCommands("drv_refuse.so"), (std::vector<uint16_t>{Z8DRV_OPEN, Z8DRV_CLOSE}));
  expectBlocksEnded();
}

TEST_F(PluginBuild, LaterFailureClosesTheOpenedDrivers) {
  CodeBuilder b = BlocksApp();
  b.count(40, 2).reference(14, 1);  // a reference of a bad type, after the drivers opened
  {
    // The inner scope destroys m before the logs are read, so the single close expected below
    // covers both the failed build and the destruction.
    Built m(b);
    EXPECT_EQ(m.error, 1);
    EXPECT_EQ(m.db, nullptr);
  }
  EXPECT_EQ(driverCommands("drv_plain.so"), (std::vector<uint16_t>{Z8DRV_OPEN, Z8DRV_CLOSE}));
  expectBlocksEnded();
}

TEST_F(PluginBuild, ReleaseClosesTheDriversOnce) {
  {
    Built m(BlocksApp());
    ASSERT_EQ(m.error, 0);
    // The drivers are closed by hand while m still exists. Leaving the scope must not close them
    // again, as a second close would add a third entry to the list.
    BusDriversClose(m.db);  // as the machine's close would
  }
  EXPECT_EQ(driverCommands("drv_plain.so"), (std::vector<uint16_t>{Z8DRV_OPEN, Z8DRV_CLOSE}));
}

}  // namespace
