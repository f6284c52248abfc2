// The motion controller of one virtual card (see card_driver/motion_sim.h):
// axes, groups, their move queues, command identifiers and the clock.
#pragma once

#include <time.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "card_driver/motion_sim.h"
#include "card_driver/virtual_card.h"
#include "motion_tables.h"
#include "wire.h"

namespace cardsim::motion::detail {

enum AxisState : int32_t {
  kDisabled = 0,
  kStandstill = 1,
  kErrorStop = 2,
  kStopping = 3,
  kHoming = 4,
  kDiscrete = 5,
  kContinuous = 6,
  kSynchronized = 7,
};

enum GroupState : int32_t {
  kGroupDisabled = 0,
  kGroupStandby = 1,
  kGroupErrorStop = 2,
  kGroupStopping = 3,
  kGroupMoving = 5,
  kGroupPaused = 7,
};

enum CmdState : int32_t { kCmdDone = 0, kCmdAccepted = 1, kCmdExecuting = 2, kCmdAborted = 3, kCmdWaiting = 4, kCmdEnded = 5 };

// Path: a group line; Arc: a group arc or helix; GroupVelocity: the members
// at their own velocities until stopped or followed; Wait: a dwell or a run
// of the path buffer, `value` milliseconds; Marker: an output or blending
// sync that passes in order; Table: the axis or the members step through
// the values of `table`.
// Shake: the members oscillate about where they stood, `ends` their
// amplitudes, `value` the frequency in hertz, until stopped.
enum class MoveKind { Position, Velocity, Home, Path, Torque, Arc, GroupVelocity, Wait, Marker, Shake, Table };

// An arc about `centre` (absolute once started) and the unit `normal` by
// `angle` radians, rising `height` along the normal.
struct ArcPath {
  double centre[3] = {};
  double normal[3] = {0, 0, 1};
  double angle = 0;
  double height = 0;
  bool plane = true;
};

// One move as the model queues it.
struct Move {
  uint32_t id = 0;  // 0: homing, which has no identifier
  MoveKind kind = MoveKind::Position;
  bool absolute = true;
  double value = 0;     // target or distance (position), velocity (velocity move), home position, torque
  double velocity = 0;  // largest speed on the way
  double acc = 0;       // this move's rates; 0: the model's acceleration
  double dec = 0;
  uint32_t homeOption = 0;
  std::vector<double> ends;  // path: end position (or distance) of each member; group velocity: velocities
  ArcPath arc;
  TableSeries table;  // table: `value` counts the milliseconds since its start
};

// A move request as a command carries it, before the model takes it.
struct MoveRequest {
  Move move;
  uint8_t bufferMode = 0;  // 0 aborts what runs; 1, 2 queue behind
};

// Position and velocity along one line, driven toward a goal.
struct Motion {
  double x = 0;
  double u = 0;
  int32_t phase = 0;  // 0 constant, 1 accelerating, 2 decelerating
};

enum class CouplingKind { None, Gear, Cam, Gantry, Tangent };

// What ties a slave to its master (an axis; a group for the tangent).
struct Coupling {
  CouplingKind kind = CouplingKind::None;
  int master = -1;
  double ratio = 1;   // gear: numerator / denominator
  double span = 1;    // cam: master travel over the whole table
  double scale = 1;   // cam: slave travel per table unit
  bool periodic = false;
  std::vector<double> table;  // cam: copied at engage
  double start = 0;           // the slave's position at engage
  double masterStart = 0;     // the master's position at engage
  double offset = 0;          // gantry: slave minus master at engage
};

// How a braking axis that is not stopping ends at rest.
enum class Settle { None, Halt, Out };

struct AxisModel {
  int32_t state = kDisabled;
  int32_t error = 0;
  Motion m;
  bool stopDone = false;
  double brake = 0;  // deceleration of a running stop
  std::deque<Move> queue;
  bool running = false;  // the front of the queue has started
  double target = 0;     // where the running position move or homing ends
  uint32_t bufferLimit = kDefaultBufferLimit;
  int group = -1;
  bool mapped = false;
  uint16_t slave = 0, subAxis = 0;
  double ppu = 1.0;

  bool powered = false;        // switched on: the drive is on even in ErrorStop
  bool homed = false;          // the home state (159)
  bool releaseAtRest = false;  // a stop that ends in Standstill by itself (37, 38)
  Settle settle = Settle::None;
  Coupling coupling;
  // A superimposed move: its own profile, whose travel is added to the axis.
  Motion sup;
  bool supRunning = false;
  bool supHalting = false;
  double supTarget = 0;
  double supVelocity = 0;
  double camShift = 0;
  bool gantryCheck = false;
  double gantryMaxDiff = 0;

