#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/regular_file.h"

namespace platform {

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The process's file-creation mask, read without changing it (setting it
// to learn it would race with other threads creating files).
mode_t CurrentUmask() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof(line), f)) {
      unsigned v = 0;
      if (std::sscanf(line, "Umask: %o", &v) == 1) {
        mask = static_cast<mode_t>(v & 0777);
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
  if (path.empty() || path.back() == '/') {
    ok_ = false;
    return;
  }
  std::vector<char> name(path.begin(), path.end());
  const char kSuffix[] = ".tmpXXXXXX";
  name.insert(name.end(), kSuffix, kSuffix + sizeof(kSuffix));  // with its zero
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    ok_ = false;
    return;
  }
  temp_ = name.data();
  // The new file gets the usual permissions, not mkstemp's owner-only ones.
  ::fchmod(fd_, 0644 & ~CurrentUmask());
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

bool AtomicFile::Write(const void* data, size_t bytes, size_t block) {
  if (!ok()) return false;
  if (!WriteAll(fd_, data, bytes, block)) ok_ = false;
  return ok_;
}

bool AtomicFile::Commit() {
  if (!ok() || committed_) return false;
  bool good = ::fsync(fd_) == 0;
  if (::close(fd_) != 0) good = false;
  fd_ = -1;
  if (good && ::rename(temp_.c_str(), path_.c_str()) != 0) good = false;
  if (!good) {
    ok_ = false;
    return false;
  }
  committed_ = true;
  SyncFolder(FolderOf(path_));
  return true;
}

bool SaveFileAtomic(const std::string& path, const void* data, size_t bytes, size_t block) {
  AtomicFile f(path);
  return f.Write(data, bytes, block) && f.Commit();
}

}  // namespace platform
