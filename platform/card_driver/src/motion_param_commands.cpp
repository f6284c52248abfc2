// Axis parameter commands of the firmware stand-in (card_driver/axis_param_sim.h):
// a store per axis driven by one table of its own {set code, get code, the
// fields with the offset each setter writes and each getter answers}, the
// read-only values, and the positions set at once on the motion controller.
// The store is kept under the motion controller's lock, so a command that
// reads both sees one state.
#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include "card_driver/axis_param_sim.h"
#include "motion_model.h"
#include "motion_params.h"

namespace cardsim::motion::detail {
namespace {

using params::kDetailNoDrive;
using params::kDetailOutOfRange;

// One stored value: its width, where the setter writes it, where the getter
// answers it. A value the getter answers narrower than the setter wrote is
// answered from its low bytes.
struct Slot {
  uint8_t width;
  uint8_t set;
  uint8_t get;
};

struct StoreRow {
  int32_t setCode;
  int32_t getCode;  // 0: the value has no getter
  uint8_t count;
  Slot slots[3];
  bool perProbe = false;  // kept per touch probe (u16 at 2)
};

constexpr uint32_t kProbeOffset = 2;

constexpr StoreRow kStore[] = {
    {17, 18, 1, {{4, 8, 4}}},                              // home method
    {19, 20, 2, {{8, 16, 12}, {8, 24, 20}}},               // home speeds
    {21, 22, 1, {{8, 16, 12}}},                            // home acceleration
    {23, 24, 1, {{8, 16, 12}}},                            // home offset
    {25, 26, 1, {{2, 4, 0}}},                              // acceleration time
    {59, 60, 1, {{4, 12, 8}}},                             // encoder pulses per revolution
    {61, 62, 1, {{4, 12, 8}}},                             // motor pulses per revolution
    {65, 66, 1, {{2, 4, 0}}},                              // acceleration profile
    {91, 92, 3, {{2, 4, 4}, {2, 6, 6}, {1, 12, 12}}},      // virtual encoder
    {99, 100, 2, {{1, 4, 4}, {1, 5, 5}}, true},            // touch probe settings
    {117, 0, 1, {{4, 12, 0}}},                             // aborting mode
    {137, 138, 1, {{8, 16, 12}}},                          // velocity feed-forward gain
    {152, 153, 2, {{8, 24, 20}, {8, 16, 12}}},             // software limits
    {157, 158, 2, {{2, 4, 4}, {2, 6, 6}}},                 // software limit enables
    {258, 259, 1, {{8, 16, 12}}},                          // maximum velocity
    {263, 264, 1, {{8, 16, 12}}},                          // torque gain
    {268, 269, 1, {{8, 16, 12}}},                          // maximum torque
    {296, 297, 1, {{2, 4, 0}}},                            // homing torque
    {350, 351, 3, {{1, 2, 2}, {1, 3, 3}, {1, 4, 4}}},      // input levels
    {353, 354, 1, {{4, 8, 4}}},                            // homing direction
    {355, 356, 1, {{4, 8, 4}}},                            // limit switch as home
    {362, 363, 1, {{8, 16, 12}}},                          // homing extra distance
    {366, 367, 2, {{2, 4, 0}, {2, 6, 2}}},                 // stepper acceleration and deceleration times
    {380, 381, 1, {{2, 4, 0}}},                            // stepper acceleration unit
    {382, 383, 2, {{8, 16, 12}, {8, 24, 20}}},             // velocity and acceleration scales
    {384, 385, 3, {{2, 4, 0}, {2, 6, 2}, {4, 8, 4}}},      // in-position signal
    {388, 389, 3, {{4, 12, 12}, {8, 16, 20}, {4, 8, 4}}},  // in-position compare
    {391, 392, 1, {{4, 12, 12}}},                          // in-position time-out
    {393, 394, 1, {{4, 12, 12}}},                          // warning as error
    {399, 400, 1, {{1, 2, 0}}},                            // default mode
    {409, 410, 1, {{2, 4, 0}}},                            // acceleration unit
    {411, 412, 1, {{8, 16, 12}}},                          // acceleration rate
    {415, 416, 1, {{8, 16, 12}}},                          // start velocity
    {472, 473, 3, {{8, 4, 4}, {8, 12, 12}, {8, 20, 20}}},  // homing stability
    {511, 0, 3, {{1, 2, 0}, {1, 3, 0}, {1, 4, 0}}},        // input bits in 0x60FD
};

constexpr uint32_t kBlockBytes = 56;
constexpr uint32_t kReplyBytes = 32;

constexpr bool StoreFits() {
  for (const StoreRow& r : kStore) {
    for (uint8_t i = 0; i < r.count; ++i) {
      if (r.slots[i].set + r.slots[i].width > kBlockBytes || r.slots[i].get + r.slots[i].width > kReplyBytes) {
        return false;
      }
    }
  }
  return true;
}
static_assert(StoreFits());

// What one axis keeps: each setter's block as it came, by set code (and probe).
struct AxisStore {
  std::map<uint32_t, std::array<uint8_t, kBlockBytes>> blocks;
  double ratedTorque = params::kRatedTorque;
  int32_t driveInputs = 0;
};

struct Store {
  std::array<AxisStore, kAxes> axes;
};

std::shared_ptr<Store> StoreOf(Card& card) {
  auto state = card.FamilyState("axis_params", [] { return std::static_pointer_cast<void>(std::make_shared<Store>()); });
  return std::static_pointer_cast<Store>(state);
}

const StoreRow* BySet(int32_t code) {
  for (const StoreRow& r : kStore) {
    if (r.setCode == code) return &r;
  }
  return nullptr;
}
const StoreRow* ByGet(int32_t code) {
  for (const StoreRow& r : kStore) {
    if (r.getCode == code) return &r;
  }
  return nullptr;
}

uint32_t Key(const StoreRow& row, const uint8_t* params) {
  uint32_t probe = row.perProbe ? Get<uint16_t>(params, kProbeOffset) : 0;
  return static_cast<uint32_t>(row.setCode) << 16 | probe;
}

bool Finite(const StoreRow& row, const uint8_t* params) {
  for (uint8_t i = 0; i < row.count; ++i) {
    if (row.slots[i].width == 8 && !std::isfinite(Get<double>(params, row.slots[i].set))) return false;
  }
  return true;
}

int32_t Refuse(CommandCall& call, int32_t result, uint32_t detailOffset, int32_t detail) {
  Put<int32_t>(call.reply, detailOffset, detail);
  call.replyBytes = kReplyBytes;
  return result;
}

// The values a setter may not take, with the detail it answers.
int32_t Check(CommandCall& call) {
  switch (call.code) {
    case 263: {
      double g = Get<double>(call.params, 16);
      if (!(g >= 0 && std::isfinite(g))) return Refuse(call, kBadValue, 8, kDetailOutOfRange);
      return 0;
    }
    case 268: {
      double t = Get<double>(call.params, 16);
      if (!(t >= 0 && t <= params::kMaxTorqueLimit)) return Refuse(call, kBadValue, 8, kDetailOutOfRange);
      return 0;
    }
    case 380:
      if (Get<uint16_t>(call.params, 4) > 2) return Refuse(call, kBadValue, 4, kDetailOutOfRange);
      return 0;
    default:
      return 0;
  }
}

int32_t SetStored(Model&, CommandCall& call) {
  const StoreRow* row = BySet(call.code);
  uint16_t axis = Get<uint16_t>(call.params, 0);
  if (!row || axis >= kAxes) return kBadNumber;
  if (int32_t r = Check(call)) return r;
  if (!Finite(*row, call.params)) return kBadValue;
  std::array<uint8_t, kBlockBytes> block{};
  std::memcpy(block.data(), call.params, kBlockBytes);
  StoreOf(call.card)->axes[axis].blocks[Key(*row, call.params)] = block;
  return 0;
}

// The getters that ask the drive: an axis without one is refused with a detail.
int32_t DriveRefusal(const Model& m, CommandCall& call, uint16_t axis) {
  uint32_t detailAt = call.code == 381 ? 4 : 8;
  if ((call.code == 269 || call.code == 381) && !m.axes[axis].mapped) {
    return Refuse(call, kNotMapped, detailAt, kDetailNoDrive);
  }
  return 0;
}

int32_t GetStored(Model& m, CommandCall& call) {
  const StoreRow* row = ByGet(call.code);
  uint16_t axis = Get<uint16_t>(call.params, 0);
  if (!row || axis >= kAxes) return kBadNumber;
  if (int32_t r = DriveRefusal(m, call, axis)) return r;
  const AxisStore& s = StoreOf(call.card)->axes[axis];
  auto it = s.blocks.find(Key(*row, call.params));
  call.replyBytes = kReplyBytes;
  if (it == s.blocks.end()) return 0;  // never set: zeros
  for (uint8_t i = 0; i < row->count; ++i) {
    const Slot& f = row->slots[i];
    std::memcpy(call.reply + f.get, it->second.data() + f.set, f.width);
  }
  return 0;
}

// 265: the rated torque (f64 at 12), from the drive.
int32_t RatedTorque(Model& m, CommandCall& call) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  if (axis >= kAxes) return kBadNumber;
  if (!m.axes[axis].mapped) return Refuse(call, kNotMapped, 8, kDetailNoDrive);
  Put<double>(call.reply, 12, StoreOf(call.card)->axes[axis].ratedTorque);
  call.replyBytes = kReplyBytes;
  return 0;
}

// 352: the drive's input object 0x60FD (i32 at 8).
int32_t DriveInputs(Model&, CommandCall& call) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  if (axis >= kAxes) return kBadNumber;
  Put<int32_t>(call.reply, 8, StoreOf(call.card)->axes[axis].driveInputs);
  call.replyBytes = kReplyBytes;
  return 0;
}

