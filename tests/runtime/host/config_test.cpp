// The configuration file, the single instance and the remote command.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "rt/host.h"
#include "test_util.h"

namespace {

using namespace z8test;

// Checks what a runtime start relies on: the stored configuration, the lock that admits one
// instance, and the datagram channel for remote commands. The configuration tests compare exact
// bytes and the defaults left after a failed load. The others use the Named fixture, which puts a
// process-specific namespace into the environment; the lock and the command channel build their
// socket names from it, and a forked child inherits it.
TEST(RuntimeConfig, FileContents) {
  TempDir dir;
  const std::string path = dir.file(RT_CONFIG_FILE);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool loads;
    uint16_t port, tasks;
    uint8_t mode;
  } cases[] = {
      {"two tasks, hot", {0x4C, 0x04, 0x02, 0x00, 0x03}, true, 1100, 2, 3},
      {"3 bytes", {0x4C, 0x04, 0x02}, false, 1100, 4, 0},
      {"4 bytes", {0x4D, 0x04, 0x02, 0x00}, false, 1100, 4, 0},
      {"6 bytes", {0x00, 0x10, 0x20, 0x00, 0x09, 0xFF}, true, 4096, 32, 9},
      {"empty", {}, false, 1100, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(path, c.bytes);
    // A new record for each case shows the defaults when a load fails: the 4-byte file spells port
    // 1101 (4D 04), yet 1100 stays. Of 6 bytes the first five count: 00 10 is 4096, 20 00 is 32,
    // and mode 9 is taken as it stands.
    RuntimeConfigRecord config;
    EXPECT_EQ(LoadRuntimeConfig(path, &config), c.loads);
    EXPECT_EQ(config.downloadPort, c.port);
    EXPECT_EQ(config.taskCount, c.tasks);
    EXPECT_EQ(config.startMode, c.mode);
  }
  // With no file the load fails but leaves usable defaults, and saving them writes five bytes:
  // 1100, 4 and 0.
  std::remove(path.c_str());
  RuntimeConfigRecord config;
  EXPECT_FALSE(LoadRuntimeConfig(path, &config));
  ASSERT_TRUE(SaveRuntimeConfig(path, config));
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{0x4C, 0x04, 0x04, 0x00, 0x00}));
}

TEST(RuntimeConfig, APipeInPlaceOfTheFileGivesTheDefaults) {
  // Read once at start-up: a named pipe must not hold the program there.
  TempDir dir;
  RuntimeConfigRecord config;
  // Starts as true so that the false below must come from the load having returned.
  bool loaded = true;
  EXPECT_TRUE(ReturnsDespitePipeAt(dir.file(RT_CONFIG_FILE), [&] { loaded = LoadRuntimeConfig(dir.file(RT_CONFIG_FILE), &config); }));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(config.downloadPort, 1100);
  EXPECT_EQ(config.taskCount, 4);
}

// Gives each test socket names of its own by way of the process id, so test programs running side
// by side do not block each other, and restores the environment afterwards.
class Named : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("CORVANE_IPC_NAMESPACE");
    saved_ = old ? old : "";
    setenv("CORVANE_IPC_NAMESPACE", ("hosttest" + std::to_string(getpid())).c_str(), 1);
  }
  void TearDown() override {
    // An unset and an empty variable are both saved as empty, and both end up unset.
    if (saved_.empty()) {
      unsetenv("CORVANE_IPC_NAMESPACE");
    } else {
      setenv("CORVANE_IPC_NAMESPACE", saved_.c_str(), 1);
    }
  }
  std::string saved_;
};

