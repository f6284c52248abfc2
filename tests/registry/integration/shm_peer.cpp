// Another program on the machine for the shared-memory driver tests: it
// creates or links a named area and its mutex, writes and reads bytes, and
// holds the mutex, as the test asks line by line on its standard input.
//
//   create NAME SIZE | link NAME SIZE   -> "open 1" or "open 0"
//   write OFFSET HEX                    -> "written"
//   read OFFSET COUNT                   -> "read HEX"
//   lock                                -> "locked" (or "busy")
//   unlock                              -> "unlocked"
//   close                               -> "closed"
//   truncate NAME SIZE                  -> "truncated" (or "refused"): the object shrinks or grows
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/ipc.h"

namespace ipc = platform::ipc;

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

}  // namespace

int main() {
  std::unique_ptr<ipc::Mapping> mapping;
  std::unique_ptr<ipc::Mutex> mutex;
  uint8_t* view = nullptr;
  uint32_t size = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "create" || cmd == "link") {
      std::string name;
      in >> name >> size;
      mapping = ipc::Mapping::Open(name, size, cmd == "create" ? ipc::OpenMode::CreateOnly : ipc::OpenMode::LinkOnly,
                                   nullptr);
      view = mapping ? static_cast<uint8_t*>(mapping->Map()) : nullptr;
      mutex = ipc::Mutex::Create(name + ".mutex", nullptr);
      Say(view && mutex ? "open 1" : "open 0");
    } else if (cmd == "write" && view) {
      uint32_t off = 0;
      std::string hex;
      in >> off >> hex;
      for (size_t i = 0; i + 1 < hex.size() && off + i / 2 < size; i += 2) {
        view[off + i / 2] = static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16));
      }
      Say("written");
    } else if (cmd == "read" && view) {
      uint32_t off = 0, n = 0;
      in >> off >> n;
      Say("read " + (off + n <= size ? Hex(view + off, n) : std::string()));
    } else if (cmd == "lock" && mutex) {
      Say(mutex->Wait(5000) ? "locked" : "busy");
    } else if (cmd == "unlock" && mutex) {
      mutex->Release();
      Say("unlocked");
    } else if (cmd == "truncate") {
      std::string name;
      off_t bytes = 0;
      in >> name >> bytes;
      int fd = ::shm_open(ipc::PosixName(name).c_str(), O_RDWR, 0600);
      const bool ok = fd >= 0 && ::ftruncate(fd, bytes) == 0;
      if (fd >= 0) ::close(fd);
      Say(ok ? "truncated" : "refused");
    } else if (cmd == "close") {
      if (view) ipc::Mapping::Unmap(view);
      view = nullptr;
      mutex.reset();
      mapping.reset();
      Say("closed");
    }
  }
  return 0;
}
