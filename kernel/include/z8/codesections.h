// Checked access to the sections of a code image that the machine build
// reads: the extension section, the count array, the application record.
#pragma once

#include <cstdint>

#include "z8/codefile.h"

// The extension section (header word 10): word 0 is its number of words,
// word 0 included; a word at or beyond that number is absent and reads 0.
struct CodeExtension {
  uint32_t offset = 0;  // 0: no section
  uint32_t count = 0;   // words, word 0 included
  const CodeImage* code = nullptr;

  uint32_t word(unsigned n) const {
    if (!code || offset == 0 || n >= count) return 0;
    return code->u32(offset + 4ull * n, nullptr);
  }
  // The section has at least n words.
  bool has(unsigned n) const { return offset != 0 && count >= n; }
};

// Reads the extension section's place and size; false when it does not lie
// inside the image.
bool ReadCodeExtension(const CodeImage& code, CodeExtension* ext);

// A u16 of the count array (header word 8) at a position; false when the
// position lies outside the image. An absent array reads as zeros.
bool ReadCount(const CodeImage& code, unsigned pos, uint16_t* v);

// Offset of the application record, or 0 when it is absent or does not hold
// its 44 bytes.
uint32_t AppRecordOffset(const CodeImage& code);
