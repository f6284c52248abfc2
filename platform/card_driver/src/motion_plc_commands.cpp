// Motion commands of the firmware stand-in that the motion blocks use: the
// stop families (112, 114), the move record (115) and its compact forms
// (514-521), the state query (173) and the operation task (538, 539).
#include <cmath>

#include "motion_model.h"
#include "motion_params.h"

namespace cardsim::motion::detail {
namespace {

// The fields of a move, wherever the record keeps them.
struct MoveFields {
  // Selects the case in Queue: 0 position, 1 home, 2 velocity, 3 axis buffer limit, 4 to 7 group
  // path, 8 group buffer limit.
  uint16_t kind = 0;
  // An axis for kinds 0 to 3, a group for kinds 4 to 8.
  uint16_t number = 0;
  uint8_t bufferMode = 0;
  bool absolute = true;
  double position = 0;
  double velocity = 0;
  double profile[3] = {};
  uint32_t homeOption = 0;
  uint32_t limit = 0;
  // One end position per group member. The decoders size it from the model, so Queue needs to know
  // nothing of the record it came from.
  std::vector<double> ends;
};

// An empty list passes.
bool Finite(const std::vector<double>& v) {
  for (double d : v) {
    if (!std::isfinite(d)) return false;
  }
  return true;
}

// Reads n doubles in a row without a bound of its own; the caller must cap n to what the record
// holds.
std::vector<double> Doubles(const uint8_t* p, uint32_t offset, size_t n) {
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = Get<double>(p, static_cast<uint32_t>(offset + 8 * i));
  return out;
}

// A group number out of range counts as no members, so a record can be decoded before its number
// has been checked.
size_t MemberCount(const Model& m, uint16_t group) { return group < kGroups ? m.groups[group].members.size() : 0; }

// Where a record keeps the fields every move of it has: the move record,
// the compact axis move and line, the compact circle and helix.
struct Layout {
  // Byte offsets into the parameter block, not the values themselves.
  uint32_t number, bufferMode, absolute, velocity;
};
constexpr Layout kRecordLayout{2, 5, 520, 524};
constexpr Layout kCompactLayout{0, 3, 4, 8};
constexpr Layout kArcLayout{2, 5, 6, 8};

// Reads the velocity for every kind, even where the record uses those bytes otherwise: in a home
// record offset 524 is also the first profile value.
MoveFields Common(const uint8_t* p, uint16_t kind, const Layout& at) {
  MoveFields f;
  f.kind = kind;
  f.number = Get<uint16_t>(p, at.number);
  f.bufferMode = p[at.bufferMode];
  f.absolute = p[at.absolute] != 0;
  f.velocity = Get<double>(p, at.velocity);
  return f;
}

// Checks the numbers before the model is called, then maps the fields onto a model call. Kinds
// that end in a break share the id reply at the bottom; home and the buffer limits return the
// model's result directly and answer no id.
int32_t Queue(Model& m, const MoveFields& f, CommandCall& call, bool withId) {
  MoveRequest req;
  req.bufferMode = f.bufferMode;
  req.move.absolute = f.absolute;
  req.move.velocity = f.velocity;
  uint32_t id = 0;
  int32_t r;
  switch (f.kind) {
    case 0:
      if (!std::isfinite(f.position) || !std::isfinite(f.velocity) || !(f.velocity > 0)) return kBadValue;
      req.move.kind = MoveKind::Position;
      req.move.value = f.position;
      r = m.AxisMove(f.number, req, &id);
      break;
    case 1: {
      if (!std::isfinite(f.position)) return kBadValue;
      Move home;
      home.kind = MoveKind::Home;
      home.value = f.position;
      home.homeOption = f.homeOption;
      // A home record that names no speed homes at the axis's kept home speed.
      double kept = KeptHome(call.card, f.number).speedSwitch;
      // A profile speed of 5 is used as it is; with 0 there and a kept speed of 2.5 the axis homes
      // at 2.5; with neither positive and finite, the default applies.
      home.velocity = std::isfinite(f.profile[0]) && f.profile[0] > 0 ? f.profile[0]
                      : std::isfinite(kept) && kept > 0                ? kept
                                                                       : kDefaultHomingVelocity;
      return m.Home(f.number, home);
    }
    case 2:
      // Unlike a position move, zero and negative speeds pass here, since the sign can carry the
      // direction.
      if (!std::isfinite(f.velocity)) return kBadValue;
      // Overrides whatever buffer mode the record carried.
      req.bufferMode = 0;
      req.move.kind = MoveKind::Velocity;
      req.move.value = f.velocity;
      r = m.AxisMove(f.number, req, &id);
      break;
    case 3:
      return m.SetAxisBufferLimit(f.number, f.limit);
    case 4:
    case 5:
    case 6:
    case 7:
      if (!Finite(f.ends) || !std::isfinite(f.velocity) || !(f.velocity > 0)) return kBadValue;
      req.move.kind = MoveKind::Path;
      req.move.ends = f.ends;
      r = m.GroupMove(f.number, req, &id);
      break;
    case 8:
      return m.SetGroupBufferLimit(f.number, f.limit);
    default:
      return kBadNumber;
  }
  // The id is written only after the model accepted the move, so a refusal leaves the reply
  // untouched.
  if (r == 0 && withId) {
    Put<uint32_t>(call.reply, 0, id);
    call.replyBytes = 4;
  }
  return r;
}

// 115: the 612-byte move record.
int32_t MoveRecord(Model& m, CommandCall& call) {
  const uint8_t* p = call.params;
  MoveFields f = Common(p, Get<uint16_t>(p, 0), kRecordLayout);
  switch (f.kind) {
    case 0:
      f.position = Get<double>(p, 8);
      break;
    case 1:
      f.position = Get<double>(p, 8);
      f.profile[0] = Get<double>(p, 524);
      f.profile[1] = Get<double>(p, 532);
      f.profile[2] = Get<double>(p, 540);
      f.homeOption = Get<uint32_t>(p, 556);
      break;
    case 3:
    case 8:
      f.limit = Get<uint32_t>(p, 552);
      break;
    case 4:
    case 5:
      // 64 members would fill bytes 8 to 519, ending right before the absolute flag at 520.
      f.ends = Doubles(p, 8, MemberCount(m, f.number));
      break;
    case 6:
    case 7:
      // Three doubles from 588 end at 612, the length of the record, so the cap keeps larger
      // groups from reading past it.
      f.ends = Doubles(p, 588, std::min<size_t>(3, MemberCount(m, f.number)));
      break;
  }
  // Kinds missing from the switch above still come here: 2 needs only the velocity Common has
  // read, and unknown ones are refused by Queue.
  return Queue(m, f, call, f.kind != 1 && f.kind != 3 && f.kind != 8);
}

// 514-521: the compact records.
int32_t AxisMoveEx(Model& m, CommandCall& call) {
  MoveFields f = Common(call.params, 0, kCompactLayout);
  f.position = Get<double>(call.params, 20);
  return Queue(m, f, call, true);
}

int32_t AxisBufferLimitEx(Model& m, CommandCall& call) {
  return m.SetAxisBufferLimit(Get<uint16_t>(call.params, 0), Get<uint32_t>(call.params, 8));
}

int32_t AxisVelocityEx(Model& m, CommandCall& call) {
  // Filled by hand because this record is read only for its number and velocity; the other fields
  // keep their defaults.
  MoveFields f;
  f.kind = 2;
  f.number = Get<uint16_t>(call.params, 0);
  f.velocity = Get<double>(call.params, 8);
  return Queue(m, f, call, true);
}

int32_t AxisHomeEx(Model& m, CommandCall& call) {
  const uint8_t* p = call.params;
  MoveFields f;
  f.kind = 1;
  f.number = Get<uint16_t>(p, 0);
  f.homeOption = Get<uint32_t>(p, 4);
  // The profile takes bytes 8 to 31, so the home position follows at 32.
  for (int i = 0; i < 3; ++i) f.profile[i] = Get<double>(p, static_cast<uint32_t>(8 + 8 * i));
  f.position = Get<double>(p, 32);
  return Queue(m, f, call, false);
}

int32_t GroupBufferLimitEx(Model& m, CommandCall& call) {
  return m.SetGroupBufferLimit(Get<uint16_t>(call.params, 0), Get<uint32_t>(call.params, 8));
}

// 519-521: the end positions follow the common fields; a helix takes at most three.
int32_t GroupEx(Model& m, CommandCall& call, uint16_t kind, const Layout& at, uint32_t endsAt, size_t maxEnds) {
  MoveFields f = Common(call.params, kind, at);
  // For a helix in a group of five, maxEnds is 3 and bytes 72 to 95 are read; a group of two reads
  // only 72 to 87.
  f.ends = Doubles(call.params, endsAt, std::min(maxEnds, MemberCount(m, f.number)));
  return Queue(m, f, call, true);
}

int32_t GroupLineEx(Model& m, CommandCall& call) { return GroupEx(m, call, 4, kCompactLayout, 20, kAxes); }

int32_t GroupCircleEx(Model& m, CommandCall& call) { return GroupEx(m, call, 5, kArcLayout, 72, kAxes); }

int32_t GroupHelixEx(Model& m, CommandCall& call) {
  // Only a 7 at offset 0 keeps its kind; any other value becomes 6. Queue treats both alike.
  return GroupEx(m, call, Get<uint16_t>(call.params, 0) == 7 ? 7 : 6, kArcLayout, 72, 3);
}

// 112: stop family of an axis; sub-operation 3 answers the stop-done flag in reply byte 3.
int32_t AxisStop(Model& m, CommandCall& call) {
  uint8_t done = 0;
  uint8_t sub = call.params[2];
  int32_t r = m.AxisStop(Get<uint16_t>(call.params, 0), sub, &done);
  if (r == 0 && sub == 3) {
    call.reply[3] = done;
    call.replyBytes = 4;
  }
  return r;
}

// 114: stop family of a group.
int32_t GroupStop(Model& m, CommandCall& call) {
  uint8_t sub = call.params[2];
  // Refused before the model is called, because a group stop has no done flag to answer.
  if (sub == 3) return kBadNumber;
  return m.GroupStop(Get<uint16_t>(call.params, 0), sub);
}

// 173: the state query; the reply takes the query's 24 bytes.
int32_t StateQuery(Model& m, CommandCall& call) {
  uint16_t query = Get<uint16_t>(call.params, 0);
  uint16_t n = Get<uint16_t>(call.params, 2);
  uint32_t id = Get<uint32_t>(call.params, 4);
  uint8_t* r = call.reply;
  // Echoes the query, number and id ahead of the answer. This happens before the checks, but the
  // reply length is set only on success.
  for (int i = 0; i < 8; ++i) r[i] = call.params[i];
  // Queries 0, 1, 2 and 6 number an axis, while 3, 4 and 5 number a group; the range check below
  // depends on this split.
  bool axisQuery = query == 0 || query == 1 || query == 2 || query == 6;
  if (query > 6) return kBadNumber;
  if (axisQuery ? n >= kAxes : n >= kGroups) return kBadNumber;
  switch (query) {
    case 0: {
      const AxisModel& a = m.axes[n];
      Put<int32_t>(r, 8, a.state);
      // The error is shown only while the axis is in error stop; in other states the answer is 0
      // even if a.error holds a value.
      Put<int32_t>(r, 12, a.state == kErrorStop ? a.error : 0);
      Put<uint16_t>(r, 16, 0);
      break;
    }
    case 1:
    case 3: {
      int32_t state = 0;
      if (int32_t e = m.CommandState(query == 3, n, id, &state)) return e;
      Put<int32_t>(r, 8, state);
      break;
    }
    case 2: {
      const AxisModel& a = m.axes[n];
      uint32_t bits = 0;
      // Bits add up independently: a mapped axis that is homing with a.m.u at zero and no stop
      // done answers 1 + 16 + 64 = 81. An axis in error stop also sets bit 0, since that is not
      // the disabled state.
      if (a.state != kDisabled) bits |= 1u << 0;
      if (std::fabs(a.m.u) > 0) bits |= 1u << 1;
      if (a.state == kErrorStop) bits |= 1u << 2;
      if (a.state == kStopping) bits |= 1u << 3;
      if (a.state == kHoming) bits |= 1u << 4;
      if (a.stopDone) bits |= 1u << 5;
      if (a.mapped) bits |= 1u << 6;
      Put<uint32_t>(r, 8, bits);
      Put<int16_t>(r, 16, static_cast<int16_t>(a.mapped ? m.masterState : 0));
      Put<uint16_t>(r, 18, a.slave);
      Put<uint16_t>(r, 20, a.subAxis > 0 ? 2 : 1);
      break;
    }
    case 4: {
      const GroupModel& g = m.groups[n];
      // A group counts as on only if it has members and none of them is disabled; an empty group
      // answers 0.
      int32_t on = g.members.empty() ? 0 : 1;
      for (int ax : g.members) {
        if (m.axes[ax].state == kDisabled) on = 0;
      }
      Put<int32_t>(r, 8, on);
      break;
    }
    case 5:
      Put<int32_t>(r, 8, m.GroupState(n));
      Put<int32_t>(r, 12, m.groups[n].errorStop ? m.groups[n].error : 0);
      Put<uint16_t>(r, 16, 0);
      break;
    case 6: {
      int group = m.axes[n].group;
      // Replaces the echoed axis number at 2 with the number of its group, or kNoGroup when it
      // belongs to none.
      Put<uint16_t>(r, 2, group < 0 ? kNoGroup : static_cast<uint16_t>(group));
      Put<int32_t>(r, 8, group < 0 ? 0 : m.GroupState(group));
      break;
    }
  }
  call.replyBytes = 24;
  return 0;
}

// 538: start the operation task; the master reaches OP a little later.
int32_t StartOpTask(Model& m, CommandCall& call) {
  m.StartOpTask(Get<uint16_t>(call.params, 0), Get<uint32_t>(call.params, 4));
  return 0;
}

// 539: the operation task's five words.
int32_t OpTaskState(Model& m, CommandCall& call) {
  Put<int32_t>(call.reply, 0, 0);
  Put<int32_t>(call.reply, 4, m.opTaskFirst);
  Put<int32_t>(call.reply, 8, m.masterState);
  Put<int32_t>(call.reply, 12, m.opTaskRunning ? 1 : 0);
  Put<uint32_t>(call.reply, 16, m.opTaskThird);
  call.replyBytes = 20;
  return 0;
}

// Constructing g_registrations enters the codes into the command table during static
// initialization, so a new handler is reachable only once it is listed here.
struct Registrations {
  Registrations() {
    RegisterCommand(112, ModelCommand<AxisStop>);
    RegisterCommand(114, ModelCommand<GroupStop>);
    RegisterCommand(115, ModelCommand<MoveRecord>);
    RegisterCommand(173, ModelCommand<StateQuery>);
    RegisterCommand(514, ModelCommand<AxisMoveEx>);
    RegisterCommand(515, ModelCommand<AxisBufferLimitEx>);
    RegisterCommand(516, ModelCommand<AxisVelocityEx>);
    RegisterCommand(517, ModelCommand<AxisHomeEx>);
    RegisterCommand(518, ModelCommand<GroupBufferLimitEx>);
    RegisterCommand(519, ModelCommand<GroupLineEx>);
    RegisterCommand(520, ModelCommand<GroupCircleEx>);
    RegisterCommand(521, ModelCommand<GroupHelixEx>);
    RegisterCommand(538, ModelCommand<StartOpTask>);
    RegisterCommand(539, ModelCommand<OpTaskState>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::motion::detail
