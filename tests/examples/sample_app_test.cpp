// The sample application of the first run: its writer keeps a user's files,
// its code runs in the machine (its axis on the virtual card), and the
// runtime program started with it in a folder of its own answers a real
// Modbus client (mbpoll), blinks the slot rack's output, serves its public
// variables to a consumer and moves its axis back and forth as a monitor
// sees it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "ardello_model.h"
#include "built_machine.h"
#include "c_numbers.h"
#include "card_driver/motion_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "event_client.h"
#include "hovkit/rack.h"
#include "link_fixture.h"
#include "own_ipc_namespace.h"
#include "platform/log.h"
#include "rt/host.h"
#include "rt/ioscan.h"
#include "runtime_program.h"
#include "sample_app.h"
#include "test_util.h"
#include "workbench_client.h"
#include "z8/registry.h"
#include "z8/vmcycle.h"
#include "zorvex/zorvex.h"

namespace {

using namespace z8test;

// Runs `body` in a child process whose files may grow to `limit` bytes
// only; answers its wait status.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit lim = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SampleWriter, WritesOnceAndNeverOverAUsersFiles) {
  TempDir dir(false);
  bool configWritten = false;
  ASSERT_EQ(sample::WriteSample(dir.path(), &configWritten), "");
  EXPECT_TRUE(configWritten);
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (Bytes{0x4C, 0x04, 0x04, 0x00, 0x01}));
  EXPECT_EQ(ReadFileBytes(dir.file("z8_1.cod")), sample::SampleApplication().build());
  EXPECT_EQ(ReadFileText(dir.file(sample::kRackFile)), sample::SampleRack());
  EXPECT_EQ(ReadFileText(dir.file(sample::kCardFile)), sample::SampleCard());

  // A user's application: refused, nothing changed, no file left over.
  WriteFileBytes(dir.file("z8_1.cod"), {1, 2, 3});
  WriteFileBytes(dir.file(RT_CONFIG_FILE), {0x4C, 0x04, 0x02, 0x00, 0x00});
  std::string why = sample::WriteSample(dir.path(), &configWritten);
  EXPECT_NE(why.find("z8_1.cod exists"), std::string::npos) << why;
  EXPECT_FALSE(configWritten);
  EXPECT_EQ(ReadFileBytes(dir.file("z8_1.cod")), (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (Bytes{0x4C, 0x04, 0x02, 0x00, 0x00}));
  EXPECT_FALSE(FileExists(dir.file("z8_1.cod.new")));

  // A user's configuration, rack and card file without an application: the
  // sample comes, the configuration, the rack and the card file stay.
  std::remove(dir.file("z8_1.cod").c_str());
  WriteFileText(dir.file(sample::kRackFile), "count = 2\n");
  WriteFileText(dir.file(sample::kCardFile), "card bus=7 slot=0 switch=3\n");
  EXPECT_EQ(sample::WriteSample(dir.path(), &configWritten), "");
  EXPECT_FALSE(configWritten);
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (Bytes{0x4C, 0x04, 0x02, 0x00, 0x00}));
  EXPECT_EQ(ReadFileText(dir.file(sample::kRackFile)), "count = 2\n");
  EXPECT_EQ(ReadFileText(dir.file(sample::kCardFile)), "card bus=7 slot=0 switch=3\n");

  // A file that cannot be written (the code file, over a file size limit
  // the small files fit in) takes the ones written before it along: no
  // half-written sample stays behind. A file an earlier writer left under
  // a name of its own is in no one's way.
  TempDir fresh(false);
  std::filesystem::create_directory(fresh.file(std::string(sample::kCardFile) + ".new"));
  std::string failed = fresh.file("why.txt");
  int status = WithFileSizeLimit(512, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    bool written = true;
    std::string why = sample::WriteSample(fresh.path(), &written);
    WriteFileText(failed, why);
    return written ? 2 : why.empty() ? 1 : 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "refused, nothing reported written";
  why = ReadFileText(failed);
  EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
  EXPECT_FALSE(FileExists(fresh.file("z8_1.cod")));
  EXPECT_FALSE(FileExists(fresh.file(RT_CONFIG_FILE)));
  EXPECT_FALSE(FileExists(fresh.file(sample::kRackFile)));
  EXPECT_FALSE(FileExists(fresh.file(sample::kCardFile)));
  EXPECT_EQ(Names(fresh.path()), (std::vector<std::string>{std::string(sample::kCardFile) + ".new", "why.txt"}));
  EXPECT_EQ(sample::WriteSample(fresh.path(), &configWritten), "");
  EXPECT_TRUE(configWritten);

  // No folder: a clear error, nothing written.
  why = sample::WriteSample(dir.file("none"), &configWritten);
  EXPECT_NE(why.find("not writable"), std::string::npos) << why;
}

