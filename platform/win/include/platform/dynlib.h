// Dynamic loading of plug-ins. Libraries are named the Windows way
// ("folder/NAME.DLL"); on Linux the same base name with ".so" stands for
// them, found case-insensitively in that folder.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The file that stands for a library path: a ".dll" ending (any case)
// becomes ".so", and the name is matched case-insensitively in its folder.
// "" when there is no such file.
std::string LibraryFile(const std::string& path);

// Loads a library (all symbols bound at once, kept local); null on failure,
// with the reason in LibraryError(). A file that is no whole shared object
// of this machine, or that needs a library that is none (ElfLoadProblem),
// is refused without being mapped.
void* LoadLibrary(const std::string& path);
void* GetProcAddress(void* module, const char* name);
void FreeLibrary(void* module);
// The text of the calling thread's last LoadLibrary failure.
std::string LibraryError();

// The library files of a folder (the ".so" files that "*.dll" stands for),
// file names only, sorted.
std::vector<std::string> FindLibraries(const std::string& folder);

}  // namespace platform
