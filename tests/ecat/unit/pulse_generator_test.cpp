// The jog handwheel's worker thread against the virtual card: which input
// selects which axis, the multiplier inputs, the jog commands, and how
// the worker stops (disable, close, a worker kept from stopping, other
// threads' commands and a close racing it).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "motion_fixture.h"
#include "pulse_generator.h"
#include "zorvex/onboard.h"

namespace {

using ecattest::Field;
using namespace std::chrono_literals;

constexpr uint32_t kEncProperty0 = 16;
constexpr uint32_t kEncCount0 = 20;

// Waits (bounded) until `done` holds.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The worker's cycles, counted at the start of each; a cycle is held while g_hold is set.
std::atomic<uint64_t> g_cycles{0};
std::atomic<bool> g_hold{false};
std::atomic<int> g_held{0};
void CountAndHold(uint16_t) {
  g_cycles.fetch_add(1);
  while (g_hold.load()) {
    g_held.store(1);
    std::this_thread::sleep_for(1ms);
  }
}

class Handwheel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hold = false;
    zorvex::SetMpgCycleHook(CountAndHold);
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    card_ = cardsim::CardAt(0);
    ASSERT_NE(card_, nullptr);
    ECAT_SetDeviceCmdDataTimeOut(0, 1000);
    card_->ClearLog();
  }
  static void TearDownTestSuite() { zorvex::SetMpgCycleHook(nullptr); }
  void TearDown() override {
    g_hold = false;
    EXPECT_EQ(ECAT_SetDeviceMPG(0, 0, nullptr, 0), 0);
    EXPECT_EQ(ECAT_CloseDevice(0), 0);
  }

  std::vector<cardsim::CommandRecord> Jogs() {
    std::vector<cardsim::CommandRecord> out;
    for (auto& r : card_->Log()) {
      if (r.code == 90) out.push_back(r);
    }
    return out;
  }
  uint64_t Latches() { return card_->RegisterWrites(kEncCount0); }
  // Waits until the worker has run `n` more whole cycles.
  void Cycles(uint64_t n) {
    const uint64_t from = g_cycles.load();
    ASSERT_TRUE(WaitFor([&] { return g_cycles.load() >= from + n + 1; }));
  }
  bool Running() {
    uint8_t running = 9;
    EXPECT_EQ(ECAT_GetDeviceMPG(0, &running, nullptr, nullptr), 0);
    return running != 0;
  }

  ecattest::MachineEnv env_{ecattest::CardLines(1)};
  cardsim::Card* card_ = nullptr;
};

// Inputs 0..n-1 select, 7..9 give the multiplier (an input is on when its
// bit of word 0 is clear: bits 23..25 are inputs 7..9 inverted).
TEST_F(Handwheel, TheLowestSelectingInputPicksTheAxisAndInputsSevenToNineTheMultiplier) {
  constexpr uint16_t kIn7 = 1 << 7, kIn8 = 1 << 8, kIn9 = 1 << 9;
  struct Case {
    uint16_t inputs;
    uint16_t axis;
    int32_t multiplier;
  };
  const uint16_t axes[] = {5, 8, 2};
  const Case cases[] = {
      {0x0001 | kIn9, 5, 100},         // bits 23, 24 set, 25 clear
      {0x0001 | kIn8 | kIn9, 5, 10},   // bit 23 set, 24 clear
      {0x0002 | kIn7, 8, 1},           // bit 23 clear
      {0x0006, 8, 1},                  // bits 23, 24, 25 set; input 1 is the lowest
      {0x0004 | kIn9, 2, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "inputs " << std::hex << c.inputs);
    card_->SetInputs(c.inputs);
    card_->SetEncoderCount(0, 0);
    card_->ClearLog();
    const uint64_t restarts = card_->RegisterWrites(kEncProperty0);
    ASSERT_EQ(ECAT_SetDeviceMPG(0, 1, axes, 3), 0);
    // The worker set encoder 0 up and restarted it for the selection, and
    // latched the count after that.
    ASSERT_TRUE(WaitFor([&] { return card_->RegisterWrites(kEncProperty0) >= restarts + 2; }));
    Cycles(1);
    EXPECT_EQ(card_->registers()[kEncProperty0] & 0x07, 0x6);  // property A 3, B 0
    card_->SetEncoderCount(0, 3);
    ASSERT_TRUE(WaitFor([&] { return !Jogs().empty(); }));
    card_->SetEncoderCount(0, 1);  // back by 2 from the last count
    ASSERT_TRUE(WaitFor([&] { return Jogs().size() >= 2; }));
    Cycles(3);
    auto jogs = Jogs();
    ASSERT_EQ(jogs.size(), 2u);
    for (auto& j : jogs) {
      EXPECT_EQ(j.params.size(), 40u);
      EXPECT_EQ(Field<uint16_t>(j.params, 0), c.axis);
    }
    EXPECT_EQ(Field<int32_t>(jogs[0].params, 12), 3 * c.multiplier);
    EXPECT_EQ(Field<int32_t>(jogs[1].params, 12), -2 * c.multiplier);
    ASSERT_EQ(ECAT_SetDeviceMPG(0, 0, nullptr, 0), 0);
    EXPECT_FALSE(Running());
  }
}

