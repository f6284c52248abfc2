// MC_POWER_I: the level-driven power stage of an axis, with one claim per
// axis so that two power blocks never drive the same drive; MC_RESET_I: the
// error reset.
#include <cmath>
#include <cstring>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "zorvex/motion.h"
#include "zorvex/network.h"

namespace ostrel {
namespace {

constexpr int32_t kErrNotOperational = -1010;
constexpr int32_t kErrClaimed = -2039;
constexpr int32_t kMasterOperational = 8;
// Below this actual velocity (either way) an axis counts as at rest.
constexpr double kRestVelocity = 10.0;

bool AtRest(double velocity) { return std::fabs(velocity) < kRestVelocity; }

// ---- MC_POWER_I ----

enum PowerPin { kPowerAxis = 0, kEnable = 1, kStatus = 2, kValid = 3, kPowerError = 4, kPowerErrorId = 5 };

// The class data: the lock word, the instance counter and one claim bit per
// (card, axis), so that axis 3 of card 0 and axis 3 of card 1 are claims of
// their own.
struct PowerClass {
  uint32_t lock;
  uint16_t counter;
  uint8_t claimed[kCards * kAxesPerCard / 8];
};
static_assert(sizeof(PowerClass) <= 220 && offsetof(PowerClass, lock) == 0);

struct PowerInstance {
  uint16_t card;
  uint16_t axis;
  uint8_t status;
  uint32_t inputs;
  int32_t axisState;
  int32_t lastResult;
  uint16_t number;
  uint8_t claimHeld;
  uint16_t claimedCard;
  uint16_t claimedAxis;
  int32_t deviceState[4];
  uint16_t group;
  int32_t groupWord;
  double velocity;
};
OSTREL_INSTANCE_OF(PowerInstance, kMcPower);
static_assert(sizeof(PowerInstance) == 64);

PowerClass* ClassOf(void* cls) { return static_cast<PowerClass*>(cls); }

bool Claimed(const PowerClass& c, const AxisRef& r) {
  unsigned bit = r.card * kAxesPerCard + r.axis;
  return (c.claimed[bit / 8] >> (bit % 8)) & 1;
}
void MarkClaim(PowerClass& c, const AxisRef& r, bool on) {
  unsigned bit = r.card * kAxesPerCard + r.axis;
  if (on) {
    c.claimed[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  } else {
    c.claimed[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
  }
}

void Number(void* cls, PowerInstance& s) {
  if (!cls) return;
  ClassLock lock(cls);
  s.number = ++ClassOf(cls)->counter;
}

// An online change initialises the class data again before it renumbers the
// instances that live on: an instance that holds a claim marks it anew, so
// that no other instance can claim its axis meanwhile.
void Reclaim(void* cls, const PowerInstance& s) {
  const AxisRef held{s.claimedCard, s.claimedAxis};
  if (!cls || !s.claimHeld || !InRange(held)) return;
  ClassLock lock(cls);
  MarkClaim(*ClassOf(cls), held, true);
}

// Drops the instance's claim (its pair is checked: the bytes may have been
// moved by an online change).
void DropClaim(void* cls, PowerInstance& s) {
  AxisRef old{s.claimedCard, s.claimedAxis};
  if (cls && InRange(old)) {
    ClassLock lock(cls);
    MarkClaim(*ClassOf(cls), old, false);
  }
  s.claimHeld = 0;
}

struct PowerOut {
  uint8_t status = 0;
  uint8_t valid = 0;
  int32_t error = 0;
};

// Steps 2: the master must be operational; the instance keeps its axis or
// claims a new one. 0 to go on, else the code to report.
int32_t Claim(void* cls, PowerInstance& s, const AxisRef& ref) {
  int32_t* w = s.deviceState;
  s.lastResult = ECAT_GetDeviceStateEx(ref.card, &w[0], &w[1], &w[2], &w[3]);
  if (s.lastResult != 0) return s.lastResult;
  if (w[2] != kMasterOperational) return kErrNotOperational;
  if (s.claimHeld) {
    // The reference now names another axis: the old one is stopped if it was
    // powered, and the new one is claimed on the next cycle.
    if (s.status == 1 && InRange(AxisRef{s.claimedCard, s.claimedAxis})) {
      s.lastResult = ECAT_McAxisErrorStop_PLC(s.claimedCard, s.claimedAxis);
      if (s.lastResult != 0) return s.lastResult;
    }
    DropClaim(cls, s);
    return kErrClaimed;
  }
  bool taken = true;
  if (cls) {
    ClassLock lock(cls);
    taken = Claimed(*ClassOf(cls), ref);
    if (!taken) MarkClaim(*ClassOf(cls), ref, true);
  }
  if (taken) {
    s.lastResult = ECAT_McAxisErrorStop_PLC(ref.card, ref.axis);
    return s.lastResult != 0 ? s.lastResult : kErrClaimed;
  }
  s.claimHeld = 1;
  s.claimedCard = ref.card;
  s.claimedAxis = ref.axis;
  return 0;
}

// Step 5 by axis state, with Enable 0.
int32_t SwitchOff(PowerInstance& s, PowerOut& out) {
  const uint16_t card = s.card, axis = s.axis;
  out.valid = 1;
  switch (s.axisState) {
    case 0:
      return 0;
    case 2:
      return out.status == 0 ? ECAT_McAxisErrorReset(card, axis) : 0;
    case 1: {
      out.valid = 0;
      int32_t r = ECAT_McGetAxisActualVel_Ex(card, axis, &s.velocity);
      if (r != 0 || !AtRest(s.velocity)) return r;
      return ECAT_McSetAxisServoOn(card, axis, 0);
    }
    case 3: {
      int32_t r = ECAT_McGetAxisActualVel_Ex(card, axis, &s.velocity);
      if (r != 0 || !AtRest(s.velocity)) return r;
      r = ECAT_McAxisClearStopping_PLC(card, axis);
      return r != 0 ? r : ECAT_McSetAxisServoOn(card, axis, 0);
    }
    case 7: {
      FbLockGuard claim(AxisSlot(AxisRef{card, axis}));
      if (!claim.owned()) return 0;
      uint16_t group = kNoGroup;
      int32_t word = 0;
      int32_t r = ECAT_McGetAxisGroupStates_PLC(card, axis, &group, &word);
      if (r != 0) return r;
      s.group = group;
      s.groupWord = word;
      return group != kNoGroup ? ECAT_McGroupErrorStop_PLC(card, group) : 0;
    }
    case 4:
    case 5:
    case 6:
      return ECAT_McAxisQuickStop_PLC(card, axis);
    default:
      return 0;
  }
}

int32_t PowerWork(const Pins& p, void* cls, PowerInstance& s, PowerOut& out) {
  AxisRef ref;
  if (int32_t r = ReadAxisRef(p, kPowerAxis, &ref); r != 0) return r;
  s.card = ref.card;
  s.axis = ref.axis;
  if (!s.claimHeld || ref.card != s.claimedCard || ref.axis != s.claimedAxis) {
    if (int32_t r = Claim(cls, s, ref); r != 0) return r;
  }
  s.lastResult = ECAT_McGetAxisState_Ex(ref.card, ref.axis, &s.axisState);
  if (s.lastResult != 0) return s.lastResult;
  int32_t inputs = 0;
  s.lastResult = ECAT_McGetAxisDI_Ex(ref.card, ref.axis, &inputs);
  if (s.lastResult != 0) return s.lastResult;
  s.inputs = static_cast<uint32_t>(inputs);
  out.status = (s.inputs >> 5) & 1;
  if (p.U8(kEnable) != 0) {
    if (s.axisState != 0) {
      out.valid = 1;
      return 0;
    }
    return s.lastResult = ECAT_McSetAxisServoOn(ref.card, ref.axis, 1);
  }
  return s.lastResult = SwitchOff(s, out);
}

void PowerCycle(const Pins& p, void* cls, void* data) {
  Instance<PowerInstance> inst(data);
  PowerInstance& s = inst.s;
  PowerOut out;
  out.error = PowerWork(p, cls, s, out);
  if (out.error != 0) out = PowerOut{0, 0, out.error};
  s.status = out.status;
  p.SetU8(kStatus, out.status);
  p.SetU8(kValid, out.valid);
  p.SetU8(kPowerError, out.error != 0);
  p.SetI32(kPowerErrorId, out.error);
}

// The end of an instance that holds a claim leaves its axis stopped, its
// error cleared and its drive off, and gives the axis up.
void PowerEnd(void* cls, void* data) {
  Instance<PowerInstance> inst(data);
  PowerInstance& s = inst.s;
  if (!s.claimHeld) return;
  if (InRange(AxisRef{s.claimedCard, s.claimedAxis})) {
    ECAT_McAxisQuickStop(s.claimedCard, s.claimedAxis);
    ECAT_McAxisErrorReset(s.claimedCard, s.claimedAxis);
    ECAT_McSetAxisServoOn(s.claimedCard, s.claimedAxis, 0);
  }
  DropClaim(cls, s);
}

uint32_t Power(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* data, const uint16_t* args) {
  switch (command) {
    case Z8FB_INIT_INSTANCE:
    case Z8FB_RENUMBER: {
      if (!data) return 0;
      if (command == Z8FB_INIT_INSTANCE) std::memset(data, 0, sizeof(PowerInstance));
      Instance<PowerInstance> inst(data);
      Number(cls, inst.s);
      if (command == Z8FB_RENUMBER) Reclaim(cls, inst.s);
      return 0;
    }
    case Z8FB_END_INSTANCE:
      if (data) PowerEnd(cls, data);
      return 0;
    default:
      return Handle(kMcPower, command, db, cls, data, args, [&] { PowerCycle(Pins(db, args), cls, data); });
  }
}

// ---- MC_RESET_I ----

enum ResetPin { kResetAxis = 0, kResetExecute = 1 };
constexpr OutputPins kResetOut{2, 3, -1, -1, 4, 5};

struct ResetInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint16_t card;
  uint16_t axis;
  FbOutputs out;
  int32_t axisState;
  int32_t lastResult;
};
OSTREL_INSTANCE_OF(ResetInstance, kMcReset);

// Reads the state and resets an axis in ErrorStop; any other state is done.
void ResetWork(ResetInstance& s) {
  if (!LatchedAxis(s)) return;
  s.lastResult = ECAT_McGetAxisState_Ex(s.card, s.axis, &s.axisState);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  if (s.axisState != kAxisErrorStop) {
    s.out = FbShow(1, 0, 0);
    return;
  }
  s.lastResult = ECAT_McAxisErrorReset(s.card, s.axis);
  if (s.lastResult != 0) FbFail(s, s.lastResult);
}

void ResetCycle(const Pins& p, void* data) {
  Instance<ResetInstance> inst(data);
  ResetInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kResetExecute) != 0,
      [&] {
        if (!StartOnAxis(p, kResetAxis, s)) return;
        s.lastResult = ECAT_McGetAxisState_Ex(s.card, s.axis, &s.axisState);
        if (s.lastResult != 0) return FbFail(s, s.lastResult);
        if (s.axisState == kAxisErrorStop) {
          s.lastResult = ECAT_McAxisErrorReset(s.card, s.axis);
          if (s.lastResult != 0) FbFail(s, s.lastResult);
        }
      },
      [&] { ResetWork(s); });
  WriteOutputs(p, kResetOut, s.out);
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MC_POWER_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  return Power(command, db, cls, inst, args);
}

OSTREL_EXPORT uint32_t MC_RESET_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  return Handle(kMcReset, command, db, cls, inst, args, [&] { ResetCycle(Pins(db, args), inst); });
}
