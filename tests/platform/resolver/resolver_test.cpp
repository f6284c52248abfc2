// The resolver: names answered on its own thread, a cache with lifetimes, a
// bounded queue, and callers that never wait. The name service is played by
// a lookup of the test's own, which can hold a name's answer back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "growth.h"
#include "platform/resolver.h"

namespace {

namespace r = platform::resolver;
using Clock = std::chrono::steady_clock;

uint32_t Ip(const char* dotted) {
  in_addr a{};
  inet_aton(dotted, &a);
  return a.s_addr;
}

// Names as the test sets them: an address, "no such name", "try again", and
// names whose answer is held back until released.
class ScriptedNames {
 public:
  ScriptedNames() {
    r::SetLookupForTests([this](const std::string& host, uint32_t* address) { return Answer(host, address); });
  }
  ~ScriptedNames() {
    ReleaseAll();
    r::SetLookupForTests([](const std::string&, uint32_t*) { return r::Answer::kFailed; });
    r::SetLifetimesForTests(r::Lifetimes{});
    r::ForgetAnswersForTests();
  }

  void Set(const std::string& host, r::Answer a, uint32_t address = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[host] = {a, address};
  }
  void Hold(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(host);
  }
  void ReleaseAll() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.clear();
    }
    cv_.notify_all();
  }
  // True once the resolver thread waits inside the held name's lookup.
  bool WaitUntilHolding(const std::string& host) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return holding_ == host; });
  }
  int Asked(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& h : asked_) n += h == host;
    return n;
  }
  size_t AskedInAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_.size();
  }

 private:
  r::Answer Answer(const std::string& host, uint32_t* address) {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_.push_back(host);
    if (held_.count(host)) {
      holding_ = host;
      cv_.notify_all();
      cv_.wait(lock, [&] { return held_.count(host) == 0; });
      holding_.clear();
    }
    auto it = answers_.find(host);
    if (it == answers_.end()) return r::Answer::kFailed;
    *address = it->second.second;
    return it->second.first;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::pair<r::Answer, uint32_t>> answers_;
  std::set<std::string> held_;
  std::string holding_;
  std::vector<std::string> asked_;
};

TEST(Resolver, DottedAddressesAtOnceNamesFromItsThread) {
  ScriptedNames names;
  names.Set("plc.test", r::Answer::kResolved, Ip("10.0.0.7"));
  uint32_t a = 1;
  EXPECT_EQ(r::Lookup("10.1.2.3", &a), r::Answer::kResolved);
  EXPECT_EQ(a, Ip("10.1.2.3"));
  EXPECT_EQ(r::Lookup("", &a), r::Answer::kFailed);
  EXPECT_EQ(r::Lookup(nullptr, &a), r::Answer::kFailed);
  EXPECT_EQ(r::Lookup(std::string(300, 'a').c_str(), &a), r::Answer::kFailed);
  EXPECT_EQ(names.AskedInAll(), 0u);

  EXPECT_EQ(r::Lookup("plc.test", &a), r::Answer::kPending);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(r::LookupWithin("plc.test", &a, 5000), r::Answer::kResolved);
  EXPECT_EQ(a, Ip("10.0.0.7"));
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(r::Lookup("plc.test", &a), r::Answer::kResolved);
  }
  EXPECT_EQ(names.Asked("plc.test"), 1);  // the cache answered the rest

  names.Set("gone.test", r::Answer::kFailed);
  EXPECT_EQ(r::LookupWithin("gone.test", &a, 5000), r::Answer::kFailed);
  EXPECT_EQ(a, 0u);
}

// A name server that does not answer holds only the resolver thread: every
// lookup meanwhile answers at once, and the queue behind it stays bounded.
TEST(Resolver, NoLookupWaitsForTheNameService) {
  ScriptedNames names;
  names.Hold("slow.test");
  names.Set("slow.test", r::Answer::kResolved, Ip("10.0.0.9"));
  uint32_t a = 0;
  EXPECT_EQ(r::Lookup("slow.test", &a), r::Answer::kPending);
  ASSERT_TRUE(names.WaitUntilHolding("slow.test"));
  const int more = static_cast<int>(r::kQueueLength) + 36;
  for (int i = 0; i < more; ++i) {
    const std::string name = "n" + std::to_string(i) + ".test";
    names.Set(name, r::Answer::kResolved, Ip("10.0.1.1"));
    EXPECT_EQ(r::Lookup(name.c_str(), &a), r::Answer::kPending) << name;
    EXPECT_EQ(r::Lookup("slow.test", &a), r::Answer::kPending);
  }
  // All of that while the thread still waits on the first name.
  EXPECT_EQ(names.AskedInAll(), 1u);
  EXPECT_EQ(r::LookupWithin("slow.test", &a, 50), r::Answer::kPending);

  names.ReleaseAll();
  EXPECT_EQ(r::LookupWithin("slow.test", &a, 5000), r::Answer::kResolved);
  EXPECT_EQ(r::LookupWithin(("n" + std::to_string(r::kQueueLength - 1) + ".test").c_str(), &a, 5000),
            r::Answer::kResolved);
  EXPECT_EQ(names.AskedInAll(), 1 + r::kQueueLength);  // the rest found the queue full
  // A name that found the queue full is asked at its next lookup.
  const std::string last = "n" + std::to_string(more - 1) + ".test";
  EXPECT_EQ(names.Asked(last), 0);
  EXPECT_EQ(r::LookupWithin(last.c_str(), &a, 5000), r::Answer::kResolved);
  EXPECT_EQ(names.Asked(last), 1);
}

