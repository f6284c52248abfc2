// The analog output modules: the M-2630 and the M-2630U/M-2650U families.
// Each cycle a channel sends its variable's value, in engineering units
// held to the range's limits or as raw converter counts.
#include <cmath>
#include <iterator>

#include "drivers.h"
#include "kernel_vars.h"
#include "pac_modules/pac_modules.h"

namespace slotio {

namespace {

constexpr AnalogRange kMx630Ranges[] = {{"+/-10V", 0, -10.0f, 10.0f}, {"0~20mA", 1, 0.0f, 20.0f}};
constexpr AnalogRange kMx650Ranges[] = {
    {"0~5V", 0, 0.0f, 5.0f},     {"0~10V", 1, 0.0f, 10.0f},  {"+/-5V", 2, -5.0f, 5.0f},
    {"+/-10V", 3, -10.0f, 10.0f}, {"0~20mA", 4, 0.0f, 20.0f}, {"4~20mA", 5, 0.0f, 20.0f},
};

constexpr RangeTable kMx630Outputs{kMx630Ranges, std::size(kMx630Ranges)};
constexpr RangeTable kMx650Outputs{kMx650Ranges, std::size(kMx650Ranges)};

// The M-2630 library has a call per signal: range 0 drives a voltage,
// range 1 a current.
void Firmware2630(int32_t slot) { pac_m2630A_GetFirmwareVersion(slot); }
uint16_t Write2630(int32_t slot, int32_t channel, uint16_t range, float value) {
  return range == 0 ? pac_m2630A_VoltageOut(slot, channel, value) : pac_m2630A_CurrentOut(slot, channel, value);
}
uint16_t Write2630Hex(int32_t slot, int32_t channel, uint16_t range, int16_t value) {
  return range == 0 ? pac_m2630A_VoltageOut_Hex(slot, channel, value)
                    : pac_m2630A_CurrentOut_Hex(slot, channel, value);
}
void Firmware2650(int32_t slot) {
  uint16_t version = 0;
  pac_m2650C_GetFirmwareVersion(slot, &version);
}

constexpr AnalogLibrary kM2630A{pac_m2630A_Initial, Firmware2630, nullptr, nullptr,
                                Write2630, Write2630Hex, nullptr, nullptr};
constexpr AnalogLibrary kM2650C{pac_m2650C_Init, Firmware2650, nullptr, nullptr,
                                pac_m2650C_WriteAO, pac_m2650C_WriteAOHex, nullptr, nullptr};

constexpr const char* kDriverInitFailed = "[PAC IO] ERROR: Driver Initialize Failed!";

// An output class: both analog kinds are outputs.
constexpr AnalogClass Outputs(const AnalogLibrary* lib, const RangeTable* ranges, uint8_t channels, bool lineEnd,
                              bool realOutput, RawOutput raw, bool writeFailStatus) {
  return AnalogClass{lib, nullptr, ChannelUse::kAnalogOut, ChannelUse::kAnalogOut, nullptr, ranges, {0, 0},
                     channels, 0, nullptr, kDriverInitFailed, lineEnd, realOutput, raw, writeFailStatus, false};
}

constexpr AnalogClass kMx630 = Outputs(&kM2630A, &kMx630Outputs, 8, false, true, RawOutput::kMx630, false);
constexpr AnalogClass kMx630U = Outputs(&kM2650C, &kMx650Outputs, 4, true, false, RawOutput::kLow16, true);
constexpr AnalogClass kMx650U = Outputs(&kM2650C, &kMx650Outputs, 8, true, false, RawOutput::kFloor, true);

const char* Model(const char* model) { return model ? model : ""; }

}  // namespace

Drive_Mx630::Drive_Mx630(const char* model) : AnalogFrame(kMx630, {Model(model)}, Model(model)) {}
Drive_Mx630U::Drive_Mx630U(const char* model) : AnalogFrame(kMx630U, {Model(model)}, Model(model)) {}
Drive_Mx650U::Drive_Mx650U(const char* model) : AnalogFrame(kMx650U, {Model(model)}, Model(model)) {}

float ClampOutput(double value, const AnalogRange& range) {
  // NaN counts as 0 before the clamp; infinities meet the limits. The limits
  // are exact floats, so holding the value before narrowing gives what
  // narrowing first would, without a value beyond the float's range.
  if (std::isnan(value)) value = 0.0;
  if (value < range.low) value = range.low;
  if (value > range.high) value = range.high;
  return static_cast<float>(value);
}

int16_t RawOutputWord(int32_t value, RawOutput rule, uint16_t range) {
  const auto word = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
  // The floor sends every word below -32678 as -32768, -32767 to -32679
  // included: the modules' lowest counts all mean the bottom of the range.
  const bool floor = rule == RawOutput::kFloor || (rule == RawOutput::kMx630 && range == 0);
  if (floor && word < -32678) return -32768;
  if (rule == RawOutput::kMx630 && range == 1 && word < 0) return 0;
  return word;
}

void ServeAnalogOutput(Z8STR_DBTABLE* db, const uint8_t* item, const AnalogClass& cls, int32_t slot,
                       const AnalogChannel& c, int32_t* status) {
  // A lock does not hold outputs; a variable that cannot be had, or that
  // does not convert, sends 0.
  KernelVariable v;
  const bool has = ResolveKernelVariable(db, item, &v);
  uint16_t code;
  if (!c.engineering) {
    int32_t value = 0;
    if (has) ConvertKernelValue(&value, v.p, Z8TC_DINT, v.type);
    code = cls.lib->writeAOHex(slot, c.channel, c.range->code, RawOutputWord(value, cls.raw, c.range->code));
  } else {
    double value = 0.0;
    if (cls.realOutput) {
      float real = 0.0f;
      if (has) ConvertKernelValue(&real, v.p, Z8TC_REAL, v.type);
      value = real;
    } else if (has) {
      ConvertKernelValue(&value, v.p, Z8TC_LREAL, v.type);
    }
    code = cls.lib->writeAO(slot, c.channel, c.range->code, ClampOutput(value, *c.range));
  }
  if (code != 0 && cls.writeFailStatus) *status = kStatusWriteFailed;
}

}  // namespace slotio
