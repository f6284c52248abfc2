// A simulated machine of its own for one test: a temporary root folder (the
// drive of the device API's log), a machine file, a namespace for the named
// objects, and the debugger output collected.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "test_util.h"

namespace ecattest {

class MachineEnv {
 public:
  explicit MachineEnv(const std::string& machine = "");
  ~MachineEnv();
  MachineEnv(const MachineEnv&) = delete;
  MachineEnv& operator=(const MachineEnv&) = delete;

  // Writes a new machine file and names it in the environment (each call
  // gives a fresh machine to the driver layer).
  void WriteMachine(const std::string& text);
  // No machine file: no card at all.
  void NoMachine();

  const std::string& root() const { return dir_.path(); }
  std::string logPath() const;
  std::string LogText() const;

  std::vector<std::string> DebugTexts();
  void ClearDebugTexts();

 private:
  z8test::TempDir dir_{false};
  int machines_ = 0;
  std::mutex mutex_;
  std::vector<std::string> debug_;
};

// `count` master card lines on buses first, first + 1, ... with the ID
// switches 0, 1, 2, ... (modulo 16).
std::string CardLines(int count, int firstBus = 1);

// The card library's count of the processes that have it open (its shared
// "VessikProcess" word); 0xFFFFFFFF when the word cannot be mapped.
uint32_t ProcessCount();

}  // namespace ecattest
