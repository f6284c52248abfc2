// A producer machine with its event server and a consumer machine whose
// link names it, both in this process, each running its cycle's steps.
#include "link_fixture.h"
#include "z8/eventserver.h"
#include "child_process.h"
#include "workbench_client.h"

#include <functional>
#include <string>

namespace exchange_test {

using namespace z8test;

constexpr uint16_t kProduced = 3, kId = 7;
constexpr uint16_t kStatus = 1, kReceived = 2;

TEST_F(ConsumerTest, ProducedDintArrivesInConsumerReal) {
  CodeBuilder pb = MinimalApp();
  pb.table(kCount32, 4).init32(kProduced, 1234).extWords(7);
  pb.extSection(4, ProducedVariableList({{Z8TC_DINT, kProduced, kId}}));
  BuiltMachine producer(pb);
  ASSERT_EQ(producer.error, 0);
  uint16_t port = FreeTcpPort();
  EventServer* server = CreateEventServer(port);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(ProducePublicVariables(producer.code(), producer.db, server), 0);

  build({{port, 0, 0, 2, "127.0.0.1"}}, {{Z8TC_DINT, Z8CK_STATUS, kStatus, 0}, {Z8TC_REAL, Z8CK_VALUE, kReceived, kId}});
  ConnectConsumerLinks(db());
  // Both cycles, 10 ms apart on their clocks.
  auto run = [&](uint32_t clock) {
    ScanEventVariables(producer.db, server, 1);
    PollEventServer(server, clock);
    cycle(clock);
  };
  uint32_t clock = 1000;
  for (int k = 0; k < 300 && r(kReceived) != 1234.0f; ++k, clock += 10) {
    run(clock);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(r(kReceived), 1234.0f);
  EXPECT_EQ(d(kStatus), 0u);

  // A change follows within a few cycles; the link keeps acknowledging.
  *producer.at<uint32_t>(Z8T_VAR32, kProduced) = static_cast<uint32_t>(-5);
  for (int k = 0; k < 300 && r(kReceived) != -5.0f; ++k, clock += 10) {
    run(clock);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(r(kReceived), -5.0f);
  EXPECT_EQ(server->slots[0].state == Z8ESS_WAITING || server->slots[0].state == Z8ESS_IDLE, true);
  CloseConsumerLinks(db());
  FreeEventServer(server);
}

}  // namespace exchange_test

namespace exchange_test {

using namespace z8test;

// The producer runs in a child process: killing it shows the loss in the
// link's status, starting it again brings the (new) value back.
TEST_F(ConsumerTest, ProducerInAChildProcessDiesAndComesBack) {
  uint16_t port = FreeTcpPort();
  build({{port, 0, 0, 2, "127.0.0.1"}}, {{Z8TC_DINT, Z8CK_STATUS, kStatus, 0}, {Z8TC_REAL, Z8CK_VALUE, kReceived, kId}});
  uint32_t clock = 1000;
  // The cycle's clock runs 100 ms a step, so reconnects come quickly.
  auto runUntil = [&](const std::function<bool()>& done) {
    for (int k = 0; k < 2000 && !done(); ++k, clock += 100) {
      cycle(clock);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  {
    ChildProcess producer(LINK_PRODUCER, {std::to_string(port), "111"});
    ASSERT_EQ(producer.ReadLine("ready"), "ready");
    ConnectConsumerLinks(db());
    ASSERT_TRUE(runUntil([&] { return r(kReceived) == 111.0f; }));
    EXPECT_EQ(d(kStatus), 0u);
    producer.Kill();
    ASSERT_TRUE(runUntil([&] { return d(kStatus) != 0; }));
    EXPECT_TRUE(d(kStatus) == 2 || d(kStatus) == 3) << d(kStatus);
    EXPECT_EQ(r(kReceived), 111.0f) << "the last value stays";
  }
  ChildProcess again(LINK_PRODUCER, {std::to_string(port), "222"});
  ASSERT_EQ(again.ReadLine("ready"), "ready");
  ASSERT_TRUE(runUntil([&] { return r(kReceived) == 222.0f; }));
  EXPECT_EQ(d(kStatus), 0u);
  again.Kill();
}

}  // namespace exchange_test
