// The settings of an axis that live in its drive's object dictionary: the
// velocity-mode objects of CiA 402 drives, scaled to pulses by the axis's
// pulses per unit, and the homing-signal logic of the drives that have one,
// chosen by the drive's identity.
#include <cmath>
#include <initializer_list>
#include <utility>

#include "maker_constants.h"
#include "motion_command.h"
#include "sdo.h"
#include "zorvex/axis_params.h"
#include "zorvex/network.h"
#include "zorvex/sdo_pdo.h"

namespace zorvex::motion {
namespace {

constexpr int32_t kErrArgument = -1017;
constexpr int32_t kErrUnknownDrive = -1028;
constexpr int32_t kErrAxisNumber = -1104;
constexpr int32_t kErrUnknownLogic = -1140;
constexpr uint16_t kNoSlave = 0xFFFF;

// The axis's drive as the axis map and the caches know it.
struct Drive {
  uint16_t slave = 0;
  uint16_t subAxis = 0;
  double ppu = 1.0;
};

// The card checks, then the caches under the semaphore: -1104 for an axis
// the map does not hold, -1028 for an axis without a slave.
int32_t DriveOf(uint16_t card, uint16_t axis, Drive* drive) {
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    if (axis >= rec.axisCount || axis >= kAxes) return kErrAxisNumber;
    if (rec.mapSlaveNo[axis] == kNoSlave) return kErrUnknownDrive;
    *drive = {rec.mapSlaveNo[axis], rec.mapSubAxisNo[axis], rec.axisPulsesPerUnit[axis]};
    return 0;
  });
}

// A value times the pulses per unit as the drive takes it, an unsigned
// 32-bit count: -1017 when the product is negative, not finite or too large
// for the count (converting such a double would be undefined).
int32_t Pulses(uint32_t value, double ppu, uint32_t* out) {
  double v = value * ppu;
  if (!std::isfinite(v) || v < 0 || v > 4294967295.0) return kErrArgument;
  *out = static_cast<uint32_t>(v);
  return 0;
}

struct ObjectWrite {
  uint16_t index;
  uint8_t subindex;
  uint16_t size;
  uint32_t value;
};

// Each write takes the semaphore for itself; the first refused one ends the
// call with its result and its abort code.
int32_t WriteEach(uint16_t card, uint16_t slave, std::initializer_list<ObjectWrite> writes, int32_t* abort) {
  int32_t r = 0;
  for (const ObjectWrite& w : writes) {
    r = ECAT_SetSlaveSdoObject(card, slave, w.index, w.subindex, w.size, w.value, reinterpret_cast<uint32_t*>(abort));
    if (r != 0) break;
  }
  return r;
}

// 0x6046 sub 1 and 2: the lowest and highest velocity, in pulses.
int32_t VelocityLimit(uint16_t card, uint16_t axis, uint32_t min, uint32_t max, int32_t* abort) {
  Drive d;
  uint32_t lo = 0, hi = 0;
  if (int32_t r = DriveOf(card, axis, &d)) return r;
  if (Pulses(min, d.ppu, &lo) || Pulses(max, d.ppu, &hi)) return kErrArgument;
  return WriteEach(card, d.slave, {{0x6046, 1, 4, lo}, {0x6046, 2, 4, hi}}, abort);
}

// A velocity ramp object (0x6048 acceleration, 0x6049 deceleration, 0x604A
// quick-stop deceleration): sub 1 the velocity step in pulses, sub 2 its time.
int32_t Ramp(uint16_t index, uint16_t card, uint16_t axis, uint32_t delta, uint16_t time, int32_t* abort) {
  Drive d;
  uint32_t step = 0;
  if (int32_t r = DriveOf(card, axis, &d)) return r;
  if (int32_t r = Pulses(delta, d.ppu, &step)) return r;
  return WriteEach(card, d.slave, {{index, 1, 4, step}, {index, 2, 2, time}}, abort);
}

// ---- homing-signal logic ----

