// An application made by the code builder, built into a machine with the
// test block and driver plug-ins, run through many cycles as the task thread
// runs it, then closed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "code_builder.h"
#include "plugin_fixture.h"
#include "registry_builder.h"
#include "vm_sections.h"
#include "z8/busdrivers.h"
#include "z8/recorder.h"
#include "z8/registry.h"
#include "z8/vmbuild.h"
#include "z8/vmclock.h"
#include "z8/vmcycle.h"
#include "z8std/stdfunc.h"

namespace {

using namespace z8test;

// DINT variables.
constexpr uint16_t kBegun = 1, kCount = 2, kSum = 3, kEnded = 4, kOne = 8;
// The TIME variable of the running timer, its initial value.
constexpr uint16_t kTimer = 1;
constexpr uint32_t kTimerStart = 86399500;
// Instances: TB_COUNTER, called by a program; TB_CYCLE, which asks for the per-cycle call.
constexpr uint16_t kCounterInstance = 1;

// BOOL variables: a flag that the cycle toggles, and a constant TRUE.
constexpr uint16_t kFlag = 1, kTrue = 2;
constexpr uint16_t kRecordPeriod = 30;

std::vector<uint16_t> Cat(std::vector<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::vector<uint16_t> Inc(uint16_t v) { return {8, v, v, kOne}; }

CodeBuilder CycleApp() {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 4).init8(kTrue, 1);
  b.table(kCount32, 8).init32(kOne, 1);
  b.table(kCountTime, 2).initTime(kTimer, kTimerStart);
  b.count(29, 2);  // room for the running timers
  // 1: the begin program; 2 and 3: the cycle list; 4: the end program; 5: listed nowhere.
  // The begin program starts the running timer and the recorder: armed and
  // recording at once, one sample per 30 ms of the flag and the constant TRUE.
  b.program(Cat({Inc(kBegun), {275, kTimer},
                 {480, 0, Z8TR_ARMED | Z8TR_START_AT_ONCE, 0, kRecordPeriod, 0, 0, 0, 0, 2, kFlag, kTrue}, {68}}));
  b.program(Cat({Inc(kCount), {287, kCounterInstance, 0}, {43, kFlag, kFlag, kTrue}, {68}}));
  b.program({8, kSum, kCount, kBegun, 68});
  b.program(Cat({Inc(kEnded), {68}}));
  b.program(Cat({Inc(5), {68}}));
  b.special("CYC", {2, 3, 0});
  b.special("@@B", {1, 0});
  b.special("@@E", {4, 0});
  SetClassList(b, {{100, 1, "TB_COUNTER"}, {101, 1, "TB_CYCLE"}});
  SetInstances(b, {{0, 100, 0x22}, {0, 101, 0x33}});
  SetInstanceNames(b, {"C1", "Y1"});
  SetDrivers(b, {{"drv_plain", {ConfigItem(0x1100), VariableItem(Z8TC_DINT, kCount)}}});
  return b;
}

struct CycleApp_ : ::testing::Test {
  PluginDir plugins;
  Bytes image;
  Z8STR_DBTABLE* db = nullptr;
  TestBlockLog* blocks = nullptr;
  TestDriverLog* driver = nullptr;

  void SetUp() override {
    plugins.add("Fb_TestBlocks");
    plugins.add("drv_plain");
    ASSERT_EQ(LoadFbDlls(), 1);
    image = CycleApp().build();
    uint16_t error = 0;
    db = VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
    ASSERT_EQ(error, 0);
    ASSERT_NE(db, nullptr);
    blocks = plugins.blockLog();
    driver = plugins.driverLog("drv_plain.so");
    ASSERT_NE(blocks, nullptr);
    ASSERT_NE(driver, nullptr);
    blocks->count = 0;
    driver->count = 0;
  }
  void TearDown() override { VmReleaseMachine(db); }

  Z8VmStatus* st() const { return VmStatus(db); }
  uint32_t d(uint16_t i) const { return z8_rd32(z8_element(db, Z8T_VAR32, i)); }
  uint32_t t(uint16_t i) const { return z8_rd32(z8_element(db, Z8T_TIME, i)); }

