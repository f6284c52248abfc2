// Growth checks: work that must stay about linear (or n log n) in the size of
// its input is timed at size N and 4N, and the ratio compared, never an
// absolute time. Timings mean something only in an optimised build without
// sanitizers; elsewhere the checks are skipped.
#pragma once

#include <time.h>

#include <algorithm>
#include <functional>

namespace z8test {

// True under AddressSanitizer or ThreadSanitizer.
inline bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// True in an optimised build without sanitizers.
inline bool TimingMeaningful() {
#ifdef NDEBUG
  return !Sanitized();
#else
  return false;
#endif
}

// CPU seconds of the calling thread spent in f() alone (time the thread
// waits for a core on a busy machine does not count).
inline double Seconds(const std::function<void()>& f) {
  auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  double t0 = now();
  f();
  return now() - t0;
}

// Time at size `large` over time at size `small`, where `seconds(n)`
// prepares an input of size n (or takes one prepared) and answers the
// seconds of the work under test. The fastest of `runs` runs of each size
// counts, the sizes taking turns, so that a busy machine rarely disturbs it.
inline double SizeRatio(const std::function<double(unsigned)>& seconds, unsigned small, unsigned large,
                        int runs = 5) {
  double s = 1e30, l = 1e30;
  for (int i = 0; i < runs; ++i) {
    s = std::min(s, seconds(small));
    l = std::min(l, seconds(large));
  }
  return std::max(l, 1e-7) / std::max(s, 1e-7);
}

// Time at size 4N over time at size N (see SizeRatio). Linear work gives
// about 4, n log n a little more, quadratic work 16.
inline double GrowthRatio(const std::function<double(unsigned)>& seconds, unsigned n) {
  return SizeRatio(seconds, n, 4 * n);
}

}  // namespace z8test
