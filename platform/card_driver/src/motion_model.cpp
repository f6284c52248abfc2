#include "motion_model.h"

#include <algorithm>
#include <cmath>

namespace cardsim::motion {
namespace detail {
namespace {

constexpr double kEps = 1e-9;
constexpr size_t kIdsKept = 4096;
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
  double t = std::fabs(diff) / acc;
  double step = std::min(t, dt);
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
// at `acc`; answers the time used (less than dt only when it arrived).
double ToPosition(Motion& m, double target, double vmax, double acc, double dt, bool* reached) {
  *reached = false;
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
    double s = std::fabs(d) <= kEps ? -Sign(m.u) : Sign(d);
    double step;
    if (m.u * s < 0) {
      // Moving away from the target: brake to rest first.
      double t = std::fabs(m.u) / acc;
      step = std::min(t, rem);
      double su = Sign(m.u);
      m.x += m.u * step - 0.5 * su * acc * step * step;
      m.u -= su * acc * step;
      if (step >= t) m.u = 0;
      m.phase = 2;
      used += step;
      continue;
    }
    double w = std::fabs(m.u);
    double dist = std::fabs(d);
    double brakeDist = w * w / (2 * acc);
    if (brakeDist >= dist - kEps) {
      // Brake so as to stop on the target.
      double t = 2 * dist / w;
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
      double t = (w - vmax) / acc;
      step = std::min(t, rem);
      m.x += s * (w * step - 0.5 * acc * step * step);
      m.u = s * (step >= t ? vmax : w - acc * step);
      m.phase = 2;
      used += step;
    } else if (w < vmax - kEps) {
      double tv = (vmax - w) / acc;
      double tb = (-w + std::sqrt(w * w / 2 + acc * dist)) / acc;
      double t = std::min(tv, tb);
      step = std::min(t, rem);
      m.x += s * (w * step + 0.5 * acc * step * step);
      m.u = s * (step >= tv ? vmax : w + acc * step);
      m.phase = 1;
      used += step;
    } else {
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

bool TakesMoves(int32_t state) { return state == kStandstill || state == kDiscrete || state == kContinuous; }

}  // namespace

std::shared_ptr<Model> Model::Of(Card& card) {
  auto state = card.FamilyState("motion", [] { return std::static_pointer_cast<void>(std::make_shared<Model>()); });
  return std::static_pointer_cast<Model>(state);
}

void Model::SetManual(bool manual) {
  CatchUp();
  manual_ = manual;
  baseNow_ = now_;
  clock_gettime(CLOCK_MONOTONIC, &base_);
}

void Model::CatchUp() {
  if (manual_) return;
  if (base_.tv_sec == 0 && base_.tv_nsec == 0) {
    clock_gettime(CLOCK_MONOTONIC, &base_);
    baseNow_ = now_;
    return;
  }
  double elapsed = MonotonicMs() - (static_cast<double>(base_.tv_sec) * 1000.0 + static_cast<double>(base_.tv_nsec) / 1e6);
  double target = baseNow_ + elapsed;
  if (target > now_) Advance(target - now_);
}

void Model::Advance(double ms) {
  if (!(ms > 0)) return;
  double dt = ms / 1000.0;
  for (GroupModel& g : groups) StepGroup(g, dt);
  for (AxisModel& a : axes) {
    bool driven = a.group >= 0 && !groups[a.group].members.empty() &&
                  (groups[a.group].running || std::fabs(groups[a.group].path.u) > 0);
    if (!driven) StepAxis(a, dt);
  }
  now_ += ms;
  if (opTaskRunning && masterState != kMasterOp && now_ >= opTaskAt) masterState = kMasterOp;
}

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
  auto it = ids_.find(id);
  if (it != ids_.end()) it->second.state = state;
}

void Model::EndAll(std::deque<Move>& queue, bool& running, int32_t state) {
  for (const Move& mv : queue) SetIdState(mv.id, state);
  queue.clear();
  running = false;
}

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
  if (id == 0 || it == ids_.end() || it->second.group != group || it->second.number != number) return kUnknownId;
  *state = it->second.state;
  return 0;
}

// ---- axes ----

void Model::StartAxisMove(AxisModel& a) {
  Move& mv = a.queue.front();
  a.running = true;
  SetIdState(mv.id, kCmdExecuting);
  switch (mv.kind) {
    case MoveKind::Position:
      a.target = mv.absolute ? mv.value : a.m.x + mv.value;
      a.state = kDiscrete;
      break;
    case MoveKind::Velocity:
      a.state = kContinuous;
      break;
    case MoveKind::Home:
      a.target = mv.value;
      a.state = kHoming;
      break;
    case MoveKind::Path:
      break;
  }
}

void Model::StepAxis(AxisModel& a, double dt) {
  for (int i = 0; i < kMaxPhases && dt > 0; ++i) {
    bool reached = false;
    if (a.state == kDisabled) {
      a.m.u = 0;
      a.m.phase = 0;
      return;
    }
    if (a.state == kStopping || a.state == kErrorStop) {
      dt -= ToVelocity(a.m, 0, a.brake > 0 ? a.brake : acceleration, dt, &reached);
      if (reached) {
        if (a.state == kStopping) a.stopDone = true;
        a.m.phase = 0;
        return;
      }
      continue;
    }
    if (!a.running && !a.queue.empty()) StartAxisMove(a);
    if (!a.running) {
      dt -= ToVelocity(a.m, 0, acceleration, dt, &reached);
      if (reached) {
        a.m.phase = 0;
        return;
      }
      continue;
    }
    Move& mv = a.queue.front();
    if (mv.kind == MoveKind::Velocity) {
      dt -= ToVelocity(a.m, mv.value, acceleration, dt, &reached);
      if (reached) {
        if (a.queue.size() > 1) {
          // A move waits behind: the velocity command has done its part.
          SetIdState(mv.id, kCmdDone);
          a.queue.pop_front();
          a.running = false;
          continue;
        }
        a.m.x += a.m.u * dt;
        return;
      }
      continue;
    }
    dt -= ToPosition(a.m, a.target, mv.velocity, acceleration, dt, &reached);
    if (reached) {
      SetIdState(mv.id, kCmdDone);
      a.queue.pop_front();
      a.running = false;
      if (a.queue.empty()) a.state = kStandstill;
    }
  }
}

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
  a.state = kDisabled;
  a.m.u = 0;
  a.m.phase = 0;
  a.stopDone = false;
}

int32_t Model::AxisMove(uint16_t axis, MoveRequest req, uint32_t* id) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (!TakesMoves(a.state) || a.group >= 0) return kNotReady;
  if (a.running && a.queue.front().kind == MoveKind::Home) return kNotReady;
  return Accept(a.queue, a.running, a.bufferLimit, req, false, axis, id);
}

