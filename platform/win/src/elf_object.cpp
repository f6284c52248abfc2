/*
 * Judges from its headers whether a file can be mapped by the dynamic loader without running past
 * its end. ElfObjectProblem checks one object through a read callback, and ElfDependenciesOf takes
 * the library names and search folders from an object that passed. ElfLoadProblem joins the two:
 * from one path it keeps a stack of files, runs CheckFile on each, resolves the needed names in
 * the loader's search order and pushes the files it has not seen. The first problem found ends the
 * walk, and an empty string means that none was found.
 */
#include "platform/elf_object.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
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

// The second number is one past the last byte: 56 bytes from 64 read "bytes 64 to 120".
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
  // Read once per process and kept, since the answer cannot change while it runs.
  static const uint16_t machine = [] {
    Ehdr own{};
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      // A short read may have filled part of the header, so the number is set back to EM_NONE.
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
  // The identification bytes are read alone first because they are laid out alike for every word
  // size and byte order; the wider fields of the header can be read as Ehdr only once class and
  // byte order match.
  if (fileSize < EI_NIDENT || !read(0, h.e_ident, EI_NIDENT)) return "shorter than an ELF header";
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF object";
  if (h.e_ident[EI_CLASS] != kClass) return "an ELF object of another word size";
  if (h.e_ident[EI_DATA] != kByteOrder) return "an ELF object of another byte order";
  if (h.e_ident[EI_VERSION] != EV_CURRENT) return "an ELF object of an unknown version";
  if (fileSize < sizeof h || !read(0, &h, sizeof h)) return "shorter than an ELF header";
  if (h.e_machine != ElfMachine()) return "built for another machine (" + std::to_string(h.e_machine) + ")";
  if (h.e_type != ET_DYN) return "not a shared object";
  if (h.e_phentsize != sizeof(Phdr)) return "program headers of an unknown size";
  // PN_XNUM says that the true count did not fit this field and stands in a section header; such
  // an object is refused like one with a count of zero.
  if (h.e_phnum == 0 || h.e_phnum == PN_XNUM) return "no program headers";
  const uint64_t table = uint64_t{h.e_phnum} * sizeof(Phdr);
  if (!Within(h.e_phoff, table, fileSize)) return "its program headers (" + Bytes(h.e_phoff, table) + ") lie past the end of the file";
  std::vector<Phdr> ph(h.e_phnum);
  if (!read(h.e_phoff, ph.data(), table)) return "its program headers cannot be read";
  bool loads = false;
  for (const Phdr& p : ph) {
    if (p.p_type == PT_LOAD) {
      loads = true;
      // The reverse is normal: memory beyond the file's part is zero-filled data that the file
      // does not hold.
      if (p.p_filesz > p.p_memsz) return "a loadable segment larger in the file than in memory";
    }
    // Every segment that the file holds lies within it: the loader maps the
    // loadable ones and reads the others (dynamic section, notes, headers)
    // through them.
    if (p.p_filesz != 0 && !Within(p.p_offset, p.p_filesz, fileSize)) {
      // For example, a segment of 8192 bytes at offset 4096 needs a file of 12288 bytes; in one of
      // 10000 only 5904 remain after the offset, so it is refused.
      return "cut short: a segment (" + Bytes(p.p_offset, p.p_filesz) + ") lies past the end of the file (" +
             std::to_string(fileSize) + " bytes)";
    }
  }
  if (!loads) return "no loadable segment";
  return "";
}

