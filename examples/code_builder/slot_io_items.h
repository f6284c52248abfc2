// Driver items of applications that name RUVE_TEVRIN, stated board by
// board: boards with their kind and module ID, and channel variables.
#pragma once

#include <algorithm>
#include <string>

#include "registry_builder.h"

namespace z8test {

// Board definition data: slot, four 16-byte texts (the kind first), JSON.
inline Bytes BoardData(uint16_t slot, const std::string& kind, const std::string& json) {
  Bytes b;
  Put16(b, slot);
  for (int i = 0; i < 4; ++i) {
    Bytes text(16, 0);
    if (i == 0) std::copy(kind.begin(), kind.begin() + std::min<size_t>(kind.size(), 16), text.begin());
    b.insert(b.end(), text.begin(), text.end());
  }
  b.insert(b.end(), json.begin(), json.end());
  b.push_back(0);
  return b;
}

inline std::string ModuleJson(uint32_t id) { return "{\"module_id\": " + std::to_string(id) + "}"; }

inline DriverItem Board(uint16_t slot, uint32_t moduleId, const std::string& kind = "q-3R") {
  return SubgroupItem(BoardData(slot, kind, ModuleJson(moduleId)));
}

// Variable definition data: two 16-byte texts, the channel code, and the
// channel's parameters (JSON).
inline DriverItem ParamChannel(uint8_t type, uint16_t index, uint32_t code, const std::string& json,
                               uint32_t offset = 0) {
  Bytes b(32, 0);
  b[0] = 'v';
  Put32(b, code);
  b.insert(b.end(), json.begin(), json.end());
  b.push_back(0);
  return VariableItem(type, index, offset, b);
}

inline DriverItem Channel(uint8_t type, uint16_t index, uint32_t code, uint32_t offset = 0) {
  return ParamChannel(type, index, code, "{}", offset);
}

}  // namespace z8test
