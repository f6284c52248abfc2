// A folder of the run's own that stands for the drive (CORVANE_ROOT) and is
// the working folder, so that every file a fuzzed input names, drive-rooted
// or relative, lands there. Each input may start with it empty; it is
// removed when the run ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

// Makes the folder and enters it, once; its path ("" when it could not be made).
inline const std::string& UseScratchFolder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/corvane-fuzz-files-XXXXXX";
    char* d = mkdtemp(tmpl);
    if (!d || chdir(d) != 0) return std::string();
    setenv("CORVANE_ROOT", d, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(UseScratchFolder(), ec);
    });
    return std::string(d);
  }();
  return folder;
}

// Removes whatever the last input left in the folder.
inline void EmptyScratchFolder() {
  const std::string& folder = UseScratchFolder();
  if (folder.empty()) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(e.path(), ec);
}