// A user's application of another task than the sample's (a workbench
// downloads each task's code file of its own) is an application of the
// user's too: the sample is not written beside it, where it would run in
// task 1 and write the slot output, the Modbus slave's port and the HMI
// exchange areas that the user's application may use. Nothing is written.
TEST(SampleWriter, NeverBesideAUsersApplicationOfAnotherTask) {
  for (const char* name : {"z8_2.cod", "z8_9.cod", "z8_32.cod"}) {
    TempDir dir(false);
    WriteFileBytes(dir.file(name), {1, 2, 3});
    bool configWritten = true;
    std::string why = sample::WriteSample(dir.path(), &configWritten);
    EXPECT_NE(why.find(std::string(name) + " exists"), std::string::npos) << name << ": " << why;
    EXPECT_FALSE(configWritten) << name;
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name}) << "nothing written beside " << name;
    EXPECT_EQ(ReadFileBytes(dir.file(name)), (Bytes{1, 2, 3})) << name;
  }
  // Files that are no task's code file are no application.
  TempDir other(false);
  for (const char* name : {"z8_33.cod", "z8_0.cod", "z8_1.cod.new", "z8_2.hot", "z8_02.cod"}) {
    WriteFileBytes(other.file(name), {1});
  }
  bool configWritten = false;
  EXPECT_EQ(sample::WriteSample(other.path(), &configWritten), "");
  EXPECT_TRUE(FileExists(other.file("z8_1.cod")));
}

// A writer stopped in the middle of a file (here by the file size limit's
// signal, as a kill would) leaves no half file under any name the next
// writer trips over: the next run writes the whole sample. The writer
// program itself, over a full disk, says why and ends non-zero.
TEST(SampleWriter, AWriterKilledMidWriteLeavesNothingInTheWayOfTheNext) {
  TempDir dir(false);
  int status = WithFileSizeLimit(64, [&] {
    ::signal(SIGXFSZ, SIG_DFL);
    bool written = false;
    sample::WriteSample(dir.path(), &written);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer is stopped mid-write: " << status;
  EXPECT_FALSE(FileExists(dir.file("z8_1.cod")));

  bool configWritten = false;
  EXPECT_EQ(sample::WriteSample(dir.path(), &configWritten), "");
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (Bytes{0x4C, 0x04, 0x04, 0x00, 0x01})) << "cold start";
  EXPECT_EQ(ReadFileBytes(dir.file("z8_1.cod")), sample::SampleApplication().build());
  EXPECT_EQ(ReadFileText(dir.file(sample::kCardFile)), sample::SampleCard());
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{RT_CONFIG_FILE, sample::kCardFile, sample::kRackFile,
                                                         "z8_1.cod"}));

  TempDir full(false);
  std::string out = full.file("out.txt");
  status = WithFileSizeLimit(64, [&] {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::execl(CORVANE_WRITE_SAMPLE_APP, CORVANE_WRITE_SAMPLE_APP, full.path().c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "the writer program ends by itself, not by a signal: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadFileText(out).find("The sample application was not written: cannot write"), std::string::npos)
      << ReadFileText(out);
  EXPECT_EQ(Names(full.path()), std::vector<std::string>{"out.txt"}) << "nothing of the sample stays";
}

// The sample built with the slot I/O driver and the motion blocks from the
// built plug-ins (without a rack the slot answers as empty); a driver or a
// block not found would halt the machine. The slave block is called,
// disabled: its port stays the runtime's below.
class SampleProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetPluginFolder(CORVANE_BIN_DIR);
    LoadFbDlls();
    SetPluginFolder(nullptr);
  }
  void SetUp() override {
    SetPluginFolder(CORVANE_BIN_DIR);
    m_ = std::make_unique<BuiltMachine>(sample::SampleApplication());
    SetPluginFolder(nullptr);
    ASSERT_NE(m_->db, nullptr) << m_->error;
    ASSERT_EQ(VmStatus(m_->db)->missingCount, 0);
    *m_->at(Z8T_VAR8, sample::kServe) = 0;
  }
  uint8_t Bool(uint16_t i) const { return *m_->at(Z8T_VAR8, i); }
  int32_t Dint(uint16_t i) const { return static_cast<int32_t>(z8_rd32(m_->at(Z8T_VAR32, i))); }
  double Lreal(uint16_t i) const {
    double v;
    std::memcpy(&v, m_->at(Z8T_VAR64, i), sizeof v);
    return v;
  }

  // The machine's shared-memory groups in a namespace of the test's own
  // (the machine goes first).
  OwnIpcNamespace ipc_{"sample-program"};
  std::unique_ptr<BuiltMachine> m_;
};

