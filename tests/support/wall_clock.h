// A wall clock and a time zone of the test's own: the VM clock's source
// reads the wall clock the test sets.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "z8/vmclock.h"

namespace z8test {

// The wall clock and the time zone of a test, while the object lives. `tz`
// is a POSIX zone text ("UTC", "XST-2": two hours ahead of UTC without
// daylight saving), so no zone files are needed.
class FixedWallClock {
 public:
  explicit FixedWallClock(const char* tz) {
    if (const char* old = std::getenv("TZ")) oldTz_ = old, hadTz_ = true;
    setenv("TZ", tz, 1);
    tzset();
    static const VmClockSource source{&Mono, &Wall};
    VmSetClockSource(&source);
  }
  ~FixedWallClock() {
    VmSetClockSource(nullptr);
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  FixedWallClock(const FixedWallClock&) = delete;
  FixedWallClock& operator=(const FixedWallClock&) = delete;

  // The wall clock stands at this local time.
  static void SetLocal(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = 0;
    WallMs() = static_cast<int64_t>(mktime(&t)) * 1000 + ms;
  }

 private:
  static int64_t& WallMs() {
    static int64_t ms = 0;
    return ms;
  }
  static int64_t Wall() { return WallMs(); }
  static int64_t Mono() { return 0; }
  std::string oldTz_;
  bool hadTz_ = false;
};

}  // namespace z8test
