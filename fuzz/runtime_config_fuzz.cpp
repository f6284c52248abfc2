// The runtime's own outside inputs: any bytes as "CorvaneConfig.dat" and as a
// remote-command datagram. A configuration loads whole (5 bytes or more) or
// leaves the defaults; a datagram is a message only at 12 bytes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rt/host.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/runtime-config-fuzz-XXXXXX";
  if (char* d = mkdtemp(tmpl)) g_path = std::string(d) + "/" RT_CONFIG_FILE;
  std::atexit([] {
    std::remove(g_path.c_str());
    rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
  });
  setenv("CORVANE_IPC_NAMESPACE", ("fuzz" + std::to_string(getpid())).c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  RuntimeConfigRecord config;
  bool loaded = LoadRuntimeConfig(g_path, &config);
  if (loaded != (size >= 5)) std::abort();
  if (!loaded && (config.downloadPort != 1100 || config.taskCount != 4 || config.startMode != 0)) std::abort();
  if (loaded && (config.downloadPort != (data[0] | data[1] << 8) || config.startMode != data[4])) std::abort();

  // The same bytes as a datagram to the window's remote-command socket.
  static RemoteCommandReceiver rx;
  static bool open = rx.Open(RT_WINDOW_CLASS);
  if (open && size <= 4096) {
    std::string name = "corvane." + NamedObjectName(RT_WINDOW_CLASS);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    bool sent = fd >= 0 && ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&addr), length) ==
                               static_cast<ssize_t>(size);
    if (fd >= 0) ::close(fd);
    uint32_t m = 0, w = 0, l = 0;
    bool got = rx.Receive(&m, &w, &l);
    if (got != (sent && size == 12)) std::abort();
    if (got && m != (data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24)) std::abort();
  }
  return 0;
}
