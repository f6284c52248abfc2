// The analog input modules: the M-2610 and M-2620/M-3620 families. Each
// cycle a channel is read in its range, in engineering units or as raw
// converter counts, into its variable.
#include <iterator>

#include "drivers.h"
#include "kernel_vars.h"
#include "pac_modules/pac_modules.h"

namespace slotio {

namespace {

constexpr AnalogRange kInputRanges[] = {
    {"+/-10V", 0, 0, 0}, {"+/-5V", 1, 0, 0}, {"+/-2.5V", 2, 0, 0}, {"+/-1.25V", 3, 0, 0}, {"+/-20mA", 4, 0, 0},
};
constexpr AnalogRange kCurrentRanges[] = {{"+/-20mA", 4, 0, 0}};

constexpr RangeTable kCurrentInputs{kCurrentRanges, std::size(kCurrentRanges)};

}  // namespace

constexpr RangeTable kInputRangeTable{kInputRanges, std::size(kInputRanges)};

namespace {

void Firmware2610(int32_t slot) { pac_m2610A_GetFirmwareVer_L1(slot); }
void Firmware2620(int32_t slot) {
  uint16_t version = 0;
  pac_m2620B_GetFirmwareVersion(slot, &version);
}
// A failed query answers the smaller mode.
uint16_t Jumper2620(int32_t slot) {
  uint16_t value = 0;
  pac_m2620B_GetSingleEndJumper(slot, &value);
  return value;
}

constexpr AnalogLibrary kM2610A{pac_m2610A_Init, Firmware2610, pac_m2610A_ReadAI, pac_m2610A_ReadAIHex,
                                nullptr, nullptr, nullptr, nullptr};
constexpr AnalogLibrary kM2620B{pac_m2620B_Init, Firmware2620, pac_m2620B_ReadAI, pac_m2620B_ReadAIHex,
                                nullptr, nullptr, nullptr, nullptr};

constexpr const char* kDriverInitFailed = "[PAC IO] ERROR: Driver Initialize Failed!";
constexpr const char* k3620InitFailed = "[PAC IO] ERROR: 2620-15 / 3620-15 Driver Initialize Failed!";

// An input class: both analog kinds are inputs.
constexpr AnalogClass Inputs(const AnalogLibrary* lib, uint16_t (*jumper)(int32_t), const RangeTable* ranges, uint8_t small,
                             uint8_t large, const char* initFailed) {
  return AnalogClass{lib, jumper, ChannelUse::kAnalogIn, ChannelUse::kAnalogIn, ranges, nullptr, {small, large},
                     0, 0, nullptr, initFailed, false, false, RawOutput::kLow16, false, false};
}

constexpr AnalogClass kMx610 =
    Inputs(&kM2610A, pac_m2610A_GetSingleEndJumper, &kInputRangeTable, 8, 16, kDriverInitFailed);
constexpr AnalogClass kMx610C = Inputs(&kM2610A, nullptr, &kCurrentInputs, 8, 8, kDriverInitFailed);
constexpr AnalogClass kMx620 = Inputs(&kM2620B, Jumper2620, &kInputRangeTable, 8, 16, kDriverInitFailed);
constexpr AnalogClass kM3620_15 = Inputs(&kM2620B, Jumper2620, &kInputRangeTable, 16, 31, k3620InitFailed);
constexpr AnalogClass kM3620C_15 = Inputs(&kM2620B, Jumper2620, &kCurrentInputs, 16, 16, k3620InitFailed);

const char* Model(const char* model) { return model ? model : ""; }

}  // namespace

Drive_Mx610::Drive_Mx610(const char* model) : AnalogFrame(kMx610, {Model(model)}, Model(model)) {}
Drive_Mx610C::Drive_Mx610C(const char* model) : AnalogFrame(kMx610C, {Model(model)}, Model(model)) {}
Drive_Mx620::Drive_Mx620(const char* model) : AnalogFrame(kMx620, {Model(model)}, Model(model)) {}
// The 15-bit models answer with either family's name.
Drive_M3620_15::Drive_M3620_15(const char*) : AnalogFrame(kM3620_15, {"3620-15", "2620-15"}, "3620") {}
Drive_M3620C_15::Drive_M3620C_15(const char*) : AnalogFrame(kM3620C_15, {"3620C-15", "2620C-15"}, "3620C") {}

void ServeAnalogInput(Z8STR_DBTABLE* db, const uint8_t* item, const AnalogClass& cls, int32_t slot,
                      const AnalogChannel& c, int32_t* status) {
  // The reading starts at zero, whatever the library leaves in it.
  float value = 0.0f;
  int32_t word = 0;
  const uint16_t code = c.engineering ? cls.lib->readAI(slot, c.channel, c.range->code, &value)
                                      : cls.lib->readAIHex(slot, c.channel, c.range->code, &word);
  if (code != 0) {
    // The other channels of the cycle are still read.
    *status = kStatusReadFailed;
    return;
  }
  KernelVariable v;
  if (!ResolveKernelVariable(db, item, &v) || v.locked) return;
  if (c.engineering) {
    ConvertKernelValue(v.p, &value, v.type, Z8TC_REAL);
  } else {
    // Only the low 16 bits of the word are the count, signed.
    const int32_t count = static_cast<int16_t>(static_cast<uint16_t>(word & 0xFFFF));
    ConvertKernelValue(v.p, &count, v.type, Z8TC_DINT);
  }
}

}  // namespace slotio
