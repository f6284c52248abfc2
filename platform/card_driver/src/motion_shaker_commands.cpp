// The shaking effects of the firmware stand-in: the group shakers (311,
// 522) and the axis velocity with shake (317) on the motion controller,
// the buffet and impact values (432-438) kept and the impacts (439)
// counted for the tests.
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <mutex>
#include <vector>

#include "motion_model.h"

namespace cardsim::motion {
namespace detail {
namespace {

// 311: frequency at 4, amplitudes at 12; 522: frequency at 4, amplitudes at 28.
int32_t GroupShaker(Model& m, CommandCall& call) {
  const uint16_t group = Get<uint16_t>(call.params, 0);
  if (group >= kGroups) return kBadNumber;
  const size_t n = m.groups[group].members.size();
  const uint32_t at = call.code == 311 ? 12 : 28;
  if (call.code == 311 && n > 64) return kBadNumber;
  Move mv;
  mv.kind = MoveKind::Shake;
  mv.value = Get<double>(call.params, 4);
  if (!std::isfinite(mv.value) || !(mv.value > 0)) return kBadValue;
  // The members' speed peaks at amplitude x 2 pi f: one that is not finite
  // would throw a member to infinity as soon as a stop brakes it.
  const double w = 2 * std::numbers::pi * mv.value;
  if (!std::isfinite(w)) return kBadValue;
  // A host that counts fewer members sends fewer amplitudes: the members
  // beyond them stand still rather than shake by what an earlier command
  // left in the data area.
  const size_t sent = call.paramBytes > at ? (call.paramBytes - at) / 8 : 0;
  for (size_t k = 0; k < n; ++k) {
    mv.ends.push_back(k < sent ? Get<double>(call.params, at + 8 * static_cast<uint32_t>(k)) : 0.0);
    if (!std::isfinite(mv.ends.back()) || !std::isfinite(mv.ends.back() * w)) return kBadValue;
  }
  MoveRequest req;
  req.move = std::move(mv);
  uint32_t id = 0;
  return m.GroupMove(group, req, &id);
}

// 317: a velocity move at the first value (16) until stopped.
int32_t AxisVelocityShaker(Model& m, CommandCall& call) {
  const double velocity = Get<double>(call.params, 16);
  if (!std::isfinite(velocity) || !std::isfinite(Get<double>(call.params, 24))) return kBadValue;
  MoveRequest req;
  req.move.kind = MoveKind::Velocity;
  req.move.value = velocity;
  uint32_t id = 0;
  return m.AxisMove(Get<uint16_t>(call.params, 0), req, &id);
}

}  // namespace
}  // namespace detail

namespace {

struct Effects {
  std::mutex mutex;
  std::map<EffectKey, double> values;
  uint32_t impacts = 0;
  uint16_t lastImpact = 0;
};

std::shared_ptr<Effects> Of(Card& card) {
  return std::static_pointer_cast<Effects>(
      card.FamilyState("effects", [] { return std::static_pointer_cast<void>(std::make_shared<Effects>()); }));
}

// 432-438: the second number at 0, the first at 4, the value at 16.
int32_t SetEffect(CommandCall& call) {
  const double value = detail::Get<double>(call.params, 16);
  if (!std::isfinite(value)) return kBadValue;
  auto e = Of(call.card);
  std::lock_guard<std::mutex> lock(e->mutex);
  e->values[{call.code, detail::Get<uint16_t>(call.params, 4), detail::Get<uint16_t>(call.params, 0)}] = value;
  return 0;
}

int32_t Impact(CommandCall& call) {
  auto e = Of(call.card);
  std::lock_guard<std::mutex> lock(e->mutex);
  ++e->impacts;
  e->lastImpact = detail::Get<uint16_t>(call.params, 4);
  return 0;
}

struct Registrations {
  Registrations() {
    RegisterCommand(311, detail::ModelCommand<detail::GroupShaker>);
    RegisterCommand(522, detail::ModelCommand<detail::GroupShaker>);
    RegisterCommand(317, detail::ModelCommand<detail::AxisVelocityShaker>);
    for (int32_t code = 432; code <= 438; ++code) RegisterCommand(code, SetEffect);
    RegisterCommand(439, Impact);
  }
} g_registrations;

}  // namespace

bool EffectValue(Card& card, const EffectKey& key, double* value) {
  auto e = Of(card);
  std::lock_guard<std::mutex> lock(e->mutex);
  auto it = e->values.find(key);
  if (it == e->values.end()) return false;
  *value = it->second;
  return true;
}

uint32_t Impacts(Card& card, uint16_t* last) {
  auto e = Of(card);
  std::lock_guard<std::mutex> lock(e->mutex);
  if (last) *last = e->lastImpact;
  return e->impacts;
}

}  // namespace cardsim::motion
