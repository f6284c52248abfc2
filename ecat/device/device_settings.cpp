// Card-wide settings and diagnostics. Each setting is a row: its command,
// the block it sends and where its value sits there, or where the reply of
// its reader holds it. The register operations work on the card's register
// window under the card's semaphore, so that a raw access never falls
// between the words of another thread's or process's transaction.
#include <cstring>

#include "device_command.h"
#include "zorvex/device_settings.h"

namespace zorvex {
namespace {

constexpr uint32_t kLongestBlock = 56;
constexpr uint32_t kDebugTextBytes = 256;
constexpr uint32_t kCompareEnable = 0x80000000u;

constexpr CommandRow kDebugMsg{347};
constexpr CommandRow kDebugLevel{483};

// A value of `width` bytes at `at` of a block of `blockBytes` (a setter), or
// at `at` of the reply after a block of `blockBytes` that is not set (a reader).
struct SettingRow {
  CommandRow row;
  uint32_t blockBytes;
  uint32_t at;
  uint32_t width;
};

constexpr SettingRow kSetPellarVir{{395}, 4, 0, 2};
constexpr SettingRow kGetPellarVir{{396}, 0, 0, 2};
constexpr SettingRow kSetIgnoreWc{{401}, 52, 0, 1};
constexpr SettingRow kGetIgnoreWc{{402}, 0, 0, 1};
constexpr SettingRow kSetIghVir{{403}, 4, 0, 2};
constexpr SettingRow kGetIghVir{{404}, 0, 0, 2};
// The setter puts the value at +4, the reader finds it at +0.
constexpr SettingRow kSetStepperCompact{{413}, 40, 4, 2};
constexpr SettingRow kGetStepperCompact{{414}, 4, 0, 2};
constexpr SettingRow kSetPollingTime{{469}, 56, 16, 4};
constexpr SettingRow kSetAliasSource{{470}, 56, 16, 4};
constexpr SettingRow kSetCheckSlaveCnt{{509}, 56, 16, 4};
constexpr SettingRow kCheckOpRequirement{{510}, 56, 10, 2};
constexpr SettingRow kGetFoeState{{444}, 0, 2, 2};

constexpr SettingRow kSetters[] = {kSetPellarVir,  kSetIgnoreWc,    kSetIghVir,        kSetStepperCompact,
                                   kSetPollingTime, kSetAliasSource, kSetCheckSlaveCnt, kCheckOpRequirement};
constexpr SettingRow kReaders[] = {kGetPellarVir, kGetIgnoreWc, kGetIghVir, kGetStepperCompact, kGetFoeState};
constexpr uint32_t kReplyBytes = 4;

// A setter's value lies inside its block, a reader's inside the reply it reads.
template <size_t N>
constexpr bool RowsFit(const SettingRow (&rows)[N], bool readers) {
  for (const SettingRow& s : rows) {
    const uint32_t room = readers ? kReplyBytes : s.blockBytes;
    if (s.width > 4 || s.blockBytes > kLongestBlock || s.blockBytes % 4 || s.at + s.width > room) return false;
  }
  return true;
}
static_assert(RowsFit(kSetters, false) && RowsFit(kReaders, true), "every setting's value fits its block and reply");

// The low `width` bytes of the value at the row's offset (the block is little-endian).
int32_t Set(uint16_t card, const SettingRow& s, uint32_t value) {
  uint8_t block[kLongestBlock] = {};
  std::memcpy(block + s.at, &value, s.width);
  return Command(card, s.row.code, block, s.blockBytes, nullptr, 0, s.row.timeoutMs);
}

template <class T>
int32_t Read(uint16_t card, const SettingRow& s, T* out) {
  const uint8_t block[kLongestBlock] = {};
  Reply<kReplyBytes> reply;
  int32_t r = Command(card, s.row.code, block, s.blockBytes, reply.bytes, kReplyBytes, s.row.timeoutMs);
  uint32_t value = 0;
  std::memcpy(&value, reply.bytes + s.at, s.width);
  Output(r, out, value);
  return r;
}

// A word of the register window: a multiple of 4 inside it, else -1017.
int32_t CheckWindowOffset(uint16_t card, uint32_t offset) {
  if (int32_t r = CheckCard(card)) return r;
  if (offset % 4 != 0 || offset >= Registers::kWindowBytes) return kErrArgument;
  return 0;
}

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" {

ZORVEX_API int32_t ECAT_GetDebugMsg(uint16_t card, char* text) {
  Reply<kDebugTextBytes> reply;
  bool answered = false;
  int32_t r = Command(card, kDebugMsg.code, nullptr, 0, reply.bytes, kDebugTextBytes, kDebugMsg.timeoutMs, &answered);
  if (answered && text) std::memcpy(text, reply.bytes, kDebugTextBytes);
  return r;
}

ZORVEX_API int32_t ECAT_DebugLevel(uint16_t card) { return Command(card, kDebugLevel); }

ZORVEX_API int32_t ECAT_McSetPellarVir(uint16_t card, uint16_t mode) { return Set(card, kSetPellarVir, mode); }
ZORVEX_API int32_t ECAT_McGetPellarVir(uint16_t card, uint16_t* mode) { return Read(card, kGetPellarVir, mode); }
ZORVEX_API int32_t ECAT_SetDeviceIgnoreWC(uint16_t card, uint8_t ignore) { return Set(card, kSetIgnoreWc, ignore); }
ZORVEX_API int32_t ECAT_GetDeviceIgnoreWC(uint16_t card, uint8_t* ignore) { return Read(card, kGetIgnoreWc, ignore); }
ZORVEX_API int32_t ECAT_SetIghVir(uint16_t card, uint16_t mode) { return Set(card, kSetIghVir, mode); }
ZORVEX_API int32_t ECAT_GetIghVir(uint16_t card, uint16_t* mode) { return Read(card, kGetIghVir, mode); }
ZORVEX_API int32_t ECAT_SetStepperCompact(uint16_t card, uint16_t compact) {
  return Set(card, kSetStepperCompact, compact);
}
ZORVEX_API int32_t ECAT_GetStepperCompact(uint16_t card, uint16_t* compact) {
  return Read(card, kGetStepperCompact, compact);
}
ZORVEX_API int32_t ECAT_SetPollingTime(uint16_t card, uint32_t time) { return Set(card, kSetPollingTime, time); }
ZORVEX_API int32_t ECAT_SetAliasSource(uint16_t card, uint32_t source) { return Set(card, kSetAliasSource, source); }
ZORVEX_API int32_t ECAT_SetCheckSlaveCnt(uint16_t card, int32_t enable) {
  return Set(card, kSetCheckSlaveCnt, enable != 0 ? 1 : 0);
}
ZORVEX_API int32_t ECAT_CheckOP_Requirement(uint16_t card, uint16_t value) {
  return Set(card, kCheckOpRequirement, value);
}
ZORVEX_API int32_t ECAT_GetFoEState(uint16_t card, uint16_t* state) { return Read(card, kGetFoeState, state); }

ZORVEX_API int32_t ECAT_GetDeviceXilinxVer(uint16_t card, uint16_t* version) {
  return Locked(card, [&](CardRecord& rec) {
    uint32_t word = cardmem::Read32(rec.registerBase + Registers::kIdSwitch);
    if (version) *version = static_cast<uint16_t>(word >> 16);
    return 0;
  });
}

ZORVEX_API int32_t ECAT_SetDeviceBar0(uint16_t card, uint32_t offset, uint32_t value) {
  if (int32_t r = CheckWindowOffset(card, offset)) return r;
  return Locked(card, [&](CardRecord& rec) {
    cardmem::Write32(rec.registerBase + offset, value);
    return 0;
  });
}

ZORVEX_API int32_t ECAT_GetDeviceBar0(uint16_t card, uint32_t offset, uint32_t* value) {
  if (int32_t r = CheckWindowOffset(card, offset)) return r;
  return Locked(card, [&](CardRecord& rec) {
    uint32_t word = cardmem::Read32(rec.registerBase + offset);
    if (value) *value = word;
    return 0;
  });
}

ZORVEX_API int32_t ECAT_SetDeviceCmpDisable(uint16_t card, uint16_t channel) {
  if (int32_t r = CheckCard(card)) return r;
  if (channel > 1) return kErrChannel;
  return Locked(card, [&](CardRecord& rec) {
    const CardAddr reg = rec.channel[channel].compareProperty;
    uint32_t word = 0;
    if (int32_t r = ReadRegisterStable(rec, word, reg)) return r;
    return WriteRegisterVerified(rec, word & ~kCompareEnable, reg);
  });
}

}  // extern "C"
