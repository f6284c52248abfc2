// Writes the seed corpus of the block fuzz target into the folder given as
// the first argument: one well-formed call per built-in the target calls.
#include <cstdio>
#include <string>
#include <vector>

#include "block_choices.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  std::vector<const char*> lists;
  for (const BlockChoice& c : BlockChoices()) lists.push_back(c.args);
  for (size_t k = 0; k < lists.size(); ++k) {
    std::string list = lists[k];
    std::vector<uint8_t> in{static_cast<uint8_t>(k), static_cast<uint8_t>(list.size())};
    for (size_t i = 0; i < list.size(); ++i) {
      // Literal words: DINT type, array DINT 1, four elements, value 2.
      static const uint16_t literal[] = {2, 1, 4, 2};
      uint16_t w = list[i] == 'k' && i < 4 ? literal[i] : static_cast<uint16_t>(1 + i % 3);
      in.push_back(static_cast<uint8_t>(w));
      in.push_back(static_cast<uint8_t>(w >> 8));
    }
    const uint32_t words[] = {0, 1000, 1100, 86399990};
    for (uint32_t v : words) {
      for (int b = 0; b < 4; ++b) in.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    for (int i = 0; i < 96; ++i) in.push_back(static_cast<uint8_t>(i * 13 + 5));
    std::string path = std::string(argv[1]) + "/block_" + std::to_string(k);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(in.data(), 1, in.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
