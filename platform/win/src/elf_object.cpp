#include "platform/elf_object.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/regular_file.h"

namespace platform {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kClass = ELFCLASS64;
#else
constexpr unsigned char kClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

// Whether [offset, offset + bytes) lies within a file of `size` bytes.
bool Within(uint64_t offset, uint64_t bytes, uint64_t size) { return offset <= size && bytes <= size - offset; }

std::string Bytes(uint64_t from, uint64_t count) {
  return "bytes " + std::to_string(from) + " to " + std::to_string(from + count);
}

}  // namespace

// The machine its own program was built for.
uint16_t ElfMachine() {
#if defined(__x86_64__)
  return EM_X86_64;
#elif defined(__aarch64__)
  return EM_AARCH64;
#elif defined(__i386__)
  return EM_386;
#elif defined(__arm__)
  return EM_ARM;
#elif defined(__riscv)
  return EM_RISCV;
#elif defined(__powerpc64__)
  return EM_PPC64;
#elif defined(__s390x__)
  return EM_S390;
#else
  static const uint16_t machine = [] {
    Ehdr own{};
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (::pread(fd, &own, sizeof own, 0) != static_cast<ssize_t>(sizeof own)) own.e_machine = EM_NONE;
      ::close(fd);
    }
    return static_cast<uint16_t>(own.e_machine);
  }();
  return machine;
#endif
}

std::string ElfObjectProblem(uint64_t fileSize, const ElfReadAt& read) {
  Ehdr h{};
  if (fileSize < EI_NIDENT || !read(0, h.e_ident, EI_NIDENT)) return "shorter than an ELF header";
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF object";
  if (h.e_ident[EI_CLASS] != kClass) return "an ELF object of another word size";
  if (h.e_ident[EI_DATA] != kByteOrder) return "an ELF object of another byte order";
  if (h.e_ident[EI_VERSION] != EV_CURRENT) return "an ELF object of an unknown version";
  if (fileSize < sizeof h || !read(0, &h, sizeof h)) return "shorter than an ELF header";
  if (h.e_machine != ElfMachine()) return "built for another machine (" + std::to_string(h.e_machine) + ")";
  if (h.e_type != ET_DYN) return "not a shared object";
  if (h.e_phentsize != sizeof(Phdr)) return "program headers of an unknown size";
  if (h.e_phnum == 0 || h.e_phnum == PN_XNUM) return "no program headers";
  const uint64_t table = uint64_t{h.e_phnum} * sizeof(Phdr);
  if (!Within(h.e_phoff, table, fileSize)) return "its program headers (" + Bytes(h.e_phoff, table) + ") lie past the end of the file";
  std::vector<Phdr> ph(h.e_phnum);
  if (!read(h.e_phoff, ph.data(), table)) return "its program headers cannot be read";
  bool loads = false;
  for (const Phdr& p : ph) {
    if (p.p_type == PT_LOAD) {
      loads = true;
      if (p.p_filesz > p.p_memsz) return "a loadable segment larger in the file than in memory";
    }
    // Every segment that the file holds lies within it: the loader maps the
    // loadable ones and reads the others (dynamic section, notes, headers)
    // through them.
    if (p.p_filesz != 0 && !Within(p.p_offset, p.p_filesz, fileSize)) {
      return "cut short: a segment (" + Bytes(p.p_offset, p.p_filesz) + ") lies past the end of the file (" +
             std::to_string(fileSize) + " bytes)";
    }
  }
  if (!loads) return "no loadable segment";
  return "";
}

std::string ElfFileProblem(const std::string& path) {
  struct stat st {};
  int fd = OpenRegularFile(path, O_RDONLY, &st);
  if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string problem = ElfObjectProblem(size, [fd](uint64_t offset, void* out, size_t count) {
    auto* p = static_cast<char*>(out);
    while (count > 0) {
      ssize_t n = ::pread(fd, p, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<size_t>(n);
    }
    return true;
  });
  ::close(fd);
  return problem;
}

}  // namespace platform
