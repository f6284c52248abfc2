#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

int OpenRegularFile(const std::string& path, int flags, struct stat* st) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat own {};
  struct stat* s = st ? st : &own;
  // Reads and writes wait as usual once the file is known to be one.
  int why = 0;
  if (::fstat(fd, s) != 0) why = errno;
  else if (!S_ISREG(s->st_mode)) why = S_ISDIR(s->st_mode) ? EISDIR : EINVAL;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) why = errno;
  if (why != 0) {
    ::close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

std::FILE* OpenRegularStream(const std::string& path, const char* mode) {
  const bool both = std::strchr(mode, '+') != nullptr;
  int flags;
  if (mode[0] == 'r') flags = both ? O_RDWR : O_RDONLY;
  else if (mode[0] == 'w') flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  else flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  int fd = OpenRegularFile(path, flags);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) ::close(fd);
  return f;
}

bool WriteAll(int fd, const void* data, size_t bytes, size_t block) {
  if (block == 0) block = 1;
  const auto* p = static_cast<const unsigned char*>(data);
  while (bytes > 0) {
    size_t chunk = bytes < block ? bytes : block;
    ssize_t w = ::write(fd, p, chunk);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    bytes -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadRegularFile(const std::string& path, std::vector<uint8_t>* out, uint64_t maxBytes) {
  struct stat st {};
  int fd = OpenRegularFile(path, O_RDONLY, &st);
  if (fd < 0) return false;
  uint8_t buf[1 << 16];
  // A file too long for its reader is not read: it would fill the memory
  // and hold the caller for as long as the read takes.
  bool ok = static_cast<uint64_t>(st.st_size) <= maxBytes;
  uint64_t got = 0;
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // ... nor one that grows past it while it is read.
    got += static_cast<uint64_t>(n);
    if (got > maxBytes) ok = false;
    else out->insert(out->end(), buf, buf + n);
  }
  ::close(fd);
  return ok;
}

}  // namespace platform