  // The velocity of the moves that name none.
  double p2pVelocity = kDefaultP2PVelocity;

  // What the drive reports beyond the model (test controls).
  uint32_t inputBits = 0;
  uint16_t driveError = 0;
  double reportedVelocity = kModelVelocity;
  double followingError = 0;
};

// The motion record: samples of the recorded axes, one per millisecond of
// model time from the start of the recording, oldest first, at most
// kRecordSamples.
struct MotionRecord {
  bool on = false;
  uint16_t param1 = 0, param2 = 0;
  uint32_t axes = 0;  // axes recorded per sample: the mapped count when recording started
  double start = 0;   // model time of the start
  double next = 0;    // model time of the next sample
  std::vector<double> times;  // of each sample, from the start
  std::vector<double> values;  // per sample, per axis: position, velocity
  size_t first = 0, count = 0;

  void Start(uint32_t axisCount, double now);
  void Clear();
  void Push(double time, const double* positionVelocity);
  double Time(size_t index) const { return times[(first + index) % kRecordSamples]; }
  // Position and velocity of `axis` in sample `index` (oldest 0).
  const double* Values(size_t index, uint32_t axis) const {
    return &values[((first + index) % kRecordSamples) * 2 * axes + 2 * axis];
  }
};

// The values the group set-up commands keep for their readers.
struct GroupSettings {
  std::map<int32_t, uint16_t> words;  // by the long form's set-up code
  double velocityLimit = 0;
  double lpf[2] = {};
  struct Limit {
    uint16_t value = 0;
    double first = 0, second = 0;
  };
  std::map<uint16_t, Limit> limits;  // by the first coordinate
};

// One segment of a group's path buffer as the host wrote it.
struct PathSegment {
  uint32_t value = 0;
  uint8_t type = 0;
  std::vector<uint8_t> data;  // 512 bytes
  double first[3] = {};
  double second[5] = {};
};

struct GroupModel {
  std::vector<int> members;
  bool stopping = false;
  bool releaseAtRest = false;  // 54 and 55 end in standby by themselves
  bool stopDone = false;
  bool paused = false;
  GroupSettings settings;
  std::vector<PathSegment> segments;
  std::vector<double> dir;  // line and velocity move: unit direction per member
  ArcPath arc;              // the running arc
  std::vector<double> arcStart;  // the first three members at its start
  double waited = 0;        // of the running wait, ms
  bool errorStop = false;
  int32_t error = 0;
  std::deque<Move> queue;
  bool running = false;
  double brake = 0;
  Motion path;  // x: distance travelled along the line
  double length = 0;
  std::vector<double> start, end;
  uint32_t bufferLimit = kDefaultBufferLimit;
};

struct IdRecord {
  int32_t state;
  bool group;
  uint16_t number;
};

class Model {
 public:
  static std::shared_ptr<Model> Of(Card& card);

  std::mutex mutex;  // everything below

  // Brings the model up to its clock's present time.
  void CatchUp();
  void Advance(double ms);
  double Now() const { return now_; }
  void SetManual(bool manual);

  // Commands; each answers the firmware's result.
  int32_t AxisMove(uint16_t axis, MoveRequest req, uint32_t* id);
  int32_t GroupMove(uint16_t group, MoveRequest req, uint32_t* id);
  int32_t Home(uint16_t axis, const Move& home);
  int32_t AxisStop(uint16_t axis, uint8_t sub, uint8_t* done);
  // 112 sub 0/1 hold the axis Stopping; 37 and 38 release it at rest.
  int32_t StopAxis(uint16_t axis, bool quick, bool release);
  int32_t Halt(uint16_t axis);
  int32_t ErrorReset(uint16_t axis);
  int32_t ChangePosition(uint16_t axis, double position);
  int32_t ChangeVelocity(uint16_t axis, double velocity);
  int32_t Superimpose(uint16_t axis, double distance, double velocity);
  int32_t HaltSuperimposed(uint16_t axis);
  // Couplings (motion_coupling.cpp).
  int32_t Engage(uint16_t master, uint16_t slave, Coupling coupling);
  int32_t Disengage(uint16_t axis, CouplingKind kind);
  double CamValue(const Coupling& c, double travel) const;
  int32_t GroupStop(uint16_t group, uint8_t sub);
  // 54 and 55: a stop that returns to standby at rest.
  int32_t GroupHalt(uint16_t group, bool quick);
  int32_t AddMember(uint16_t group, uint16_t axis);
  int32_t RemoveMember(uint16_t group, uint16_t axis);
  int32_t Ungroup(uint16_t group);
  int32_t GroupErrorReset(uint16_t group);
  int32_t PauseGroup(uint16_t group, bool pause);
  // The stop-done flag 112 sub 3 answers for number n: group n's when a
  // group stop was sent to n after the last stop of axis n.
  bool StopDoneOf(uint16_t number) const;
  int32_t SetAxisBufferLimit(uint16_t axis, uint32_t limit);
  int32_t SetGroupBufferLimit(uint16_t group, uint32_t limit);
  int32_t ServoOn(uint16_t axis, bool on);
  int32_t CommandState(bool group, uint16_t number, uint32_t id, int32_t* state) const;
  int32_t GroupState(int group) const;
  void ForceErrorStop(int axis, int32_t code);
  void SwitchOn(int axis, bool on);
  void FormGroup(int group, const std::vector<int>& axes);
  void SetCamTable(int table, const std::vector<double>& values);
  void StartOpTask(uint16_t first, uint32_t third);
  // The network back to Pre-Operational at once.
  void StopOpTask();

