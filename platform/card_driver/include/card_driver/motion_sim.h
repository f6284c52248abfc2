// The virtual card's motion controller: what the firmware stand-in does with
// the motion commands, and the controls tests use to drive it.
//
// Each card has 64 axes and 8 groups. The model keeps, per axis, its state
// (0 Disabled, 1 Standstill, 2 ErrorStop, 3 Stopping, 4 Homing,
// 5 DiscreteMotion, 6 ContinuousMotion, 7 SynchronizedMotion), its position
// and velocity, and a queue of moves; per group its member axes, its state
// (0 disabled, 1 standby, 2 error stop, 3 stopping, 5 moving) and its own
// queue.
//
// Units: positions and velocities are kept as the commands give them; the
// model does not scale by the pulses per unit. Readers that answer pulse
// counts answer value x PPU of the axis, rounded to the nearest count and
// held to 32 bits.
//
// Moves: every accepted move gets a fresh command identifier (counting up
// from 1 per card, 0 skipped), whose state the state query answers:
// 1 accepted, not started; 4 waiting behind another move; 2 executing;
// 0 done; 3 aborted by a newer move or a halt; 5 ended by a stop or an
// error. Buffer mode 0 aborts what runs and waits (those answer 3) and starts
// from the current velocity; modes 1 and 2 queue behind, at most the
// command-buffer limit of moves waiting (16 until set). Position moves
// follow a trapezoid at the model's acceleration (or the move's own rates);
// velocity moves reach their velocity and hold it (a move queued behind one
// starts once it has); homing ends at the home position and sets the home
// state; group lines, circles and helices move the members on a straight
// line to their end positions (a helix's end is its second point vector, for
// the first three members), all members arriving together.
//
// The single-axis commands:
// - 39, 40, 260, 261 (the last two at the axis's P2P velocity), 289 mode 1,
//   276 and 467 kind 0 are position moves that abort what runs; 276 takes
//   its acceleration and deceleration as rates, 467 as times when its flag
//   at 44 is set (rate = velocity change / time); start and end velocities
//   are not modelled (moves start from the current velocity and end at
//   rest). 276 and 467 kind 1 are group lines.
// - 70 moves the running position move's target (at rest: a move there at
//   the P2P velocity); 71 changes the running move's velocity.
// - 41, 79, 446, 464, 289 mode 3: velocity moves; 266, 447, 289 mode 4:
//   torque moves: ContinuousMotion, the position held, the torque readers
//   answer the torque.
// - 177 adds a distance at its own velocity on top of whatever runs (an
//   axis at rest is DiscreteMotion meanwhile); 178 brakes that part to rest.
// - Couplings hold the slave in SynchronizedMotion until their "out" (43,
//   85, 442, 445: the slave brakes to rest and stands still), a stop, a new
//   move, servo off or an error stop: gear 42 and 448: slave = start +
//   master travel x a / b; cam 84: the table spans a units of master travel
//   (plus the shift of 162), slave = start + b x the table's value there,
//   linear between entries, held at its ends (mode 1: periodic); the tables
//   are the card's 16 cam tables (SetCamTable), copied at engage; gantry
//   161: slave = master + the offset at engage; with 164 on (for either
//   axis), an actual difference beyond the 163 limit puts both in ErrorStop
//   with kGantryErrorCode; tangent 154: the axis's position is the
//   direction of travel, in degrees, of the group's first two members (it
//   turns at once, at no velocity; at rest it keeps its angle). A
//   slave that is a group member, coupled to itself or in a loop is refused
//   (kBadCoupling); a gear with b = 0, a cam on an empty table or with a = 0
//   (kBadValue).
// - 35, 186, 440 home: Homing, then Standstill at the axis's kept home
//   offset (23), reached at its kept home speed (19; kDefaultHomingVelocity
//   while it is 0); the home state (159) is 1 from then until servo off or
//   the next homing (115 kind 1 and 517 set it too). 408 and 531 answer the
//   kept home offset.
// - 36 turns ErrorStop into Standstill (Disabled when the drive is off) and
//   clears the last error; other states are left as they are.
// - Values that are not finite, and position moves whose velocity is not
//   above 0, are refused (kBadValue).
//
// Stops: 112 sub 0/1 make the axis (or the group's members) Stopping, end
// its moves with 5 and decelerate; the state stays Stopping until 112 sub 2
// clears it. 37 and 38 do the same and end in Standstill by themselves at
// rest; 116 halts: the move ends with 3, the axis brakes in DiscreteMotion
// and ends in Standstill. The stop-done flag (112 sub 3) of these four is 0
// while the axis brakes (1 at once when it is at rest), turns 1 at rest and
// stays 1 until the next move, servo off, an error stop or 112 sub 2. Error
// stop (112 sub 4) makes the axis ErrorStop with error code kErrorStopCode.
//
// Groups (motion_group_commands.cpp, motion_group_move_commands.cpp,
// motion_path_commands.cpp): 45-47 and 487-489 add a mapped free axis (the
// same axis again answers kDuplicateMember, an axis of another group or not
// mapped kNotReady), remove it, dissolve the group; 190 lists the members in
// the order added. Group states: 0 no members or a member off, 2 error stop,
// 3 stopping, 7 paused, 5 moving or moves waiting, else 1. Moves queue
// behind each other (53 counts them): lines at their velocity or within
// their time (seconds), velocity moves (189, 506) until stopped or
// followed, dwells (63, 494) wait their milliseconds, outputs and blending
// syncs pass in order; arcs (57, 534) turn the first three members about
// the centre and normal by the angle (plus the height along the normal)
// and end exactly at the turned point, the members in state 7 meanwhile.
// 184/505 pause: state 7, the path brakes to exactly 0.0 and continues on
// 0. 114 sub 0/1 hold the group stopping until 114 sub 2; 54 and 55 brake
// and return to standby at rest. A group's stop-done flag is 0 while a
// group stop brakes and 1 at rest until the next group move, 114 sub 2, an
// error stop or ungroup; 112 sub 3 for number n answers the flag of group n
// when a group stop (114 sub 0/1, 54, 55) went to n after the last stop of
// axis n (112 sub 0/1, 37, 38, 116), else axis n's. 275 keeps up to 1024
// segments per group; sub-operation 5 runs the group 10 ms per segment.
// Set-up values are kept for their readers. A group move ended under its
// members by a member's stop, error stop or servo off leaves the other
// members standing still (1) once they are at rest.
// Values that are not finite, a line with neither velocity nor time and an
// arc of zero radius are refused (kBadValue).
//
// Tables (motion_table_commands.cpp): 16 profile tables (33 writes, 34
// reads) and the 16 cam tables (81, 82) of at most kTableValues doubles,
// written and read in chunks of 1 to 64 values at any index (a table grows
// to the highest value written; values not written read 0.0); a chunk
// beyond the table's end, or with values that are not finite, is refused.
// 83 keeps a mode per cam table, 176 an interval per profile table (ms per
// point, kDefaultInterval until set). Profile text per table, at most
// kProfileTextBytes: 141 flags 0 and 1 write at the chunk's offset (not
// beyond the text's end; flag 1 ends the text there), 2 starts the text
// anew with the chunk, 4 appends; the reply's word 0 is the bytes taken
// (all that fit, or what SetProfileTextTake allows). 142 mode 1 answers the
// length at 8 and rewinds the reading; mode 0 serves the next chunk of at
// most 512 bytes (last flag at 0, the position after it at 4, the length at
// 8, the text from 12), rewinding after the last one.
// Table-following moves step through their values, one per interval of the
// table they come from, and rest at the last: 44 the axis on a profile
// table, 139 on the first value of each point of the profile text its mode
// word names; 58 and 535 each member on its entry's profile table (until
// all have ended); 140 and 493 the members on the points of the table's
// text (ParseProfileText), member i on value i. The axis is in
// DiscreteMotion meanwhile, the group moving. A table without values, a
// text without points or with a line that does not read, refuse the move
// (kBadValue).
//
// PID loops (motion_pid_commands.cpp): kPidLoops records; 118-125 set and
// 119, 126-135 get the parts of a loop's record at the offsets the host's
// blocks give them; a loop beyond answers kBadNumber, a set-point, gain or
// module value that is not finite kBadValue (the loop keeps what it had).
// Live values: pv is what SetPidProcessValue gave; err = sp - pv; op = k1 x
// err while the status is 1, else 0; the simulated feedback equals op.
//
// Readers answer from one state per axis: the command position is the
// model's, the actual position adds the following error a test sets; the
// actual velocity is the model's unless a test reports another; the digital
// inputs are the test's bits with bit 5 set while the drive is on. Plain
// readers answer user units; with axis 0xFFFF 64 values (the _Ex readers as
// many as the axis map holds).
//
// Motion record: 107 (on) starts a new record of the mapped axes (the count
// at that moment): each millisecond of model time from then on adds a sample
// of every recorded axis's actual position and velocity to a ring of
// kRecordSamples (the oldest fall out); 107 off stops it, 151 empties it;
// 106 answers the state and the sample count, 148 and 149 keep two
// parameters. Sample index 0 is the oldest kept. 150 answers floats (user
// units), 179, 499 and 503 pulse counts (the axis's PPU): axis 0xFFFF one
// value per recorded axis of the sample, one axis up to 64 samples from the
// index (179: p of them, 503: a of them, 499: one); an index or axis not
// recorded is refused (kBadNumber). 108 serves the log: per sample its time
// in ms from the start (u32), then per recorded axis position and velocity
// (f64), in blocks of at most 512 bytes from the position asked. 427 and
// 536 answer 0.
//
// Time: the monotonic clock by default, so that moves finish in real time;
// or a manual clock that only AdvanceClock moves. The model catches up with
// the clock at every motion command and at every control below.
//
// Six-legged platform (motion_hexapod_commands.cpp): 109 keeps the joints,
// neutral height h, leg lengths and leg values per card. 143 answers, for
// the pose (x, y, z, roll, pitch, yaw) with z from the neutral height and
// the angles in degrees, leg k = |(x, y, h + z) + R top_k - base_k| where
// R = Rz(yaw) Ry(pitch) Rx(roll), top_k = (top x[k], top y[k], 0) and
// base_k = (base x[k], base y[k], 0); with no geometry yet it answers
// kNotReady, for a pose or a leg that is not finite kBadValue. 314 and 315
// are kept for the tests (Platform).
//
// Stick axes (motion_stick_commands.cpp): six axes 0..5 (another axis is
// kBadNumber). Every setter keeps its last block per axis (225 and 368,
// which name no axis, as axis 0's). The axis readers answer one value, or
// six for axis 0xFFFF: 222 the trim offset 221 stored, 230 the trip state
// a test sets, the other model outputs what a test sets (0 until then).
// 223 answers bit k set while 220 holds a non-zero value for axis k, 247
// the value of 225, 278 the 128 data bytes of 277. 270 keeps the uploaded
// bytes at their offsets (at most kWheelLibraryBytes) and takes of each
// block at most what a test allows (all until then); 271 answers the
// version reply a test sets.
//
// Shakers (motion_shaker_commands.cpp): 311 and 522 set the group moving
// (state 5), each member oscillating about where it stood, x = start +
// amplitude sin(2 pi f t), with the frequency f (Hz) of the first value and
// its own amplitude (0 for the members beyond the amplitudes the block
// carries), until a group stop brings them to rest at their start;
// a frequency not above 0, a value not finite or a speed (amplitude x
// 2 pi f) that is not finite is kBadValue. 317 is a
// velocity move at its first value (ContinuousMotion) until stopped.
// 432-438 keep their value by code and both numbers, 439 is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace cardsim {