TEST_F(Handwheel, OneMoveOfTheEncoderGivesExactlyOneJog) {
  const uint16_t axes[] = {5};
  card_->SetInputs(0x0001 | 1 << 9);
  ASSERT_EQ(ECAT_SetDeviceMPG(0, 1, axes, 1), 0);
  ASSERT_TRUE(WaitFor([&] { return card_->RegisterWrites(kEncProperty0) >= 2; }));
  Cycles(1);
  card_->SetEncoderCount(0, 3);
  ASSERT_TRUE(WaitFor([&] { return !Jogs().empty(); }));
  Cycles(5);
  auto jogs = Jogs();
  ASSERT_EQ(jogs.size(), 1u);
  EXPECT_EQ(jogs[0].params.size(), 40u);
  EXPECT_EQ(Field<uint16_t>(jogs[0].params, 0), 5);
  EXPECT_EQ(Field<int32_t>(jogs[0].params, 12), 300);

  // A second enable keeps the worker and its list.
  const uint32_t thread = zorvex::Card(0).mpgThread.load();
  const uint16_t other[] = {1, 2};
  ASSERT_EQ(ECAT_SetDeviceMPG(0, 1, other, 2), 0);
  EXPECT_EQ(zorvex::Card(0).mpgThread.load(), thread);
  uint16_t list[7] = {}, count = 0;
  uint8_t running = 0;
  ASSERT_EQ(ECAT_GetDeviceMPG(0, &running, list, &count), 0);
  EXPECT_EQ(running, 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0], 5);

  // When no input selects, nothing is jogged and the encoder is not read.
  card_->SetInputs(0);
  const uint64_t restarts = card_->RegisterWrites(kEncProperty0);
  Cycles(1);
  const uint64_t latches = Latches();
  card_->SetEncoderCount(0, 10);
  Cycles(3);
  EXPECT_EQ(Latches(), latches);
  EXPECT_EQ(Jogs().size(), 1u);
  // Selected again: the encoder restarts, so the earlier moves are not jogged.
  card_->SetInputs(0x0001);
  Cycles(3);
  EXPECT_GT(card_->RegisterWrites(kEncProperty0), restarts);
  EXPECT_EQ(Jogs().size(), 1u);

  // The disable ends the worker within its wait.
  ASSERT_EQ(ECAT_SetDeviceMPG(0, 0, nullptr, 0), 0);
  EXPECT_FALSE(Running());
  EXPECT_EQ(zorvex::Card(0).mpgThread.load(), 0u);
  EXPECT_EQ(zorvex::Card(0).mpgStop.load(), 0u);
  const uint64_t after = Latches();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Latches(), after);
}

