// The standard output as the runtime prints on it: from any thread, never
// waiting for whoever reads it.
//
// A terminal paused with Ctrl-S, a pager at its first screen or a log
// collector that falls behind stops taking bytes; a blocking write would
// then hold the printing thread (a task thread, the supervisor, the
// slot-scan service) for as long as nobody reads. So every line goes out in
// one write that does not wait, and what the output cannot take at once is
// dropped and counted; the count goes to the log once the output takes a
// line again. No stdio stream is used: its lock would be held by a thread
// stuck in a write.
//
// How a write is made not to wait depends on what the output is:
// - a regular file (or a disk) never holds a writer: written as it is;
// - a socket: sent with MSG_DONTWAIT (and no SIGPIPE);
// - a pipe or a terminal: the file description is shared with the shell
//   and the other programs of the pipeline, so O_NONBLOCK must not be set
//   on it (they would see their writes fail). The output is opened once
//   more through /proc/self/fd/1: a description of our own on the same pipe
//   or terminal, non-blocking, that nobody else sees. A write of one line
//   (at most PIPE_BUF bytes) to a non-blocking pipe goes whole or not at
//   all, so lines from several threads never mix;
// - when that open fails (no /proc), a zero-time-out poll for room comes
//   before a write of at most PIPE_BUF bytes, one thread at a time (a thread
//   that finds another writing drops its line rather than wait).
// A pipe whose reader is gone fails the write with EPIPE; its SIGPIPE, which
// would end the program, is kept from the process.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/log.h"