namespace {

// Reads of an open file, for the checks above.
ElfReadAt ReaderOf(int fd) {
  // The reader borrows the descriptor, which must stay open for as long as the reader is used.
  // Short reads are continued and interrupted ones repeated; the end of the file before `count`
  // bytes gives false, with `out` perhaps partly filled.
  return [fd](uint64_t offset, void* out, size_t count) {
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
  };
}

// The problem of the file at `path` and, when it is whole, what it needs.
std::string CheckFile(const std::string& path, ElfDependencies* dependencies) {
  struct stat st {};
  int fd = OpenRegularFile(path, O_RDONLY, &st);
  if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const ElfReadAt read = ReaderOf(fd);
  std::string problem = ElfObjectProblem(size, read);
  // Dependencies are read only from an object found whole, while the descriptor is still open.
  if (problem.empty() && dependencies) *dependencies = ElfDependenciesOf(size, read);
  ::close(fd);
  return problem;
}

// Whether the loader passes over the file at `path` in its search: one it
// cannot open, or an ELF object of another word size or machine.
bool PassedOver(const std::string& path) {
  int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return true;
  Ehdr h{};
  bool read = ReaderOf(fd)(0, &h, sizeof h);
  ::close(fd);
  // A file too short for a header or without the ELF mark is not passed over: it stays the
  // candidate, so that CheckFile reports it.
  if (!read || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return false;
  // The machine number is compared only when the byte order matches, as its two bytes would
  // otherwise be read swapped.
  return h.e_ident[EI_CLASS] != kClass || (h.e_ident[EI_DATA] == kByteOrder && h.e_machine != ElfMachine());
}

// Empty parts are kept: "a::b" gives "a", "" and "b", and Expanded later turns the empty one into
// the working folder.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t colon = list.find(':', at);
    out.push_back(list.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) return out;
    at = colon + 1;
  }
}

// A search folder with "$ORIGIN" (or "${ORIGIN}") as `origin`; "" for one
// that names another of the loader's variables, which is not looked in.
std::string Expanded(std::string folder, const std::string& origin) {
  // With the origin "/opt/app", "$ORIGIN/../lib" becomes "/opt/app/../lib".
  for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
    for (size_t at; (at = folder.find(token)) != std::string::npos;) folder.replace(at, std::strlen(token), origin);
  }
  if (folder.find('$') != std::string::npos) return "";
  return folder.empty() ? "." : folder;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether an object of that name is loaded already (the loader then maps
// nothing for it).
bool Loaded(const std::string& name) {
  // RTLD_NOLOAD maps nothing, but a handle it finds counts as one more reference, which dlclose
  // gives back.
  void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return false;
  ::dlclose(handle);
  return true;
}

}  // namespace

// Walks from the program headers to the dynamic segment and from there to the string table. `out`
// is filled only at the end, so each earlier return answers empty lists.
ElfDependencies ElfDependenciesOf(uint64_t fileSize, const ElfReadAt& read) {
  using Dyn = ElfW(Dyn);
  ElfDependencies out;
  Ehdr h{};
  if (fileSize < sizeof h || !read(0, &h, sizeof h) || h.e_phentsize != sizeof(Phdr)) return out;
  const uint64_t table = uint64_t{h.e_phnum} * sizeof(Phdr);
  if (!Within(h.e_phoff, table, fileSize)) return out;
  std::vector<Phdr> ph(h.e_phnum);
  if (!read(h.e_phoff, ph.data(), table)) return out;
  const Phdr* dynamic = nullptr;
  for (const Phdr& p : ph) {
    if (p.p_type == PT_DYNAMIC) dynamic = &p;
  }
  if (!dynamic || !Within(dynamic->p_offset, dynamic->p_filesz, fileSize)) return out;
  // The division drops an incomplete entry at the end of the segment.
  std::vector<Dyn> entries(dynamic->p_filesz / sizeof(Dyn));
  if (entries.empty() || !read(dynamic->p_offset, entries.data(), entries.size() * sizeof(Dyn))) return out;
  uint64_t strtab = 0, strsz = 0;
  bool hasStrtab = false;
  std::vector<uint64_t> needed;
  // UINT64_MAX marks an absent tag, since 0 is a possible offset.
  uint64_t rpath = UINT64_MAX, runpath = UINT64_MAX;
  for (const Dyn& d : entries) {
    if (d.d_tag == DT_NULL) break;
    // The name entries hold offsets into the string table, whose own entry may come later, so they
    // are only collected here and turned into text below.
    switch (d.d_tag) {
      case DT_STRTAB: strtab = d.d_un.d_ptr, hasStrtab = true; break;
      case DT_STRSZ: strsz = d.d_un.d_val; break;
      case DT_NEEDED: needed.push_back(d.d_un.d_val); break;
      case DT_RPATH: rpath = d.d_un.d_val; break;
      case DT_RUNPATH: runpath = d.d_un.d_val; break;
      default: break;
    }
  }
  if (!hasStrtab) return out;
  // The string table lies where a loadable segment puts its address.
  std::vector<char> strings;
  for (const Phdr& p : ph) {
    // DT_STRTAB is a memory address, not a file offset. With the table at 0x2340 and a segment at
    // address 0x2000 and file offset 0x1000, `into` is 0x340 and the table is read from 0x1340.
    if (p.p_type != PT_LOAD || strtab < p.p_vaddr || strtab - p.p_vaddr >= p.p_filesz) continue;
    const uint64_t into = strtab - p.p_vaddr;
    // The stated size is cut to what the segment holds in the file from there on.
    const uint64_t bytes = std::min<uint64_t>(strsz, p.p_filesz - into);
    if (!Within(p.p_offset, p.p_filesz, fileSize)) return out;
    strings.resize(bytes);
    if (bytes != 0 && !read(p.p_offset + into, strings.data(), bytes)) return out;
    break;
  }
  // Gives a string only when its offset lies in the table and a zero ends it there; otherwise `s`
  // stays as it was.
  auto text = [&](uint64_t at, std::string* s) {
    if (at >= strings.size()) return false;
    const void* zero = std::memchr(strings.data() + at, 0, strings.size() - at);
    if (!zero) return false;
    s->assign(strings.data() + at, static_cast<const char*>(zero) - (strings.data() + at));
    return true;
  };
  for (uint64_t at : needed) {
    std::string name;
    if (text(at, &name) && !name.empty()) out.needed.push_back(name);
  }
  if (rpath != UINT64_MAX) (void)text(rpath, &out.rpath);
  if (runpath != UINT64_MAX) (void)text(runpath, &out.runpath);
  return out;
}

