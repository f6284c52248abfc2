// pac_m2620B: the library of the M-2620 and M-3620 analog input modules.
#include "on_rack.h"
#include "pac_modules/pac_modules.h"

using namespace pacmod;

extern "C" {

uint16_t pac_m2620B_Init(int32_t slot) {
  return OnRack([&](Rack& r) { return r.ModuleInit(Fn::kInit2620, slot); });
}

// The version leaves through the pointer, which keeps the return value free for the rack's code.
uint16_t pac_m2620B_GetFirmwareVersion(int32_t slot, uint16_t* version) {
  return OnRack([&](Rack& r) { return r.Firmware(Fn::kFirmware2620, slot, version); });
}

uint16_t pac_m2620B_GetSingleEndJumper(int32_t slot, uint16_t* value) {
  uint16_t v = 0;
  // Jumper answers true on success while this library answers 0, so the lambda turns the result
  // round. A missing rack and a failed query both end as kModuleFault.
  const uint16_t code =
      OnRack([&](Rack& r) -> uint16_t { return r.Jumper(Fn::kJumper2620, slot, &v) ? 0 : hovrack::kModuleFault; });
  // A null `value` is accepted: the call then only tells whether the jumper could be read.
  if (code == 0 && value) *value = v;
  return code;
}

uint16_t pac_m2620B_ReadAI(int32_t slot, int32_t channel, uint16_t range, float* value) {
  return ReadValue(Fn::kReadAI2620, slot, channel, range, value);
}

uint16_t pac_m2620B_ReadAIHex(int32_t slot, int32_t channel, uint16_t range, int32_t* value) {
  return ReadRaw(Fn::kReadAIHex2620, slot, channel, range, value);
}

}  // extern "C"
