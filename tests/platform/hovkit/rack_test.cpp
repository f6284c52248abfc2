// The simulated slot rack: its file, the controller operations and the
// module libraries' jumper queries, failure injection and the call log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "hovkit/hovkit.h"
#include "hovkit/rack.h"
#include "pac_modules/pac_modules.h"
#include "test_util.h"

namespace {

using hovrack::Fn;
using hovrack::Rack;

class RackTest : public ::testing::Test {
 protected:
  void Use(const std::string& text) {
    file_ = dir_.file("rack.txt");
    z8test::WriteFileText(file_, text);
    std::string error;
    rack_ = Rack::Reload(file_, &error);
    ASSERT_NE(rack_, nullptr) << error;
    setenv(hovrack::kRackEnv, file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(hovrack::kRackEnv);
    rack_.reset();
    if (!file_.empty()) Rack::Remove(file_);
  }
  static std::string Name(int slot, int32_t* result = nullptr, uint32_t* error = nullptr) {
    char buf[256];
    std::memset(buf, 'x', sizeof(buf));
    Hovkit_SetLastError(0);
    int32_t r = Hovkit_GetModuleName(slot, buf);
    if (result) *result = r;
    if (error) *error = Hovkit_GetLastError();
    return buf;
  }

  z8test::TempDir dir_{false};
  std::string file_;
  std::shared_ptr<Rack> rack_;
};

TEST_F(RackTest, FileGivesSlotsNamesAndAbsentIndices) {
  const std::string longName(300, 'N');
  Use("# three slots from index 1\n"
      "first = 1\n"
      "count = 4\n"
      "slot 1 = 2620H\n"
      "slot 2 = \"\"\n"
      "slot 3 = Invalid slot\n"
      "slot 4 = " + longName + "\n"
      "slot 1 jumper = 1\n"
      "slot 9 = outside the count\n"
      "colour = red\n"
      "slot x = 1\n");
  EXPECT_EQ(Hovkit_GetSlotCount(), 4);
  struct Case {
    int slot;
    std::string name;
    int32_t result;
    uint32_t error;
  } cases[] = {{1, "2620H", 0, 0},
               {2, "", 0, 0},
               {3, "Invalid slot", 0, 0},
               {4, std::string(255, 'N'), 0, 0},
               {0, "", int32_t(HOVKIT_ERR_NO_SLOT), HOVKIT_ERR_NO_SLOT},
               {5, "", int32_t(HOVKIT_ERR_NO_SLOT), HOVKIT_ERR_NO_SLOT},
               {9, "", int32_t(HOVKIT_ERR_NO_SLOT), HOVKIT_ERR_NO_SLOT},
               {-1, "", int32_t(HOVKIT_ERR_NO_SLOT), HOVKIT_ERR_NO_SLOT},
               {1 << 30, "", int32_t(HOVKIT_ERR_NO_SLOT), HOVKIT_ERR_NO_SLOT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    int32_t result = -7;
    uint32_t error = 7;
    EXPECT_EQ(Name(c.slot, &result, &error), c.name);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(error, c.error);
  }
  // The jumper queries answer for modules only.
  uint16_t v = 9;
  EXPECT_EQ(pac_m2610A_GetSingleEndJumper(1), 1);
  EXPECT_EQ(pac_m2620B_GetSingleEndJumper(1, &v), 0);
  EXPECT_EQ(v, 1);
  v = 9;
  EXPECT_NE(pac_m2620B_GetSingleEndJumper(2, &v), 0);
  EXPECT_NE(pac_m2620B_GetSingleEndJumper(3, &v), 0);
  EXPECT_NE(pac_m2620B_GetSingleEndJumper(70000, &v), 0);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(pac_m2610A_GetSingleEndJumper(-5), 0);
}

TEST_F(RackTest, NegativeCountFailsTheQueryAndNoSlotAnswers) {
  Use("count = -1\nslot 0 = 2610\n");
  EXPECT_EQ(Hovkit_GetSlotCount(), -1);
  uint32_t error = 0;
  EXPECT_EQ(Name(0, nullptr, &error), "");
  EXPECT_EQ(error, HOVKIT_ERR_NO_SLOT);
}

TEST_F(RackTest, WithoutTheEnvironmentNoSlotAnswers) {
  unsetenv(hovrack::kRackEnv);
  uint32_t error = 0;
  EXPECT_EQ(Name(0, nullptr, &error), "");
  EXPECT_EQ(error, HOVKIT_ERR_NO_SLOT);
  EXPECT_EQ(Hovkit_GetSlotCount(), 0);
  uint32_t w = 5;
  EXPECT_EQ(Hovkit_ReadDI(0, 0, 8, &w), 0);
  EXPECT_EQ(w, 5u);
}

TEST_F(RackTest, DigitalWordsFailuresAndCallLog) {
  Use("first = 0\ncount = 2\nslot 0 = 2725\nslot 0 inputs = 0x12345\nslot 1 = \n");
  uint32_t w = 0;
  // Words keep the bits below the count.
  EXPECT_NE(Hovkit_WriteDO(0, 0, 16, 0xFFFFA5A5u), 0);
  EXPECT_EQ(rack_->Outputs(0), 0xA5A5u);
  EXPECT_NE(Hovkit_ReadDO(0, 0, 8, &w), 0);
  EXPECT_EQ(w, 0xA5u);
  EXPECT_NE(Hovkit_ReadDI(0, 0, 16, &w), 0);
  EXPECT_EQ(w, 0x2345u);
  rack_->SetInputs(0, 0x8001);
  EXPECT_NE(Hovkit_ReadDI(0, 0, 32, &w), 0);
  EXPECT_EQ(w, 0x8001u);
  // An empty slot, another module address, a bad count: refused.
  Hovkit_SetLastError(0);
  EXPECT_EQ(Hovkit_ReadDI(0, 1, 16, &w), 0);
  EXPECT_EQ(Hovkit_GetLastError(), HOVKIT_ERR_NO_SLOT);
  EXPECT_EQ(Hovkit_WriteDO(1, 0, 16, 1), 0);
  EXPECT_EQ(Hovkit_ReadDO(0, 0, 0, &w), 0);
  EXPECT_EQ(Hovkit_ReadDO(0, 0, 33, &w), 0);

  // Two injected failures, then the writes go through again.
  rack_->Fail(Fn::kWriteDO, 2);
  rack_->ClearCalls();
  EXPECT_EQ(Hovkit_WriteDO(0, 0, 16, 1), 0);
  EXPECT_EQ(Hovkit_WriteDO(0, 0, 16, 2), 0);
  EXPECT_NE(Hovkit_WriteDO(0, 0, 16, 3), 0);
  EXPECT_EQ(rack_->Outputs(0), 3u);
  rack_->Fail(Fn::kReadDI, -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Hovkit_ReadDI(0, 0, 16, &w), 0);
  rack_->Fail(Fn::kReadDI, 0);
  EXPECT_NE(Hovkit_ReadDI(0, 0, 16, &w), 0);
  rack_->Fail(Fn::kSlotCount, 1);
  EXPECT_EQ(Hovkit_GetSlotCount(), -1);
  EXPECT_EQ(Hovkit_GetSlotCount(), 2);

  std::vector<hovrack::Call> calls = rack_->Calls();
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[0].fn, Fn::kWriteDO);
  EXPECT_EQ(calls[0].value, 1u);
  EXPECT_EQ(calls[0].result, 0);
  EXPECT_EQ(calls[2].result, 1);
  EXPECT_EQ(calls[6].fn, Fn::kReadDI);
  EXPECT_EQ(calls[6].value, 0x8001u);
  EXPECT_EQ(calls[8].fn, Fn::kSlotCount);
  EXPECT_EQ(calls[8].result, 2);
  // The log keeps the latest calls.
  for (uint32_t i = 0; i < hovrack::kLogSize + 10; ++i) Hovkit_ReadDO(0, 0, 16, &w);
  EXPECT_EQ(rack_->CallCount(), 9u + hovrack::kLogSize + 10);
  EXPECT_EQ(rack_->Calls().size(), hovrack::kLogSize);
}

// The module libraries answer from the rack file and the test's settings;
// every slot, channel and range is safe, and every call is logged with its
// arguments.
TEST_F(RackTest, ModuleLibrariesAnswerFromTheRack) {
  Use("count = 3\n"
      "slot 0 = 2610\n"
      "slot 0 init = 7 0x8001\n"
      "slot 0 firmware = 0x0102\n"
      "slot 0 ai 2 1 = -2.5\n"
      "slot 0 raw 2 1 = 0x0001FFFE\n"
      "slot 0 code 3 4 = 5\n"
      "slot 0 ai 32 0 = 1\n"         // no such channel
      "slot 0 raw 0 8 = 1\n"         // no such range
      "slot 0 ai 1 1 = many\n"
      "slot 0 init = 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"  // more than the queue holds
      "slot 1 = 2640\n"
      "slot 1 dio = 0x0100FF\n");
  // Initialise answers in their order, then 0.
  EXPECT_EQ(pac_m2610A_Init(0), 7);
  EXPECT_EQ(pac_m2610A_Init(0), 0x8001);
  EXPECT_EQ(pac_m2610A_Init(0), 0);
  rack_->QueueInit(0, {3});
  EXPECT_EQ(pac_m2620B_Init(0), 3);
  EXPECT_EQ(pac_m2620B_Init(0), 0);
  EXPECT_EQ(pac_m2610A_GetFirmwareVer_L1(0), 0x0102);
  uint16_t version = 0;
  EXPECT_EQ(pac_m2650C_GetFirmwareVersion(0, &version), 0);
  EXPECT_EQ(version, 0x0102);

  float value = 9.0f;
  int32_t raw = 9;
  EXPECT_EQ(pac_m2610A_ReadAI(0, 2, 1, &value), 0);
  EXPECT_EQ(value, -2.5f);
  EXPECT_EQ(pac_m2620B_ReadAIHex(0, 2, 1, &raw), 0);
  EXPECT_EQ(raw, 0x0001FFFE);
  // A result code of the channel's range; outputs untouched.
  value = 9.0f;
  EXPECT_EQ(pac_m2640A_ReadAI(0, 3, 4, &value), 5);
  EXPECT_EQ(value, 9.0f);
  EXPECT_EQ(pac_m2650C_WriteAO(0, 3, 4, 1.0f), 5);
  // Slots, channels and ranges outside the rack, and empty slots.
  for (auto [slot, channel, range] : {std::tuple{0, 32, 0}, {0, -1, 0}, {0, 0, 8}, {2, 0, 0}, {80, 0, 0},
                                      {-1, 0, 0}, {1 << 30, 1 << 30, 0}}) {
    SCOPED_TRACE(testing::Message() << slot << " " << channel << " " << range);
    value = 9.0f;
    EXPECT_EQ(pac_m2610A_ReadAI(slot, channel, static_cast<uint16_t>(range), &value), hovrack::kModuleFault);
    EXPECT_EQ(value, 9.0f);
    EXPECT_EQ(pac_m2640A_WriteAOHex(slot, channel, static_cast<uint16_t>(range), 1), hovrack::kModuleFault);
  }
  EXPECT_EQ(pac_m2630A_Initial(2), hovrack::kModuleFault);
  EXPECT_EQ(pac_m2630A_GetFirmwareVersion(2), 0);

  // The M-2640's digital inputs, one byte each, and its digital outputs.
  uint8_t bytes[4] = {9, 9, 9, 9};
  uint32_t s1 = 9, s2 = 9, s3 = 9;
  EXPECT_EQ(pac_m2640A_ReadDIO(1, &s1, &s2, bytes, &s3), 0);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0xFF, 0x00, 0x01, 0x00}));
  EXPECT_EQ(pac_m2640A_WriteDOBit(1, 1, 1), 0);
  EXPECT_EQ(rack_->Outputs(1), 2u);
  EXPECT_EQ(pac_m2640A_WriteDOBit(1, 32, 1), hovrack::kModuleFault);

  // Injected failures, and the log's arguments.
  rack_->Fail(Fn::kVoltageOut2630, 1);
  rack_->ClearCalls();
  EXPECT_EQ(pac_m2630A_VoltageOut(0, 4, 2.5f), hovrack::kModuleFault);
  EXPECT_EQ(pac_m2630A_VoltageOut(0, 4, 2.5f), 0);
  EXPECT_EQ(pac_m2630A_CurrentOut_Hex(0, 5, -32768), 0);
  EXPECT_EQ(pac_m2650C_WriteAOHex(0, 6, 5, -2), 0);
  EXPECT_EQ(pac_m2620B_ReadAI(0, 2, 1, &value), 0);
  std::vector<hovrack::Call> calls = rack_->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].result, hovrack::kModuleFault);
  EXPECT_EQ(calls[1].channel, 4);
  EXPECT_EQ(calls[1].range, 0);
  EXPECT_EQ(calls[1].real, 2.5f);
  std::vector<std::string> texts;
  for (const hovrack::Call& c : calls) texts.push_back(hovrack::CallText(c));
  EXPECT_EQ(texts, (std::vector<std::string>{"pac_m2630A_VoltageOut(0, 4, 2.5)", "pac_m2630A_VoltageOut(0, 4, 2.5)",
                                             "pac_m2630A_CurrentOut_Hex(0, 5, -32768)",
                                             "pac_m2650C ordinal 8(0, 6, 5, -2)", "pac_m2620B_ReadAI(0, 2, 1)"}));
}