// 101: a touch probe's value (f64 at 8): where the axis is now.
int32_t ProbeValue(Model& m, CommandCall& call) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  if (axis >= kAxes) return kBadNumber;
  Put<double>(call.reply, 8, m.axes[axis].m.x);
  call.replyBytes = kReplyBytes;
  return 0;
}

// 378: the home position (f64 at 12): the home offset.
int32_t HomePosition(Model&, CommandCall& call) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  if (axis >= kAxes) return kBadNumber;
  Put<double>(call.reply, 12, KeptHome(call.card, axis).offset);
  call.replyBytes = kReplyBytes;
  return 0;
}

// 359, 360, 441, 460, 479: the position (f64 at 16) at once, the axis at 0.
int32_t SetPosition(Model& m, CommandCall& call) {
  uint16_t axis = Get<uint16_t>(call.params, 0);
  double pos = Get<double>(call.params, 16);
  if (axis >= kAxes) return kBadNumber;
  if (!std::isfinite(pos)) return kBadValue;
  AxisModel& a = m.axes[axis];
  if (a.running || std::fabs(a.m.u) > 0) return kNotReady;
  a.m.x = pos;
  return 0;
}

// 461 and 475 take the axis only.
int32_t AxisOnly(Model&, CommandCall& call) { return Get<uint16_t>(call.params, 0) < kAxes ? 0 : kBadNumber; }

