// Tables that application code carries in its extension section (data
// sets, text tables, log lists, signals): the running code image and the
// directories {u16 reserved, u16 count, u32 offset per entry} the tables
// are reached through. Every offset and count read here is held against the
// code image.
#pragma once

#include <cstdint>

#include "z8/codefile.h"
#include "z8/codesections.h"
#include "z8/database.h"

namespace z8std {

// The running code image and its extension section.
struct Code {
  CodeImage image{nullptr, 0};
  CodeExtension ext;
  bool ok = false;
  explicit Code(const Z8STR_DBTABLE* db) {
    const Z8RegionEntry& r = z8_regions(db)->region[Z8_REGION_CODE];
    if (!r.base) return;
    image = CodeImage{r.base, r.size};
    ok = ReadCodeExtension(image, &ext);
  }
  // Extension word k, 0 when the section has fewer words.
  uint32_t ExtWord(unsigned k) const { return ok ? ext.word(k) : 0; }
  bool has(unsigned words) const { return ok && ext.has(words); }
  uint16_t u16(uint64_t off, bool* good) const {
    if (off > UINT32_MAX) return *good = false, 0;
    return image.u16(static_cast<size_t>(off), good);
  }
  uint32_t u32(uint64_t off, bool* good) const {
    if (off > UINT32_MAX) return *good = false, 0;
    return image.u32(static_cast<size_t>(off), good);
  }
};

// Entry `i` of a directory {u16 reserved, u16 count, u32 offset per entry}.
inline bool DirectoryEntry(const Code& c, uint32_t dir, int64_t i, uint32_t* offset, uint64_t* entryAt = nullptr) {
  bool good = true;
  uint16_t count = c.u16(dir + 2ull, &good);
  if (!good || i < 0 || i >= count) return false;
  uint64_t at = dir + 4ull + 4ull * static_cast<uint64_t>(i);
  *offset = c.u32(at, &good);
  if (entryAt) *entryAt = at;
  return good;
}

}  // namespace z8std
