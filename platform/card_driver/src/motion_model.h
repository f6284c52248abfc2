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
};

enum GroupState : int32_t { kGroupDisabled = 0, kGroupStandby = 1, kGroupErrorStop = 2, kGroupStopping = 3, kGroupMoving = 5 };

enum CmdState : int32_t { kCmdDone = 0, kCmdAccepted = 1, kCmdExecuting = 2, kCmdAborted = 3, kCmdWaiting = 4, kCmdEnded = 5 };

enum class MoveKind { Position, Velocity, Home, Path };

// One move as the model queues it.
struct Move {
  uint32_t id = 0;  // 0: homing, which has no identifier
  MoveKind kind = MoveKind::Position;
  bool absolute = true;
  double value = 0;     // target or distance (position), velocity (velocity move), home position
  double velocity = 0;  // largest speed on the way
  uint32_t homeOption = 0;
  std::vector<double> ends;  // path: end position (or distance) of each member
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
};

struct GroupModel {
  std::vector<int> members;
  bool stopping = false;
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
  int32_t GroupStop(uint16_t group, uint8_t sub);
  int32_t SetAxisBufferLimit(uint16_t axis, uint32_t limit);
  int32_t SetGroupBufferLimit(uint16_t group, uint32_t limit);
  int32_t ServoOn(uint16_t axis, bool on);
  int32_t CommandState(bool group, uint16_t number, uint32_t id, int32_t* state) const;
  int32_t GroupState(int group) const;
  void ForceErrorStop(int axis, int32_t code);
  void SwitchOn(int axis, bool on);
  void FormGroup(int group, const std::vector<int>& axes);
  void StartOpTask(uint16_t first, uint32_t third);
  // The network back to Pre-Operational at once.
  void StopOpTask();

  std::array<AxisModel, kAxes> axes;
  std::array<GroupModel, kGroups> groups;
  uint16_t axisCount = 0;
  double acceleration = kDefaultAcceleration;
  int32_t masterState = kMasterPreOp;
  bool opTaskRunning = false;
  double opTaskAt = 0;
  uint16_t opTaskFirst = 0;
  uint32_t opTaskThird = 0;

 private:
  uint32_t NewId(bool group, uint16_t number);
  void SetIdState(uint32_t id, int32_t state);
  void EndAll(std::deque<Move>& queue, bool& running, int32_t state);
  // Takes a move by its buffer mode: 0 aborts what runs and waits, 1 and 2
  // wait behind within the command-buffer limit.
  int32_t Accept(std::deque<Move>& queue, bool& running, uint32_t limit, MoveRequest& req, bool group,
                 uint16_t number, uint32_t* id);
  void StepAxis(AxisModel& a, double dt);
  void StepGroup(GroupModel& g, double dt);
  void StartAxisMove(AxisModel& a);
  void StartGroupMove(GroupModel& g);
  void PlaceMembers(GroupModel& g);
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

using cardsim::detail::Get;
using cardsim::detail::Put;

}  // namespace cardsim::motion::detail
