// Builds a virtual machine from arbitrary bytes taken as a loaded code
// image, then exercises the built machine's handle heap and releases it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "empty_plugin_folder.h"
#include "stdlib/heap.h"
#include "z8/codefile.h"
#include "z8/eventserver.h"
#include "z8/vmbuild.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UseEmptyPluginFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A loaded file lives in its own allocation, exactly as long as the input.
  std::vector<uint8_t> image(data, data + size);
  CodeImage code{image.data(), image.size()};
  (void)CheckCodeHeader(code.data, code.size);
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(code, &error);
  if (db) {
    uint32_t a = HandleHeapAlloc(db, 10);
    uint32_t b = HandleHeapAlloc(db, 3);
    HeapFree(db, a);
    HeapCompact(db, 32);
    HeapLock(db, b);
    // The produced-variable records come from the image too; the scan then
    // reads what they defined.
    (void)ProducePublicVariables(code, db, nullptr);
    for (uint32_t i = 0; i < db[Z8T_EVENTS].usedEnd; ++i) (void)EventValueChanged(db, EventEntry(db, i));
    VmReleaseMachine(db);
  }
  return 0;
}
