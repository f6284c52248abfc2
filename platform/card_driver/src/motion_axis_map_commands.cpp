// Motion commands of the firmware stand-in: the axis map, the pulses per
// unit, servo on and off, the group counts and the motion state.
#include <cmath>

#include "motion_model.h"

namespace cardsim::motion::detail {
namespace {

constexpr uint32_t kMapCount = 0;
constexpr uint32_t kMapSlaves = 2;
constexpr uint32_t kMapSubAxes = 130;
constexpr uint32_t kPerAxisStates = 396;

// 13: the axis map.
int32_t AxisMap(Model& m, CommandCall& call) {
  uint16_t count = Get<uint16_t>(call.params, kMapCount);
  if (count > kAxes) return kBadNumber;
  for (uint16_t i = 0; i < kAxes; ++i) {
    AxisModel& a = m.axes[i];
    a.mapped = i < count;
    a.slave = i < count ? Get<uint16_t>(call.params, kMapSlaves + 2 * i) : 0;
    a.subAxis = i < count ? Get<uint16_t>(call.params, kMapSubAxes + 2 * i) : 0;
    if (!a.mapped && a.state != kDisabled) m.SwitchOn(i, false);
  }
  m.axisCount = count;
  return 0;
}

// 14: servo on (u16 flag at 4) or off.
int32_t ServoOn(Model& m, CommandCall& call) {
  return m.ServoOn(Get<uint16_t>(call.params, 0), Get<uint16_t>(call.params, 4) != 0);
}

// 15: pulses per unit of an axis (double at 16).
int32_t SetPpu(Model& m, CommandCall& call) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  double ppu = Get<double>(call.params, 16);
  if (axis >= kAxes) return kBadNumber;
  if (!std::isfinite(ppu) || ppu == 0) return kBadValue;
  m.axes[axis].ppu = ppu;
  return 0;
}

// 16: the pulses per unit, as a double at reply offset 12.
int32_t GetPpu(Model& m, CommandCall& call) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  if (axis >= kAxes) return kBadNumber;
  Put<double>(call.reply, 12, m.axes[axis].ppu);
  call.replyBytes = 20;
  return 0;
}

// 407: the group's member count at 0, member numbers from 2, their states from 396.
int32_t GroupAxes(Model& m, CommandCall& call) {
  uint16_t group = Get<uint16_t>(call.params, 0);
  if (group >= kGroups) return kBadNumber;
  const GroupModel& g = m.groups[group];
  Put<uint16_t>(call.reply, 0, static_cast<uint16_t>(g.members.size()));
  for (size_t i = 0; i < g.members.size(); ++i) {
    Put<uint16_t>(call.reply, static_cast<uint32_t>(2 + 2 * i), static_cast<uint16_t>(g.members[i]));
    Put<int32_t>(call.reply, static_cast<uint32_t>(kPerAxisStates + 4 * i), m.axes[g.members[i]].state);
  }
  call.replyBytes = kPerAxisStates + 4 * kAxes;
  return 0;
}

// 111: the motion state of an axis at 396.
int32_t MotionState(Model& m, CommandCall& call) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  if (axis >= kAxes) return kBadNumber;
  Put<int32_t>(call.reply, kPerAxisStates, m.axes[axis].m.phase);
  call.replyBytes = kPerAxisStates + 4;
  return 0;
}

struct Registrations {
  Registrations() {
    RegisterCommand(13, ModelCommand<AxisMap>);
    RegisterCommand(14, ModelCommand<ServoOn>);
    RegisterCommand(15, ModelCommand<SetPpu>);
    RegisterCommand(16, ModelCommand<GetPpu>);
    RegisterCommand(407, ModelCommand<GroupAxes>);
    RegisterCommand(111, ModelCommand<MotionState>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::motion::detail
