// The runtime program as a child process: started in a folder of its own
// (its configuration, log and code files there), its standard output and
// error in a file of that folder. At the end of the scope a program still
// running is asked to end as the runtime's stop asks it (SIGTERM, so every
// file is written) and killed when it does not end in time.
#pragma once

#include <sys/types.h>

#include <string>

namespace z8test {

class RuntimeProgram {
 public:
  // The program "CorvaneRT_TQ5M" of `folder`, started there; its output in
  // `folder`/`outName`, or its standard output on `outFd` when one is given
  // (a pipe the test holds; its errors stay in the file unless `errors`
  // puts them on `outFd` as well, as "2>&1" does, or starts it with its
  // standard error closed, as "2>&-" does).
  enum class Errors { kInFile, kOnOutput, kClosed };
  explicit RuntimeProgram(const std::string& folder, const std::string& outName = "out.txt", int outFd = -1,
                          Errors errors = Errors::kInFile);
  ~RuntimeProgram();
  RuntimeProgram(const RuntimeProgram&) = delete;
  RuntimeProgram& operator=(const RuntimeProgram&) = delete;

  // Copies the runtime program built at `built` into `folder`.
  static bool Install(const std::string& built, const std::string& folder);

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The wait status once WaitEnd has seen the end.
  int status() const { return status_; }
  // Waits at most `ms` for the end; true when it ended.
  bool WaitEnd(int ms);
  // Waits at most `ms` for the runtime's log to hold `text`.
  bool WaitForLog(const std::string& text, int ms = 20000) const;
  // The log and the program's output, for a failed check's message.
  std::string Output() const;

 private:
  std::string folder_, out_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace z8test
