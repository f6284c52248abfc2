#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "platform/regular_file.h"

namespace platform {

namespace {

// A temporary is the target's name with this suffix, whose X's mkstemp
// replaces by letters and digits.
constexpr char kSuffix[] = ".tmpXXXXXX";
constexpr size_t kSuffixLength = sizeof(kSuffix) - 1;
constexpr size_t kRandomLength = 6;

// The target whose temporary `name` would be, or "" when it is none.
std::string TargetOfTemporary(const char* name) {
  size_t n = std::strlen(name);
  if (n <= kSuffixLength) return "";
  const char* suffix = name + n - kSuffixLength;
  if (std::memcmp(suffix, kSuffix, kSuffixLength - kRandomLength) != 0) return "";
  for (size_t i = kSuffixLength - kRandomLength; i < kSuffixLength; ++i) {
    char c = suffix[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return "";
  }
  return std::string(name, n - kSuffixLength);
}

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
  // A name so long that the suffix would carry it past the longest file
  // name gets a temporary of its first letters: the target's own name is
  // only ever given to the rename.
  size_t nameAt = path.rfind('/');
  nameAt = nameAt == std::string::npos ? 0 : nameAt + 1;
  size_t keep = std::min(path.size(), nameAt + (NAME_MAX - kSuffixLength));
  std::vector<char> name(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(keep));
  name.insert(name.end(), kSuffix, kSuffix + sizeof(kSuffix));  // with its zero
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    ok_ = false;
    return;
  }
  temp_ = name.data();
  // A file that is replaced keeps its permissions (a private file stays
  // private); a new one gets the usual ones, not mkstemp's owner-only ones.
  struct stat old {};
  bool replaces = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  ::fchmod(fd_, replaces ? (old.st_mode & 07777) : (0644 & ~CurrentUmask()));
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


size_t RemoveStaleTemporaries(const std::string& folder, const std::vector<std::string>& names) {
  const std::unordered_set<std::string> targets(names.begin(), names.end());
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return 0;
  }
  // The names are gathered first: removing while reading may skip entries.
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    if (targets.count(TargetOfTemporary(e->d_name)) == 0) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) stale.emplace_back(e->d_name);
  }
  size_t removed = 0;
  for (const std::string& name : stale) {
    if (::unlinkat(dfd, name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace platform
