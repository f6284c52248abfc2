// Block and driver names of a fuzzed image are looked up in an empty
// folder made for the run, so that no library is ever loaded.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "z8/registry.h"

inline void UseEmptyPluginFolder() {
  static std::string folder;
  char tmpl[] = "/tmp/corvane-fuzz-XXXXXX";
  if (char* d = mkdtemp(tmpl)) {
    folder = d;
    std::atexit([] { rmdir(folder.c_str()); });
  }
  SetPluginFolder(folder.c_str());
}
