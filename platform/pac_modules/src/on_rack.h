// The module libraries' way to the rack the environment names: a call
// without a rack answers as a slot without a module.
#pragma once

#include "hovkit/rack.h"

namespace pacmod {

using hovrack::Fn;
using hovrack::Rack;

template <typename F>
uint16_t OnRack(F call) {
  std::shared_ptr<Rack> rack = Rack::Current();
  return rack ? call(*rack) : hovrack::kModuleFault;
}

// An analog reading, engineering or raw; the raw word goes out whole, as
// the module answers it.
inline uint16_t ReadValue(Fn fn, int32_t slot, int32_t channel, uint16_t range, float* value) {
  return OnRack([&](Rack& r) { return r.ReadAnalog(fn, slot, channel, range, value, nullptr); });
}
inline uint16_t ReadRaw(Fn fn, int32_t slot, int32_t channel, uint16_t range, int32_t* value) {
  uint32_t raw = 0;
  const uint16_t code = OnRack([&](Rack& r) { return r.ReadAnalog(fn, slot, channel, range, nullptr, &raw); });
  if (code == 0 && value) *value = static_cast<int32_t>(raw);
  return code;
}
inline uint16_t WriteValue(Fn fn, int32_t slot, int32_t channel, uint16_t range, float value) {
  return OnRack([&](Rack& r) { return r.WriteAnalog(fn, slot, channel, range, value, nullptr); });
}
inline uint16_t WriteRaw(Fn fn, int32_t slot, int32_t channel, uint16_t range, int16_t value) {
  return OnRack([&](Rack& r) { return r.WriteAnalog(fn, slot, channel, range, 0.0f, &value); });
}
// A firmware query that answers the version itself.
inline uint16_t FirmwareWord(Fn fn, int32_t slot) {
  uint16_t v = 0;
  OnRack([&](Rack& r) { return r.Firmware(fn, slot, &v); });
  return v;
}

}  // namespace pacmod
