// The shared socket functions over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frames_rig.h"
#include "platform/resolver.h"

using namespace z8test;

namespace {

// Drives the shared socket helpers against real kernel sockets on loopback, from opening and
// connecting through polling, receiving and sending to closing. Sockets travel as 32-bit handles,
// with Z8_NO_SOCKET for none, and SocketFd turns a handle into the descriptor for direct system
// calls. A connect only starts the work: its outcome comes later through SocketPoll, so the tests
// poll in loops of up to 200 rounds with 2 ms sleeps instead of blocking.
TEST(SocketFunctions, ConnectToAClosedPortIsPendingThenAnException) {
  uint16_t port = FreeTcpPort();
  uint32_t s = Z8_NO_SOCKET;
  uint8_t pending = 9;
  ASSERT_EQ(ConnectTcpClient("127.0.0.1", port, &s, &pending), 0);
  EXPECT_EQ(pending, 1);
  int events = 0;
  for (int i = 0; i < 200 && events == 0; ++i) {
    events = SocketPoll(s, Z8_POLL_WRITE | Z8_POLL_EXCEPT);
    if (events == 0) ::usleep(2000);
  }
  // Equality, not a bit test: a refused connect must not also read as writable, or a caller would
  // take it for an open connection.
  EXPECT_EQ(events, Z8_POLL_EXCEPT);
  SocketHardClose(s);
  EXPECT_EQ(SocketPoll(s, Z8_POLL_READ), -1);  // a closed handle names nothing
}

TEST(SocketFunctions, ConnectToAListeningPortBecomesWritable) {
  uint16_t port = FreeTcpPort();
  uint32_t server = Z8_NO_SOCKET;
  ASSERT_EQ(OpenServerSocket(port, 8, &server), 0);
  uint32_t s = Z8_NO_SOCKET;
  uint8_t pending = 0;
  // A name is answered by the resolver thread: nothing is opened before.
  platform::resolver::ForgetAnswersForTests();
  EXPECT_EQ(ConnectTcpClient("localhost", port, &s, &pending), Z8_CONNECT_NAME_PENDING);
  EXPECT_EQ(s, Z8_NO_SOCKET);
  uint32_t address = 0;
  // The wait lets the answer arrive first, since the next connect could otherwise report the name
  // as pending again.
  ASSERT_EQ(platform::resolver::LookupWithin("localhost", &address, 5000), platform::resolver::Answer::kResolved);
  ASSERT_EQ(ConnectTcpClient("localhost", port, &s, &pending), 0);
  int events = 0;
  for (int i = 0; i < 200 && !(events & Z8_POLL_WRITE); ++i) {
    events = SocketPoll(s, Z8_POLL_WRITE | Z8_POLL_EXCEPT);
    if (!(events & Z8_POLL_WRITE)) ::usleep(2000);
  }
  EXPECT_EQ(events, Z8_POLL_WRITE);
  // No accept has run yet; the kernel finishes the handshake from the backlog, and the listener
  // then polls as readable.
  EXPECT_EQ(SocketPoll(server, Z8_POLL_READ), Z8_POLL_READ);  // a client waits
  // Starts as neither a real handle nor Z8_NO_SOCKET, so the later check proves that the failing
  // call wrote to it.
  uint32_t none = 7;
  (void)platform::resolver::LookupWithin("no-such-host.invalid", &address, 5000);
  EXPECT_EQ(ConnectTcpClient("no-such-host.invalid", port, &none, &pending), 1);
  EXPECT_EQ(none, Z8_NO_SOCKET);
  SocketHardClose(s);
  SocketHardClose(server);
}

TEST(SocketFunctions, ServerPortIsBoundAgainAtOnceAfterClose) {
  uint16_t port = FreeTcpPort();
  uint32_t first = Z8_NO_SOCKET, second = Z8_NO_SOCKET;
  ASSERT_EQ(OpenServerSocket(port, 8, &first), 0);
  // A connection that the server side ends leaves the port in TIME_WAIT.
  {
    WorkbenchClient c;
    ASSERT_TRUE(c.Connect(port));
    int fd = -1;
    for (int i = 0; i < 200 && fd < 0; ++i) {
      fd = ::accept(SocketFd(first), nullptr, nullptr);
      if (fd < 0) ::usleep(2000);
    }
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_EQ(OpenServerSocket(port, 8, &second), 1);  // in use
  EXPECT_EQ(second, Z8_NO_SOCKET);
  SocketHardClose(first);
  // On Linux TIME_WAIT blocks a plain bind, while SO_REUSEADDR permits it but still refuses a port
  // with a live listener. Hence 1 while the first socket listens and 0 right after its close.
  EXPECT_EQ(OpenServerSocket(port, 8, &second), 0);
  SocketHardClose(second);
}

TEST(SocketFunctions, ReceiveTellsNothingFromAClosedOrResetPeer) {
  for (bool reset : {false, true}) {
    TcpSlotRig rig;
    uint32_t s = rig.slot().socket;
    uint8_t buf[8];
    uint8_t closed = 9;
    EXPECT_EQ(ReceiveWithTimeout(s, 8, buf, &closed), 0);
    EXPECT_EQ(closed, 0);
    ASSERT_TRUE(rig.client.SendRaw({1, 2, 3}));
    uint16_t n = 0;
    for (int i = 0; i < 200 && n == 0; ++i) {
      // The limit of 2 splits the three bytes sent, so the third must stay queued for the next
      // call.
      n = ReceiveWithTimeout(s, 2, buf, &closed);
      if (n == 0) ::usleep(2000);
    }
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ReceiveWithTimeout(s, 8, buf, &closed), 1);
    if (reset) rig.client.Reset();
    else rig.client.Close();
    closed = 0;
    for (int i = 0; i < 200 && !closed; ++i) {
      // Zero bytes come back both while nothing has arrived and after the peer has gone; the
      // closed flag alone tells the two apart.
      EXPECT_EQ(ReceiveWithTimeout(s, 8, buf, &closed), 0);
      if (!closed) ::usleep(2000);
    }
    EXPECT_EQ(closed, 1);
  }
  uint8_t closed = 0;
  uint8_t buf[1];
  EXPECT_EQ(ReceiveWithTimeout(Z8_NO_SOCKET, 1, buf, &closed), 0);
  EXPECT_EQ(closed, 1);
}

TEST(SocketFunctions, SendToAResetPeerFailsWithoutASignal) {
  TcpSlotRig rig;
  rig.client.Reset();
  ::usleep(20000);
  uint8_t data[1024] = {0};
  int error = 0, sent = 0;
  // The kernel may still accept a send before it has noted the reset, so sending repeats until the
  // first failure. A SIGPIPE would end the whole test process, so reaching the checks below is
  // part of the proof.
  for (int i = 0; i < 10 && sent >= 0; ++i) sent = SocketSend(rig.slot().socket, data, sizeof(data), &error);
  EXPECT_EQ(sent, -1);
  EXPECT_TRUE(error == 10054 || error == 10058) << error;
}

TEST(SocketFunctions, UdpSocketBindsItsPortOrStaysUnbound) {
  uint32_t a = Z8_NO_SOCKET, b = Z8_NO_SOCKET, c = Z8_NO_SOCKET;
  ASSERT_EQ(OpenUdpSocket(0, &a), 0);
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::getsockname(SocketFd(a), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // Binding to port 0 would make the kernel pick a port, so a zero here shows that no bind took
  // place.
  EXPECT_EQ(addr.sin_port, 0);  // unbound
  uint16_t port = FreeTcpPort();
  ASSERT_EQ(OpenUdpSocket(port, &b), 0);
  EXPECT_EQ(OpenUdpSocket(port, &c), 1);
  EXPECT_EQ(c, Z8_NO_SOCKET);
  EXPECT_EQ(Discover("ping", port, 0), "");
  uint8_t buf[8];
  // The datagram "ping" is 4 bytes long, and MSG_DONTWAIT makes a lost one fail the test instead
  // of hanging it.
  EXPECT_EQ(::recv(SocketFd(b), buf, sizeof(buf), MSG_DONTWAIT), 4);
  SocketHardClose(a);
  SocketHardClose(b);
}

TEST(SocketFunctions, HostAndPortTexts) {
  const uint32_t loop = htonl(INADDR_LOOPBACK);
  const std::string longName = std::string(60, 'a') + ":1234";  // 65 characters: all host
  struct Case {
    std::string text;
    uint32_t address;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1", loop, 502},
      {"127.0.0.1:1502", loop, 1502},
      {"localhost:8080", loop, 8080},
      {"10.1.2.3:65535", htonl(0x0A010203), 65535},
      {"127.0.0.1:65536", 0, 0},
      {"no-such-host.invalid:80", 0, 80},
      {"", 0, 502},
      {longName, 0, 502},
  };
  // Once the resolver has answered the names (before, they read as 0).
  uint32_t known = 0;
  (void)platform::resolver::LookupWithin("localhost", &known, 5000);
  (void)platform::resolver::LookupWithin("no-such-host.invalid", &known, 5000);
  for (const Case& c : cases) {
    uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(ParseHostPort(&address, c.text.c_str(), 502), c.port) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
  }
}

TEST(SocketFunctions, ErrorsReadAsWindowsNumbers) {
  EXPECT_EQ(SocketErrorNumber(EAGAIN), 10035);
  EXPECT_EQ(SocketErrorNumber(EWOULDBLOCK), 10035);
  // A non-blocking connect under Winsock reports 10035, so EINPROGRESS shares the number of
  // EAGAIN.
  EXPECT_EQ(SocketErrorNumber(EINPROGRESS), 10035);
  EXPECT_EQ(SocketErrorNumber(ECONNRESET), 10054);
  EXPECT_EQ(SocketErrorNumber(ECONNREFUSED), 10061);
  EXPECT_EQ(SocketErrorNumber(0), 0);
}

}  // namespace
