// The six-legged platform of the firmware stand-in: the geometry of 109 per
// card, the pose move 143 answered by the legs' inverse kinematics
// (card_driver/motion_sim.h), the pose shaker 314 and its stop 315 kept for
// the tests.
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>

#include "card_driver/motion_sim.h"
#include "card_driver/virtual_card.h"
#include "wire.h"

namespace cardsim::motion {
namespace {

using cardsim::detail::Get;
using cardsim::detail::Put;

constexpr int kLegs = 6;

struct State {
  std::mutex mutex;
  bool hasGeometry = false;
  PlatformGeometry geometry;
  PlatformShaker shaker;
};

std::shared_ptr<State> Of(Card& card) {
  return std::static_pointer_cast<State>(
      card.FamilyState("hexapod", [] { return std::static_pointer_cast<void>(std::make_shared<State>()); }));
}

void GetDoubles(const uint8_t* p, uint32_t offset, double* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = Get<double>(p, offset + 8 * i);
}

// 109: base x, base y, top x, top y, neutral height, leg lengths, leg values.
int32_t Setup(CommandCall& call) {
  PlatformGeometry g;
  GetDoubles(call.params, 0, g.baseX, kLegs);
  GetDoubles(call.params, 48, g.baseY, kLegs);
  GetDoubles(call.params, 96, g.topX, kLegs);
  GetDoubles(call.params, 144, g.topY, kLegs);
  g.neutralHeight = Get<double>(call.params, 192);
  GetDoubles(call.params, 200, g.legLengths, kLegs);
  GetDoubles(call.params, 248, g.legValues, kLegs);
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->geometry = g;
  s->hasGeometry = true;
  return 0;
}

// 143: the platform at 0, the time at 4, the pose at 12; the six legs at 0.
int32_t PoseMove(CommandCall& call) {
  double pose[kLegs];
  GetDoubles(call.params, 12, pose, kLegs);
  PlatformGeometry g;
  {
    auto s = Of(call.card);
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->hasGeometry) return kNotReady;
    g = s->geometry;
  }
  double legs[kLegs];
  if (!PlatformLegs(g, pose, legs)) return kBadValue;
  for (int k = 0; k < kLegs; ++k) Put<double>(call.reply, 8 * k, legs[k]);
  call.replyBytes = 8 * kLegs;
  return 0;
}

// 314 and 315: the platform at 0, the mode at 4; 314 adds six values at 12
// and one at 60.
int32_t Shaker(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  PlatformShaker& sh = s->shaker;
  sh.platform = Get<uint16_t>(call.params, 0);
  sh.mode = Get<double>(call.params, 4);
  sh.running = call.code == 314;
  if (sh.running) {
    GetDoubles(call.params, 12, sh.values, kLegs);
    sh.last = Get<double>(call.params, 60);
  }
  return 0;
}

struct Registrations {
  Registrations() {
    RegisterCommand(109, Setup);
    RegisterCommand(143, PoseMove);
    RegisterCommand(314, Shaker);
    RegisterCommand(315, Shaker);
  }
} g_registrations;

}  // namespace

bool PlatformLegs(const PlatformGeometry& g, const double pose[6], double legs[6]) {
  for (int i = 0; i < kLegs; ++i) {
    if (!std::isfinite(pose[i])) return false;
  }
  constexpr double kDegree = std::numbers::pi / 180;
  const double cr = std::cos(pose[3] * kDegree), sr = std::sin(pose[3] * kDegree);
  const double cp = std::cos(pose[4] * kDegree), sp = std::sin(pose[4] * kDegree);
  const double cy = std::cos(pose[5] * kDegree), sy = std::sin(pose[5] * kDegree);
  // R = Rz(yaw) Ry(pitch) Rx(roll).
  const double r[3][3] = {{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
                          {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
                          {-sp, cp * sr, cp * cr}};
  const double centre[3] = {pose[0], pose[1], g.neutralHeight + pose[2]};
  for (int k = 0; k < kLegs; ++k) {
    const double top[3] = {g.topX[k], g.topY[k], 0};
    const double base[3] = {g.baseX[k], g.baseY[k], 0};
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
      const double d = centre[i] + r[i][0] * top[0] + r[i][1] * top[1] + r[i][2] * top[2] - base[i];
      sum += d * d;
    }
    legs[k] = std::sqrt(sum);
    if (!std::isfinite(legs[k])) return false;
  }
  return true;
}

bool Platform(Card& card, PlatformGeometry* geometry, PlatformShaker* shaker) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (geometry) *geometry = s->geometry;
  if (shaker) *shaker = s->shaker;
  return s->hasGeometry;
}

}  // namespace cardsim::motion
