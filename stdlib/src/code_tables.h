// Tables that application code carries in its extension section (data
// sets, text tables, log lists, signals): the running code image and the
// directories {u16 reserved, u16 count, u32 offset per entry} the tables
// are reached through. Every offset and count read here is held against the
// code image.
#pragma once

#include <cstdint>
#include <cstring>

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

// A signal (a time profile): u32 point count n, then n points {u32 time in
// ms, f32 value}. It needs at least 2 points lying inside the code, with
// times that never decrease; its duration is the last point's time.
struct Signal {
  uint32_t at = 0;  // offset of the point count in the code
  uint32_t n = 0;
  uint32_t duration = 0;
  const Code* code = nullptr;

  uint32_t time(uint32_t i) const { return code->image.u32(at + 4ull + 8ull * i, nullptr); }
  float value(uint32_t i) const {
    uint32_t bits = code->image.u32(at + 8ull + 8ull * i, nullptr);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
};

// The signal at code offset `at`, checked: false when it is none.
inline bool SignalAt(const Code& c, uint32_t at, Signal* out) {
  bool good = true;
  uint32_t n = c.u32(at, &good);
  if (!good || n < 2 || !c.image.has(at, 4ull + 8ull * n)) return false;
  Signal s{at, n, 0, &c};
  for (uint32_t i = 1; i < n; ++i) {
    if (s.time(i) < s.time(i - 1)) return false;
  }
  s.duration = s.time(n - 1);
  *out = s;
  return true;
}

// Signal `id` of the signal table (extension word 16, in a section of at
// least 14 words), numbered from 1; false when there is none or it is no
// signal.
inline bool FindSignal(const Code& c, int64_t id, Signal* out) {
  uint32_t dir = c.has(14) ? c.ExtWord(16) : 0;
  uint32_t at = 0;
  return dir != 0 && id >= 1 && DirectoryEntry(c, dir, id - 1, &at) && SignalAt(c, at, out);
}

}  // namespace z8std
