#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "rt/platform_id.h"
#include "test_util.h"

using namespace z8test;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size() - 1;
    out.push_back(text.substr(b, e - b + 1));
    b = e + 1;
  }
  return out;
}

TEST(Log, StampedAndBlankPrefixes) {
  TempDir dir;
  LogPrintf(1, "Runtime started (%d tasks)", 3);
  LogPrintf(0, "second line\n");
  auto lines = Lines(ReadFileText(RT_LOG_FILE));
  ASSERT_EQ(lines.size(), 2u);
  std::regex stamp(R"(^\[\d{4}\.\d{2}\.\d{2}  \d{2}:\d{2}:\d{2}:\d{3}\]    Runtime started \(3 tasks\)\n$)");
  EXPECT_TRUE(std::regex_match(lines[0], stamp)) << lines[0];
  EXPECT_EQ(lines[1], std::string(30, ' ') + "second line\n");  // no second line feed
}

TEST(Log, LongMessageIsCutTo511) {
  TempDir dir;
  LogPrintf(0, "%s", std::string(600, 'x').c_str());
  std::string text = ReadFileText(RT_LOG_FILE);
  ASSERT_EQ(text.size(), 511u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text[509], 'x');
}

TEST(Log, EmptyMessageWritesNothingAndMissingFolderIsSkipped) {
  TempDir dir;
  LogPrintf(1, "%s", "");
  EXPECT_FALSE(FileExists(RT_LOG_FILE));
}

TEST(Log, LinesFromThreadsNeverInterleave) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) LogPrintf(1, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
    });
  }
  for (auto& th : threads) th.join();
  auto lines = Lines(ReadFileText(RT_LOG_FILE));
  ASSERT_EQ(lines.size(), 200u);
  std::regex line(R"(^\[[^\]]+\]    thread (\d) line \d+ ([a-d])\2{99}\n$)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

std::vector<std::string> g_traced;
void Sink(const char* text) { g_traced.emplace_back(text); }

TEST(Trace, GoesToTheSinkAndStandardOutput) {
  g_traced.clear();
  SetTraceSink(&Sink);
  testing::internal::CaptureStdout();
  TracePrintf("Invalid FB index encoutered: %u", 7u);
  std::string out = testing::internal::GetCapturedStdout();
  SetTraceSink(nullptr);
  EXPECT_EQ(out, "Invalid FB index encoutered: 7\n");
  ASSERT_EQ(g_traced.size(), 1u);
  EXPECT_EQ(g_traced[0], "Invalid FB index encoutered: 7");
}

// The standard output pointed at a pipe of `capacity` bytes for the scope
// (fd 1 as the process had it comes back at the end). Nothing may be
// asserted meanwhile: the test's own report goes to fd 1 too.
class OutputOnPipe {
 public:
  explicit OutputOnPipe(int capacity) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
    ::fcntl(pipe_[1], F_SETPIPE_SZ, capacity);
    capacity_ = ::fcntl(pipe_[1], F_GETPIPE_SZ);
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(pipe_[1], 1);
  }
  ~OutputOnPipe() {
    Restore();
    for (int fd : pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ok() const { return saved_ >= 0 && capacity_ > 0; }
  // Fills the pipe to the brim (blocking writes of exactly its room).
  void Fill() {
    std::string bytes(static_cast<size_t>(capacity_), '.');
    for (size_t at = 0; at < bytes.size();) {
      ssize_t n = ::write(pipe_[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  // Everything in the pipe now.
  std::string Read() {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{pipe_[0], POLLIN, 0};
      if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return out;
      ssize_t n = ::read(pipe_[0], buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  void CloseReader() {
    ::close(pipe_[0]);
    pipe_[0] = -1;
  }
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  int capacity_ = 0;
};

// A pipe nobody reads (a pager at its first screen, a paused terminal, a
// log collector that fell behind): trace lines return at once, dropped;
// once the output takes lines again they go out as they come and the log
// says how many were dropped.
TEST(Trace, AnOutputThatTakesNothingNeverHoldsTheCaller) {
  TempDir dir;
  OutputOnPipe out(4096);
  ASSERT_TRUE(out.ok());
  out.Fill();
  auto traced = std::async(std::launch::async, [] {
    for (int i = 0; i < 100; ++i) TracePrintf("Invalid frame size - endianness maybe incorrect");
  });
  const bool returned = traced.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  // A caller held in the pipe is freed by reading it.
  std::string held;
  while (traced.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) held += out.Read();
  std::string filler = out.Read();
  TracePrintf("frame %d", 2);
  std::string after = out.Read();
  out.Restore();
  EXPECT_TRUE(returned) << "the caller waited for the reader";
  EXPECT_EQ(filler.find_first_not_of('.'), std::string::npos) << "nothing went out behind the full pipe";
  EXPECT_EQ(after, "frame 2\n");
  EXPECT_NE(ReadFileText(RT_LOG_FILE).find("100 lines printed on the standard output were dropped"), std::string::npos)
      << ReadFileText(RT_LOG_FILE);
}

// A pipe whose reader is gone takes nothing and ends nothing: the program
// goes on (no SIGPIPE ends it) and its lines are dropped.
TEST(Trace, AnOutputWhoseReaderIsGoneEndsNothing) {
  TempDir dir;
  pid_t child = ::fork();
  if (child == 0) {
    OutputOnPipe out(4096);
    const bool ok = out.ok();
    out.CloseReader();
    TracePrintf("Invalid frame size - endianness maybe incorrect");
    StdoutPrintf("Server port:     %u\n", 1100u);
    out.Restore();
    ::_exit(ok ? 0 : 3);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(status));
}

// A terminal the program may not open by its name (another user's: the
// runtime started under a user of its own from an operator's terminal, its
// controlling terminal) that takes nothing: trace lines return at once.
// Run in a child that the alarm ends if a line waits.
TEST(Trace, AnotherUsersTerminalThatTakesNothingNeverHoldsTheCaller) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a child under another user needs root";
  TempDir dir;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
    ::setsid();
    const int fd = ::open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) ::_exit(2);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    if (::open("/proc/self/fd/1", O_WRONLY) >= 0) ::_exit(4);
    for (int i = 0; i < 2000; ++i) TracePrintf("Invalid frame size - endianness maybe incorrect");
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "the terminal opened by its name: no case";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(status));
}

TEST(PlatformId, ReadsTheRegistryFileOfTheRoot) {
  TempDir dir;
  setenv("CORVANE_ROOT", dir.path().c_str(), 1);
  char text[64];
  EXPECT_EQ(GetControllerModel(text, sizeof(text)), -1);
  EXPECT_STREQ(text, "");
  WriteFileText(dir.file("Registry.TXT"),
                "; controller identity\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrune\\OS]\nhwid = \"XP-8000-CE6\"\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\nProductName=Test OS\n");
  EXPECT_EQ(GetControllerModel(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "XP-8000-CE6");
  char small[4];
  EXPECT_EQ(GetControllerModel(small, sizeof(small)), 0);
  EXPECT_STREQ(small, "XP-");
  EXPECT_EQ(GetWindowsProductName(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "Test OS");
  unsetenv("CORVANE_ROOT");
}

}  // namespace
