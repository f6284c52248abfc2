// Asks the plug-in loader's check whether arbitrary bytes are a whole shared
// object of this machine, as a plug-in file in the runtime's folder may hold
// anything. The input is the file; when its last byte is odd the file claims
// 4096 bytes more than can be read, as a file cut while it is checked.
// Whatever the bytes, the check answers without reading outside them; a
// file it calls whole has its program headers and segments inside it, and
// the libraries its dynamic segment names are read from inside it too.
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/elf_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t claimed = size + (size != 0 && (data[size - 1] & 1) ? 4096u : 0u);
  const platform::ElfReadAt read = [&](uint64_t offset, void* out, size_t count) {
    if (offset > size || count > size - offset) return false;
    std::memcpy(out, data + offset, count);
    return true;
  };
  std::string problem = platform::ElfObjectProblem(claimed, read);
  if (!problem.empty()) return 0;
  // The libraries it names and their folders are texts of the file.
  const platform::ElfDependencies needs = platform::ElfDependenciesOf(claimed, read);
  for (const std::string& name : needs.needed) {
    if (name.empty() || name.size() > size || name.find('\0') != std::string::npos) std::abort();
  }
  if (needs.rpath.size() > size || needs.runpath.size() > size) std::abort();
  // Called whole: every header and segment it names lies in the file.
  ElfW(Ehdr) h;
  if (size < sizeof h) std::abort();
  std::memcpy(&h, data, sizeof h);
  if (h.e_phoff > size || uint64_t{h.e_phnum} * sizeof(ElfW(Phdr)) > size - h.e_phoff) std::abort();
  for (unsigned i = 0; i < h.e_phnum; ++i) {
    ElfW(Phdr) p;
    std::memcpy(&p, data + h.e_phoff + i * sizeof p, sizeof p);
    if (p.p_filesz != 0 && (p.p_offset > claimed || p.p_filesz > claimed - p.p_offset)) std::abort();
  }
  return 0;
}
