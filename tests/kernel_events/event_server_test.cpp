// The event server with real loopback clients: the greeting and keep-alive,
// acknowledgements and their masks, frames back to back, resets, overflow
// notices, and the trace.
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "event_fixture.h"
#include "test_util.h"
#include "z8/sockets.h"

namespace {

using namespace z8test;

Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(EventServerTest, GreetingResetAndQueuedEventsForTheNextClient) {
  EventClient a;
  ASSERT_TRUE(a.Connect(port_));
  poll(1000);
  EXPECT_EQ(a.ReadFrame(), Cat({{0x5A, 0x38, 0x00, 0x11, 0x12, 0x01, 0x08, 0x00, 0x03, 0x01}, Be32(kDate),
                                Be32(kMs), {0x0C, 0x00, 0x01}}));
  ASSERT_TRUE(a.Acknowledge(0x0F));
  pollUntilIdle(1000);
  // Three kernel events; the frame that carries them is never acknowledged.
  for (uint8_t code = 1; code <= 3; ++code) EXPECT_EQ(LogKernelEvent(server_, 1, code, 1, &code), 0);
  poll(1100);
  EXPECT_EQ(a.ReadRecords().size(), 3u);
  poll(4100);
  EXPECT_EQ(slot(0).state, Z8ESS_WAITING) << "3000 ms are not yet more than 3000";
  poll(4101);
  EXPECT_EQ(a.net().WaitEnd(), PeerEnd::kReset);
  EXPECT_EQ(slot(0).state, Z8ESS_FREE);

  EventClient b;
  connect(b, 5000);
  ASSERT_TRUE(b.Acknowledge(0x0F));
  pollUntilIdle(5000);
  poll(5010);
  std::vector<EventRecord> r = b.ReadRecords();
  ASSERT_EQ(r.size(), 3u);
  for (uint8_t k = 0; k < 3; ++k) {
    EXPECT_EQ(r[k].cls, 1);
    EXPECT_EQ(r[k].code, k + 1);
    EXPECT_EQ(r[k].data, Bytes{static_cast<uint8_t>(k + 1)});
    EXPECT_EQ(r[k].client, 1) << "stamped with the slot's client number";
  }
}

// Channel 7 names no channel: mask 0, greetings only, 2001 ms apart.
TEST_F(EventServerTest, UnknownChannelGivesGreetingsOnly) {
  EventClient c;
  connect(c, 0);
  ASSERT_TRUE(c.net().SendRaw({0x5A, 0x38, 0x00, 0x0A, 0x12, 0x0F, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x04, 0x00}));
  pollUntilIdle(10);
  EXPECT_EQ(slot(0).out.mask, 0);
  EXPECT_EQ(LogKernelEvent(server_, 1, 5, 0, nullptr), 0);
  EXPECT_EQ(slot(0).channel[0].writeEnd, 0u) << "nothing queued for mask 0";
  poll(2000);
  EXPECT_TRUE(c.ReadFrame(nullptr, 50).empty());
  poll(2001);
  std::vector<EventRecord> r = c.ReadRecords();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].cls, 8);
  ASSERT_TRUE(c.Acknowledge(0));
  pollUntilIdle(2002);
  poll(4001);
  EXPECT_TRUE(c.ReadFrame(nullptr, 50).empty());
  poll(4002);
  EXPECT_EQ(c.ReadRecords().size(), 1u);
}

// Mask bit 5: each poll with something pending sends a frame, no
// acknowledgement awaited.
TEST_F(EventServerTest, NoAcknowledgementWantedSendsBackToBack) {
  EventClient c;
  subscribe(c, 0x2F, 0);
  for (uint8_t k = 1; k <= 3; ++k) {
    LogKernelEvent(server_, 2, k, 0, nullptr);
    poll(10u * k);
    std::vector<EventRecord> r = c.ReadRecords();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].cls, 2);
    EXPECT_EQ(r[0].code, k);
    EXPECT_EQ(slot(0).state, Z8ESS_IDLE);
  }
  EXPECT_EQ(slot(0).channel[1].writeEnd, 0u);
}

