// The M-2640: six analog inputs, two analog outputs, two digital inputs and
// two digital outputs on one module, served from one channel list.
#include <iterator>

#include "drivers.h"
#include "kernel_vars.h"
#include "pac_modules/pac_modules.h"

namespace slotio {

namespace {

constexpr AnalogRange kOutputRanges[] = {
    {"+/-10V", 0, -10.0f, 10.0f}, {"+/-5V", 1, -5.0f, 5.0f}, {"0~10V", 2, 0.0f, 10.0f},
    {"0~5V", 3, 0.0f, 5.0f},      {"0~20mA", 4, 0.0f, 20.0f},
};
constexpr RangeTable kOutputs{kOutputRanges, std::size(kOutputRanges)};

void Firmware2640(int32_t slot) { pac_m2640A_GetFirmwareVer(slot); }
// Only the input bytes count; the module's other states are not used.
uint16_t ReadDio2640(int32_t slot, uint8_t inputs[4]) {
  uint32_t state1 = 0, state2 = 0, state3 = 0;
  return pac_m2640A_ReadDIO(slot, &state1, &state2, inputs, &state3);
}

constexpr AnalogLibrary kM2640A{pac_m2640A_Init,    Firmware2640,          pac_m2640A_ReadAI,
                                pac_m2640A_ReadAIHex, pac_m2640A_WriteAO,  pac_m2640A_WriteAOHex,
                                ReadDio2640,        pac_m2640A_WriteDOBit};

// Its initialise is announced, and after the channels any status that is
// not 0 has the module checked again.
constexpr AnalogClass kM2640{&kM2640A,
                         nullptr,
                         ChannelUse::kAnalogIn,
                         ChannelUse::kAnalogOut,
                         &kInputRangeTable,
                         &kOutputs,
                         {6, 6},
                         2,
                         2,
                         "Hardware Initialize",
                         "[PAC IO] ERROR: M-2640 Hardware Initialize Failed!",
                         false,
                         false,
                         RawOutput::kLow16,
                         false,
                         true};

}  // namespace

Drive_M2640::Drive_M2640(const char* model)
    : AnalogFrame(kM2640, {model ? model : ""}, model ? model : "") {}

void ServeDigital(Z8STR_DBTABLE* db, const uint8_t* item, const AnalogClass& cls, int32_t slot,
                  const AnalogChannel& c, const uint8_t inputs[4]) {
  KernelVariable v;
  const bool has = ResolveKernelVariable(db, item, &v);
  if (c.use == ChannelUse::kDigitalIn) {
    const uint8_t on = c.channel < 4 && inputs[c.channel] != 0 ? 1 : 0;
    if (has && !v.locked) ConvertKernelValue(v.p, &on, v.type, Z8TC_BOOL);
    return;
  }
  // Outputs are read whatever the lock; a variable that cannot be had is off.
  uint8_t on = 0;
  if (has) ConvertKernelValue(&on, v.p, Z8TC_BOOL, v.type);
  cls.lib->writeDOBit(slot, c.channel, on);
}

}  // namespace slotio