constexpr uint32_t kLogicVendor = 0x0000066F;
bool On(int32_t logic) { return (logic & 0xFF) != 0; }
constexpr uint8_t kAbsent = 255;

// The vendor's three signal objects, each with its active and inactive code.
struct LogicObject {
  uint16_t index;
  uint32_t active, inactive;
};
constexpr LogicObject kLogic3{0x3404, 0x222222, 0xA2A2A2};
constexpr LogicObject kLogic2{0x3405, 0x010101, 0x818181};
constexpr LogicObject kLogic1{0x3406, 0x020202, 0x828282};
constexpr uint16_t kLogicSettings[] = {0x3401, 0x3402, 0x3403};

// The maker's modules: per-axis objects, or one byte per axis of 0x2001.
uint16_t PerAxisObject(uint16_t subAxis) { return static_cast<uint16_t>(0x8012 + 0x100 * subAxis); }
constexpr uint8_t kSubLogic1 = 0x30;
constexpr uint8_t kSubLogic2 = 0x31;
constexpr uint16_t kSharedObject = 0x2001;
uint8_t SharedSub(uint16_t subAxis) { return static_cast<uint8_t>(subAxis + 1); }

enum class LogicKind { Vendor, PerAxis, Shared, Unknown };

LogicKind KindOf(uint32_t vendor, uint32_t product) {
  if (vendor == kLogicVendor) return LogicKind::Vendor;
  if (vendor == maker::MakerVendorId && maker::IsOneOf(product, maker::HomeLogicPerAxisProducts)) {
    return LogicKind::PerAxis;
  }
  if (vendor == maker::MakerVendorId && maker::IsOneOf(product, maker::HomeLogicSharedObjectProducts)) {
    return LogicKind::Shared;
  }
  return LogicKind::Unknown;
}

