// Whether a file is a whole shared object of this machine, asked before the
// dynamic loader maps it as a plug-in. The loader maps every loadable
// segment from the file and touches its pages while it relocates: pages
// that lie past the end of a file cut short fault the whole process with
// SIGBUS, where a refused file only fails its load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Reads `count` bytes at `offset` of the file into `out`; false when it
// cannot (the file ends before).
using ElfReadAt = std::function<bool(uint64_t offset, void* out, size_t count)>;

// "" when the file of `fileSize` bytes that `read` reads is a shared object
// of this machine (the ELF class, byte order, version and machine of this
// process) whose headers and segments all lie within the file; else what
// is wrong with it, in a few words.
std::string ElfObjectProblem(uint64_t fileSize, const ElfReadAt& read);

// The ELF machine number of this process (EM_X86_64, EM_AARCH64, ...).
uint16_t ElfMachine();

// The same for the regular file at `path` ("" when it is whole; a file that
// cannot be opened, a FIFO or a folder is named as such).
std::string ElfFileProblem(const std::string& path);

// What an object's dynamic segment names: the libraries it needs
// (DT_NEEDED) and the folders it has them searched in (DT_RPATH,
// DT_RUNPATH; "" when it gives none).
struct ElfDependencies {
  std::vector<std::string> needed;
  std::string rpath;
  std::string runpath;
};

// Reads them from an object that ElfObjectProblem calls whole; names that
// do not lie whole inside the file are left out.
ElfDependencies ElfDependenciesOf(uint64_t fileSize, const ElfReadAt& read);

// Whether the file at `path` can be mapped as a library without faulting
// the process: "" when the file is whole (ElfFileProblem) and so is every
// library that the dynamic loader would map from a file along with it,
// looked up as the loader does (a library already loaded is not mapped
// again; the object's DT_RPATH when it has no DT_RUNPATH, then
// LD_LIBRARY_PATH, then its DT_RUNPATH, "$ORIGIN" being its folder; a file
// of another machine or word size is passed over, as the loader passes
// over it). Else what is wrong, naming the library when it is not the file
// itself. A library that none of those folders hold is left to the loader
// (the system's own, or one missing, which fails the load).
std::string ElfLoadProblem(const std::string& path);

}  // namespace platform
