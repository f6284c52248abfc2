// Host names never hold a task's cycle: a name server of the test's own (in
// a network of its own) answers at once, late, "no such name" or never, and
// every caller on a cycle (the Modbus client on TCP and UDP, the socket
// functions 153 and 184, the master block MBMASTERTCP) sees "not yet" the
// way it shows a connection that is not up, then connects once the name
// resolves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "../../stdlib/src/blocks/modbus_blocks.h"
#include "modbus_peer.h"
#include "modbus_rig.h"
#include "name_server.h"
#include "platform/resolver.h"
#include "std_call.h"
#include "z8/codefile.h"
#include "z8/modbus_server.h"
#include "z8/resources.h"
#include "z8/sockets.h"

namespace {

using namespace z8test;
namespace r = platform::resolver;
using Clock = std::chrono::steady_clock;
using Way = OwnNameServer::Way;

// The cycles of a task that uses a name: each one timed.
struct CycleTimes {
  int cycles = 0;
  int over5ms = 0;
  double longestMs = 0;

  // Runs `cycle` about every millisecond until `done` holds or `ms` passed;
  // true when `done` held.
  bool Run(const std::function<void()>& cycle, const std::function<bool()>& done, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      const auto t0 = Clock::now();
      cycle();
      const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      ++cycles;
      over5ms += took >= 5.0;
      if (took > longestMs) longestMs = took;
      if (done()) return true;
      ::usleep(1000);
    }
    return false;
  }
};

// A name server wait lasts a second here (timeout:1 in the test's own
// resolv.conf): no cycle comes near it, and a busy machine may stretch only
// a few cycles past 5 ms.
void ExpectNoCycleWaited(const CycleTimes& t) {
  EXPECT_GT(t.cycles, 50);
  EXPECT_LT(t.longestMs, 250.0);
  EXPECT_LE(t.over5ms, t.cycles / 20) << "cycles over 5 ms: " << t.over5ms << " of " << t.cycles;
}

struct Names : ::testing::Test {
  OwnNameServer server;
  void SetUp() override { SKIP_WITHOUT_OWN_NAME_SERVER(server); }
  void TearDown() override { r::ForgetAnswersForTests(); }
};

// The resolver through the real name service, against the test's server.
TEST_F(Names, TheResolverAsksTheTestsOwnServer) {
  server.Set("plc.test", Way::kAddress, "127.0.0.5");
  server.Set("late.test", Way::kAddress, "127.0.0.6", 600);
  server.Set("silent.test", Way::kSilent);
  uint32_t a = 0;
  EXPECT_EQ(r::LookupWithin("plc.test", &a, 5000), r::Answer::kResolved);
  EXPECT_EQ(a, inet_addr("127.0.0.5"));
  EXPECT_EQ(r::LookupWithin("nobody.test", &a, 5000), r::Answer::kFailed);
  EXPECT_EQ(server.Queries("nobody.test"), 1);
  EXPECT_EQ(r::Lookup("late.test", &a), r::Answer::kPending);
  EXPECT_EQ(r::LookupWithin("late.test", &a, 5000), r::Answer::kResolved);
  EXPECT_EQ(a, inet_addr("127.0.0.6"));

  // A server that never answers: every lookup answers at once, for good.
  CycleTimes t;
  t.Run([&] { EXPECT_EQ(r::Lookup("silent.test", &a), r::Answer::kPending); }, [] { return false; }, 1500);
  ExpectNoCycleWaited(t);
  EXPECT_GE(server.Queries("silent.test"), 1);
}

// ---- the Modbus client ---------------------------------------------------------

