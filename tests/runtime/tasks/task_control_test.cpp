// SYSSTARTTASK, SYSSTOPTASK, SYSCFGTASK and SYSCFGPROCESS called by an
// application on its task thread.
#include <gtest/gtest.h>

#include <cstring>

#include "registry_builder.h"
#include "task_fixture.h"
#include "vm_sections.h"
#include "z8std/taskcontrol.h"

namespace {

using namespace z8test;

// DINT inputs and BOOL results; 2 in a result means "not called yet".
constexpr uint16_t kLevel = 1, kClassLevel = 2, kStartNumber = 3, kStopNumber = 4, kUnused = 5;
constexpr uint16_t kWarm = 1, kTaskResult = 2, kProcessResult = 3, kStartResult = 4, kStopResult = 5;
constexpr uint8_t kNotCalled = 2;
constexpr uint32_t kNoLevel = 99;

// Each cycle calls the four functions with the inputs the test sets.
CodeBuilder ControlApp() {
  CodeBuilder b = MinimalApp();
  b.cycleTime(2000);
  b.table(kCount32, 6).init32(kLevel, kNoLevel).init32(kClassLevel, kNoLevel);
  b.table(kCount8, 6);
  SetCalledFunctions(b, {{1, 0, "SYSCFGTASK"}, {2, 0, "SYSCFGPROCESS"}, {3, 0, "SYSSTARTTASK"}, {4, 0, "SYSSTOPTASK"}});
  b.program({286, 1, 2, kLevel, kUnused, kTaskResult,        //
             286, 2, 1, kClassLevel, kProcessResult,         //
             286, 3, 2, kStartNumber, kWarm, kStartResult,   //
             286, 4, 1, kStopNumber, kStopResult,            //
             68});
  return b;
}

class TaskControl : public TaskThreads {
 protected:
  void SetUp() override {
    TaskThreads::SetUp();
    InstallTaskControl();
    db_ = install(0, ControlApp());
    ASSERT_EQ(CreateVmTaskThread(0), 0);
  }
  void TearDown() override {
    TaskThreads::TearDown();
    SetTaskControlHost(nullptr);
  }

  // Sets one input, lets the next cycle call the function and answers its
  // result.
  uint8_t call(uint16_t input, uint32_t value, uint16_t result, uint16_t input8 = 0, uint8_t value8 = 0) {
    locked(0, [&] {
      std::memcpy(z8_element(db_, Z8T_VAR32, input), &value, 4);
      if (input8) *static_cast<uint8_t*>(z8_element(db_, Z8T_VAR8, input8)) = value8;
      *static_cast<uint8_t*>(z8_element(db_, Z8T_VAR8, result)) = kNotCalled;
    });
    uint8_t r = kNotCalled;
    EXPECT_TRUE(waitFor([&] {
      locked(0, [&] { r = *static_cast<uint8_t*>(z8_element(db_, Z8T_VAR8, result)); });
      return r != kNotCalled;
    }));
    return r;
  }
  void settle() {
    uint64_t at = cycles(0);
    ASSERT_TRUE(waitFor([&] { return cycles(0) > at + 2; }));
  }

