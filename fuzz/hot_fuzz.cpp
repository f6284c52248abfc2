// Hot-starts arbitrary bytes as a saved ".hot" image on the sample
// application's code, then runs one cycle and closes the machine.
//
// The image is larger than the inputs the fuzzer makes, so an input of
// another size is an edit of the image the sample application saves after
// a few cycles: a u32 offset (bit 31: the image ends there), then the bytes
// written from that offset on. The image keeps the pending call that the
// workbench left; one that may loop for ever is left out of the cycle.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "code_loops.h"
#include "vm_sections.h"
#include "z8/change.h"
#include "z8/codefile.h"
#include "z8/registry.h"
#include "z8/vmbuild.h"
#include "z8/vmcycle.h"

namespace {
std::vector<uint8_t> g_code;
std::vector<uint8_t> g_image;  // the saved image

// Drops the machine's pending call when it may loop for ever.
void LeaveOutEndlessPendingCall(Z8STR_DBTABLE* db) {
  Z8VmStatus* st = VmStatus(db);
  if (!st || st->pendingLength == 0) return;
  uint32_t bytes = st->pendingLength + 2u;  // with the closing word
  if (bytes > z8_table_bytes(&db[Z8T_PENDING_CODE])) return;  // never runs
  std::vector<uint16_t> words(bytes / 2);
  std::memcpy(words.data(), z8_table(db, Z8T_PENDING_CODE), words.size() * 2);
  if (fuzzcode::MayLoop(words)) st->pendingLength = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Block and driver names are looked up in an empty folder: no library is
  // ever loaded.
  static std::string folder;
  char tmpl[] = "/tmp/hot-fuzz-XXXXXX";
  if (char* d = mkdtemp(tmpl)) {
    folder = d;
    std::atexit([] { rmdir(folder.c_str()); });
  }
  SetPluginFolder(folder.c_str());
  z8test::SampleApp app;
  g_code = app.b.build();
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{g_code.data(), g_code.size()}, &error);
  if (!db) std::abort();
  for (uint32_t c = 0; c < 3; ++c) VmRunCycle(db, 500 + c);
  const auto* p = reinterpret_cast<const uint8_t*>(db);
  g_image.assign(p, p + VmDatabaseSize(db));
  VmReleaseMachine(db);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image;
  if (size == g_image.size() || size < 4) {
    image.assign(data, data + size);
  } else {
    image = g_image;
    uint32_t word = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                    static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    size_t at = (word & 0x7FFFFFFFu) % (image.size() + 1);
    for (size_t i = 4; i < size && at < image.size(); ++i) image[at++] = data[i];
    if (word & 0x80000000u) image.resize(at);
  }
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmHotStart(CodeImage{g_code.data(), g_code.size()}, image.data(), image.size(), 1000, &error);
  if (db) {
    LeaveOutEndlessPendingCall(db);
    VmRunCycle(db, 1010);
    VmClose(db, nullptr);
    VmReleaseMachine(db);
  }
  return 0;
}
