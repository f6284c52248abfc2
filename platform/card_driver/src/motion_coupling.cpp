// Couplings of the motion controller (see card_driver/motion_sim.h): gear,
// cam, gantry and tangent slaves set from their masters after every step,
// and the card's cam tables.
#include <cmath>

#include "motion_model.h"

namespace cardsim::motion::detail {
namespace {

constexpr double kEps = 1e-9;
constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

}  // namespace

void Model::SetCamTable(int table, const std::vector<double>& values) {
  if (table < 0 || table >= kCamTables) return;
  camTables[table] = values;
}

// A slave must be an axis that takes moves, outside every group; its master
// chain must not lead back to it.
bool Model::Loops(int master, int slave) const {
  int at = master;
  for (int hops = 0; hops <= kAxes; ++hops) {
    if (at == slave) return true;
    const Coupling& c = axes[at].coupling;
    if (c.kind == CouplingKind::None || c.kind == CouplingKind::Tangent) return false;
    at = c.master;
  }
  return true;
}

int32_t Model::Engage(uint16_t master, uint16_t slave, Coupling c) {
  const bool tangent = c.kind == CouplingKind::Tangent;
  if (slave >= kAxes || master >= (tangent ? kGroups : kAxes)) return kBadNumber;
  AxisModel& a = axes[slave];
  if (tangent ? a.group == master : Loops(master, slave)) return kBadCoupling;
  const bool states = a.state == kStandstill || a.state == kDiscrete || a.state == kContinuous ||
                      a.state == kSynchronized;
  if (!states || a.group >= 0) return kNotReady;
  if (a.running && a.queue.front().kind == MoveKind::Home) return kNotReady;
  EndAll(a.queue, a.running, kCmdAborted);
  Release(a);
  c.master = master;
  c.start = a.m.x;
  c.masterStart = tangent ? 0 : axes[master].m.x;
  c.offset = tangent ? 0 : a.m.x - axes[master].m.x;
  a.coupling = std::move(c);
  a.state = kSynchronized;
  a.stopDone = false;
  return 0;
}

int32_t Model::Disengage(uint16_t axis, CouplingKind kind) {
  if (axis >= kAxes) return kBadNumber;
  AxisModel& a = axes[axis];
  if (a.coupling.kind != kind) return kNotReady;
  Release(a);
  a.brake = acceleration;
  a.settle = Settle::Out;
  a.state = kDiscrete;
  if (std::fabs(a.m.u) <= kEps) AtRest(a);
  return 0;
}

// The table's value where `travel` of the master falls: linear between
// entries, held at the ends, or wrapped round when periodic.
double Model::CamValue(const Coupling& c, double travel) const {
  const size_t n = c.table.size();
  if (n == 0) return 0;
  double u = travel / c.span;
  if (!std::isfinite(u)) u = 0;
  u = c.periodic ? u - std::floor(u) : std::fmin(std::fmax(u, 0.0), 1.0);
  const double at = u * static_cast<double>(n - 1);
  const size_t i = static_cast<size_t>(at);
  if (i + 1 >= n) return c.table[n - 1];
  return c.table[i] + (c.table[i + 1] - c.table[i]) * (at - static_cast<double>(i));
}

void Model::Follow(AxisModel& a, double dt) {
  Coupling& c = a.coupling;
  const double x0 = a.m.x, u0 = a.m.u;
  switch (c.kind) {
    case CouplingKind::Gear: {
      const AxisModel& m = axes[c.master];
      a.m.x = c.start + (m.m.x - c.masterStart) * c.ratio;
      a.m.u = CommandVelocity(m) * c.ratio;
      break;
    }
    case CouplingKind::Gantry: {
      const AxisModel& m = axes[c.master];
      a.m.x = m.m.x + c.offset;
      a.m.u = CommandVelocity(m);
      break;
    }
    case CouplingKind::Cam:
      a.m.x = c.start + c.scale * CamValue(c, axes[c.master].m.x - c.masterStart + a.camShift);
      a.m.u = dt > 0 ? (a.m.x - x0) / dt : u0;
      break;
    case CouplingKind::Tangent: {
      const GroupModel& g = groups[c.master];
      if (g.members.size() >= 2) {
        const double vx = CommandVelocity(axes[g.members[0]]);
        const double vy = CommandVelocity(axes[g.members[1]]);
        if (vx != 0 || vy != 0) a.m.x = std::atan2(vy, vx) * kDegreesPerRadian;
      }
      // The axis turns at once: it has no speed of its own.
      a.m.u = 0;
      break;
    }
    case CouplingKind::None:
      return;
  }
  // A ratio or a cam scale that carries the slave beyond the doubles holds
  // it where it was: the card never answers an infinite position.
  if (!std::isfinite(a.m.x)) {
    a.m.x = x0;
    a.m.u = 0;
  }
  if (!std::isfinite(a.m.u)) a.m.u = 0;
  const double before = std::fabs(u0), now = std::fabs(a.m.u);
  a.m.phase = now > before + kEps ? 1 : now < before - kEps ? 2 : 0;
}

void Model::Couple(double dt) {
  // Masters before their slaves: a slave waits for the slave it follows,
  // along a chain no longer than the axes (no loop can be formed).
  std::array<bool, kAxes> done{};
  for (int first = 0; first < kAxes; ++first) {
    int chain[kAxes];
    int depth = 0;
    for (int at = first; depth < kAxes && !done[at];) {
      AxisModel& a = axes[at];
      if (a.coupling.kind != CouplingKind::None && a.group >= 0) {
        // A slave taken into a group moves with the group.
        a.coupling = Coupling{};
        if (a.state == kSynchronized) a.state = kStandstill;
      }
      if (a.coupling.kind == CouplingKind::None) {
        done[at] = true;
        break;
      }
      chain[depth++] = at;
      if (a.coupling.kind == CouplingKind::Tangent) break;
      at = a.coupling.master;
    }
    // The chain's far end first.
    while (depth > 0) {
      int at = chain[--depth];
      if (done[at]) continue;
      Follow(axes[at], dt);
      done[at] = true;
    }
  }
  for (int i = 0; i < kAxes; ++i) {
    const AxisModel& s = axes[i];
    if (s.coupling.kind != CouplingKind::Gantry) continue;
    const int master = s.coupling.master;
    const AxisModel& m = axes[master];
    if (!s.gantryCheck && !m.gantryCheck) continue;
    const double limit = s.gantryCheck ? s.gantryMaxDiff : m.gantryMaxDiff;
    const double apart = ActualPosition(s) - ActualPosition(m) - s.coupling.offset;
    if (std::fabs(apart) > limit + kEps) {
      ForceErrorStop(master, kGantryErrorCode);
      ForceErrorStop(i, kGantryErrorCode);
    }
  }
}

}  // namespace cardsim::motion::detail
