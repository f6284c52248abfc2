// The DO preset file: a root "DoConfig" holding one element per preset (its
// name not compared), each holding "SlaveNo", "Offset" and "Value" as
// decimal text. Read into entries without the card, so that the load and
// the fuzz target share the reader; written as TinyXML prints a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TiXmlDocument;

namespace zorvex {

constexpr const char* kDoPresetPath = "C:\\KESTRUNE\\Halden-301\\ECAT_DO_Config.xml";
constexpr uint32_t kDoPresetMax = 512;
constexpr int32_t kErrTooManyPresets = -1102;

struct DoPreset {
  uint16_t slave = 0, offset = 0, value = 0;
};

struct DoPresetFile {
  // 0; -1025 unreadable or not well-formed; -1027 without an element;
  // -1102 more than 512 presets (the first 512 are in `entries`).
  int32_t result = 0;
  bool named = false;  // the root is "DoConfig" (no preset is read otherwise)
  std::vector<DoPreset> entries;
};

DoPresetFile ReadDoPresets(const TiXmlDocument& doc);
// Through the bounded XML loader.
DoPresetFile ReadDoPresetFile(const std::string& path);
DoPresetFile ReadDoPresetBytes(const uint8_t* data, size_t size);

// The file's bytes for `count` presets.
std::string DoPresetText(const DoPreset* entries, size_t count);

// Makes the card's queue hold `presets`: the card checks, then the clear and
// each preset in order, all in one hold of the card's semaphore. 0, or the
// first failing command's result (the queue keeps the presets sent before it).
int32_t QueuePresets(uint16_t card, const std::vector<DoPreset>& presets);

}  // namespace zorvex
