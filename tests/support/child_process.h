// A second process for tests: a program started with its standard input and
// output on pipes, read line by line with a time limit, and killed at the
// end of the scope if it still runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace z8test {

class ChildProcess {
 public:
  // Starts `program` with `args` (the program's path is its first argument).
  ChildProcess(const std::string& program, std::vector<std::string> args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of the child's output that starts with `prefix` (other
  // lines are passed over); "" after `seconds` without one or at its end.
  std::string ReadLine(const std::string& prefix, int seconds = 5);
  // Writes to the child's standard input.
  void Send(const std::string& text);
  // SIGKILL, then waits for it.
  void Kill();
  // Waits for the child to end; its wait status, or -1.
  int Wait();

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buffer_;
};

}  // namespace z8test
