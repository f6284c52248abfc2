// Socket functions over loopback: ports chosen by the system, peers of the
// test's own, nothing that waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/log.h"
#include "std_call.h"
#include "z8/resources.h"
#include "z8/sockets.h"

namespace {

using z8test::CallStd;
using z8test::Collect;
using z8test::g_trace;
using z8test::TableArrays;
using z8test::VmLayout;
using z8test::VmMachine;

// A UDP port that was free a moment ago.
uint16_t FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  close(fd);
  return port;
}

uint16_t PortOf(int32_t handle) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(SocketFd(static_cast<uint32_t>(handle)), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

struct Sockets : ::testing::Test {
  VmMachine m{Layout()};
  static VmLayout Layout() {
    VmLayout l = TableArrays();
    l.stringMaxOf = {80, 255, 16};
    return l;
  }
  void TearDown() override { VmReleaseResources(m.db()); }
  int32_t d(uint16_t i) const { return static_cast<int32_t>(m.d(i)); }
  // Calls with DINT 30 as the result.
  int32_t call(uint16_t index, std::vector<uint16_t> args) {
    args.insert(args.begin(), 30);
    EXPECT_EQ(CallStd(m, index, args), 1);
    return d(30);
  }
  // Calls with BOOL 63 as the result.
  bool test(uint16_t index, std::vector<uint16_t> args) {
    args.insert(args.begin(), 63);
    EXPECT_EQ(CallStd(m, index, args), 1);
    return m.b(63) != 0;
  }
  int32_t listen() {
    m.setD(1, 0);
    m.setD(2, 4);
    return call(148, {1, 2});
  }
};

TEST_F(Sockets, TcpRoundTripAndClosedPeer) {
  int32_t listener = listen();
  ASSERT_NE(listener, -1);
  m.setS(3, "127.0.0.1");
  m.setD(3, PortOf(listener));
  int32_t client = call(153, {3, 3});
  ASSERT_NE(client, -1);
  m.setD(4, static_cast<uint32_t>(client));
  m.setD(5, static_cast<uint32_t>(listener));
  int32_t server = -1;
  bool up = false;
  for (int i = 0; i < 500 && (server == -1 || !up); ++i) {
    if (server == -1) server = call(149, {5});
    up = up || test(154, {4});
    usleep(2000);
  }
  ASSERT_NE(server, -1);
  ASSERT_TRUE(up);
  m.setD(6, static_cast<uint32_t>(server));

  // Count 300 and a STRING of capacity 80: 80 bytes, whatever its length.
  m.setS(1, "abc");
  m.setD(7, 300);
  EXPECT_EQ(call(151, {4, 7, 1}), 80);
  std::string got;
  for (int i = 0; i < 500 && got.size() < 80; ++i) {
    int32_t n = call(152, {6, 7, 2});
    got += m.s(2).substr(0, static_cast<size_t>(n));
    if (n == 0) usleep(2000);
  }
  ASSERT_EQ(got.size(), 80u);
  EXPECT_EQ(got.substr(0, 3), "abc");

  // The client goes; the server side reads 0, is closed, and is no longer valid.
  EXPECT_TRUE(test(150, {4}));
  EXPECT_FALSE(test(155, {4}));
  int32_t n = 1;
  for (int i = 0; i < 500 && test(155, {6}); ++i) {
    n = call(152, {6, 7, 2});
    usleep(2000);
  }
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(test(155, {6}));
  EXPECT_FALSE(test(150, {6}));
}

TEST_F(Sockets, HardCloseResetsThePeer) {
  int32_t listener = listen();
  ASSERT_NE(listener, -1);
  int peer = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(PortOf(listener));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  m.setD(5, static_cast<uint32_t>(listener));
  int32_t server = -1;
  for (int i = 0; i < 500 && server == -1; ++i) {
    server = call(149, {5});
    if (server == -1) usleep(2000);
  }
  ASSERT_NE(server, -1);
  m.setD(6, static_cast<uint32_t>(server));
  EXPECT_TRUE(test(150, {6}));
  char c;
  timeval tv{2, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(recv(peer, &c, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(peer);
}

TEST_F(Sockets, UdpAddressesAndDatagrams) {
  // A unbound (port 0: the system gives it one at its first send), B bound.
  m.setD(1, 0);
  int32_t a = call(183, {1});
  ASSERT_NE(a, -1);
  m.setD(1, FreeUdpPort());
  int32_t b = call(183, {1});
  ASSERT_NE(b, -1);
  m.setD(10, static_cast<uint32_t>(a));
  m.setD(11, static_cast<uint32_t>(b));

  // "127.0.0.1:502": family 2, port 502 big-endian, the address, eight zeros.
  m.setS(3, "127.0.0.1:502");
  m.setD(2, 7);
  EXPECT_TRUE(test(184, {3, 2, 20, 16}));
  std::vector<uint8_t> addr;
  for (uint16_t i = 0; i < 16; ++i) addr.push_back(m.b(static_cast<uint16_t>(20 + i)));
  EXPECT_EQ(addr, (std::vector<uint8_t>{2, 0, 1, 0xF6, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // An address array of 8: FALSE and the trace line.
  g_trace.clear();
  SetTraceSink(&Collect);
  EXPECT_FALSE(test(184, {3, 2, 40, 8}));
  SetTraceSink(nullptr);
  ASSERT_EQ(g_trace.size(), 1u);
  EXPECT_EQ(g_trace[0], "UDP address must be USINT[16]");
  // A host that does not resolve leaves the array as it was.
  m.setS(3, "no.such.host.invalid");
  EXPECT_FALSE(test(184, {3, 2, 20, 16}));
  EXPECT_EQ(m.b(22), 1);

  // A sends "hello" to B's own port.
  uint16_t portB = PortOf(b);
  ASSERT_NE(portB, 0);
  m.setS(3, "127.0.0.1");
  m.setD(2, portB);
  ASSERT_TRUE(test(184, {3, 2, 20, 16}));
  m.setS(1, "hello");
  m.setD(3, 100);
  EXPECT_TRUE(test(185, {10, 3, 20, 16, 1}));
  int32_t n = 0;
  for (int i = 0; i < 500 && n == 0; ++i) {
    n = call(186, {11, 3, 40, 16, 2});
    if (n == 0) usleep(2000);
  }
  EXPECT_EQ(n, 5);
  EXPECT_EQ(m.s(2), "hello");
  EXPECT_EQ(m.b(40), 2);
  EXPECT_EQ(static_cast<uint16_t>(m.b(42) << 8 | m.b(43)), PortOf(a));
  // Nothing waiting: 0 and the empty string.
  EXPECT_EQ(call(186, {11, 3, 40, 16, 2}), 0);
  EXPECT_EQ(m.s(2), "");
  // Byte arrays the same way; a count of 0 moves nothing.
  for (uint16_t i = 0; i < 4; ++i) m.setB(static_cast<uint16_t>(50 + i), static_cast<uint8_t>(0xA0 + i));
  m.setD(3, 4);
  EXPECT_TRUE(test(14, {10, 3, 20, 16, 50, 4}));
  n = 0;
  for (int i = 0; i < 500 && n == 0; ++i) {
    n = call(15, {11, 3, 40, 16, 56, 8});
    if (n == 0) usleep(2000);
  }
  EXPECT_EQ(n, 4);
  EXPECT_EQ(m.b(59), 0xA3);
  m.setD(3, 0);
  EXPECT_FALSE(test(14, {10, 3, 20, 16, 50, 4}));
}

TEST_F(Sockets, HandlesOfOtherKindsAndNone) {
  auto* res = static_cast<Z8Resource*>(z8_table(m.db(), Z8T_RESOURCES));
  res[0] = Z8Resource{5, 0, 1, Z8RES_FILE};
  m.setD(4, 5);
  EXPECT_FALSE(test(150, {4}));
  EXPECT_FALSE(test(155, {4}));
  EXPECT_EQ(res[0].kind, Z8RES_FILE);
  res[0] = Z8Resource{};
  m.setD(4, 0xFFFFFFFFu);
  EXPECT_FALSE(test(155, {4}));
  m.setD(7, 10);
  EXPECT_EQ(call(151, {4, 7, 1}), 0);
  // The application's close hard-closes what it left open.
  int32_t listener = listen();
  ASSERT_NE(listener, -1);
  VmReleaseResources(m.db());
  EXPECT_EQ(SocketFd(static_cast<uint32_t>(listener)), -1);
}

}  // namespace
