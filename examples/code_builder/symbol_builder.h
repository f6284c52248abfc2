// Writes the symbol section and the type-description section of a code
// image, for CodeBuilder::section(16, ...) and CodeBuilder::extSection(10, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "code_builder.h"

namespace z8test {

struct SymbolDef {
  std::string name;
  uint16_t type = 0;
  uint16_t index = 0;
  uint16_t dim = 1;
  uint16_t attr = 0;       // STRING maximum length
  uint16_t parent = 0;
  uint16_t flags = 0x0001; // named
  bool ext = false;        // adds flag 0x0100 and the extension {ext0, ext1}
  uint32_t ext0 = 0;
  uint32_t ext1 = 0;
  // A second text (flag 0x0008 is the caller's to set): written behind the
  // extension, or where the extension offset points when there is none.
  std::optional<std::string> text = std::nullopt;
  uint16_t textAt = 0;     // non-zero: the offset field holds this instead, no text is written (no extension)
};

class SymbolSection {
 public:
  SymbolSection& add(const SymbolDef& s) { symbols_.push_back(s); return *this; }
  // Capacity of table 24 (default: the number of symbols).
  SymbolSection& capacity(uint16_t c) { capacity_ = c; hasCapacity_ = true; return *this; }
  // Number of symbols written in the head (default: the number added).
  SymbolSection& count(uint16_t n) { count_ = n; hasCount_ = true; return *this; }
  SymbolSection& runtimeData(bool on = true) { runtime_ = on; return *this; }
  SymbolSection& signature(uint32_t s) { signature_ = s; return *this; }
  SymbolSection& marker(uint16_t m) { marker_ = m; return *this; }
  uint16_t entrySize() const { return runtime_ ? 40 : 24; }
  uint16_t capacityValue() const;
  // The section's bytes; recordOffsets receives each record's offset in it.
  Bytes build(std::vector<uint32_t>* recordOffsets = nullptr) const;

 private:
  std::vector<SymbolDef> symbols_;
  uint16_t capacity_ = 0, count_ = 0, marker_ = 0x8000;
  bool hasCapacity_ = false, hasCount_ = false, runtime_ = false;
  uint32_t signature_ = 0x5359424Du;
};

// Type descriptions; every add answers the description's offset in the
// section, so members and elements refer to descriptions added before.
class TypeSection {
 public:
  struct Field {
    std::string name;
    uint32_t offset;
    uint32_t desc;
    bool wide = false;  // kind 16 {u32 offset} instead of kind 6 {u16 offset}
  };
  uint32_t elementary(uint16_t type, uint16_t attr = 0);
  uint32_t structure(const std::string& name, const std::vector<Field>& members, uint16_t kind = 5);
  // 1 to 3 dimensions; wide: 32-bit sizes (kinds 12-14), else kinds 2-4.
  uint32_t array(const std::vector<uint32_t>& dims, uint32_t elemSize, uint32_t elemDesc, bool wide = false);
  // Raw bytes (for damaged descriptions).
  uint32_t raw(const Bytes& b);
  Bytes build() const;

 private:
  Bytes b_ = Bytes(4, 0);  // the size word, set by build
};

}  // namespace z8test
