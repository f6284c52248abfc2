// The workbench server: opening and closing, discovery, accepting clients
// into the eight slots, and the requests served inside.
#include "z8/commserver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "comms/file_transfer.h"
#include "z8/sockets.h"
#include "comms/wire.h"

namespace {

using wire::Be16;

std::atomic<uint32_t> g_openServers{0};
std::atomic<uint16_t> g_discoveryEventPort{Z8_DISCOVERY_EVENT_PORT};

void Discovery(CommServer* server) {
  int fd = SocketFd(server->discoverySocket);
  if (fd < 0) return;
  uint8_t datagram[256];
  sockaddr_in from{};
  socklen_t fromLength = sizeof(from);
  ssize_t n = ::recvfrom(fd, datagram, sizeof(datagram), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                         &fromLength);
  if (n != 4 || std::memcmp(datagram, "disc", 4) != 0) return;
  char answer[48];
  int len = std::snprintf(answer, sizeof(answer), "disc:%u,%u,%s", server->port,
                          static_cast<unsigned>(g_discoveryEventPort.load()),
                          (server->modeFlags & Z8_MODE_BYTEWISE) ? "M5" : "Z8");
  (void)::sendto(fd, answer, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&from), fromLength);
}

void Accept(CommServer* server) {
  int listener = SocketFd(server->listenSocket);
  if (listener < 0) return;
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  uint32_t handle = SocketAdd(fd);
  if (handle == Z8_NO_SOCKET) {
    ::close(fd);
    return;
  }
  for (uint32_t i = 0; i < Z8_COMM_SLOTS; ++i) {
    CommClientSlot* s = &server->slots[i];
    if (s->flags & Z8CS_IN_USE) continue;
    ClearClientSlot(s);
    s->number = static_cast<uint16_t>(i + 1);
    s->flags = static_cast<uint16_t>(Z8CS_IN_USE | Z8CS_TCP | (server->modeFlags & Z8_MODE_BYTEWISE));
    s->socket = handle;
    return;
  }
  SocketHardClose(handle);  // no free slot: reset at once
}

// What one zero-time-out poll found with something to take: the discovery
// socket, the listening socket, and in block mode the TCP slots (bit i for
// slot i + 1). A slot that was not asked (no socket yet, or one accepted in
// this pass) counts as readable, and so does everything when the poll fails.
struct Readiness {
  bool discovery = true;
  bool listener = true;
  uint32_t slots = ~0u;
};

Readiness PollSockets(const CommServer* server) {
  pollfd fds[Z8_COMM_SLOTS + 2];
  nfds_t n = 0;
  const int discovery = SocketFd(server->discoverySocket);
  if (discovery >= 0) fds[n++] = pollfd{discovery, POLLIN, 0};
  const int listener = SocketFd(server->listenSocket);
  if (listener >= 0) fds[n++] = pollfd{listener, POLLIN, 0};
  const nfds_t firstSlot = n;
  uint32_t asked = 0;
  if (!(server->modeFlags & Z8_MODE_BYTEWISE)) {
    for (uint32_t i = 0; i < Z8_COMM_SLOTS; ++i) {
      const CommClientSlot& s = server->slots[i];
      const int fd = (s.flags & Z8CS_TCP) && !(s.flags & Z8CS_READY) ? SocketFd(s.socket) : -1;
      if (fd < 0) continue;
      fds[n++] = pollfd{fd, POLLIN, 0};
      asked |= 1u << i;
    }
  }
  Readiness r;
  if (n == 0 || ::poll(fds, n, 0) < 0) return r;
  nfds_t k = 0;
  if (discovery >= 0) r.discovery = fds[k++].revents != 0;
  if (listener >= 0) r.listener = fds[k++].revents != 0;
  r.slots = ~asked;
  for (uint32_t i = 0, f = static_cast<uint32_t>(firstSlot); i < Z8_COMM_SLOTS; ++i) {
    if (asked & (1u << i) && fds[f++].revents != 0) r.slots |= 1u << i;
  }
  return r;
}

// Kind 21: the value 1 is the one the server knows.
void ServeCheck(CommClientSlot* s) {
  uint16_t payload = Be16(s->receive + 2);
  uint16_t result = payload >= 3 && s->received >= 7 && Be16(s->receive + 5) == 1 ? 0 : 1;
  (void)PlaceShortReply(s, Z8RK_CHECK, result);
}

}  // namespace

void SetDiscoveryEventPort(uint16_t port) { g_discoveryEventPort.store(port); }
uint16_t DiscoveryEventPort() { return g_discoveryEventPort.load(); }
uint32_t OpenCommServerCount() { return g_openServers.load(); }

CommClientSlot* CommServerSlot(CommServer* server, uint16_t slotNumber) {
  if (slotNumber < 1 || slotNumber > Z8_COMM_SLOTS) return nullptr;
  return &server->slots[slotNumber - 1];
}

