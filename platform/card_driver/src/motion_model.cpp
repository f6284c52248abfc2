/*
 * Simulates a card's axes and groups over time with constant-acceleration profiles. AxisMove and
 * GroupMove queue a move through Accept, which gives it an id; the travel happens when Advance
 * passes time on to Step, which moves the groups first, then the axes no group is driving, with
 * their superimposed parts, and the coupled slaves last. A group runs one path, whose distance and
 * speed PlaceMembers spreads over the members. Stops and errors empty the queues and leave the
 * remaining speed to later steps. The functions at the end lock the model and catch up with the
 * clock before they touch it.
 */
#include "motion_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>

namespace cardsim::motion {
namespace detail {
namespace {

// Speeds and distances up to this size count as zero, so that a profile settles on its goal
// instead of chasing rounding errors around it.
constexpr double kEps = 1e-9;
constexpr size_t kIdsKept = 4096;
// Bounds the loops that split a step into phases, so a remainder of time kept alive by rounding
// cannot loop forever.
constexpr int kMaxPhases = 64;

double Sign(double v) { return v < 0 ? -1.0 : 1.0; }

double MonotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Drives the speed toward `goal` at `acc` for at most `dt` seconds; answers
// the time used, which is less than dt only when the goal was reached.
double ToVelocity(Motion& m, double goal, double acc, double dt, bool* reached) {
  *reached = false;
  double diff = goal - m.u;
  if (std::fabs(diff) <= kEps) {
    m.u = goal;
    m.phase = 0;
    *reached = true;
    return 0;
  }
  double s = Sign(diff);
  // Needs acc above zero. From rest to a goal of 10 at 100 takes t = 0.1 s; with dt = 0.05 the
  // speed ends at 5 and the position gains 0.125.
  double t = std::fabs(diff) / acc;
  double step = std::min(t, dt);
  // Phase 1 means that the speed grows in size and 2 that it shrinks, whatever its sign: going
  // from 0 to -5 is phase 1.
  m.phase = std::fabs(m.u + s * acc * step) > std::fabs(m.u) ? 1 : 2;
  m.x += m.u * step + 0.5 * s * acc * step * step;
  m.u += s * acc * step;
  if (step >= t) {
    m.u = goal;
    m.phase = 0;
    *reached = true;
  }
  return step;
}

// Drives the position toward `target` with speeds up to `vmax`, a trapezoid
// speeding up at `acc` and braking at `dec`; answers the time used (less
// than dt only when it arrived).
double ToPosition(Motion& m, double target, double vmax, double acc, double dec, double dt, bool* reached) {
  *reached = false;
  // Each pass covers one stretch of the profile, chosen afresh from the present place and speed.
  // No plan is stored, so target, vmax and the rates may change between calls, even in mid-move.
  double used = 0;
  for (int i = 0; i < kMaxPhases && used < dt; ++i) {
    double rem = dt - used;
    double d = target - m.x;
    if (std::fabs(d) <= kEps && std::fabs(m.u) <= kEps) {
      m.x = target;
      m.u = 0;
      m.phase = 0;
      *reached = true;
      return used;
    }
    // On the target but still moving, the distance gives no direction. Taking the one against the
    // speed leads into the braking branch below, and later passes bring the position back.
    double s = std::fabs(d) <= kEps ? -Sign(m.u) : Sign(d);
    double step;
    if (m.u * s < 0) {
      // Moving away from the target: brake to rest first.
      double t = std::fabs(m.u) / dec;
      step = std::min(t, rem);
      double su = Sign(m.u);
      m.x += m.u * step - 0.5 * su * dec * step * step;
      m.u -= su * dec * step;
      if (step >= t) m.u = 0;
      m.phase = 2;
      used += step;
      continue;
    }
    double w = std::fabs(m.u);
    double dist = std::fabs(d);
    double brakeDist = w * w / (2 * dec);
    if (brakeDist >= dist - kEps) {
      // Brake so as to stop on the target.
      double t = 2 * dist / w;
      // The rate is derived from the distance left, so the stop falls exactly on the target. With
      // w = 10 and dist = 0.5 it is 100; with only 0.25 left it is 200, which may exceed dec, and
      // no overshoot follows.
      double a2 = w * w / (2 * dist);
      step = std::min(t, rem);
      m.x += s * (w * step - 0.5 * a2 * step * step);
      m.u = s * (w - a2 * step);
      m.phase = 2;
      used += step;
      if (step >= t) {
        m.x = target;
        m.u = 0;
        m.phase = 0;
        *reached = true;
        return used;
      }
    } else if (w > vmax + kEps) {
      // Reached when the speed lies above vmax, for instance after ChangeVelocity lowered it
      // during the move. The speed is set to vmax itself at the end, so the next pass finds it
      // cruising.
      double t = (w - vmax) / dec;
      step = std::min(t, rem);
      m.x += s * (w * step - 0.5 * dec * step * step);
      m.u = s * (step >= t ? vmax : w - dec * step);
      m.phase = 2;
      used += step;
    } else if (w < vmax - kEps) {
      // Speed up until vmax, or until braking from there just fits.
      double tv = (vmax - w) / acc;
      // The peak is the speed at which speeding up from w and then braking to rest cover exactly
      // dist. From rest with acc = dec = 100 and dist = 1 it is 10, reached after 0.1 s and half
      // the way; the next pass then brakes.
      double peak = std::sqrt((2 * acc * dec * dist + dec * w * w) / (acc + dec));
      double tb = (peak - w) / acc;
      double t = std::min(tv, tb);
      step = std::min(t, rem);
      m.x += s * (w * step + 0.5 * acc * step * step);
      m.u = s * (step >= tv ? vmax : w + acc * step);
      m.phase = 1;
      used += step;
    } else {
      // Cruises until what is left equals the braking distance, where the next pass takes the
      // braking branch.
      double t = (dist - brakeDist) / vmax;
      step = std::min(t, rem);
      m.x += s * vmax * step;
      m.u = s * vmax;
      m.phase = 0;
      used += step;
    }
  }
  return used;
}

// A disabled, homing, stopping or error-stopped axis is refused new moves by the callers of this
// test.
bool TakesMoves(int32_t state) {
  return state == kStandstill || state == kDiscrete || state == kContinuous || state == kSynchronized;
}

}  // namespace

std::shared_ptr<Model> Model::Of(Card& card) {
  // The state travels as a void pointer, so the type made here and the type cast to below must
  // stay the same.
  auto state = card.FamilyState("motion", [] { return std::static_pointer_cast<void>(std::make_shared<Model>()); });
  return std::static_pointer_cast<Model>(state);
}

void Model::SetManual(bool manual) {
  // Time that passed under the old clock is settled first. Coming back from manual, CatchUp does
  // nothing and the base is set anew, so real time spent in manual mode is not made up later.
  CatchUp();
  manual_ = manual;
  baseNow_ = now_;
  clock_gettime(CLOCK_MONOTONIC, &base_);
}

void Model::CatchUp() {
  if (manual_) return;
  // A zero base means that the clock was never read: the first call only sets the anchor and lets
  // no time pass.
  if (base_.tv_sec == 0 && base_.tv_nsec == 0) {
    clock_gettime(CLOCK_MONOTONIC, &base_);
    baseNow_ = now_;
    return;
  }
  // Elapsed time is measured from the fixed anchor and not from the last call, so rounding does
  // not add up over many calls.
  double elapsed = MonotonicMs() - (static_cast<double>(base_.tv_sec) * 1000.0 + static_cast<double>(base_.tv_nsec) / 1e6);
  double target = baseNow_ + elapsed;
  if (target > now_) Advance(target - now_);
}

void Model::Step(double ms) {
  double dt = ms / 1000.0;
  for (GroupModel& g : groups) StepGroup(g, dt);
  for (AxisModel& a : axes) {
    // A path that is still braking drives its members too, even with no move running; otherwise
    // StepGroup and StepAxis would both move them in the same step.
    bool driven = a.group >= 0 && !groups[a.group].members.empty() &&
                  (groups[a.group].running || std::fabs(groups[a.group].path.u) > 0);
    if (!driven) StepAxis(a, dt);
    StepSuperimposed(a, dt);
  }
  // Slaves come last because they follow places that the loops above have just brought up to date.
  Couple(dt);
}

void Model::Advance(double ms) {
  // Written this way round, the test also turns away NaN.
  if (!(ms > 0)) return;
  const double end = now_ + ms;
  if (record.on) {
    // Samples that would fall out of the ring before the end are never
    // taken: the time before the first one kept passes in one step.
    const double behind = std::floor(end - record.next) - static_cast<double>(kRecordSamples);
    if (behind > 0) {
      record.next += behind;
      const double before = record.next - 1.0;
      if (before > now_) {
        Step(before - now_);
        now_ = before;
      }
    }
    // A time too large to count in milliseconds ends the sampling.
    while (record.next <= end && record.next > now_) {
      // The step ends exactly on the sample's time, so a sample shows the state at that
      // millisecond and not a later one.
      Step(record.next - now_);
      now_ = record.next;
      Sample();
      record.next += 1.0;
    }
  }
  if (end > now_) {
    Step(end - now_);
    now_ = end;
  }
  // Checked once time has passed, so the master reaches this state in the first Advance that ends
  // at or after opTaskAt.
  if (opTaskRunning && masterState != kMasterOp && now_ >= opTaskAt) masterState = kMasterOp;
}

// Ids count upward and skip 0 on wrapping, since CommandState treats 0 as no id. The newest 4096
// are remembered; an older one is forgotten and then answered with kUnknownId.
uint32_t Model::NewId(bool group, uint16_t number) {
  uint32_t id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  ids_[id] = IdRecord{kCmdAccepted, group, number};
  idOrder_.push_back(id);
  while (idOrder_.size() > kIdsKept) {
    ids_.erase(idOrder_.front());
    idOrder_.pop_front();
  }
  return id;
}

void Model::SetIdState(uint32_t id, int32_t state) {
  // The id may have been dropped by NewId while its move was still queued, so a miss is passed
  // over.
  auto it = ids_.find(id);
  if (it != ids_.end()) it->second.state = state;
}

void Model::EndAll(std::deque<Move>& queue, bool& running, int32_t state) {
  for (const Move& mv : queue) SetIdState(mv.id, state);
  queue.clear();
  running = false;
}

// Buffer mode 0 drops whatever is queued as aborted; any other mode lines up behind it. The front
// move is not counted against the limit: with a limit of 2, a queue of two still takes a move and
// a queue of three is full. A refusal uses up no id and leaves *id untouched.
int32_t Model::Accept(std::deque<Move>& queue, bool& running, uint32_t limit, MoveRequest& req, bool group,
                      uint16_t number, uint32_t* id) {
  if (req.bufferMode == 0) {
    EndAll(queue, running, kCmdAborted);
  } else if (!queue.empty() && queue.size() - 1 >= limit) {
    // The front of the queue runs (or is about to); the others wait.
    return kBufferFull;
  }
  req.move.id = NewId(group, number);
  if (!queue.empty()) SetIdState(req.move.id, kCmdWaiting);
  queue.push_back(req.move);
  *id = req.move.id;
  return 0;
}

int32_t Model::CommandState(bool group, uint16_t number, uint32_t id, int32_t* state) const {
  auto it = ids_.find(id);
  // An id is known only to the axis or group it was given to; asking with another number, or with
  // the wrong kind, answers as if it did not exist.
  if (id == 0 || it == ids_.end() || it->second.group != group || it->second.number != number) return kUnknownId;
  *state = it->second.state;
  return 0;
}

// ---- axes ----

double ActualPosition(const AxisModel& a) { return a.m.x + a.followingError; }
double CommandVelocity(const AxisModel& a) { return a.m.u + a.sup.u; }
double ActualVelocity(const AxisModel& a) {
  // NaN marks that no reported velocity is set, and the commanded one is answered in its place.
  return std::isnan(a.reportedVelocity) ? CommandVelocity(a) : a.reportedVelocity;
}
double Torque(const AxisModel& a) {
  return a.running && !a.queue.empty() && a.queue.front().kind == MoveKind::Torque ? a.queue.front().value : 0.0;
}
int32_t Inputs(const AxisModel& a) {
  constexpr uint32_t kSwitchedOn = 1u << 5;
  // The switched-on bit follows the drive: whatever inputBits holds at bit 5 is masked out and
  // replaced by the powered flag.
  return static_cast<int32_t>((a.inputBits & ~kSwitchedOn) | (a.powered ? kSwitchedOn : 0));
}
// Rounds to whole pulses and clamps, because converting an out-of-range double to an integer is
// undefined. 1.5 units at 1000 pulses give 1500; 3000000 units would need 3000000000 and give
// INT32_MAX; NaN gives 0.
int32_t Pulses(double value, double ppu) {
  double p = std::round(value * ppu);
  if (std::isnan(p)) return 0;
  if (p >= 2147483647.0) return INT32_MAX;
  if (p <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(p);
}

void Model::StartAxisMove(AxisModel& a) {
  Move& mv = a.queue.front();
  a.running = true;
  SetIdState(mv.id, kCmdExecuting);
  switch (mv.kind) {
    case MoveKind::Position:
      // A relative distance counts from where the axis stands when the move starts, not when it
      // was queued: behind a move to 100, a distance of 20 ends at 120.
      a.target = mv.absolute ? mv.value : a.m.x + mv.value;
      a.state = kDiscrete;
      break;
    case MoveKind::Velocity:
    case MoveKind::Torque:
      a.state = kContinuous;
      break;
    case MoveKind::Home:
      a.target = mv.value;
      a.state = kHoming;
      break;
    case MoveKind::Table:
      a.state = kDiscrete;
      break;
    default:  // the group kinds never queue on an axis
      break;
  }
}

// Called once the speed is gone. A held stop reports done but stays in kStopping until AxisStop
// releases it; one with releaseAtRest goes on to standstill. Outside a stop it ends the settling,
// and a halt reports done as well.
void Model::AtRest(AxisModel& a) {
  a.m.phase = 0;
  if (a.state == kStopping) {
    a.stopDone = true;
    if (a.releaseAtRest) {
      a.releaseAtRest = false;
      a.state = kStandstill;
    }
  } else if (a.settle != Settle::None) {
    if (a.settle == Settle::Halt) a.stopDone = true;
    a.settle = Settle::None;
    if (a.state == kDiscrete && !a.running && a.queue.empty() && !a.supRunning) a.state = kStandstill;
  }
}

// Spends dt phase by phase, so a move that ends early hands the time left to the next one in the
// queue. Stopping, error stop and settling come before the queue: no queued move starts while the
// axis is braking for one of them.
void Model::StepAxis(AxisModel& a, double dt) {
  // A coupled slave follows its master once all others have stepped.
  if (a.coupling.kind != CouplingKind::None) return;
  for (int i = 0; i < kMaxPhases && dt > 0; ++i) {
    bool reached = false;
    if (a.state == kDisabled) {
      a.m.u = 0;
      a.m.phase = 0;
      return;
    }
    if (a.state == kStopping || a.state == kErrorStop || a.settle != Settle::None) {
      dt -= ToVelocity(a.m, 0, a.brake > 0 ? a.brake : acceleration, dt, &reached);
      if (reached) {
        AtRest(a);
        return;
      }
      continue;
    }
    if (!a.running && !a.queue.empty()) StartAxisMove(a);
    if (!a.running) {
      // With nothing queued, leftover speed is braked here, for example after ErrorReset was
      // called before the axis had come to rest.
      dt -= ToVelocity(a.m, 0, acceleration, dt, &reached);
      if (reached) {
        a.m.phase = 0;
        // A member whose group move was ended under it (a stop, an error
        // stop or servo off of another member) stands still once at rest.
        if (a.group >= 0 && !a.supRunning && (a.state == kDiscrete || a.state == kContinuous)) a.state = kStandstill;
        return;
      }
      continue;
    }
    Move& mv = a.queue.front();
    const double acc = mv.acc > 0 ? mv.acc : acceleration;
    const double dec = mv.dec > 0 ? mv.dec : acceleration;
    if (mv.kind == MoveKind::Velocity || mv.kind == MoveKind::Torque) {
      // A torque move holds the position where it is.
      const double goal = mv.kind == MoveKind::Velocity ? mv.value : 0.0;
      // Going faster uses acc and slowing down uses dec, compared by size, so a goal of -20 from
      // -5 counts as speeding up.
      dt -= ToVelocity(a.m, goal, std::fabs(goal) > std::fabs(a.m.u) ? acc : dec, dt, &reached);
      if (reached) {
        if (a.queue.size() > 1) {
          // A move waits behind: the velocity command has done its part.
          SetIdState(mv.id, kCmdDone);
          a.queue.pop_front();
          a.running = false;
          continue;
        }
        // The goal speed was reached before the step ended, so the rest of dt passes at constant
        // speed.
        a.m.x += a.m.u * dt;
        return;
      }
      continue;
    }
    if (mv.kind == MoveKind::Table) {
      dt -= StepTable(mv, dt, &reached);
      a.m.x = TableValue(mv, 0);
      a.m.u = 0;
      if (!reached) return;
    } else {
      dt -= ToPosition(a.m, a.target, mv.velocity, acc, dec, dt, &reached);
    }
    if (reached) {
      SetIdState(mv.id, kCmdDone);
      if (mv.kind == MoveKind::Home) a.homed = true;
      a.queue.pop_front();
      a.running = false;
      // A superimposed part still under way keeps the axis in kDiscrete; StepSuperimposed sets
      // standstill once that part ends.
      if (a.queue.empty()) a.state = a.supRunning ? kDiscrete : kStandstill;
    }
  }
}

// The superimposed part moves the axis by its own profile; what it travels
// in a step is added to the axis (to a slave's start, to a running target).
void Model::StepSuperimposed(AxisModel& a, double dt) {
  if (!a.supRunning || !(dt > 0)) return;
  const double before = a.sup.x;
  bool reached = false;
  if (a.supHalting) {
    ToVelocity(a.sup, 0, acceleration, dt, &reached);
  } else {
    ToPosition(a.sup, a.supTarget, a.supVelocity, acceleration, acceleration, dt, &reached);
  }
  // The travel of this step alone is passed on. With 2 units moved during a move to 100, both the
  // axis and its target shift by 2, so the base move keeps the distance it had left.
  const double moved = a.sup.x - before;
  if (a.coupling.kind != CouplingKind::None) {
    a.coupling.start += moved;
  } else {
    a.m.x += moved;
    if (a.running && a.queue.front().kind == MoveKind::Position) a.target += moved;
  }
  if (reached) {
    a.supRunning = false;
    a.supHalting = false;
    a.sup = Motion{};
    a.supTarget = 0;
    if (a.state == kDiscrete && !a.running && a.queue.empty() && a.settle == Settle::None) a.state = kStandstill;
  }
}

// The superimposed speed is folded into the axis before its profile is cleared, so the axis keeps
// its total speed and the braking that follows acts on all of it.
void Model::Release(AxisModel& a) {
  if (a.supRunning) {
    a.m.u += a.sup.u;
    a.supRunning = false;
    a.supHalting = false;
    a.sup = Motion{};
    a.supTarget = 0;
  }
  a.coupling = Coupling{};
  a.settle = Settle::None;
}

// The axis stops dead, without braking. Release may add superimposed speed to m.u, so the zeroing
// of the speed has to come after it.
void Model::DisableAxis(AxisModel& a) {
  EndAll(a.queue, a.running, kCmdEnded);
  if (a.group >= 0) {
    // A member without its drive ends the group's moves where they stand.
    GroupModel& g = groups[a.group];
    EndAll(g.queue, g.running, kCmdEnded);
    g.path = Motion{};
    for (int ax : g.members) {
      axes[ax].m.u = 0;
      if (axes[ax].state == kDiscrete) axes[ax].state = kStandstill;
    }
  }
  Release(a);
  a.state = kDisabled;
  a.powered = false;
  a.homed = false;
  a.releaseAtRest = false;
  a.m.u = 0;
  a.m.phase = 0;
  a.stopDone = false;
}

// The request is a copy, so forcing buffer mode 0 below does not reach the caller. Group members
// are refused, as their places are set by the group's path.
int32_t Model::AxisMove(uint16_t axis, MoveRequest req, uint32_t* id) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (!TakesMoves(a.state) || a.group >= 0) return kNotReady;
  if (a.running && a.queue.front().kind == MoveKind::Home) return kNotReady;
  // A coupling or a settling axis is taken over, never queued behind.
  if (a.coupling.kind != CouplingKind::None || a.settle != Settle::None) req.bufferMode = 0;
  int32_t r = Accept(a.queue, a.running, a.bufferLimit, req, false, axis, id);
  if (r == 0) {
    // Accept has aborted the queue by now; dropping the coupling here keeps the slave from being
    // placed by its master as well.
    if (a.coupling.kind != CouplingKind::None) {
      a.coupling = Coupling{};
      a.state = kDiscrete;
    }
    a.settle = Settle::None;
    a.stopDone = false;
  }
  return r;
}

// Option 37 moves nothing: the present place is renamed to the given value and the axis counts as
// homed at once. Any other option queues a move to that value, and homed stays false until
// StepAxis completes it.
int32_t Model::Home(uint16_t axis, const Move& home) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (a.state != kStandstill || !a.queue.empty() || a.group >= 0) return kNotReady;
  a.stopDone = false;
  if (home.homeOption == 37) {
    a.m.x = home.value;
    a.homed = true;
    return 0;
  }
  a.homed = false;
  a.queue.push_back(home);
  return 0;
}

int32_t Model::StopAxis(uint16_t axis, bool quick, bool release) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (a.state == kDisabled || a.state == kErrorStop) return kNotReady;
  if (axis < kGroups) groupStoppedLast[axis] = false;
  // A stop held by 112 stays held whatever stops come after it.
  const bool held = a.state == kStopping && !a.releaseAtRest;
  // The held flag above had to be read before this point, since the state and releaseAtRest it
  // rests on are overwritten below.
  EndAll(a.queue, a.running, kCmdEnded);
  // Stopping one member ends the moves of its whole group. The group gets a brake rate too,
  // because the speed left on the path is taken down by StepGroup and not by StepAxis.
  if (a.group >= 0) {
    GroupModel& g = groups[a.group];
    EndAll(g.queue, g.running, kCmdEnded);
    g.brake = quick ? acceleration * kQuickStopFactor : acceleration;
  }
  Release(a);
  a.state = kStopping;
  a.brake = quick ? acceleration * kQuickStopFactor : acceleration;
  a.releaseAtRest = release && !held;
  a.stopDone = std::fabs(a.m.u) <= kEps;
  if (a.stopDone && a.releaseAtRest) AtRest(a);
  return 0;
}