// Clients that want no acknowledgement wait and stop reading: once their
// connections are full, each slot's frame gets 3000 ms to go out, as an
// acknowledgement does; then the slot is free for the next client.
TEST_F(EventServerTest, ClientsThatStopReadingLoseTheirSlots) {
  EventClient c[4];
  for (EventClient& k : c) subscribe(k, 0x2F, 0);
  uint8_t text[255];
  std::memset(text, 'v', sizeof text);
  auto allSending = [this] {
    for (uint32_t k = 0; k < Z8_EVENT_SLOTS; ++k) {
      if (slot(k).state != Z8ESS_SENDING) return false;
    }
    return true;
  };
  // Values until every connection stands full (the frames stay in sending).
  int still = 0;
  for (int i = 0; i < 200000 && still < 50; ++i) {
    for (int k = 0; k < 4; ++k) LogKernelEvent(server_, Z8EC_VALUE, 2, sizeof text, text);
    poll(100);
    still = allSending() ? still + 1 : 0;
  }
  ASSERT_EQ(still, 50) << "the connections never filled";
  poll(3100);
  EXPECT_TRUE(allSending()) << "3000 ms are not yet more than 3000";
  poll(3101);
  for (uint32_t k = 0; k < Z8_EVENT_SLOTS; ++k) EXPECT_EQ(slot(k).state, Z8ESS_FREE) << k;
  for (EventClient& k : c) EXPECT_NE(k.net().WaitEnd(0), PeerEnd::kOpen);

  // The workbench gets a slot again.
  EventClient workbench;
  connect(workbench, 3200);
}

// An overflowed class-4 channel is reported once the client acknowledges
// again; a notice in a frame that is not acknowledged is sent again.
TEST_F(EventServerTest, OverflowNoticeBeforeTheData) {
  EventClient c;
  subscribe(c, 0x0F, 0);
  Bytes data(200, 0xAB);
  int dropped = 0;
  for (int i = 0; i < 200; ++i) dropped += QueueEvent(&slot(0), 4, 255, 200, data.data(), kDate, kMs);
  EXPECT_GT(dropped, 0);
  poll(10);
  std::vector<EventRecord> first = c.ReadRecords();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].cls, 1) << "class 1 subscribed: the notice leads";
  EXPECT_EQ(first[0].code, 3);
  // Anything but an acknowledgement: the frame counts as not received.
  ASSERT_TRUE(c.net().SendRaw({'Z', '8', 0, 2, 18, 0}));
  pollUntilIdle(20);
  poll(30);
  Bytes again = c.ReadFrame();
  ASSERT_GE(again.size(), 9u);
  EXPECT_EQ(Bytes(again.begin() + 6, again.begin() + 9), (Bytes{0x01, 0x03, 0x00}));
  ASSERT_TRUE(c.Acknowledge(0x0F));
  pollUntilIdle(40);
  poll(50);
  std::vector<EventRecord> next = c.ReadRecords();
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next[0].cls, 4) << "reported once acknowledged";
  EXPECT_EQ(slot(0).channel[2].dropped, 0);
}

// Four clients are served; a fifth is reset in the poll that accepts it.
TEST_F(EventServerTest, FifthClientIsReset) {
  EventClient c[5];
  for (EventClient& k : c) ASSERT_TRUE(k.Connect(port_));
  // All five wait at the listener, however late a busy machine completes
  // their handshakes.
  ASSERT_TRUE(WaitFor([this] { return TcpQueue(port_) == 5; }, 5000, 1));
  poll(0);
  for (int k = 0; k < 4; ++k) {
    std::vector<EventRecord> r = c[k].ReadRecords();
    ASSERT_EQ(r.size(), 1u) << k;
    EXPECT_EQ(r[0].client, k + 1);
  }
  EXPECT_EQ(c[4].net().WaitEnd(), PeerEnd::kReset);
}

// An acknowledgement longer than the frame buffer resets the client; a
// frame that is not "Z8" is dropped and the events are sent again.
TEST_F(EventServerTest, MalformedAcknowledgements) {
  EventClient a;
  subscribe(a, 0x0F, 0);
  LogKernelEvent(server_, 1, 1, 0, nullptr);
  poll(10);
  ASSERT_EQ(a.ReadRecords().size(), 1u);
  ASSERT_TRUE(a.net().SendRaw({'A', 'B', 'C', 'D', 'E', 'F'}));
  pollUntilIdle(20);
  poll(30);
  ASSERT_EQ(a.ReadRecords().size(), 1u) << "sent again";
  ASSERT_TRUE(a.net().SendRaw({'Z', '8', 0x03, 0xFD}));  // 1021 + 4 bytes
  poll(40);
  EXPECT_EQ(a.net().WaitEnd(), PeerEnd::kReset);
  EXPECT_EQ(slot(0).channel[0].writeEnd, 12u) << "queued events stay";
}

