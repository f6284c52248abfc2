// Loads arbitrary bytes as a retain file into a machine that retains every
// kind, WSTRINGs and structured bytes, then reads every WSTRING it holds.
// The same bytes as a variable image go into a second machine, all or
// nothing: refused, that machine is byte-identical to a fresh one; taken,
// it is byte-identical to the first.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "machine_snapshot.h"
#include "vm_sections.h"
#include "z8/codefile.h"
#include "z8/retain.h"
#include "z8/vmbuild.h"
#include "z8/wstring.h"

namespace {
std::vector<uint8_t> g_code;

Z8STR_DBTABLE* NewMachine() {
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{g_code.data(), g_code.size()}, &error);
  if (!db) std::abort();  // the fixed code always builds
  return db;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_code = z8test::RetainApp(0x5EED).build();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Z8STR_DBTABLE* db = NewMachine();
  int retained = LoadRetainImage(db, data, size);
  for (uint32_t i = WstrFirstRetained(db); i != 0;) {
    uint32_t slot = i - 1;
    if (!WstrNextRetained(db, &i)) break;
    uint32_t len = 0;
    const char16_t* t = WstrSlotText(db, slot, &len);
    volatile char16_t sink = len ? t[len - 1] : 0;
    (void)sink;
  }

  Z8STR_DBTABLE* image = NewMachine();
  z8test::MachineSnapshot fresh = z8test::Snapshot(image);
  int taken = LoadVariableImageBytes(image, data, size);
  if (taken != 0 && !(z8test::Snapshot(image) == fresh)) std::abort();  // refused, yet changed
  if (taken == 0 && (retained != 0 || !(z8test::Snapshot(image) == z8test::Snapshot(db)))) std::abort();
  VmReleaseMachine(image);
  VmReleaseMachine(db);
  return 0;
}
