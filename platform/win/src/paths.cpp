#include "platform/paths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

std::string FindCaseInsensitive(const std::string& folder, const std::string& name) {
  std::string exact = Join(folder, name);
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return "";
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = Join(folder, e->d_name);
      break;
    }
  }
  ::closedir(d);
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
