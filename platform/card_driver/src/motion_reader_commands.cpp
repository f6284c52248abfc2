// Status readers of the firmware stand-in: every reader answers from the
// one state of each axis (see card_driver/motion_sim.h), the plain readers
// in user units, the _Ex readers in pulses where they count them.
#include <algorithm>
#include <cmath>

#include "motion_model.h"
#include "motion_params.h"

namespace cardsim::motion::detail {
namespace {

// Answers status queries by copying values from the model into the reply. Codes that fit a row of
// kReaders share Reader, which takes offset, width and quantity from the row, fetches the value
// with ValueOf and encodes it with PutValue. Replies of another shape have their own handlers,
// several of which check their number through OneAxis or OneGroup. The handlers leave the axes and
// groups as they are and set the reply length themselves, as nothing here derives it from what was
// written.
constexpr uint16_t kAllAxes = 0xFFFF;

enum class Quantity { State, LastError, DriveError, ActualPos, ActualVel, Inputs, CommandPos, CommandVel, Torque, HomeOffset };

// The home offset is the kept parameter's (motion_params.h).
double ValueOf(Card& card, int axis, const AxisModel& a, Quantity q) {
  // Everything travels as a double, which holds any 32-bit integer exactly, so states and error
  // codes can share one path with positions.
  switch (q) {
    case Quantity::State:
      return a.state;
    case Quantity::LastError:
      return a.error;
    case Quantity::DriveError:
      return a.driveError;
    case Quantity::ActualPos:
      return ActualPosition(a);
    case Quantity::ActualVel:
      return ActualVelocity(a);
    case Quantity::Inputs:
      return Inputs(a);
    case Quantity::CommandPos:
      return a.m.x;
    case Quantity::CommandVel:
      return CommandVelocity(a);
    case Quantity::Torque:
      return Torque(a);
    case Quantity::HomeOffset:
      return KeptHome(card, axis).offset;
  }
  return 0;
}

// Pulses is as wide as I32 but scales the value by the axis's ppu first; the other encodings
// ignore ppu.
enum class Wire { I32, Pulses, U16, I16, F64 };

uint32_t Width(Wire w) { return w == Wire::F64 ? 8 : w == Wire::U16 || w == Wire::I16 ? 2 : 4; }

void PutValue(uint8_t* reply, uint32_t at, Wire w, double v, double ppu) {
  switch (w) {
    case Wire::I32:
      // The cast drops any fraction, which suits the states, error codes and inputs that the I32
      // rows carry.
      Put<int32_t>(reply, at, static_cast<int32_t>(v));
      break;
    case Wire::Pulses:
      Put<int32_t>(reply, at, Pulses(v, ppu));
      break;
    case Wire::U16:
      Put<uint16_t>(reply, at, static_cast<uint16_t>(v));
      break;
    case Wire::I16:
      // Rounds, then clamps, because converting a double outside the target's range is undefined:
      // 40000.6 becomes 32767 and 2.5 becomes 3. NaN would pass through the clamp, so it is
      // answered as 0.
      Put<int16_t>(reply, at, std::isnan(v) ? 0 : static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0)));
      break;
    case Wire::F64:
      Put<double>(reply, at, v);
      break;
  }
}

struct ReaderRow {
  int32_t code;
  uint32_t at;  // of axis 0's value (all axes) or of the one value
  Wire wire;
  Quantity quantity;
  bool all;  // 0xFFFF: plain readers 64 values, _Ex readers the mapped count
  bool ex;
};

// In the row for 29 the first value sits at 2 and is two bytes wide, so the all-axes reply puts
// axis 1 at 4 and axis 2 at 6. The last three rows answer a single axis only.
constexpr ReaderRow kReaders[] = {
    {27, 396, Wire::I32, Quantity::State, true, false},
    {28, 136, Wire::I32, Quantity::LastError, true, false},
    {29, 2, Wire::U16, Quantity::DriveError, true, false},
    {30, 0, Wire::F64, Quantity::ActualPos, true, false},
    {31, 0, Wire::F64, Quantity::ActualVel, true, false},
    {32, 396, Wire::I32, Quantity::Inputs, true, false},
    {72, 0, Wire::F64, Quantity::CommandPos, true, false},
    {267, 0, Wire::F64, Quantity::Torque, true, false},
    {272, 0, Wire::F64, Quantity::CommandVel, true, false},
    {361, 396, Wire::I32, Quantity::Inputs, true, false},
    {408, 0, Wire::F64, Quantity::HomeOffset, true, false},
    {417, 0, Wire::I32, Quantity::State, true, true},
    {418, 0, Wire::I32, Quantity::LastError, true, true},
    {419, 0, Wire::U16, Quantity::DriveError, true, true},
    {420, 0, Wire::Pulses, Quantity::ActualPos, true, true},
    {421, 0, Wire::Pulses, Quantity::CommandPos, true, true},
    {422, 0, Wire::Pulses, Quantity::ActualVel, true, true},
    {423, 0, Wire::I32, Quantity::Inputs, true, true},
    {424, 0, Wire::I16, Quantity::Torque, true, true},
    {425, 0, Wire::I32, Quantity::Inputs, true, true},
    {474, 0, Wire::Pulses, Quantity::CommandVel, true, true},
    {531, 0, Wire::F64, Quantity::HomeOffset, true, true},
    {455, 0, Wire::F64, Quantity::ActualPos, false, true},
    {456, 0, Wire::F64, Quantity::ActualVel, false, true},
    {457, 0, Wire::F64, Quantity::CommandPos, false, true},
};

