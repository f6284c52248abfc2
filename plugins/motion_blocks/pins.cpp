#include "pins.h"

namespace ostrel {

uint8_t* Pins::Struct(int pin, uint32_t bytes) const {
  const void* at = Element(Z8T_VAR32, pin);
  if (!at) return nullptr;
  uint32_t offset;
  __builtin_memcpy(&offset, at, 4);
  const Z8STR_DBTABLE& area = db_[Z8T_STRUCT];
  if (area.rawSize == 0 || offset > area.rawSize || bytes > area.rawSize - offset) return nullptr;
  auto* base = static_cast<uint8_t*>(z8_resolve_n(db_, area.data, area.rawSize));
  return base ? base + offset : nullptr;
}

}  // namespace ostrel
