// What the machine build, the sizing and the change checks read from a
// code's sections, checked once (kernel-private).
#pragma once

#include <cstdint>

#include "z8/codefile.h"
#include "z8/codesections.h"

namespace z8build {

constexpr unsigned kCountPositions = 51;
constexpr unsigned kInitialEntries = 12;
constexpr uint16_t kSymbolWord7 = 0x8000;
constexpr uint16_t kSymbolWide = 0x0200;

// The parts of the code that the sizing and the build read, checked once.
struct Layout {
  const CodeImage* code = nullptr;
  CodeExtension ext;
  uint32_t app = 0;                    // application record
  uint16_t count[kCountPositions] = {};
  uint32_t initial[kInitialEntries] = {};
  uint16_t programCount = 0;           // from the program information
  uint16_t stackDepth = 16;            // 0 in the code means 16
  uint32_t programList = 0;
  uint32_t programRecords = 0;         // records of the program list
  uint32_t kind0Programs = 0;
  uint32_t structSection = 0;          // extension word 9
  uint32_t structSize = 0;

  bool wstrings() const { return ext.has(29); }
  uint32_t storageSize() const { return count[46] | (static_cast<uint32_t>(count[47]) << 16); }
};

// Reads and checks the layout; false with the reason in *why.
bool ReadLayout(const CodeImage& code, Layout* l, const char** why);

// The symbol section's head: first-record offset, capacity, count, flags.
struct SymbolHead {
  uint16_t first = 0, capacity = 0, count = 0, flags = 0;
};

// Reads the symbol section's head; false when absent or unmarked.
bool ReadSymbolHead(const CodeImage& code, SymbolHead* s);

// Maximum lengths of the STRINGs 1 .. n-1 from the code's list (initial
// entry 6): one byte per STRING, the list ends at a zero byte, and STRINGs
// behind its end have maximum length 0.
struct StringLengths {
  const CodeImage* code;
  uint32_t list;
  uint32_t listEnd;  // index of the first STRING behind the list

  StringLengths(const CodeImage& c, uint32_t at) : code(&c), list(at), listEnd(1) {
    if (list == 0) return;
    while (code->has(static_cast<uint64_t>(list) + listEnd - 1, 1) && code->data[list + listEnd - 1] != 0 &&
           listEnd < 0x10000) {
      ++listEnd;
    }
  }
  uint8_t of(uint32_t i) const { return i < listEnd ? code->data[list + i - 1] : 0; }
};

}  // namespace z8build
