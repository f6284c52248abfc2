// Client slots driven as their user drives them: a listening socket, one
// accepted client in slot 1, the transfer step as the pump.
#pragma once

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "workbench_client.h"
#include "z8/frames.h"
#include "z8/sockets.h"

namespace z8test {

// Trace texts seen while it lives.
class TraceLog {
 public:
  TraceLog() {
    Lines().clear();
    SetTraceSink([](const char* text) { Lines().push_back(text); });
  }
  ~TraceLog() { SetTraceSink(nullptr); }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : Lines()) n += l == text;
    return n;
  }
};

inline std::vector<uint8_t> ReceivedFrame(const CommClientSlot& s) {
  return std::vector<uint8_t>(s.receive, s.receive + s.received);
}

inline int64_t MonoMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs `step` until `done` holds or `ms` pass; answers whether it held. The
// step runs at least once and once more after the deadline, so a busy
// machine that leaves the test waiting only makes the wait longer.
template <class Step, class Done>
bool PollUntil(Step step, Done done, int ms) {
  int64_t end = MonoMs() + ms;
  for (;;) {
    step();
    if (done()) return true;
    if (MonoMs() >= end) return false;
    ::usleep(1000);
  }
}

// Runs `step` until the slot holds a ready frame or `ms` pass.
template <class Step>
bool PollUntilReady(Step step, const CommClientSlot& slot, int ms) {
  return PollUntil(step, [&slot] { return (slot.flags & Z8CS_READY) != 0; }, ms);
}

// Runs `step` for `ms`, at least once (lets bytes in flight arrive).
template <class Step>
void PollFor(Step step, int ms) {
  int64_t end = MonoMs() + ms;
  do {
    step();
    ::usleep(1000);
  } while (MonoMs() < end);
}

struct TcpSlotRig {
  std::unique_ptr<CommClientSlot[]> slots{new CommClientSlot[Z8_COMM_SLOTS]};
  uint32_t listener = Z8_NO_SOCKET;
  WorkbenchClient client;
  uint32_t mode = 0;
  uint32_t clock = 0;

  explicit TcpSlotRig(uint32_t modeFlags = 0) : mode(modeFlags) {
    for (uint32_t i = 0; i < Z8_COMM_SLOTS; ++i) ClearClientSlot(&slots[i]);
    uint16_t port = FreeTcpPort();
    if (OpenServerSocket(port, 8, &listener) != 0) return;
    if (!client.Connect(port)) return;
    int fd = -1;
    for (int i = 0; i < 200 && fd < 0; ++i) {
      fd = ::accept4(SocketFd(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) ::usleep(5000);
    }
    CommClientSlot& s = slots[0];
    s.number = 1;
    s.flags = static_cast<uint16_t>(Z8CS_IN_USE | Z8CS_TCP | (mode & Z8_MODE_BYTEWISE));
    s.socket = SocketAdd(fd);
  }
  ~TcpSlotRig() {
    for (uint32_t i = 0; i < Z8_COMM_SLOTS; ++i) HardCloseSlot(&slots[i]);
    SocketHardClose(listener);
  }
  CommClientSlot& slot() { return slots[0]; }
  void Step() { TransferTcpSlots(slots.get(), mode, clock); }
  Pump AsPump() {
    return [this] { Step(); };
  }
  bool WaitReady(int ms = 2000) { return PollUntilReady([this] { Step(); }, slot(), ms); }
  void PumpFor(int ms) { PollFor([this] { Step(); }, ms); }
  template <class Done>
  bool PumpUntil(Done done, int ms = 5000) {
    return PollUntil([this] { Step(); }, done, ms);
  }
  // Bytes the peer sent that slot 1 has not read yet.
  int Unread() {
    int n = 0;
    return ::ioctl(SocketFd(slot().socket), FIONREAD, &n) == 0 ? n : -1;
  }
};

}  // namespace z8test
