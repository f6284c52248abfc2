// Host names resolved off the callers' threads. One resolver thread of the
// runtime's own asks the name service, one name after another from a
// bounded queue, and a cache keeps each answer for a lifetime. A caller
// never waits on a name server: a dotted address answers at once, a name
// answers from the cache, and a name not answered yet reads as pending, the
// way a connection that is not up yet reads to the caller.
//
// An answer past its lifetime still serves while the name is asked again.
// A name server that does not answer (or answers "try again") leaves a name
// pending, and it is asked again after a short pause; only a definite "no
// such name" reads as failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::resolver {

enum class Answer : uint8_t {
  kResolved,  // *address holds the IPv4 address, network byte order
  kPending,   // asked, not answered yet
  kFailed,    // the name does not resolve (or is no host name at all)
};

// How long an answer serves before its name is asked again (ms).
struct Lifetimes {
  uint32_t resolved = 60000;
  uint32_t failed = 10000;
  uint32_t retry = 2000;  // after no answer from the name service
};
inline constexpr size_t kQueueLength = 64;
inline constexpr size_t kCacheEntries = 256;

// Never waits. *address is 0 unless resolved.
Answer Lookup(const char* host, uint32_t* address);

// For callers off every task's cycle that would rather have the answer now
// (start-up, online change): waits up to `waitMs` for it.
Answer LookupWithin(const char* host, uint32_t* address, uint32_t waitMs);

// ---- tests --------------------------------------------------------------------
// Answers names (on the resolver thread, as the name service would) from
// `lookup` in place of the name service; kPending stands for "no answer,
// try again". An empty function gives the name service back.
using LookupFn = std::function<Answer(const std::string& host, uint32_t* address)>;
void SetLookupForTests(LookupFn lookup);
// Forgets every answer that is not being asked for.
void ForgetAnswersForTests();
void SetLifetimesForTests(const Lifetimes& lifetimes);

}  // namespace platform::resolver
