// Group moves of the firmware stand-in: lines (56, 462, 466, 532), velocity
// moves (189, 506), arcs and helices (57, 534), dwells (63, 494), outputs
// and blending syncs that pass in order (97, 98, 172, 495); the tabled
// profiles are in motion_table_commands.cpp. Every move queues behind the
// group's others. A line given by its time (seconds) arrives within it.
#include <cmath>
#include <numbers>

#include "motion_model.h"

namespace cardsim::motion::detail {
namespace {

constexpr double kRadiusMin = 1e-9;

int32_t Queue(Model& m, uint16_t group, Move mv) {
  if (group >= kGroups) return kBadNumber;
  MoveRequest req;
  req.move = std::move(mv);
  req.bufferMode = 1;
  uint32_t id = 0;
  return m.GroupMove(group, req, &id);
}

size_t Members(const Model& m, uint16_t group) { return group < kGroups ? m.groups[group].members.size() : 0; }

bool Finite(const std::vector<double>& v) {
  for (double d : v) {
    if (!std::isfinite(d)) return false;
  }
  return true;
}

std::vector<double> Doubles(const uint8_t* p, uint32_t at, size_t n) {
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = Get<double>(p, static_cast<uint32_t>(at + 8 * i));
  return out;
}

// A line: its ends, and its velocity or its time.
int32_t Line(Model& m, uint16_t group, bool absolute, std::vector<double> ends, double velocity, double time) {
  if (!Finite(ends) || !std::isfinite(velocity) || !std::isfinite(time)) return kBadValue;
  if (!(velocity > 0) && !(time > 0)) return kBadValue;
  Move mv;
  mv.kind = MoveKind::Path;
  mv.absolute = absolute;
  mv.ends = std::move(ends);
  mv.velocity = velocity > 0 ? velocity : 0;
  mv.value = velocity > 0 ? 0 : time * 1000.0;
  return Queue(m, group, std::move(mv));
}

// 56: the profile chooses velocity (0, 4, 7), time (1, 2, 5, 6) or the P2P velocity (3).
int32_t LongLine(Model& m, CommandCall& call) {
  const uint16_t group = Get<uint16_t>(call.params, 0);
  const uint8_t profile = call.params[581];
  const bool absolute = call.params[580] != 0;
  auto ends = Doubles(call.params, 44, Members(m, group));
  const double velocity = Get<double>(call.params, 600);
  const double time = Get<double>(call.params, 608);
  if (call.code == 462) return Line(m, group, absolute, std::move(ends), 0, time);
  switch (profile) {
    case 0:
    case 7:
      return Line(m, group, absolute, std::move(ends), velocity, 0);
    case 3:
      return Line(m, group, absolute, std::move(ends), kDefaultP2PVelocity, 0);
    case 4:
      return Line(m, group, absolute, std::move(ends), velocity, time);
    case 1:
    case 2:
    case 5:
    case 6:
      return Line(m, group, absolute, std::move(ends), 0, time);
    default:
      return kBadValue;
  }
}

// 466 and 532: 20 + 8n bytes.
int32_t SizedLine(Model& m, CommandCall& call) {
  const uint16_t group = Get<uint16_t>(call.params, 0);
  const bool absolute = call.params[2] != 0;
  const double velocity = call.code == 466 && call.params[3] == 0 ? Get<double>(call.params, 4) : 0.0;
  return Line(m, group, absolute, Doubles(call.params, 20, Members(m, group)), velocity, Get<double>(call.params, 12));
}

// 189 (velocities at 44) and 506 (at 4): until stopped or followed.
int32_t Velocity(Model& m, CommandCall& call) {
  const uint16_t group = Get<uint16_t>(call.params, 0);
  Move mv;
  mv.kind = MoveKind::GroupVelocity;
  mv.ends = Doubles(call.params, call.code == 189 ? 44 : 4, Members(m, group));
  if (!Finite(mv.ends)) return kBadValue;
  const int32_t r = Queue(m, group, std::move(mv));
  if (r == 0 && call.code == 189) {
    Put<int32_t>(call.reply, 0, 0);
    call.replyBytes = 4;
  }
  return r;
}

// 57 (the long block) and 534 (88 bytes): centre, normal, mode, kind,
// dimension, angle in degrees, height, velocity.
int32_t Arc(Model& m, CommandCall& call) {
  struct At {
    uint32_t centre, normal, mode, dimension, angle, height, velocity;
  };
  const At at = call.code == 57 ? At{44, 556, 580, 583, 584, 592, 600} : At{4, 28, 52, 54, 56, 64, 72};
  const uint16_t group = Get<uint16_t>(call.params, 0);
  if (group >= kGroups) return kBadNumber;
  Move mv;
  mv.kind = MoveKind::Arc;
  mv.absolute = call.params[at.mode] != 0;
  ArcPath& arc = mv.arc;
  arc.plane = call.params[at.dimension] != 3;
  const auto centre = Doubles(call.params, at.centre, 3);
  const auto normal = Doubles(call.params, at.normal, 3);
  const double degrees = Get<double>(call.params, at.angle);
  arc.height = Get<double>(call.params, at.height);
  mv.velocity = Get<double>(call.params, at.velocity);
  if (!Finite(centre) || !Finite(normal) || !std::isfinite(degrees) || !std::isfinite(arc.height) ||
      !std::isfinite(mv.velocity) || !(mv.velocity > 0)) {
    return kBadValue;
  }
  const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  if (!(len > 0) || Members(m, group) < (arc.plane ? 2u : 3u)) return kBadValue;
  for (int i = 0; i < 3; ++i) {
    arc.centre[i] = centre[i];
    arc.normal[i] = arc.plane ? (i == 2 ? 1.0 : 0.0) : normal[i] / len;
  }
  arc.angle = degrees * std::numbers::pi / 180.0;
  // The radius about the centre from where the group will start: known for
  // a relative centre, and for an absolute one when nothing runs before it.
  const GroupModel& g = m.groups[group];
  double r2 = 0;
  for (int i = 0; i < (arc.plane ? 2 : 3); ++i) {
    const double from = mv.absolute ? m.axes[g.members[i]].m.x - centre[i] : -centre[i];
    r2 += from * from;
  }
  if ((!mv.absolute || g.queue.empty()) && std::sqrt(r2) <= kRadiusMin) return kBadValue;
  return Queue(m, group, std::move(mv));
}

// 63 (u32 at 40) and 494 (u32 at 8): a wait of that many milliseconds.
int32_t Dwell(Model& m, CommandCall& call) {
  Move mv;
  mv.kind = MoveKind::Wait;
  mv.value = Get<uint32_t>(call.params, call.code == 63 ? 40 : 8);
  return Queue(m, Get<uint16_t>(call.params, 0), std::move(mv));
}

int32_t Marker(Model& m, CommandCall& call) {
  Move mv;
  mv.kind = MoveKind::Marker;
  return Queue(m, Get<uint16_t>(call.params, 0), std::move(mv));
}

struct Registrations {
  Registrations() {
    RegisterCommand(56, ModelCommand<LongLine>);
    RegisterCommand(462, ModelCommand<LongLine>);
    RegisterCommand(466, ModelCommand<SizedLine>);
    RegisterCommand(532, ModelCommand<SizedLine>);
    RegisterCommand(189, ModelCommand<Velocity>);
    RegisterCommand(506, ModelCommand<Velocity>);
    RegisterCommand(57, ModelCommand<Arc>);
    RegisterCommand(534, ModelCommand<Arc>);
    RegisterCommand(63, ModelCommand<Dwell>);
    RegisterCommand(494, ModelCommand<Dwell>);
    for (int32_t code : {97, 98, 172, 495}) RegisterCommand(code, ModelCommand<Marker>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::motion::detail
