// File functions: open, close, end-of-file test, reading and writing
// DINTs, typed variables and text lines, and existence, size, copy, removal
// and renaming of files. None of them fails: a handle that names no open
// file, or a path that would leave its folder, gives the neutral result.
//
// Open streams live in a process-side table; the application and its
// resource entry (table 19, kind 2, tag 1) hold a generation-tagged number,
// so a stale value from a reloaded image never reaches a live stream. Paths
// go through the platform's path rule: drive-rooted ones below the root
// folder, relative ones below the working folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app_path.h"
#include "handle_table.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "resource_entries.h"
#include "stdlib_internal.h"
#include "z8/resources.h"
#include "z8/retain.h"
#include "z8std/text.h"

namespace z8std {
namespace {

// ---- Stream table -------------------------------------------------------------------

void CloseFile(std::FILE*& f) {
  if (f) std::fclose(f);
  f = nullptr;
}
using Streams = HandleTable<std::FILE*, &CloseFile>;

Streams& TheStreams() {
  static Streams s;
  return s;
}

uint32_t AddStream(std::FILE* f) { return TheStreams().add(f); }
std::FILE* StreamOf(uint32_t handle) {
  return TheStreams().with(handle, [](std::FILE* f) { return f; }, static_cast<std::FILE*>(nullptr));
}
void CloseStream(uint32_t handle) { TheStreams().remove(handle); }

// The application's close frees what it left open.
void ReleaseFile(Z8STR_DBTABLE*, Z8Resource* entry) { CloseStream(entry->handle); }

// ---- Resource entries ---------------------------------------------------------------

// The entry of an open file, or null (0, unknown handles, other kinds).
Z8Resource* FileEntry(Z8STR_DBTABLE* db, int32_t h) {
  return h == 0 ? nullptr : FindResource(db, static_cast<uint32_t>(h), Z8RES_FILE);
}

std::FILE* OpenFile(Z8STR_DBTABLE* db, int32_t h) {
  return FileEntry(db, h) ? StreamOf(static_cast<uint32_t>(h)) : nullptr;
}

// Opens `path` in a free resource entry; the handle or 0.
int32_t Open(Z8STR_DBTABLE* db, const Z8String* s, const char* mode, const char* fallback) {
  static std::once_flag installed;
  std::call_once(installed, [] { VmSetResourceRelease(Z8RES_FILE, &ReleaseFile); });
  Z8Resource* free = FreeResource(db);
  std::string path = PathOf(s);
  if (!free || path.empty()) return 0;
  std::FILE* f = platform::OpenRegularStream(path, mode);
  if (!f && fallback) f = platform::OpenRegularStream(path, fallback);
  if (!f) return 0;
  uint32_t h = AddStream(f);  // a full table closes the stream
  if (h == 0) return 0;
  *free = Z8Resource{h, 0, 1, Z8RES_FILE};
  return static_cast<int32_t>(h);
}

template <const char* Mode, const char* Fallback>
uint32_t OpenAs(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setDint(0, Open(db, a.str(1), Mode, Fallback));
  return 1;
}
constexpr char kRead[] = "rb", kWrite[] = "wb", kAppend[] = "ab";
constexpr const char* kNone = nullptr;

uint32_t Close(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8Resource* e = FileEntry(db, a.dint(1));
  if (e) {
    CloseStream(e->handle);
    *e = Z8Resource{};
  }
  a.setBool(0, e != nullptr);
  return 1;
}

uint32_t AtEnd(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::FILE* f = OpenFile(db, a.dint(1));
  bool end = f && std::feof(f);
  a.setBool(0, end);
  return 1;
}

uint32_t IsOpen(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setBool(0, OpenFile(db, a.dint(1)) != nullptr);
  return 1;
}

uint32_t ReadDint(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::FILE* f = OpenFile(db, a.dint(1));
  int32_t v = 0;
  if (!f || std::fread(&v, 4, 1, f) != 1) v = 0;
  a.setDint(0, v);
  return 1;
}

uint32_t WriteDint(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::FILE* f = OpenFile(db, a.dint(1));
  int32_t v = a.dint(2);
  a.setBool(0, f && std::fwrite(&v, 4, 1, f) == 1);
  return 1;
}

// The variable of a literal type code and index with its byte count and
// lock bit; null for codes without a table.
struct TypedVar {
  uint8_t* p = nullptr;
  unsigned bytes = 0;
  uint8_t lockBit = 0;
};
TypedVar VarOf(Z8STR_DBTABLE* db, uint16_t type, uint16_t index) {
  TypedVar v;
  uint16_t size = 0;
  v.p = static_cast<uint8_t*>(VmVarAddress(db, type, index, &v.lockBit, &size));
  v.bytes = type == Z8TC_STRING ? 0 : size;
  return v;
}

uint32_t ReadVar(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint16_t type = a.word(1), index = a.word(3);
  std::FILE* f = OpenFile(db, a.dint(2));
  TypedVar v = VarOf(db, type, index);
  bool done = false;
  if (f && v.p && type != Z8TC_STRING) {
    const auto* lock = static_cast<const uint8_t*>(z8_element(db, Z8T_LOCKS, index));
    if (v.lockBit && lock && (*lock & v.lockBit)) done = true;  // locked: nothing read
    else done = std::fread(v.p, 1, v.bytes, f) == v.bytes;
  }
  a.setBool(0, done);
  return 1;
}

uint32_t WriteVar(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint16_t type = a.word(1), index = a.word(3);
  std::FILE* f = OpenFile(db, a.dint(2));
  bool done = false;
  if (f && type == Z8TC_STRING) {
    StrText t = TextOf(VmStringAt(db, index));
    done = t.n != 0 && std::fwrite(t.p, 1, t.n, f) == t.n;
  } else if (f) {
    TypedVar v = VarOf(db, type, index);
    done = v.p && std::fwrite(v.p, 1, v.bytes, f) == v.bytes;
  }
  a.setBool(0, done);
  return 1;
}

uint32_t WriteLine(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::FILE* f = OpenFile(db, a.dint(1));
  StrText t = TextOf(a.str(2));
  size_t n = strnlen(t.p, t.n);
  a.setBool(0, f && n != 0 && std::fwrite(t.p, 1, n, f) == n && std::fwrite("\r\n", 1, 2, f) == 2);
  return 1;
}

uint32_t ReadLine(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::FILE* f = OpenFile(db, a.dint(1));
  Z8String* r = a.str(0);
  if (f && r) {
    char line[256];
    uint8_t n = FileReadLine(f, line, r->maxLen);
    SetText(r, line, n);
  }
  return 1;
}

uint32_t Exists(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::string path = PathOf(a.str(1));
  struct stat st;
  a.setBool(0, !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
  return 1;
}

uint32_t Size(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::string path = PathOf(a.str(1));
  struct stat st;
  bool ok = !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  a.setDint(0, ok ? static_cast<int32_t>(st.st_size > INT32_MAX ? INT32_MAX : st.st_size) : 0);
  return 1;
}

// Copies in 64-byte chunks; TRUE when every chunk read was written whole.
uint32_t Copy(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::string from = PathOf(a.str(1)), to = PathOf(a.str(2));
  bool done = false;
  std::FILE* in = from.empty() ? nullptr : platform::OpenRegularStream(from, "rb");
  // Opening the file being read for writing would empty it before a byte is
  // read: a copy onto itself (by any of its names) is refused.
  struct stat src, dst;
  bool same = in && !to.empty() && ::fstat(fileno(in), &src) == 0 && ::stat(to.c_str(), &dst) == 0 &&
              src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;
  std::FILE* out = (in && !to.empty() && !same) ? platform::OpenRegularStream(to, "wb") : nullptr;
  if (in && out) {
    done = true;
    char chunk[64];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
      if (std::fwrite(chunk, 1, n, out) != n) done = false;
    }
  }
  if (in) std::fclose(in);
  if (out && std::fclose(out) != 0) done = false;
  a.setBool(0, done);
  return 1;
}

uint32_t Remove(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::string path = PathOf(a.str(1));
  // A file only: remove() would take an empty folder too, even the root.
  a.setBool(0, !path.empty() && ::unlink(path.c_str()) == 0);
  return 1;
}

// Renames without replacing: an existing file or folder of the new name
// stays and the answer is FALSE, as the application's platform renames; the
// same file under another spelling of its name is no other file.
bool RenameKeepingTarget(const std::string& from, const std::string& to) {
  struct stat src {}, dst {};
  if (::lstat(to.c_str(), &dst) == 0) {
    bool same = ::lstat(from.c_str(), &src) == 0 && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;
    return same && std::rename(from.c_str(), to.c_str()) == 0;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system that cannot rename without replacing: the check above holds.
  return errno == EINVAL && std::rename(from.c_str(), to.c_str()) == 0;
}

uint32_t Rename(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::string from = PathOf(a.str(1)), to = PathOf(a.str(2));
  a.setBool(0, !from.empty() && !to.empty() && RenameKeepingTarget(from, to));
  return 1;
}

// The variable image: the retained areas and WSTRING records, written and
// read as the retain file is, under a path of the application's choosing.
uint32_t SaveImage(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::string path = PathOf(a.str(1));
  a.setBool(0, !path.empty() && SaveVariableImage(db, path.c_str()) == 0);
  return 1;
}

uint32_t LoadImage(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::string path = PathOf(a.str(1));
  a.setBool(0, !path.empty() && LoadVariableImage(db, path.c_str()) == 0);
  return 1;
}

constexpr StdRow kRows[] = {
    {70, &OpenAs<kRead, kNone>, "ds"},
    {71, &OpenAs<kWrite, kNone>, "ds"},
    {174, &OpenAs<kAppend, kWrite>, "ds"},
    {76, &Close, "bd"},
    {77, &AtEnd, "bd"},
    {197, &IsOpen, "bd"},
    {72, &ReadDint, "dd"},
    {74, &WriteDint, "bdd"},
    {172, &ReadVar, "bkdk"},
    {173, &WriteVar, "bkdk"},
    {75, &WriteLine, "bds"},
    {73, &ReadLine, "sd"},
    {178, &Exists, "bs"},
    {179, &Size, "ds"},
    {180, &Copy, "bss"},
    {181, &Remove, "bs"},
    {182, &Rename, "bss"},
    {216, &SaveImage, "bs"},
    {217, &LoadImage, "bs"},
};

}  // namespace

extern const StdRowList kFileFunctions = {kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace z8std

namespace z8std {

Z8Resource* FindResource(Z8STR_DBTABLE* db, uint32_t handle, uint16_t kind) {
  const Z8STR_DBTABLE& d = db[Z8T_RESOURCES];
  if (d.elementSize != sizeof(Z8Resource)) return nullptr;
  auto* e = static_cast<Z8Resource*>(z8_resolve_n(db, d.data, z8_table_bytes(&d)));
  for (uint32_t i = 0; e && i < d.capacity; ++i) {
    if (e[i].tag == 1 && e[i].kind == kind && e[i].handle == handle) return &e[i];
  }
  return nullptr;
}

Z8Resource* FreeResource(Z8STR_DBTABLE* db) {
  const Z8STR_DBTABLE& d = db[Z8T_RESOURCES];
  if (d.elementSize != sizeof(Z8Resource)) return nullptr;
  auto* e = static_cast<Z8Resource*>(z8_resolve_n(db, d.data, z8_table_bytes(&d)));
  for (uint32_t i = 0; e && i < d.capacity; ++i) {
    if (e[i].tag == 0) return &e[i];
  }
  return nullptr;
}

}  // namespace z8std
