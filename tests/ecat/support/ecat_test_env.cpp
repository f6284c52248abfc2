/*
 * Gives a test its own simulated machine: an IPC namespace, a root folder and a machine
 * description, passed through environment variables that a child process can inherit. The
 * constructor sets these and starts collecting debug output; the destructor undoes it all. Because
 * this state is process-wide, two environments must not overlap in one process.
 */
#include "ecat_test_env.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "card_driver/debug_output.h"
#include "card_driver/driver.h"
#include "card_driver/named_objects.h"
#include "card_driver/virtual_card.h"
#include "platform/paths.h"

namespace ecattest {
namespace {
std::atomic<int> g_envs{0};
}

MachineEnv::MachineEnv(const std::string& machine) {
  // The process id separates concurrent test programs and the counter separates successive
  // environments, as in corvane-test-1234-0, then corvane-test-1234-1.
  std::string ns = "corvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(g_envs.fetch_add(1));
  ::setenv(carddrv::kIpcNamespaceEnv, ns.c_str(), 1);
  ::setenv("CORVANE_ROOT", dir_.path().c_str(), 1);
  ::unsetenv(cardsim::kMachineEnv);
  platform::MakeFolders(dir_.path() + "/kestrune/Halden-301");
  carddrv::SetDebugOutputSink([this](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    debug_.push_back(text);
  });
  if (!machine.empty()) WriteMachine(machine);
}

MachineEnv::~MachineEnv() {
  // The sink captures this, so it goes before the members it writes to.
  carddrv::SetDebugOutputSink({});
  carddrv::ClearInjectedFailures();
  carddrv::ClearNamedObjectFailures();
  carddrv::ResetPlatformForTesting();
  cardsim::ResetMachines();
  carddrv::RemoveNamespaceObjects();
  ::unsetenv(cardsim::kMachineEnv);
  ::unsetenv(carddrv::kIpcNamespaceEnv);
  ::unsetenv("CORVANE_ROOT");
}

void MachineEnv::WriteMachine(const std::string& text) {
  // A second call writes machine1.txt and leaves machine0.txt untouched.
  std::string path = dir_.file("machine" + std::to_string(machines_++) + ".txt");
  z8test::WriteFileText(path, text);
  ::setenv(cardsim::kMachineEnv, path.c_str(), 1);
}

void MachineEnv::NoMachine() { ::unsetenv(cardsim::kMachineEnv); }

std::string MachineEnv::logPath() const { return dir_.path() + "/kestrune/Halden-301/LogMessage.txt"; }

std::string MachineEnv::LogText() const { return z8test::ReadFileText(logPath()); }

std::vector<std::string> MachineEnv::DebugTexts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return debug_;
}

void MachineEnv::ClearDebugTexts() {
  std::lock_guard<std::mutex> lock(mutex_);
  debug_.clear();
}

std::string CardLines(int count, int firstBus) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // The switch wraps at 16: with firstBus 1, i = 17 gives bus 18, switch 1.
    out += "card bus=" + std::to_string(firstBus + i) + " slot=0 switch=" + std::to_string(i % 16) + "\n";
  }
  return out;
}

uint32_t ProcessCount() {
  bool existed;
  carddrv::Handle m = carddrv::CreateNamedMapping("VessikProcess", 4, &existed);
  auto* v = static_cast<uint32_t*>(carddrv::MapView(m));
  // All ones marks a failed mapping, distinct from a true count of 0.
  uint32_t n = v ? *v : 0xFFFFFFFFu;
  if (v) carddrv::UnmapView(v);
  carddrv::CloseHandle(m);
  return n;
}

}  // namespace ecattest