int32_t Model::Home(uint16_t axis, const Move& home) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (a.state != kStandstill || !a.queue.empty() || a.group >= 0) return kNotReady;
  if (home.homeOption == 37) {
    a.m.x = home.value;
    return 0;
  }
  a.queue.push_back(home);
  return 0;
}

int32_t Model::AxisStop(uint16_t axis, uint8_t sub, uint8_t* done) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  switch (sub) {
    case 0:
    case 1:
      if (a.state == kDisabled || a.state == kErrorStop) return kNotReady;
      EndAll(a.queue, a.running, kCmdEnded);
      if (a.group >= 0) {
        GroupModel& g = groups[a.group];
        EndAll(g.queue, g.running, kCmdEnded);
        g.brake = sub == 1 ? acceleration * kQuickStopFactor : acceleration;
      }
      a.state = kStopping;
      a.brake = sub == 1 ? acceleration * kQuickStopFactor : acceleration;
      a.stopDone = std::fabs(a.m.u) <= kEps;
      return 0;
    case 2:
      if (a.state != kStopping) return 0;
      if (std::fabs(a.m.u) > kEps) return kNotReady;
      a.state = kStandstill;
      a.stopDone = false;
      return 0;
    case 3:
      *done = a.stopDone ? 1 : 0;
      return 0;
    case 4:
      if (a.state == kDisabled) return kNotReady;
      ForceErrorStop(axis, kErrorStopCode);
      return 0;
    default:
      return kBadNumber;
  }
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
    if (!a.mapped) return kNotMapped;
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
  } else if (a.state == kDisabled) {
    a.state = kStandstill;
  }
}

void Model::ForceErrorStop(int axis, int32_t code) {
  if (axis < 0 || axis >= kAxes) return;
  AxisModel& a = axes[axis];
  EndAll(a.queue, a.running, kCmdEnded);
  if (a.group >= 0) EndAll(groups[a.group].queue, groups[a.group].running, kCmdEnded);
  a.state = kErrorStop;
  a.error = code;
  a.brake = acceleration * kQuickStopFactor;
  a.stopDone = false;
}

// ---- groups ----

int32_t Model::GroupState(int group) const {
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
  return g.running ? kGroupMoving : kGroupStandby;
}

void Model::FormGroup(int group, const std::vector<int>& axesOf) {
  if (group < 0 || group >= kGroups) return;
  GroupModel& g = groups[group];
  EndAll(g.queue, g.running, kCmdEnded);
  for (int ax : g.members) axes[ax].group = -1;
  g = GroupModel{};
  for (int ax : axesOf) {
    if (ax < 0 || ax >= kAxes || axes[ax].group >= 0 || g.members.size() >= kAxes) continue;
    axes[ax].group = group;
    g.members.push_back(ax);
  }
}

void Model::PlaceMembers(GroupModel& g) {
  double f = g.length > 0 ? g.path.x / g.length : 1.0;
  for (size_t i = 0; i < g.members.size(); ++i) {
    AxisModel& a = axes[g.members[i]];
    double dir = g.length > 0 ? (g.end[i] - g.start[i]) / g.length : 0;
    a.m.x = g.start[i] + (g.end[i] - g.start[i]) * f;
    a.m.u = dir * g.path.u;
    a.m.phase = g.path.phase;
  }
}

