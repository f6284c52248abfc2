// The task service on any sequence of workbench requests of kinds 2 to 8
// (downloads, stop, starts, online change) arriving in one client slot:
// each gets its short reply, nothing is written outside the task's files,
// and whatever starts is stopped again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "empty_plugin_folder.h"
#include "rt/service.h"
#include "rt/tasks.h"
#include "z8/sockets.h"

namespace {

std::string g_folder;
CommServer* g_server = nullptr;

void RemoveTaskFiles() {
  for (const char* name : {"z8_1.cod", "z8_1.upd", "z8_1.hot", "z8_1.ret"}) std::remove(name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UseEmptyPluginFolder();
  char tmpl[] = "/tmp/task-requests-fuzz-XXXXXX";
  if (char* d = mkdtemp(tmpl)) {
    g_folder = d;
    std::atexit([] {
      if (chdir(g_folder.c_str()) == 0) RemoveTaskFiles();
      rmdir(g_folder.c_str());
    });
  }
  VmResetTaskSlots();
  InitTaskMutexes();
  SetTaskCount(1);
  g_server = static_cast<CommServer*>(std::calloc(1, sizeof(CommServer)));
  g_server->listenSocket = Z8_NO_SOCKET;
  g_server->discoverySocket = Z8_NO_SOCKET;
  for (CommClientSlot& s : g_server->slots) ClearClientSlot(&s);
  g_vmTaskSlots[0].server = g_server;
  return 0;
}

// Input: requests, each a u16 big-endian length and that many body bytes;
// the first byte picks the kind (2 to 8).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CommClientSlot& slot = g_server->slots[0];
  // The task's files live in a folder of their own for the input's time; the
  // fuzzer's own paths are relative to where it was started.
  char here[4096];
  if (!getcwd(here, sizeof here) || chdir(g_folder.c_str()) != 0) std::abort();
  size_t at = 0;
  for (int n = 0; n < 8 && at + 3 <= size; ++n) {
    size_t len = static_cast<size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (len == 0) len = 1;
    if (len > size - at) len = size - at;
    if (len > Z8_FRAME_MAX_LENGTH) len = Z8_FRAME_MAX_LENGTH;
    ClearClientSlot(&slot);
    slot.number = 1;
    slot.flags = Z8CS_IN_USE | Z8CS_READY | Z8CS_TCP;
    slot.receive[0] = 'Z';
    slot.receive[1] = '8';
    slot.receive[2] = static_cast<uint8_t>(len >> 8);
    slot.receive[3] = static_cast<uint8_t>(len);
    std::memcpy(slot.receive + 4, data + at, len);
    slot.receive[4] = static_cast<uint8_t>(2 + data[at] % 7);
    slot.received = static_cast<uint16_t>(4 + len);
    at += len;
    ServePendingRequests(0);
    // Every request is answered with its command and a result.
    if (!(slot.flags & Z8CS_REPLY) || slot.replyLength != 7 || slot.reply[4] != slot.receive[4]) std::abort();
  }
  StopVmTask(0);
  RemoveTaskFiles();
  ClearClientSlot(&slot);
  if (chdir(here) != 0) std::abort();
  return 0;
}
