// The standard output and the standard error as the runtime prints on them:
// from any thread, never waiting for whoever reads them.
//
// A terminal paused with Ctrl-S, a pager at its first screen or a log
// collector that falls behind stops taking bytes; a blocking write would
// then hold the printing thread (a task thread, the supervisor, the
// slot-scan service) for as long as nobody reads. So every line goes out in
// one write that does not wait, and what the output cannot take at once is
// dropped and counted; the count goes to the log once the output takes a
// line again. No stdio stream is used: its lock would be held by a thread
// stuck in a write. The standard error is written the same way: it is often
// the same pipe or terminal ("2>&1"), which the standard output's dropped
// lines may have filled.
//
// How a write is made not to wait depends on what the output is:
// - a regular file (or a disk) never holds a writer: written as it is;
// - a socket: sent with MSG_DONTWAIT (and no SIGPIPE);
// - a pipe or a terminal: the file description is shared with the shell
//   and the other programs of the pipeline, so O_NONBLOCK must not be set
//   on it (they would see their writes fail). The output is opened once
//   more through /proc/self/fd: a description of our own on the same pipe
//   or terminal, non-blocking, that nobody else sees. A write of one line
//   (at most PIPE_BUF bytes) to a non-blocking pipe goes whole or not at
//   all, so lines from several threads never mix;
//   A terminal the program may not open by its name (another user's: the
//   runtime started under a user of its own from an operator's terminal)
//   is opened through /dev/tty when it is the controlling terminal;
// - when that open fails (no /proc), a zero-time-out poll for room comes
//   before a write of at most PIPE_BUF bytes, one thread at a time (a thread
//   that finds another writing drops its line rather than wait).
// A pipe whose reader is gone fails the write with EPIPE; its SIGPIPE, which
// would end the program, is kept from the process.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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

// One of the two outputs: its descriptor, its name in the log, the lines
// it dropped since it last took one.
struct Output {
  constexpr Output(int f, const char* n, const char* path) : fd(f), name(n), ownPath(path) {}
  const int fd;
  const char* const name;
  const char* const ownPath;
  std::atomic<uint64_t> dropped{0};
  // A line that went out in part: the next one starts on a line of its own.
  std::atomic<bool> brokenLine{false};
};
constinit Output g_stdout(STDOUT_FILENO, "standard output", "/proc/self/fd/1");
constinit Output g_stderr(STDERR_FILENO, "standard error", "/proc/self/fd/2");
// The poll-first writers of both outputs, one at a time: the two are often
// one pipe, whose room a poll sees for one write only.
std::mutex g_pollFirst;

// A program started with its standard output or error closed would hand fd
// 1 or 2 to the first file or socket it opens, and its lines would go there
// (into a peer's connection): they are held by /dev/null from the start
// instead.
bool HoldClosedOutputs() {
  for (int out : {STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(out, F_GETFD) != -1 || errno != EBADF) continue;
    int fd = ::open("/dev/null", O_WRONLY);
    if (fd < 0) continue;
    if (fd != out) {
      ::dup2(fd, out);
      ::close(fd);
    }
  }
  return true;
}
[[maybe_unused]] const bool g_outputsHeld = HoldClosedOutputs();