struct Registrations {
  Registrations() {
    for (const StoreRow& r : kStore) {
      RegisterCommand(r.setCode, ModelCommand<SetStored>);
      if (r.getCode) RegisterCommand(r.getCode, ModelCommand<GetStored>);
    }
    RegisterCommand(101, ModelCommand<ProbeValue>);
    RegisterCommand(265, ModelCommand<RatedTorque>);
    RegisterCommand(352, ModelCommand<DriveInputs>);
    RegisterCommand(378, ModelCommand<HomePosition>);
    for (int32_t code : {359, 360, 441, 460, 479}) RegisterCommand(code, ModelCommand<SetPosition>);
    RegisterCommand(461, ModelCommand<AxisOnly>);
    RegisterCommand(475, ModelCommand<AxisOnly>);
  }
} g_registrations;

template <class F>
void WithStore(Card& card, int axis, F f) {
  if (axis < 0 || axis >= kAxes) return;
  auto model = Model::Of(card);
  std::lock_guard<std::mutex> lock(model->mutex);
  f(StoreOf(card)->axes[axis]);
}

}  // namespace

HomeSettings KeptHome(Card& card, int axis) {
  HomeSettings h;
  if (axis < 0 || axis >= kAxes) return h;
  const AxisStore& s = StoreOf(card)->axes[axis];
  auto speeds = s.blocks.find(19u << 16);
  if (speeds != s.blocks.end()) {
    h.speedSwitch = Get<double>(speeds->second.data(), 16);
    h.speedZero = Get<double>(speeds->second.data(), 24);
  }
  auto offset = s.blocks.find(23u << 16);
  if (offset != s.blocks.end()) h.offset = Get<double>(offset->second.data(), 16);
  return h;
}

}  // namespace cardsim::motion::detail

namespace cardsim::params {

void SetRatedTorque(Card& card, int axis, double torque) {
  motion::detail::WithStore(card, axis, [&](motion::detail::AxisStore& s) { s.ratedTorque = torque; });
}

void SetDriveInputs(Card& card, int axis, int32_t inputs) {
  motion::detail::WithStore(card, axis, [&](motion::detail::AxisStore& s) { s.driveInputs = inputs; });
}

}  // namespace cardsim::params
