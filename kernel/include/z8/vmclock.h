// The virtual machine's clock and the kernel's date and time helpers.
//
// The VM clock is milliseconds of the day (0 to 86399999). It runs on the
// monotonic clock, anchored once to the local time of day (when the runtime
// starts, or at its first reading), so that elapsed times never jump when
// the wall clock is set. Everything that feeds a tick count to a virtual
// machine reads VmTickMs.
//
// Dates and times of day for people (time stamps, the date functions) come
// from the wall clock: date = year << 16 | month << 8 | day, ms of day =
// ((hour x 60 + minute) x 60 + second) x 1000 + milliseconds.
#pragma once

#include <cstdint>

inline constexpr uint32_t kVmDayMs = 86400000u;

// Milliseconds from `then` to `now` on the VM clock, right across midnight:
// (now - then + 86400000) mod 86400000.
inline uint32_t VmElapsed(uint32_t now, uint32_t then) {
  return static_cast<uint32_t>((static_cast<uint64_t>(now % kVmDayMs) + kVmDayMs - then % kVmDayMs) % kVmDayMs);
}

// Where the clock reads time. Tests install their own.
struct VmClockSource {
  int64_t (*monotonicMs)();  // a clock that never jumps, any origin
  int64_t (*wallMs)();       // milliseconds since 1970-01-01 00:00 UTC
};

// Installs a clock source (null: the system's clocks) and anchors the VM
// clock anew.
void VmSetClockSource(const VmClockSource* source);

// Anchors the VM clock to the local time of day now.
void VmAnchorClock();

// The VM clock: milliseconds of the day, 0 to 86399999.
uint32_t VmTickMs();

// The date and ms of day now, local or UTC. `flag` (optional) is 1 when the
// answer is local time with daylight saving in effect, else 0.
void GetDateTime(bool local, uint32_t* date, uint32_t* ms, uint8_t* flag);

// The local date (u32 at byte 0) and ms of day (u32 at byte 4) into an
// 8-byte record of the database.
void ReadVmClock(void* record);
