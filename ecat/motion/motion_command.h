// What the motion command set adds to the device command helper
// (device_command.h): the sizes of its axis and group tables, the one
// reader and writer of the group axis counts, and the pulses per unit the
// scaled readers divide by.
#pragma once

#include <cstdint>

#include "device_command.h"

namespace zorvex::motion {

constexpr int32_t kErrAxisCount = -1102;
constexpr uint16_t kAxes = 64;
constexpr uint16_t kGroups = 8;
// Axis number 0xFFFF asks a reader for all axes.
constexpr uint16_t kAllAxes = 0xFFFF;

// The cached axis count of a group: 0 for a group above 7, never above 64,
// whatever the cache holds. Every sizing of a group block or output reads it.
uint16_t GroupAxisCount(const CardRecord& rec, uint16_t group);
// Stores a count the card answered for a group, at most 64; a group above 7
// has no entry and changes nothing.
void StoreGroupAxisCount(CardRecord& rec, uint16_t group, uint16_t count);

// The group's axis count read under the card's semaphore, with the caller's
// positions copied to `out` (room for 64) while it is held: the card checks,
// then -1018 when the array is shorter than the count or missing.
int32_t TakePositions(uint16_t card, uint16_t group, const double* positions, uint32_t length, double* out,
                      uint16_t* count);

// The members' values of a group reply, one double each from `at`, read in
// the same hold as the group's cached count: into `values` of `entries`,
// 0.0 beyond the group's axes, cut where the array ends (a null array is
// skipped). The block is `blockBytes` long with the group at 0.
int32_t ReadGroupValues(uint16_t card, int32_t code, uint16_t group, uint32_t blockBytes, uint32_t at,
                        double* values, uint16_t entries);

// The pulses per unit a pulse count of `axis` is divided by: 1.0 for an
// axis above 63 and for a factor of 0, one too small to divide a 32-bit
// count by, or one that is not finite, so that a reader never turns a count
// into an infinity or a NaN.
double ScalePpu(const CardRecord& rec, uint16_t axis);

}  // namespace zorvex::motion