// The program runs: the counter counts cycles, the blink changes every
// 500 ms of the machine's clock; with the axis part off, no block of it
// reaches for a card.
TEST_F(SampleProgram, CountsAndBlinks) {
  BuiltMachine& m = *m_;
  *m.at(Z8T_VAR8, sample::kAxisOn) = 0;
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
  EXPECT_EQ(Bool(sample::kMasterBusy), 0);
  EXPECT_EQ(Bool(sample::kAssigned), 0);
}

// Closes the card the sample opened at the end of a test, before its
// machine goes: the next test's machine is opened afresh.
struct CardClosedAtEnd {
  ~CardClosedAtEnd() { ECAT_CloseDevice(sample::kCard); }
};

// Positions seen one after another: how often their direction of travel
// turned, steps below `still` counting as standing.
struct Travel {
  double last = 0, lowest = 0, highest = 0;
  int direction = 0, turns = 0, samples = 0;
  void See(double position, double still = 1e-6) {
    if (samples++ == 0) {
      last = lowest = highest = position;
      return;
    }
    lowest = std::min(lowest, position);
    highest = std::max(highest, position);
    double step = position - last;
    last = position;
    if (std::abs(step) <= still) return;
    int now = step > 0 ? 1 : -1;
    turns += direction != 0 && now != direction;
    direction = now;
  }
};

// On the sample's virtual card (its clock moved by the test): the master
// comes up, the axis is assigned and powered, and it travels from A to B and
// back again, its position and state in the sample's variables.
TEST_F(SampleProgram, MovesItsAxisBackAndForthOnTheCard) {
  ecattest::MachineEnv env{sample::SampleCard()};
  CardClosedAtEnd closed;
  cardsim::Card* card = cardsim::CardAt(sample::kCard);
  ASSERT_NE(card, nullptr);
  cardsim::motion::UseManualClock(*card);
  uint32_t clock = 1000;
  Travel travel;
  bool moving = false, standing = false;
  // 40 s of the card's time: a leg takes 2 s.
  for (int k = 0; k < 4000 && travel.turns < 3; ++k, clock += 10) {
    cardsim::motion::AdvanceClock(*card, 10);
    VmExchangeIo(m_->db, clock);
    ASSERT_EQ(VmRunCycle(m_->db, clock), 0u);
    ASSERT_EQ(Bool(sample::kMasterError) | Bool(sample::kAssignError) | Bool(sample::kPowerError) |
                  Bool(sample::kMoveError) | Bool(sample::kPositionError),
              0)
        << "cycle " << k << ": master " << Dint(sample::kMasterId) << ", assign " << Dint(sample::kAssignId)
        << ", power " << Dint(sample::kPowerId) << ", move " << Dint(sample::kMoveId) << ", position "
        << Dint(sample::kPositionId);
    if (!Bool(sample::kPositionValid)) continue;
    travel.See(Lreal(sample::kPosition));
    moving = moving || Bool(sample::kDiscreteMotion);
    standing = standing || Bool(sample::kStandstill);
  }
  EXPECT_EQ(Bool(sample::kMasterUp), 1);
  EXPECT_EQ(Bool(sample::kAssigned), 1);
  EXPECT_EQ(Bool(sample::kPowered), 1);
  EXPECT_GE(travel.turns, 3) << "from A to B and back, again and again";
  EXPECT_NEAR(travel.lowest, sample::kPositionA, 1e-6);
  EXPECT_NEAR(travel.highest, sample::kPositionB, 1e-6);
  EXPECT_TRUE(moving) << "the state shows the moves";
  EXPECT_TRUE(standing) << "and the stands between them";
  EXPECT_EQ(Bool(sample::kErrorStop), 0);
  // The task's end leaves the axis off.
  VmClose(m_->db, nullptr);
  EXPECT_EQ(cardsim::motion::Axis(*card, sample::kAxis).state, 0);
}

