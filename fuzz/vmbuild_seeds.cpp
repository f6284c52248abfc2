// Writes the seed corpus of the machine-build fuzz target into the folder
// given as the first argument.
#include <cstdio>
#include <cstring>
#include <string>

#include "code_builder.h"
#include "registry_builder.h"
#include "test_util.h"
#include "vm_sections.h"
#include "z8/z8plugin.h"

using namespace z8test;

// Each image is written bare, without a length or header of the corpus's own, because the target
// takes the whole file as the code image.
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
  // The reference names type 2 (DINT) and variable 3, which lies within the five 32-bit variables
  // declared here.
  wide.extWords(29).table(kCountWString, 3).table(kCount32, 5).count(40, 2).count(41, 1).reference(2, 3);
  // The built-in shared-memory drivers: a shared DINT, and an area with a
  // variable of each class.
  CodeBuilder mtsh = MinimalApp();
  SetDrivers(mtsh, {{"Z8BusMTSH", {ConfigItem(0x1000), GroupItem(), SubgroupItem(), VariableItem(2, 1)}}});
  CodeBuilder shm2 = MinimalApp();
  Bytes group(70, 0);
  // Copies the nine letters without their ending zero; the zero-filled group supplies it.
  std::memcpy(group.data(), "FUZZ_AREA", 9);
  group[64] = 32;  // bytes
  group[69] = 1;   // with its mutex
  std::vector<DriverItem> items = {ConfigItem(0x1000), GroupItem(group), SubgroupItem()};
  for (uint8_t cls = 0; cls < 4; ++cls) {
    // The first byte steps through 0, 8, 16 and 24, so the last variable still starts inside the
    // 32-byte area. The final byte runs 0, 1, 2 and then 0 again for class 3.
    const Bytes def = {static_cast<uint8_t>(8 * cls), 0, 0, 0, 4, 0, cls, static_cast<uint8_t>(cls % 3)};
    items.push_back(VariableItem(2, 1, 0, def));
  }
  SetDrivers(shm2, {{"Z8BusShm2", items}});
  CodeBuilder produced = MinimalApp();
  produced.table(kCount32, 4).table(kCountString, 1).stringMax({40}).extWords(7);
  // The records differ on purpose in form: the first fills both four-byte values, the second
  // leaves them out, and the third passes them empty with two more fields behind.
  produced.extSection(4, ProducedVariableList({{Z8TC_DINT, 1, 0x0102, {10, 0, 0, 0}, {5, 0, 0, 0}},
                                               {Z8TC_STRING, 1, 2},
                                               {Z8TC_DINT, 0, 3, {}, {}, true, 8}}));
  const struct {
    const char* name;
    Bytes image;
  } seeds[] = {
      {"mtsh", mtsh.build(false)},
      {"shm2", shm2.build(false)},
      {"minimal", MinimalApp().build(false)},
      {"sample", sample.b.build(false)},
      {"block_heap", blockHeap.build(false)},
      {"wstrings", wide.build(false)},
      {"produced", produced.build(false)},
  };
  for (const auto& s : seeds) WriteFileBytes(dir + "/" + s.name, s.image);
  return 0;
}
