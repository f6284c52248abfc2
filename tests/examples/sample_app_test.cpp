// The sample application of the first run: its writer keeps a user's files,
// its code runs in the machine, and the runtime program started with it in
// a folder of its own answers a real Modbus client (mbpoll), blinks the
// slot rack's output and serves its public variables to a consumer.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "built_machine.h"
#include "hovkit/rack.h"
#include "link_fixture.h"
#include "platform/log.h"
#include "rt/host.h"
#include "rt/ioscan.h"
#include "runtime_program.h"
#include "sample_app.h"
#include "test_util.h"
#include "workbench_client.h"
#include "z8/registry.h"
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
  EXPECT_EQ(ReadFileText(dir.file(sample::kRackFile)), sample::SampleRack());

  // A user's application: refused, nothing changed, no file left over.
  WriteFileBytes(dir.file("z8_1.cod"), {1, 2, 3});
  WriteFileBytes(dir.file(RT_CONFIG_FILE), {0x4C, 0x04, 0x02, 0x00, 0x00});
  std::string why = sample::WriteSample(dir.path(), &configWritten);
  EXPECT_NE(why.find("z8_1.cod exists"), std::string::npos) << why;
  EXPECT_FALSE(configWritten);
  EXPECT_EQ(ReadFileBytes(dir.file("z8_1.cod")), (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (Bytes{0x4C, 0x04, 0x02, 0x00, 0x00}));
  EXPECT_FALSE(FileExists(dir.file("z8_1.cod.new")));

  // A user's configuration and rack without an application: the sample
  // comes, the configuration and the rack stay.
  std::remove(dir.file("z8_1.cod").c_str());
  WriteFileText(dir.file(sample::kRackFile), "count = 2\n");
  EXPECT_EQ(sample::WriteSample(dir.path(), &configWritten), "");
  EXPECT_FALSE(configWritten);
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (Bytes{0x4C, 0x04, 0x02, 0x00, 0x00}));
  EXPECT_EQ(ReadFileText(dir.file(sample::kRackFile)), "count = 2\n");

  // A file that cannot be written takes the ones written before it along:
  // no half-written sample stays behind.
  TempDir fresh(false);
  std::filesystem::create_directory(fresh.file(std::string(sample::kRackFile) + ".new"));
  why = sample::WriteSample(fresh.path(), &configWritten);
  EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
  EXPECT_FALSE(configWritten);
  EXPECT_FALSE(FileExists(fresh.file("z8_1.cod")));
  EXPECT_FALSE(FileExists(fresh.file(RT_CONFIG_FILE)));
  EXPECT_FALSE(FileExists(fresh.file(sample::kRackFile)));

  // No folder: a clear error, nothing written.
  why = sample::WriteSample(dir.file("none"), &configWritten);
  EXPECT_NE(why.find("not writable"), std::string::npos) << why;
}

