// pac_m2610A: the library of the M-2610 analog input modules.
#include "on_rack.h"
#include "pac_modules/pac_modules.h"

using namespace pacmod;

extern "C" {

uint16_t pac_m2610A_Init(int32_t slot) {
  return OnRack([&](Rack& r) { return r.ModuleInit(Fn::kInit2610, slot); });
}

// FirmwareWord drops the rack's code, so the returned version is the caller's only sign of
// failure.
uint16_t pac_m2610A_GetFirmwareVer_L1(int32_t slot) { return FirmwareWord(Fn::kFirmware2610, slot); }

uint16_t pac_m2610A_GetSingleEndJumper(int32_t slot) {
  uint16_t v = 0;
  // Jumper's own result is dropped; `v` starts at 0, so a call without a rack reads like a jumper
  // that is not set.
  if (std::shared_ptr<Rack> rack = Rack::Current()) rack->Jumper(Fn::kJumper2610, slot, &v);
  return v;
}

uint16_t pac_m2610A_ReadAI(int32_t slot, int32_t channel, uint16_t range, float* value) {
  return ReadValue(Fn::kReadAI2610, slot, channel, range, value);
}

// The word passes through a local in ReadRaw and is copied out only on code 0, so a null `value`
// still yields the code.
uint16_t pac_m2610A_ReadAIHex(int32_t slot, int32_t channel, uint16_t range, int32_t* value) {
  return ReadRaw(Fn::kReadAIHex2610, slot, channel, range, value);
}

}  // extern "C"
