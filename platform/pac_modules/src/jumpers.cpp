// The jumper queries of the analog input modules.
#include "hovkit/rack.h"
#include "pac_modules/pac_modules.h"

using hovrack::Fn;
using hovrack::Rack;

namespace {

// Code of a module call that found no module in the slot.
constexpr uint16_t kNoModule = 1;

}  // namespace

extern "C" {

uint16_t pac_m2610A_GetSingleEndJumper(int32_t slot) {
  std::shared_ptr<Rack> rack = Rack::Current();
  uint16_t v = 0;
  if (rack) rack->Jumper(Fn::kJumper2610, slot, &v);
  return v;
}

uint16_t pac_m2620B_GetSingleEndJumper(int32_t slot, uint16_t* value) {
  std::shared_ptr<Rack> rack = Rack::Current();
  uint16_t v = 0;
  if (!rack || !rack->Jumper(Fn::kJumper2620, slot, &v)) return kNoModule;
  if (value) *value = v;
  return 0;
}

}  // extern "C"
