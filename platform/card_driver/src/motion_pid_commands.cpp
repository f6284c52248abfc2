// The PID loops of the firmware stand-in (see card_driver/motion_sim.h): a
// record per loop, set and read at the offsets of the host's blocks, and
// live values by the stand-in's law.
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include "card_driver/motion_sim.h"
#include "card_driver/virtual_card.h"
#include "wire.h"

namespace cardsim::motion {
namespace {

using cardsim::detail::Get;
using cardsim::detail::Put;

struct Loop {
  double sp = 0;
  double k[3] = {};
  uint8_t status = 0;
  uint8_t simulate = 0;
  uint32_t sampleTime = 0;
  uint16_t pvWords[3] = {};
  double pvValues[2] = {};
  uint16_t opWords[3] = {};
  double opValues[4] = {};
  double pv = 0;  // a test control

  double Err() const { return sp - pv; }
  double Op() const { return status == 1 ? k[0] * Err() : 0.0; }
};

struct Loops {
  std::mutex mutex;
  std::array<Loop, kPidLoops> loops;
};

std::shared_ptr<Loops> LoopsOf(Card& card) {
  return std::static_pointer_cast<Loops>(
      card.FamilyState("pid", [] { return std::static_pointer_cast<void>(std::make_shared<Loops>()); }));
}

constexpr uint32_t kRecordBytes = 72;

// The doubles a setter carries: `count` of them from `at`, 8 bytes apart.
struct Doubles {
  uint32_t at, count;
};
Doubles SetterDoubles(int32_t code) {
  switch (code) {
    case 118:
      return {4, 1};
    case 120:
    case 124:
      return {16, code == 120 ? 3u : 2u};
    case 125:
      return {40, 4};
    default:
      return {0, 0};
  }
}

// A loop fed a value that is not a number would answer one for its output.
bool AllFinite(const uint8_t* p, Doubles d) {
  for (uint32_t i = 0; i < d.count; ++i) {
    if (!std::isfinite(Get<double>(p, d.at + 8 * i))) return false;
  }
  return true;
}

// Every command: the loop at 0, beyond the card's loops kBadNumber; a
// setter's values that are not finite kBadValue, the loop unchanged.
int32_t Pid(CommandCall& call) {
  const uint32_t n = Get<uint32_t>(call.params, 0);
  if (n >= kPidLoops) return kBadNumber;
  if (!AllFinite(call.params, SetterDoubles(call.code))) return kBadValue;
  auto state = LoopsOf(call.card);
  std::lock_guard<std::mutex> lock(state->mutex);
  Loop& l = state->loops[n];
  const uint8_t* p = call.params;
  uint8_t* r = call.reply;
  switch (call.code) {
    case 118:
      l.sp = Get<double>(p, 4);
      return 0;
    case 120:
      for (int i = 0; i < 3; ++i) l.k[i] = Get<double>(p, 16 + 8 * i);
      return 0;
    case 121:
      l.status = p[4];
      return 0;
    case 122:
      l.simulate = p[4];
      return 0;
    case 123:
      l.sampleTime = Get<uint32_t>(p, 4);
      return 0;
    case 124:
      for (int i = 0; i < 3; ++i) l.pvWords[i] = Get<uint16_t>(p, 8 + 2 * i);
      for (int i = 0; i < 2; ++i) l.pvValues[i] = Get<double>(p, 16 + 8 * i);
      return 0;
    case 125:
      for (int i = 0; i < 3; ++i) l.opWords[i] = Get<uint16_t>(p, 32 + 2 * i);
      for (int i = 0; i < 4; ++i) l.opValues[i] = Get<double>(p, 40 + 8 * i);
      return 0;
    default:
      break;
  }
  std::fill(r, r + kRecordBytes, 0);
  Put<uint32_t>(r, 0, n);
  call.replyBytes = kRecordBytes;
  switch (call.code) {
    case 119:
    case 133:
      Put<double>(r, 8, l.Op());
      break;
    case 126:
      for (int i = 0; i < 3; ++i) Put<double>(r, 16 + 8 * i, l.k[i]);
      break;
    case 127:
      r[4] = l.status;
      break;
    case 128:
      r[4] = l.simulate;
      break;
    case 129:
      Put<uint32_t>(r, 4, l.sampleTime);
      break;
    case 130:
      for (int i = 0; i < 3; ++i) Put<uint16_t>(r, 8 + 2 * i, l.pvWords[i]);
      for (int i = 0; i < 2; ++i) Put<double>(r, 16 + 8 * i, l.pvValues[i]);
      break;
    case 131:
      for (int i = 0; i < 3; ++i) Put<uint16_t>(r, 32 + 2 * i, l.opWords[i]);
      for (int i = 0; i < 4; ++i) Put<double>(r, 40 + 8 * i, l.opValues[i]);
      break;
    case 132:
      Put<double>(r, 4, l.pv);
      break;
    case 134:
      Put<double>(r, 4, l.sp);
      break;
    default:  // 135
      Put<double>(r, 4, l.sp);
      Put<double>(r, 12, l.Err());
      Put<double>(r, 20, l.Op());
      Put<double>(r, 28, l.pv);
      break;
  }
  return 0;
}

struct Registrations {
  Registrations() {
    for (int32_t code = 118; code <= 135; ++code) RegisterCommand(code, Pid);
  }
} g_registrations;

}  // namespace

void SetPidProcessValue(Card& card, uint32_t loop, double pv) {
  if (loop >= kPidLoops) return;
  auto state = LoopsOf(card);
  std::lock_guard<std::mutex> lock(state->mutex);
  state->loops[loop].pv = pv;
}

}  // namespace cardsim::motion