// The first match wins, so a code must appear in the table once. Null means the code has no row.
const ReaderRow* RowOf(int32_t code) {
  for (const ReaderRow& r : kReaders) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

int32_t Reader(Model& m, CommandCall& call) {
  const ReaderRow* row = RowOf(call.code);
  if (!row) return kBadNumber;
  uint16_t axis = Get<uint16_t>(call.params, 0);
  const uint32_t w = Width(row->wire);
  uint32_t first = axis, n = 1;
  // 0xFFFF sent to a row without the all form falls through to the range check and is refused
  // there.
  if (axis == kAllAxes && row->all) {
    first = 0;
    n = row->ex ? std::min<uint32_t>(m.axisCount, kAxes) : kAxes;
  } else if (axis >= kAxes) {
    return kBadNumber;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const AxisModel& a = m.axes[first + i];
    // The place depends on the loop index, not on the axis number: for code 29, axis 5 asked alone
    // is written at 2, but at 12 when all axes are asked.
    PutValue(call.reply, row->at + i * w, row->wire, ValueOf(call.card, first + i, a, row->quantity), a.ppu);
  }
  // Counts at least one value even when no axis is mapped, plus four bytes after the values. Code
  // 27 for one axis gives 396 + 4 + 4 = 404.
  call.replyBytes = row->at + std::max<uint32_t>(n, 1) * w + 4;
  return 0;
}

// Readers of one axis or one group, named by the u16 at 0.
template <class F>
int32_t OneAxis(Model& m, CommandCall& call, F answer) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  if (axis >= kAxes) return kBadNumber;
  // Runs only once the number is in range, so the callback can use the axis unchecked; it must set
  // the reply length itself.
  answer(m.axes[axis]);
  return 0;
}
template <class F>
int32_t OneGroup(Model& m, CommandCall& call, F answer) {
  uint16_t group = Get<uint16_t>(call.params, 0);
  if (group >= kGroups) return kBadNumber;
  answer(m.groups[group]);
  return 0;
}

// 159: the home state at 0.
int32_t HomeState(Model& m, CommandCall& call) {
  // Capturing by reference is sound because OneAxis calls the lambda before it returns and does
  // not keep it.
  return OneAxis(m, call, [&](const AxisModel& a) {
    Put<uint16_t>(call.reply, 0, a.homed ? 1 : 0);
    call.replyBytes = 4;
  });
}

// 486: the motion state at 8.
int32_t MotionStateEx(Model& m, CommandCall& call) {
  return OneAxis(m, call, [&](const AxisModel& a) {
    Put<int32_t>(call.reply, 8, a.m.phase);
    call.replyBytes = 12;
  });
}

// 110: positions from 0, velocities from 256, in pulses; 64 of each for all axes.
int32_t PositionsVelocities(Model& m, CommandCall& call) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  // 0xFFFF has to be let through explicitly, as it would fail the range check.
  if (axis != kAllAxes && axis >= kAxes) return kBadNumber;
  uint32_t first = axis == kAllAxes ? 0 : axis, n = axis == kAllAxes ? kAxes : 1;
  for (uint32_t i = 0; i < n; ++i) {
    const AxisModel& a = m.axes[first + i];
    Put<int32_t>(call.reply, 4 * i, Pulses(ActualPosition(a), a.ppu));
    // 64 positions of four bytes end at 255, so the velocity block starts right behind them, and
    // it stays at 256 when only one axis is asked.
    Put<int32_t>(call.reply, 256 + 4 * i, Pulses(ActualVelocity(a), a.ppu));
  }
  call.replyBytes = 512;
  return 0;
}

