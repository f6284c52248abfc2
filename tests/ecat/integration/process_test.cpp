// Two processes on one simulated machine: the open count of the card
// library, a card number opened twice, and a process that dies while it
// holds a card's semaphores.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "card_driver/named_objects.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "vessik/vessik.h"
#include "zorvex/zorvex.h"

extern char** environ;

namespace {

using ecattest::MachineEnv;
using Clock = std::chrono::steady_clock;

// The peer program with its standard input and output on pipes.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    args.insert(args.begin(), ECAT_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ECAT_PEER, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
  }
  ~Peer() {
    if (toPeer_ >= 0) ::close(toPeer_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (fromPeer_ >= 0) ::close(fromPeer_);
  }

  // The next line of the peer's output that starts with `prefix` (the
  // libraries' own diagnostics go there too); "" after five seconds without one.
  std::string ReadLine(const std::string& prefix) {
    auto until = Clock::now() + std::chrono::seconds(5);
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
        continue;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      if (left <= 0) return "";
      pollfd p{fromPeer_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(fromPeer_, buf, sizeof(buf));
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  void Go() { (void)!::write(toPeer_, "go\n", 3); }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  int Wait() {
    int status = -1;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int toPeer_ = -1, fromPeer_ = -1;
  std::string buffer_;
};

uint32_t ProcessCount() {
  bool existed;
  carddrv::Handle m = carddrv::CreateNamedMapping("VessikProcess", 4, &existed);
  auto* v = static_cast<uint32_t*>(carddrv::MapView(m));
  uint32_t n = v ? *v : 0xFFFFFFFFu;
  if (v) carddrv::UnmapView(v);
  carddrv::CloseHandle(m);
  return n;
}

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

}  // namespace
