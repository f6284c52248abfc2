// The carriers of the Modbus client: TCP, UDP, and a serial line in RTU or
// ASCII. Each only opens, moves bytes and closes; none waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "modbus_internal.h"
#include "z8/frames.h"
#include "z8/sockets.h"

namespace z8mb {
namespace {

// A network connection keeps the peer's address in the (otherwise unused)
// serial record: word 0 the IPv4 address, word 1 the port, network order.
uint32_t& PeerAddress(ModbusConnection* c) { return c->serialPort[0]; }
uint32_t& PeerPort(ModbusConnection* c) { return c->serialPort[1]; }

SerialPort* Port(ModbusConnection* c) { return reinterpret_cast<SerialPort*>(c->serialPort); }

void CloseSocket(ModbusConnection* c) {
  if (c->socket != Z8_MODBUS_NO_SOCKET) SocketHardClose(c->socket);
  c->socket = Z8_MODBUS_NO_SOCKET;
}

// ---- TCP --------------------------------------------------------------------

int TcpOpen(ModbusConnection* c, const char* host, uint16_t port) {
  uint32_t s = Z8_NO_SOCKET;
  uint8_t pending = 0;
  const int r = ConnectTcpClient(host, port, &s, &pending);
  if (r == Z8_CONNECT_NAME_PENDING) return kOpenNamePending;
  if (r != 0) return -1;
  c->socket = s;
  return pending ? 1 : 0;
}

void TcpDrain(ModbusConnection* c) {
  // What a device sent unasked (a late reply to an abandoned request) must
  // not be read as the next reply: up to 32 chunks of up to 32 bytes.
  uint8_t junk[32];
  for (int i = 0; i < 32; ++i) {
    uint8_t closed = 0;
    if (ReceiveWithTimeout(c->socket, sizeof junk, junk, &closed) == 0 || closed) break;
  }
}

int TcpSend(ModbusConnection* c) {
  int error = 0;
  int n = SocketSend(c->socket, c->frame + c->bytesDone, c->bytesExpected - c->bytesDone, &error);
  if (n >= 0) return n;
  return error == Z8_WSAEWOULDBLOCK ? 0 : -1;
}

int TcpReceive(ModbusConnection* c, uint8_t* buffer, size_t n) {
  uint8_t closed = 0;
  uint16_t got = ReceiveWithTimeout(c->socket, static_cast<uint16_t>(n), buffer, &closed);
  return closed ? -1 : got;
}

// ---- UDP --------------------------------------------------------------------

int UdpOpen(ModbusConnection* c, const char* text, uint16_t port) {
  uint32_t address = 0;
  bool namePending = false;
  uint16_t peerPort = ParseHostPort(&address, text, port, &namePending);
  if (address == 0) return namePending ? kOpenNamePending : -1;  // never a broadcast to a host that did not resolve
  uint32_t s = Z8_NO_SOCKET;
  if (OpenUdpSocket(0, &s) != 0) return -1;
  c->socket = s;
  PeerAddress(c) = address;
  PeerPort(c) = htons(peerPort);
  return 0;
}

void UdpDrain(ModbusConnection* c) {
  int fd = SocketFd(c->socket);
  uint8_t junk[Z8_MODBUS_FRAME_SIZE];
  for (int i = 0; fd >= 0 && i < 32; ++i) {
    if (recv(fd, junk, sizeof junk, MSG_DONTWAIT) < 0) break;
  }
}

int UdpSend(ModbusConnection* c) {
  int fd = SocketFd(c->socket);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = PeerAddress(c);
  to.sin_port = static_cast<in_port_t>(PeerPort(c));
  ssize_t n = sendto(fd, c->frame, c->bytesExpected, MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (n >= 0) return c->bytesExpected;  // a datagram goes whole or not at all
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

int UdpReceive(ModbusConnection* c, uint8_t* buffer, size_t n) {
  int fd = SocketFd(c->socket);
  if (fd < 0) return -1;
  for (int i = 0; i < 32; ++i) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t got = recvfrom(fd, buffer, n, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) ? 0 : -1;
    // Only the device's own datagrams count; an oversized one is no reply.
    if (from.sin_addr.s_addr != PeerAddress(c) || from.sin_port != static_cast<in_port_t>(PeerPort(c))) continue;
    if (static_cast<size_t>(got) > n) continue;
    return static_cast<int>(got);
  }
  return 0;
}

// ---- Serial line --------------------------------------------------------------

int SerialLineOpen(ModbusConnection* c, const char* text, uint16_t) {
  if (std::strncmp(text, "ASCII:", 6) == 0) {
    c->serialMode |= kSerialAscii;
    text += 6;
  } else {
    c->serialMode &= ~kSerialAscii;
  }
  return SerialOpen(Port(c), text) ? 0 : -1;
}

void SerialLineClose(ModbusConnection* c) { SerialClose(Port(c)); }

void SerialDrain(ModbusConnection* c) {
  uint8_t junk[256];
  for (int i = 0; i < 64 && SerialRead(Port(c), sizeof junk, junk) > 0; ++i) {
  }
}

int RtuSend(ModbusConnection* c) {
  uint16_t n = SerialWrite(Port(c), c->frame + c->bytesDone, static_cast<uint16_t>(c->bytesExpected - c->bytesDone));
  return n > 0 ? n : -1;
}

int AsciiSend(ModbusConnection* c) {
  // The text is made from the binary frame as it goes out.
  uint8_t text[2 * Z8_MODBUS_FRAME_SIZE + 8];
  uint16_t total = AsciiLength(c);
  uint16_t n = 0;
  for (uint16_t k = c->bytesDone; k < total; ++k) text[n++] = AsciiChar(c, k);
  uint16_t sent = SerialWrite(Port(c), text, n);
  return sent > 0 ? sent : -1;
}

int SerialReceive(ModbusConnection* c, uint8_t* buffer, size_t n) {
  return SerialRead(Port(c), static_cast<uint16_t>(n), buffer);
}

constexpr CarrierOps kTcp = {&TcpOpen, &CloseSocket, &TcpDrain, &TcpSend, &TcpReceive};
constexpr CarrierOps kUdp = {&UdpOpen, &CloseSocket, &UdpDrain, &UdpSend, &UdpReceive};
constexpr CarrierOps kRtu = {&SerialLineOpen, &SerialLineClose, &SerialDrain, &RtuSend, &SerialReceive};
constexpr CarrierOps kAscii = {&SerialLineOpen, &SerialLineClose, &SerialDrain, &AsciiSend, &SerialReceive};

}  // namespace

const CarrierOps& OpsOf(Carrier carrier) {
  switch (carrier) {
    case Carrier::Udp: return kUdp;
    case Carrier::Rtu: return kRtu;
    case Carrier::Ascii: return kAscii;
    default: return kTcp;
  }
}

}  // namespace z8mb
