// The virtual card's motion controller: what the firmware stand-in does with
// the motion commands, and the controls tests use to drive it.
//
// Each card has 64 axes and 8 groups. The model keeps, per axis, its state
// (0 Disabled, 1 Standstill, 2 ErrorStop, 3 Stopping, 4 Homing,
// 5 DiscreteMotion, 6 ContinuousMotion), its position and velocity, and a
// queue of moves; per group its member axes, its state (0 disabled,
// 1 standby, 2 error stop, 3 stopping, 5 moving) and its own queue.
//
// Units: positions and velocities are kept as the commands give them; the
// model does not scale by the pulses per unit. Readers that answer pulse
// counts answer value x PPU of the axis, rounded to the nearest count.
//
// Moves: every accepted move gets a fresh command identifier (counting up
// from 1 per card, 0 skipped), whose state the state query answers:
// 1 accepted, not started; 4 waiting behind another move; 2 executing;
// 0 done; 3 aborted by a newer move; 5 ended by a stop or an error. Buffer
// mode 0 aborts what runs and waits (those answer 3) and starts from the current velocity; modes 1 and 2 queue behind, at
// most the command-buffer limit of moves waiting (16 until set). Position
// moves follow a trapezoid at the model's acceleration; velocity moves reach
// their velocity and hold it (a move queued behind one starts once it has);
// homing ends at the home position (home option 37 sets it at once); group
// lines, circles and helices move the members on a straight line to their
// end positions (a helix's end is its second point vector, for the first
// three members), all members arriving together.
//
// Stops: stop and quick stop make the axis (or the group's members)
// Stopping, end its moves with 5 and decelerate; the stop-done flag is set
// once at rest and the state stays Stopping until the stop is cleared. Error
// stop makes the axis ErrorStop with error code kErrorStopCode.
//
// Time: the monotonic clock by default, so that moves finish in real time;
// or a manual clock that only AdvanceClock moves. The model catches up with
// the clock at every motion command and at every control below.
#pragma once

#include <cstdint>
#include <vector>

namespace cardsim {

class Card;

namespace motion {

constexpr int kAxes = 64;
constexpr int kGroups = 8;
constexpr uint16_t kNoGroup = 65535;
constexpr uint32_t kDefaultBufferLimit = 16;
constexpr double kDefaultAcceleration = 1000.0;  // units per second squared
constexpr double kQuickStopFactor = 10.0;         // quick and error stops brake this much harder
constexpr double kDefaultHomingVelocity = 10.0;   // when the home record names none

// Results of the motion commands that the model refuses.
constexpr int32_t kBadNumber = -3001;      // axis above 63, group above 7, unknown query or sub-operation
constexpr int32_t kBadValue = -3002;       // a velocity or position that is not finite, a position move not above 0
constexpr int32_t kNotReady = -3003;       // the axis or group is not in a state that takes the command
constexpr int32_t kBufferFull = -3004;     // more moves waiting than the command-buffer limit
constexpr int32_t kUnknownId = -3005;      // the identifier names no command of that axis or group
constexpr int32_t kNotMapped = -3006;      // servo on for an axis the axis map does not hold
constexpr int32_t kErrorStopCode = -3100;  // the error code of a requested error stop

// The master's EtherCAT state, the one network state of the card: PRE-OP
// until the operation task has started (538 or 8), OP kOpTaskStartMs later;
// 9 stops the task and makes it PRE-OP at once. 539, 2 and 369 answer it
// (card_driver/slave_sim.h).
constexpr int32_t kMasterPreOp = 2;
constexpr int32_t kMasterOp = 8;
constexpr double kOpTaskStartMs = 100.0;

struct AxisView {
  int32_t state = 0;
  int32_t errorCode = 0;
  double position = 0;
  double velocity = 0;
  int32_t motionState = 0;  // 0 constant, 1 accelerating, 2 decelerating
  uint16_t group = kNoGroup;
  bool stopDone = false;
};

// Test controls. Each catches the model up with its clock first.
void UseManualClock(Card& card);
void UseMonotonicClock(Card& card);
void AdvanceClock(Card& card, double milliseconds);
void SwitchOn(Card& card, int axis, bool on);
// Makes `axes` the members of `group` (an empty list dissolves it).
void FormGroup(Card& card, int group, const std::vector<int>& axes);
void ForceErrorStop(Card& card, int axis, int32_t code);
void SetAcceleration(Card& card, double unitsPerSecondSquared);
AxisView Axis(Card& card, int axis);

}  // namespace motion
}  // namespace cardsim
