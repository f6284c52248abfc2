// "CorvaneConfig.dat": port, task count and start mode, 5 bytes, no header.
#include <fcntl.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "rt/host.h"

bool LoadRuntimeConfig(const std::string& path, RuntimeConfigRecord* config) {
  int fd = platform::OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return false;
  uint8_t b[5];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t r = ::read(fd, b + got, sizeof b - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  // A short file gives nothing: the values change only once all 5 bytes are in.
  if (got < sizeof b) return false;
  config->downloadPort = static_cast<uint16_t>(b[0] | b[1] << 8);
  config->taskCount = static_cast<uint16_t>(b[2] | b[3] << 8);
  config->startMode = b[4];
  return true;
}

bool SaveRuntimeConfig(const std::string& path, const RuntimeConfigRecord& config) {
  const uint8_t b[5] = {static_cast<uint8_t>(config.downloadPort), static_cast<uint8_t>(config.downloadPort >> 8),
                        static_cast<uint8_t>(config.taskCount), static_cast<uint8_t>(config.taskCount >> 8),
                        config.startMode};
  return platform::SaveFileAtomic(path, b, sizeof b);
}