// A client whose connection names `host` (in `text`) while the name server
// keeps silent, then answers: state 7 with error 130 meanwhile, its request
// out once the name resolves (`sent` then checks the peer's side).
void ClientWaitsForItsName(OwnNameServer& server, const std::string& host, const std::string& text, uint16_t port,
                           const std::function<void()>& sent) {
  server.Set(host, Way::kSilent);
  ModbusRig rig;
  // No reconnect flag: a name that is late is no failure of the connection.
  rig.Start(ModbusApp(ModbusListBuilder().connection(1, port, 0, text).request(1, 1, 1, 1, 3, 0x10, 2, 4, 100, 3, 500)));
  CycleTimes t;
  t.Run([&] { rig.Cycle(); }, [] { return false; }, 1500);
  EXPECT_EQ(rig.connection(0)->state, 7);
  EXPECT_EQ(rig.connection(0)->error, 130);
  EXPECT_EQ(rig.request(0)->lastError, 130);

  server.Set(host, Way::kAddress, "127.0.0.1");
  EXPECT_TRUE(t.Run([&] { rig.Cycle(); }, [&] { return rig.connection(0)->state == 5; }, 8000));
  ExpectNoCycleWaited(t);
  sent();
}

TEST_F(Names, ModbusClientWaitsForItsNameWithoutWaiting) {
  {
    SCOPED_TRACE("TCP");
    ScriptedTcpPeer peer;
    ClientWaitsForItsName(server, "device.test", "device.test", peer.port(), [&] {
      EXPECT_TRUE(peer.Accept());
      EXPECT_EQ(peer.Read(12).size(), 12u);  // the request
    });
  }
  {
    SCOPED_TRACE("UDP");
    ScriptedUdpPeer peer;
    ClientWaitsForItsName(server, "udp-device.test", "UDP:udp-device.test", peer.port(),
                          [&] { EXPECT_EQ(peer.Receive().size(), 12u); });
  }
}

// A name that does not exist fails the open as before: without the
// reconnect flag the connection stays failed.
TEST_F(Names, ModbusClientNameThatDoesNotExistFails) {
  ModbusRig rig;
  rig.Start(ModbusApp(ModbusListBuilder()
                          .connection(1, 502, 0, "nobody.test")
                          .request(1, 1, 1, 1, 3, 0x10, 2, 4, 100, 3, 500)));
  uint32_t a = 0;
  ASSERT_EQ(r::LookupWithin("nobody.test", &a, 5000), r::Answer::kFailed);
  for (int i = 0; i < 5; ++i) rig.Cycle();
  EXPECT_EQ(rig.connection(0)->state, 7);
  EXPECT_EQ(rig.connection(0)->error, 130);
  EXPECT_EQ(rig.connection(0)->flags & Z8MBC_NAME_AWAITED, 0);
  const int asked = server.Queries("nobody.test");
  for (int i = 0; i < 5; ++i) rig.Cycle();
  EXPECT_EQ(server.Queries("nobody.test"), asked);
}

// ---- the socket functions 153 and 184 -------------------------------------------

struct SocketFunctions : Names {
  VmMachine m{Layout()};
  static VmLayout Layout() {
    VmLayout l = TableArrays();
    l.stringMaxOf = {80, 255, 16};
    return l;
  }
  void TearDown() override {
    VmReleaseResources(m.db());
    Names::TearDown();
  }
  int32_t Connect153(const std::string& host, uint16_t port) {
    m.setS(1, host);
    m.setD(2, port);
    CallStd(m, 153, {30, 1, 2});
    return static_cast<int32_t>(m.d(30));
  }
  bool Address184(const std::string& host, uint16_t port) {
    m.setS(1, host);
    m.setD(2, port);
    m.setB(31, 0);
    CallStd(m, 184, {31, 1, 2, 40, 16});
    return m.b(31) != 0;
  }
};