// A wheel turned far within one cycle at x100 (or a card whose count
// jumps): the jog goes the way the wheel turned, as far as a jog carries,
// never wrapped round to the other way.
TEST_F(Handwheel, AFarTurnAtTheLargestMultiplierJogsTheWayTheWheelTurned) {
  struct Case {
    uint32_t count;
    int32_t distance;
  };
  const Case cases[] = {
      {0x02000000u, std::numeric_limits<int32_t>::max()},               // 33554432 x 100
      {static_cast<uint32_t>(-0x02000000), std::numeric_limits<int32_t>::min()},
      {21474836u, 2147483600},                                           // the largest that fits
  };
  const uint16_t axes[] = {5};
  card_->SetInputs(0x0001 | 1 << 9);  // input 0 selects axis 5, x100
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count);
    card_->SetEncoderCount(0, 0);
    card_->ClearLog();
    const uint64_t restarts = card_->RegisterWrites(kEncProperty0);
    ASSERT_EQ(ECAT_SetDeviceMPG(0, 1, axes, 1), 0);
    ASSERT_TRUE(WaitFor([&] { return card_->RegisterWrites(kEncProperty0) >= restarts + 2; }));
    Cycles(1);
    card_->SetEncoderCount(0, c.count);
    ASSERT_TRUE(WaitFor([&] { return !Jogs().empty(); }));
    ASSERT_EQ(ECAT_SetDeviceMPG(0, 0, nullptr, 0), 0);
    auto jogs = Jogs();
    ASSERT_EQ(jogs.size(), 1u);
    EXPECT_EQ(Field<uint16_t>(jogs[0].params, 0), 5);
    EXPECT_EQ(Field<int32_t>(jogs[0].params, 12), c.distance);
  }
}

TEST_F(Handwheel, AxisListsAreCheckedAndTheDefaultListIsTheFirstFourAxes) {
  const uint16_t seven[] = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ECAT_SetDeviceMPG(0, 1, seven, 7), -1109);
  EXPECT_FALSE(Running());
  EXPECT_EQ(Latches(), 0u);

  ASSERT_EQ(ECAT_SetDeviceMPG(0, 1, nullptr, 0), 0);
  uint16_t list[7] = {}, count = 0;
  uint8_t running = 0;
  ASSERT_EQ(ECAT_GetDeviceMPG(0, &running, list, &count), 0);
  EXPECT_EQ(running, 1);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(std::vector<uint16_t>(list, list + 4), (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(ECAT_GetDeviceMPG(0, nullptr, nullptr, nullptr), 0);  // null outputs are skipped
  ASSERT_EQ(ECAT_SetDeviceMPG(0, 0, nullptr, 0), 0);

  const uint16_t six[] = {9, 8, 7, 6, 5, 4};
  ASSERT_EQ(ECAT_SetDeviceMPG(0, 1, six, 6), 0);
  ASSERT_EQ(ECAT_GetDeviceMPG(0, nullptr, list, &count), 0);
  ASSERT_EQ(count, 6);
  EXPECT_EQ(std::vector<uint16_t>(list, list + 6), std::vector<uint16_t>(six, six + 6));
}

// A process that may start no more threads (its user's process limit, a
// container's task limit): the enable is refused and the program goes on,
// with no worker counted as running. Run in a child of its own, under a
// user of its own whose limit is reached.
TEST_F(Handwheel, AWorkerThatCannotStartIsRefusedAndTheProgramGoesOn) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const rlimit none{0, 0};
    // The superuser's processes are not counted: the child becomes "nobody".
    const bool asNobody = geteuid() == 0;
    if ((asNobody && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) ||
        setrlimit(RLIMIT_NPROC, &none) != 0) {
      _exit(2);
    }
    // An export is a C function: nothing may leave it as an exception.
    int32_t r = 0, got = 0, off = 0;
    uint8_t running = 9;
    try {
      r = ECAT_SetDeviceMPG(0, 1, nullptr, 0);
      got = ECAT_GetDeviceMPG(0, &running, nullptr, nullptr);
      off = ECAT_SetDeviceMPG(0, 0, nullptr, 0);
    } catch (...) {
      _exit(3);
    }
    _exit(r == -1101 && got == 0 && running == 0 && off == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "this system does not let the child's threads be limited";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Handwheel, CloseEndsTheWorkerAndClosesTheCard) {
  ASSERT_EQ(ECAT_SetDeviceMPG(0, 1, nullptr, 0), 0);
  Cycles(2);
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  EXPECT_EQ(zorvex::Card(0).mpgThread.load(), 0u);
  uint8_t running = 0;
  EXPECT_EQ(ECAT_GetDeviceMPG(0, &running, nullptr, nullptr), -1203);
  const uint64_t latches = Latches();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Latches(), latches);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);  // for the fixture's end
  EXPECT_FALSE(Running());
}

