// The socket functions the kernel and the library share: non-blocking,
// polled with a zero time-out, errors as the Windows socket numbers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/resolver.h"
#include "z8/sockets.h"

namespace {

// Pairs an errno value with the Windows number reported for it. EAGAIN and EINPROGRESS share
// 10035, so an empty read and a connect still under way look alike to callers, and EPIPE shares
// 10058 with ESHUTDOWN.
struct ErrorName {
  int err;
  int wsa;
};

// The Windows socket numbers of the errors a socket call can give.
constexpr ErrorName kErrors[] = {
    {EAGAIN, 10035},       {EINPROGRESS, 10035},   {EALREADY, 10037},     {EINTR, 10004},
    {EBADF, 10009},        {EACCES, 10013},        {EFAULT, 10014},       {EINVAL, 10022},
    {EMFILE, 10024},       {ENOTSOCK, 10038},      {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},     {ECONNABORTED, 10053}, {ECONNRESET, 10054},
    {ENOBUFS, 10055},      {EISCONN, 10056},       {ENOTCONN, 10057},     {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},  {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
    {EPIPE, 10058},
};

// Set by the first server that opens. The atomic exchange lets one caller print even when two
// servers open at the same moment.
std::atomic<bool> g_serverNamePrinted{false};
constexpr uint32_t kOwnNameWaitMs = 100;

// Non-blocking from creation, so that connect, accept and receive return at once instead of
// holding up the caller. The close-on-exec flag keeps the descriptor out of programs the process
// starts.
int NewSocket(int type) { return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// Takes a descriptor into the table; closes it when the table is full.
uint32_t Adopt(int fd) {
  // On success the table owns the descriptor, and it is closed through SocketHardClose with the
  // handle. On failure it is closed here, so callers must not close it again.
  uint32_t h = SocketAdd(fd);
  if (h == Z8_NO_SOCKET && fd >= 0) ::close(fd);
  return h;
}

// Takes the port in host byte order; the address covers every local IPv4 interface.
sockaddr_in AnyAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  return a;
}

void PrintServerName() {
  if (g_serverNamePrinted.exchange(true)) return;
  char name[256] = {0};
  if (::gethostname(name, sizeof(name) - 1) != 0) name[0] = 0;
  // The first server opens at start-up, off every cycle; the machine's own
  // name is known at once where it is known at all, and a name service
  // that keeps it waiting only leaves the address unknown.
  uint32_t address = 0;
  (void)platform::resolver::LookupWithin(name, &address, kOwnNameWaitMs);
  // The bytes are printed in memory order, which is the dotted order for an address kept in
  // network byte order. When the lookup gives nothing the address stays zero and prints as
  // 0.0.0.0.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
  StdoutPrintf("Server name:     %s\n", name);
  StdoutPrintf("Server address:  %u.%u.%u.%u\n", b[0], b[1], b[2], b[3]);
}

}  // namespace

// Zero stays zero, a listed errno gives its Windows number, and an unlisted one is moved into the
// 10000 range: errno 2 becomes 10002.
int SocketErrorNumber(int err) {
  if (err == EWOULDBLOCK) return Z8_WSAEWOULDBLOCK;
  for (const ErrorName& e : kErrors) {
    if (e.err == err) return e.wsa;
  }
  return err == 0 ? 0 : 10000 + err;
}

// Reads errno, so it must be called straight after the failing call, before another call can
// overwrite it.
int SocketLastError() { return SocketErrorNumber(errno); }

// Returns the subset of the wanted bits that holds now, 0 when none does, or -1 when the handle is
// not live or the poll itself fails. It does not wait.
int SocketPoll(uint32_t handle, uint8_t wanted) {
  int fd = SocketFd(handle);
  if (fd < 0) return -1;
  pollfd p{fd, 0, 0};
  if (wanted & Z8_POLL_READ) p.events |= POLLIN;
  // An exception request also asks for POLLOUT, because the end of a connect attempt, good or bad,
  // shows up there.
  if (wanted & (Z8_POLL_WRITE | Z8_POLL_EXCEPT)) p.events |= POLLOUT;
  if (wanted & Z8_POLL_EXCEPT) p.events |= POLLPRI;
  if (::poll(&p, 1, 0) < 0) return -1;
  int result = 0;
  int soError = 0;
  socklen_t len = sizeof(soError);
  // Reading SO_ERROR also clears it in the kernel, so this is the one chance to learn why a
  // connect failed; the value is handed on through errno below.
  if (p.revents & (POLLOUT | POLLERR)) (void)::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
  bool failed = soError != 0 || (p.revents & POLLERR) != 0;
  // A hang-up or an error counts as readable, so that the caller goes on to receive and finds out
  // there that the connection has ended.
  if ((wanted & Z8_POLL_READ) && (p.revents & (POLLIN | POLLHUP | POLLERR))) result |= Z8_POLL_READ;
  // A failed connect: Linux shows the socket writable, the system reports an exception.
  if ((wanted & Z8_POLL_WRITE) && (p.revents & POLLOUT) && !failed) result |= Z8_POLL_WRITE;
  if ((wanted & Z8_POLL_EXCEPT) && (failed || (p.revents & POLLPRI))) result |= Z8_POLL_EXCEPT;
  // Leaves the reason for SocketLastError, even though the poll itself succeeded.
  if (soError != 0) errno = soError;
  return result;
}

// Returns the number of bytes taken, which can be less than n; the caller has to send the rest. On
// failure it returns -1 with the Windows number in *error, and a full send buffer gives 10035,
// meaning try again later.
int SocketSend(uint32_t handle, const void* data, int n, int* error) {
  *error = 0;
  int fd = SocketFd(handle);
  if (fd < 0) {
    *error = 10038;
    return -1;
  }
  // MSG_NOSIGNAL makes a write to a closed connection return EPIPE instead of raising SIGPIPE,
  // which would by default end the process.
  ssize_t sent = ::send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    *error = SocketLastError();
    return -1;
  }
  return static_cast<int>(sent);
}

