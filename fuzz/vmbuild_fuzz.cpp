// Builds a virtual machine from arbitrary bytes taken as a loaded code
// image, then exercises the built machine's handle heap and releases it.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "empty_plugin_folder.h"
#include "platform/ipc.h"
#include "z8/heap.h"
#include "z8/busdrivers.h"
#include "z8/codefile.h"
#include "z8/eventserver.h"
#include "z8/vmbuild.h"

// The built-in shared-memory drivers run for real, with named objects in a
// namespace of this process that is removed at the end; an area larger than
// a file may grow here fails like one too large for the machine, instead of
// taking its memory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UseEmptyPluginFolder();
  const std::string ns = "vmbuild-fuzz-" + std::to_string(getpid());
  setenv(platform::ipc::kNamespaceEnv, ns.c_str(), 1);
  std::atexit([] { platform::ipc::RemoveNamespaceObjects(); });
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 16u << 20);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file-size limit answers EFBIG; libFuzzer's own handler of the
  // signal, installed after the set-up, would end the run.
  static const bool quiet = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)quiet;
  // A loaded file lives in its own allocation, exactly as long as the input.
  std::vector<uint8_t> image(data, data + size);
  CodeImage code{image.data(), image.size()};
  (void)CheckCodeHeader(code.data, code.size);
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(code, &error);
  if (db) {
    BusDriversExchange(db, 0);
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
