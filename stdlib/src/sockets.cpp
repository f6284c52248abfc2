// Socket functions: TCP listen, accept, connect, test, send, receive and
// close, and UDP sockets with 16-byte address arrays. No function waits.
//
// The application's DINT is the handle of the kernel's socket table (-1:
// none), never a descriptor; a socket counts only while a resource entry of
// kind 4 holds it. TCP errors other than "would block" end in a hard close
// (the peer sees a reset).
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "resource_entries.h"
#include "platform/log.h"
#include "stdlib_internal.h"
#include "z8/sockets.h"

namespace z8std {
namespace {

constexpr int32_t kNone = -1;
constexpr unsigned kAddressBytes = 16;

void ReleaseSocket(Z8STR_DBTABLE*, Z8Resource* entry) { SocketHardClose(entry->handle); }

// The application's close hard-closes what it left open.
void InstallRelease() {
  static std::once_flag installed;
  std::call_once(installed, [] { VmSetResourceRelease(Z8RES_SOCKET, &ReleaseSocket); });
}

// A registered socket other than -1, or null.
Z8Resource* Registered(Z8STR_DBTABLE* db, int32_t s) {
  if (s == kNone) return nullptr;
  return FindResource(db, static_cast<uint32_t>(s), Z8RES_SOCKET);
}

// Keeps a new socket in a free entry (taken before the socket was made).
int32_t Register(Z8Resource* entry, uint32_t socket) {
  *entry = Z8Resource{socket, 0, 1, Z8RES_SOCKET};
  return static_cast<int32_t>(socket);
}

void HardClose(Z8Resource* e) {
  SocketHardClose(e->handle);
  *e = Z8Resource{};
}

uint32_t Listen(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  InstallRelease();
  Z8Resource* e = FreeResource(db);
  uint32_t s = Z8_NO_SOCKET;
  int32_t r = kNone;
  if (e && OpenServerSocket(static_cast<uint16_t>(a.u32(1)), static_cast<uint16_t>(a.u32(2)), &s) == 0) {
    r = Register(e, s);
  }
  a.setDint(0, r);
  return 1;
}

uint32_t Accept(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8Resource* e = FreeResource(db);
  int32_t r = kNone;
  if (e && Registered(db, a.dint(1))) {
    uint32_t s = AcceptTcpClient(static_cast<uint32_t>(a.dint(1)));
    if (s != Z8_NO_SOCKET) r = Register(e, s);
  }
  a.setDint(0, r);
  return 1;
}

std::string HostOf(const Z8String* s) {
  StrText t = TextOf(s);
  return std::string(t.p, strnlen(t.p, t.n));
}

uint32_t Connect(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  InstallRelease();
  Z8Resource* e = FreeResource(db);
  uint32_t s = Z8_NO_SOCKET;
  uint8_t pending = 0;
  int32_t r = kNone;
  if (e && ConnectTcpClient(HostOf(a.str(1)).c_str(), static_cast<uint16_t>(a.u32(2)), &s, &pending) == 0) {
    r = Register(e, s);
  }
  a.setDint(0, r);
  return 1;
}

// TRUE when writable without error; an error hard-closes; FALSE while the
// connection is still pending.
uint32_t Connected(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8Resource* e = Registered(db, a.dint(1));
  bool ok = false;
  if (e) {
    int p = SocketPoll(e->handle, Z8_POLL_WRITE | Z8_POLL_EXCEPT);
    if (p < 0 || (p & Z8_POLL_EXCEPT)) HardClose(e);
    else ok = (p & Z8_POLL_WRITE) != 0;
  }
  a.setBool(0, ok);
  return 1;
}

uint32_t Valid(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setBool(0, Registered(db, a.dint(1)) != nullptr);
  return 1;
}

uint32_t Close(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  int32_t s = a.dint(1);
  Z8Resource* e = FindResource(db, static_cast<uint32_t>(s), Z8RES_SOCKET);
  if (e && s == kNone) *e = Z8Resource{};
  else if (e) HardClose(e);
  a.setBool(0, e != nullptr);
  return 1;
}

// One send; would-block gives 0, any other error hard-closes and gives 0.
int32_t Send(Z8Resource* e, const void* data, uint32_t n) {
  if (!e || n == 0) return 0;
  int error = 0;
  int sent = SocketSend(e->handle, data, static_cast<int>(n), &error);
  if (sent >= 0) return sent;
  if (error != Z8_WSAEWOULDBLOCK) HardClose(e);
  return 0;
}

// What has arrived, up to n bytes, without waiting; a closed connection
// hard-closes and gives 0.
int32_t Receive(Z8Resource* e, uint8_t* buffer, uint32_t n) {
  if (!e || n == 0) return 0;
  uint8_t closed = 0;
  uint16_t got = ReceiveWithTimeout(e->handle, static_cast<uint16_t>(std::min<uint32_t>(n, 65535)), buffer, &closed);
  if (got == 0 && closed) {
    HardClose(e);
    return 0;
  }
  return got;
}

// Counts of 0 or less move nothing; only their low 16 bits count.
uint32_t CountOf(int32_t count) { return count <= 0 ? 0 : static_cast<uint16_t>(count); }

uint32_t SendText(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8String* s = a.str(3);
  uint32_t n = s ? std::min<uint32_t>(CountOf(a.dint(2)), s->maxLen) : 0;
  a.setDint(0, s ? Send(Registered(db, a.dint(1)), s->text, n) : 0);
  return 1;
}

uint32_t ReceiveText(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8String* s = a.str(3);
  int32_t got = 0;
  if (s) {
    uint8_t buffer[256];
    got = Receive(Registered(db, a.dint(1)), buffer, std::min<uint32_t>(CountOf(a.dint(2)), s->maxLen));
    SetText(s, reinterpret_cast<const char*>(buffer), static_cast<uint32_t>(got));
  }
  a.setDint(0, got);
  return 1;
}

// A byte array of the call that holds its literal size, or null.
uint8_t* Bytes(const StdArgs& a, unsigned arrayWord, unsigned sizeWord) {
  uint32_t room = 0;
  auto* p = static_cast<uint8_t*>(ArrayArgAddress(a.db(), Z8TC_USINT, a.word(arrayWord), &room));
  return p && a.word(sizeWord) <= room ? p : nullptr;
}

uint32_t SendBytes(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint8_t* array = Bytes(a, 3, 4);
  uint32_t n = std::min<uint32_t>(CountOf(a.dint(2)), a.word(4));
  a.setDint(0, array ? Send(Registered(db, a.dint(1)), array, n) : 0);
  return 1;
}

uint32_t ReceiveBytes(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint8_t* array = Bytes(a, 3, 4);
  uint32_t n = std::min<uint32_t>(CountOf(a.dint(2)), a.word(4));
  a.setDint(0, array ? Receive(Registered(db, a.dint(1)), array, n) : 0);
  return 1;
}

// ---- UDP ------------------------------------------------------------------------

uint32_t UdpOpen(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  InstallRelease();
  Z8Resource* e = FreeResource(db);
  uint32_t s = Z8_NO_SOCKET;
  int32_t r = kNone;
  if (e && OpenUdpSocket(static_cast<uint16_t>(a.u32(1)), &s) == 0) r = Register(e, s);
  a.setDint(0, r);
  return 1;
}

// The address array of a UDP call; null (with the trace line) when its
// size is below 16, null when it does not fit.
uint8_t* AddressArray(const StdArgs& a, unsigned arrayWord, unsigned sizeWord) {
  if (a.word(sizeWord) < kAddressBytes) {
    TracePrintf("UDP address must be USINT[%u]", kAddressBytes);
    return nullptr;
  }
  return Bytes(a, arrayWord, sizeWord);
}

// The 16-byte socket address: u16 family 2 (little-endian), the port
// (big-endian), the four address bytes, eight zeros.
void PutAddress(uint8_t* out, uint32_t addressNet, uint16_t port) {
  std::memset(out, 0, kAddressBytes);
  out[0] = 2;
  out[2] = static_cast<uint8_t>(port >> 8);
  out[3] = static_cast<uint8_t>(port);
  std::memcpy(out + 4, &addressNet, 4);
}

bool GetAddress(const uint8_t* in, sockaddr_in* sa) {
  std::memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  std::memcpy(&sa->sin_port, in + 2, 2);
  std::memcpy(&sa->sin_addr.s_addr, in + 4, 4);
  return in[0] == 2 && in[1] == 0 && sa->sin_addr.s_addr != 0;
}

uint32_t UdpAddress(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint8_t* out = AddressArray(a, 3, 4);
  bool done = false;
  if (out) {
    uint32_t address = 0;
    uint16_t port = ParseHostPort(&address, HostOf(a.str(1)).c_str(), static_cast<uint16_t>(a.u32(2)));
    if (address != 0) {
      PutAddress(out, address, port);
      done = true;
    }
  }
  a.setBool(0, done);
  return 1;
}

bool SendTo(Z8Resource* e, const uint8_t* address, const void* data, uint32_t n) {
  sockaddr_in sa;
  int fd = e ? SocketFd(e->handle) : -1;
  if (fd < 0 || n == 0 || !GetAddress(address, &sa)) return false;
  ssize_t sent = ::sendto(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return sent == static_cast<ssize_t>(n);
}

int32_t ReceiveFrom(Z8Resource* e, uint8_t* address, uint8_t* buffer, uint32_t n) {
  int fd = e ? SocketFd(e->handle) : -1;
  if (fd < 0 || n == 0) return 0;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // A longer datagram is cut to the room given; the rest is dropped.
  ssize_t got = ::recvfrom(fd, buffer, n, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
  if (got <= 0) return 0;
  PutAddress(address, sa.sin_addr.s_addr, ntohs(sa.sin_port));
  return static_cast<int32_t>(got);
}

uint32_t UdpSendText(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint8_t* address = AddressArray(a, 3, 4);
  StrText t = TextOf(a.str(5));
  uint32_t n = std::min<uint32_t>(CountOf(a.dint(2)), t.n);
  a.setBool(0, address && SendTo(Registered(db, a.dint(1)), address, t.p, n));
  return 1;
}

uint32_t UdpSendBytes(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint8_t* address = AddressArray(a, 3, 4);
  uint8_t* array = Bytes(a, 5, 6);
  uint32_t n = std::min<uint32_t>(CountOf(a.dint(2)), a.word(6));
  a.setBool(0, address && array && SendTo(Registered(db, a.dint(1)), address, array, n));
  return 1;
}

uint32_t UdpReceiveText(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint8_t* address = AddressArray(a, 3, 4);
  Z8String* s = a.str(5);
  int32_t got = 0;
  if (address && s) {
    uint8_t buffer[256];
    got = ReceiveFrom(Registered(db, a.dint(1)), address, buffer, std::min<uint32_t>(CountOf(a.dint(2)), s->maxLen));
    SetText(s, reinterpret_cast<const char*>(buffer), static_cast<uint32_t>(got));
  }
  a.setDint(0, got);
  return 1;
}

uint32_t UdpReceiveBytes(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint8_t* address = AddressArray(a, 3, 4);
  uint8_t* array = Bytes(a, 5, 6);
  uint32_t n = std::min<uint32_t>(CountOf(a.dint(2)), a.word(6));
  a.setDint(0, address && array ? ReceiveFrom(Registered(db, a.dint(1)), address, array, n) : 0);
  return 1;
}

constexpr StdRow kRows[] = {
    {148, &Listen, "ddd"},
    {149, &Accept, "dd"},
    {153, &Connect, "dsd"},
    {154, &Connected, "bd"},
    {155, &Valid, "bd"},
    {150, &Close, "bd"},
    {151, &SendText, "ddds"},
    {152, &ReceiveText, "ddds"},
    {214, &SendBytes, "dddkk"},
    {215, &ReceiveBytes, "dddkk"},
    {183, &UdpOpen, "dd"},
    {184, &UdpAddress, "bsdkk"},
    {185, &UdpSendText, "bddkks"},
    {14, &UdpSendBytes, "bddkkkk"},
    {186, &UdpReceiveText, "dddkks"},
    {15, &UdpReceiveBytes, "dddkkkk"},
};

}  // namespace

extern const StdRowList kSocketFunctions = {kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace z8std
