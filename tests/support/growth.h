// Growth checks: work that must stay about linear (or n log n) in the size of
// its input is timed at size N and 4N, and the ratio compared, never an
// absolute time. Timings mean something only in an optimised build without
// sanitizers; elsewhere the checks are skipped.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace z8test {

// True in an optimised build without sanitizers.
inline bool TimingMeaningful() {
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

// Seconds of the fastest of `runs` calls of f (setup inside f is timed too).
inline double BestSeconds(const std::function<void()>& f, int runs = 3) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Seconds of f() alone.
inline double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Time at size 4N over time at size N, where `seconds(n)` prepares an input
// of size n and answers the seconds of the work under test (the fastest of
// five runs counts, so that a busy machine rarely disturbs it). Linear work
// gives about 4, n log n a little more, quadratic work 16.
inline double GrowthRatio(const std::function<double(unsigned)>& seconds, unsigned n) {
  auto best = [&](unsigned size) {
    double b = 1e30;
    for (int i = 0; i < 5; ++i) b = std::min(b, seconds(size));
    return std::max(b, 1e-7);
  };
  double small = best(n);
  return best(4 * n) / small;
}

}  // namespace z8test
