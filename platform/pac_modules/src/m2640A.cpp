// pac_m2640A: the library of the M-2640, a module with analog and digital
// inputs and outputs.
#include "on_rack.h"
#include "pac_modules/pac_modules.h"

using namespace pacmod;

extern "C" {

uint16_t pac_m2640A_Init(int32_t slot) {
  return OnRack([&](Rack& r) { return r.ModuleInit(Fn::kInit2640, slot); });
}

uint16_t pac_m2640A_GetFirmwareVer(int32_t slot) { return FirmwareWord(Fn::kFirmware2640, slot); }

uint16_t pac_m2640A_ReadDIO(int32_t slot, uint32_t* state1, uint32_t* state2, uint8_t inputs[4], uint32_t* state3) {
  const uint16_t code = OnRack([&](Rack& r) { return r.ReadDio(Fn::kReadDIO2640, slot, inputs); });
  // The states are cleared only after a successful read, so a failed call leaves them as they
  // were. Each of the three pointers may be null.
  if (code == 0) {
    for (uint32_t* s : {state1, state2, state3}) {
      if (s) *s = 0;
    }
  }
  return code;
}

uint16_t pac_m2640A_ReadAI(int32_t slot, int32_t channel, uint16_t range, float* value) {
  return ReadValue(Fn::kReadAI2640, slot, channel, range, value);
}

// The word is not sign-extended from 16 bits: a raw 0xFFFF comes out as 65535, not -1.
uint16_t pac_m2640A_ReadAIHex(int32_t slot, int32_t channel, uint16_t range, int32_t* value) {
  return ReadRaw(Fn::kReadAIHex2640, slot, channel, range, value);
}

uint16_t pac_m2640A_WriteDOBit(int32_t slot, int32_t channel, uint8_t bit) {
  return OnRack([&](Rack& r) { return r.WriteDoBit(Fn::kWriteDOBit2640, slot, channel, bit); });
}

// The caller picks the range here, where the M-2630 calls fix it at 0 for voltage and 1 for
// current.
uint16_t pac_m2640A_WriteAO(int32_t slot, int32_t channel, uint16_t range, float value) {
  return WriteValue(Fn::kWriteAO2640, slot, channel, range, value);
}

// WriteRaw hands the rack a pointer to its own copy of the word, valid only during the call, with
// 0.0f in the engineering value's place.
uint16_t pac_m2640A_WriteAOHex(int32_t slot, int32_t channel, uint16_t range, int16_t value) {
  return WriteRaw(Fn::kWriteAOHex2640, slot, channel, range, value);
}

}  // extern "C"