// Unlike a stop, a halt leaves the axis in kDiscrete, so AxisMove can take it over while it is
// still slowing down. Dropped moves are marked aborted, not ended. A group member gets a stop that
// releases itself at rest instead.
int32_t Model::Halt(uint16_t axis) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (a.state == kDisabled || a.state == kErrorStop || a.state == kStopping) return kNotReady;
  if (axis < kGroups) groupStoppedLast[axis] = false;
  if (a.group >= 0) return StopAxis(axis, false, true);
  if (a.running && a.queue.front().kind == MoveKind::Home) return kNotReady;
  EndAll(a.queue, a.running, kCmdAborted);
  Release(a);
  a.brake = acceleration;
  a.stopDone = false;
  a.settle = Settle::Halt;
  a.state = kDiscrete;
  if (std::fabs(a.m.u) <= kEps) AtRest(a);
  return 0;
}

// Sub-codes 0 and 1 begin a stop that is held, 1 with the quick rate, and 2 lets go of it but is
// refused while the axis still moves. 3 asks whether the stop is done and is the one that writes
// *done; 4 forces an error stop.
int32_t Model::AxisStop(uint16_t axis, uint8_t sub, uint8_t* done) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  switch (sub) {
    case 0:
    case 1:
      return StopAxis(axis, sub == 1, false);
    case 2:
      if (a.state != kStopping) return 0;
      if (std::fabs(a.m.u) > kEps) return kNotReady;
      a.state = kStandstill;
      a.releaseAtRest = false;
      a.stopDone = false;
      return 0;
    case 3:
      *done = StopDoneOf(axis) ? 1 : 0;
      return 0;
    case 4:
      if (a.state == kDisabled) return kNotReady;
      ForceErrorStop(axis, kErrorStopCode);
      return 0;
    default:
      return kBadNumber;
  }
}

