/*
 * Supplies the VM with a millisecond-of-day tick and with packed date and time values, drawn from
 * two replaceable clock sources. Anchoring reads both sources once and stores their difference.
 * Later ticks read only the monotonic source, so a wall clock step or a summer time change does
 * not move them. Date reads go to the wall source each time and need no anchor. The first tick
 * anchors on demand.
 */
#include "z8/vmclock.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

int64_t SystemMonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t SystemWallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<int64_t (*)()> g_monotonic{SystemMonotonicMs};
std::atomic<int64_t (*)()> g_wall{SystemWallMs};

// The VM clock is (monotonic ms + offset) mod one day; the offset is fixed
// when the clock is anchored.
std::mutex g_anchorMutex;
std::atomic<bool> g_anchored{false};
std::atomic<uint32_t> g_offset{0};

uint32_t DayMod(int64_t v) {
  int64_t r = v % static_cast<int64_t>(kVmDayMs);
  return static_cast<uint32_t>(r < 0 ? r + kVmDayMs : r);
}

// Splits wall-clock milliseconds into a packed date and a ms of day.
void Split(int64_t wallMs, bool local, uint32_t* date, uint32_t* ms, uint8_t* flag) {
  int64_t sec = wallMs / 1000;
  int64_t milli = wallMs % 1000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ms becomes second -1
  // and 999 ms.
  if (milli < 0) {
    milli += 1000;
    --sec;
  }
  time_t t = static_cast<time_t>(sec);
  tm parts{};
  bool ok = local ? localtime_r(&t, &parts) != nullptr : gmtime_r(&t, &parts) != nullptr;
  if (!ok) std::memset(&parts, 0, sizeof(parts));
  if (date) {
    *date = (static_cast<uint32_t>(parts.tm_year + 1900) << 16) | (static_cast<uint32_t>(parts.tm_mon + 1) << 8) |
            static_cast<uint32_t>(parts.tm_mday);
  }
  if (ms) {
    *ms = ((static_cast<uint32_t>(parts.tm_hour) * 60 + static_cast<uint32_t>(parts.tm_min)) * 60 +
           static_cast<uint32_t>(parts.tm_sec)) * 1000 + static_cast<uint32_t>(milli);
  }
  if (flag) *flag = local && parts.tm_isdst > 0 ? 1 : 0;
}

}  // namespace

void VmSetClockSource(const VmClockSource* source) {
  g_monotonic = source && source->monotonicMs ? source->monotonicMs : SystemMonotonicMs;
  g_wall = source && source->wallMs ? source->wallMs : SystemWallMs;
  // Runs after both stores, because an offset measured against the previous monotonic source would
  // shift the ticks.
  VmAnchorClock();
}

void VmAnchorClock() {
  std::lock_guard<std::mutex> lock(g_anchorMutex);
  uint32_t dayMs = 0;
  Split(g_wall.load()(), true, nullptr, &dayMs, nullptr);
  int64_t mono = g_monotonic.load()();
  // With 1000 ms of day and a monotonic remainder of 5000, the offset is one day less 4000, and a
  // tick at that moment gives 1000 again.
  g_offset = DayMod(static_cast<int64_t>(dayMs) - DayMod(mono));
  // Stored last, so that a thread that sees the flag set in VmTickMs also sees an offset.
  g_anchored.store(true, std::memory_order_release);
}

uint32_t VmTickMs() {
  if (!g_anchored.load(std::memory_order_acquire)) VmAnchorClock();
  return DayMod(static_cast<int64_t>(DayMod(g_monotonic.load()())) + g_offset.load());
}

void GetDateTime(bool local, uint32_t* date, uint32_t* ms, uint8_t* flag) {
  Split(g_wall.load()(), local, date, ms, flag);
}

void ReadVmClock(void* record) {
  if (!record) return;
  uint32_t v[2] = {0, 0};
  GetDateTime(true, &v[0], &v[1], nullptr);
  std::memcpy(record, v, sizeof(v));
}