TEST_F(SocketFunctions, ConnectAnswersMinusOneUntilTheNameResolves) {
  server.Set("peer.test", Way::kSilent);
  ScriptedTcpPeer peer;
  CycleTimes t;
  int32_t s = -1;
  t.Run([&] { s = Connect153("peer.test", peer.port()); }, [] { return false; }, 1500);
  EXPECT_EQ(s, -1);

  server.Set("peer.test", Way::kAddress, "127.0.0.1");
  EXPECT_TRUE(t.Run([&] { s = Connect153("peer.test", peer.port()); }, [&] { return s != -1; }, 8000));
  ExpectNoCycleWaited(t);
  EXPECT_TRUE(peer.Accept());
  // A dotted address connects at once, whatever the name server does.
  ScriptedTcpPeer other;
  EXPECT_NE(Connect153("127.0.0.1", other.port()), -1);
}

TEST_F(SocketFunctions, UdpAddressIsFalseUntilTheNameResolves) {
  server.Set("udp-peer.test", Way::kSilent);
  CycleTimes t;
  bool ok = true;
  t.Run([&] { ok = Address184("udp-peer.test:1502", 7); }, [] { return false; }, 1500);
  EXPECT_FALSE(ok);

  server.Set("udp-peer.test", Way::kAddress, "127.0.0.9");
  EXPECT_TRUE(t.Run([&] { ok = Address184("udp-peer.test:1502", 7); }, [&] { return ok; }, 8000));
  ExpectNoCycleWaited(t);
  std::vector<uint8_t> address;
  for (uint16_t i = 0; i < 8; ++i) address.push_back(m.b(static_cast<uint16_t>(40 + i)));
  EXPECT_EQ(address, (std::vector<uint8_t>{2, 0, 0x05, 0xDE, 127, 0, 0, 9}));
}

// ---- MBMASTERTCP --------------------------------------------------------------------

enum : uint16_t {
  kEnable = 1, kSend = 2, kConnected = 3, kDone = 4,  // BOOL
  kSlave = 1, kFunction = 2, kReadAddr = 3, kReadQty = 4, kWriteAddr = 5, kWriteQty = 6, kPort = 7, kError = 8,
  kTimeout = 1, kHost = 1, kWords = 10
};

TEST_F(Names, MasterBlockConnectsOnceItsNameResolves) {
  server.Set("master-peer.test", Way::kSilent);
  ScriptedTcpPeer peer;
  ModbusRig rig;
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 40).table(kCount16, 160).table(kCount32, 16).table(kCountTime, 2).table(kCountString, 2);
  b.stringMax({20, 20, 20});
  rig.Start(b);
  ModbusMaster master{};
  master.socket = Z8_NO_SOCKET;
  const uint16_t words[] = {17,        Z8TC_INT, kEnable, kSend,  kSlave,   kFunction, kReadAddr, kReadQty, kWriteAddr,
                            kWriteQty, kWords,   8,       kTimeout, kHost,  kPort,     kConnected, kDone,   kError};
  uint16_t w[sizeof words / 2 + 1] = {};
  std::memcpy(w, words, sizeof words);
  rig.setStr(kHost, "master-peer.test");
  rig.setVar<int32_t>(Z8T_VAR32, kPort, peer.port());
  rig.setVar<uint8_t>(Z8T_VAR8, kEnable, 1);
  auto step = [&] { MbMasterTcp(Z8FB_EXECUTE, rig.db(), nullptr, &master, w + 1); };
  auto connected = [&] { return rig.var<uint8_t>(Z8T_VAR8, kConnected) != 0; };
  CycleTimes t;
  t.Run(step, [] { return false; }, 1500);
  EXPECT_FALSE(connected());
  EXPECT_EQ(rig.var<int32_t>(Z8T_VAR32, kError), 130);

  // The enable stays on: no new edge is needed once the name is known.
  server.Set("master-peer.test", Way::kAddress, "127.0.0.1");
  EXPECT_TRUE(t.Run(step, connected, 8000));
  ExpectNoCycleWaited(t);
  EXPECT_TRUE(peer.Accept());
  EXPECT_EQ(rig.var<int32_t>(Z8T_VAR32, kError), 130);  // kept until the next send
  MbMasterTcp(Z8FB_END_INSTANCE, rig.db(), nullptr, &master, w + 1);
}

}  // namespace
