// Services built on a slave's object dictionary: the array compare table
// of the maker's encoder modules, point by point, and the sequences that
// make a slave save its settings, each under one hold of the card.
#include "slave_sdo_sequences.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "device_command.h"
#include "maker_constants.h"
#include "sdo.h"
#include "zorvex/network.h"
#include "zorvex/sdo_pdo.h"
#include "zorvex/slave_services.h"

namespace zorvex {
namespace {

constexpr uint8_t kPoints = 200;
constexpr uint16_t kChannels = 2;
// Point p of channel c is object (c + 16) x 512 + p: its position at
// subindex 1, its enable at 2; the table's last point is at 0x8001 + 16 c, 11.
constexpr uint8_t kPositionSub = 1;
constexpr uint8_t kEnableSub = 2;
constexpr uint8_t kEndSub = 11;

uint16_t PointObject(uint16_t channel, uint8_t point) { return static_cast<uint16_t>((channel + 16) * 512 + point); }
uint16_t EndObject(uint16_t channel) { return static_cast<uint16_t>(0x8001 + 16 * channel); }

bool PointOk(uint16_t channel, uint8_t point) { return point < kPoints && channel < kChannels; }

// A read of `size` bytes into *out on success.
template <class T>
int32_t Read(uint16_t card, uint16_t slave, uint16_t index, uint8_t sub, T* out) {
  uint32_t value = 0, abort = 0;
  int32_t r = ECAT_GetSlaveSdoObject(card, slave, index, sub, sizeof(T), &value, &abort);
  Output(r, out, value);
  return r;
}

// The table's writes report no abort code to the caller.
int32_t Write(uint16_t card, uint16_t slave, uint16_t index, uint8_t sub, uint16_t size, uint32_t value) {
  uint32_t abort = 0;
  return ECAT_SetSlaveSdoObject(card, slave, index, sub, size, value, &abort);
}

// The settings store of the maker's modules: the unlock word at 1, the
// store commands at 3 (confirm), 4 (EEPROM) and 7 (array compare table),
// the store's status at 5.
constexpr uint16_t kStore = 0xF008;
constexpr uint8_t kUnlockSub = 1;
constexpr uint8_t kConfirmSub = 3;
constexpr uint8_t kSaveSub = 4;
constexpr uint8_t kStatusSub = 5;
constexpr uint8_t kTableSub = 7;
constexpr uint32_t kTableWaitMs = 10000;
constexpr uint32_t kEepromWaitMs = 2000;

constexpr uint32_t kOtherVendor = 0x0000066F;
constexpr uint32_t kSaveSignature = 0x65766173;  // "save"
constexpr uint32_t kAbortDeviceState = 0x08000022;

std::atomic<SaveSleepHook> g_sleep{nullptr};

void Sleep(uint32_t ms) {
  if (SaveSleepHook hook = g_sleep.load()) {
    hook(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// SDO steps of a sequence in the caller's hold; with `deviceState` a
// slave that cannot store in its present state answers -1039.
class Steps {
 public:
  Steps(CardRecord& rec, uint16_t slave, bool deviceState) : rec_(rec), slave_(slave), deviceState_(deviceState) {}
  int32_t Write(uint16_t index, uint8_t sub, uint16_t size, uint32_t value) {
    uint32_t abort = 0;
    int32_t r = SlaveSdoWriteInternal(rec_, slave_, index, sub, size, value, &abort);
    return Mapped(r, abort);
  }
  int32_t Read(uint16_t index, uint8_t sub, uint16_t size, uint32_t* value) {
    uint32_t abort = 0;
    int32_t r = SlaveSdoReadInternal(rec_, slave_, index, sub, size, value, &abort);
    return Mapped(r, abort);
  }

 private:
  int32_t Mapped(int32_t r, uint32_t abort) const {
    return deviceState_ && r != 0 && r != kErrTimeout && abort == kAbortDeviceState ? kErrStoreRefused : r;
  }
  CardRecord& rec_;
  uint16_t slave_;
  bool deviceState_;
};

// The maker's per-axis modules: a save that the slave may not answer while
// it writes its EEPROM, then its status.
int32_t SaveStore(Steps& s) {
  if (int32_t r = s.Write(kStore, kUnlockSub, 4, maker::SaveUnlockWord)) return r;
  if (int32_t r = s.Write(kStore, kSaveSub, 1, 0)) return r;
  int32_t r = s.Write(kStore, kSaveSub, 1, 1);
  if (r == kErrTimeout) {
    Sleep(kEepromWaitMs);
  } else if (r) {
    return r;
  }
  uint32_t value = 0;
  s.Read(kStore, kSaveSub, 1, &value);
  if (int32_t r2 = s.Read(kStore, kSaveSub, 1, &value)) return r2;
  if (int32_t r2 = s.Read(kStore, kStatusSub, 1, &value)) return r2;
  if (value != 0) return kErrStoreUnconfirmed;
  if (int32_t r2 = s.Write(kStore, kConfirmSub, 1, 0)) return r2;
  if (int32_t r2 = s.Read(kStore, kStatusSub, 1, &value)) return r2;
  return value == 0 ? 0 : kErrStoreUnconfirmed;
}

// The maker's drives: switch the drive off, then its own save object.
int32_t SaveDrive(Steps& s) {
  if (int32_t r = s.Write(0x6040, 0, 2, 128)) return r;
  if (int32_t r = s.Write(0x5000, 2, 4, 0)) return r;
  for (int i = 0; i < 2; ++i) {
    if (int32_t r = s.Write(0x5000, 1, 4, 1)) return r;
  }
  uint32_t value = 0;
  if (int32_t r = s.Read(0x5001, 1, 4, &value)) return r;
  return value == 0 ? 0 : kErrStoreUnconfirmed;
}

// Drives that follow the communication profile: the store-parameters object.
int32_t SaveProfileDrive(Steps& s) {
  if (int32_t r = s.Write(0x6040, 0, 2, 128)) return r;
  return s.Write(0x1010, 1, 4, kSaveSignature);
}

}  // namespace

void SetSaveSleep(SaveSleepHook hook) { g_sleep.store(hook); }

}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_SetSlaveArrCmpPos(uint16_t card, uint16_t slave, uint16_t channel, uint8_t point,
                                                     int32_t position) {
  if (!PointOk(channel, point)) return kErrArgument;
  return Write(card, slave, PointObject(channel, point), kPositionSub, 4, static_cast<uint32_t>(position));
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveArrCmpPos(uint16_t card, uint16_t slave, uint16_t channel, uint8_t point,
                                                     int32_t* position) {
  if (!PointOk(channel, point)) return kErrArgument;
  return Read(card, slave, PointObject(channel, point), kPositionSub, position);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveArrCmpEnable(uint16_t card, uint16_t slave, uint16_t channel,
                                                        uint8_t point, uint8_t enable) {
  if (!PointOk(channel, point)) return kErrArgument;
  return Write(card, slave, PointObject(channel, point), kEnableSub, 1, enable ? 1 : 0);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveArrCmpEnable(uint16_t card, uint16_t slave, uint16_t channel,
                                                        uint8_t point, uint8_t* enable) {
  if (!PointOk(channel, point)) return kErrArgument;
  return Read(card, slave, PointObject(channel, point), kEnableSub, enable);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveArrCmpEndIdx(uint16_t card, uint16_t slave, uint16_t channel,
                                                        uint16_t last) {
  if (last >= kPoints || channel >= kChannels) return kErrArgument;
  return Write(card, slave, EndObject(channel), kEndSub, 2, last);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveArrCmpEndIdx(uint16_t card, uint16_t slave, uint16_t channel,
                                                        uint16_t* last) {
  if (channel >= kChannels) return kErrArgument;
  return Read(card, slave, EndObject(channel), kEndSub, last);
}

extern "C" ZORVEX_API int32_t ECAT_SetSlaveSaveArrCmpData(uint16_t card, uint16_t slave) {
  return Locked(card, [&](CardRecord& rec) {
    Steps s(rec, slave, false);
    if (int32_t r = s.Write(kStore, kUnlockSub, 4, maker::SaveUnlockWord)) return r;
    if (int32_t r = s.Write(kStore, kTableSub, 1, 0)) return r;
    int32_t r = s.Write(kStore, kTableSub, 1, 1);
    if (r != kErrTimeout) return r;
    // The slave writes its table for longer than an SDO waits: ask again later.
    Sleep(kTableWaitMs);
    uint32_t value = 0;
    s.Read(kStore, kTableSub, 1, &value);
    r = s.Read(kStore, kTableSub, 1, &value);
    if (r != 0) return r;
    return s.Write(kStore, kConfirmSub, 1, 0);
  });
}

extern "C" ZORVEX_API int32_t ECAT_SaveSlaveEEPROM(uint16_t card, uint16_t slave) {
  uint16_t position = 0;
  uint32_t product = 0, vendor = 0;
  int32_t r = ECAT_GetSlaveInfo(card, slave, &position, &product, &vendor, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (r < 0) return r;
  return Locked(card, [&](CardRecord& rec) {
    Steps s(rec, slave, true);
    if (vendor == maker::MakerVendorId) {
      if (maker::IsOneOf(product, maker::HomeLogicPerAxisProducts)) return SaveStore(s);
      if (maker::IsOneOf(product, maker::HomeLogicSharedObjectProducts)) return SaveDrive(s);
      return kErrUnknownSlaveKind;
    }
    if (vendor == kOtherVendor) return SaveProfileDrive(s);
    return kErrUnknownSlaveKind;
  });
}
