#include "platform/paths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The parts of a path ('\' or '/' separators) with "." dropped and ".."
// taking back the part before it; false when a ".." would climb above the
// start.
bool Normalise(const std::string& path, std::vector<std::string>* parts) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of("/\\", i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts->empty()) return false;
      parts->pop_back();
      continue;
    }
    parts->push_back(part);
  }
  return true;
}

std::string RealPath(const std::string& path) {
  char* r = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (!r) return "";
  std::string out(r);
  std::free(r);
  return out;
}

bool Below(const std::string& real, const std::string& base) {
  if (base == "/") return true;
  return real == base || (real.size() > base.size() && real.compare(0, base.size(), base) == 0 &&
                          real[base.size()] == '/');
}

// Whether what exists of `parts` below `folder` stays inside the folder once
// symbolic links are followed. A link that leads nowhere is refused too: a
// file created through it would land wherever it points.
bool StaysInside(const std::string& folder, const std::vector<std::string>& mapped) {
  std::string deepest = folder;
  bool any = false;
  for (const std::string& part : mapped) {
    std::string next = Join(deepest, part);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) break;
    deepest = next;
    any = true;
  }
  if (!any) return true;  // nothing below the folder exists yet
  const std::string base = RealPath(folder);
  const std::string real = RealPath(deepest);
  return !base.empty() && !real.empty() && Below(real, base);
}

}  // namespace

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p(buf);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

std::string RootFolder() {
  const char* env = std::getenv("CORVANE_ROOT");
  if (env && *env) return env;
  return ProgramFolder();
}

namespace {

// A folder's names by their case-folded form, so that a name that is not
// there in the case given costs one look into a table, not a listing of the
// whole folder (applications poll for files in folders of 100,000 names).
// An index serves while the folder's modification time stays what it was
// when the folder was listed. A change in the same tick of the file
// system's clock as the listing would keep the time, so an index serves
// only while no change since its listing can have been stamped with that
// time: the listing began a settling time after the stamp, or the clock is
// still a settling time short of a stamp ahead of it (the clock was set
// back). File systems that stamp in whole seconds (two on some) settle in
// kSettledSeconds; those that stamp finer settle in kSettledFineNs (a tick
// of the kernel's coarse clock, which stamps them, is at most 10 ms). An
// index that has not settled is listed again at a miss.
constexpr int64_t kSettledSeconds = 3;
constexpr int64_t kSettledFineNs = 100 * 1000000LL;
constexpr size_t kIndexedFolders = 32;

// The system compares names in ASCII, whatever the locale.
std::string Folded(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct FolderIndex {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  struct timespec listedAt {};  // the clock when the listing began
  uint64_t lastUsed = 0;
  // Folded name -> the name as it exists ("" when it is its own folded form).
  std::unordered_map<std::string, std::string> names;
};

std::mutex g_indexMutex;
uint64_t g_indexUses = 0;
// Guarded by g_indexMutex. The table goes with the code that made it: a
// plug-in holding its own copy of this file frees it when it is unloaded
// instead of leaving it behind at every load. A use after that (a static
// object's destructor at exit) makes a table again.
std::unordered_map<std::string, FolderIndex>* g_indexes = nullptr;
struct IndexesRelease {
  ~IndexesRelease() {
    std::lock_guard<std::mutex> lock(g_indexMutex);
    delete g_indexes;
    g_indexes = nullptr;
  }
} g_indexesRelease;
std::unordered_map<std::string, FolderIndex>& Indexes() {
  if (!g_indexes) g_indexes = new std::unordered_map<std::string, FolderIndex>;
  return *g_indexes;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t Ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// Whether no change since the index's listing can carry its stamp (see above).
bool Settled(const FolderIndex& index, const struct timespec& now) {
  const int64_t settle = index.mtime.tv_nsec != 0 ? kSettledFineNs : kSettledSeconds * 1000000000LL;
  const int64_t stamp = Ns(index.mtime);
  return Ns(index.listedAt) - stamp >= settle || stamp - Ns(now) >= settle;
}

// Lists the folder into `index`; false when it cannot be read. The first
// of several names that fold alike wins, as in a listing.
bool ListFolder(const std::string& folder, FolderIndex* index) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return false;
  index->names.clear();
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    std::string folded = Folded(name);
    if (folded == name) name.clear();
    index->names.emplace(std::move(folded), std::move(name));
  }
  ::closedir(d);
  return true;
}

// The name as the index holds it, in its folder; "" when it has none.
std::string Entry(const std::string& folder, const FolderIndex& index, const std::string& name) {
  auto found = index.names.find(Folded(name));
  if (found == index.names.end()) return "";
  return Join(folder, found->second.empty() ? found->first : found->second);
}

using IndexMap = std::unordered_map<std::string, FolderIndex>;

// A full cache gives up the index used longest ago (handed back, so that
// the caller frees it after letting go of the lock).
IndexMap::node_type MakeRoom(IndexMap* indexes) {
  if (indexes->size() < kIndexedFolders) return {};
  auto oldest = indexes->begin();
  for (auto it = indexes->begin(); it != indexes->end(); ++it) {
    if (it->second.lastUsed < oldest->second.lastUsed) oldest = it;
  }
  return indexes->extract(oldest);
}

}  // namespace