  Z8STR_DBTABLE* db_ = nullptr;
};

TEST_F(TaskControl, ThreadPriorityLevels) {
  EXPECT_EQ(call(kLevel, 3, kTaskResult), 1);
  EXPECT_EQ(g_taskStatus[0].basePriority.load(), 13u);
  EXPECT_EQ(call(kLevel, 6, kTaskResult), 1);
  EXPECT_EQ(g_taskStatus[0].basePriority.load(), 15u);
  settle();
  EXPECT_EQ(call(kLevel, 6, kTaskResult), 1) << "again: TRUE";
  settle();
  // Once at the thread's start, once for level 6; none for the repeats.
  EXPECT_EQ(count(log(), "\tBase Priority = 15\n"), 2u);
  EXPECT_EQ(count(log(), "\tBase Priority = 13\n"), 1u);

  // Levels above 6, negative ones too, answer FALSE and change nothing.
  for (uint32_t bad : {7u, 0xFFFFFFFFu, 0x80000000u}) {
    EXPECT_EQ(call(kLevel, bad, kTaskResult), 0) << bad;
  }
  EXPECT_EQ(platform::GetThreadPriority(g_vmTaskSlots[0].threadId.load()), platform::kPriorityTimeCritical);
}

TEST_F(TaskControl, ProcessClassLevels) {
  // Realtime without the privilege: the high class is granted, so FALSE.
  EXPECT_EQ(call(kClassLevel, 5, kProcessResult), 0);
  EXPECT_EQ(platform::GetPriorityClass(), platform::kHighClass);
  EXPECT_EQ(call(kClassLevel, 4, kProcessResult), 1) << "already high";
  EXPECT_EQ(call(kClassLevel, 2, kProcessResult), 1);
  EXPECT_EQ(platform::GetPriorityClass(), platform::kNormalClass);
  EXPECT_GE(count(log(), "dwPriorityClass = 32\n"), 1u);
  EXPECT_EQ(g_taskStatus[0].basePriority.load(), 15u) << "time-critical stays 15 outside realtime";
  for (uint32_t bad : {6u, 0xFFFFFFFFu}) EXPECT_EQ(call(kClassLevel, bad, kProcessResult), 0) << bad;
  EXPECT_EQ(platform::GetPriorityClass(), platform::kNormalClass);

  // With the privilege the realtime class is granted: base 31 for the alive task.
  platform::SetPriorityPolicy({false, 1});
  EXPECT_EQ(call(kClassLevel, 5, kProcessResult), 1);
  EXPECT_EQ(g_taskStatus[0].basePriority.load(), 31u);
}

TEST_F(TaskControl, StartAndStopRequests) {
  VmTaskSlot& second = g_vmTaskSlots[1];
  for (uint32_t bad : {0u, 1u, 5u, 0xFFFFFFFFu}) {
    EXPECT_EQ(call(kStartNumber, bad, kStartResult, kWarm, 1), 0) << bad;
  }
  for (const VmTaskSlot& s : g_vmTaskSlots) EXPECT_EQ(s.startRequest.load(), 0);

  EXPECT_EQ(call(kStopNumber, 2, kStopResult), 0) << "an idle task cannot be stopped";
  EXPECT_EQ(second.stopRequest.load(), 0);

  EXPECT_EQ(call(kStartNumber, 2, kStartResult, kWarm, 1), 1);
  EXPECT_EQ(second.startRequest.load(), 1);
  EXPECT_EQ(second.startKind.load(), 1);

  // Once task 2 has its machine it can be stopped, not started.
  locked(0, [&] {
    second.startRequest.store(0);
    install(1, ControlApp());
  });
  EXPECT_EQ(call(kStartNumber, 2, kStartResult, kWarm, 0), 0);
  EXPECT_EQ(second.startRequest.load(), 0);
  EXPECT_EQ(call(kStopNumber, 2, kStopResult), 1);
  EXPECT_EQ(second.stopRequest.load(), 1);
  EXPECT_EQ(call(kStopNumber, 1, kStopResult), 0) << "the main task is not stopped here";
}

// Without a host (the runtime installs it) every call answers FALSE; every
// function says it is a function and ignores the other commands.
TEST(TaskControlFunctions, WithoutHostAndOtherCommands) {
  BuiltMachine m(ControlApp());
  ASSERT_EQ(m.error, 0);
  SetTaskControlHost(nullptr);
  const uint16_t args[] = {kStartNumber, kWarm, kStartResult};
  *m.at<uint8_t>(Z8T_VAR8, kStartResult) = kNotCalled;
  for (BlockHandler h : {&SysStartTask, &SysStopTask, &SysCfgTask, &SysCfgProcess}) {
    EXPECT_EQ(h(Z8FB_IS_FUNCTION, m.db, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(h(Z8FB_CLASS_NUMBER, m.db, nullptr, nullptr, args), 0u);
  }
  EXPECT_EQ(*m.at<uint8_t>(Z8T_VAR8, kStartResult), kNotCalled);
  SysStartTask(Z8FB_EXECUTE, m.db, nullptr, nullptr, args);
  EXPECT_EQ(*m.at<uint8_t>(Z8T_VAR8, kStartResult), 0);
  // A result index outside the 8-bit table is not written.
  const uint16_t outside[] = {kStartNumber, kWarm, 60000};
  SysStartTask(Z8FB_EXECUTE, m.db, nullptr, nullptr, outside);
}

}  // namespace
