// The DO preset file: saved whole through an atomic replace, so that a
// failed save keeps the presets saved before; loaded through the bounded XML
// loader into the card's preset queue.
#include "do_preset_file.h"

#include <tinyxml.h>

#include <cstring>

#include "bounded_xml.h"
#include "device_command.h"
#include "motion_config.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "zorvex/digital_outputs.h"

namespace zorvex {
namespace {

constexpr const char* kRoot = "DoConfig";
constexpr const char* kEntry = "DO";

struct FieldRow {
  const char* name;
  uint16_t DoPreset::*field;
};
constexpr FieldRow kFields[] = {
    {"SlaveNo", &DoPreset::slave},
    {"Offset", &DoPreset::offset},
    {"Value", &DoPreset::value},
};

// The text's number as the set-up files read it (saturating at the 32-bit
// bounds), kept to its low 16 bits: "70000" is 4464, "-1" is 65535. An
// element without text counts as 0.
uint16_t FieldValue(const TiXmlElement& e) {
  const char* text = e.GetText();
  return static_cast<uint16_t>(text ? static_cast<uint32_t>(motion::TextToInt(text)) : 0);
}

DoPresetFile Loaded(XmlLoad load, const TiXmlDocument& doc) {
  if (load != XmlLoad::Ok) {
    DoPresetFile f;
    f.result = kErrFileOpen;
    return f;
  }
  return ReadDoPresets(doc);
}

}  // namespace

DoPresetFile ReadDoPresets(const TiXmlDocument& doc) {
  DoPresetFile f;
  const TiXmlElement* root = doc.RootElement();
  if (!root) {
    f.result = kErrNoRootElement;
    return f;
  }
  f.named = std::strcmp(root->Value(), kRoot) == 0;
  if (!f.named) return f;
  // A field an entry lacks keeps the previous entry's value.
  DoPreset entry;
  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (f.entries.size() == kDoPresetMax) {
      f.result = kErrTooManyPresets;
      break;
    }
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
      for (const FieldRow& row : kFields) {
        if (std::strcmp(c->Value(), row.name) == 0) entry.*row.field = FieldValue(*c);
      }
    }
    f.entries.push_back(entry);
  }
  return f;
}

DoPresetFile ReadDoPresetFile(const std::string& path) {
  TiXmlDocument doc;
  XmlLoad load = LoadBoundedXml(path, &doc);
  return Loaded(load, doc);
}

DoPresetFile ReadDoPresetBytes(const uint8_t* data, size_t size) {
  TiXmlDocument doc;
  XmlLoad load = ParseBoundedXml(data, size, &doc);
  return Loaded(load, doc);
}

std::string DoPresetText(const DoPreset* entries, size_t count) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
  auto* root = new TiXmlElement(kRoot);
  doc.LinkEndChild(root);
  for (size_t i = 0; i < count; ++i) {
    auto* entry = new TiXmlElement(kEntry);
    root->LinkEndChild(entry);
    for (const FieldRow& row : kFields) {
      auto* field = new TiXmlElement(row.name);
      field->LinkEndChild(new TiXmlText(std::to_string(entries[i].*row.field).c_str()));
      entry->LinkEndChild(field);
    }
  }
  // The printer gives the bytes a file save of the document gives.
  TiXmlPrinter printer;
  doc.Accept(&printer);
  return std::string(printer.CStr(), printer.Size());
}

}  // namespace zorvex

using namespace zorvex;

extern "C" {

ZORVEX_API int32_t ECAT_do_cfg_save(uint16_t, const uint16_t* slaves, const uint16_t* offsets,
                                    const uint16_t* values, uint16_t count) {
  if (count > kDoPresetMax) return kErrTooMany;
  if (count > 0 && (!slaves || !offsets || !values)) return kErrDataLength;
  std::vector<DoPreset> entries(count);
  for (size_t i = 0; i < count; ++i) entries[i] = DoPreset{slaves[i], offsets[i], values[i]};
  const std::string text = DoPresetText(entries.data(), entries.size());
  const std::string path = platform::MapWindowsPath(kDoPresetPath);
  if (path.empty() || !platform::SaveFileAtomic(path, text.data(), text.size())) return kErrFileSave;
  return 0;
}

ZORVEX_API int32_t ECAT_do_cfg_load(uint16_t card) {
  const DoPresetFile f = ReadDoPresetFile(kDoPresetPath);
  if (f.result == kErrFileOpen || f.result == kErrNoRootElement) return f.result;
  if (!f.named) return 0;
  if (int32_t r = QueuePresets(card, f.entries)) return r;
  return f.result;
}

}  // extern "C"
