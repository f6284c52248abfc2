// Writes the seed corpus of the standard-function fuzz target into the
// folder given as the first argument: one call per function that has a
// signature, its words naming variable 1 of each table, followed by values.
#include <cstdio>
#include <string>
#include <vector>

#include "z8std/stdfunc.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  for (uint16_t index = 0; index < Z8_STD_FUNCTION_COUNT; ++index) {
    const StdFunctionSlot* s = StdFunctionAt(index);
    if (!s->fn || !s->signature) continue;
    std::string sig = s->signature;
    std::vector<uint8_t> in{static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                            static_cast<uint8_t>(sig.size())};
    for (size_t i = 0; i < sig.size(); ++i) {
      // A literal that names a type code names DINT (2) after the result.
      uint16_t w = sig[i] == 'k' && i == 1 ? 2 : 1;
      in.push_back(static_cast<uint8_t>(w));
      in.push_back(static_cast<uint8_t>(w >> 8));
    }
    for (int i = 0; i < 4; ++i) in.push_back(0);
    for (int i = 0; i < 64; ++i) in.push_back(static_cast<uint8_t>(i * 7 + 1));
    std::string path = std::string(argv[1]) + "/call_" + std::to_string(index);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(in.data(), 1, in.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