// The controlling terminal opened anew, non-blocking, when it is the
// terminal `st`; -1 otherwise. /dev/tty opens for everyone, so it gives a
// description of our own where the terminal's own name is refused.
int ControllingTerminalAs(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return -1;
  int fd = ::open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  unsigned int device = 0;
  if (fd >= 0 && (::ioctl(fd, TIOCGDEV, &device) != 0 || static_cast<dev_t>(device) != st.st_rdev)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// A description of our own on the pipe or terminal `st` that `out` is,
// non-blocking; -1 when none can be had.
int OwnDescriptionOf(const Output& out, const struct stat& st) {
  const int taken = std::min(g_ownTaken.load(std::memory_order_acquire), kOwnDescriptions);
  for (int i = 0; i < taken; ++i) {
    const OwnDescription& d = g_own[i];
    if (d.ready.load(std::memory_order_acquire) && d.dev == st.st_dev && d.ino == st.st_ino) return d.fd;
  }
  int fd = ::open(out.ownPath, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat own {};
  if (fd >= 0 && (::fstat(fd, &own) != 0 || own.st_dev != st.st_dev || own.st_ino != st.st_ino)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) fd = ControllingTerminalAs(st);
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

// How `out` is written to now (its descriptor may have been pointed
// elsewhere); false when it is closed.
bool Current(const Output& out, Target* t) {
  struct stat st {};
  if (::fstat(out.fd, &st) != 0) return false;
  *t = Target{Way::kDirect, out.fd, S_ISFIFO(st.st_mode)};
  if (S_ISSOCK(st.st_mode)) {
    t->way = Way::kSocket;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    t->fd = OwnDescriptionOf(out, st);
    t->way = t->fd >= 0 ? Way::kOwnDescription : Way::kPollFirst;
    if (t->fd < 0) t->fd = out.fd;
  }
  return true;
}

bool Kept(int fd) {
  for (const OwnDescription& d : g_own) {
    if (d.ready.load(std::memory_order_acquire) && d.fd == fd) return true;
  }
  return false;
}

// One write to `out` without waiting; the bytes taken, -1 when none.
ssize_t WriteOnce(Output& out, const Target& t, const char* p, size_t n) {
  switch (t.way) {
    case Way::kSocket: return ::send(out.fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Way::kDirect: return ::write(out.fd, p, n);
    case Way::kOwnDescription: return ::write(t.fd, p, n);
    case Way::kPollFirst: {
      std::unique_lock<std::mutex> one(g_pollFirst, std::try_to_lock);
      if (!one.owns_lock()) return -1;
      pollfd pf{out.fd, POLLOUT, 0};
      if (::poll(&pf, 1, 0) != 1 || (pf.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(pf.revents & POLLOUT)) {
        return -1;
      }
      return ::write(out.fd, p, n < PIPE_BUF ? n : PIPE_BUF);
    }
  }
  return -1;
}

// Writes to a pipe with SIGPIPE held back from the process: a reader that
// went away fails the write (EPIPE) instead of ending the program.
ssize_t WriteToPipe(Output& out, const Target& t, const char* p, size_t n) {
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t r = WriteOnce(out, t, p, n);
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

// Writes what it can of `p` to `out` in one write; false when not all went.
bool WriteLine(Output& out, const char* p, size_t n) {
  Target t;
  if (!Current(out, &t)) return false;
  struct Closed {
    const Target& t;
    ~Closed() {
      if (t.way == Way::kOwnDescription && !Kept(t.fd)) ::close(t.fd);
    }
  } closed{t};
  // A line after one that went out in part starts afresh.
  char buffer[RT_STDOUT_LINE_MAX + 1];
  if (out.brokenLine.load(std::memory_order_relaxed) && n < sizeof(buffer)) {
    buffer[0] = '\n';
    std::memcpy(buffer + 1, p, n);
    p = buffer;
    ++n;
  }
  const ssize_t r = t.pipe ? WriteToPipe(out, t, p, n) : WriteOnce(out, t, p, n);
  if (r <= 0) return false;
  if (p == buffer) out.brokenLine.store(false, std::memory_order_relaxed);
  if (static_cast<size_t>(r) < n) {
    out.brokenLine.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

bool Write(Output& out, const char* text, size_t size) {
  if (!text || size == 0) return true;
  if (!WriteLine(out, text, size)) {
    out.dropped.fetch_add(CountLines(text, size), std::memory_order_relaxed);
    return false;
  }
  // The output takes lines again: say what it missed.
  if (uint64_t dropped = out.dropped.exchange(0, std::memory_order_relaxed)) {
    LogPrintf(1, "%llu lines printed on the %s were dropped: it took nothing while they came",
              static_cast<unsigned long long>(dropped), out.name);
  }
  return true;
}

void VPrintf(Output& out, const char* format, va_list args) {
  char line[RT_STDOUT_LINE_MAX + 1];
  int n = std::vsnprintf(line, sizeof(line), format, args);
  if (n <= 0) return;
  Write(out, line, n < static_cast<int>(sizeof(line)) ? static_cast<size_t>(n) : sizeof(line) - 1);
}

}  // namespace

bool StdoutWrite(const char* text, size_t size) { return Write(g_stdout, text, size); }

void StdoutPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(g_stdout, format, args);
  va_end(args);
}

bool StderrWrite(const char* text, size_t size) { return Write(g_stderr, text, size); }

void StderrPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(g_stderr, format, args);
  va_end(args);
}
