// The consumer links' sockets closed at a task's stop: an abortive close
// that the peer sees as a reset, and stale handles that reach nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "code_builder.h"
#include "vm_sections.h"
#include "z8/consumer.h"
#include "z8/sockets.h"
#include "z8/taskstartstop.h"
#include "z8/vmbuild.h"

namespace {

using namespace z8test;

// A connected loopback pair: `client` and the accepted `server` end.
struct TcpPair {
  int client = -1, server = -1;
  TcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (listener >= 0) ::close(listener);
      return;
    }
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~TcpPair() {
    if (server >= 0) ::close(server);
  }
};

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(CloseConsumerLinks, ResetsOpenLinksAndIgnoresStaleHandles) {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 4);
  b.extSection(5, ConsumerLinkList({{9001, 0, 0, 1, "127.0.0.1"}, {9002, 0, 1, 1, "127.0.0.1"}, {9003, 0, 2, 1, "127.0.0.1"}}))
      .extSection(6, ConsumedItemList({{Z8TC_BOOL, 1, 1, 1}, {Z8TC_BOOL, 1, 2, 2}, {Z8TC_BOOL, 1, 3, 3}}));
  Bytes image = b.build();
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
  ASSERT_NE(db, nullptr) << error;
  auto link = [&](uint32_t i) { return static_cast<ConsumerLink*>(z8_element(db, Z8T_CONSUMER_LINKS, i)); };
  ASSERT_EQ(db[Z8T_CONSUMER_LINKS].usedEnd, 3);

  // Link 0: connected and receiving.
  TcpPair pair;
  ASSERT_GE(pair.server, 0);
  uint32_t live = SocketAdd(pair.client);
  ASSERT_NE(live, Z8_NO_SOCKET);
  link(0)->socket = live;
  link(0)->state = Z8LS_RECEIVING;

  // Link 1: a handle whose socket was closed and whose table place now
  // holds another socket.
  int first = ::socket(AF_INET, SOCK_STREAM, 0);
  uint32_t stale = SocketAdd(first);
  SocketHardClose(stale);
  EXPECT_FALSE(IsOpen(first));
  int other = ::socket(AF_INET, SOCK_STREAM, 0);
  uint32_t otherHandle = SocketAdd(other);
  ASSERT_NE(otherHandle, stale);
  EXPECT_EQ(SocketFd(stale), -1);
  link(1)->socket = stale;
  link(1)->state = Z8LS_CONNECTING;

  // Link 2: closed.
  EXPECT_EQ(link(2)->socket, Z8_LINK_NO_SOCKET);

  CloseConsumerLinks(db);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(link(i)->socket, Z8_LINK_NO_SOCKET) << i;
    EXPECT_EQ(link(i)->state, Z8LS_CLOSED) << i;
  }
  EXPECT_EQ(SocketFd(live), -1);
  EXPECT_FALSE(IsOpen(pair.client));
  EXPECT_EQ(SocketFd(otherHandle), other);  // the stale handle reached nothing
  EXPECT_TRUE(IsOpen(other));

  // The peer sees a reset, not an orderly end.
  char byte;
  errno = 0;
  EXPECT_EQ(::recv(pair.server, &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);

  SocketHardClose(otherHandle);
  EXPECT_FALSE(IsOpen(other));
  VmReleaseMachine(db);
}

}  // namespace
