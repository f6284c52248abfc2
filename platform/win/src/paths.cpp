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
  std::string exact = folder + "/" + name;
  struct stat st {};
  if (::stat(exact.c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return "";
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = folder + "/" + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string MapWindowsPath(const std::string& windowsPath) {
  std::string p = windowsPath;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  bool rooted = p.size() >= 2 && p[1] == ':' &&
                ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  if (!rooted) return p;
  std::string rest = p.substr(2);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    if (j > i) parts.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  std::string cur = RootFolder();
  bool exists = true;
  for (const std::string& part : parts) {
    std::string next;
    if (exists) next = FindCaseInsensitive(cur, part);
    if (next.empty()) {
      exists = false;
      next = cur + "/" + part;
    }
    cur = next;
  }
  return cur;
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

}  // namespace platform
