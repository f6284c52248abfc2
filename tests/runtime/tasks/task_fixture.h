// Task threads on builder-made applications: slots, mutexes and status
// table fresh for each test, priorities kept by the layer only (the
// scheduler is left alone and SCHED_FIFO is denied unless a test grants
// it), the log in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "built_machine.h"
#include "platform/priority.h"
#include "platform/log.h"
#include "rt/tasks.h"
#include "test_util.h"

namespace z8test {

// Timing figures are asserted only in the optimised tree.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
inline constexpr bool kTimingTree = false;
#else
inline constexpr bool kTimingTree = true;
#endif

class TaskThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    VmResetTaskSlots();
    InitTaskMutexes();
    ClearTaskStatusTable();
    SetTaskCount(4);
    platform::ResetPriorities();
    platform::SetPriorityPolicy({false, 0});
    platform::SetPriorityClass(platform::kHighClass);
  }
  void TearDown() override {
    for (uint32_t i = 0; i < RT_MAX_TASKS; ++i) StopVmTaskThread(i);
    for (uint32_t i = 0; i < RT_MAX_TASKS; ++i) VmSetSlotMachine(g_vmTaskSlots[i], nullptr);
    machines_.clear();
    platform::SetPriorityPolicy({});
    platform::ResetPriorities();
  }

  // Builds the application into task `task`'s slot.
  Z8STR_DBTABLE* install(uint32_t task, const CodeBuilder& b) {
    auto m = std::make_unique<BuiltMachine>(b);
    EXPECT_EQ(m->error, 0);
    Z8STR_DBTABLE* db = m->db;
    machines_.push_back(std::move(m));
    VmSetSlotMachine(g_vmTaskSlots[task], db);
    return db;
  }

  // Runs `f` with the task mutex held (between two cycles).
  void locked(uint32_t task, const std::function<void()>& f) {
    ASSERT_TRUE(VmLockTask(g_vmTaskSlots[task], 3000));
    f();
    VmUnlockTask(g_vmTaskSlots[task]);
  }

  // Waits (at most `limit`) until `done` holds; answers whether it did.
  static bool waitFor(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    return WaitFor(done, static_cast<int>(limit.count()), 1);
  }

  static uint64_t cycles(uint32_t task) { return g_taskStatus[task].cycleCount.load(); }

  std::string log() const { return ReadFileText(dir_.file(RT_LOG_FILE)); }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<BuiltMachine>> machines_;
};

}  // namespace z8test