std::string FindCaseInsensitive(const std::string& folder, const std::string& name) {
  std::string exact = Join(folder, name);
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  {
    std::lock_guard<std::mutex> lock(g_indexMutex);
    auto it = Indexes().find(folder);
    if (it != Indexes().end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        SameTime(it->second.mtime, st.st_mtim) && Settled(it->second, now)) {
      it->second.lastUsed = ++g_indexUses;
      return Entry(folder, it->second, name);
    }
  }
  // Listed without the lock: a big folder, or one on a slow file system,
  // holds no lookup in another folder (nor one that its index answers).
  FolderIndex fresh;
  fresh.dev = st.st_dev;
  fresh.ino = st.st_ino;
  fresh.mtime = st.st_mtim;
  fresh.listedAt = now;  // taken before the folder was looked at: never later than the listing
  if (!ListFolder(folder, &fresh)) return "";
  std::string found = Entry(folder, fresh, name);
  if (!Settled(fresh, now)) return found;  // kept only once the folder has settled
  // Another lookup may have listed the folder meanwhile: either listing
  // serves, as each is checked against the folder's stamp at every use.
  // What the map gives up is freed after the lock is let go.
  IndexMap::node_type replaced, evicted;
  {
    std::lock_guard<std::mutex> lock(g_indexMutex);
    IndexMap& indexes = Indexes();
    auto it = indexes.find(folder);
    if (it != indexes.end()) replaced = indexes.extract(it);
    evicted = MakeRoom(&indexes);
    fresh.lastUsed = ++g_indexUses;
    indexes.emplace(folder, std::move(fresh));
  }
  return found;
}

std::string PathInFolder(const std::string& folder, const std::string& path) {
  std::vector<std::string> parts;
  if (!Normalise(path, &parts)) return "";
  std::string cur = folder;
  std::vector<std::string> mapped;
  bool exists = true;
  for (const std::string& part : parts) {
    std::string name = part;
    if (exists) {
      std::string found = FindCaseInsensitive(cur, part);
      if (found.empty()) {
        exists = false;
      } else {
        name = found.substr(found.size() - part.size());
      }
    }
    mapped.push_back(name);
    cur = Join(cur, name);
  }
  if (!StaysInside(folder, mapped)) return "";
  return cur.empty() ? "." : cur;
}

std::string MapWindowsPath(const std::string& windowsPath) {
  const std::string& p = windowsPath;
  bool drive = p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  if (drive) return PathInFolder(RootFolder(), p.substr(2));
  if (!p.empty() && (p[0] == '\\' || p[0] == '/')) return PathInFolder(RootFolder(), p);
  if (p.empty()) return "";
  return PathInFolder("", p);
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    i = j + 1;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPlainName(const std::string& name, size_t maxLength) {
  if (name.empty() || name.size() > maxLength) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace platform