int32_t Model::ErrorReset(uint16_t axis) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (a.state != kErrorStop) return 0;
  // The drive's power decides where a reset leads. An axis that is not in error stop is left alone
  // and the call still succeeds.
  a.state = a.powered ? kStandstill : kDisabled;
  a.error = 0;
  return 0;
}

int32_t Model::ChangePosition(uint16_t axis, double position) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  // A running position move is redirected in place and keeps its id and velocity. It becomes
  // absolute, as the new value is a place and not a distance. In other cases a fresh move is
  // queued and its id is dropped.
  if (a.running && a.queue.front().kind == MoveKind::Position && a.coupling.kind == CouplingKind::None) {
    a.queue.front().absolute = true;
    a.queue.front().value = position;
    a.target = position;
    return 0;
  }
  MoveRequest req;
  req.move.value = position;
  req.move.velocity = a.p2pVelocity;
  uint32_t id = 0;
  return AxisMove(axis, req, &id);
}

// Acts on the running move alone; those waiting behind keep their velocity. A velocity move
// accepts either sign or 0, while a position move needs a value above 0, because its direction
// comes from the target.
int32_t Model::ChangeVelocity(uint16_t axis, double velocity) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (!a.running || a.group >= 0) return kNotReady;
  Move& mv = a.queue.front();
  if (mv.kind == MoveKind::Velocity) {
    mv.value = velocity;
  } else if (mv.kind == MoveKind::Position) {
    if (!(velocity > 0)) return kBadValue;
    mv.velocity = velocity;
  } else {
    return kNotReady;
  }
  return 0;
}