namespace {

constexpr int kOut = STDOUT_FILENO;

enum class Way { kDirect, kSocket, kOwnDescription, kPollFirst };

// How the output is written to: the way, and the description of our own
// opened on a pipe or terminal.
struct Target {
  Way way;
  int fd;
  bool pipe;
};

// The descriptions of our own, one per pipe or terminal the output was seen
// on (the runtime's output never changes; a test points it elsewhere a few
// times). Never closed: a thread may still write through one while another
// finds the output changed. Each is filled before it is marked ready.
struct OwnDescription {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  std::atomic<bool> ready{false};
};
constexpr int kOwnDescriptions = 16;
OwnDescription g_own[kOwnDescriptions];
std::atomic<int> g_ownTaken{0};

std::atomic<uint64_t> g_dropped{0};
// A line that went out in part: the next one starts on a line of its own.
std::atomic<bool> g_brokenLine{false};
std::mutex g_pollFirst;

// A program started with its standard output closed would hand fd 1 to the
// first file or socket it opens, and its lines would go there (into a
// peer's connection): fd 1 is held by /dev/null from the start instead.
bool HoldClosedOutput() {
  if (::fcntl(kOut, F_GETFD) != -1 || errno != EBADF) return false;
  int fd = ::open("/dev/null", O_WRONLY);
  if (fd < 0) return false;
  if (fd != kOut) {
    ::dup2(fd, kOut);
    ::close(fd);
  }
  return true;
}
[[maybe_unused]] const bool g_outputHeld = HoldClosedOutput();

// A description of our own on the pipe or terminal `st`, non-blocking; -1
// when none can be had.
int OwnDescriptionOf(const struct stat& st) {
  const int taken = std::min(g_ownTaken.load(std::memory_order_acquire), kOwnDescriptions);
  for (int i = 0; i < taken; ++i) {
    const OwnDescription& d = g_own[i];
    if (d.ready.load(std::memory_order_acquire) && d.dev == st.st_dev && d.ino == st.st_ino) return d.fd;
  }
  int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat own {};
  if (fd >= 0 && (::fstat(fd, &own) != 0 || own.st_dev != st.st_dev || own.st_ino != st.st_ino)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return -1;
  const int slot = g_ownTaken.fetch_add(1, std::memory_order_acq_rel);
  // Out of room (the output pointed at many pipes in turn): this one is
  // used once and closed by the caller.
  if (slot >= kOwnDescriptions) return fd;
  OwnDescription& d = g_own[slot];
  d.dev = st.st_dev;
  d.ino = st.st_ino;
  d.fd = fd;
  d.ready.store(true, std::memory_order_release);
  return fd;
}

// How the output is written to now (fd 1 may have been pointed elsewhere);
// false when it is closed.
bool Current(Target* t) {
  struct stat st {};
  if (::fstat(kOut, &st) != 0) return false;
  *t = Target{Way::kDirect, kOut, S_ISFIFO(st.st_mode)};
  if (S_ISSOCK(st.st_mode)) {
    t->way = Way::kSocket;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    t->fd = OwnDescriptionOf(st);
    t->way = t->fd >= 0 ? Way::kOwnDescription : Way::kPollFirst;
    if (t->fd < 0) t->fd = kOut;
  }
  return true;
}

bool Kept(int fd) {
  for (const OwnDescription& d : g_own) {
    if (d.ready.load(std::memory_order_acquire) && d.fd == fd) return true;
  }
  return false;
}

// One write without waiting; the bytes taken, -1 when none.
ssize_t WriteOnce(const Target& t, const char* p, size_t n) {
  switch (t.way) {
    case Way::kSocket: return ::send(kOut, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Way::kDirect: return ::write(kOut, p, n);
    case Way::kOwnDescription: return ::write(t.fd, p, n);
    case Way::kPollFirst: {
      std::unique_lock<std::mutex> one(g_pollFirst, std::try_to_lock);
      if (!one.owns_lock()) return -1;
      pollfd pf{kOut, POLLOUT, 0};
      if (::poll(&pf, 1, 0) != 1 || (pf.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(pf.revents & POLLOUT)) {
        return -1;
      }
      return ::write(kOut, p, n < PIPE_BUF ? n : PIPE_BUF);
    }
  }
  return -1;
}

// Writes to a pipe with SIGPIPE held back from the process: a reader that
// went away fails the write (EPIPE) instead of ending the program.
ssize_t WriteToPipe(const Target& t, const char* p, size_t n) {
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t r = WriteOnce(t, p, n);
  if (r < 0 && errno == EPIPE && !wasPending) {
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return r;
}

size_t CountLines(const char* p, size_t n) {
  size_t lines = 0;
  for (size_t i = 0; i < n; ++i) lines += p[i] == '\n';
  return lines ? lines : 1;
}

// Writes what it can of `p` in one write; false when not all went.
bool WriteLine(const char* p, size_t n) {
  Target t;
  if (!Current(&t)) return false;
  struct Closed {
    const Target& t;
    ~Closed() {
      if (t.way == Way::kOwnDescription && !Kept(t.fd)) ::close(t.fd);
    }
  } closed{t};
  // A line after one that went out in part starts afresh.
  char buffer[RT_STDOUT_LINE_MAX + 1];
  if (g_brokenLine.load(std::memory_order_relaxed) && n < sizeof(buffer)) {
    buffer[0] = '\n';
    std::memcpy(buffer + 1, p, n);
    p = buffer;
    ++n;
  }
  const ssize_t r = t.pipe ? WriteToPipe(t, p, n) : WriteOnce(t, p, n);
  if (r <= 0) return false;
  if (p == buffer) g_brokenLine.store(false, std::memory_order_relaxed);
  if (static_cast<size_t>(r) < n) {
    g_brokenLine.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

}  // namespace

bool StdoutWrite(const char* text, size_t size) {
  if (!text || size == 0) return true;
  if (!WriteLine(text, size)) {
    g_dropped.fetch_add(CountLines(text, size), std::memory_order_relaxed);
    return false;
  }
  // The output takes lines again: say what it missed.
  if (uint64_t dropped = g_dropped.exchange(0, std::memory_order_relaxed)) {
    LogPrintf(1, "%llu lines printed on the standard output were dropped: it took nothing while they came",
              static_cast<unsigned long long>(dropped));
  }
  return true;
}

void StdoutPrintf(const char* format, ...) {
  char line[RT_STDOUT_LINE_MAX + 1];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (n <= 0) return;
  StdoutWrite(line, n < static_cast<int>(sizeof(line)) ? static_cast<size_t>(n) : sizeof(line) - 1);
}
