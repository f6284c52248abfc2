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

}  // namespace platform
