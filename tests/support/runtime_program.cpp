/*
 * Spawns the runtime out of the test's folder and follows it from outside by polling. The
 * constructor prepares the child's descriptors and starts it, WaitEnd reaps it, and WaitForLog and
 * Output read its files from disk. The destructor leans on `ended_`, so a child already reaped is
 * never signalled again.
 */
#include "runtime_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <system_error>

#include "platform/log.h"
#include "test_util.h"

extern char** environ;

namespace z8test {

RuntimeProgram::RuntimeProgram(const std::string& folder, const std::string& outName, int outFd, Errors errors)
    : folder_(folder), out_(folder + "/" + outName) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  // File actions run in the child in the order added. Descriptor 2 opens the file first and 1 is
  // copied from it below, so both share one offset and neither overwrites the other's text.
  posix_spawn_file_actions_addopen(&fa, 2, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    if (errors == Errors::kOnOutput) posix_spawn_file_actions_adddup2(&fa, outFd, 2);
  } else {
    posix_spawn_file_actions_adddup2(&fa, 2, 1);
  }
  if (errors == Errors::kClosed) posix_spawn_file_actions_addclose(&fa, 2);
  std::string path = folder + "/CorvaneRT_TQ5M";
  char* argv[] = {path.data(), nullptr};
  if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

RuntimeProgram::~RuntimeProgram() {
  if (pid_ <= 0 || ended_) return;
  ::kill(pid_, SIGTERM);
  if (!WaitEnd(20000)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool RuntimeProgram::Install(const std::string& built, const std::string& folder) {
  std::error_code ec;
  // An existing target is not replaced: the copy fails and the answer is false.
  return std::filesystem::copy_file(built, folder + "/CorvaneRT_TQ5M", ec);
}

bool RuntimeProgram::WaitEnd(int ms) {
  if (pid_ <= 0) return false;
  // A reaped child cannot be waited for twice, so `ended_` is asked first and `status_` keeps the
  // one result.
  return WaitFor([this] { return ended_ || (ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_); }, ms, 20);
}

bool RuntimeProgram::WaitForLog(const std::string& text, int ms) const {
  std::string log = folder_ + "/" + RT_LOG_FILE;
  return WaitFor([&] { return ReadFileText(log).find(text) != std::string::npos; }, ms, 20);
}

std::string RuntimeProgram::Output() const {
  return "log:\n" + ReadFileText(folder_ + "/" + RT_LOG_FILE) + "\noutput:\n" + ReadFileText(out_);
}

}  // namespace z8test