// An answer serves its lifetime; after it, the old answer still serves at
// once while the name is asked again. "Try again" keeps a name pending and
// asks it again after the retry pause.
TEST(Resolver, AnswersLiveTheirLifetime) {
  ScriptedNames names;
  r::SetLifetimesForTests(r::Lifetimes{300, 300, 200});
  names.Set("a.test", r::Answer::kResolved, Ip("10.0.0.1"));
  uint32_t a = 0;
  ASSERT_EQ(r::LookupWithin("a.test", &a, 5000), r::Answer::kResolved);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r::Lookup("a.test", &a), r::Answer::kResolved);
  EXPECT_EQ(names.Asked("a.test"), 1);

  ::usleep(400 * 1000);
  names.Set("a.test", r::Answer::kResolved, Ip("10.0.0.2"));
  EXPECT_EQ(r::Lookup("a.test", &a), r::Answer::kResolved);
  EXPECT_EQ(a, Ip("10.0.0.1"));  // the old answer, while asked again
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (a != Ip("10.0.0.2") && Clock::now() < until) {
    ::usleep(1000);
    r::Lookup("a.test", &a);
  }
  EXPECT_EQ(a, Ip("10.0.0.2"));
  EXPECT_EQ(names.Asked("a.test"), 2);

  names.Set("later.test", r::Answer::kPending);  // the name service has no answer yet
  EXPECT_EQ(r::LookupWithin("later.test", &a, 5000), r::Answer::kPending);
  EXPECT_EQ(names.Asked("later.test"), 1);
  EXPECT_EQ(r::Lookup("later.test", &a), r::Answer::kPending);
  EXPECT_EQ(names.Asked("later.test"), 1);  // not again before the pause
  names.Set("later.test", r::Answer::kResolved, Ip("10.0.0.3"));
  ::usleep(300 * 1000);
  EXPECT_EQ(r::Lookup("later.test", &a), r::Answer::kPending);
  EXPECT_EQ(r::LookupWithin("later.test", &a, 5000), r::Answer::kResolved);
  EXPECT_EQ(a, Ip("10.0.0.3"));
}

// The cache keeps the names used last: one of the first names, long
// unused, is asked again, one used lately is not.
TEST(Resolver, TheCacheIsBounded) {
  ScriptedNames names;
  uint32_t a = 0;
  const int count = static_cast<int>(r::kCacheEntries) + 20;
  for (int i = 0; i < count; ++i) {
    const std::string name = "c" + std::to_string(i) + ".test";
    names.Set(name, r::Answer::kResolved, Ip("10.0.2.1"));
    ASSERT_EQ(r::LookupWithin(name.c_str(), &a, 5000), r::Answer::kResolved) << name;
  }
  EXPECT_EQ(r::LookupWithin("c0.test", &a, 5000), r::Answer::kResolved);
  EXPECT_EQ(names.Asked("c0.test"), 2);
  const std::string recent = "c" + std::to_string(count - 1) + ".test";
  EXPECT_EQ(r::Lookup(recent.c_str(), &a), r::Answer::kResolved);
  EXPECT_EQ(names.Asked(recent), 1);
}

// Names looked up as fast as the resolver answers them, many in one
// millisecond: a full cache still gives up exactly the one looked up longest
// ago, and keeps every other.
TEST(Resolver, TheCacheGivesUpTheNameLookedUpLongestAgoHoweverQuicklyNamesCome) {
  ScriptedNames names;
  uint32_t a = 0;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> hosts;
    for (size_t i = 0; i <= r::kCacheEntries; ++i) {
      hosts.push_back("q" + std::to_string(round) + "-" + std::to_string(i) + ".test");
      names.Set(hosts.back(), r::Answer::kResolved, Ip("10.0.3.1"));
      ASSERT_EQ(r::LookupWithin(hosts.back().c_str(), &a, 5000), r::Answer::kResolved) << hosts.back();
    }
    int kept = 0;
    for (size_t i = 1; i <= r::kCacheEntries; ++i) kept += r::Lookup(hosts[i].c_str(), &a) == r::Answer::kResolved;
    EXPECT_EQ(kept, static_cast<int>(r::kCacheEntries)) << "round " << round;
    // Asked again, and answered before the next round (no lookup is left
    // on its way when the scripted names go).
    EXPECT_EQ(r::LookupWithin(hosts[0].c_str(), &a, 5000), r::Answer::kResolved);
    EXPECT_EQ(names.Asked(hosts[0]), 2) << "round " << round;
    r::ForgetAnswersForTests();
  }
}