class Card;

namespace motion {

constexpr int kAxes = 64;
constexpr int kGroups = 8;
constexpr int kCamTables = 16;
constexpr uint16_t kNoGroup = 65535;
constexpr uint32_t kDefaultBufferLimit = 16;
constexpr double kDefaultAcceleration = 1000.0;  // units per second squared
constexpr double kQuickStopFactor = 10.0;         // quick and error stops brake this much harder
constexpr double kDefaultHomingVelocity = 10.0;   // when the home record names none
constexpr double kDefaultP2PVelocity = 100.0;     // the moves that name no velocity
constexpr size_t kRecordSamples = 4096;
constexpr int kProfileTables = 16;
constexpr size_t kTableValues = 3000;
constexpr double kDefaultInterval = 1.0;  // ms per table point
constexpr size_t kProfileTextBytes = 1 << 20;
constexpr size_t kProfileLineBytes = 4096;
constexpr size_t kProfilePoints = 100000;
constexpr uint32_t kTakeAll = 0xFFFFFFFF;
constexpr uint32_t kPidLoops = 16;
// A reported velocity of NaN: the readers answer the model's own.
constexpr double kModelVelocity = std::numeric_limits<double>::quiet_NaN();

// Results of the motion commands that the model refuses.
constexpr int32_t kBadNumber = -3001;      // axis above 63, group above 7, unknown query or sub-operation
constexpr int32_t kBadValue = -3002;       // a velocity or position that is not finite, a position move not above 0
constexpr int32_t kNotReady = -3003;       // the axis or group is not in a state that takes the command
constexpr int32_t kBufferFull = -3004;     // more moves waiting than the command-buffer limit
constexpr int32_t kUnknownId = -3005;      // the identifier names no command of that axis or group
constexpr int32_t kNotMapped = -3006;      // servo on for an axis the axis map does not hold
constexpr int32_t kBadCoupling = -3007;    // a slave coupled to itself, in a loop, or a group member
constexpr int32_t kDuplicateMember = -1115;  // the axis is already a member of that group
constexpr int32_t kErrorStopCode = -3100;  // the error code of a requested error stop
constexpr int32_t kGantryErrorCode = -3101;  // a gantry pair apart by more than its limit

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
  double position = 0;  // command position
  double velocity = 0;  // command velocity
  int32_t motionState = 0;  // 0 constant, 1 accelerating, 2 decelerating
  uint16_t group = kNoGroup;
  bool stopDone = false;
  bool homed = false;
  double torque = 0;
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
// What the drive of an axis reports beyond the model: its digital inputs
// (bit 5 stays the model's: on while the drive is), its drive error, an
// actual velocity of its own (kModelVelocity: the model's again), and a
// following error added to the actual position.
void SetInputBits(Card& card, int axis, uint32_t bits);
void SetDriveError(Card& card, int axis, uint16_t code);
void SetReportedVelocity(Card& card, int axis, double velocity);
void SetFollowingError(Card& card, int axis, double units);
// The card's cam tables 0..15 (an empty list empties one).
void SetCamTable(Card& card, int table, const std::vector<double>& values);
// At most `bytes` of each profile-text chunk are taken (kTakeAll: all that fit).
void SetProfileTextTake(Card& card, uint32_t bytes);
// The profile text the card keeps for a table ("" for a table beyond 15).
std::string ProfileText(Card& card, int table);
// The process variable a PID loop reads (loops beyond kPidLoops: ignored).
void SetPidProcessValue(Card& card, uint32_t loop, double pv);

// The points of a profile text: lines of comma-separated numbers (blank
// lines skipped, a line ending in CR taken as its end), at least `width`
// values a line of which the first `width` are kept, each finite. False for
// a line that does not read, a line longer than kProfileLineBytes, more
// than kProfilePoints points, or no point at all; `points` then empty.
bool ParseProfileText(const std::string& text, size_t width, std::vector<std::vector<double>>* points);
AxisView Axis(Card& card, int axis);

// The platform as 109 described it, and the pose shaker of 314 (running)
// and 315 (stopped).
struct PlatformGeometry {
  double baseX[6] = {}, baseY[6] = {}, topX[6] = {}, topY[6] = {};
  double neutralHeight = 0;
  double legLengths[6] = {}, legValues[6] = {};
};
struct PlatformShaker {
  bool running = false;
  uint16_t platform = 0;
  double mode = 0;
  double values[6] = {};
  double last = 0;
};
// The legs of `pose` by the rule above; false when one is not finite.
bool PlatformLegs(const PlatformGeometry& g, const double pose[6], double legs[6]);
// False while no 109 arrived.
bool Platform(Card& card, PlatformGeometry* geometry, PlatformShaker* shaker);

constexpr int kStickAxes = 6;
constexpr uint32_t kWheelLibraryBytes = 1 << 20;
// The last block a stick setter sent for an axis (empty: none).
std::vector<uint8_t> StickStored(Card& card, int32_t code, int axis);
void SetStickOutput(Card& card, int32_t code, int axis, float value);
void SetStickTrip(Card& card, int axis, uint16_t state);
// The bytes the card takes of each library block (UINT32_MAX: all).
void SetWheelLibraryTake(Card& card, uint32_t most);
// The library as uploaded; `done` once a block with the last flag was taken whole.
std::vector<uint8_t> WheelLibrary(Card& card, bool* done);
// Empties the library and takes whole blocks again.
void ResetWheelLibrary(Card& card);
// The reply of 271 (at most 260 bytes, the rest zeros).
void SetWheelLibraryVersion(Card& card, const std::vector<uint8_t>& reply);

// A buffet or impact value: its code, the first number (at 4) and the second (at 0).
struct EffectKey {
  int32_t code;
  uint16_t first, second;
  bool operator<(const EffectKey& o) const {
    return code != o.code ? code < o.code : first != o.first ? first < o.first : second < o.second;
  }
};
// False while none was set.
bool EffectValue(Card& card, const EffectKey& key, double* value);
// The impacts 439 triggered, and the last one's number.
uint32_t Impacts(Card& card, uint16_t* last);

}  // namespace motion
}  // namespace cardsim
