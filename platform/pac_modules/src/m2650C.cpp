// pac_m2650C: the library of the M-2630U and M-2650U analog output modules.
// The maker exports it by ordinal only; each function notes its ordinal.
#include "on_rack.h"
#include "pac_modules/pac_modules.h"

using namespace pacmod;

extern "C" {

// Ordinal 1.
uint16_t pac_m2650C_Init(int32_t slot) {
  return OnRack([&](Rack& r) { return r.ModuleInit(Fn::kInit2650, slot); });
}

// Ordinal 4.
uint16_t pac_m2650C_GetFirmwareVersion(int32_t slot, uint16_t* version) {
  return OnRack([&](Rack& r) { return r.Firmware(Fn::kFirmware2650, slot, version); });
}

// Ordinal 6.
uint16_t pac_m2650C_WriteAO(int32_t slot, int32_t channel, uint16_t range, float value) {
  return WriteValue(Fn::kWriteAO2650, slot, channel, range, value);
}

// Ordinal 8.
uint16_t pac_m2650C_WriteAOHex(int32_t slot, int32_t channel, uint16_t range, int16_t value) {
  return WriteRaw(Fn::kWriteAOHex2650, slot, channel, range, value);
}

}  // extern "C"