// 496: a count at 0, then {position, velocity} pulse pairs from 4.
int32_t CountedPositionsVelocities(Model& m, CommandCall& call) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  if (axis != kAllAxes && axis >= kAxes) return kBadNumber;
  uint32_t first = axis == kAllAxes ? 0 : axis;
  // All axes means the mapped ones here, unlike 110, which always writes the full set.
  uint32_t n = axis == kAllAxes ? std::min<uint32_t>(m.axisCount, kAxes) : 1;
  Put<uint16_t>(call.reply, 0, static_cast<uint16_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    const AxisModel& a = m.axes[first + i];
    // The count shifts the pairs by four bytes: pair 2 has its position at 20 and its velocity at
    // 24.
    Put<int32_t>(call.reply, 4 + 8 * i, Pulses(ActualPosition(a), a.ppu));
    Put<int32_t>(call.reply, 8 + 8 * i, Pulses(ActualVelocity(a), a.ppu));
  }
  // The length is that of a full reply, whatever n is; the count at 0 tells how many pairs were
  // written.
  call.replyBytes = 4 + 8 * kAxes;
  return 0;
}

// 426: {actual, command} position pulses of every mapped axis.
int32_t CardPositions(Model& m, CommandCall& call) {
  // Takes no axis number: the parameters are not read, and pairs are placed by axis index.
  uint32_t n = std::min<uint32_t>(m.axisCount, kAxes);
  for (uint32_t i = 0; i < n; ++i) {
    const AxisModel& a = m.axes[i];
    Put<int32_t>(call.reply, 8 * i, Pulses(ActualPosition(a), a.ppu));
    Put<int32_t>(call.reply, 8 * i + 4, Pulses(a.m.x, a.ppu));
  }
  call.replyBytes = 8 * kAxes;
  return 0;
}

// ---- groups ----

// 485: the member count at 0.
int32_t GroupCount(Model& m, CommandCall& call) {
  return OneGroup(m, call, [&](const GroupModel& g) {
    Put<uint16_t>(call.reply, 0, static_cast<uint16_t>(g.members.size()));
    call.replyBytes = 4;
  });
}

// 530: pairs {member number, its state}.
int32_t GroupMemberStates(Model& m, CommandCall& call) {
  return OneGroup(m, call, [&](const GroupModel& g) {
    // Members are axis numbers and also index m.axes. Pairs follow the group's member order, which
    // need not be the axis order.
    for (size_t i = 0; i < g.members.size(); ++i) {
      Put<int32_t>(call.reply, static_cast<uint32_t>(8 * i), g.members[i]);
      Put<int32_t>(call.reply, static_cast<uint32_t>(8 * i + 4), m.axes[g.members[i]].state);
    }
    call.replyBytes = 8 * kAxes;
  });
}

// One double per member: from 4 (507, 508, 512, 513), or from 44 in the
// long group block (80 and 273 command positions, 194, 195, 274).
int32_t GroupMemberValues(Model& m, CommandCall& call) {
  const int32_t c = call.code;
  // The last branch catches what remains of the registered codes, 513 and 274. A code added to the
  // registration but not here would answer command velocities.
  Quantity q = c == 507 || c == 194   ? Quantity::ActualPos
               : c == 508 || c == 195 ? Quantity::ActualVel
               : c == 512 || c == 80 || c == 273 ? Quantity::CommandPos
                                               : Quantity::CommandVel;
  // Works because the codes with the short block are all 507 or above and those with the long
  // block are all 274 or below.
  const uint32_t at = c >= 507 ? 4 : 44;
  return OneGroup(m, call, [&](const GroupModel& g) {
    for (size_t i = 0; i < g.members.size(); ++i) {
      // The third member lands at 4 + 16 = 20 in the short block and at 44 + 16 = 60 in the long
      // one.
      Put<double>(call.reply, static_cast<uint32_t>(at + 8 * i), ValueOf(call.card, g.members[i], m.axes[g.members[i]], q));
    }
    call.replyBytes = at + 8 * kAxes;
  });
}

// 465: 1 while the group's path is paused.
int32_t GroupPause(Model& m, CommandCall& call) {
  return OneGroup(m, call, [&](const GroupModel& g) {
    Put<uint16_t>(call.reply, 0, g.paused ? 1 : 0);
    call.replyBytes = 4;
  });
}

struct Registrations {
  Registrations() {
    // Registers straight from the table, so a new row needs no second entry; handlers outside the
    // table must be listed one by one below.
    for (const ReaderRow& r : kReaders) RegisterCommand(r.code, ModelCommand<Reader>);
    RegisterCommand(159, ModelCommand<HomeState>);
    RegisterCommand(486, ModelCommand<MotionStateEx>);
    RegisterCommand(110, ModelCommand<PositionsVelocities>);
    RegisterCommand(496, ModelCommand<CountedPositionsVelocities>);
    RegisterCommand(426, ModelCommand<CardPositions>);
    RegisterCommand(485, ModelCommand<GroupCount>);
    RegisterCommand(530, ModelCommand<GroupMemberStates>);
    for (int32_t code : {507, 508, 512, 513, 80, 194, 195, 273, 274}) {
      RegisterCommand(code, ModelCommand<GroupMemberValues>);
    }
    RegisterCommand(465, ModelCommand<GroupPause>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::motion::detail