// Without a rack every module call answers as a slot without a module.
TEST_F(RackTest, ModuleLibrariesWithoutARack) {
  unsetenv(hovrack::kRackEnv);
  float value = 9.0f;
  EXPECT_EQ(pac_m2610A_Init(0), hovrack::kModuleFault);
  EXPECT_EQ(pac_m2610A_ReadAI(0, 0, 0, &value), hovrack::kModuleFault);
  EXPECT_EQ(value, 9.0f);
  EXPECT_EQ(pac_m2650C_WriteAO(0, 0, 0, 1.0f), hovrack::kModuleFault);
}

// Another process that names the same file meets the same rack.
TEST_F(RackTest, StateIsSharedBetweenProcesses) {
  Use("count = 1\nslot 0 = 2730\n");
  rack_->SetInputs(0, 0x0F0F);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::shared_ptr<Rack> r = Rack::Open(file_);
    uint32_t w = 0;
    bool ok = r && Hovkit_ReadDI(0, 0, 16, &w) != 0 && w == 0x0F0F;
    if (r) r->Plug(0, "2740");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Name(0), "2740");
}

// Another program may write any bytes into the shared state: a name that
// fills its field without a zero still gives at most 255 characters and a
// zero, never more than the caller's 256 bytes.
TEST_F(RackTest, ANameWithoutItsZeroStaysInTheCallersBuffer) {
  Use("count = 2\nslot 1 = 2610\n");
  const std::string full(hovrack::kNameMax, 'Q');
  rack_->Plug(1, full);
  const int fd = shm_open(hovrack::StateName(file_).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  struct stat sb{};
  ASSERT_EQ(fstat(fd, &sb), 0);
  auto* p = static_cast<char*>(mmap(nullptr, sb.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  close(fd);
  ASSERT_NE(p, MAP_FAILED);
  char* name = static_cast<char*>(memmem(p, sb.st_size, full.c_str(), full.size() + 1));
  ASSERT_NE(name, nullptr);
  name[hovrack::kNameMax] = 'Q';  // the zero overwritten

  char buf[hovrack::kNameMax + 1 + 64];
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(Hovkit_GetModuleName(1, buf), 0);
  EXPECT_EQ(std::string(buf, strnlen(buf, sizeof(buf))), full);
  for (size_t i = hovrack::kNameMax + 1; i < sizeof(buf); ++i) ASSERT_EQ(buf[i], 'x') << i;
  munmap(p, sb.st_size);
}

// Another program may shrink the shared state under the runtime: the
// libraries then answer as without a rack, never touching the lost pages
// (a touch would end the process with SIGBUS). The calls run in a child so
// that a fault shows as its end.
TEST_F(RackTest, ShrunkSharedStateAnswersAsNoRack) {
  Use("count = 2\nslot 0 = 2730\nslot 1 = 2610\nslot 1 ai 0 0 = 1.5\n");
  uint32_t w = 0;
  ASSERT_NE(Hovkit_ReadDI(0, 0, 16, &w), 0);
  const int fd = shm_open(hovrack::StateName(file_).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 0), 0);
  close(fd);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint32_t word = 0;
    float value = 0;
    char name[256];
    bool ok = Hovkit_ReadDI(0, 0, 16, &word) == 0 && Hovkit_GetLastError() == HOVKIT_ERR_NO_SLOT &&
              Hovkit_GetModuleName(1, name) != 0 && Hovkit_GetSlotCount() == 0 &&
              pac_m2610A_ReadAI(1, 0, 0, &value) == hovrack::kModuleFault && value == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Another program that stops while it holds the rack's lock holds up the
// runtime's calls a bounded time only: they then answer as for a slot
// without a module. The calls run in a child so that a hang shows as its
// end by the alarm.
TEST_F(RackTest, ALockHeldByAStoppedProgramHoldsCallsABoundedTime) {
  Use("count = 2\nslot 0 = 2730\nslot 1 = 2610\nslot 1 jumper = 1\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    std::shared_ptr<Rack> r = Rack::Open(file_);
    std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      (void)!write(ready[1], "x", 1);
    }).detach();
    if (r) r->HoldLock(60000);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    alarm(30);
    uint32_t word = 0;
    float value = 0;
    bool ok = Hovkit_ReadDI(0, 0, 16, &word) == 0 && pac_m2610A_ReadAI(1, 0, 0, &value) == hovrack::kModuleFault &&
              pac_m2610A_GetSingleEndJumper(1) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  kill(holder, SIGKILL);
  int held = 0;
  waitpid(holder, &held, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "the calling child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The holder's end leaves the lock to be had again.
  uint32_t word = 0;
  EXPECT_NE(Hovkit_ReadDI(0, 0, 16, &word), 0);
}

TEST(RackFile, MissingFileIsAnError) {
  std::string error;
  EXPECT_EQ(Rack::Reload("/nonexistent/rack.txt", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/rack.txt"), std::string::npos);
}

}  // namespace