int32_t Model::Superimpose(uint16_t axis, double distance, double velocity) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (!TakesMoves(a.state) || a.group >= 0 || a.settle != Settle::None) return kNotReady;
  if (a.running && a.queue.front().kind == MoveKind::Home) return kNotReady;
  // Distances add up while a superimposed move runs: 3 more on top of a target of 5 makes 8. After
  // one has ended, sup.x is back at 0 and the count starts afresh.
  a.supTarget = (a.supRunning ? a.supTarget : a.sup.x) + distance;
  a.supVelocity = velocity;
  a.supHalting = false;
  a.supRunning = true;
  a.stopDone = false;
  if (a.state == kStandstill) a.state = kDiscrete;
  return 0;
}

int32_t Model::HaltSuperimposed(uint16_t axis) {
  if (axis >= kAxes) return kBadNumber;
  if (axes[axis].supRunning) axes[axis].supHalting = true;
  return 0;
}

int32_t Model::SetAxisBufferLimit(uint16_t axis, uint32_t limit) {
  if (axis >= kAxes) return kBadNumber;
  axes[axis].bufferLimit = limit;
  return 0;
}

int32_t Model::ServoOn(uint16_t axis, bool on) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (on) {
    // Power needs a mapped axis here; SwitchOn, used by the test controls, skips this check.
    if (!a.mapped) return kNotMapped;
    a.powered = true;
    if (a.state == kDisabled) a.state = kStandstill;
  } else {
    DisableAxis(a);
  }
  return 0;
}