// The trace of a thread that is no task thread reaches task 0's clients as
// class 8, code 1, cut to 255 characters.
TEST_F(EventServerTest, TraceOfOtherThreadsGoesToTaskZero) {
  EventClient c;
  subscribe(c, 0x0F, 0);
  std::string longText(300, 'x');
  std::thread([&] {
    TracePrintf("motor %d ready", 3);
    TracePrintf("%s", longText.c_str());
  }).join();
  poll(10);
  std::vector<EventRecord> r = c.ReadRecords();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].cls, 8);
  EXPECT_EQ(r[0].code, 1);
  EXPECT_EQ(std::string(r[0].data.begin(), r[0].data.end()), "motor 3 ready");
  EXPECT_EQ(r[1].data.size(), 255u);
}

// A trace line on its way into task 0's server while the supervisor frees
// that server: the server goes only once the line is through, and a line
// traced afterwards finds no server.
std::mutex g_hookLock;
std::condition_variable g_hookCv;
bool g_hookInside = false, g_hookRelease = false;
void HoldingHook(uint8_t, uint8_t, uint8_t, const void*) {
  std::unique_lock<std::mutex> lock(g_hookLock);
  g_hookInside = true;
  g_hookCv.notify_all();
  g_hookCv.wait(lock, [] { return g_hookRelease; });
}

TEST_F(EventServerTest, ServerFreedWhileATraceLineIsOnItsWay) {
  g_hookInside = g_hookRelease = false;
  EventClient c;
  subscribe(c, 0x0F, 0);
  server_->hooks[0] = &HoldingHook;
  std::thread tracer([] { TracePrintf("on its way"); });
  {
    std::unique_lock<std::mutex> lock(g_hookLock);
    g_hookCv.wait(lock, [] { return g_hookInside; });
  }
  EventServer* server = server_;
  server_ = nullptr;
  auto freed = std::async(std::launch::async, [server] { FreeEventServer(server); });
  bool waited = freed.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
  {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_hookRelease = true;
  }
  g_hookCv.notify_all();
  tracer.join();
  freed.wait();
  EXPECT_TRUE(waited) << "the server was freed under the trace line";
  EXPECT_EQ(g_vmTaskSlots[0].eventServer, nullptr);
  std::thread([] { TracePrintf("after the server"); }).join();
}

// A slot given a port of its own takes its client there (backlog 1) and
// greets it like any other; a port that is taken fails the slot.
TEST_F(EventServerTest, SlotWithItsOwnPort) {
  uint16_t own = FreeTcpPort();
  EventClientSlot& s = slot(3);
  {
    std::lock_guard<std::recursive_mutex> lock(s.lock);
    ASSERT_EQ(InitEventSlot(&s, EventSlotParams{{60, 64, 64, 64}, {0, 1, 2, 3}, own}), 0);
    s.out.client = 4;
  }
  EXPECT_EQ(s.channel[0].capacity, 64u) << "raised to a multiple of 8";
  EventClientSlot busy;
  busy.socket = Z8_NO_SOCKET;
  busy.ownListener = Z8_NO_SOCKET;
  busy.storage = nullptr;
  EXPECT_EQ(InitEventSlot(&busy, EventSlotParams{{8, 8, 8, 8}, {0, 0, 0, 0}, own}), 1);
  FreeEventSlot(&busy);

  EventClient c;
  ASSERT_TRUE(c.Connect(own));
  std::vector<EventRecord> r;
  for (int i = 0; i < 200 && r.empty(); ++i) {
    poll(0);
    r = c.ReadRecords(nullptr, 5);
  }
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].cls, 8);
  EXPECT_EQ(r[0].client, 4);
  EXPECT_EQ(slot(0).socket, Z8_NO_SOCKET) << "the server's own listener saw nothing";
}

}  // namespace
