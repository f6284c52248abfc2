/*
 * Starts a program with posix_spawn, its standard input and output on two pipes, and collects its
 * output in buffer_, from which ReadLine hands out lines. Text read past one line stays there for
 * the next call. The destructor closes the child's input, then kills and reaps it; pid_ goes back
 * to -1 once it has been waited for, so a further Kill or Wait does nothing.
 */
#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace z8test {

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> args) {
  int in[2], out[2];
  if (::pipe(in) != 0) return;
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The child must not keep the parent's ends: with its own copy of in[1] open it would never see
  // end of file on its standard input.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (toChild_ >= 0) ::close(toChild_);
  if (pid_ > 0) Kill();
  if (fromChild_ >= 0) ::close(fromChild_);
}

std::string ChildProcess::ReadLine(const std::string& prefix, int seconds) {
  using Clock = std::chrono::steady_clock;
  auto until = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // Lines already buffered are looked at before the time limit, so one that has arrived is still
    // returned after the limit has passed.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
      continue;
    }
    // Worked out anew on each pass, so lines without the prefix do not extend the wait.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (left <= 0 || fromChild_ < 0) return "";
    pollfd p{fromChild_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fromChild_, buf, sizeof(buf));
    if (n <= 0) return "";
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

void ChildProcess::Send(const std::string& text) {
  if (toChild_ >= 0) (void)!::write(toChild_, text.data(), text.size());
}

void ChildProcess::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  Wait();
}

int ChildProcess::Wait() {
  int status = -1;
  if (pid_ > 0) ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

}  // namespace z8test