TEST_F(Handwheel, AWorkerKeptFromStoppingLeavesTheCardOpen) {
  g_hold = true;
  g_held = 0;
  ASSERT_EQ(ECAT_SetDeviceMPG(0, 1, nullptr, 0), 0);
  ASSERT_TRUE(WaitFor([] { return g_held.load() != 0; }));
  EXPECT_EQ(ECAT_SetDeviceMPG(0, 0, nullptr, 0), -1101);
  EXPECT_EQ(ECAT_CloseDevice(0), -1101);
  // The card stays open and in use.
  EXPECT_TRUE(Running());
  uint32_t di = 0;
  EXPECT_EQ(ECAT_GetDeviceDI(0, &di), 0);
  g_hold = false;
  EXPECT_EQ(ECAT_SetDeviceMPG(0, 0, nullptr, 0), 0);
  EXPECT_FALSE(Running());
  EXPECT_EQ(ECAT_CloseDevice(0), 0);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
}

// Other threads' commands while the worker runs, and enables, disables and
// closes racing it: each answers its normal result or -1203 (card closed);
// a stop may also answer -1101 when the loaded machine keeps the worker from
// running within the stop's 100 ms, and then the card stays open until a
// later close ends the worker. No worker survives the close.
TEST_F(Handwheel, CommandsAndClosesRaceTheWorkerSafely) {
  const uint16_t axes[] = {1, 2};
  card_->SetInputs(0x0001);
  for (int round = 0; round < 20; ++round) {
    if (round > 0) {
      ASSERT_EQ(ECAT_OpenDevice(0), 0);
    }
    ASSERT_EQ(ECAT_SetDeviceMPG(0, 1, axes, 2), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::atomic<int32_t> lastUnexpected{0};
    auto user = [&](std::function<int32_t()> op) {
      return std::thread([&, op] {
        while (!stop.load()) {
          int32_t r = op();
          if (r != 0 && r != -1203) {
            unexpected.fetch_add(1);
            lastUnexpected.store(r);
          }
        }
      });
    };
    std::vector<std::thread> users;
    users.push_back(user([] {
      uint32_t v;
      return ECAT_GetDeviceDI(0, &v);
    }));
    users.push_back(user([] { return ECAT_SetDeviceDOBit(0, 2, 1); }));
    users.push_back(user([] {
      uint32_t v;
      return ECAT_GetDeviceEncCount(0, 0, &v);
    }));
    users.push_back(user([&] {
      int32_t r = ECAT_SetDeviceMPG(0, 0, nullptr, 0);
      if (r == 0) r = ECAT_SetDeviceMPG(0, 1, axes, 2);
      return r == -1101 ? 0 : r;
    }));
    users.push_back(user([] {
      uint8_t running;
      uint16_t list[7], count;
      return ECAT_GetDeviceMPG(0, &running, list, &count);
    }));
    card_->SetEncoderCount(0, static_cast<uint32_t>(round));
    std::this_thread::sleep_for(15ms);
    int32_t closed = -1101;
    for (int attempt = 0; attempt < 100 && closed == -1101; ++attempt) closed = ECAT_CloseDevice(0);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(zorvex::Card(0).mpgThread.load(), 0u);
    std::this_thread::sleep_for(2ms);
    stop = true;
    for (auto& t : users) t.join();
    EXPECT_EQ(unexpected.load(), 0) << "last " << lastUnexpected.load();
  }
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
}

}  // namespace
