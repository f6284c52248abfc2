// Helpers shared by the block registry and the bus-driver manager: handle
// tags and bounded reads of code-image sections.
#pragma once

#include <cstdint>
#include <string>

#include "z8/codefile.h"
#include "z8/database.h"

namespace z8plug {

// ---- Tags: {u16 generation, u16 index + 1}, 0 meaning none ----------------

// A per-process value mixed into every generation, so that a tag written
// by another process never matches.
uint16_t ProcessSalt();

inline uint16_t Generation(uint32_t counter) {
  uint16_t g = static_cast<uint16_t>(ProcessSalt() + counter * 0x9E37u);
  return g ? g : 1;
}
inline uint32_t MakeTag(uint16_t gen, uint32_t index) { return (uint32_t{gen} << 16) | ((index + 1) & 0xFFFFu); }
inline uint16_t TagGeneration(uint32_t tag) { return static_cast<uint16_t>(tag >> 16); }
// Index of a tag, or -1 for 0.
inline int64_t TagIndex(uint32_t tag) { return static_cast<int64_t>(tag & 0xFFFFu) - 1; }

// ---- Code image -------------------------------------------------------------------

// Extension word n, or 0 when the section lacks it.
uint32_t ExtWord(const CodeImage& code, unsigned n);
// Number of words of the extension section (0 when it is absent).
uint32_t ExtCount(const CodeImage& code);

// The zero-ended text at `off`, at most `max` bytes read (a text without a
// zero in that span is cut there). "" when `off` lies outside the image.
std::string CodeText(const CodeImage& code, size_t off, size_t max);

// VM address of a code byte in whatever region of `db` holds the image (0
// when none does).
uint32_t CodeAddr(const Z8STR_DBTABLE* db, const CodeImage& code, size_t off);

inline uint64_t Round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }
inline uint32_t Saturate32(uint64_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n); }

// Element i of table t as a record of type T; null when the table's elements
// are not of that size or i lies outside it.
template <typename T>
T* Record(const Z8STR_DBTABLE* db, unsigned t, uint32_t i) {
  if (!db || db[t].elementSize != sizeof(T) || db[t].rawSize != 0) return nullptr;
  return static_cast<T*>(z8_element(db, t, i));
}

void SetHalt(Z8STR_DBTABLE* db);

}  // namespace z8plug
