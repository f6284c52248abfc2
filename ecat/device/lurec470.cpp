// The Lurec470 analog-input module: its range is set and read through SDO,
// and its readings are scaled on the host by the scale row that the card
// record keeps per slave position.
#include <cmath>

#include "device_command.h"
#include "slave_module_input.h"
#include "slave_position.h"
#include "zorvex/sdo_pdo.h"
#include "zorvex/slave_io.h"

namespace zorvex {
namespace {

constexpr uint8_t kMostRange = 10;
constexpr uint16_t kIdentity = 0x1018;
constexpr uint8_t kRevisionSub = 3;
constexpr uint8_t kRangeSub = 25;
constexpr uint32_t kFirstRevision = 0x00100001;
constexpr uint16_t kMostChannel = 0x07FF;  // the last range object 0x8000 + 16 channel is 0xFFF0
constexpr uint32_t kRows = sizeof(CardRecord::aiScaleTable) / sizeof(AiScaleRow);
constexpr double kCounts = 32767;
constexpr double kKeep = -1;

// The full-scale volts of each range code, one table per revision.
constexpr double kFirstFullScale[kMostRange + 1] = {1.25, 0.6, 0.3, 0.125, 0.08, 0.06, 0.04, 0.03, 0.02, 0.015, 0.01};
constexpr double kOtherFullScale[kMostRange + 1] = {0, 0, 2.5, 1.25, 0.625, 0.312, 0.2, 0.1, 0.05, 0.025, kKeep};

uint16_t RangeObject(uint16_t channel) { return static_cast<uint16_t>(0x8000 + 16 * channel); }

// The position's row takes the code and, for a code the table knows, its scale.
int32_t StoreRow(uint16_t card, uint16_t slave, uint32_t code, uint32_t revision) {
  uint16_t position = 0;
  if (int32_t r = SlavePosition(card, slave, &position)) return r;
  if (position >= kRows) return kErrArgument;
  return Locked(card, [&](CardRecord& rec) {
    AiScaleRow& row = rec.aiScaleTable[position];
    row.rangeCode = static_cast<uint8_t>(code);
    if (code <= kMostRange) {
      double full = revision == kFirstRevision ? kFirstFullScale[code] : kOtherFullScale[code];
      if (full != kKeep) row.voltsPerCount = full / kCounts;
    }
    return 0;
  });
}

// The channel's input word: the reading is its upper 16 bits.
int16_t Reading(const uint8_t (&word)[4]) {
  int16_t v;
  std::memcpy(&v, word + 2, 2);
  return v;
}

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_Set_Lurec470_AiProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                           uint8_t range, uint32_t* abortCode) {
  if (range > kMostRange || channel > kMostChannel) return kErrArgument;
  uint32_t revision = 0;
  if (int32_t r = ECAT_GetSlaveSdoObject(card, slave, kIdentity, kRevisionSub, 4, &revision, abortCode)) return r;
  if (int32_t r = ECAT_SetSlaveSdoObject(card, slave, RangeObject(channel), kRangeSub, 4, range, abortCode)) return r;
  return StoreRow(card, slave, range, revision);
}

extern "C" ZORVEX_API int32_t ECAT_Get_Lurec470_AiProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                           uint8_t* range, uint32_t* abortCode) {
  if (channel > kMostChannel) return kErrArgument;
  uint32_t revision = 0, code = 0;
  if (int32_t r = ECAT_GetSlaveSdoObject(card, slave, kIdentity, kRevisionSub, 4, &revision, abortCode)) return r;
  if (int32_t r = ECAT_GetSlaveSdoObject(card, slave, RangeObject(channel), kRangeSub, 4, &code, abortCode)) return r;
  int32_t r = StoreRow(card, slave, code, revision);
  Output(r, range, static_cast<uint8_t>(code));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_Get_Lurec470_AiRawData(uint16_t card, uint16_t slave, uint16_t channel,
                                                          int16_t* raw) {
  if (channel > kMostChannel) return kErrArgument;
  uint8_t word[4] = {};
  int32_t r = ModuleInputResult(ECAT_GetSlaveTxPdoData(card, slave, static_cast<uint16_t>(4 * channel), 4, word));
  Output(r, raw, Reading(word));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_Get_Lurec470_AiVoltData(uint16_t card, uint16_t slave, uint16_t channel,
                                                           double* volts) {
  if (channel > kMostChannel) return kErrArgument;
  uint8_t word[4] = {};
  if (int32_t r = ModuleInputResult(ECAT_GetSlaveTxPdoData_Ex(card, slave, static_cast<uint16_t>(4 * channel), 4, word)))
    return r;
  uint16_t position = 0;
  if (int32_t r = SlavePosition(card, slave, &position)) return r;
  if (position >= kRows) return kErrArgument;
  double scale = 0;
  int32_t r = Locked(card, [&](CardRecord& rec) {
    scale = rec.aiScaleTable[position].voltsPerCount;
    return 0;
  });
  Output(r, volts, Reading(word) * scale);
  return r;
}