// The program runs: the counter counts cycles, the blink changes every
// 500 ms of the machine's clock.
TEST(SampleProgram, CountsAndBlinks) {
  // The slot I/O driver the sample names opens from the built plug-ins
  // (without a rack its slot answers as empty); a driver not found would
  // halt the machine.
  SetPluginFolder(CORVANE_BIN_DIR);
  BuiltMachine m(sample::SampleApplication());
  SetPluginFolder(nullptr);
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

// The slot-scan service's scan request, and its answer while a task runs.
const Bytes kScanRequest = {0x3A, 0x00, 0x00, 0x00, 0x01, 0x01};
const Bytes kBusyReply = {0x3A, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01};

// The runtime program with the sample in a folder of its own: the slot I/O
// plug-in beside it, the sample's rack named in the environment. The test
// is a consumer of the sample's public variables too (the kernel's own
// consumer links, cycled here).
class SampleInTheRuntime : public ConsumerTest {
 protected:
  void SetUp() override {
    setenv("CORVANE_IPC_NAMESPACE", ("sample" + std::to_string(getpid())).c_str(), 1);
    ASSERT_TRUE(RuntimeProgram::Install(CORVANE_RUNTIME_PROGRAM, dir_.path()));
    std::filesystem::copy_file(std::string(CORVANE_BIN_DIR) + "/ruve_tevrin.so", dir_.file("ruve_tevrin.so"));
    bool configWritten = false;
    ASSERT_EQ(sample::WriteSample(dir_.path(), &configWritten), "");
    setenv(hovrack::kRackEnv, dir_.file(sample::kRackFile).c_str(), 1);
  }
  void TearDown() override {
    ConsumerTest::TearDown();
    runtime_.reset();
    unsetenv(hovrack::kRackEnv);
    hovrack::Rack::Remove(dir_.file(sample::kRackFile));
  }
  TempDir dir_{false};
  std::unique_ptr<RuntimeProgram> runtime_;
};

TEST_F(SampleInTheRuntime, CountsBlinksAndServesItsPeers) {
  runtime_ = std::make_unique<RuntimeProgram>(dir_.path());
  ASSERT_TRUE(runtime_->started());
  ASSERT_TRUE(runtime_->WaitForLog("VM Task[1] thread started")) << runtime_->Output();

  // Modbus: the counter grows between two reads of mbpoll.
  std::vector<long> first;
  ASSERT_TRUE(WaitFor([&] { return !(first = Mbpoll()).empty(); }, 20000, 100)) << runtime_->Output();
  std::vector<long> later;
  EXPECT_TRUE(WaitFor([&] { return !(later = Mbpoll()).empty() && Counter(later) > Counter(first); }, 20000, 100))
      << "the counter grows between two reads";
  // The blink register changes within a few of its half periods.
  long blink = first[2];
  EXPECT_TRUE(WaitFor([&] { std::vector<long> r = Mbpoll(); return !r.empty() && r[2] != blink; }, 20000, 50));

  // The slot output, as the module in the rack holds it, goes on and off.
  std::shared_ptr<hovrack::Rack> rack = hovrack::Rack::Open(dir_.file(sample::kRackFile));
  ASSERT_NE(rack, nullptr);
  auto output = [&] { return rack->Outputs(sample::kOutputSlot) & sample::kBlinkOutputBit; };
  for (uint32_t level : {output() ^ sample::kBlinkOutputBit, output()}) {
    EXPECT_TRUE(WaitFor([&] { return output() == level; }, 20000, 10)) << "the output reaches " << level;
  }
  // The slot-scan service keeps off the rack while the sample's task runs.
  WorkbenchClient scan;
  ASSERT_TRUE(scan.Connect(RT_IOSCAN_PORT));
  ASSERT_TRUE(scan.SendRaw(kScanRequest));
  EXPECT_EQ(scan.ReadRaw(kBusyReply.size(), 5000), kBusyReply);

  // A consumer of task 1's event server receives the counter, growing, and
  // the blink, changing.
  const uint16_t eventPort = RuntimeStartBlock{}.eventBasePort;
  enum : uint16_t { kStatus = 1, kCount = 2, kBlinkValue = 3 };
  build({{eventPort, 0, 0, 3, "127.0.0.1"}},
        {{Z8TC_DINT, Z8CK_STATUS, kStatus, 0},
         {Z8TC_DINT, Z8CK_VALUE, kCount, sample::kCounterId},
         {Z8TC_DINT, Z8CK_VALUE, kBlinkValue, sample::kBlinkId}});
  ConnectConsumerLinks(db());
  uint32_t clock = 1000;
  auto runUntil = [&](const std::function<bool()>& done) {
    for (int k = 0; k < 4000 && !done(); ++k, clock += 10) {
      cycle(clock);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  ASSERT_TRUE(runUntil([&] { return d(kStatus) == 0 && d(kCount) > 0; })) << "status " << d(kStatus);
  uint32_t count = d(kCount), blinkValue = d(kBlinkValue);
  EXPECT_TRUE(runUntil([&] { return d(kCount) > count; })) << "the counter arrives growing";
  EXPECT_TRUE(runUntil([&] { return d(kBlinkValue) != blinkValue; })) << "the blink arrives changing";
  EXPECT_EQ(d(kStatus), 0u);
}

}  // namespace
