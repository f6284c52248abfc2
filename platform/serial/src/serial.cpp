// COM ports over termios, with the process-side table of open ports.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// Keeps open terminal devices in a fixed table and hands out numbers that name a slot and its
// generation. ComOpen sets a device up in raw mode and fills the first free slot; ComClose empties
// the slot and moves its generation on. The other calls on a handle look up the descriptor first,
// so a closed handle fails there and reaches no device.
constexpr uint32_t kSlots = 256;
constexpr uint32_t kGenerations = 0x7FFF;

struct Slot {
  int fd = -1;
  uint16_t generation = 1;
};

std::mutex g_lock;
Slot g_slots[kSlots];

// The low half is the slot plus one, so it is never 0; slot 0 in generation 1 gives 0x00010001.
uint32_t Handle(uint32_t slot) { return static_cast<uint32_t>(g_slots[slot].generation) << 16 | (slot + 1); }

// The descriptor of a live handle, or -1 (with the lock held).
int FdLocked(uint32_t handle) {
  // A low half of 0 wraps round to 0xFFFFFFFF here and fails the range check below.
  uint32_t slot = (handle & 0xFFFFu) - 1;
  if (handle == 0 || slot >= kSlots) return -1;
  if (g_slots[slot].fd < 0 || Handle(slot) != handle) return -1;
  return g_slots[slot].fd;
}

int Fd(uint32_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  return FdLocked(handle);
}

int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::string ComDevicePath(unsigned n) {
  std::string var = "CORVANE_COM" + std::to_string(n);
  const char* env = std::getenv(var.c_str());
  if (env && *env) return env;
  return "/dev/ttyS" + std::to_string(n == 0 ? 0 : n - 1);
}

uint32_t ComOpen(const std::string& devicePath) {
  // O_NONBLOCK makes a full output queue answer EAGAIN, which the wait in ComWrite relies on.
  int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  // Not shared: a lock on the device stands for the exclusive open, since the
  // terminal's own exclusive mode does not hold against a privileged user.
  termios tio{};
  // The lock comes before any change of settings, so a refused second open leaves the holder's
  // line as it was.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::tcgetattr(fd, &tio) != 0) {
    ::close(fd);
    return 0;
  }
  (void)::ioctl(fd, TIOCEXCL);
  // A COM port moves bytes as they are: no line editing, echo or translation.
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    ::close(fd);
    return 0;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  for (uint32_t s = 0; s < kSlots; ++s) {
    if (g_slots[s].fd >= 0) continue;
    g_slots[s].fd = fd;
    return Handle(s);
  }
  ::close(fd);
  return 0;
}

bool ComValid(uint32_t handle) { return Fd(handle) >= 0; }

void ComClose(uint32_t handle) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    fd = FdLocked(handle);
    if (fd < 0) return;
    Slot& slot = g_slots[(handle & 0xFFFFu) - 1];
    // The slot is emptied before the descriptor is closed, since the system may give the same
    // number to the next open.
    slot.fd = -1;
    // Runs from 1 to 0x7FFF and back to 1 (0x7FFF % 0x7FFF + 1), never 0.
    slot.generation = static_cast<uint16_t>(slot.generation % kGenerations + 1);
  }
  ::close(fd);
}

bool ComGetSettings(uint32_t handle, termios* settings) {
  int fd = Fd(handle);
  return fd >= 0 && ::tcgetattr(fd, settings) == 0;
}

bool ComSetSettings(uint32_t handle, const termios& settings) {
  int fd = Fd(handle);
  return fd >= 0 && ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

int ComQueued(uint32_t handle) {
  int fd = Fd(handle);
  int n = 0;
  if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

int ComRead(uint32_t handle, uint8_t* buffer, int n) {
  int fd = Fd(handle);
  if (fd < 0 || n <= 0) return 0;
  ssize_t got = ::read(fd, buffer, static_cast<size_t>(n));
  return got > 0 ? static_cast<int>(got) : 0;
}

int ComWrite(uint32_t handle, const uint8_t* buffer, int n, int timeoutMs) {
  int fd = Fd(handle);
  if (fd < 0) return -1;
  int done = 0;
  // One deadline covers all partial writes; with a time-out of 0 one write is still tried.
  int64_t deadline = NowMs() + timeoutMs;
  while (done < n) {
    ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
    if (w > 0) {
      done += static_cast<int>(w);
      continue;
    }
    // A hard error after some bytes went out answers their count, not -1.
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return done > 0 ? done : -1;
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    (void)::poll(&p, 1, static_cast<int>(left));
  }
  return done;
}

}  // namespace platform
