// The controller library's operations over the simulated rack. The last
// error belongs to the calling thread, as the platform's own does.
#include "hovkit/hovkit.h"

#include "hovkit/rack.h"

using hovrack::Fn;
using hovrack::Rack;

namespace {

thread_local uint32_t t_lastError = 0;

// An I/O call on the controller's own backplane (module 0); any other
// module, or no rack, answers as an absent slot.
template <typename F>
int32_t OnBackplane(int32_t module, F call) {
  std::shared_ptr<Rack> rack = Rack::Current();
  if (!rack || module != 0) {
    t_lastError = HOVKIT_ERR_NO_SLOT;
    return 0;
  }
  return call(*rack);
}

}  // namespace

extern "C" {

int32_t Hovkit_GetModuleName(int32_t slot, char* name) {
  std::shared_ptr<Rack> rack = Rack::Current();
  if (!rack) {
    if (name) name[0] = 0;
    t_lastError = HOVKIT_ERR_NO_SLOT;
    return static_cast<int32_t>(HOVKIT_ERR_NO_SLOT);
  }
  return rack->ModuleName(slot, name, &t_lastError);
}

int32_t Hovkit_GetSlotCount(void) {
  std::shared_ptr<Rack> rack = Rack::Current();
  return rack ? rack->SlotCount() : 0;
}

uint32_t Hovkit_GetLastError(void) {
  if (std::shared_ptr<Rack> rack = Rack::Current()) rack->Log(Fn::kLastError, -1, t_lastError, 0);
  return t_lastError;
}

void Hovkit_SetLastError(uint32_t code) {
  if (std::shared_ptr<Rack> rack = Rack::Current()) rack->Log(Fn::kSetLastError, -1, code, 0);
  t_lastError = code;
}

int32_t Hovkit_WriteDO(int32_t module, int32_t slot, int32_t count, uint32_t word) {
  return OnBackplane(module, [&](Rack& r) { return r.WriteOutputs(slot, count, word, &t_lastError); });
}

int32_t Hovkit_ReadDO(int32_t module, int32_t slot, int32_t count, uint32_t* word) {
  return OnBackplane(module, [&](Rack& r) { return r.ReadOutputs(slot, count, word, &t_lastError); });
}

int32_t Hovkit_ReadDI(int32_t module, int32_t slot, int32_t count, uint32_t* word) {
  return OnBackplane(module, [&](Rack& r) { return r.ReadInputs(slot, count, word, &t_lastError); });
}

}  // extern "C"
