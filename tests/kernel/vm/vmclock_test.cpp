// The VM clock on an injected clock source: anchored to the local time of
// day, driven by the monotonic clock, and the date helpers on the wall clock.
#include <gtest/gtest.h>

#include <time.h>

#include <cstring>

#include "z8/vmclock.h"

namespace {

int64_t g_mono = 0;
int64_t g_wall = 0;
int64_t Mono() { return g_mono; }
int64_t Wall() { return g_wall; }
const VmClockSource kSource = {Mono, Wall};

struct InjectedClock {
  explicit InjectedClock(int64_t wallMs, int64_t monoMs) {
    g_wall = wallMs;
    g_mono = monoMs;
    VmSetClockSource(&kSource);
  }
  ~InjectedClock() { VmSetClockSource(nullptr); }
};

// Wall-clock ms of a local date and time.
int64_t LocalMs(int year, int month, int day, int h, int m, int s, int ms) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000 + ms;
}

uint32_t Packed(int year, int month, int day) {
  return static_cast<uint32_t>(year << 16 | month << 8 | day);
}

TEST(VmClock, AnchoredToLocalTimeThenMonotonic) {
  InjectedClock clock(LocalMs(2026, 3, 14, 23, 59, 59, 500), 123456789);
  EXPECT_EQ(VmTickMs(), 86399500u);
  g_mono += 700;
  EXPECT_EQ(VmTickMs(), 200u) << "midnight wraps to the start of the day";
  // Setting the wall clock back an hour does not move the VM clock.
  g_wall -= 3600000;
  g_mono += 100;
  EXPECT_EQ(VmTickMs(), 300u);
  // A new anchor takes the wall clock's time of day again.
  VmAnchorClock();
  EXPECT_EQ(VmTickMs(), 86399500u - 3600000u);
}

TEST(VmClock, DatesFollowTheWallClock) {
  InjectedClock clock(1767225599999, 5);  // 2025-12-31 23:59:59.999 UTC
  uint32_t date = 0, ms = 0;
  uint8_t flag = 7;
  GetDateTime(false, &date, &ms, &flag);
  EXPECT_EQ(date, Packed(2025, 12, 31));
  EXPECT_EQ(ms, 86399999u);
  EXPECT_EQ(flag, 0);
  g_wall += 1;
  GetDateTime(false, &date, &ms, nullptr);
  EXPECT_EQ(date, Packed(2026, 1, 1));
  EXPECT_EQ(ms, 0u);

  g_wall = LocalMs(2026, 12, 11, 10, 20, 30, 456);
  GetDateTime(true, &date, &ms, nullptr);
  EXPECT_EQ(date, Packed(2026, 12, 11));
  EXPECT_EQ(ms, ((10u * 60 + 20) * 60 + 30) * 1000 + 456);

  uint8_t record[10];
  std::memset(record, 0xEE, sizeof(record));
  ReadVmClock(record + 1);  // records of the database need not be aligned
  uint32_t got[2];
  std::memcpy(got, record + 1, 8);
  EXPECT_EQ(got[0], date);
  EXPECT_EQ(got[1], ms);
  EXPECT_EQ(record[0], 0xEE);
  EXPECT_EQ(record[9], 0xEE);
}

TEST(VmClock, SystemClockStaysInTheDay) {
  VmSetClockSource(nullptr);
  uint32_t a = VmTickMs();
  uint32_t b = VmTickMs();
  EXPECT_LT(a, kVmDayMs);
  EXPECT_LT(VmElapsed(b, a), 1000u);
}

}  // namespace