bool PlaceShortReply(CommClientSlot* slot, uint8_t kind, uint16_t result) {
  const uint8_t reply[7] = {'Z', '8', 0, 3, kind, static_cast<uint8_t>(result >> 8), static_cast<uint8_t>(result)};
  return PlaceReply(slot, reply, sizeof(reply));
}

void OpenCommServer(CommServer* server, const CommServerParams* params) {
  std::memset(server, 0, sizeof(*server));
  for (CommClientSlot& s : server->slots) s.socket = Z8_NO_SOCKET;
  server->listenSocket = Z8_NO_SOCKET;
  server->discoverySocket = Z8_NO_SOCKET;
  int backlog = 8;
  if (params->serialFlag == 0 && params->serialText) {
    SerialPort port{};
    if (SerialOpen(&port, params->serialText)) {
      CommClientSlot& s = server->slots[0];
      s.number = 1;
      s.flags = Z8CS_IN_USE | Z8CS_SERIAL;
      s.serial = port;
    }
    backlog = 7;
  }
  g_openServers.fetch_add(1);
  if (params->port != 0) (void)OpenServerSocket(params->port, backlog, &server->listenSocket);
  server->port = params->port;
  if (params->modbusOnly) {
    server->modeFlags |= Z8_MODE_MODBUS_ONLY;
    return;
  }
  // Only the first server of the process gets the discovery port.
  if (OpenUdpSocket(Z8_DISCOVERY_PORT, &server->discoverySocket) == 0) {
    int one = 1;
    if (::setsockopt(SocketFd(server->discoverySocket), SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
      SocketHardClose(server->discoverySocket);
      server->discoverySocket = Z8_NO_SOCKET;
    }
  }
}

void CloseCommServer(CommServer* server) {
  for (CommClientSlot& s : server->slots) {
    if (s.flags & Z8CS_TCP) SocketHardClose(s.socket);
    s.timeStamp = 0;
  }
  SocketHardClose(server->listenSocket);
  // A record that was never opened (all zero) counts nothing.
  if (server->listenSocket != 0 || server->discoverySocket != 0) {
    uint32_t open = g_openServers.load();
    while (open > 0 && !g_openServers.compare_exchange_weak(open, open - 1)) {
    }
  }
  SocketHardClose(server->discoverySocket);
  if (server->slots[0].flags & Z8CS_SERIAL) SerialClose(&server->slots[0].serial);
  CloseTransferFiles(server);
  // A closed record is all zero, so a second close counts nothing.
  std::memset(server, 0, sizeof(*server));
}

void PollCommServer(CommServer* server) {
  if (!(server->modeFlags & Z8_MODE_BYTEWISE)) {
    // Replies placed since the last pass leave before the poll: a pass
    // with no slot marked readable sends and reads nothing.
    uint32_t none = 0;
    TransferTcpSlots(server->slots, server->modeFlags, server->clock, &none);
  }
  // Only sockets with something to take are called: an accept or a read
  // that finds nothing costs as much as the poll over all of them.
  Readiness ready = PollSockets(server);
  if (ready.discovery) Discovery(server);
  if (ready.listener) Accept(server);
  for (int pass = 0; pass < 2; ++pass) {
    TransferTcpSlots(server->slots, server->modeFlags, server->clock, &ready.slots);
  }
  if (server->slots[0].flags & Z8CS_SERIAL) {
    for (int pass = 0; pass < 2; ++pass) TransferSerialSlot(&server->slots[0], server->modeFlags, server->clock);
  }
}

uint8_t GetPendingRequest(CommServer* server, uint16_t* slotNumber) {
  *slotNumber = 0;
  for (;;) {
    CommClientSlot* s = nullptr;
    for (CommClientSlot& c : server->slots) {
      if ((c.flags & (Z8CS_IN_USE | Z8CS_READY)) == (Z8CS_IN_USE | Z8CS_READY)) {
        s = &c;
        break;
      }
    }
    if (!s) return 0;
    const uint8_t* f = s->receive;
    uint8_t kind;
    if (s->received >= 5 && f[0] == 'Z' && f[1] == '8' && Be16(f + 2) != 0) {
      kind = f[4];
    } else {
      kind = (s->flags & Z8CS_SERIAL) ? Z8RK_SERIAL_OTHER : Z8RK_TCP_OTHER;
    }
    if ((server->modeFlags & Z8_MODE_MODBUS_ONLY) && kind != Z8RK_TCP_OTHER && kind != Z8RK_SERIAL_OTHER) {
      ClearServedRequest(s);  // a Modbus port takes no workbench requests
      continue;
    }
    if (kind == Z8RK_FILE) {
      ServeFileTransfer(server, s);
      ClearServedRequest(s);
      continue;
    }
    if (kind == Z8RK_CHECK) {
      ServeCheck(s);
      ClearServedRequest(s);
      continue;
    }
    *slotNumber = s->number;
    return kind;
  }
}
