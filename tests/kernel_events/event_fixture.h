// An event server of task 0 on a free loopback port, polled by the test with
// explicit clocks; the wall clock is a test clock in UTC, so every record's
// date and time are known.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "event_client.h"
#include "platform/log.h"
#include "z8/eventserver.h"
#include "z8/vmclock.h"

namespace z8test {

// 2026-12-12 10:20:30.456 UTC.
inline constexpr int64_t kWallMs = 1797070830456;
inline constexpr uint32_t kDate = 2026u << 16 | 12u << 8 | 12u;
inline constexpr uint32_t kMs = ((10u * 60 + 20) * 60 + 30) * 1000 + 456;

inline int64_t TestMonotonic() { return 5000; }
inline int64_t TestWall() { return kWallMs; }

class EventServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    static const VmClockSource source{&TestMonotonic, &TestWall};
    VmSetClockSource(&source);
    VmResetTaskSlots();
    port_ = FreeTcpPort();
    server_ = CreateEventServer(port_);
    ASSERT_NE(server_, nullptr);
    g_vmTaskSlots[0].eventServer = server_;
  }
  void TearDown() override {
    SetTraceSink(nullptr);
    g_vmTaskSlots[0].eventServer = nullptr;
    FreeEventServer(server_);
    VmSetClockSource(nullptr);
  }

  void poll(uint32_t clock) { PollEventServer(server_, clock); }
  // A client connected and greeted at `clock`.
  void connect(EventClient& c, uint32_t clock) {
    ASSERT_TRUE(c.Connect(port_));
    poll(clock);
    std::vector<EventRecord> greeting = c.ReadRecords();
    ASSERT_EQ(greeting.size(), 1u);
    ASSERT_EQ(greeting[0].cls, 8);
  }
  // A client subscribed with `mask` from `clock` on.
  void subscribe(EventClient& c, uint8_t mask, uint32_t clock) {
    connect(c, clock);
    ASSERT_TRUE(c.Acknowledge(mask));
    pollUntilIdle(clock);
  }
  // Polls until every slot with a client has taken its acknowledgement.
  void pollUntilIdle(uint32_t clock) {
    for (int i = 0; i < 2000; ++i) {
      poll(clock);
      bool waiting = false;
      for (EventClientSlot& s : server_->slots) waiting |= s.state == Z8ESS_WAITING;
      if (!waiting) return;
      usleep(1000);
    }
    FAIL() << "no acknowledgement arrived";
  }
  EventClientSlot& slot(uint32_t k) { return server_->slots[k]; }

  uint16_t port_ = 0;
  EventServer* server_ = nullptr;
};

}  // namespace z8test