// The drive, then its identity (read outside the semaphore, as any other
// command), then `body(rec, drive, kind)` in one hold of the semaphore.
template <class F>
int32_t WithLogicDrive(uint16_t card, uint16_t axis, F body) {
  Drive d;
  if (int32_t r = DriveOf(card, axis, &d)) return r;
  uint32_t vendor = 0, product = 0;
  int32_t r = ECAT_GetSlaveInfo(card, d.slave, nullptr, &product, &vendor, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (r < 0) return r;
  LogicKind kind = KindOf(vendor, product);
  if (kind == LogicKind::Unknown) return kErrUnknownDrive;
  return Locked(card, [&](CardRecord& rec) { return body(rec, d, kind); });
}

int32_t Write(CardRecord& rec, uint16_t slave, uint16_t index, uint8_t subindex, uint16_t size, uint32_t value) {
  return SlaveSdoWriteInternal(rec, slave, index, subindex, size, value, nullptr);
}

int32_t SetLogic(CardRecord& rec, const Drive& d, LogicKind kind, int32_t l1, int32_t l2, int32_t l3) {
  int32_t r = 0;
  switch (kind) {
    case LogicKind::Vendor: {
      for (uint16_t index : kLogicSettings) {
        if ((r = Write(rec, d.slave, index, 0, 4, 0))) return r;
      }
      const std::pair<LogicObject, bool> logics[] = {{kLogic3, On(l3)}, {kLogic2, On(l2)}, {kLogic1, On(l1)}};
      for (auto [object, on] : logics) {
        if ((r = Write(rec, d.slave, object.index, 0, 4, on ? object.active : object.inactive))) return r;
      }
      return 0;
    }
    case LogicKind::PerAxis:
      if ((r = Write(rec, d.slave, PerAxisObject(d.subAxis), kSubLogic1, 1, On(l1)))) return r;
      return Write(rec, d.slave, PerAxisObject(d.subAxis), kSubLogic2, 1, On(l2));
    case LogicKind::Shared:
      return Write(rec, d.slave, kSharedObject, SharedSub(d.subAxis), 1, On(l3));
    case LogicKind::Unknown:
      break;
  }
  return kErrUnknownDrive;
}

void Store(uint8_t* out, uint8_t value) {
  if (out) *out = value;
}

int32_t GetLogic(CardRecord& rec, const Drive& d, LogicKind kind, uint8_t* l1, uint8_t* l2, uint8_t* l3) {
  uint32_t v = 0;
  int32_t r = 0;
  switch (kind) {
    case LogicKind::Vendor: {
      const std::pair<LogicObject, uint8_t*> logics[] = {{kLogic3, l3}, {kLogic2, l2}, {kLogic1, l1}};
      for (auto [object, out] : logics) {
        if ((r = SlaveSdoReadInternal(rec, d.slave, object.index, 0, 4, &v, nullptr))) return r;
        if (v != object.active && v != object.inactive) return kErrUnknownLogic;
        Store(out, v == object.active ? 1 : 0);
      }
      return 0;
    }
    case LogicKind::PerAxis: {
      uint32_t v2 = 0;
      if ((r = SlaveSdoReadInternal(rec, d.slave, PerAxisObject(d.subAxis), kSubLogic1, 1, &v, nullptr))) return r;
      if ((r = SlaveSdoReadInternal(rec, d.slave, PerAxisObject(d.subAxis), kSubLogic2, 1, &v2, nullptr))) return r;
      Store(l1, v == 1);
      Store(l2, v2 == 1);
      Store(l3, kAbsent);
      return 0;
    }
    case LogicKind::Shared:
      if ((r = SlaveSdoReadInternal(rec, d.slave, kSharedObject, SharedSub(d.subAxis), 1, &v, nullptr))) return r;
      Store(l3, v == 1);
      Store(l1, kAbsent);
      Store(l2, kAbsent);
      return 0;
    case LogicKind::Unknown:
      break;
  }
  return kErrUnknownDrive;
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex::motion;

extern "C" {

ZORVEX_API int32_t ECAT_McSetAxisVl_VelLimit(uint16_t card, uint16_t axis, uint32_t min, uint32_t max,
                                            int32_t* abort) {
  return VelocityLimit(card, axis, min, max, abort);
}
ZORVEX_API int32_t ECAT_McSetAxisVl_Acc(uint16_t card, uint16_t axis, uint32_t delta, uint16_t time, int32_t* abort) {
  return Ramp(0x6048, card, axis, delta, time, abort);
}
ZORVEX_API int32_t ECAT_McSetAxisVl_Dec(uint16_t card, uint16_t axis, uint32_t delta, uint16_t time, int32_t* abort) {
  return Ramp(0x6049, card, axis, delta, time, abort);
}
ZORVEX_API int32_t ECAT_McSetAxisVl_QS_Dec(uint16_t card, uint16_t axis, uint32_t delta, uint16_t time,
                                          int32_t* abort) {
  return Ramp(0x604A, card, axis, delta, time, abort);
}
ZORVEX_API int32_t ECAT_McSetAxisVl_PoleNumber(uint16_t card, uint16_t axis, uint8_t poles, int32_t* abort) {
  Drive d;
  if (int32_t r = DriveOf(card, axis, &d)) return r;
  return WriteEach(card, d.slave, {{0x604D, 0, 1, poles}}, abort);
}

ZORVEX_API int32_t ECAT_McSetAxisHomeLogic_zezaroz(uint16_t card, uint16_t axis, int32_t logic1, int32_t logic2,
                                                  int32_t logic3) {
  return WithLogicDrive(card, axis, [&](zorvex::CardRecord& rec, const Drive& d, LogicKind kind) {
    return SetLogic(rec, d, kind, logic1, logic2, logic3);
  });
}
ZORVEX_API int32_t ECAT_McGetAxisHomeLogic_zezaroz(uint16_t card, uint16_t axis, uint8_t* logic1, uint8_t* logic2,
                                                  uint8_t* logic3) {
  return WithLogicDrive(card, axis, [&](zorvex::CardRecord& rec, const Drive& d, LogicKind kind) {
    return GetLogic(rec, d, kind, logic1, logic2, logic3);
  });
}

}  // extern "C"