  std::array<AxisModel, kAxes> axes;
  std::array<GroupModel, kGroups> groups;
  std::array<bool, kGroups> groupStoppedLast{};
  uint16_t axisCount = 0;
  double acceleration = kDefaultAcceleration;
  int32_t masterState = kMasterPreOp;
  bool opTaskRunning = false;
  double opTaskAt = 0;
  uint16_t opTaskFirst = 0;
  uint32_t opTaskThird = 0;
  std::array<std::vector<double>, kCamTables> camTables;
  TableStore tables;
  MotionRecord record;

 private:
  uint32_t NewId(bool group, uint16_t number);
  void SetIdState(uint32_t id, int32_t state);
  void EndAll(std::deque<Move>& queue, bool& running, int32_t state);
  // Takes a move by its buffer mode: 0 aborts what runs and waits, 1 and 2
  // wait behind within the command-buffer limit.
  int32_t Accept(std::deque<Move>& queue, bool& running, uint32_t limit, MoveRequest& req, bool group,
                 uint16_t number, uint32_t* id);
  // The physics of `ms` milliseconds; Advance keeps the time and the record.
  void Step(double ms);
  void Sample();
  void StepAxis(AxisModel& a, double dt);
  void StepSuperimposed(AxisModel& a, double dt);
  // A braking axis came to rest.
  void AtRest(AxisModel& a);
  // Drops what would keep moving the axis besides its queue: the coupling
  // (the slave keeps its velocity and brakes from it), the superimposed
  // move (its velocity joins the axis's), a halt or out settling.
  void Release(AxisModel& a);
  // The slaves follow their masters, in an order that puts masters first;
  // then the gantry pairs are held to their largest difference.
  void Couple(double dt);
  void Follow(AxisModel& a, double dt);
  bool Loops(int master, int slave) const;
  void StepGroup(GroupModel& g, double dt);
  // A table move's time: the seconds of `dt` it used, `done` once every
  // series has held its last value for its interval.
  double StepTable(Move& mv, double dt, bool* done) const;
  void StartAxisMove(AxisModel& a);
  void StartGroupMove(GroupModel& g);
  void PlaceMembers(GroupModel& g);
  void FinishGroupMove(GroupModel& g);
  void GroupAtRest(GroupModel& g);
  void StopGroup(GroupModel& g, bool quick, bool release);
  void DisableAxis(AxisModel& a);

  bool manual_ = false;
  double now_ = 0;  // model time in milliseconds
  timespec base_{};
  double baseNow_ = 0;
  uint32_t nextId_ = 1;
  std::map<uint32_t, IdRecord> ids_;
  std::deque<uint32_t> idOrder_;
};

// A motion command of the firmware: the card's model, caught up with its
// clock, under its lock.
template <int32_t (*Body)(Model&, CommandCall&)>
int32_t ModelCommand(CommandCall& call) {
  auto model = Model::Of(call.card);
  std::lock_guard<std::mutex> lock(model->mutex);
  model->CatchUp();
  return Body(*model, call);
}

// Where series `i` of a table move stands. The axes jump from value to
// value: their velocity stays 0, so a stop ends a table move where it is.
double TableValue(const Move& mv, size_t i);

// What the readers answer of one axis.
double ActualPosition(const AxisModel& a);
double CommandVelocity(const AxisModel& a);
double ActualVelocity(const AxisModel& a);
double Torque(const AxisModel& a);
int32_t Inputs(const AxisModel& a);
// A value in user units as a pulse count: rounded, held to 32 bits (0 for NaN).
int32_t Pulses(double value, double ppu);

using cardsim::detail::Get;
using cardsim::detail::Put;

}  // namespace cardsim::motion::detail