// The resolver's thread starts with the first name a process looks up, so
// what that start meets is seen only in a process where nothing has looked
// up a name yet: the case runs again alone in a fresh copy of this program,
// which prints its findings ("key value" lines) for the test to read.
constexpr const char* kFreshEnv = "CORVANE_RESOLVER_FRESH";

bool InFreshCopy() { return std::getenv(kFreshEnv) != nullptr; }

// Runs the current case in a fresh copy; the value of each key it prints
// ("" when it printed none), then its exit status.
std::vector<std::string> RunFresh(const std::vector<std::string>& keys, int* status) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  ::setenv(kFreshEnv, "1", 1);
  z8test::ChildProcess child("/proc/self/exe",
                             {std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
  ::unsetenv(kFreshEnv);
  std::vector<std::string> values;
  for (const std::string& key : keys) {
    const std::string line = child.ReadLine(key + " ", 20);
    values.push_back(line.empty() ? "" : line.substr(key.size() + 1));
  }
  *status = child.Wait();
  return values;
}

void Print(const char* key, long value) {
  std::printf("%s %ld\n", key, value);
  std::fflush(stdout);
}

// Whatever thread looks up the first name (a task's, which runs SCHED_FIFO),
// the resolver's thread runs at normal priority: the name service's work
// never competes with the tasks' cycles.
TEST(ResolverStart, TheThreadRunsAtNormalPriorityWhateverStartsIt) {
  if (InFreshCopy()) {
    std::atomic<int> policy{-1};
    r::SetLookupForTests([&policy](const std::string&, uint32_t* address) {
      policy = ::sched_getscheduler(0);
      *address = Ip("10.0.0.1");
      return r::Answer::kResolved;
    });
    bool fifo = false;
    std::thread task([&fifo] {
      sched_param p{};
      p.sched_priority = 10;
      fifo = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &p) == 0;
      uint32_t a = 0;
      if (fifo) (void)r::Lookup("first.test", &a);
    });
    task.join();
    Print("fifo", fifo);
    uint32_t a = 0;
    if (fifo) (void)r::LookupWithin("first.test", &a, 5000);
    Print("policy", policy.load());
    std::_Exit(0);  // the resolver's thread ends with the process
  }
  int status = 0;
  const std::vector<std::string> v = RunFresh({"fifo", "policy"}, &status);
  ASSERT_EQ(status, 0);
  if (v[0] == "0") GTEST_SKIP() << "SCHED_FIFO is not permitted here";
  ASSERT_EQ(v[0], "1");
  EXPECT_EQ(v[1], std::to_string(SCHED_OTHER)) << "the resolver's thread runs with the policy of the thread that started it";
}

// A process that cannot start a thread (its memory or the machine's threads
// at their limit) leaves a name pending, as a name server that has not
// answered yet; the thread starts at a later lookup once it can.
TEST(ResolverStart, AThreadThatCannotStartLeavesNamesPending) {
  if (InFreshCopy()) {
    r::SetLookupForTests([](const std::string&, uint32_t* address) {
      *address = Ip("10.0.0.2");
      return r::Answer::kResolved;
    });
    long vmKb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.compare(0, 7, "VmSize:") == 0) vmKb = std::atol(line.c_str() + 7);
    }
    rlimit old{};
    ::getrlimit(RLIMIT_AS, &old);
    // Room for a few allocations, none for a thread's stack.
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(vmKb + 2048) * 1024;
    if (vmKb <= 0 || ::setrlimit(RLIMIT_AS, &tight) != 0) {
      Print("limited", 0);
      std::_Exit(0);
    }
    Print("limited", 1);
    uint32_t a = 1;
    Print("first", static_cast<long>(r::Lookup("late.test", &a)));
    ::setrlimit(RLIMIT_AS, &old);
    a = 0;
    Print("then", static_cast<long>(r::LookupWithin("late.test", &a, 5000)));
    Print("address", a == Ip("10.0.0.2"));
    std::_Exit(0);
  }
  if (z8test::Sanitized()) GTEST_SKIP() << "a sanitizer's own memory does not fit a tight address-space limit";
  int status = 0;
  const std::vector<std::string> v = RunFresh({"limited", "first", "then", "address"}, &status);
  if (v[0] == "0") GTEST_SKIP() << "the address-space limit cannot be set here";
  ASSERT_EQ(v[0], "1");
  EXPECT_EQ(v[1], std::to_string(static_cast<int>(r::Answer::kPending))) << "the first lookup (empty: it did not return)";
  EXPECT_EQ(v[2], std::to_string(static_cast<int>(r::Answer::kResolved)));
  EXPECT_EQ(v[3], "1");
  EXPECT_EQ(status, 0);
}

}  // namespace
