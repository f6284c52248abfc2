// Two processes on one simulated machine: the open count of the card
// library, a card number opened twice, and a process that dies while it
// holds a card's semaphores.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "card_driver/named_objects.h"
#include "card_driver/virtual_card.h"
#include "child_process.h"
#include "lock_holder.h"
#include "ecat_test_env.h"
#include "vessik/vessik.h"
#include "zorvex/zorvex.h"

namespace {

using ecattest::MachineEnv;
using ecattest::ProcessCount;
using Clock = std::chrono::steady_clock;

// The peer program with its standard input and output on pipes.
class Peer : public z8test::ChildProcess {
 public:
  explicit Peer(std::vector<std::string> args) : ChildProcess(ECAT_PEER, std::move(args)) {}
  void Go() { Send("go\n"); }
};

TEST(TwoProcesses, ShareTheOpenCountOfTheCardLibrary) {
  MachineEnv env(ecattest::CardLines(1));
  uint16_t count = 0;
  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  EXPECT_EQ(ProcessCount(), 1u);
  Peer peer({"vessik-hold"});
  EXPECT_EQ(peer.ReadLine("init"), "init 0 count 2");
  EXPECT_EQ(ProcessCount(), 2u);
  EXPECT_EQ(Vessik_DriverClose(), 0);
  EXPECT_EQ(ProcessCount(), 1u);
  peer.Go();
  EXPECT_EQ(peer.ReadLine("closed"), "closed 0");
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(ProcessCount(), 0u);
}

TEST(TwoProcesses, CardNumberOpenInOneProcessIsRefusedInTheOther) {
  MachineEnv env(ecattest::CardLines(2));
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  Peer same({"open", "0"});
  EXPECT_EQ(same.ReadLine("open"), "open -1306");
  same.Go();
  Peer other({"open", "1"});  // the other card stays free to the second process
  EXPECT_EQ(other.ReadLine("open"), "open 0");
  other.Go();
  EXPECT_EQ(other.ReadLine("closed"), "closed 0");
  EXPECT_EQ(ECAT_CloseDevice(0), 0);
}

TEST(TwoProcesses, AProgramEndingWithItsHandwheelRunningEndsTheWorkerAndFreesTheCard) {
  MachineEnv env(ecattest::CardLines(1));
  Peer peer({"mpg-exit", "0"});
  EXPECT_EQ(peer.ReadLine("mpg"), "mpg 0 running 1");
  EXPECT_EQ(ECAT_OpenDevice(0), -1306);
  peer.Go();
  EXPECT_EQ(peer.ReadLine("ThreadMpgFunc"), "ThreadMpgFunc exit");
  EXPECT_EQ(peer.Wait(), 0);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  EXPECT_EQ(ECAT_CloseDevice(0), 0);
}

TEST(TwoProcesses, ProcessKilledInsideATransactionLeavesTheCardUsable) {
  MachineEnv env(ecattest::CardLines(1));
  Peer peer({"open-stuck", "0"});
  ASSERT_EQ(peer.ReadLine("opening"), "opening");
  // Inside its first transaction the peer holds both semaphores of the card.
  const volatile uint32_t* busy = reinterpret_cast<uint32_t*>(cardsim::CardAt(0)->mailbox());
  auto until = Clock::now() + std::chrono::seconds(5);
  while (*busy != 1 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(*busy, 1u);
  EXPECT_EQ(ECAT_OpenDevice(0), -1306);

  peer.Kill();
  EXPECT_EQ(ECAT_OpenDevice(0), 0);  // the stale busy word is cleared on the way
  EXPECT_EQ(*busy, 0u);
  EXPECT_EQ(ECAT_CloseDevice(0), 0);
}

TEST(TwoProcesses, SemaphoreHeldByADeadProcessIsFreeAgain) {
  MachineEnv env;
  Peer peer({"sem-hold", "ZorvexSem3"});
  ASSERT_EQ(peer.ReadLine("held"), "held");
  bool existed;
  carddrv::Handle s = carddrv::CreateNamedSemaphore("ZorvexSem3", &existed);
  EXPECT_TRUE(existed);
  EXPECT_FALSE(carddrv::TryWaitSemaphore(s));
  peer.Kill();
  EXPECT_TRUE(carddrv::TryWaitSemaphore(s));
  carddrv::ReleaseSemaphore(s);
  carddrv::CloseHandle(s);
}

// Another program holds a plain POSIX lock on a card's semaphore: the open
// gives up within the semaphore's deadline with the semaphore's code,
// instead of waiting for ever, and opens once the lock is gone.
TEST(TwoProcesses, ACardSemaphoreLockedByAnotherProgramFailsTheOpenInTime) {
  MachineEnv env(ecattest::CardLines(1));
  z8test::PosixLockHolder holder(carddrv::PosixObjectName("ZorvexSem0"));
  ASSERT_TRUE(holder.holding());
  const auto t0 = Clock::now();
  EXPECT_EQ(ECAT_OpenDevice(0), -1204);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
  holder.Release();
  EXPECT_EQ(ECAT_OpenDevice(0), 0);
  EXPECT_EQ(ECAT_CloseDevice(0), 0);
}

}  // namespace