std::string ElfFileProblem(const std::string& path) { return CheckFile(path, nullptr); }

std::string ElfLoadProblem(const std::string& path) {
  // Each object once; a chain longer than any the loader meets in practice
  // is not followed further.
  constexpr size_t kObjectsMax = 256;
  std::vector<std::string> pending{path};
  // Also ends the walk when libraries need each other in a circle.
  std::set<std::string> seen{path};
  while (!pending.empty()) {
    const std::string object = pending.back();
    pending.pop_back();
    ElfDependencies dependencies;
    if (std::string problem = CheckFile(object, &dependencies); !problem.empty()) {
      return object == path ? problem : "needs the library " + object + ": " + problem;
    }
    std::vector<std::string> folders;
    // The order of these three steps is the search order, because the first usable candidate wins.
    // With DT_RPATH "/a" and LD_LIBRARY_PATH "/b" it is "/a", "/b"; if the object also has
    // DT_RUNPATH "/c", "/a" drops out and it is "/b", "/c".
    if (dependencies.runpath.empty() && !dependencies.rpath.empty()) folders = Split(dependencies.rpath);
    if (const char* env = std::getenv("LD_LIBRARY_PATH"); env && *env) {
      for (std::string& f : Split(env)) folders.push_back(std::move(f));
    }
    if (!dependencies.runpath.empty()) {
      for (std::string& f : Split(dependencies.runpath)) folders.push_back(std::move(f));
    }
    // The origin is the folder of the object whose needs are resolved, not that of the file the
    // walk began with.
    const std::string origin = FolderOf(object);
    for (const std::string& name : dependencies.needed) {
      std::vector<std::string> candidates;
      // A name with a slash is a path and skips the folder search.
      if (name.find('/') != std::string::npos) {
        candidates.push_back(name);
      } else if (!Loaded(name)) {
        for (const std::string& f : folders) {
          std::string folder = Expanded(f, origin);
          if (!folder.empty()) candidates.push_back(folder + "/" + name);
        }
      }
      for (const std::string& candidate : candidates) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || PassedOver(candidate)) continue;
        // The one the loader takes.
        if (seen.size() < kObjectsMax && seen.insert(candidate).second) pending.push_back(candidate);
        // The search for this name stops here even when the candidate was seen before, as later
        // folders no longer matter.
        break;
      }
    }
  }
  return "";
}

}  // namespace platform