void Model::StartGroupMove(GroupModel& g) {
  Move& mv = g.queue.front();
  g.running = true;
  SetIdState(mv.id, kCmdExecuting);
  size_t n = g.members.size();
  g.start.assign(n, 0);
  g.end.assign(n, 0);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    AxisModel& a = axes[g.members[i]];
    g.start[i] = a.m.x;
    double v = i < mv.ends.size() ? mv.ends[i] : (mv.absolute ? a.m.x : 0);
    g.end[i] = mv.absolute ? v : a.m.x + v;
    sum += (g.end[i] - g.start[i]) * (g.end[i] - g.start[i]);
    a.state = kDiscrete;
  }
  g.length = std::sqrt(sum);
  g.path = Motion{};
}

void Model::StepGroup(GroupModel& g, double dt) {
  if (g.members.empty()) return;
  for (int i = 0; i < kMaxPhases && dt > 0; ++i) {
    bool reached = false;
    if (!g.running) {
      if (std::fabs(g.path.u) > 0) {
        // A stopped path brakes along its line.
        dt -= ToVelocity(g.path, 0, g.brake > 0 ? g.brake : acceleration, dt, &reached);
        PlaceMembers(g);
        if (reached) {
          // At rest: the members that stop report it, the others stand still.
          for (int ax : g.members) {
            if (axes[ax].state == kStopping) axes[ax].stopDone = true;
            if (axes[ax].state == kDiscrete) axes[ax].state = kStandstill;
          }
        }
        continue;
      }
      if (g.queue.empty() || g.stopping || g.errorStop) return;
      StartGroupMove(g);
    }
    Move& mv = g.queue.front();
    dt -= ToPosition(g.path, g.length, mv.velocity, acceleration, dt, &reached);
    PlaceMembers(g);
    if (reached) {
      SetIdState(mv.id, kCmdDone);
      g.queue.pop_front();
      g.running = false;
      g.path = Motion{};
      if (g.queue.empty()) {
        for (int ax : g.members) {
          if (axes[ax].state == kDiscrete) axes[ax].state = kStandstill;
        }
      }
    }
  }
}

int32_t Model::GroupMove(uint16_t group, MoveRequest req, uint32_t* id) {
  if (group >= kGroups) return kBadNumber;
  GroupModel& g = groups[group];
  int32_t state = GroupState(group);
  if (state != kGroupStandby && state != kGroupMoving) return kNotReady;
  int32_t r = Accept(g.queue, g.running, g.bufferLimit, req, true, group, id);
  // An aborting line starts where the members stand now.
  if (r == 0 && req.bufferMode == 0) g.path = Motion{};
  return r;
}

int32_t Model::GroupStop(uint16_t group, uint8_t sub) {
  if (group >= kGroups) return kBadNumber;
  GroupModel& g = groups[group];
  switch (sub) {
    case 0:
    case 1: {
      int32_t state = GroupState(group);
      if (state == kGroupDisabled || state == kGroupErrorStop) return kNotReady;
      EndAll(g.queue, g.running, kCmdEnded);
      g.stopping = true;
      g.brake = sub == 1 ? acceleration * kQuickStopFactor : acceleration;
      for (int ax : g.members) {
        AxisModel& a = axes[ax];
        a.state = kStopping;
        a.stopDone = std::fabs(g.path.u) <= kEps;
      }
      return 0;
    }
    case 2:
      if (!g.stopping) return 0;
      if (std::fabs(g.path.u) > kEps) return kNotReady;
      g.stopping = false;
      for (int ax : g.members) {
        if (axes[ax].state == kStopping) {
          axes[ax].state = kStandstill;
          axes[ax].stopDone = false;
        }
      }
      return 0;
    case 4:
      if (g.members.empty()) return kNotReady;
      EndAll(g.queue, g.running, kCmdEnded);
      g.errorStop = true;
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

int32_t Model::SetGroupBufferLimit(uint16_t group, uint32_t limit) {
  if (group >= kGroups) return kBadNumber;
  groups[group].bufferLimit = limit;
  return 0;
}

void Model::StartOpTask(uint16_t first, uint32_t third) {
  opTaskFirst = first;
  opTaskThird = third;
  if (!opTaskRunning) {
    opTaskRunning = true;
    opTaskAt = now_ + kOpTaskStartMs;
  }
}

void Model::StopOpTask() {
  opTaskRunning = false;
  masterState = kMasterPreOp;
}

}  // namespace detail

// ---- test controls ----

namespace {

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
    if (unitsPerSecondSquared > 0 && std::isfinite(unitsPerSecondSquared)) m.acceleration = unitsPerSecondSquared;
  });
}
AxisView Axis(Card& card, int axis) {
  AxisView v;
  if (axis < 0 || axis >= kAxes) return v;
  WithModel(card, [&](detail::Model& m) {
    const detail::AxisModel& a = m.axes[axis];
    v.state = a.state;
    v.errorCode = a.error;
    v.position = a.m.x;
    v.velocity = a.m.u;
    v.motionState = a.m.phase;
    v.group = a.group < 0 ? kNoGroup : static_cast<uint16_t>(a.group);
    v.stopDone = a.stopDone;
  });
  return v;
}

}  // namespace cardsim::motion