void Model::SwitchOn(int axis, bool on) {
  if (axis < 0 || axis >= kAxes) return;
  AxisModel& a = axes[axis];
  if (!on) {
    DisableAxis(a);
    return;
  }
  a.powered = true;
  if (a.state == kDisabled) a.state = kStandstill;
}

// Ends the moves of the axis, and of its group if it has one, then lets StepAxis brake at the
// quick rate. It does not ask whether the axis is disabled; AxisStop does that before calling.
void Model::ForceErrorStop(int axis, int32_t code) {
  if (axis < 0 || axis >= kAxes) return;
  AxisModel& a = axes[axis];
  EndAll(a.queue, a.running, kCmdEnded);
  if (a.group >= 0) EndAll(groups[a.group].queue, groups[a.group].running, kCmdEnded);
  Release(a);
  a.state = kErrorStop;
  a.error = code;
  a.brake = acceleration * kQuickStopFactor;
  a.releaseAtRest = false;
  a.stopDone = false;
}

// ---- groups ----

int32_t Model::GroupState(int group) const {
  // The order of the tests is the order of precedence. A paused group with one disabled member
  // answers disabled, and a move that is queued but not yet started already counts as moving.
  const GroupModel& g = groups[group];
  if (g.members.empty()) return kGroupDisabled;
  if (g.errorStop) return kGroupErrorStop;
  if (g.stopping) return kGroupStopping;
  for (int ax : g.members) {
    if (axes[ax].state == kErrorStop) return kGroupErrorStop;
  }
  for (int ax : g.members) {
    if (axes[ax].state == kDisabled) return kGroupDisabled;
  }
  if (g.paused) return kGroupPaused;
  return g.running || !g.queue.empty() ? kGroupMoving : kGroupStandby;
}

void Model::FormGroup(int group, const std::vector<int>& axesOf) {
  if (group < 0 || group >= kGroups) return;
  GroupModel& g = groups[group];
  EndAll(g.queue, g.running, kCmdEnded);
  // The old members are set free before the new list is read, so an axis may stay in the group it
  // was in. Axes out of range, in another group or listed twice are skipped without an error.
  for (int ax : g.members) axes[ax].group = -1;
  // The set-up values outlive the regrouping; all other fields, the buffer limit among them,
  // return to their defaults.
  GroupSettings settings = g.settings;
  g = GroupModel{};
  g.settings = settings;
  for (int ax : axesOf) {
    if (ax < 0 || ax >= kAxes || axes[ax].group >= 0 || g.members.size() >= kAxes) continue;
    axes[ax].group = group;
    g.members.push_back(ax);
  }
}

