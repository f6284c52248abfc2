// A second program of a test, started with its standard input and output on
// pipes: the test sends it lines and reads the lines it answers. It is killed
// when the object goes, so no child outlives its test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace z8test {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, std::vector<std::string> args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line of the child's output that starts with `prefix` (the
  // libraries' own diagnostics go there too); "" after five seconds without one.
  std::string ReadLine(const std::string& prefix);
  // Sends one line (a line feed is added).
  void SendLine(const std::string& line);
  void Go() { SendLine("go"); }
  void Kill();
  // Waits for the child to end; its wait status.
  int Wait();

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buffer_;
};

}  // namespace z8test
