// Writes the seed corpus of the machine-build fuzz target into the folder
// given as the first argument.
#include <cstdio>
#include <string>

#include "code_builder.h"
#include "test_util.h"
#include "vm_sections.h"
#include "z8/z8plugin.h"

using namespace z8test;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  SampleApp sample;
  CodeBuilder blockHeap = MinimalApp();
  blockHeap.ext(18, 0xFFFFFFFFu).startStopped(true);
  CodeBuilder wide = MinimalApp();
  wide.extWords(29).table(kCountWString, 3).table(kCount32, 5).count(40, 2).count(41, 1).reference(2, 3);
  CodeBuilder produced = MinimalApp();
  produced.table(kCount32, 4).table(kCountString, 1).stringMax({40}).extWords(7);
  produced.extSection(4, ProducedVariableList({{Z8TC_DINT, 1, 0x0102, {10, 0, 0, 0}, {5, 0, 0, 0}},
                                               {Z8TC_STRING, 1, 2},
                                               {Z8TC_DINT, 0, 3, {}, {}, true, 8}}));
  const struct {
    const char* name;
    Bytes image;
  } seeds[] = {
      {"minimal", MinimalApp().build(false)},
      {"sample", sample.b.build(false)},
      {"block_heap", blockHeap.build(false)},
      {"wstrings", wide.build(false)},
      {"produced", produced.build(false)},
  };
  for (const auto& s : seeds) WriteFileBytes(dir + "/" + s.name, s.image);
  return 0;
}