  // One pass of the task thread.
  void pass(uint32_t clock) {
    VmExchangeIo(db, clock);
    VmRunCycle(db, clock);
    TraceRecorderCycle(db);
  }

  uint32_t blockCalls(uint8_t block, uint16_t command) const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < blocks->count; ++i) n += blocks->calls[i].block == block && blocks->calls[i].command == command;
    return n;
  }
  std::vector<TestDriverCall> driverCalls(uint16_t command) const {
    std::vector<TestDriverCall> out;
    for (uint32_t i = 0; i < driver->count; ++i)
      if (driver->calls[i].command == command) out.push_back(driver->calls[i]);
    return out;
  }
  uint32_t counterExecutions() const {
    auto* inst = VmElement<Z8BlockInstance>(db, Z8T_INSTANCES, kCounterInstance);
    return z8_rd32(static_cast<uint8_t*>(z8_resolve_n(db, inst->instanceData, 8)) + 4);
  }
};

// Cycles across midnight: the begin program once, the cycle list each cycle,
// the running timer wrapping, the run time, the drivers' exchange with the
// clock and the per-cycle block call, in step.
TEST_F(CycleApp_, ManyCyclesAcrossMidnight) {
  constexpr uint32_t kCycles = 150, kStep = 10, kFirst = 86399300;
  auto clockOf = [](uint32_t k) { return (kFirst + k * kStep) % kVmDayMs; };
  for (uint32_t k = 0; k < kCycles; ++k) pass(clockOf(k));

  EXPECT_EQ(d(kBegun), 1u);
  EXPECT_EQ(d(kCount), kCycles);
  EXPECT_EQ(d(kSum), kCycles + 1);
  EXPECT_EQ(d(5), 0u) << "a program that no list names";
  EXPECT_EQ(counterExecutions(), kCycles);
  EXPECT_EQ(blockCalls(3, Z8FB_CYCLE_CALL), kCycles);
  EXPECT_EQ(blockCalls(1, Z8FB_CYCLE_CALL), 0u);
  EXPECT_EQ(st()->cycleCounter, kCycles);
  EXPECT_EQ(st()->clock, 790u);
  // (kCycles - 1) x 10 ms since the first cycle, which adds nothing.
  EXPECT_EQ(st()->runTimeSeconds, 1u);
  EXPECT_EQ(st()->runTimeMillis, 490u);
  EXPECT_EQ(t(kTimer), (kTimerStart + 1490) % kVmDayMs);

  // A sample every third cycle from the begin program's clock on, across
  // midnight; the flag toggles each cycle.
  auto* rec = static_cast<Z8TraceRecorder*>(z8_table(db, Z8T_TRACE));
  ASSERT_NE(rec, nullptr);
  constexpr uint32_t kSamples = (kCycles - 1) * kStep / kRecordPeriod;
  EXPECT_EQ(rec->flags, Z8TR_ARMED | Z8TR_START_AT_ONCE | Z8TR_RECORDING | Z8TR_STARTED);
  EXPECT_EQ(rec->countLo, kSamples);
  EXPECT_EQ(rec->writePos, kSamples);
  EXPECT_EQ(rec->lastSample, clockOf(kSamples * 3));
  for (uint32_t i = 0; i < kSamples; ++i) EXPECT_EQ(rec->samples[i], (i & 1) | 2) << i;
  EXPECT_EQ(rec->samples[kSamples], 0);

  std::vector<TestDriverCall> ex = driverCalls(Z8DRV_EXCHANGE);
  ASSERT_EQ(ex.size(), kCycles);
  for (uint32_t k = 0; k < kCycles; ++k) EXPECT_EQ(ex[k].arg, clockOf(k)) << k;
  EXPECT_EQ(ex[0].db, db);
}