namespace {

// Any speed left on the path is busy: the next step still places the
// members by the slots the move started with.
bool Busy(const GroupModel& g) { return g.running || !g.queue.empty() || std::fabs(g.path.u) > 0; }

// Rodrigues: v turned about the unit k by phi.
void Rotate(const double v[3], const double k[3], double phi, double out[3]) {
  // The axis k must have length 1. Turning (1, 0, 0) about (0, 0, 1) by a quarter turn gives (0,
  // 1, 0).
  const double c = std::cos(phi), s = std::sin(phi);
  const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  const double kx[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
  for (int i = 0; i < 3; ++i) out[i] = v[i] * c + kx[i] * s + k[i] * kv * (1 - c);
}

}  // namespace

int32_t Model::AddMember(uint16_t group, uint16_t axis) {
  if (group >= kGroups || axis >= kAxes) return kBadNumber;
  GroupModel& g = groups[group];
  AxisModel& a = axes[axis];
  // Tested first, so that adding an axis twice gets its own code and not the general refusal for
  // an axis that belongs to some group.
  if (a.group == group) return kDuplicateMember;
  if (a.group >= 0 || !a.mapped) return kNotReady;
  if (Busy(g) || g.stopping) return kNotReady;
  if (a.state != kDisabled && a.state != kStandstill) return kNotReady;
  a.group = group;
  g.members.push_back(axis);
  return 0;
}

int32_t Model::RemoveMember(uint16_t group, uint16_t axis) {
  if (group >= kGroups || axis >= kAxes) return kBadNumber;
  GroupModel& g = groups[group];
  auto it = std::find(g.members.begin(), g.members.end(), static_cast<int>(axis));
  if (it == g.members.end()) return kNotReady;
  if (Busy(g)) return kNotReady;
  g.members.erase(it);
  axes[axis].group = -1;
  // Clears what an emptied group would otherwise carry over to its next members, such as a held
  // stop, a pause or an error.
  if (g.members.empty()) FormGroup(group, {});
  return 0;
}

int32_t Model::Ungroup(uint16_t group) {
  if (group >= kGroups) return kBadNumber;
  GroupModel& g = groups[group];
  if (Busy(g)) {
    // The members come to rest where they are.
    g.path = Motion{};
    for (int ax : g.members) axes[ax].m.u = 0;
  }
  for (int ax : g.members) {
    AxisModel& a = axes[ax];
    if (a.state == kDiscrete || a.state == kContinuous || a.state == kSynchronized || a.state == kStopping) {
      a.state = a.powered ? kStandstill : kDisabled;
    }
  }
  // Has to come last: it empties the member list that the loops above walk through, and it ends
  // any moves still queued.
  FormGroup(group, {});
  return 0;
}

int32_t Model::GroupErrorReset(uint16_t group) {
  if (group >= kGroups) return kBadNumber;
  GroupModel& g = groups[group];
  g.errorStop = false;
  g.error = 0;
  for (int ax : g.members) {
    if (axes[ax].state == kErrorStop) ErrorReset(static_cast<uint16_t>(ax));
  }
  return 0;
}

int32_t Model::PauseGroup(uint16_t group, bool pause) {
  if (group >= kGroups) return kBadNumber;
  GroupModel& g = groups[group];
  if (g.members.empty()) return kNotReady;
  // Pausing is refused while the group is disabled, stopping or in error; lifting a pause needs
  // nothing but members.
  if (pause) {
    const int32_t state = GroupState(group);
    if (state != kGroupStandby && state != kGroupMoving && state != kGroupPaused) return kNotReady;
  }
  g.paused = pause;
  return 0;
}

void Model::PlaceMembers(GroupModel& g) {
  const Move* mv = g.queue.empty() ? nullptr : &g.queue.front();
  if (mv && mv->kind == MoveKind::Arc && !g.arcStart.empty()) {
    const ArcPath& arc = g.arc;
    // The fraction of the path covered drives the turn and the climb together, so both end at the
    // same moment. A path without length counts as complete, which avoids dividing by zero.
    const double f = g.length > 0 ? g.path.x / g.length : 1.0;
    const double rate = g.length > 0 ? g.path.u / g.length : 0.0;  // fraction per second
    double v[3], p[3], t[3];
    for (int i = 0; i < 3; ++i) v[i] = g.arcStart[i] - arc.centre[i];
    if (arc.plane) v[2] = 0;
    Rotate(v, arc.normal, arc.angle * f, p);
    // The derivative of the turned vector by the angle: the normal crossed with it.
    const double n[3] = {arc.normal[0], arc.normal[1], arc.normal[2]};
    t[0] = n[1] * p[2] - n[2] * p[1];
    t[1] = n[2] * p[0] - n[0] * p[2];
    t[2] = n[0] * p[1] - n[1] * p[0];
    for (size_t i = 0; i < g.members.size() && i < 3; ++i) {
      AxisModel& a = axes[g.members[i]];
      // In a plane arc the third member does not turn: it starts from its own place and takes the
      // height alone.
      const double base = arc.plane && i == 2 ? g.arcStart[2] : arc.centre[i];
      a.m.x = base + p[i] + arc.height * f * n[i];
      a.m.u = (t[i] * arc.angle + arc.height * n[i]) * rate;
      a.m.phase = g.path.phase;
    }
    return;
  }
  for (size_t i = 0; i < g.members.size(); ++i) {
    AxisModel& a = axes[g.members[i]];
    const double dir = i < g.dir.size() ? g.dir[i] : 0.0;
    // Places follow from the start and the path, not from the last step, so errors do not build
    // up. From (0, 0) to (30, 40) the direction is (0.6, 0.8), and 10 along the path puts the
    // members at (6, 8).
    a.m.x = g.start[i] + dir * g.path.x;
    a.m.u = dir * g.path.u;
    a.m.phase = g.path.phase;
  }
}

void Model::StartGroupMove(GroupModel& g) {
  Move& mv = g.queue.front();
  g.running = true;
  SetIdState(mv.id, kCmdExecuting);
  const size_t n = g.members.size();
  // Resized for the present members, since PlaceMembers indexes start by member without checking
  // its size.
  g.start.assign(n, 0);
  g.end.assign(n, 0);
  g.dir.assign(n, 0);
  g.path = Motion{};
  g.waited = 0;
  g.length = 0;
  // Starts are taken now and not when the move was queued, so a relative move counts from where
  // its predecessor ended.
  for (size_t i = 0; i < n; ++i) g.start[i] = axes[g.members[i]].m.x;
  int32_t memberState = kDiscrete;
  switch (mv.kind) {
    case MoveKind::Arc: {
      g.arc = mv.arc;
      g.arcStart.assign(3, 0);
      for (size_t i = 0; i < 3 && i < n; ++i) g.arcStart[i] = g.start[i];
      if (!mv.absolute) {
        // A relative centre is an offset from the start. It is added to the group's copy, so the
        // queued move keeps its own numbers.
        for (int i = 0; i < 3; ++i) g.arc.centre[i] += g.arcStart[i];
      }
      double r2 = 0;
      for (int i = 0; i < (g.arc.plane ? 2 : 3); ++i) {
        r2 += (g.arcStart[i] - g.arc.centre[i]) * (g.arcStart[i] - g.arc.centre[i]);
      }
      const double turn = std::sqrt(r2) * std::fabs(g.arc.angle);
      // The length of a helix unrolled into a straight line: a radius of 10 turned by 3 radians
      // makes 30, and with a height of 40 the path is 50 long. The move's velocity therefore holds
      // along the helix.
      g.length = std::sqrt(turn * turn + g.arc.height * g.arc.height);
      memberState = kSynchronized;
      break;
    }
    case MoveKind::GroupVelocity: {
      double sum = 0;
      for (size_t i = 0; i < n && i < mv.ends.size(); ++i) sum += mv.ends[i] * mv.ends[i];
      // The members' velocities become one path speed and a direction: 3 and 4 give a speed of 5
      // along (0.6, 0.8). All zero leaves the direction at zero, without a division.
      mv.velocity = std::sqrt(sum);
      for (size_t i = 0; i < n && i < mv.ends.size(); ++i) g.dir[i] = mv.velocity > 0 ? mv.ends[i] / mv.velocity : 0;
      memberState = kContinuous;
      break;
    }
    case MoveKind::Wait:
    case MoveKind::Marker:
      // Waits and markers move nothing, so the members keep the state they had.
      return;
    case MoveKind::Shake:
      memberState = kContinuous;
      break;
    case MoveKind::Table:
      break;
    default: {
      double sum = 0;
      for (size_t i = 0; i < n; ++i) {
        AxisModel& a = axes[g.members[i]];
        // A member without a given end stays where it is, whether the move is absolute or
        // relative.
        double v = i < mv.ends.size() ? mv.ends[i] : (mv.absolute ? a.m.x : 0);
        g.end[i] = mv.absolute ? v : a.m.x + v;
        sum += (g.end[i] - g.start[i]) * (g.end[i] - g.start[i]);
      }
      g.length = std::sqrt(sum);
      for (size_t i = 0; i < n; ++i) g.dir[i] = g.length > 0 ? (g.end[i] - g.start[i]) / g.length : 0;
      // A line given by its time runs at the top speed of the trapezoid that
      // takes it there in that time (the fastest triangle when none does).
      if (mv.velocity <= 0 && mv.value > 0) {
        const double a = mv.acc > 0 ? mv.acc : acceleration, t = mv.value / 1000.0;
        // Solves length = v * t - v * v / a for the smaller v. With a = 100, t = 1 and length 9
        // the root is 80 and v is 10. With length 100 no speed fits, and v is 100, the peak of the
        // triangle that takes 2 s.
        const double disc = a * a * t * t - 4 * a * g.length;
        mv.velocity = disc >= 0 ? (a * t - std::sqrt(disc)) / 2 : std::sqrt(a * g.length);
        // A line of no length comes out with speed 0, so it gets the default; it then finishes at
        // once.
        if (!(mv.velocity > 0)) mv.velocity = kDefaultP2PVelocity;
      }
      break;
    }
  }
  for (int ax : g.members) axes[ax].state = memberState;
}

void Model::FinishGroupMove(GroupModel& g) {
  Move& mv = g.queue.front();
  if (mv.kind == MoveKind::Path) {
    // Exactly at the end, whatever the steps summed to.
    for (size_t i = 0; i < g.members.size(); ++i) axes[g.members[i]].m.x = g.end[i];
  } else if (mv.kind == MoveKind::Arc) {
    g.path.x = g.length;
    g.path.u = 0;
    PlaceMembers(g);
  }
  for (int ax : g.members) {
    axes[ax].m.u = 0;
    axes[ax].m.phase = 0;
  }
  // Reported before the pop, because mv refers to the front element and is gone after it.
  SetIdState(mv.id, kCmdDone);
  g.queue.pop_front();
  g.running = false;
  g.path = Motion{};
  g.arcStart.clear();
  // With more moves waiting, the members keep their moving state until the next one starts.
  if (g.queue.empty()) GroupAtRest(g);
}

// The members of a group at rest stand still; a stop reports it.
void Model::GroupAtRest(GroupModel& g) {
  for (int ax : g.members) {
    AxisModel& a = axes[ax];
    // Reaches members whose own stop, through StopAxis, ended the group's move.
    if (a.state == kStopping) AtRest(a);
    if (a.state == kDiscrete || a.state == kContinuous || a.state == kSynchronized) a.state = kStandstill;
  }
  if (g.stopping) {
    g.stopDone = true;
    // A held stop keeps stopping set and its members in kStopping until GroupStop releases it;
    // stopDone tells that they are at rest.
    if (g.releaseAtRest) {
      g.stopping = false;
      g.releaseAtRest = false;
      for (int ax : g.members) {
        if (axes[ax].state == kStopping) axes[ax].state = kStandstill;
      }
    }
  }
}

// Spends dt on one move after another, so several short ones can begin and end within one step. A
// marker uses no time but does use one of the kMaxPhases passes.
void Model::StepGroup(GroupModel& g, double dt) {
  if (g.members.empty()) return;
  for (int i = 0; i < kMaxPhases && dt > 0; ++i) {
    bool reached = false;
    if (g.paused && g.running) {
      // Paused: the path brakes to exactly nothing and waits there.
      if (std::fabs(g.path.u) > 0) {
        dt -= ToVelocity(g.path, 0, g.brake > 0 ? g.brake : acceleration, dt, &reached);
        if (reached) g.path.u = 0.0;
        PlaceMembers(g);
        if (reached) {
          for (int ax : g.members) axes[ax].m.u = 0.0;
        }
        if (!reached) continue;
      }
      return;
    }
    if (!g.running) {
      if (std::fabs(g.path.u) > 0) {
        // A stopped path brakes along its way.
        dt -= ToVelocity(g.path, 0, g.brake > 0 ? g.brake : acceleration, dt, &reached);
        PlaceMembers(g);
        if (reached) {
          for (int ax : g.members) axes[ax].m.u = 0.0;
          g.path = Motion{};
          g.queue.clear();
          GroupAtRest(g);
        }
        continue;
      }
      if (g.stopping && !g.stopDone) GroupAtRest(g);
      if (g.queue.empty() || g.stopping || g.errorStop) return;
      StartGroupMove(g);
    }
    Move& mv = g.queue.front();
    switch (mv.kind) {
      case MoveKind::Marker:
        FinishGroupMove(g);
        continue;
      case MoveKind::Wait: {
        // Takes just the time still owed: a wait of 5 ms in a step of 8 ms leaves 3 ms for the
        // next move.
        const double step = std::min(dt * 1000.0, mv.value - g.waited);
        g.waited += step;
        dt -= step / 1000.0;
        if (g.waited >= mv.value) FinishGroupMove(g);
        continue;
      }
      case MoveKind::Shake: {
        // Until stopped: the wave goes on, a move behind it waits.
        g.waited += dt * 1000.0;
        // The move's value is a frequency in hertz and its ends are amplitudes around the start,
        // so each member swings about the place it had when the shake began.
        const double w = 2 * std::numbers::pi * mv.value, t = g.waited / 1000.0;
        for (size_t k = 0; k < g.members.size(); ++k) {
          AxisModel& a = axes[g.members[k]];
          const double amplitude = k < mv.ends.size() ? mv.ends[k] : 0.0;
          a.m.x = g.start[k] + amplitude * std::sin(w * t);
          a.m.u = amplitude * w * std::cos(w * t);
        }
        return;
      }
      case MoveKind::Table:
        dt -= StepTable(mv, dt, &reached);
        for (size_t i = 0; i < g.members.size(); ++i) {
          AxisModel& a = axes[g.members[i]];
          if (i < mv.table.values.size()) a.m.x = TableValue(mv, i);
          a.m.u = 0;
        }
        if (!reached) return;
        FinishGroupMove(g);
        continue;
      case MoveKind::GroupVelocity:
        dt -= ToVelocity(g.path, mv.velocity, acceleration, dt, &reached);
        PlaceMembers(g);
        if (reached) {
          if (g.queue.size() > 1) {
            // A move waits behind: the velocity move has done its part.
            SetIdState(mv.id, kCmdDone);
            g.queue.pop_front();
            g.running = false;
            g.path = Motion{};
            continue;
          }
          // At speed before the step ended: the rest of dt passes at that constant speed.
          g.path.x += g.path.u * dt;
          PlaceMembers(g);
          return;
        }
        continue;
      default:
        break;
    }
    // Lines and arcs share this profile, which runs along the path from 0 to its length;
    // PlaceMembers turns the distance into places.
    dt -= ToPosition(g.path, g.length, mv.velocity, mv.acc > 0 ? mv.acc : acceleration,
                     mv.dec > 0 ? mv.dec : acceleration, dt, &reached);
    PlaceMembers(g);
    if (reached) FinishGroupMove(g);
  }
}

int32_t Model::GroupMove(uint16_t group, MoveRequest req, uint32_t* id) {
  if (group >= kGroups) return kBadNumber;
  GroupModel& g = groups[group];
  int32_t state = GroupState(group);
  if (state != kGroupStandby && state != kGroupMoving && state != kGroupPaused) return kNotReady;
  // Without an aborting mode the running move is left untouched and the new one lines up behind
  // it.
  if (req.bufferMode == 0 && g.running) {
    // An aborting move starts where the members stand now.
    for (int ax : g.members) axes[ax].m.u = 0;
    g.path = Motion{};
  }
  int32_t r = Accept(g.queue, g.running, g.bufferLimit, req, true, group, id);
  // A new move clears the report of an earlier stop; a refused one leaves it standing.
  if (r == 0) g.stopDone = false;
  return r;
}

// Shared by GroupHalt and GroupStop, which check the group's state first. If the path is already
// at rest, the stop completes within the call; otherwise stopDone waits for a later step.
void Model::StopGroup(GroupModel& g, bool quick, bool release) {
  if (g.running && !g.queue.empty() && g.queue.front().kind == MoveKind::Shake) {
    // A shake ends where the members stood when it began.
    for (size_t k = 0; k < g.members.size() && k < g.start.size(); ++k) {
      axes[g.members[k]].m.x = g.start[k];
      axes[g.members[k]].m.u = 0;
    }
  }
  EndAll(g.queue, g.running, kCmdEnded);
  g.queue.clear();
  g.paused = false;
  g.stopping = true;
  g.releaseAtRest = release;
  g.brake = quick ? acceleration * kQuickStopFactor : acceleration;
  g.stopDone = std::fabs(g.path.u) <= kEps;
  for (int ax : g.members) {
    AxisModel& a = axes[ax];
    a.state = kStopping;
    a.stopDone = g.stopDone;
  }
  if (g.stopDone) {
    g.path = Motion{};
    GroupAtRest(g);
  }
}

// A stop that releases itself at rest. The last argument is false only when a held stop is in
// force, so a halt during it cannot turn it into one that lets go.
int32_t Model::GroupHalt(uint16_t group, bool quick) {
  if (group >= kGroups) return kBadNumber;
  int32_t state = GroupState(group);
  if (state == kGroupDisabled || state == kGroupErrorStop) return kNotReady;
  groupStoppedLast[group] = true;
  // A stop held by 114 stays held.
  StopGroup(groups[group], quick, !groups[group].stopping || groups[group].releaseAtRest);
  return 0;
}

// The sub-codes mirror those of AxisStop, except that 3 is not taken here: StopDoneOf answers that
// question for axes and groups alike.
int32_t Model::GroupStop(uint16_t group, uint8_t sub) {
  if (group >= kGroups) return kBadNumber;
  GroupModel& g = groups[group];
  switch (sub) {
    case 0:
    case 1: {
      int32_t state = GroupState(group);
      if (state == kGroupDisabled || state == kGroupErrorStop) return kNotReady;
      groupStoppedLast[group] = true;
      StopGroup(g, sub == 1, false);
      return 0;
    }
    case 2:
      if (!g.stopping) return 0;
      if (std::fabs(g.path.u) > kEps) return kNotReady;
      g.stopping = false;
      g.releaseAtRest = false;
      g.stopDone = false;
      for (int ax : g.members) {
        if (axes[ax].state == kStopping) {
          axes[ax].state = kStandstill;
          axes[ax].stopDone = false;
        }
      }
      return 0;
    // Puts the group and all its members in error stop with the same code. Clearing needs
    // GroupErrorReset, since ErrorReset on a member leaves the group's own flag set.
    case 4:
      if (g.members.empty()) return kNotReady;
      EndAll(g.queue, g.running, kCmdEnded);
      g.paused = false;
      g.errorStop = true;
      g.stopDone = false;
      g.error = kErrorStopCode;
      g.brake = acceleration * kQuickStopFactor;
      for (int ax : g.members) {
        axes[ax].state = kErrorStop;
        axes[ax].error = kErrorStopCode;
      }
      return 0;
    default:
      return kBadNumber;
  }
}

bool Model::StopDoneOf(uint16_t number) const {
  // One number can mean an axis or a group. The flag remembers which of the two was last stopped
  // under it, and that one is answered.
  if (number < kGroups && groupStoppedLast[number]) return groups[number].stopDone;
  return number < kAxes && axes[number].stopDone;
}

int32_t Model::SetGroupBufferLimit(uint16_t group, uint32_t limit) {
  if (group >= kGroups) return kBadNumber;
  groups[group].bufferLimit = limit;
  return 0;
}

void Model::StartOpTask(uint16_t first, uint32_t third) {
  opTaskFirst = first;
  opTaskThird = third;
  // A repeated start takes the new values but keeps the first deadline, so calling again does not
  // put off the change of state that Advance makes.
  if (!opTaskRunning) {
    opTaskRunning = true;
    opTaskAt = now_ + kOpTaskStartMs;
  }
}

void Model::StopOpTask() {
  // Takes effect at once, and clearing the flag also cancels a start that has not come due yet.
  opTaskRunning = false;
  masterState = kMasterPreOp;
}

}  // namespace detail

