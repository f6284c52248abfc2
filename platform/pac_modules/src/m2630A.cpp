// pac_m2630A: the library of the M-2630 analog output modules. A channel
// drives a voltage or a current; the rack answers their writes from ranges
// 0 (voltage) and 1 (current).
#include "on_rack.h"
#include "pac_modules/pac_modules.h"

using namespace pacmod;

namespace {

constexpr uint16_t kVoltage = 0;
constexpr uint16_t kCurrent = 1;

}  // namespace

extern "C" {

uint16_t pac_m2630A_Initial(int32_t slot) {
  return OnRack([&](Rack& r) { return r.ModuleInit(Fn::kInit2630, slot); });
}

uint16_t pac_m2630A_GetFirmwareVersion(int32_t slot) { return FirmwareWord(Fn::kFirmware2630, slot); }

uint16_t pac_m2630A_VoltageOut(int32_t slot, int32_t channel, float value) {
  return WriteValue(Fn::kVoltageOut2630, slot, channel, kVoltage, value);
}

uint16_t pac_m2630A_CurrentOut(int32_t slot, int32_t channel, float value) {
  return WriteValue(Fn::kCurrentOut2630, slot, channel, kCurrent, value);
}

uint16_t pac_m2630A_VoltageOut_Hex(int32_t slot, int32_t channel, int16_t value) {
  return WriteRaw(Fn::kVoltageHex2630, slot, channel, kVoltage, value);
}

uint16_t pac_m2630A_CurrentOut_Hex(int32_t slot, int32_t channel, int16_t value) {
  return WriteRaw(Fn::kCurrentHex2630, slot, channel, kCurrent, value);
}

}  // extern "C"
