// Motion initialisation: the axis map and the caches of the card record
// (axis count, map, pulses per unit, group axis counts).
#include "motion_command.h"
#include "zorvex/motion.h"

namespace zorvex::motion {
namespace {

constexpr int32_t kCmdAxisMap = 13;
constexpr int32_t kCmdSetPpu = 15;
constexpr int32_t kCmdGetPpu = 16;
constexpr int32_t kCmdGroupAxes = 407;

// AxisMap, the block of command 13.
constexpr uint32_t kMapCount = 0;
// Two arrays of 64 two-byte entries follow the count: 2 + 128 = 130, and 130 + 128 = 258, which
// the block rounds up to 260 for whole words.
constexpr uint32_t kMapSlaves = 2;
constexpr uint32_t kMapSubAxes = 130;
constexpr uint32_t kMapBytes = 260;

constexpr uint32_t kPpuReply = 12;

// Command 16 for one axis inside the semaphore hold; 1.0 unless the card answers.
void QueryPpu(CardRecord& rec, uint16_t axis) {
  // Set before the exchange, so a failed query leaves 1.0 and not the value of an earlier
  // initialisation.
  rec.axisPulsesPerUnit[axis] = 1.0;
  Block<4> block;
  block.Put<uint16_t>(0, axis);
  Reply<kPpuReply + 8> reply;
  if (Exchange(rec, kCmdGetPpu, block.bytes, block.kBytes, reply.bytes, reply.kBytes) == 0) {
    rec.axisPulsesPerUnit[axis] = reply.Get<double>(kPpuReply);
  }
}

// Command 407 for one group; 0 unless the card answers, at most 64.
void QueryGroupCount(CardRecord& rec, uint16_t group) {
  rec.groupAxisCounts[group] = 0;
  Block<4> block;
  block.Put<uint16_t>(0, group);
  Reply<2> reply;
  if (Exchange(rec, kCmdGroupAxes, block.bytes, block.kBytes, reply.bytes, reply.kBytes) == 0) {
    StoreGroupAxisCount(rec, group, reply.Get<uint16_t>(0));
  }
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

// Sends the map, then refills the record's caches from the card, all under one lock. Null arrays
// are accepted only with an axisCount of 0.
extern "C" ZORVEX_API int32_t ECAT_McInit(uint16_t card, const uint16_t* slaveNo, const uint16_t* subAxisNo,
                                          uint16_t axisCount) {
  if (int32_t r = CheckCard(card)) return r;
  if (axisCount > kAxes) return kErrAxisCount;
  if (axisCount > 0 && (!slaveNo || !subAxisNo)) return kErrDataLength;
  CardRecord& rec = Card(card);
  TransactionLock lock(rec);
  if (int32_t r = lock.result()) return r;
  Block<kMapBytes> map;
  map.Put<uint16_t>(kMapCount, axisCount);
  for (uint16_t i = 0; i < axisCount; ++i) {
    map.Put<uint16_t>(kMapSlaves + 2 * i, slaveNo[i]);
    map.Put<uint16_t>(kMapSubAxes + 2 * i, subAxisNo[i]);
  }
  int32_t r = Exchange(rec, kCmdAxisMap, map.bytes, map.kBytes, nullptr, 0, kLongTimeout);
  if (r != 0) return r;
  // The record takes the map only once the card has accepted it; a failed exchange leaves the
  // previous map and count. Entries from axisCount upwards are not cleared, so axisCount bounds
  // what is valid.
  for (uint16_t i = 0; i < axisCount; ++i) {
    rec.mapSlaveNo[i] = slaveNo[i];
    rec.mapSubAxisNo[i] = subAxisNo[i];
  }
  rec.axisCount = axisCount;
  // Covers every axis and group number, not only the mapped ones. A query that fails leaves its
  // default and does not fail the initialisation.
  for (uint16_t axis = 0; axis < kAxes; ++axis) QueryPpu(rec, axis);
  for (uint16_t group = 0; group < kGroups; ++group) QueryGroupCount(rec, group);
  return 0;
}

extern "C" ZORVEX_API int32_t ECAT_McSetAxisPPU(uint16_t card, uint16_t axis, double ppu) {
  if (int32_t r = CheckCard(card)) return r;
  CardRecord& rec = Card(card);
  TransactionLock lock(rec);
  if (int32_t r = lock.result()) return r;
  Block<40> block;
  block.Put<uint16_t>(0, axis).Put<double>(16, ppu);
  int32_t r = Exchange(rec, kCmdSetPpu, block.bytes, block.kBytes, nullptr, 0, kLongTimeout);
  // The cache follows the card: it changes only after the card took the value, and the bound keeps
  // an axis number beyond the table from indexing it.
  if (r == 0 && axis < kAxes) rec.axisPulsesPerUnit[axis] = ppu;
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_McGetAxisPPU(uint16_t card, uint16_t axis, double* ppu) {
  if (int32_t r = CheckCard(card)) return r;
  CardRecord& rec = Card(card);
  TransactionLock lock(rec);
  if (int32_t r = lock.result()) return r;
  Block<4> block;
  block.Put<uint16_t>(0, axis);
  Reply<kPpuReply + 8> reply;
  int32_t r = Exchange(rec, kCmdGetPpu, block.bytes, block.kBytes, reply.bytes, reply.kBytes);
  double value = reply.Get<double>(kPpuReply);
  Output(r, ppu, value);
  // A successful read also refreshes the cache, under the same lock and the same bound as the
  // setter.
  if (r == 0 && axis < kAxes) rec.axisPulsesPerUnit[axis] = value;
  return r;
}
