// Named objects: how they are created, linked, waited for and ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "lock_holder.h"
#include "platform/ipc.h"
#include "test_util.h"

namespace ipc = platform::ipc;

namespace {

// Each test works in a namespace of its own and removes its objects.
class NamedObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    std::string ns = "corvane-ipc-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    ::setenv(ipc::kNamespaceEnv, ns.c_str(), 1);
  }
  void TearDown() override {
    ipc::RemoveNamespaceObjects();
    ::unsetenv(ipc::kNamespaceEnv);
  }
  static bool Named(const std::string& name) { return z8test::FileExists("/dev/shm" + ipc::PosixName(name)); }
};

TEST_F(NamedObjects, ModesCreateOnlyAndLinkOnly) {
  errno = 0;
  EXPECT_EQ(ipc::Mapping::Open("Area", 64, ipc::OpenMode::LinkOnly, nullptr), nullptr);
  EXPECT_EQ(errno, ENOENT);
  bool existed = true;
  auto a = ipc::Mapping::Open("Area", 64, ipc::OpenMode::CreateOnly, &existed);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(existed);
  auto* view = static_cast<uint8_t*>(a->Map());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[63], 0);
  view[5] = 0x5A;

  EXPECT_EQ(ipc::Mapping::Open("Area", 64, ipc::OpenMode::CreateOnly, nullptr), nullptr);
  EXPECT_EQ(errno, EEXIST);
  // Larger than the object: refused before anything is mapped.
  EXPECT_EQ(ipc::Mapping::Open("Area", 65, ipc::OpenMode::LinkOnly, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ipc::Mapping::Open("Area", 0, ipc::OpenMode::CreateOrLink, nullptr), nullptr);
  auto b = ipc::Mapping::Open("Area", 32, ipc::OpenMode::LinkOnly, &existed);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(existed);
  auto* view2 = static_cast<uint8_t*>(b->Map());
  ASSERT_NE(view2, nullptr);
  EXPECT_EQ(view2[5], 0x5A);
  EXPECT_TRUE(ipc::Mapping::Unmap(view2));
  EXPECT_FALSE(ipc::Mapping::Unmap(view2));

  // The object ends with its last holder: its name goes, a new one starts fresh.
  b.reset();
  EXPECT_TRUE(Named("Area"));
  a.reset();
  EXPECT_FALSE(Named("Area"));
  EXPECT_EQ(view[5], 0x5A);  // a view outlives its handle
  EXPECT_TRUE(ipc::Mapping::Unmap(view));
  auto c = ipc::Mapping::Open("Area", 64, ipc::OpenMode::CreateOnly, &existed);
  ASSERT_NE(c, nullptr);
  auto* fresh = static_cast<uint8_t*>(c->Map());
  EXPECT_EQ(fresh[5], 0);
  ipc::Mapping::Unmap(fresh);
}

