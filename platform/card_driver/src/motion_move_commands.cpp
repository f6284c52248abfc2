// Moves and stops of one axis on the firmware stand-in: homing, reset,
// stops and halt, position, velocity and torque moves, superimposed moves,
// couplings, the advanced moves and the CiA 402 profiles.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "motion_model.h"
#include "motion_params.h"

namespace cardsim::motion::detail {
namespace {

// Turns motion command blocks into calls on the axis and group model. Each handler reads its
// fields from call.params at fixed byte offsets, refuses bad values with an error code, and then
// passes a Move, a Coupling or plain numbers to the Model. Single-axis moves go through
// PositionMove or HoldingMove and then Aborting, while group moves fill a MoveRequest and call
// GroupMove. Handlers that index the model's arrays themselves check the axis, group or table
// number first. A static object at the end binds the handlers to their command codes while the
// program loads.
bool Finite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

uint16_t AxisOf(const CommandCall& call) { return Get<uint16_t>(call.params, 0); }
double F64(const CommandCall& call, uint32_t at) { return Get<double>(call.params, at); }

// A move that aborts whatever the axis does.
int32_t Aborting(Model& m, uint16_t axis, Move move) {
  MoveRequest req;
  req.move = std::move(move);
  uint32_t id = 0;
  return m.AxisMove(axis, req, &id);
}

int32_t PositionMove(Model& m, uint16_t axis, bool absolute, double value, double velocity, double acc = 0,
                     double dec = 0) {
  // Written as !(velocity > 0), so zero and negative speeds are refused together with NaN;
  // infinity is caught by Finite.
  if (!Finite({value, velocity, acc, dec}) || !(velocity > 0)) return kBadValue;
  Move mv;
  mv.kind = MoveKind::Position;
  mv.absolute = absolute;
  mv.value = value;
  mv.velocity = velocity;
  // Zero or a negative rate is stored as 0, which leaves the rate to the model; an acc of -5 is
  // therefore not an error.
  mv.acc = acc > 0 ? acc : 0;
  mv.dec = dec > 0 ? dec : 0;
  return Aborting(m, axis, mv);
}

// Unlike PositionMove, this puts no sign rule on the value: a zero or negative velocity or torque
// is passed on, and only NaN and infinity are refused.
int32_t HoldingMove(Model& m, uint16_t axis, MoveKind kind, double value, double acc = 0, double dec = 0) {
  if (!Finite({value, acc, dec})) return kBadValue;
  Move mv;
  mv.kind = kind;
  mv.value = value;
  mv.acc = acc > 0 ? acc : 0;
  mv.dec = dec > 0 ? dec : 0;
  return Aborting(m, axis, mv);
}

// ---- homing, reset, stops ----

// 35, 186, 440: homing to the axis's kept home offset at its kept home speed.
int32_t Home(Model& m, CommandCall& call) {
  uint16_t axis = AxisOf(call);
  if (axis >= kAxes) return kBadNumber;
  HomeSettings kept = KeptHome(call.card, axis);
  Move home;
  home.kind = MoveKind::Home;
  home.value = std::isfinite(kept.offset) ? kept.offset : 0.0;
  // An axis whose home speeds were never set reads 0 here, so it homes at kDefaultHomingVelocity
  // instead of with a speed of 0.
  home.velocity = std::isfinite(kept.speedSwitch) && kept.speedSwitch > 0 ? kept.speedSwitch : kDefaultHomingVelocity;
  return m.Home(axis, home);
}
int32_t ErrorReset(Model& m, CommandCall& call) { return m.ErrorReset(AxisOf(call)); }
int32_t Stop(Model& m, CommandCall& call) { return m.StopAxis(AxisOf(call), false, true); }
int32_t QuickStop(Model& m, CommandCall& call) { return m.StopAxis(AxisOf(call), true, true); }
int32_t Halt(Model& m, CommandCall& call) { return m.Halt(AxisOf(call)); }
// Answers success without touching the model or reading the block.
int32_t Accepted(Model&, CommandCall&) { return 0; }

// ---- position, velocity, torque ----

int32_t MoveAbs(Model& m, CommandCall& call) { return PositionMove(m, AxisOf(call), true, F64(call, 16), F64(call, 32)); }
int32_t MoveRel(Model& m, CommandCall& call) { return PositionMove(m, AxisOf(call), false, F64(call, 16), F64(call, 32)); }

// The block carries no speed for these moves. It comes from the axis's p2pVelocity, so the axis
// number has to be checked before the lookup, and PositionMove still refuses a stored speed that
// is not above 0.
int32_t P2P(Model& m, CommandCall& call, bool absolute) {
  uint16_t axis = AxisOf(call);
  if (axis >= kAxes) return kBadNumber;
  return PositionMove(m, axis, absolute, F64(call, 16), m.axes[axis].p2pVelocity);
}
int32_t MoveAbsP2P(Model& m, CommandCall& call) { return P2P(m, call, true); }
int32_t MoveRelP2P(Model& m, CommandCall& call) { return P2P(m, call, false); }

int32_t ChangePos(Model& m, CommandCall& call) {
  if (!std::isfinite(F64(call, 16))) return kBadValue;
  return m.ChangePosition(AxisOf(call), F64(call, 16));
}
// Only NaN and infinity are refused here; zero and negative speeds are left for ChangeVelocity to
// judge.
int32_t ChangeVel(Model& m, CommandCall& call) {
  if (!std::isfinite(F64(call, 32))) return kBadValue;
  return m.ChangeVelocity(AxisOf(call), F64(call, 32));
}

// 41, 79, 446, 464: the velocity at 32.
int32_t MoveVel(Model& m, CommandCall& call) { return HoldingMove(m, AxisOf(call), MoveKind::Velocity, F64(call, 32)); }
// 266, 447: the torque at 16.
int32_t MoveTor(Model& m, CommandCall& call) { return HoldingMove(m, AxisOf(call), MoveKind::Torque, F64(call, 16)); }

int32_t Superimposed(Model& m, CommandCall& call) {
  double distance = F64(call, 16), velocity = F64(call, 32);
  // The distance may have either sign, but the velocity must be above 0.
  if (!Finite({distance, velocity}) || !(velocity > 0)) return kBadValue;
  return m.Superimpose(AxisOf(call), distance, velocity);
}
int32_t HaltSuperimposed(Model& m, CommandCall& call) { return m.HaltSuperimposed(AxisOf(call)); }

// ---- couplings: the master at 2, the slave at 0 ----

uint16_t MasterOf(const CommandCall& call) { return Get<uint16_t>(call.params, 2); }

int32_t GearIn(Model& m, CommandCall& call) {
  int32_t a = Get<int32_t>(call.params, 8), b = Get<int32_t>(call.params, 12);
  if (b == 0) return kBadValue;
  Coupling c;
  c.kind = CouplingKind::Gear;
  // Both terms are cast before dividing to keep the fraction: 1 over 4 gives 0.25, where integer
  // division would give 0. A negative term gives a negative ratio, such as 3 over -2 giving -1.5.
  c.ratio = static_cast<double>(a) / static_cast<double>(b);
  return m.Engage(MasterOf(call), AxisOf(call), c);
}

int32_t CamIn(Model& m, CommandCall& call) {
  uint16_t table = Get<uint16_t>(call.params, 4);
  double span = F64(call, 16), scale = F64(call, 24);
  // This check must come before the next line, which indexes camTables with the same number.
  if (table >= kCamTables) return kBadNumber;
  if (!Finite({span, scale}) || span == 0 || m.camTables[table].empty()) return kBadValue;
  Coupling c;
  c.kind = CouplingKind::Cam;
  c.span = span;
  c.scale = scale;
  // Exactly 1 means periodic; any other value, 2 included, does not.
  c.periodic = Get<uint16_t>(call.params, 6) == 1;
  c.table = m.camTables[table];
  return m.Engage(MasterOf(call), AxisOf(call), c);
}

// The coupling carries only its kind; the allowed difference and its check are axis fields set by
// GantryMaxDiff and GantryMaxDiffStatus.
int32_t GantryIn(Model& m, CommandCall& call) {
  Coupling c;
  c.kind = CouplingKind::Gantry;
  return m.Engage(MasterOf(call), AxisOf(call), c);
}

// 154: the group at 4.
int32_t TangentIn(Model& m, CommandCall& call) {
  if (!Finite({F64(call, 16), F64(call, 32)})) return kBadValue;
  Coupling c;
  c.kind = CouplingKind::Tangent;
  return m.Engage(Get<uint16_t>(call.params, 4), AxisOf(call), c);
}

int32_t GearOut(Model& m, CommandCall& call) { return m.Disengage(AxisOf(call), CouplingKind::Gear); }
int32_t CamOut(Model& m, CommandCall& call) { return m.Disengage(AxisOf(call), CouplingKind::Cam); }
int32_t GantryOut(Model& m, CommandCall& call) { return m.Disengage(AxisOf(call), CouplingKind::Gantry); }
int32_t TangentOut(Model& m, CommandCall& call) { return m.Disengage(AxisOf(call), CouplingKind::Tangent); }

// Settings of one axis that take a finite double at 16.
template <double AxisModel::*Field>
int32_t SetDouble(Model& m, CommandCall& call) {
  uint16_t axis = AxisOf(call);
  double v = F64(call, 16);
  if (axis >= kAxes) return kBadNumber;
  if (!std::isfinite(v)) return kBadValue;
  m.axes[axis].*Field = v;
  return 0;
}

int32_t GantryMaxDiff(Model& m, CommandCall& call) {
  // Refuses negative values and NaN; infinity passes this test and is refused by SetDouble.
  if (!(F64(call, 16) >= 0)) return kBadValue;
  return SetDouble<&AxisModel::gantryMaxDiff>(m, call);
}

int32_t GantryMaxDiffStatus(Model& m, CommandCall& call) {
  uint16_t axis = AxisOf(call);
  if (axis >= kAxes) return kBadNumber;
  m.axes[axis].gantryCheck = Get<uint16_t>(call.params, 4) != 0;
  return 0;
}

// 325, 454: gains the model keeps no use for, checked all the same.
int32_t GantryGains(Model& m, CommandCall& call) {
  if (AxisOf(call) >= kAxes) return kBadNumber;
  // Code 325 carries three doubles, at 16, 24 and 32; code 454 carries one, at 16.
  uint32_t last = call.code == 325 ? 32 : 16;
  for (uint32_t at = 16; at <= last; at += 8) {
    if (!std::isfinite(F64(call, at))) return kBadValue;
  }
  (void)m;
  return 0;
}

// ---- advanced moves ----

// 276: rates; kind 1 a group line over the group's members.
int32_t AdvMove(Model& m, CommandCall& call) {
  const uint8_t* p = call.params;
  uint16_t number = Get<uint16_t>(p, 0);
  bool absolute = p[516] != 0;
  double vMax = Get<double>(p, 528), acc = Get<double>(p, 544), dec = Get<double>(p, 552);
  // For any kind but 1 the number is an axis and the first target, at 4, is its position.
  if (p[2] != 1) return PositionMove(m, number, absolute, Get<double>(p, 4), vMax, acc, dec);
  if (number >= kGroups) return kBadNumber;
  MoveRequest req;
  req.move.kind = MoveKind::Path;
  req.move.absolute = absolute;
  req.move.velocity = vMax;
  req.move.acc = acc > 0 ? acc : 0;
  req.move.dec = dec > 0 ? dec : 0;
  for (size_t i = 0; i < m.groups[number].members.size(); ++i) {
    // Targets lie 8 bytes apart from 4, so member 2 is read at 20. The space up to the flag at 516
    // holds 64 of them.
    req.move.ends.push_back(Get<double>(p, static_cast<uint32_t>(4 + 8 * i)));
  }
  for (double v : req.move.ends) {
    if (!std::isfinite(v)) return kBadValue;
  }
  if (!Finite({vMax, acc, dec}) || !(vMax > 0)) return kBadValue;
  uint32_t id = 0;
  return m.GroupMove(number, req, &id);
}

// The rate that changes the speed by `dv` in `time`; 0 (the model's) for no time.
double TimeToRate(double dv, double time) { return time > 0 ? std::fabs(dv) / time : 0; }

// 467: times when the flag at 44 is set; the targets from 48, as many as sent.
int32_t AdvMoveEx(Model& m, CommandCall& call) {
  const uint8_t* p = call.params;
  uint16_t number = Get<uint16_t>(p, 0);
  bool absolute = p[3] != 0;
  double vStart = Get<double>(p, 4), vMax = Get<double>(p, 12), vEnd = Get<double>(p, 20);
  double acc = Get<double>(p, 28), dec = Get<double>(p, 36);
  if (!Finite({vStart, vMax, vEnd, acc, dec})) return kBadValue;
  if (Get<uint16_t>(p, 44) != 0) {
    // With vStart 0, vMax 100 and a time of 0.5 the rate is 200. Equal speeds give 0, which again
    // means the model's own rate. The start and end speeds serve only this conversion and are not
    // part of the move.
    acc = TimeToRate(vMax - vStart, acc);
    dec = TimeToRate(vMax - vEnd, dec);
  }
  if (p[2] != 1) return PositionMove(m, number, absolute, Get<double>(p, 48), vMax, acc, dec);
  if (number >= kGroups) return kBadNumber;
  if (!(vMax > 0)) return kBadValue;
  MoveRequest req;
  req.move.kind = MoveKind::Path;
  req.move.absolute = absolute;
  req.move.velocity = vMax;
  req.move.acc = acc;
  req.move.dec = dec;
  // The test keeps the unsigned subtraction from wrapping on short blocks. With 80 bytes, 32
  // remain after the header, so 4 targets were sent; a trailing partial double is dropped.
  size_t sent = call.paramBytes > 48 ? (call.paramBytes - 48) / 8 : 0;
  // Extra targets are ignored: 4 sent to a group of 3 members gives 3 ends. With fewer sent, the
  // list stays short and GroupMove receives it that way.
  size_t n = std::min(sent, m.groups[number].members.size());
  for (size_t i = 0; i < n; ++i) {
    double v = Get<double>(p, static_cast<uint32_t>(48 + 8 * i));
    if (!std::isfinite(v)) return kBadValue;
    req.move.ends.push_back(v);
  }
  uint32_t id = 0;
  return m.GroupMove(number, req, &id);
}

// 289: the mode byte at 2: 1 profile position, 3 profile velocity, 4 profile torque.
int32_t CiA402(Model& m, CommandCall& call) {
  uint16_t axis = AxisOf(call);
  switch (call.params[2]) {
    case 1:
      return PositionMove(m, axis, true, F64(call, 4), F64(call, 16), F64(call, 24), F64(call, 32));
    case 3:
      return HoldingMove(m, axis, MoveKind::Velocity, F64(call, 16), F64(call, 24), F64(call, 32));
    case 4:
      return HoldingMove(m, axis, MoveKind::Torque, F64(call, 4));
    default:
      return kBadNumber;
  }
}

// The constructor runs during static initialization, whose order across source files is not fixed,
// so RegisterCommand must work before other files' globals are ready. A new handler takes effect
// only once it is listed here.
struct Registrations {
  Registrations() {
    RegisterCommand(35, ModelCommand<Home>);
    RegisterCommand(186, ModelCommand<Home>);
    RegisterCommand(440, ModelCommand<Home>);
    RegisterCommand(36, ModelCommand<ErrorReset>);
    RegisterCommand(37, ModelCommand<Stop>);
    RegisterCommand(38, ModelCommand<QuickStop>);
    RegisterCommand(116, ModelCommand<Halt>);
    RegisterCommand(449, ModelCommand<Accepted>);
    RegisterCommand(39, ModelCommand<MoveAbs>);
    RegisterCommand(40, ModelCommand<MoveRel>);
    RegisterCommand(260, ModelCommand<MoveAbsP2P>);
    RegisterCommand(261, ModelCommand<MoveRelP2P>);
    RegisterCommand(70, ModelCommand<ChangePos>);
    RegisterCommand(71, ModelCommand<ChangeVel>);
    for (int32_t code : {41, 79, 446, 464}) RegisterCommand(code, ModelCommand<MoveVel>);
    for (int32_t code : {266, 447}) RegisterCommand(code, ModelCommand<MoveTor>);
    RegisterCommand(177, ModelCommand<Superimposed>);
    RegisterCommand(178, ModelCommand<HaltSuperimposed>);
    RegisterCommand(42, ModelCommand<GearIn>);
    RegisterCommand(448, ModelCommand<GearIn>);
    RegisterCommand(43, ModelCommand<GearOut>);
    RegisterCommand(84, ModelCommand<CamIn>);
    RegisterCommand(85, ModelCommand<CamOut>);
    RegisterCommand(162, ModelCommand<SetDouble<&AxisModel::camShift>>);
    RegisterCommand(161, ModelCommand<GantryIn>);
    RegisterCommand(442, ModelCommand<GantryOut>);
    RegisterCommand(163, ModelCommand<GantryMaxDiff>);
    RegisterCommand(164, ModelCommand<GantryMaxDiffStatus>);
    RegisterCommand(325, ModelCommand<GantryGains>);
    RegisterCommand(454, ModelCommand<GantryGains>);
    RegisterCommand(154, ModelCommand<TangentIn>);
    RegisterCommand(445, ModelCommand<TangentOut>);
    RegisterCommand(276, ModelCommand<AdvMove>);
    RegisterCommand(467, ModelCommand<AdvMoveEx>);
    RegisterCommand(289, ModelCommand<CiA402>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::motion::detail
