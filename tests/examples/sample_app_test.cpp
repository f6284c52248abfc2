// The sample application of the first run: its writer keeps a user's files,
// its code runs in the machine, and the runtime program started with it in
// a folder of its own answers a real Modbus client (mbpoll).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "built_machine.h"
#include "platform/log.h"
#include "rt/host.h"
#include "runtime_program.h"
#include "sample_app.h"
#include "test_util.h"
#include "z8/vmcycle.h"

namespace {

using namespace z8test;

TEST(SampleWriter, WritesOnceAndNeverOverAUsersFiles) {
  TempDir dir(false);
  bool configWritten = false;
  ASSERT_EQ(sample::WriteSample(dir.path(), &configWritten), "");
  EXPECT_TRUE(configWritten);
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (Bytes{0x4C, 0x04, 0x04, 0x00, 0x01}));
  EXPECT_EQ(ReadFileBytes(dir.file("z8_1.cod")), sample::SampleApplication().build());

  // A user's application: refused, nothing changed, no file left over.
  WriteFileBytes(dir.file("z8_1.cod"), {1, 2, 3});
  WriteFileBytes(dir.file(RT_CONFIG_FILE), {0x4C, 0x04, 0x02, 0x00, 0x00});
  std::string why = sample::WriteSample(dir.path(), &configWritten);
  EXPECT_NE(why.find("z8_1.cod exists"), std::string::npos) << why;
  EXPECT_FALSE(configWritten);
  EXPECT_EQ(ReadFileBytes(dir.file("z8_1.cod")), (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (Bytes{0x4C, 0x04, 0x02, 0x00, 0x00}));
  EXPECT_FALSE(FileExists(dir.file("z8_1.cod.new")));

  // A user's configuration without an application: the sample comes, the
  // configuration stays.
  std::remove(dir.file("z8_1.cod").c_str());
  EXPECT_EQ(sample::WriteSample(dir.path(), &configWritten), "");
  EXPECT_FALSE(configWritten);
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (Bytes{0x4C, 0x04, 0x02, 0x00, 0x00}));

  // No folder: a clear error, nothing written.
  why = sample::WriteSample(dir.file("none"), &configWritten);
  EXPECT_NE(why.find("not writable"), std::string::npos) << why;
}

// The program runs: the counter counts cycles, the blink changes every
// 500 ms of the machine's clock.
TEST(SampleProgram, CountsAndBlinks) {
  BuiltMachine m(sample::SampleApplication());
  ASSERT_NE(m.db, nullptr) << m.error;
  // The slave block is called, disabled: its port stays the runtime's below.
  *m.at(Z8T_VAR8, sample::kServe) = 0;
  int changes = 0;
  uint8_t last = 0;
  for (uint32_t clock = 1000; clock < 1000 + 2000; clock += 10) {
    ASSERT_EQ(VmRunCycle(m.db, clock), 0u);
    uint8_t blink = *m.at(Z8T_VAR8, sample::kBlink);
    if (blink != last) ++changes;
    last = blink;
  }
  EXPECT_EQ(z8_rd32(m.at(Z8T_VAR32, sample::kCounter)), 200u);
  EXPECT_GE(changes, 3);
  EXPECT_LE(changes, 4);
  EXPECT_EQ(z8_rd32(m.at(Z8T_VAR32, sample::kToggles)), static_cast<uint32_t>(changes));
}

// Holding registers 0-4 read once by mbpoll; empty when it failed.
std::vector<long> Mbpoll() {
  std::string command = "mbpoll -m tcp -p " + std::to_string(sample::kModbusPort) + " -a " +
                        std::to_string(sample::kModbusUnit) + " -r 1 -c 5 -t 4 -1 -o 2 127.0.0.1 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) return {};
  std::vector<long> regs(5, -1);
  std::regex line(R"(\[(\d+)\]:\s+(-?\d+))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    long ref = std::stol((*it)[1]);
    if (ref >= 1 && ref <= 5) regs[ref - 1] = std::stol((*it)[2]);
  }
  for (long r : regs) if (r < 0) return {};
  return regs;
}

long Counter(const std::vector<long>& regs) {
  return (regs[0] & 0xFFFF) << 16 | (regs[1] & 0xFFFF);
}

TEST(SampleInTheRuntime, AnswersMbpollWithAGrowingCounter) {
  TempDir dir(false);
  setenv("CORVANE_IPC_NAMESPACE", ("sample" + std::to_string(getpid())).c_str(), 1);
  ASSERT_TRUE(RuntimeProgram::Install(CORVANE_RUNTIME_PROGRAM, dir.path()));
  bool configWritten = false;
  ASSERT_EQ(sample::WriteSample(dir.path(), &configWritten), "");
  RuntimeProgram runtime(dir.path());
  ASSERT_TRUE(runtime.started());
  ASSERT_TRUE(runtime.WaitForLog("VM Task[1] thread started")) << runtime.Output();
  std::vector<long> first;
  ASSERT_TRUE(WaitFor([&] { return !(first = Mbpoll()).empty(); }, 20000, 100)) << ReadFileText(dir.file(RT_LOG_FILE));
  std::vector<long> later;
  EXPECT_TRUE(WaitFor([&] { return !(later = Mbpoll()).empty() && Counter(later) > Counter(first); }, 20000, 100))
      << "the counter grows between two reads";
  // The blink register changes within a few of its half periods.
  long blink = first[2];
  EXPECT_TRUE(WaitFor([&] { std::vector<long> r = Mbpoll(); return !r.empty() && r[2] != blink; }, 20000, 50));
}

}  // namespace
