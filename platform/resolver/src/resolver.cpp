#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace platform::resolver {

namespace {

constexpr size_t kLongestName = 253;  // the longest name the name service knows

uint64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// What the name service says of a name.
Answer AskNameService(const std::string& host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (r == 0 && list) {
    *address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    return Answer::kResolved;
  }
  if (list) ::freeaddrinfo(list);
  switch (r) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
    case EAI_FAIL:
      return Answer::kFailed;
    default:
      return Answer::kPending;  // no answer (yet): asked again after a pause
  }
}

struct Entry {
  Answer answer = Answer::kPending;  // the last definite answer
  uint32_t address = 0;
  uint64_t askAgainAt = 0;  // ms; 0: ask when next looked up
  uint64_t lastUsed = 0;  // the count of lookups when last looked up
  bool asked = false;  // queued or being answered
};

// The resolver: its queue, its cache and its one thread. It lives as long as
// the process (the thread may be inside the name service at exit).
class Resolver {
 public:
  Answer Lookup(const std::string& host, uint32_t* address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return LookupLocked(host, address);
  }

  Answer LookupWithin(const std::string& host, uint32_t* address, uint32_t waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    Answer a = LookupLocked(host, address);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (a == Answer::kPending) {
      auto it = cache_.find(host);
      if (it == cache_.end() || !it->second.asked) break;  // answered "try again", or not queued
      if (answered_.wait_until(lock, until) == std::cv_status::timeout) break;
      it = cache_.find(host);
      if (it == cache_.end()) break;
      a = it->second.answer;
      *address = a == Answer::kResolved ? it->second.address : 0;
    }
    return a;
  }

  void SetLifetimes(const Lifetimes& l) {
    std::lock_guard<std::mutex> lock(mutex_);
    lifetimes_ = l;
  }

  void SetLookup(LookupFn fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    lookup_ = std::move(fn);
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = cache_.begin(); it != cache_.end();) {
      it = it->second.asked ? std::next(it) : cache_.erase(it);
    }
  }

 private:
  Answer LookupLocked(const std::string& host, uint32_t* address) {
    const uint64_t now = NowMs();
    auto it = cache_.find(host);
    if (it == cache_.end()) {
      MakeRoom();
      it = cache_.emplace(host, Entry{}).first;
    }
    Entry& e = it->second;
    e.lastUsed = ++uses_;
    if (!e.asked && (e.askAgainAt == 0 || now >= e.askAgainAt)) Ask(host, &e);
    *address = e.answer == Answer::kResolved ? e.address : 0;
    return e.answer;
  }

  // A full cache gives up the entry used longest ago among those not being
  // asked for (the queue is shorter than the cache, so there always is one).
  void MakeRoom() {
    if (cache_.size() < kCacheEntries) return;
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (!it->second.asked && (oldest == cache_.end() || it->second.lastUsed < oldest->second.lastUsed)) oldest = it;
    }
    if (oldest != cache_.end()) cache_.erase(oldest);
  }

  // Queues the name; a full queue, or a thread that cannot start yet,
  // leaves it to a later lookup.
  void Ask(const std::string& host, Entry* e) {
    if (queue_.size() >= kQueueLength) return;
    if (!started_ && !Start()) return;
    e->asked = true;
    queue_.push_back(host);
    work_.notify_one();
  }

  // Starts the thread at normal priority, whatever the thread that looks up
  // the first name runs at (a task's runs SCHED_FIFO): the name service's
  // work never competes with the tasks' cycles. False when no thread can be
  // started now (the process or the machine at its limit).
  bool Start() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    sched_param normal{};
    normal.sched_priority = 0;
    bool ok = ::pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
              ::pthread_attr_setschedpolicy(&attr, SCHED_OTHER) == 0 &&
              ::pthread_attr_setschedparam(&attr, &normal) == 0 &&
              ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    pthread_t thread;
    ok = ok && ::pthread_create(&thread, &attr, &Resolver::ThreadMain, this) == 0;
    ::pthread_attr_destroy(&attr);
    started_ = ok;
    return ok;
  }

  static void* ThreadMain(void* self) {
    static_cast<Resolver*>(self)->Run();
    return nullptr;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !queue_.empty(); });
      const std::string host = queue_.front();
      queue_.pop_front();
      LookupFn fn = lookup_;
      lock.unlock();
      uint32_t address = 0;
      const Answer a = fn ? fn(host, &address) : AskNameService(host, &address);
      lock.lock();
      auto it = cache_.find(host);
      if (it == cache_.end()) continue;  // never: asked entries stay
      Entry& e = it->second;
      e.asked = false;
      const uint64_t now = NowMs();
      if (a == Answer::kPending) {
        e.askAgainAt = now + lifetimes_.retry;
      } else {
        e.answer = a;
        e.address = a == Answer::kResolved ? address : 0;
        e.askAgainAt = now + (a == Answer::kResolved ? lifetimes_.resolved : lifetimes_.failed);
      }
      answered_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable answered_;
  std::deque<std::string> queue_;
  std::unordered_map<std::string, Entry> cache_;
  LookupFn lookup_;
  Lifetimes lifetimes_;
  // Lookups counted: the order of use, exact where many fall in one
  // millisecond.
  uint64_t uses_ = 0;
  bool started_ = false;
};

Resolver& TheResolver() {
  static Resolver* r = new Resolver;
  return *r;
}

// A dotted address, or what no name service can answer: answered at once.
bool AnswerAtOnce(const char* host, uint32_t* address, Answer* a) {
  *address = 0;
  if (!host || !*host || std::strlen(host) > kLongestName) {
    *a = Answer::kFailed;
    return true;
  }
  in_addr in{};
  if (::inet_aton(host, &in) != 0) {
    *address = in.s_addr;
    *a = Answer::kResolved;
    return true;
  }
  return false;
}

}  // namespace

Answer Lookup(const char* host, uint32_t* address) {
  Answer a;
  if (AnswerAtOnce(host, address, &a)) return a;
  return TheResolver().Lookup(host, address);
}

Answer LookupWithin(const char* host, uint32_t* address, uint32_t waitMs) {
  Answer a;
  if (AnswerAtOnce(host, address, &a)) return a;
  return TheResolver().LookupWithin(host, address, waitMs);
}

void SetLookupForTests(LookupFn lookup) { TheResolver().SetLookup(std::move(lookup)); }

void ForgetAnswersForTests() { TheResolver().Forget(); }

void SetLifetimesForTests(const Lifetimes& lifetimes) { TheResolver().SetLifetimes(lifetimes); }

}  // namespace platform::resolver
