/*
 * Turns Windows-style library names into files on disk and hands them to the dynamic loader.
 * LoadLibrary resolves the name through LibraryFile, has ElfLoadProblem examine the result and
 * only then calls dlopen; the handle it answers is what GetProcAddress and FreeLibrary take. A
 * failure at any of these three steps leaves its text in one per-thread string, which LibraryError
 * copies out.
 */
#include "platform/dynlib.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/elf_object.h"
#include "platform/paths.h"

namespace platform {

namespace {

// Written on failure only: a later successful load leaves the old text, so it means something only
// after LoadLibrary answered null.
thread_local std::string t_lastError;

bool EndsWithNoCase(const std::string& s, const char* tail) {
  size_t n = std::char_traits<char>::length(tail);
  return s.size() >= n && ::strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

}  // namespace

std::string LibraryFile(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return "";
  // "plug/NAME.DLL" is looked up as "NAME.so" in "plug"; a name without the ending is looked up as
  // given.
  if (EndsWithNoCase(name, ".dll")) name = name.substr(0, name.size() - 4) + ".so";
  return FindCaseInsensitive(folder, name);
}

void* LoadLibrary(const std::string& path) {
  std::string file = LibraryFile(path);
  if (file.empty()) {
    t_lastError = path + ": no such library";
    return nullptr;
  }
  // A file cut short, or one of another machine, is refused before the
  // loader maps it, and so is one that needs a library cut short: mapped,
  // a cut file faults the whole process.
  if (std::string problem = ElfLoadProblem(file); !problem.empty()) {
    t_lastError = file + ": " + problem;
    return nullptr;
  }
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    // dlerror clears its text when asked, so it is called once and the result kept.
    const char* e = ::dlerror();
    t_lastError = e ? e : file + ": cannot be loaded";
  }
  return module;
}

void* GetProcAddress(void* module, const char* name) {
  if (!module || !name) return nullptr;
  return ::dlsym(module, name);
}

void FreeLibrary(void* module) {
  if (module) ::dlclose(module);
}

std::string LibraryError() { return t_lastError; }

std::vector<std::string> FindLibraries(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return out;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // A file called just ".so" has no base name and does not count.
    if (name.size() <= 3 || !EndsWithNoCase(name, ".so")) continue;
    struct stat st {};
    std::string full = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(name);
  }
  ::closedir(d);
  // readdir gives no particular order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace platform