TEST_F(Named, OneInstanceHoldsTheMutex) {
  // The namespace and a dot go in front, and the backslash becomes an underscore.
  EXPECT_EQ(NamedObjectName("Global\\{X}"), "hosttest" + std::to_string(getpid()) + ".Global_{X}");
  InstanceLock first, second;
  ASSERT_TRUE(first.Acquire(RT_INSTANCE_MUTEX));
  EXPECT_FALSE(second.Acquire(RT_INSTANCE_MUTEX));
  EXPECT_TRUE(second.Acquire(RT_UTILITY_MUTEX)) << "another name is another mutex";
  first.Release();
  // A released lock object can be used again, and its name is free at once.
  EXPECT_TRUE(first.Acquire(RT_INSTANCE_MUTEX));
}

// What earlier runs and other users leave in the temporary folder never
// stops a start: the single instance is no file there. A lock file that
// could not be opened (a folder or a link under its name, another user's
// private file, a folder that cannot be written or does not exist) counted
// as held, and every later start said "already running".
TEST_F(Named, NothingLeftInTheTemporaryFolderStopsAStart) {
  TempDir tmp(false);
  const std::string lockFile = tmp.file(NamedObjectName(RT_INSTANCE_MUTEX) + ".lock");
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  struct Case {
    const char* what;
    std::function<void()> leave;
    std::string tmpdir;
  };
  const Case cases[] = {
      {"a lock file left by a runtime that is gone", [&] { WriteFileText(lockFile, ""); }, tmp.path()},
      {"another user's private lock file",
       [&] {
         WriteFileText(lockFile, "");
         ASSERT_EQ(::chmod(lockFile.c_str(), 0600), 0);
         // Giving a file away needs root; under another user the file stays the test's own, with
         // mode 0600.
         if (::geteuid() == 0) ASSERT_EQ(::chown(lockFile.c_str(), 65534, 65534), 0);
       },
       tmp.path()},
      {"a link under the name, to a folder that is gone",
       [&] { ASSERT_EQ(::symlink((tmp.path() + "/gone/x").c_str(), lockFile.c_str()), 0); }, tmp.path()},
      {"a folder under the name", [&] { ASSERT_EQ(::mkdir(lockFile.c_str(), 0700), 0); }, tmp.path()},
      {"a temporary folder that does not exist", [] {}, tmp.file("missing")},
      {"a temporary folder that cannot be written", [&] { ASSERT_EQ(::chmod(tmp.path().c_str(), 0500), 0); },
       tmp.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An ASSERT that fails inside leave() ends just that lambda, and the loop goes on.
    c.leave();
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    // Declared inside the loop, so one case's lock is gone before the next case tries the same
    // name.
    InstanceLock lock;
    EXPECT_TRUE(lock.Acquire(RT_INSTANCE_MUTEX)) << lock.failure();
    EXPECT_EQ(lock.failure(), "");
    ::chmod(tmp.path().c_str(), 0700);
    ::rmdir(lockFile.c_str());
    // The cleanup is the same for all cases and ignores results, since some leave nothing behind.
    // The folder's write permission has to come back first, or its entries could not be removed.
    std::remove(lockFile.c_str());
  }
  if (savedTmp.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  }
}

// The instance is held exactly as long as its process lives: a holder
// killed without a word lets the next start in at once.
TEST_F(Named, AHolderThatIsKilledLetsTheNextStartIn) {
  // The child reports through this pipe after its attempt, so the parent never tries the lock too
  // early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock held;
    char c = held.Acquire(RT_INSTANCE_MUTEX) ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  // The parent's write end is closed by now, so a child that dies silently gives end of file and a
  // failed check instead of a hang.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(c, 'y');
  InstanceLock lock;
  EXPECT_FALSE(lock.Acquire(RT_INSTANCE_MUTEX));
  // An empty text together with a failed Acquire means "held elsewhere"; system errors fill the
  // text.
  EXPECT_EQ(lock.failure(), "") << "held by the other process";
  ::kill(child, SIGKILL);
  // Waiting for the child ensures that the kernel has closed its socket before the next attempt;
  // kill alone returns earlier.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(lock.Acquire(RT_INSTANCE_MUTEX)) << lock.failure();
}

// Many starts at the same instant: exactly one holds the instance.
TEST_F(Named, StartsAtTheSameInstantGiveOneHolder) {
  for (int round = 0; round < 10; ++round) {
    // The locks live outside the threads, so the winner still holds the name after its thread ends
    // and a late thread cannot win as well.
    std::vector<InstanceLock> locks(8);
    std::atomic<int> waiting{static_cast<int>(locks.size())}, held{0};
    std::vector<std::thread> threads;
    for (InstanceLock& l : locks) {
      threads.emplace_back([&] {
        // Each thread counts itself in and spins until the count is 0, so all eight call Acquire
        // close together.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        if (l.Acquire(RT_INSTANCE_MUTEX)) held.fetch_add(1);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(held.load(), 1) << "round " << round;
  }
}

// A failure that is not another holder is said as what it is: the socket's
// name and the system's message.
TEST_F(Named, AFailureOtherThanAHolderIsSaidAsItIs) {
  InstanceLock lock;
  // The socket name becomes 8 + 120 + 46 = 174 characters, beyond the 107 that Linux leaves in
  // sun_path after the leading zero byte, which the message shows as @.
  setenv("CORVANE_IPC_NAMESPACE", std::string(120, 'n').c_str(), 1);
  EXPECT_FALSE(lock.Acquire(RT_INSTANCE_MUTEX));
  EXPECT_EQ(lock.failure(), "@corvane." + std::string(120, 'n') + ".Global_{60DE938C-421F-4E4F-A74B-6391C498A597}: " +
                                std::strerror(ENAMETOOLONG));
  // Back to a name that fits, so the next failure can come from the descriptor limit alone.
  setenv("CORVANE_IPC_NAMESPACE", ("hosttest" + std::to_string(getpid())).c_str(), 1);
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  rlimit none = files;
  // A soft limit of 0 lets no new descriptor open, giving EMFILE; the hard limit stays, so the old
  // value can be restored. That happens before the checks, which may need files to report.
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  bool acquired = lock.Acquire(RT_INSTANCE_MUTEX);
  ::setrlimit(RLIMIT_NOFILE, &files);
  EXPECT_FALSE(acquired);
  EXPECT_EQ(lock.failure(), InstanceLock::SocketName(RT_INSTANCE_MUTEX) + ": " + std::strerror(EMFILE));
}

TEST_F(Named, RemoteCommandsOfTwelveBytesOnly) {
  RemoteCommandReceiver rx;
  ASSERT_TRUE(rx.Open(RT_WINDOW_CLASS));
  RemoteCommandReceiver again;
  EXPECT_FALSE(again.Open(RT_WINDOW_CLASS)) << "one window of the class";

  // A datagram of another size is dropped.
  std::string name = "corvane." + NamedObjectName(RT_WINDOW_CLASS);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An abstract socket name: the first byte stays zero, and the length counts exactly the name's
  // bytes, with no terminator.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  // The first two bytes spell 0x666 low byte first, the same message number as the valid command,
  // so the size is what sets these datagrams apart.
  const uint8_t odd[13] = {0x66, 0x06};
  ASSERT_EQ(::sendto(fd, odd, sizeof odd, 0, reinterpret_cast<sockaddr*>(&addr), length), 13);
  ASSERT_EQ(::sendto(fd, odd, 8, 0, reinterpret_cast<sockaddr*>(&addr), length), 8);
  ::close(fd);
  ASSERT_TRUE(SendRemoteCommand(RT_WINDOW_CLASS, 0x666, 0, 7));
  // w starts at 1 and the others at 0, each different from the value sent, so a Receive that left
  // one untouched would show.
  uint32_t m = 0, w = 1, l = 0;
  ASSERT_TRUE(rx.Receive(&m, &w, &l));
  EXPECT_EQ(m, 0x666u);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(l, 7u);
  // The first Receive already passed over the 13-byte and 8-byte datagrams; an empty queue returns
  // false instead of waiting.
  EXPECT_FALSE(rx.Receive(&m, &w, &l));
}

}  // namespace