// Stop, halt, one cycle and single step as the task thread meets them.
TEST_F(CycleApp_, StatusBitsSteerTheCycle) {
  pass(1000);
  pass(1010);
  ASSERT_EQ(d(kCount), 2u);
  const uint32_t exchanges = static_cast<uint32_t>(driverCalls(Z8DRV_EXCHANGE).size());

  // Stopped: nothing moves, not even the clock or the run time.
  st()->statusWord |= Z8S_STOPPED | Z8S_ONE_CYCLE;
  st()->optionFlags |= Z8O_ONLINE_CHANGE;
  EXPECT_EQ(VmExchangeIo(db, 1500), 1u);
  EXPECT_EQ(VmRunCycle(db, 1500), 1u);
  EXPECT_EQ(d(kCount), 2u);
  EXPECT_EQ(st()->clock, 1010u);
  EXPECT_EQ(st()->runTimeMillis, 10u);
  EXPECT_EQ(driverCalls(Z8DRV_EXCHANGE).size(), exchanges);
  EXPECT_TRUE(st()->statusWord & Z8S_ONE_CYCLE);
  EXPECT_TRUE(st()->optionFlags & Z8O_ONLINE_CHANGE);

  // Without run, one cycle runs the list once and is cleared with the flag.
  st()->statusWord &= static_cast<uint16_t>(~(Z8S_STOPPED | Z8S_RUN));
  pass(1600);
  EXPECT_EQ(d(kCount), 3u);
  EXPECT_FALSE(st()->statusWord & Z8S_ONE_CYCLE);
  EXPECT_FALSE(st()->optionFlags & Z8O_ONLINE_CHANGE);
  EXPECT_EQ(st()->runTimeMillis, 600u);
  pass(1610);
  EXPECT_EQ(d(kCount), 3u);
  EXPECT_EQ(st()->cycleCounter, 3u);
  EXPECT_EQ(driverCalls(Z8DRV_EXCHANGE).size(), exchanges + 2) << "the I/O runs without run";

  // Single step with option 0x0008 holds the I/O.
  st()->statusWord |= Z8S_STEP;
  st()->optionFlags |= Z8O_STEP_SKIPS_IO;
  EXPECT_EQ(VmExchangeIo(db, 1620), 0u);
  EXPECT_EQ(driverCalls(Z8DRV_EXCHANGE).size(), exchanges + 2);
  st()->statusWord &= static_cast<uint16_t>(~Z8S_STEP);

  // Halt: the next cycle stops the machine for good.
  st()->statusWord |= Z8S_RUN | Z8S_HALT;
  EXPECT_EQ(VmExchangeIo(db, 1630), 1u);
  EXPECT_EQ(VmRunCycle(db, 1630), 1u);
  EXPECT_EQ(st()->statusWord & (Z8S_RUN | Z8S_STOPPED), Z8S_STOPPED);
  pass(1640);
  EXPECT_EQ(d(kCount), 3u);
  EXPECT_EQ(driverCalls(Z8DRV_EXCHANGE).size(), exchanges + 2);
}

// Close: the end program once with one more exchange, then every end
// command once; the release afterwards closes nothing again.
TEST_F(CycleApp_, CloseSendsEveryEndCommandOnce) {
  for (uint32_t k = 0; k < 5; ++k) pass(2000 + 10 * k);
  blocks->count = 0;
  driver->count = 0;
  VmClose(db, "z8_1.ret");
  EXPECT_EQ(d(kEnded), 1u);
  EXPECT_EQ(d(kCount), 5u);
  VmReleaseMachine(db);
  db = nullptr;

  std::vector<uint16_t> commands;
  for (uint32_t i = 0; i < driver->count; ++i) commands.push_back(driver->calls[i].command);
  EXPECT_EQ(commands, (std::vector<uint16_t>{Z8DRV_EXCHANGE, Z8DRV_CLOSE}));

  std::vector<std::string> seen;
  for (uint32_t i = 0; i < blocks->count; ++i)
    seen.push_back(std::to_string(blocks->calls[i].block) + ":" + std::to_string(blocks->calls[i].command));
  // The per-cycle call of the last exchange, command 7 to both instances,
  // then command 5 to every class of the plug-in (block, function, cycle
  // block, the two long names).
  const std::vector<std::string> want = {"3:10", "1:7", "3:7", "1:5", "2:5", "3:5", "5:5", "6:5"};
  EXPECT_EQ(seen, want);
}

}  // namespace
