// The blocks of the group commands: the 1136-byte `GroupMoveBlock` of the
// long set-up commands and the group moves, the 36-byte short block of the
// second generation, and the 88-byte arc block of command 534.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device_command.h"
#include "motion_command.h"

namespace zorvex::motion {

constexpr uint16_t kProfileEntries = 16;  // room for profile table entries in 58 and 535

#pragma pack(push, 1)
struct GroupMoveBlock {
  uint16_t group;
  uint16_t axis;                     // membership commands
  uint16_t entries[kProfileEntries];  // 58: profile table entry per member; 140: the table
  uint16_t value;                    // set-up value; 58: profile option
  uint16_t second;                   // set-up second value (command-mode flag, second coordinate)
  uint32_t dwell;                    // 63
  double values[kAxes];              // end positions, velocities, the circle centre; set-up f64 values
  double normal[3];
  uint8_t absolute;     // position mode: 1 absolute, 0 relative
  uint8_t lineProfile;  // 0 velocity, 1 PT, 2 PVT, 3 P2P, 4 PT with velocity, 5 PPT, 6 PT with acceleration, 7 XYZ
  uint8_t pathKind;     // 0 circle, 1 helix, 2 conical helix
  uint8_t dimension;    // 2 plane, 3 space
  double angle;         // degrees
  double height;
  double velocity;
  double time;
  double endVelocities[kAxes];  // PVT
  double conical;
};

struct GroupArcBlockEx {
  uint16_t group;
  uint8_t reserved0[2];
  double centre[3];
  double normal[3];
  uint8_t absolute;
  uint8_t pathKind;
  uint8_t dimension;
  uint8_t reserved1;
  double angle;
  double height;
  double velocity;
  double conical;
};
#pragma pack(pop)

static_assert(sizeof(GroupMoveBlock) == 1136);
static_assert(offsetof(GroupMoveBlock, axis) == 2 && offsetof(GroupMoveBlock, entries) == 4);
static_assert(offsetof(GroupMoveBlock, value) == 36 && offsetof(GroupMoveBlock, second) == 38);
static_assert(offsetof(GroupMoveBlock, dwell) == 40 && offsetof(GroupMoveBlock, values) == 44);
static_assert(offsetof(GroupMoveBlock, normal) == 556 && offsetof(GroupMoveBlock, absolute) == 580);
static_assert(offsetof(GroupMoveBlock, lineProfile) == 581 && offsetof(GroupMoveBlock, pathKind) == 582);
static_assert(offsetof(GroupMoveBlock, dimension) == 583 && offsetof(GroupMoveBlock, angle) == 584);
static_assert(offsetof(GroupMoveBlock, height) == 592 && offsetof(GroupMoveBlock, velocity) == 600);
static_assert(offsetof(GroupMoveBlock, time) == 608 && offsetof(GroupMoveBlock, endVelocities) == 616);
static_assert(offsetof(GroupMoveBlock, conical) == 1128);
static_assert(sizeof(GroupMoveBlock) <= CommandMailbox::kDataBytes);

static_assert(sizeof(GroupArcBlockEx) == 88);
static_assert(offsetof(GroupArcBlockEx, centre) == 4 && offsetof(GroupArcBlockEx, normal) == 28);
static_assert(offsetof(GroupArcBlockEx, absolute) == 52 && offsetof(GroupArcBlockEx, pathKind) == 53);
static_assert(offsetof(GroupArcBlockEx, dimension) == 54 && offsetof(GroupArcBlockEx, angle) == 56);
static_assert(offsetof(GroupArcBlockEx, height) == 64 && offsetof(GroupArcBlockEx, velocity) == 72);
static_assert(offsetof(GroupArcBlockEx, conical) == 80);

// The short group block: group at 0, a u16 at 4 (a flag at 6), a u32 at 8,
// doubles at 12 and 20.
constexpr uint32_t kShortBlockBytes = 36;
constexpr uint32_t kLongBlockBytes = sizeof(GroupMoveBlock);

// The sized blocks: a head, then one double per member axis.
constexpr uint32_t kLineExHead = 20;  // 466, 532
constexpr uint32_t kVelExHead = 4;    // 506

}  // namespace zorvex::motion
