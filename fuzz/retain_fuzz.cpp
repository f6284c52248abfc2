// Loads arbitrary bytes as a retain file into a machine that retains every
// kind, WSTRINGs and structured bytes, then reads every WSTRING it holds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vm_sections.h"
#include "z8/codefile.h"
#include "z8/retain.h"
#include "z8/vmbuild.h"
#include "z8/wstring.h"

namespace {
std::vector<uint8_t> g_code;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_code = z8test::RetainApp(0x5EED).build();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{g_code.data(), g_code.size()}, &error);
  if (!db) std::abort();  // the fixed code always builds
  LoadRetainImage(db, data, size);
  for (uint32_t i = WstrFirstRetained(db); i != 0;) {
    uint32_t slot = i - 1;
    if (!WstrNextRetained(db, &i)) break;
    uint32_t len = 0;
    const char16_t* t = WstrSlotText(db, slot, &len);
    volatile char16_t sink = len ? t[len - 1] : 0;
    (void)sink;
  }
  VmReleaseMachine(db);
  return 0;
}