// ---- test controls ----

namespace {

// The lock is held while f runs and std::mutex is not recursive, so f must not call any of the
// controls below. Catching up first means that f sees the model as of now.
template <class F>
void WithModel(Card& card, F f) {
  auto model = detail::Model::Of(card);
  std::lock_guard<std::mutex> lock(model->mutex);
  model->CatchUp();
  f(*model);
}

}  // namespace

void UseManualClock(Card& card) {
  WithModel(card, [](detail::Model& m) { m.SetManual(true); });
}
void UseMonotonicClock(Card& card) {
  WithModel(card, [](detail::Model& m) { m.SetManual(false); });
}
void AdvanceClock(Card& card, double milliseconds) {
  // Also works on the monotonic clock: the model then runs ahead, and CatchUp adds nothing until
  // real time has passed that point.
  WithModel(card, [&](detail::Model& m) { m.Advance(milliseconds); });
}
void SwitchOn(Card& card, int axis, bool on) {
  WithModel(card, [&](detail::Model& m) { m.SwitchOn(axis, on); });
}
void FormGroup(Card& card, int group, const std::vector<int>& axes) {
  WithModel(card, [&](detail::Model& m) { m.FormGroup(group, axes); });
}
void ForceErrorStop(Card& card, int axis, int32_t code) {
  WithModel(card, [&](detail::Model& m) { m.ForceErrorStop(axis, code); });
}
void SetAcceleration(Card& card, double unitsPerSecondSquared) {
  WithModel(card, [&](detail::Model& m) {
    // The profiles divide by this value, so zero, negative and non-finite input is ignored. Moves
    // without rates of their own pick it up in their next step, while a stop under way keeps the
    // brake rate it began with.
    if (unitsPerSecondSquared > 0 && std::isfinite(unitsPerSecondSquared)) m.acceleration = unitsPerSecondSquared;
  });
}
void SetInputBits(Card& card, int axis, uint32_t bits) {
  if (axis < 0 || axis >= kAxes) return;
  // Bit 5 has no effect here, as Inputs replaces it with the power state.
  WithModel(card, [&](detail::Model& m) { m.axes[axis].inputBits = bits; });
}
void SetDriveError(Card& card, int axis, uint16_t code) {
  if (axis < 0 || axis >= kAxes) return;
  WithModel(card, [&](detail::Model& m) { m.axes[axis].driveError = code; });
}
void SetReportedVelocity(Card& card, int axis, double velocity) {
  if (axis < 0 || axis >= kAxes) return;
  // NaN is let through on purpose of its meaning here: it takes the override away, and
  // ActualVelocity answers the commanded velocity again.
  WithModel(card, [&](detail::Model& m) { m.axes[axis].reportedVelocity = velocity; });
}
void SetFollowingError(Card& card, int axis, double units) {
  // A non-finite value is refused because ActualPosition adds it straight to the commanded place.
  if (axis < 0 || axis >= kAxes || !std::isfinite(units)) return;
  WithModel(card, [&](detail::Model& m) { m.axes[axis].followingError = units; });
}
void SetCamTable(Card& card, int table, const std::vector<double>& values) {
  WithModel(card, [&](detail::Model& m) { m.SetCamTable(table, values); });
}
// Returns a copy made under the lock, so it does not change as time goes on. Under the monotonic
// clock the call itself moves the model up to now. An axis out of range gives a default view.
AxisView Axis(Card& card, int axis) {
  AxisView v;
  if (axis < 0 || axis >= kAxes) return v;
  WithModel(card, [&](detail::Model& m) {
    const detail::AxisModel& a = m.axes[axis];
    v.state = a.state;
    v.errorCode = a.error;
    // The commanded place, without the following error that ActualPosition adds.
    v.position = a.m.x;
    v.velocity = detail::CommandVelocity(a);
    v.motionState = a.m.phase;
    v.group = a.group < 0 ? kNoGroup : static_cast<uint16_t>(a.group);
    v.stopDone = a.stopDone;
    v.homed = a.homed;
    v.torque = detail::Torque(a);
  });
  return v;
}

}  // namespace cardsim::motion
