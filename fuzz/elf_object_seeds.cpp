// Writes a small whole shared object of this machine for the ELF check's
// fuzz target: its header, two program headers (a loadable segment over the
// whole file and a dynamic section inside it) and a few bytes of content.
#include <elf.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/elf_object.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  ElfW(Ehdr) h{};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = ET_DYN;
  h.e_machine = platform::ElfMachine();
  h.e_version = EV_CURRENT;
  h.e_phoff = sizeof h;
  h.e_ehsize = sizeof h;
  h.e_phentsize = sizeof(ElfW(Phdr));
  h.e_phnum = 2;
  const size_t content = 64;
  const size_t total = sizeof h + 2 * sizeof(ElfW(Phdr)) + content;
  ElfW(Phdr) ph[2] = {};
  ph[0].p_type = PT_LOAD;
  ph[0].p_filesz = ph[0].p_memsz = total;
  ph[0].p_flags = PF_R | PF_X;
  ph[0].p_align = 0x1000;
  ph[1].p_type = PT_DYNAMIC;
  ph[1].p_offset = ph[1].p_vaddr = total - content;
  ph[1].p_filesz = ph[1].p_memsz = content;
  ph[1].p_flags = PF_R | PF_W;
  ph[1].p_align = 8;
  std::vector<unsigned char> file(total, 0);
  std::memcpy(file.data(), &h, sizeof h);
  std::memcpy(file.data() + sizeof h, ph, sizeof ph);
  // The seed is what the check calls whole.
  std::string problem = platform::ElfObjectProblem(file.size(), [&](uint64_t offset, void* out, size_t count) {
    if (offset > file.size() || count > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, count);
    return true;
  });
  if (!problem.empty()) {
    std::fprintf(stderr, "elf_object_seeds: the seed is refused: %s\n", problem.c_str());
    return 1;
  }
  std::string path = std::string(argv[1]) + "/seed.so";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 1;
  bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