// A result of 0 has two meanings, told apart by *closed: 0 means nothing has arrived yet, 1 means
// the peer has finished, the receive failed or the handle is not live. The socket itself is left
// open for the caller to close.
uint16_t ReceiveWithTimeout(uint32_t handle, uint16_t wanted, uint8_t* buffer, uint8_t* closed) {
  *closed = 0;
  int fd = SocketFd(handle);
  if (fd < 0) {
    *closed = 1;
    return 0;
  }
  // A receive of zero bytes would return 0 and be taken below for the end of the stream, so this
  // case only checks that the descriptor can be polled.
  if (wanted == 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) *closed = 1;
    return 0;
  }
  // A read that does not wait answers what a zero-time-out poll followed by
  // a read would, in one call.
  ssize_t n = ::recv(fd, buffer, wanted, MSG_DONTWAIT);
  if (n > 0) return static_cast<uint16_t>(n);
  if (n == 0 || SocketLastError() != Z8_WSAEWOULDBLOCK) *closed = 1;
  return 0;
}

// Returns 0 with the listener in *socket, or 1 with *socket left at Z8_NO_SOCKET and the
// descriptor closed.
int OpenServerSocket(uint16_t port, int backlog, uint32_t* socket) {
  *socket = Z8_NO_SOCKET;
  int fd = NewSocket(SOCK_STREAM);
  if (fd < 0) return 1;
  // A restarted runtime binds its ports again at once.
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = AnyAddress(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return 1;
  }
  uint32_t h = Adopt(fd);
  if (h == Z8_NO_SOCKET) return 1;
  *socket = h;
  PrintServerName();
  StdoutPrintf("Server port:     %u\n", port);
  return 0;
}

