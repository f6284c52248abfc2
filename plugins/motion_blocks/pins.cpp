/*
 * Finds the pins that take more than one lookup, yielding null or an empty result when a checked
 * step fails. A string pin's element holds an address, a structured pin's an offset into the
 * structured area. The pointers and views returned lie in the database itself, not in copies.
 */
#include "pins.h"

namespace ostrel {

Z8String* Pins::StringRecord(int pin) const {
  const void* at = Element(Z8T_STRING_PTRS, pin);
  // A narrower element would let the 4-byte copy below read past it.
  if (!at || db_[Z8T_STRING_PTRS].elementSize < 4) return nullptr;
  uint32_t addr;
  __builtin_memcpy(&addr, at, 4);
  // Two bytes are resolved first because head[0] sizes the whole record, which the second resolve
  // then covers.
  const auto* head = static_cast<const uint8_t*>(z8_resolve_n(db_, addr, 2));
  if (!head) return nullptr;
  return static_cast<Z8String*>(z8_resolve_n(db_, addr, Z8_STRING_SIZE(head[0])));
}

std::string_view Pins::Str(int pin) const {
  const Z8String* s = StringRecord(pin);
  if (!s) return {};
  // A length of 90 with a maximum of 80 yields 80 characters.
  return std::string_view(s->text, s->len < s->maxLen ? s->len : s->maxLen);
}

void Pins::SetStr(int pin, std::string_view text) const {
  z8_string_assign(StringRecord(pin), text.data(), static_cast<uint32_t>(text.size()));
}

uint8_t* Pins::Struct(int pin, uint32_t bytes) const {
  const Z8STR_DBTABLE& area = db_[Z8T_STRUCT];
  if (area.rawSize == 0) return nullptr;
  const void* at = Element(Z8T_VAR32, pin);
  if (!at) return nullptr;
  uint32_t offset;
  __builtin_memcpy(&offset, at, 4);
  // Subtracting avoids the 32-bit wrap that offset + bytes could have.
  if (offset > area.rawSize || bytes > area.rawSize - offset) return nullptr;
  auto* base = static_cast<uint8_t*>(z8_resolve_n(db_, area.data, area.rawSize));
  return base ? base + offset : nullptr;
}

// Unlike Struct, shortens a request that does not fit instead of refusing it.
PinSpan Pins::Array(int pin, uint32_t elementBytes, uint32_t count, int fallback) const {
  if (elementBytes == 0) return {};
  const Z8STR_DBTABLE& area = db_[Z8T_STRUCT];
  uint8_t* base = nullptr;
  uint64_t room = 0;
  if (area.rawSize != 0) {
    const void* at = Element(Z8T_VAR32, pin);
    if (!at) return {};
    uint32_t offset;
    __builtin_memcpy(&offset, at, 4);
    if (offset >= area.rawSize) return {};
    auto* all = static_cast<uint8_t*>(z8_resolve_n(db_, area.data, area.rawSize));
    if (!all) return {};
    base = all + offset;
    room = area.rawSize - offset;
  } else if ((fallback == Z8T_VAR8 || fallback == Z8T_VAR64) && Named(pin)) {
    const Z8STR_DBTABLE& t = db_[fallback];
    uint64_t bytes = z8_table_bytes(&t);
    uint64_t es = t.elementSize ? t.elementSize : 1;
    uint64_t start = uint64_t{args_[pin]} * es;
    if (start >= bytes) return {};
    base = static_cast<uint8_t*>(z8_element(db_, fallback, args_[pin]));
    if (!base) return {};
    room = bytes - start;
  } else {
    return {};
  }
  // Room for 100 bytes holds 4 elements of 24, so a count of 10 becomes 4.
  uint64_t fit = room / elementBytes;
  PinSpan span;
  span.count = static_cast<uint32_t>(fit < count ? fit : count);
  span.data = span.count ? base : nullptr;
  return span;
}

}  // namespace ostrel
