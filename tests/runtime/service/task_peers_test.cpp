// The task service as its peers see it: event clients hear a stop and the
// start after it; a consumer task shows a producer task's withdrawal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "service_fixture.h"
#include "z8/consumer.h"

namespace {

using namespace z8test;

class TaskPeers : public TaskServiceTest {};

// DINTs of the consumer: the link's status and the value it receives.
constexpr uint16_t kLinkStatus = 5, kReceived = 6;
constexpr uint16_t kPublicId = 7;

// A counter that produces its count as public variable 7.
CodeBuilder ProducerApp() {
  CodeBuilder b = CounterApp("PRODUCER");
  b.extWords(7).extSection(4, ProducedVariableList({{Z8TC_DINT, kTicks, kPublicId}}));
  return b;
}

// A counter whose one link names the producer at `host`:`port`.
CodeBuilder ConsumerApp(const std::string& host, uint16_t port) {
  CodeBuilder b = CounterApp("CONSUMER");
  b.table(kCount32, 8).extWords(7);
  b.extSection(5, ConsumerLinkList({{port, 0, 0, 2, host}}));
  b.extSection(6, ConsumedItemList({{Z8TC_DINT, Z8CK_STATUS, kLinkStatus, 0}, {Z8TC_DINT, Z8CK_VALUE, kReceived, kPublicId}}));
  return b;
}

// The consumer link of task `task`, read between two cycles.
ConsumerLink LinkOf(uint32_t task) {
  ConsumerLink copy{};
  VmTaskSlot& slot = g_vmTaskSlots[task];
  if (VmLockTask(slot, 3000)) {
    if (slot.db) {
      if (auto* l = static_cast<const ConsumerLink*>(z8_element(slot.db, Z8T_CONSUMER_LINKS, 0))) {
        std::memcpy(&copy, l, sizeof copy);
      }
    }
    VmUnlockTask(slot);
  }
  return copy;
}

// A stop reaches a subscribed client as its stop record and then the
// withdrawal of the public variables (kind 9), under the mask the client
// asked for: the start right after it is heard too.
TEST_F(TaskPeers, StopIsHeardAndSoIsTheStartAfterIt) {
  WriteFileBytes(dir_.file("z8_1.cod"), CounterApp().build());
  open(1);
  EventClient events;
  ASSERT_NO_FATAL_FAILURE(subscribe(events, 0));
  WorkbenchClient wb;
  connect(wb, 0);
  ASSERT_EQ(wb.Request(StartBody(6, "first")), Short(6, 0));
  ASSERT_EQ(awaitEvent(events, Z8EVT_START), "first");

  ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  std::vector<uint8_t> stop = kernelEventsUntil(events, Z8EVT_STOPPED);
  ASSERT_FALSE(stop.empty());
  EXPECT_EQ(stop.back(), Z8EVT_STOPPED) << "the withdrawal is delivered";
  EXPECT_NE(std::find(stop.begin(), stop.end(), Z8EVT_STOP), stop.end()) << "so is the stop record, before it";

  ASSERT_EQ(wb.Request(StartBody(6, "second")), Short(6, 0));
  EXPECT_EQ(awaitEvent(events, Z8EVT_START), "second");
}

// A consumer task receives a producer task's count; when the producer stops,
// the consumer's link status goes to 4 (connected, values withdrawn) on the
// same connection.
TEST_F(TaskPeers, ConsumerSeesTheProducerStop) {
  open(2);
  WriteFileBytes(dir_.file("z8_2.cod"), ProducerApp().build());
  WriteFileBytes(dir_.file("z8_1.cod"), ConsumerApp("127.0.0.1", g_vmTaskSlots[1].eventPort).build());
  WorkbenchClient consumer, producer;
  connect(consumer, 0);
  connect(producer, 1);
  ASSERT_EQ(producer.Request(StartBody(6)), Short(6, 0));
  ASSERT_EQ(consumer.Request(StartBody(6)), Short(6, 0));
  ASSERT_TRUE(waitFor([] { return dint(0, kReceived) > 0 && dint(0, kLinkStatus) == 0; }, 10000))
      << "values arrive; status " << dint(0, kLinkStatus);
  uint32_t socket = LinkOf(0).socket;

  ASSERT_EQ(producer.Request(StartBody(5)), Short(5, 0));
  EXPECT_TRUE(waitFor([] { return dint(0, kLinkStatus) == 4; }, 2000)) << "status " << dint(0, kLinkStatus);
  ConsumerLink link = LinkOf(0);
  EXPECT_EQ(link.socket, socket) << "no reconnect";
  EXPECT_TRUE(link.state == Z8LS_RECEIVING || link.state == Z8LS_ACKNOWLEDGING) << link.state;
}

// A consumer's link to its producer, named by host name, connects when the
// consumer starts and again when an online change has closed it: it never
// waits out the link's idle time first. Right after either answer the link
// is no longer closed, and values arrive.
TEST_F(TaskPeers, ConsumerLinksConnectAtStartAndAfterAChange) {
  open(2);
  WriteFileBytes(dir_.file("z8_2.cod"), ProducerApp().build());
  Bytes consumerCode = ConsumerApp("localhost", g_vmTaskSlots[1].eventPort).build();
  WriteFileBytes(dir_.file("z8_1.cod"), consumerCode);
  WorkbenchClient consumer, producer;
  connect(consumer, 0);
  connect(producer, 1);
  ASSERT_EQ(producer.Request(StartBody(6)), Short(6, 0));
  ASSERT_EQ(consumer.Request(StartBody(6)), Short(6, 0));
  EXPECT_NE(LinkOf(0).state, Z8LS_CLOSED) << "connected at start";
  ASSERT_TRUE(waitFor([] { return dint(0, kReceived) > 0; })) << "status " << dint(0, kLinkStatus);

  WriteFileBytes(dir_.file("z8_1.upd"), consumerCode);
  ASSERT_EQ(consumer.Request(StartBody(8)), Short(8, 0));
  EXPECT_NE(LinkOf(0).state, Z8LS_CLOSED) << "connected again after the change";
  uint32_t before = dint(0, kReceived);
  EXPECT_TRUE(waitFor([before] { return dint(0, kReceived) > before; })) << "status " << dint(0, kLinkStatus);
}

}  // namespace