// Has three outcomes besides failure. Z8_CONNECT_NAME_PENDING means no socket exists yet and the
// call is to be repeated; 0 with *pending 1 means the handle is valid but the connect is still
// running, and SocketPoll tells how it ends; 0 with *pending 0 means connected.
int ConnectTcpClient(const char* host, uint16_t port, uint32_t* socket, uint8_t* pending) {
  *socket = Z8_NO_SOCKET;
  *pending = 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  switch (LookupHost(host, &a.sin_addr.s_addr)) {
    case Z8_HOST_RESOLVED: break;
    case Z8_HOST_PENDING: return Z8_CONNECT_NAME_PENDING;
    default: return 1;
  }
  int fd = NewSocket(SOCK_STREAM);
  if (fd < 0) return 1;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  // A non-blocking connect normally fails with EINPROGRESS, which maps to the would-block number;
  // other errors end the attempt.
  if (r != 0 && SocketLastError() != Z8_WSAEWOULDBLOCK) {
    ::close(fd);
    return 1;
  }
  uint32_t h = Adopt(fd);
  if (h == Z8_NO_SOCKET) return 1;
  *socket = h;
  *pending = r == 0 ? 0 : 1;
  return 0;
}

// Port 0 skips the bind, and the system then picks a local port at the first send.
int OpenUdpSocket(uint16_t port, uint32_t* socket) {
  *socket = Z8_NO_SOCKET;
  int fd = NewSocket(SOCK_DGRAM);
  if (fd < 0) return 1;
  if (port != 0) {
    sockaddr_in a = AnyAddress(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(fd);
      return 1;
    }
  }
  uint32_t h = Adopt(fd);
  if (h == Z8_NO_SOCKET) return 1;
  *socket = h;
  return 0;
}

Z8HostLookup LookupHost(const char* host, uint32_t* address) {
  switch (platform::resolver::Lookup(host, address)) {
    case platform::resolver::Answer::kResolved: return Z8_HOST_RESOLVED;
    case platform::resolver::Answer::kPending: return Z8_HOST_PENDING;
    default: return Z8_HOST_FAILED;
  }
}

// False covers both a failed name and one still being looked up; callers that need the difference
// use LookupHost.
bool ResolveHost(const char* host, uint32_t* address) { return LookupHost(host, address) == Z8_HOST_RESOLVED; }

// Splits "host:port" and looks up the host: "plc1:502" gives port 502, "plc1" gives defaultPort. A
// port above 65535 returns 0 without a lookup. The returned port says nothing about the name, so
// the caller has to look at *address and *namePending.
uint16_t ParseHostPort(uint32_t* address, const char* text, uint16_t defaultPort, bool* namePending) {
  *address = 0;
  if (namePending) *namePending = false;
  if (!text) return defaultPort;
  size_t len = ::strnlen(text, 64);
  // Only text shorter than 64 characters is split, so the host part and its terminator fit into
  // the 64-byte buffer.
  const char* colon = len < 64 ? std::strchr(text, ':') : nullptr;
  char host[64];
  uint16_t port = defaultPort;
  if (colon) {
    std::memcpy(host, text, static_cast<size_t>(colon - text));
    host[colon - text] = 0;
    unsigned long p = std::strtoul(colon + 1, nullptr, 10);
    if (p > 65535) return 0;
    port = static_cast<uint16_t>(p);
    text = host;
  }
  if (LookupHost(text, address) == Z8_HOST_PENDING && namePending) *namePending = true;
  return port;
}

// Returns Z8_NO_SOCKET both when no client is waiting and when accepting fails, so it can be
// polled each cycle.
uint32_t AcceptTcpClient(uint32_t listener) {
  int fd = SocketFd(listener);
  if (fd < 0) return Z8_NO_SOCKET;
  int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client < 0) return Z8_NO_SOCKET;
  // Sends small packets at once instead of holding them back to be merged with later data.
  int one = 1;
  (void)::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return Adopt(client);
}
