// The single instance (an abstract stream socket per named mutex) and the
// remote command (an abstract datagram socket per window class), both named
// by the rule of the named objects, so that CORVANE_IPC_NAMESPACE keeps runs
// apart. An abstract socket is no file: the kernel drops its name with the
// process that holds it, whatever way that process ends, and nothing that
// another user or an earlier run left behind can stand in its way.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rt/host.h"

namespace {

std::string AbstractName(const std::string& name) { return "corvane." + NamedObjectName(name); }

bool AbstractAddress(const std::string& objectName, sockaddr_un* addr, socklen_t* length) {
  std::string name = AbstractName(objectName);
  if (name.size() + 1 > sizeof addr->sun_path) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::string NamedObjectName(const std::string& name) {
  std::string out;
  if (const char* ns = std::getenv("CORVANE_IPC_NAMESPACE"); ns && *ns) out = std::string(ns) + ".";
  for (char c : name) out += c == '\\' || c == '/' ? '_' : c;
  return out;
}

InstanceLock::~InstanceLock() { Release(); }

std::string InstanceLock::SocketName(const std::string& mutexName) { return "@" + AbstractName(mutexName); }

bool InstanceLock::Acquire(const std::string& mutexName) {
  Release();
  failure_.clear();
  const std::string shown = SocketName(mutexName);
  sockaddr_un addr{};
  socklen_t length = 0;
  if (!AbstractAddress(mutexName, &addr, &length)) {
    failure_ = shown + ": " + std::strerror(ENAMETOOLONG);
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure_ = shown + ": " + std::strerror(errno);
    return false;
  }
  // Listening, the name shows in the system's list of listening sockets
  // ("ss -xl"), where scripts look for a running runtime.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, 1) != 0) {
    int error = errno;
    ::close(fd);
    if (error != EADDRINUSE) failure_ = shown + ": " + std::strerror(error);
    return false;
  }
  fd_ = fd;
  return true;
}

void InstanceLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RemoteCommandReceiver::~RemoteCommandReceiver() { Close(); }

bool RemoteCommandReceiver::Open(const std::string& windowClass) {
  Close();
  sockaddr_un addr{};
  socklen_t length = 0;
  if (!AbstractAddress(windowClass, &addr, &length)) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void RemoteCommandReceiver::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RemoteCommandReceiver::Receive(uint32_t* message, uint32_t* wParam, uint32_t* lParam) {
  if (fd_ < 0) return false;
  for (;;) {
    uint8_t b[16];
    ssize_t n = ::recv(fd_, b, sizeof b, MSG_TRUNC);
    if (n < 0) return false;
    if (n != 12) continue;  // a datagram of another size is no message
    *message = GetLe32(b);
    *wParam = GetLe32(b + 4);
    *lParam = GetLe32(b + 8);
    return true;
  }
}

bool SendRemoteCommand(const std::string& windowClass, uint32_t message, uint32_t wParam, uint32_t lParam) {
  sockaddr_un addr{};
  socklen_t length = 0;
  if (!AbstractAddress(windowClass, &addr, &length)) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  uint8_t b[12];
  PutLe32(b, message);
  PutLe32(b + 4, wParam);
  PutLe32(b + 8, lParam);
  bool ok = ::sendto(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&addr), length) == sizeof b;
  ::close(fd);
  return ok;
}