TEST_F(NamedObjects, MutexHandlesExcludeEachOtherWithBoundedWaits) {
  bool existed = true;
  auto a = ipc::Mutex::Create("Area.mutex", &existed);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(existed);
  auto b = ipc::Mutex::Create("Area.mutex", &existed);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(existed);
  ASSERT_TRUE(a->Wait(0));  // not owned at creation
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(b->Wait(50));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  // Another thread with its own handle takes it once it is let go.
  std::thread other([&] { EXPECT_TRUE(b->Wait(5000)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  a->Release();
  other.join();
  EXPECT_FALSE(a->Wait(0));
  b->Release();
  EXPECT_TRUE(a->Wait(0));
}

// A creator stopped in the moment it starts an object holds the object's
// existence lock: an open with a deadline gives up after it, and succeeds
// once the creator goes on.
TEST_F(NamedObjects, BoundedOpensGiveUpOnAStoppedCreator) {
  const std::string posix = ipc::PosixName("Area");
  int creator = ::shm_open(posix.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(creator, 0);
  ASSERT_EQ(::ftruncate(creator, 16), 0);
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 1;
  ASSERT_EQ(::fcntl(creator, F_OFD_SETLK, &l), 0);
  for (ipc::OpenMode mode : {ipc::OpenMode::CreateOrLink, ipc::OpenMode::LinkOnly}) {
    auto t0 = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(ipc::Object::Open("Area", 16, mode, 100), nullptr);
    EXPECT_EQ(errno, ETIMEDOUT);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
  }
  EXPECT_EQ(ipc::Mutex::Create("Area", nullptr, 50), nullptr);
  // The creator goes on: it shares the lock like every holder.
  l.l_type = F_RDLCK;
  ASSERT_EQ(::fcntl(creator, F_OFD_SETLK, &l), 0);
  auto b = ipc::Object::Open("Area", 16, ipc::OpenMode::LinkOnly, 100);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->created());
  b.reset();
  ::close(creator);
}

// Another program's plain POSIX lock on an object keeps its existence lock
// from every opener: opens give up after their default deadline (never
// waiting for ever), and succeed once the lock is gone.
TEST_F(NamedObjects, AnotherProgramsLockFailsOpensWithinTheirDeadline) {
  z8test::PosixLockHolder holder(ipc::PosixName("Held"));
  ASSERT_TRUE(holder.holding());
  struct Case {
    const char* what;
    std::function<bool()> open;
  } cases[] = {
      {"link", [] { return ipc::Object::Open("Held", 16, ipc::OpenMode::LinkOnly) != nullptr; }},
      {"create or link", [] { return ipc::Object::Open("Held", 16, ipc::OpenMode::CreateOrLink) != nullptr; }},
      {"mapping", [] { return ipc::Mapping::Open("Held", 16, ipc::OpenMode::CreateOrLink, nullptr) != nullptr; }},
      {"mutex", [] { return ipc::Mutex::Create("Held", nullptr) != nullptr; }},
      {"semaphore", [] { return ipc::Semaphore::Create("Held", nullptr) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t0 = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_FALSE(c.open());
    EXPECT_EQ(errno, ETIMEDOUT);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(ipc::kOpenWaitMs));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
  }
  holder.Release();
  EXPECT_NE(ipc::Semaphore::Create("Held", nullptr), nullptr);
}

// Another program that keeps replacing an object under its name, each new
// one locked for a moment, lets every attempt of an open take the lock of
// an object that is no longer named: the open tries again, but all its
// attempts share one deadline. Counted in the replacements the other
// program made while the open ran (one per attempt when each attempt had a
// deadline of its own).
TEST_F(NamedObjects, AnObjectReplacedOverAndOverFailsTheOpenWithinOneDeadline) {
  const std::string path = "/dev/shm" + ipc::PosixName("Churn");
  constexpr uint32_t kWaitMs = 100;
  constexpr long kHoldMs = 10;  // each replacement stays locked this long
  auto* steps = static_cast<std::atomic<uint32_t>*>(
      ::mmap(nullptr, sizeof(std::atomic<uint32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(steps, MAP_FAILED);
  new (steps) std::atomic<uint32_t>(0);
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The other program: a fresh object under a name of its own, locked,
    // renamed over the name; then the one it replaced is let go. It stops
    // when the test closes its pipe, or after a bounded number of steps.
    ::close(stop[1]);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    int held = -1;
    for (uint32_t n = 0; n < 3000; ++n) {
      const std::string fresh = path + ".next";
      const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::ftruncate(fd, 16) != 0 || ::fcntl(fd, F_OFD_SETLK, &l) != 0 ||
          ::rename(fresh.c_str(), path.c_str()) != 0) {
        ::_exit(1);
      }
      if (held >= 0) ::close(held);
      held = fd;
      steps->fetch_add(1);
      pollfd p{stop[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kHoldMs)) != 0) break;
    }
    ::_exit(0);
  }
  ::close(stop[0]);
  ASSERT_GT(child, 0);
  while (steps->load() < 2) ::usleep(1000);

  for (ipc::OpenMode mode : {ipc::OpenMode::CreateOrLink, ipc::OpenMode::CreateOnly}) {
    SCOPED_TRACE(mode == ipc::OpenMode::CreateOnly ? "create only" : "create or link");
    const uint32_t before = steps->load();
    errno = 0;
    EXPECT_EQ(ipc::Object::Open("Churn", 16, mode, kWaitMs), nullptr);
    EXPECT_EQ(errno, ETIMEDOUT);
    const uint32_t during = steps->load() - before;
    // About kWaitMs / kHoldMs replacements fit in one deadline; a hundred
    // attempts with a deadline each take a hundred.
    EXPECT_LT(during, 4 * kWaitMs / kHoldMs) << "replacements during one open";
  }
  ::close(stop[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::munmap(steps, sizeof(std::atomic<uint32_t>));
}

TEST_F(NamedObjects, SemaphoreIsOneLockForAllThreads) {
  bool existed = false;
  auto s = ipc::Semaphore::Create("Sem", &existed);
  auto t = ipc::Semaphore::Create("Sem", &existed);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(existed);
  ASSERT_TRUE(s->Wait());
  EXPECT_FALSE(t->TryWait());
  EXPECT_TRUE(s->Release());
  EXPECT_FALSE(s->Release());
  EXPECT_TRUE(t->TryWait());
  EXPECT_TRUE(t->Release());
}

}  // namespace
