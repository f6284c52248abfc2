/*
 * Plays the client side of a framed protocol over loopback sockets. Connect opens a non-blocking
 * socket, Send puts a four-byte header before a payload, ReadFrame reads a reply by the length in
 * its header, and Request joins the two. Waiting goes through WaitFor, which turns a deadline into
 * polls and runs the pump, if there is one, before each of them. The free functions build request
 * payloads, read single values through the monitoring request, send discovery datagrams and find a
 * free port.
 */
#include "workbench_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace z8test {

namespace {

int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Waits for `events` on `fd` until `deadline`, pumping the server between
// short polls. True when ready.
bool WaitFor(int fd, short events, int64_t deadline, const Pump& pump) {
  // At least one poll happens even when the deadline has passed, so a timeout of 0 still finds
  // data that is ready.
  for (int round = 0;; ++round) {
    if (pump) pump();
    pollfd p{fd, events, 0};
    // A pumped server answers within a few passes: look again at once for a
    // while, then in short slices so a long wait costs little.
    int slice = pump ? (round < 200 ? 0 : 1) : static_cast<int>(deadline - NowMs());
    if (slice < 0) slice = 0;
    // An error or hang-up also sets revents, so true means only that the next socket call has
    // something to report; the caller learns the outcome from that call.
    if (::poll(&p, 1, slice) > 0 && p.revents) return true;
    if (NowMs() >= deadline) return false;
  }
}

}  // namespace

WorkbenchClient::~WorkbenchClient() { Close(); }

bool WorkbenchClient::Connect(uint16_t port, int timeoutMs, const Pump& pump) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  sockaddr_in a = Loopback(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    if (errno != EINPROGRESS || !WaitFor(fd_, POLLOUT, NowMs() + timeoutMs, pump)) {
      Close();
      return false;
    }
    // Being writable says only that the connection attempt is over; SO_ERROR says whether it
    // succeeded.
    int err = 0;
    socklen_t len = sizeof(err);
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      Close();
      return false;
    }
  }
  return true;
}

void WorkbenchClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void WorkbenchClient::Reset() {
  if (fd_ < 0) return;
  // Linger on with time 0 makes close drop unsent data and send a reset instead of an orderly end.
  linger lg{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  Close();
}

bool WorkbenchClient::SendRaw(const Bytes& bytes) {
  size_t done = 0;
  int64_t deadline = NowMs() + 5000;
  while (fd_ >= 0 && done < bytes.size()) {
    // Without MSG_NOSIGNAL, a write to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the test process.
    ssize_t w = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // No pump runs during this wait, so a server polled on the same thread cannot drain the
      // socket here; what is sent to it must fit the socket buffers.
      if (!WaitFor(fd_, POLLOUT, deadline, nullptr)) return false;
    } else {
      return false;
    }
  }
  return done == bytes.size();
}

bool WorkbenchClient::Send(const Bytes& payload) {
  // The length goes high byte first and counts the payload alone: 300 bytes give 0x01, 0x2C. It
  // has 16 bits, so a payload may have at most 65535 bytes.
  Bytes f = {'Z', '8', static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  return SendRaw(f);
}

Bytes WorkbenchClient::ReadRaw(size_t n, int timeoutMs, const Pump& pump) {
  Bytes out;
  int64_t deadline = NowMs() + timeoutMs;
  while (fd_ >= 0 && out.size() < n) {
    if (!WaitFor(fd_, POLLIN, deadline, pump)) break;
    uint8_t buf[65536];
    size_t want = n - out.size() < sizeof(buf) ? n - out.size() : sizeof(buf);
    ssize_t r = ::recv(fd_, buf, want, MSG_DONTWAIT);
    if (r > 0) {
      out.insert(out.end(), buf, buf + r);
    } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      break;
    }
  }
  return out;
}

Bytes WorkbenchClient::ReadFrame(int timeoutMs, const Pump& pump) {
  int64_t deadline = NowMs() + timeoutMs;
  Bytes head = ReadRaw(4, timeoutMs, pump);
  if (head.size() < 4) return {};
  size_t len = static_cast<size_t>(head[2] << 8 | head[3]);
  // Header and body share one time limit: if the header took 1500 of 2000 ms, the body gets 500.
  int left = static_cast<int>(deadline - NowMs());
  Bytes body = ReadRaw(len, left > 0 ? left : 0, pump);
  // The bytes read so far are gone, so after an empty answer here the stream no longer stands at
  // the start of a frame.
  if (body.size() < len) return {};
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

Bytes WorkbenchClient::Request(const Bytes& payload, int timeoutMs, const Pump& pump) {
  if (!Send(payload)) return {};
  return ReadFrame(timeoutMs, pump);
}

PeerEnd WorkbenchClient::WaitEnd(int timeoutMs, const Pump& pump) {
  int64_t deadline = NowMs() + timeoutMs;
  while (fd_ >= 0) {
    if (!WaitFor(fd_, POLLIN, deadline, pump)) return PeerEnd::kOpen;
    uint8_t buf[4096];
    ssize_t r = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
    if (r == 0) return PeerEnd::kClosed;
    if (r < 0 && errno == ECONNRESET) return PeerEnd::kReset;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return PeerEnd::kClosed;
  }
  return PeerEnd::kClosed;
}

std::string Discover(const std::string& text, uint16_t port, int timeoutMs, const Pump& pump) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in a = Loopback(port);
  std::string answer;
  if (::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
          static_cast<ssize_t>(text.size()) &&
      WaitFor(fd, POLLIN, NowMs() + timeoutMs, pump)) {
    char buf[512];
    ssize_t r = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (r > 0) answer.assign(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return answer;
}

Bytes Kind1(uint8_t tag, uint8_t code, const Bytes& data) {
  Bytes p = {1, tag, code, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

Bytes Kind19(uint8_t sub, const Bytes& data) {
  Bytes p = {19, sub};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

Bytes Text0(const std::string& text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

uint16_t FreeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port, which getsockname then reports; the result is 0 if
  // a step fails.
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

namespace {

// The value of one monitoring sub-request `code` for `index`: its last
// `width` bytes, high byte first; empty when no answer came.
Bytes ReadValue(WorkbenchClient& wb, uint8_t code, uint16_t index, size_t width) {
  Bytes reply = wb.Request(Kind1(0x31, 2, {1, code, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)}));
  // The reply still has its 4-byte frame header, so reply[6] is the third payload byte; it must be
  // 0 for a value to be taken.
  if (reply.size() < 9 + width || reply[6] != 0) return {};
  return Bytes(reply.end() - static_cast<std::ptrdiff_t>(width), reply.end());
}

}  // namespace

int64_t ReadDint(WorkbenchClient& wb, uint16_t index) {
  Bytes v = ReadValue(wb, 11, index, 4);
  if (v.empty()) return -1;
  // Going through uint32_t keeps the result apart from the failure value: a DINT of -1 comes back
  // as 4294967295.
  return static_cast<int64_t>(static_cast<uint32_t>(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3]);
}

bool ReadLreal(WorkbenchClient& wb, uint16_t index, double* value) {
  Bytes v = ReadValue(wb, 12, index, 8);
  if (v.empty()) return false;
  uint64_t bits = 0;
  for (uint8_t b : v) bits = bits << 8 | b;
  std::memcpy(value, &bits, sizeof bits);
  return true;
}

}  // namespace z8test