// The sample on its virtual card, the card's clock moved by the test, its
// axis disturbed as a machine disturbs it.
class SampleOnTheCard : public SampleProgram {
 protected:
  void SetUp() override {
    SampleProgram::SetUp();
    card_ = cardsim::CardAt(sample::kCard);
    ASSERT_NE(card_, nullptr);
    cardsim::motion::UseManualClock(*card_);
  }
  // Runs at most `cycles` cycles, until `travel` (when given) saw `turns`
  // turns; `errorStop_` notes whether the program saw the axis in ErrorStop.
  void Run(int cycles, Travel* travel = nullptr, int turns = 0) {
    for (int k = 0; k < cycles && (!travel || travel->turns < turns); ++k, clock_ += 10) {
      cardsim::motion::AdvanceClock(*card_, 10);
      VmExchangeIo(m_->db, clock_);
      ASSERT_EQ(VmRunCycle(m_->db, clock_), 0u);
      errorStop_ = errorStop_ || Bool(sample::kErrorStop);
      if (travel && Bool(sample::kPositionValid)) travel->See(Lreal(sample::kPosition));
    }
  }
  // The axis travels, then `disturb` hits it twice: after each it travels
  // from A to B and back again.
  void TravelsAgainAfter(const std::function<void(int)>& disturb, const std::function<void()>& after = {}) {
    Travel before;
    Run(4000, &before, 1);
    ASSERT_GE(before.turns, 1) << "the axis travels before it is disturbed";
    for (int time = 0; time < 2; ++time) {
      errorStop_ = false;
      disturb(time);
      Travel travel;
      Run(4000, &travel, 2);
      EXPECT_GE(travel.turns, 2) << "time " << time << ": from A to B and back again after it; powered "
                                 << int(Bool(sample::kPowered)) << " power error " << Dint(sample::kPowerId)
                                 << ", move busy " << int(Bool(sample::kMoveBusy)) << " error "
                                 << Dint(sample::kMoveId) << ", axis state "
                                 << cardsim::motion::Axis(*card_, sample::kAxis).state;
      if (after) after();
    }
  }

  ecattest::MachineEnv env_{sample::SampleCard()};
  CardClosedAtEnd closed_;
  cardsim::Card* card_ = nullptr;
  uint32_t clock_ = 1000;
  bool errorStop_ = false;
};

// An error stop of the axis (a drive fault, a following error) is reset by
// the sample itself: the axis is moving between its positions again soon
// after, not standing in ErrorStop for as long as the task runs.
TEST_F(SampleOnTheCard, MovesAgainAfterAnErrorStopOfItsAxis) {
  TravelsAgainAfter([&](int time) { cardsim::motion::ForceErrorStop(*card_, sample::kAxis, 0x7300 + time); },
                    [&] {
                      EXPECT_TRUE(errorStop_) << "the program saw the error stop";
                      EXPECT_EQ(Bool(sample::kErrorStop), 0);
                      EXPECT_EQ(cardsim::motion::Axis(*card_, sample::kAxis).errorCode, 0);
                    });
}

// The drive loses its power for a while (its stage switched off under the
// program): once it has it again the sample powers the axis and moves on.
TEST_F(SampleOnTheCard, MovesAgainAfterItsDriveLostPower) {
  TravelsAgainAfter([&](int) {
    cardsim::motion::SwitchOn(*card_, sample::kAxis, false);
    Run(50);
    cardsim::motion::SwitchOn(*card_, sample::kAxis, true);
  });
}

