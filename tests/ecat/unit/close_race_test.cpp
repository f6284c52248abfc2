// A card closed while other threads use it: commands waiting for the card's
// semaphore, status-ring readers and register operations that poll card
// memory. Each answers its normal result or -1203, never touches the unmapped
// windows, and the close waits for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "mailbox.h"
#include "zorvex/motion.h"
#include "zorvex/zorvex.h"

namespace {

using namespace zorvex;

constexpr int32_t kTwice = 9101;  // result: parameter word 0 x 2
constexpr int kRounds = 60;

int32_t Twice(cardsim::CommandCall& call) {
  int32_t w;
  std::memcpy(&w, call.params, 4);
  return w * 2;
}

TEST(CloseRace, CommandsAndDirectReadersMeetACloseSafely) {
  ecattest::MachineEnv env(ecattest::CardLines(1));
  cardsim::RegisterCommand(kTwice, Twice);
  std::atomic<int> unexpected{0};
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    CardRecord& rec = Card(0);
    const CardAddr idSwitch = rec.registerBase + Registers::kIdSwitch;
    std::atomic<int> done{0};
    // Each user runs until the card answers -1203; any other answer than its
    // normal one is counted.
    auto until_closed = [&](auto op) {
      return std::thread([&, op] {
        for (;;) {
          int32_t r = op();
          if (r == kErrNotOpen) return;
          if (r != 0) unexpected.fetch_add(1);
          done.fetch_add(1);
        }
      });
    };
    std::vector<std::thread> users;
    for (int i = 0; i < 2; ++i) {
      users.push_back(until_closed([] {
        const int32_t w = 21;
        int32_t r = SendCommandLocked(0, kTwice, &w, 4, nullptr, 0);
        return r == 42 ? 0 : r;
      }));
    }
    users.push_back(until_closed([&rec] {
      uint32_t v;
      return ReadImageDirect(rec, 8, v);
    }));
    users.push_back(until_closed([&rec] {
      uint32_t words[16];
      return ReadImageDirectBlock(rec, 0, words, sizeof(words));
    }));
    users.push_back(until_closed([&rec, idSwitch] {
      uint32_t v;
      return ReadRegisterStable(rec, v, idSwitch);
    }));
    users.push_back(until_closed([&rec] {
      TransactionLock lock(rec);
      if (int32_t r = lock.result()) return r;
      return SendCommand(rec, kTwice, nullptr, 0);
    }));
    // Close at a different point of the users' work each round.
    while (done.load() < 1 + round % 16) std::this_thread::yield();
    EXPECT_EQ(ECAT_CloseDevice(0), 0);
    for (std::thread& t : users) t.join();
    EXPECT_EQ(rec.opened.load(), 0);
  }
  EXPECT_EQ(unexpected.load(), 0);
}

// A status-ring reader that times out writes its log line (the commands since
// the open and the last three codes) while other threads run commands on the
// card: the line is made from a consistent record (the ThreadSanitizer pass
// sees every access).
TEST(CloseRace, ATimedOutReaderLogsWhileCommandsRun) {
  ecattest::MachineEnv env(ecattest::CardLines(1));
  cardsim::RegisterCommand(kTwice, Twice);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  CardRecord& rec = Card(0);
  cardsim::CardAt(0)->SetRingIndex(7);  // the ring never settles
  ECAT_SetDeviceCmdDataTimeOut(0, 1);
  constexpr int kReads = 20;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    for (int i = 0; i < kReads; ++i) {
      uint32_t v;
      EXPECT_EQ(ReadImageDirect(rec, 0, v), kErrTimeout);
    }
    stop = true;
  });
  int commands = 0;
  while (!stop.load() || commands == 0) {
    TransactionLock lock(rec);
    ASSERT_EQ(lock.result(), 0);
    const int32_t w = 21;
    ASSERT_EQ(SendCommandTimeout(rec, kTwice, &w, 4, 5000), 0);
    ++commands;
  }
  reader.join();
  size_t lines = 0;
  for (char c : env.LogText()) lines += c == '\n';
  EXPECT_EQ(lines, static_cast<size_t>(kReads));
  ECAT_SetDeviceCmdDataTimeOut(0, 60);
  EXPECT_EQ(ECAT_CloseDevice(0), 0);
}

// A motion command that comes while a close waits for the command in flight
// answers -1203 and sends nothing: without the card's semaphore it would
// write its block into the mailbox of the transaction in flight.
constexpr int32_t kHeld = 9102;
std::mutex g_heldLock;
std::condition_variable g_heldCv;
bool g_inside = false, g_release = false;
int32_t Held(cardsim::CommandCall&) {
  std::unique_lock<std::mutex> lock(g_heldLock);
  g_inside = true;
  g_heldCv.notify_all();
  g_heldCv.wait(lock, [] { return g_release; });
  return 0;
}

TEST(CloseRace, AMotionCommandDuringACloseSendsNothing) {
  g_inside = g_release = false;
  ecattest::MachineEnv env(ecattest::CardLines(1));
  cardsim::RegisterCommand(kHeld, Held);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  CardRecord& rec = Card(0);
  std::thread inFlight([] { EXPECT_EQ(SendCommandLocked(0, kHeld, nullptr, 0, nullptr, 0), 0); });
  {
    std::unique_lock<std::mutex> lock(g_heldLock);
    g_heldCv.wait(lock, [] { return g_inside; });
  }
  std::thread closer([] { EXPECT_EQ(ECAT_CloseDevice(0), 0); });
  // The close turns new users away while it waits for the command in flight.
  uint32_t v = 0;
  for (int i = 0; i < 5000 && ReadImageDirect(rec, 8, v) != kErrNotOpen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ReadImageDirect(rec, 8, v), kErrNotOpen);
  cardsim::CardAt(0)->ClearLog();
  // A command that went into the card would wait there behind the one in flight.
  auto motion = std::async(std::launch::async, [] {
    uint32_t id = 0;
    double ppu = 0;
    return std::make_pair(ECAT_McAxisMove_PLC(0, 0, 0, 1, 10.0, 5.0, 0, 1, &id), ECAT_McGetAxisPPU(0, 0, &ppu));
  });
  bool answered = motion.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the command went into the card beside the one in flight";
  if (answered) {
    EXPECT_EQ(motion.get(), std::make_pair(kErrNotOpen, kErrNotOpen));
    EXPECT_TRUE(cardsim::CardAt(0)->Log().empty());
  }
  {
    std::lock_guard<std::mutex> lock(g_heldLock);
    g_release = true;
  }
  g_heldCv.notify_all();
  inFlight.join();
  closer.join();
  EXPECT_EQ(rec.opened.load(), 0);
}

}  // namespace
