// Which fuzzed code may run for ever: a backward jump other than the loop
// guard's (whose loops the interpreter bounds) may loop without end, so a
// target leaves such code out of its runs, whether it comes as program
// words or as the pending call of a saved image. Code without one always
// ends: every other jump goes forwards, and the code check (which every
// program and pending call passes before it runs) lets a jump land only on
// an instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../kernel/src/vm/interp_internal.h"

namespace fuzzcode {

inline constexpr uint16_t kLoopGuardBack = 565;

// Whether the instruction at `at` may jump backwards (the loop guard's own
// back jump excepted); `next` gets the offset of the following instruction.
// Operands past the end of the code read as 0.
inline bool JumpsBack(const std::vector<uint16_t>& code, size_t at, size_t* next) {
  const z8vm::OpInfo* table = z8vm::OpTable();
  uint16_t op = code[at];
  const char* shape = op < z8vm::kOpcodeCount ? table[op].shape : nullptr;
  size_t pos = at + 1;
  bool back = false;
  auto word = [&](size_t i) -> uint16_t { return i < code.size() ? code[i] : 0; };
  auto target = [&](char kind, size_t i) {
    if (kind == 'j') back = back || static_cast<int16_t>(word(i)) < 0;
    if (kind == 'J') back = back || word(i) <= 2 * at;
  };
  for (const char* s = shape ? shape : ""; *s; ++s) {
    switch (*s) {
      case 'L': break;
      case 'K': pos += 2; break;
      case 'Q': pos += 4; break;
      case 'F': pos += 2 + word(pos + 1); break;
      case 'v': case 'u': ++s; ++pos; break;
      case 'n': case 'N': {
        char elem = *++s;
        size_t items = word(pos) + (*(s - 1) == 'N' ? 1u : 0u);
        for (size_t i = 0; i < items; ++i) target(elem, pos + 1 + i);
        pos += 1 + items;
        break;
      }
      default: target(*s, pos); ++pos; break;
    }
  }
  *next = pos;
  return back && op != kLoopGuardBack;
}

// Whether the code (its jump targets counted in bytes from its first word)
// may loop without end.
inline bool MayLoop(const std::vector<uint16_t>& code) {
  for (size_t at = 0; at < code.size();) {
    size_t next = at + 1;
    if (JumpsBack(code, at, &next)) return true;
    at = next;
  }
  return false;
}

}  // namespace fuzzcode
