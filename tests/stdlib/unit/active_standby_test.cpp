// The active/standby status blocks in applications, with the records a
// redundancy service would provide.
#include <gtest/gtest.h>

#include <vector>

#include "block_app.h"
#include "z8/change.h"
#include "z8std/active_standby.h"

namespace {

using namespace z8test;
using z8std::ActiveRtSetStatus;
using z8std::ActiveRtSetSwitchRecord;

// ACTIVERTSWITCH: IN b1 | Q b2.
struct SwitchApp {
  BuiltMachine m{BlockAppCode("ACTIVERTSWITCH", {1, 2})};
  uint32_t clock = 1000;
  // One cycle with IN; answers Q.
  int cycle(bool in) {
    *m.at(Z8T_VAR8, 1) = in;
    EXPECT_EQ(VmRunCycle(m.db, clock += 10), 0u);
    return *m.at(Z8T_VAR8, 2);
  }
};

TEST(ActiveStandby, ASwitchOverIsAskedOnARisingInputOnly) {
  SwitchApp app;
  ASSERT_NE(app.m.db, nullptr) << app.m.error;
  ActiveRtSwitchRecord record{1, 0, 0};
  ASSERT_TRUE(ActiveRtSetSwitchRecord(app.m.db, &record));
  // TRUE from the cold start on: no edge until it has been FALSE.
  EXPECT_EQ(app.cycle(true), 0);
  EXPECT_EQ(app.cycle(true), 0);
  EXPECT_EQ(record.requested, 0);
  EXPECT_EQ(app.cycle(false), 0);
  EXPECT_EQ(app.cycle(true), 1);
  EXPECT_EQ(record.requested, 1);
  EXPECT_EQ(app.cycle(true), 0);
  // While a switch is under way, or no partner can take over, an edge asks nothing.
  record = {1, 0, 1};
  EXPECT_EQ(app.cycle(false), 0);
  EXPECT_EQ(app.cycle(true), 0);
  record = {0, 0, 0};
  EXPECT_EQ(app.cycle(false), 0);
  EXPECT_EQ(app.cycle(true), 0);
  EXPECT_EQ(record.requested, 0);
  // Without a record every edge answers FALSE.
  record = {1, 0, 0};
  ASSERT_TRUE(ActiveRtSetSwitchRecord(app.m.db, nullptr));
  EXPECT_EQ(app.cycle(false), 0);
  EXPECT_EQ(app.cycle(true), 0);
  EXPECT_EQ(record.requested, 0);
}

TEST(ActiveStandby, NoRecordAndStaleNumbers) {
  SwitchApp app;
  ASSERT_NE(app.m.db, nullptr) << app.m.error;
  EXPECT_EQ(app.cycle(false), 0);
  EXPECT_EQ(app.cycle(true), 0);
  // The number an image would bring back: it names no record here.
  ActiveRtSwitchRecord record{1, 0, 0};
  ASSERT_TRUE(ActiveRtSetSwitchRecord(app.m.db, &record));
  auto* cls = app.m.at<Z8BlockInstance>(Z8T_INSTANCES, 1);
  auto* data = static_cast<uint8_t*>(z8_resolve(app.m.db, cls->classData));
  ASSERT_NE(data, nullptr);
  const uint32_t live = z8_rd32(data);
  ActiveRtSwitchRecord other{1, 0, 0};
  ASSERT_TRUE(ActiveRtSetSwitchRecord(app.m.db, &other));
  z8_wr32(data, live);  // the number of the replaced record
  EXPECT_EQ(app.cycle(false), 0);
  EXPECT_EQ(app.cycle(true), 0);
  for (uint32_t junk : {0x12345678u, 0xFFFFFFFFu}) {
    z8_wr32(data, junk);
    EXPECT_EQ(app.cycle(false), 0);
    EXPECT_EQ(app.cycle(true), 0);
  }
  EXPECT_EQ(record.requested + other.requested, 0);
}

// Every process numbers its records alike, so the number an image of
// another process brings back may be one that a machine here holds: it
// reaches no record of that machine, and providing this machine's record
// leaves that machine's record alone.
TEST(ActiveStandby, ANumberOfAnotherMachineReachesNothing) {
  SwitchApp a, b;
  ASSERT_NE(a.m.db, nullptr) << a.m.error;
  ASSERT_NE(b.m.db, nullptr) << b.m.error;
  auto classData = [](SwitchApp& app) {
    auto* cls = app.m.at<Z8BlockInstance>(Z8T_INSTANCES, 1);
    return static_cast<uint8_t*>(z8_resolve(app.m.db, cls->classData));
  };
  ActiveRtSwitchRecord recordA{1, 0, 0}, recordB{1, 0, 0};
  ASSERT_TRUE(ActiveRtSetSwitchRecord(a.m.db, &recordA));
  ASSERT_NE(classData(a), nullptr);
  ASSERT_NE(classData(b), nullptr);
  z8_wr32(classData(b), z8_rd32(classData(a)));
  EXPECT_EQ(b.cycle(false), 0);
  EXPECT_EQ(b.cycle(true), 0);
  EXPECT_EQ(recordA.requested, 0);
  ASSERT_TRUE(ActiveRtSetSwitchRecord(b.m.db, &recordB));
  EXPECT_EQ(a.cycle(false), 0);
  EXPECT_EQ(a.cycle(true), 1);
  EXPECT_EQ(recordA.requested, 1);
  EXPECT_EQ(recordB.requested, 0);
  ASSERT_TRUE(ActiveRtSetSwitchRecord(a.m.db, nullptr));
  ASSERT_TRUE(ActiveRtSetSwitchRecord(b.m.db, nullptr));
}

// The memory is set again when the machine starts again (command 8).
TEST(ActiveStandby, AnInputTrueAtAHotRestartIsNoEdge) {
  SwitchApp app;
  ASSERT_NE(app.m.db, nullptr) << app.m.error;
  EXPECT_EQ(app.cycle(false), 0);
  Bytes hot = SavedImage(app.m.db);
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmHotStart(app.m.code(), hot.data(), hot.size(), 2000, &error);
  ASSERT_NE(db, nullptr) << error;
  ActiveRtSwitchRecord record{1, 0, 0};
  ASSERT_TRUE(ActiveRtSetSwitchRecord(db, &record));
  *static_cast<uint8_t*>(z8_element(db, Z8T_VAR8, 1)) = 1;
  ASSERT_EQ(VmRunCycle(db, 2010), 0u);
  EXPECT_EQ(*static_cast<uint8_t*>(z8_element(db, Z8T_VAR8, 2)), 0);
  EXPECT_EQ(record.requested, 0);
  ASSERT_TRUE(ActiveRtSetSwitchRecord(db, nullptr));
  VmReleaseMachine(db);
}

// GETACTIVERTSTAT: out flag1 b1, flag2 b2, flag3 b3, value d1, flag4 b4, time t1.
TEST(ActiveStandby, StatusFromTheClassData) {
  BuiltMachine m(BlockAppCode("GETACTIVERTSTAT", {1, 2, 3, 1, 4, 1}));
  ASSERT_NE(m.db, nullptr) << m.error;
  for (uint16_t i = 1; i <= 4; ++i) *m.at(Z8T_VAR8, i) = 9;
  ASSERT_EQ(VmRunCycle(m.db, 1000), 0u);
  for (uint16_t i = 1; i <= 4; ++i) EXPECT_EQ(*m.at(Z8T_VAR8, i), 0) << i;
  EXPECT_EQ(Get(m, 'd', 1), 0);
  ASSERT_TRUE(ActiveRtSetStatus(m.db, {-42, 1234, 1, 0, 1, 1}));
  ASSERT_EQ(VmRunCycle(m.db, 1010), 0u);
  const int flags[] = {1, 0, 1, 1};
  for (uint16_t i = 1; i <= 4; ++i) EXPECT_EQ(*m.at(Z8T_VAR8, i), flags[i - 1]) << i;
  EXPECT_EQ(Get(m, 'd', 1), -42);
  EXPECT_EQ(Get(m, 't', 1), 1234);
}

// Called as a function, without class data: zeros.
TEST(ActiveStandby, StatusWithoutClassDataIsZero) {
  VmMachine m;
  BlockCall call(m, "GETACTIVERTSTAT");
  m.setB(1, 1);
  m.setD(1, 5);
  ASSERT_EQ(call.run(0, {1, 2, 3, 1, 4, 1}), 1u);
  EXPECT_EQ(m.b(1), 0);
  EXPECT_EQ(m.d(1), 0u);
  EXPECT_FALSE(ActiveRtSetStatus(nullptr, {}));
}

}  // namespace