// The task stopped and started again (a restart, a new download of the
// sample): the card stays open in the runtime, and the new task brings the
// master up, powers the axis and moves it again.
TEST_F(SampleOnTheCard, MovesAgainWhenItsTaskStartsAgain) {
  TravelsAgainAfter([&](int) {
    VmClose(m_->db, nullptr);
    SetPluginFolder(CORVANE_BIN_DIR);
    m_ = std::make_unique<BuiltMachine>(sample::SampleApplication());
    SetPluginFolder(nullptr);
    ASSERT_NE(m_->db, nullptr) << m_->error;
    *m_->at(Z8T_VAR8, sample::kServe) = 0;
  });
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
// and motion block plug-ins beside it, the sample's rack and virtual card
// named in the environment. The test
// is a consumer of the sample's public variables too (the kernel's own
// consumer links, cycled here).
class SampleInTheRuntime : public ConsumerTest {
 protected:
  void SetUp() override {
    ipc_.emplace("sample");
    ASSERT_TRUE(RuntimeProgram::Install(CORVANE_RUNTIME_PROGRAM, dir_.path()));
    for (const char* plugin : {"ruve_tevrin.so", "Fb_Ostrel.so"}) {
      std::filesystem::copy_file(std::string(CORVANE_BIN_DIR) + "/" + plugin, dir_.file(plugin));
    }
    bool configWritten = false;
    ASSERT_EQ(sample::WriteSample(dir_.path(), &configWritten), "");
    setenv(hovrack::kRackEnv, dir_.file(sample::kRackFile).c_str(), 1);
    setenv(sample::kCardEnv, dir_.file(sample::kCardFile).c_str(), 1);
  }
  void TearDown() override {
    ConsumerTest::TearDown();
    runtime_.reset();
    ipc_.reset();
    unsetenv(hovrack::kRackEnv);
    unsetenv(sample::kCardEnv);
    hovrack::Rack::Remove(dir_.file(sample::kRackFile));
  }
  TempDir dir_{false};
  std::optional<OwnIpcNamespace> ipc_;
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

  // The axis, as monitoring requests read its position, travels between
  // the two positions and turns: to B, back towards A, and on again. A leg
  // takes 2 s; a loaded machine runs it late, not never.
  WorkbenchClient monitor;
  ASSERT_TRUE(monitor.Connect(RuntimeConfigRecord{}.downloadPort));
  Travel travel;
  EXPECT_TRUE(WaitFor([&] {
    double position = 0;
    if (ReadLreal(monitor, sample::kPosition, &position)) travel.See(position);
    return travel.turns >= 2;
  }, 60000, 20)) << travel.samples << " positions read, " << travel.turns << " turns";
  EXPECT_GE(travel.lowest, sample::kPositionA - 1e-6);
  EXPECT_LE(travel.highest, sample::kPositionB + 1e-6);
  EXPECT_GT(travel.highest - travel.lowest, (sample::kPositionB - sample::kPositionA) / 2);
}

// Ardello beside the runtime running the sample: one started before the
// runtime and one after it both show the counter growing in element 0 of
// the DINT area (the "4-8 Byte" page) and the blink in element 0 of the
// BOOL area ("1-2 Byte") going on and off; the one started first shows the
// counter of the runtime started again after a stop.
TEST_F(SampleInTheRuntime, ShowsItsCounterAndBlinkInArdello) {
  std::vector<std::string> boxes;
  auto monitor = [&] {
    auto model = std::make_unique<ardello::ArdelloModel>(ardello::CvnCalls::Library(),
                                                         [&](const std::string& m) { boxes.push_back(m); });
    EXPECT_TRUE(model->Start([](size_t) { return 400; }));
    return model;
  };
  // Element `row` of the area `group` (on `page`) as the list shows it after a refresh.
  auto shown = [](ardello::ArdelloModel& model, size_t group, int page, uint32_t row) {
    model.SetVisiblePage(page);
    model.OnTimer();
    return monitors::ParseSigned64(model.group(group).list.GetItemText(static_cast<int>(row), 1));
  };
  auto counter = [&](ardello::ArdelloModel& m) { return shown(m, 5, 1, sample::kCounterElement); };
  auto blink = [&](ardello::ArdelloModel& m) { return shown(m, 0, 0, sample::kBlinkElement); };
  auto growing = [&](ardello::ArdelloModel& m, int64_t from) {
    int64_t first = 0;
    return WaitFor([&] { return (first = counter(m)) != from; }, 20000, 20) &&
           WaitFor([&] { return counter(m) > first; }, 20000, 20);
  };
  std::unique_ptr<ardello::ArdelloModel> before = monitor();
  EXPECT_EQ(counter(*before), 0) << "a fresh area";

  runtime_ = std::make_unique<RuntimeProgram>(dir_.path());
  ASSERT_TRUE(runtime_->started());
  ASSERT_TRUE(runtime_->WaitForLog("VM Task[1] thread started")) << runtime_->Output();
  ASSERT_TRUE(growing(*before, 0)) << "the counter in the area made before the runtime\n" << runtime_->Output();
  for (int64_t level : {1, 0}) {
    EXPECT_TRUE(WaitFor([&] { return blink(*before) == level; }, 20000, 20)) << "the blink reaches " << level;
  }
  std::unique_ptr<ardello::ArdelloModel> after = monitor();
  EXPECT_TRUE(growing(*after, 0)) << "the counter in the area linked after the runtime";

  // Stopped, the counter stands; started again, the new runtime's counts.
  runtime_.reset();
  int64_t stopped = counter(*before);
  EXPECT_EQ(counter(*after), stopped);
  std::remove(dir_.file(RT_LOG_FILE).c_str());
  runtime_ = std::make_unique<RuntimeProgram>(dir_.path(), "out1.txt");
  ASSERT_TRUE(runtime_->WaitForLog("VM Task[1] thread started")) << runtime_->Output();
  EXPECT_TRUE(growing(*before, stopped)) << "the counter of the runtime started again";
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// The axis as monitoring requests read it turns `turns` times
// within the bound; answers the travel seen.
Travel WatchAxis(int turns) {
  WorkbenchClient monitor;
  Travel travel;
  if (!WaitFor([&] { return monitor.Connect(RuntimeConfigRecord{}.downloadPort); }, 20000, 100)) return travel;
  WaitFor([&] {
    double position = 0;
    if (ReadLreal(monitor, sample::kPosition, &position)) travel.See(position);
    return travel.turns >= turns;
  }, 60000, 20);
  return travel;
}

// A runtime killed while the sample moves its axis (a crash, a kill -9, a
// lost terminal) leaves nothing that keeps the next runtime from bringing
// the card's master up: started again, the sample moves its axis again.
TEST_F(SampleInTheRuntime, MovesItsAxisAgainAfterTheRuntimeWasKilled) {
  for (int run = 0; run < 2; ++run) {
    std::remove(dir_.file(RT_LOG_FILE).c_str());  // the killed runtime's log says nothing of this one
    runtime_ = std::make_unique<RuntimeProgram>(dir_.path(), "out" + std::to_string(run) + ".txt");
    ASSERT_TRUE(runtime_->started());
    ASSERT_TRUE(runtime_->WaitForLog("VM Task[1] thread started")) << runtime_->Output();
    Travel travel = WatchAxis(1);
    EXPECT_GE(travel.turns, 1) << "run " << run << ": " << travel.samples << " positions read, " << travel.turns
                               << " turns\n" << runtime_->Output();
    ::kill(runtime_->pid(), SIGKILL);
    ASSERT_TRUE(runtime_->WaitEnd(20000));
    runtime_.reset();
  }
}


// Task 1's times as monitoring code 7 gives them (execution time and cycle
// in microseconds, the overflow count); false when no answer came.
struct TaskTimes {
  uint32_t exec = 0, cycle = 0, overflows = 0;
};
bool ReadTaskTimes(WorkbenchClient& wb, TaskTimes* times) {
  uint32_t values[4] = {};
  for (uint8_t index : {0, 1, 3}) {
    Bytes reply = wb.Request(Kind1(0x31, 2, {1, 7, 0, index}));
    if (reply.size() < 13 || reply[6] != 0) return false;
    const uint8_t* v = &reply[reply.size() - 4];
    values[index] = static_cast<uint32_t>(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3];
  }
  *times = {values[0], values[1], values[3]};
  return true;
}

// A peer of the event server that never stops sending: once greeted it
// subscribes with `mask` (none when 0), then streams bytes at the server as
// fast as it takes them and reads whatever comes, until it is stopped. A
// connection the server ends is made again.
class StreamingEventPeer {
 public:
  StreamingEventPeer(uint16_t port, uint8_t mask) : port_(port), mask_(mask), thread_([this] { Run(); }) {}
  ~StreamingEventPeer() {
    stop_ = true;
    thread_.join();
  }
  uint64_t sent() const { return sent_; }

 private:
  int Connect() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    // The greeting, then the subscription.
    Bytes greeting;
    uint8_t buf[1024];
    for (int k = 0; k < 200 && !stop_ && (greeting.size() < 4 || greeting.size() < 4u + (greeting[2] << 8 | greeting[3]));
         ++k) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) == 1) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        greeting.insert(greeting.end(), buf, buf + n);
      }
    }
    if (mask_ != 0) {
      Bytes ack = EventAcknowledgement(mask_);
      ::send(fd, ack.data(), ack.size(), MSG_NOSIGNAL);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }
  void Run() {
    std::vector<uint8_t> junk(4096, 0x55), in(65536);
    int fd = -1;
    while (!stop_) {
      if (fd < 0 && (fd = Connect()) < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      pollfd p{fd, POLLIN | POLLOUT, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      bool gone = (p.revents & (POLLERR | POLLHUP)) != 0;
      if (p.revents & POLLIN) gone = gone || ::recv(fd, in.data(), in.size(), 0) == 0;
      if (p.revents & POLLOUT) {
        ssize_t n = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent_ += static_cast<uint64_t>(n);
      }
      if (gone) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) ::close(fd);
  }

  uint16_t port_;
  uint8_t mask_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

// The mean of task 1's execution times read every few milliseconds for
// `ms`; `overflows` the overflows counted meanwhile.
bool MeanTaskTimes(WorkbenchClient& wb, int ms, double* mean, uint32_t* overflows, uint32_t* cycle) {
  TaskTimes first, t;
  if (!ReadTaskTimes(wb, &first)) return false;
  double sum = 0;
  int samples = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (!ReadTaskTimes(wb, &t)) return false;
    sum += t.exec;
    ++samples;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  if (!ReadTaskTimes(wb, &t) || samples == 0) return false;
  *mean = sum / samples;
  *overflows = t.overflows - first.overflows;
  *cycle = t.cycle;
  return true;
}

// Four peers of the task's event server that never stop sending (two
// subscribed and acknowledging, one subscribed without acknowledgements,
// one that never subscribes: a program streaming to the wrong port, a
// client echoing its frames) cost the task little: what they send is
// dropped in one read per frame, not byte by byte in the task's cycle.
TEST_F(SampleInTheRuntime, PeersStreamingAtTheEventServerLeaveTheTaskOnTime) {
  runtime_ = std::make_unique<RuntimeProgram>(dir_.path());
  ASSERT_TRUE(runtime_->started());
  ASSERT_TRUE(runtime_->WaitForLog("VM Task[1] thread started")) << runtime_->Output();
  WorkbenchClient monitor;
  ASSERT_TRUE(WaitFor([&] { return monitor.Connect(RuntimeConfigRecord{}.downloadPort); }, 20000, 100));
  double quiet = 0, streamed = 0;
  uint32_t quietOverflows = 0, overflows = 0, cycle = 0;
  ASSERT_TRUE(MeanTaskTimes(monitor, 1000, &quiet, &quietOverflows, &cycle)) << runtime_->Output();
  ASSERT_GT(cycle, 0u);
  const uint16_t port = RuntimeStartBlock{}.eventBasePort;
  uint64_t sent = 0;
  {
    std::vector<std::unique_ptr<StreamingEventPeer>> peers;
    for (uint8_t mask : {0x0F, 0x0F, 0x2F, 0x00}) peers.push_back(std::make_unique<StreamingEventPeer>(port, mask));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(MeanTaskTimes(monitor, 4000, &streamed, &overflows, &cycle)) << runtime_->Output();
    for (auto& p : peers) sent += p->sent();
  }
  std::printf("task 1: mean execution %.0f us quiet, %.0f us with the peers (%llu bytes sent); %u overflows\n",
              quiet, streamed, static_cast<unsigned long long>(sent), overflows);
  EXPECT_GT(sent, 100000u) << "the peers streamed";
  EXPECT_LT(streamed, cycle / 5.0) << "mean execution time, cycle " << cycle << " us (quiet " << quiet << " us)";
  EXPECT_LE(overflows, 2u);
}


// Started with its standard error closed ("2>&-"), the runtime holds fd 2
// with /dev/null: the first connection it opened (its display's) took fd 2,
// the motion blocks' end at the stop was written into the display's
// protocol, the window waited for a reply that never came, and SIGTERM no
// longer ended the program.
TEST_F(SampleInTheRuntime, StartedWithItsErrorsClosedEndsWhenAsked) {
  runtime_ = std::make_unique<RuntimeProgram>(dir_.path(), "out.txt", -1, RuntimeProgram::Errors::kClosed);
  ASSERT_TRUE(runtime_->started());
  ASSERT_TRUE(runtime_->WaitForLog("VM Task[1] thread started")) << runtime_->Output();
  std::error_code ec;
  const std::string errors = std::filesystem::read_symlink("/proc/" + std::to_string(runtime_->pid()) + "/fd/2", ec);
  EXPECT_EQ(errors, "/dev/null");
  ASSERT_EQ(::kill(runtime_->pid(), SIGTERM), 0);
  EXPECT_TRUE(runtime_->WaitEnd(10000)) << "SIGTERM did not end the runtime within 10 s\n" << runtime_->Output();
}

// The runtime's standard output as a pipe that the test never reads: the
// runtime holds its write end, the test its read end until the end.
class SampleWithItsOutputUnread : public SampleInTheRuntime {
 protected:
  // `errorsToo`: the standard error on the same pipe ("2>&1 | less").
  void Start(bool errorsToo = false) {
    ASSERT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    runtime_ = std::make_unique<RuntimeProgram>(dir_.path(), "errors.txt", out_[1],
                                                errorsToo ? RuntimeProgram::Errors::kOnOutput
                                                          : RuntimeProgram::Errors::kInFile);
    ::close(out_[1]);
    out_[1] = -1;
    ASSERT_TRUE(runtime_->started());
  }
  void TearDown() override {
    SampleInTheRuntime::TearDown();
    for (int fd : out_) {
      if (fd >= 0) ::close(fd);
    }
  }
  // The stop the runtime is asked for ends it within 10 s, its output
  // still unread.
  void EndsWhenAsked() {
    ASSERT_EQ(::kill(runtime_->pid(), SIGTERM), 0);
    EXPECT_TRUE(runtime_->WaitEnd(10000)) << "SIGTERM did not end the runtime within 10 s\n" << runtime_->Output();
  }
  // 40 kB of "Z8" headers with a length over 65000 at the sample's Modbus
  // slave, polled in the task's cycle: each is traced on the task thread,
  // far more than the unread pipe holds. The task goes on counting.
  void SendBadFrameHeadersWatchingTheCounter() {
    ASSERT_TRUE(runtime_->WaitForLog("VM Task[1] thread started")) << runtime_->Output();
    WorkbenchClient monitor;
    ASSERT_TRUE(WaitFor([&] { return monitor.Connect(RuntimeConfigRecord{}.downloadPort); }, 20000, 100));
    ASSERT_GE(ReadDint(monitor, sample::kCounter), 0);
    WorkbenchClient peer;
    ASSERT_TRUE(WaitFor([&] { return peer.Connect(sample::kModbusPort); }, 20000, 100));
    Bytes headers;
    for (int i = 0; i < 10000; ++i) headers.insert(headers.end(), {'Z', '8', 0xFF, 0xFF});
    ASSERT_TRUE(peer.SendRaw(headers));
    int64_t last = ReadDint(monitor, sample::kCounter);
    for (int second = 1; second <= 5; ++second) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      int64_t now = ReadDint(monitor, sample::kCounter);
      EXPECT_GT(now, last) << "second " << second << ": the counter stood (" << now << ")";
      last = now;
    }
  }
  int out_[2] = {-1, -1};
};

// The task goes on counting with its trace unread, and SIGTERM ends the
// program.
TEST_F(SampleWithItsOutputUnread, BadFrameHeadersAtTheModbusSlaveLeaveTheTaskCounting) {
  Start();
  SendBadFrameHeadersWatchingTheCounter();
  EndsWhenAsked();
}

// The same with the standard error on the unread pipe too ("2>&1 | less"):
// what threads print there while the task runs or stops (the card driver's
// debugger texts, the motion blocks' end) waits for no reader either, and
// SIGTERM ends the program.
TEST_F(SampleWithItsOutputUnread, BadFrameHeadersWithTheErrorsOnTheSamePipe) {
  Start(true);
  SendBadFrameHeadersWatchingTheCounter();
  EndsWhenAsked();
}

// Slot scans with no task running (each scan prints its lines on the
// service's thread) keep being answered with the output unread, the
// workbench port answers, and SIGTERM ends the program.
TEST_F(SampleWithItsOutputUnread, SlotScansKeepBeingAnswered) {
  RuntimeConfigRecord config;
  config.startMode = 0;
  ASSERT_TRUE(SaveRuntimeConfig(dir_.file(RT_CONFIG_FILE), config));
  Start();
  WorkbenchClient scan;
  ASSERT_TRUE(WaitFor([&] { return scan.Connect(RT_IOSCAN_PORT); }, 20000, 100)) << runtime_->Output();
  int answered = 0;
  for (; answered < 1000; ++answered) {
    if (!scan.SendRaw(kScanRequest)) break;
    Bytes head = scan.ReadRaw(6, 5000);
    if (head.size() != 6 || head[0] != 0x3A) break;
    const size_t length = static_cast<size_t>(head[2] | head[3] << 8);
    Bytes body = scan.ReadRaw(length, 5000);
    if (body.size() != length || body[0] != 0) break;
  }
  EXPECT_EQ(answered, 1000) << "scans answered with records";
  WorkbenchClient workbench;
  ASSERT_TRUE(workbench.Connect(RuntimeConfigRecord{}.downloadPort));
  EXPECT_FALSE(workbench.Request(Kind1(0x31, 2, {1, 7, 0, 0})).empty()) << "the workbench port answers";
  EndsWhenAsked();
}

}  // namespace
