// The priority layer: the published base-priority table, what is granted
// with and without SCHED_FIFO, and the one note for a denied time-critical
// thread.
#include <gtest/gtest.h>

#include <sched.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/priority.h"

namespace {

using namespace platform;

// Each case picks a policy, makes priority calls and checks what they report back, while any notes
// the layer sends gather in g_notes. The fixture resets priorities, policy and notes around every
// case, so the cases can run in any order. The last one also asks the kernel how its thread is
// really scheduled.
std::vector<std::string> g_notes;
void Note(const char* text) { g_notes.push_back(text); }

struct Priority : ::testing::Test {
  void SetUp() override {
    ResetPriorities();
    // A second value of 0 has the layer act as if SCHED_FIFO were denied and 1 as if granted, so
    // results don't depend on the machine's rights.
    SetPriorityPolicy({false, 0});
    g_notes.clear();
    SetPriorityNoteSink(&Note);
  }
  void TearDown() override {
    SetPriorityNoteSink(nullptr);
    SetPriorityPolicy({});
    ResetPriorities();
  }
};

TEST_F(Priority, BaseTable) {
  struct Case {
    uint32_t cls;
    int base;  // of relative 0
  } classes[] = {{kIdleClass, 4},  {kBelowNormalClass, 6}, {kNormalClass, 8},
                 {kAboveNormalClass, 10}, {kHighClass, 13},      {kRealtimeClass, 24}};
  for (const Case& c : classes) {
    SCOPED_TRACE(c.cls);
    // The five middle levels shift the class base by one each: the high class, 13, gives 11 to 15.
    for (int p = -2; p <= 2; ++p) EXPECT_EQ(BasePriority(c.cls, p), c.base + p);
    bool rt = c.cls == kRealtimeClass;
    // The two extreme levels ignore the class base and depend only on whether the class is
    // realtime.
    EXPECT_EQ(BasePriority(c.cls, kPriorityIdle), rt ? 16 : 1);
    EXPECT_EQ(BasePriority(c.cls, kPriorityTimeCritical), rt ? 31 : 15);
    EXPECT_EQ(BasePriority(c.cls, 3), 0);
    EXPECT_EQ(BasePriority(c.cls, -3), 0);
  }
  EXPECT_EQ(BasePriority(0x10, 0), 0);
  EXPECT_EQ(BasePriority(0, kPriorityTimeCritical), 0);
}

TEST_F(Priority, GrantedWithAndWithoutFifo) {
  EXPECT_EQ(GetPriorityClass(), kNormalClass);
  EXPECT_FALSE(SetPriorityClass(0x10));
  // True here means the request was valid, not granted in full; the caller learns the real class
  // by reading it back.
  EXPECT_TRUE(SetPriorityClass(kRealtimeClass));
  EXPECT_EQ(GetPriorityClass(), kHighClass) << "realtime needs SCHED_FIFO";
  SetPriorityPolicy({false, 1});
  EXPECT_TRUE(SetPriorityClass(kRealtimeClass));
  EXPECT_EQ(GetPriorityClass(), kRealtimeClass);

  uint64_t self = CurrentThreadId();
  EXPECT_NE(self, 0u);
  EXPECT_EQ(GetThreadPriority(self), kPriorityNormal) << "never set";
  EXPECT_FALSE(SetThreadPriority(self, 7));
  EXPECT_FALSE(SetThreadPriority(0, 1));
  EXPECT_TRUE(SetThreadPriority(self, kPriorityLowest));
  EXPECT_EQ(GetThreadPriority(self), kPriorityLowest);
  ForgetThread(self);
  EXPECT_EQ(GetThreadPriority(self), kPriorityNormal);
}

TEST_F(Priority, DeniedTimeCriticalIsNotedOnce) {
  uint64_t self = CurrentThreadId();
  EXPECT_TRUE(SetThreadPriority(self, kPriorityTimeCritical));
  EXPECT_EQ(GetThreadPriority(self), kPriorityTimeCritical) << "kept as asked, run at normal";
  EXPECT_TRUE(SetThreadPriority(self, kPriorityTimeCritical));
  // Must stop the case on failure, since the next line indexes the first note.
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_NE(g_notes[0].find("SCHED_FIFO"), std::string::npos);
  SetPriorityPolicy({false, 1});
  EXPECT_TRUE(SetThreadPriority(self, kPriorityTimeCritical));
  EXPECT_EQ(g_notes.size(), 1u);
}

// With the mapping on, a time-critical thread runs SCHED_FIFO where the
// system permits it and the normal policy otherwise; every other level
// runs the normal policy.
TEST_F(Priority, LinuxMapping) {
  SetPriorityPolicy({true, -1});
  bool fifo = FifoPermitted();
  int policy = -1;
  // A thread of its own takes the scheduling changes, so the test runner's thread keeps its
  // policy.
  std::thread t([&] {
    uint64_t self = CurrentThreadId();
    SetThreadPriority(self, kPriorityTimeCritical);
    sched_param p{};
    policy = sched_getscheduler(0);
    sched_getparam(0, &p);
    EXPECT_EQ(policy, fifo ? SCHED_FIFO : SCHED_OTHER);
    if (fifo) {
      // The same 15 that BaseTable expects for time-critical outside the realtime class.
      EXPECT_EQ(p.sched_priority, 15);
    }
    SetThreadPriority(self, kPriorityHighest);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    ForgetThread(self);
  });
  t.join();
  EXPECT_EQ(g_notes.size(), fifo ? 0u : 1u);
}

}  // namespace
