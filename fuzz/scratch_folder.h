// A folder of the run's own that stands for the drive (CORVANE_ROOT) and is
// the working folder while an input runs, so that every file a fuzzed input
// names, drive-rooted or relative, lands there. Each input starts with it
// empty; it is removed when the run ends.
//
// The run itself keeps its working folder (its corpus paths may be
// relative); a crash artifact still goes there, as the run's prefix says.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace scratch_detail {

// The folder's path, made once ("" when it could not be made). Never freed:
// the removal at exit still reads it.
inline const char* Folder() {
  static const char* folder = [] {
    char tmpl[] = "/tmp/corvane-fuzz-files-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) return "";
    const char* kept = strdup(d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Folder(), ec);
    });
    return kept;
  }();
  return folder;
}

inline int& HomeFd() {
  static int fd = -1;
  return fd;
}

}  // namespace scratch_detail

// For LLVMFuzzerInitialize: makes the folder, names it the root folder and,
// unless the run gives a prefix for crash artifacts, gives the run's own
// working folder as that prefix.
inline void UseScratchFolder(int* argc, char*** argv) {
  const char* folder = scratch_detail::Folder();
  if (!*folder) return;
  setenv("CORVANE_ROOT", folder, 1);
  scratch_detail::HomeFd() = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 1; i < *argc; ++i) {
    if (strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) return;
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return;
  static std::string prefix = std::string("-artifact_prefix=") + cwd + "/";
  static std::vector<char*> args((*argv), (*argv) + *argc);
  args.push_back(prefix.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
}

// The working folder while one input runs: the scratch folder, emptied of
// what the last input left there.
class InScratchFolder {
 public:
  InScratchFolder() {
    const char* folder = scratch_detail::Folder();
    if (!*folder || scratch_detail::HomeFd() < 0) return;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(e.path(), ec);
    entered_ = chdir(folder) == 0;
  }
  ~InScratchFolder() {
    if (entered_ && fchdir(scratch_detail::HomeFd()) != 0) std::abort();
  }
  InScratchFolder(const InScratchFolder&) = delete;
  InScratchFolder& operator=(const InScratchFolder&) = delete;

 private:
  bool entered_ = false;
};
