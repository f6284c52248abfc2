// DO preset files from any bytes: the bounded loader and the preset reader.
// A file never yields more presets than the queue load sends, and the
// presets read print to a file that reads back to the same presets.
#include <cstddef>
#include <cstdint>

#include "do_preset_file.h"

namespace {

bool Same(const zorvex::DoPreset& a, const zorvex::DoPreset& b) {
  return a.slave == b.slave && a.offset == b.offset && a.value == b.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zorvex::DoPresetFile f = zorvex::ReadDoPresetBytes(data, size);
  if (f.entries.size() > zorvex::kDoPresetMax) __builtin_trap();
  if (f.result == zorvex::kErrTooManyPresets && f.entries.size() != zorvex::kDoPresetMax) __builtin_trap();
  if (!f.named && !f.entries.empty()) __builtin_trap();
  if (f.result != 0 && f.result != zorvex::kErrTooManyPresets && (f.named || !f.entries.empty())) __builtin_trap();

  const std::string text = zorvex::DoPresetText(f.entries.data(), f.entries.size());
  const zorvex::DoPresetFile back =
      zorvex::ReadDoPresetBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (back.result != 0 || !back.named || back.entries.size() != f.entries.size()) __builtin_trap();
  for (size_t i = 0; i < f.entries.size(); ++i) {
    if (!Same(back.entries[i], f.entries[i])) __builtin_trap();
  }
  return 0;
}
