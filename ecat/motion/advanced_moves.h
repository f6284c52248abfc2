// The blocks of the advanced moves and their three senders: command 276
// (`AdvMoveBlock`), 467 (`AdvExMoveBlock`) and 468 (the group line form
// that ends in "_S", in the 467 layout). The single-axis exports and the
// group line exports fill a block and hand it to its sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "motion_command.h"

namespace zorvex::motion {

constexpr int32_t kCmdAdvMove = 276;
constexpr int32_t kCmdAdvMoveEx = 467;
constexpr int32_t kCmdGroupLineAdvS = 468;

enum AdvKind : uint8_t { kAdvAxis = 0, kAdvGroup = 1 };

#pragma pack(push, 1)
// Command 276: one target for an axis, one per group axis for a group.
struct AdvMoveBlock {
  uint16_t number;  // axis or group
  uint8_t kind;     // AdvKind
  uint8_t reserved0;
  double positions[kAxes];
  uint8_t absolute;  // 1 absolute, 0 relative
  uint8_t reserved1[3];
  double vStart;
  double vMax;
  double vEnd;
  double acc;  // rate, or time once the sender turned it
  double dec;

  void SetPositions(const double* values, uint32_t n) {
    std::memcpy(reinterpret_cast<uint8_t*>(this) + offsetof(AdvMoveBlock, positions), values, n * sizeof(double));
  }
};

// Command 467 (and 468): the targets come last, so the block is sent only
// as far as they reach.
struct AdvExMoveBlock {
  uint16_t number;
  uint8_t kind;
  uint8_t absolute;
  double vStart;
  double vMax;
  double vEnd;
  double acc;
  double dec;
  uint16_t timeFlag;  // 1 when the caller's time flag was set
  uint8_t reserved[2];
  double positions[kAxes];

  void SetPositions(const double* values, uint32_t n) {
    std::memcpy(reinterpret_cast<uint8_t*>(this) + offsetof(AdvExMoveBlock, positions), values, n * sizeof(double));
  }
};
#pragma pack(pop)

static_assert(sizeof(AdvMoveBlock) == 560);
static_assert(offsetof(AdvMoveBlock, kind) == 2 && offsetof(AdvMoveBlock, positions) == 4);
static_assert(offsetof(AdvMoveBlock, absolute) == 516 && offsetof(AdvMoveBlock, vStart) == 520);
static_assert(offsetof(AdvMoveBlock, vMax) == 528 && offsetof(AdvMoveBlock, vEnd) == 536);
static_assert(offsetof(AdvMoveBlock, acc) == 544 && offsetof(AdvMoveBlock, dec) == 552);

constexpr uint32_t kAdvExAxisBytes = 56;
constexpr uint32_t kAdvExHeadBytes = 48;
static_assert(offsetof(AdvExMoveBlock, kind) == 2 && offsetof(AdvExMoveBlock, absolute) == 3);
static_assert(offsetof(AdvExMoveBlock, vStart) == 4 && offsetof(AdvExMoveBlock, vMax) == 12);
static_assert(offsetof(AdvExMoveBlock, vEnd) == 20 && offsetof(AdvExMoveBlock, acc) == 28);
static_assert(offsetof(AdvExMoveBlock, dec) == 36 && offsetof(AdvExMoveBlock, timeFlag) == 44);
static_assert(offsetof(AdvExMoveBlock, positions) == kAdvExHeadBytes);
static_assert(sizeof(AdvExMoveBlock) == kAdvExHeadBytes + 8 * kAxes);

// An advanced block (`AdvMoveBlock` or `AdvExMoveBlock`) of one axis or a
// group, its targets still to be set.
template <class B>
B AdvBlockOf(uint16_t number, AdvKind kind, bool absolute, double vStart, double vMax, double vEnd, double acc,
             double dec) {
  B b{};
  b.number = number;
  b.kind = kind;
  b.absolute = absolute ? 1 : 0;
  b.vStart = vStart;
  b.vMax = vMax;
  b.vEnd = vEnd;
  b.acc = acc;
  b.dec = dec;
  return b;
}

// Command 276: with the flag set, the acceleration and deceleration rates
// become times (|(vMax - vStart) / acc|, |(vMax - vEnd) / dec|), for groups
// too. The card checks, then one transaction.
int32_t AxisMoveAdvCommand(uint16_t card, const AdvMoveBlock& block, uint8_t flag);
// Command 467: an axis sends 56 bytes (rates become times when flagged), a
// group 48 + 8 x its cached axis count (no conversion); the time flag goes
// to offset 44.
// A group caller that copied its positions in a hold of its own passes the
// count it copied (`count` >= 0), and the block carries that many.
int32_t MoveAdvExCommand(uint16_t card, const AdvExMoveBlock& block, uint8_t flag, int32_t count = -1);
// Command 468: 48 + 8 x the cached axis count of the group at offset 0 (or
// `count`, as above); the time flag goes to offset 44.
int32_t GroupMoveLineAdvSCommand(uint16_t card, const AdvExMoveBlock& block, uint8_t flag, int32_t count = -1);

}  // namespace zorvex::motion
