// The CSV path files and the three blocks that write them:
// MCV_CSVFILE_OPEN_I opens a file of the CSV folder at every call,
// MCV_CSVFILE_ADDPOINT_I writes one line of values, MCV_CSVFILE_CLOSE_I
// closes it. The blocks keep no instance data.
#include "csv_files.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "block_table.h"
#include "exec_frame.h"
#include "pins.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

namespace ostrel {
namespace {

constexpr char kCsvSubfolder[] = "Motion/CSV";
// Handles: generation << kSlotBits | slot, the generation 1..kMaxGeneration,
// so that a handle is positive and never 0.
constexpr int kSlotBits = 6;
static_assert(kCsvStreams == 1 << kSlotBits);
constexpr uint32_t kMaxGeneration = (1u << (31 - kSlotBits)) - 1;

std::mutex g_baseMutex;
// An object of the plug-in's own, not a heap block: the plug-in is unloaded
// with its application, and a block left behind would be lost at each load.
std::string& BaseFolder() {
  static std::string folder;
  return folder;
}

struct StreamSlot {
  std::FILE* stream = nullptr;
  uint32_t generation = 0;
  std::string path;  // what the stream was opened by
};

// The table of open streams; every stream still open is closed when the
// plug-in is unloaded.
class StreamTable {
 public:
  ~StreamTable() { CloseAll(); }

  int32_t Open(const std::string& path, const char* mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    StreamSlot* free = nullptr;
    int at = 0;
    for (int i = 0; i < kCsvStreams && !free; ++i) {
      if (!slots_[i].stream) {
        free = &slots_[i];
        at = i;
      }
    }
    if (!free) {
      errno = EMFILE;
      return 0;
    }
    std::FILE* f = platform::OpenRegularStream(path, mode);
    if (!f) return 0;
    free->stream = f;
    free->path = path;
    free->generation = free->generation >= kMaxGeneration ? 1 : free->generation + 1;
    return static_cast<int32_t>(free->generation << kSlotBits | static_cast<uint32_t>(at));
  }

  std::FILE* Lock(int32_t handle, const std::string** path) {
    mutex_.lock();
    if (StreamSlot* s = Find(handle)) {
      if (path) *path = &s->path;
      return s->stream;
    }
    mutex_.unlock();
    return nullptr;
  }
  void Unlock() { mutex_.unlock(); }

  bool Close(int32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    StreamSlot* s = Find(handle);
    if (!s) return false;
    std::FILE* f = s->stream;
    s->stream = nullptr;
    s->path.clear();
    return std::fclose(f) == 0;
  }

  void CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (StreamSlot& s : slots_) {
      if (s.stream) std::fclose(s.stream);
      s.stream = nullptr;
      s.path.clear();
    }
  }

 private:
  StreamSlot* Find(int32_t handle) {
    if (handle <= 0) return nullptr;
    StreamSlot& s = slots_[static_cast<uint32_t>(handle) & (kCsvStreams - 1)];
    if (!s.stream || s.generation != static_cast<uint32_t>(handle) >> kSlotBits) return nullptr;
    return &s;
  }

  std::mutex mutex_;
  StreamSlot slots_[kCsvStreams];
};

StreamTable g_streams;

bool EndsInCsv(std::string_view name) {
  if (name.size() < 5) return false;
  std::string_view tail = name.substr(name.size() - 4);
  static constexpr char kLower[] = ".csv";
  for (int i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLower[i]) return false;
  }
  return true;
}

// Numbers are written with a "." whatever the process's numeric locale.
locale_t CLocale() {
  static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return c;
}

class CNumbers {
 public:
  CNumbers() : old_(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(0)) {}
  ~CNumbers() {
    if (old_) uselocale(old_);
  }
  CNumbers(const CNumbers&) = delete;
  CNumbers& operator=(const CNumbers&) = delete;

 private:
  locale_t old_;
};

// The open modes by the block's Mode input.
constexpr const char* kModes[] = {"r", "w", "a", "r+", "w+"};

// ---- the blocks ----

enum OpenPin { kOpName = 0, kOpMode, kOpHandle };
enum AddPointPin { kApHandle = 0, kApValues, kApCount, kApOk };
enum ClosePin { kClHandle = 0, kClOk };

void OpenCycle(const Pins& p) {
  uint8_t mode = p.U8(kOpMode);
  int32_t handle = 0;
  if (mode < std::size(kModes)) {
    std::string folder = CsvFolder();
    std::string path = folder.empty() ? std::string() : CsvPath(folder, p.Str(kOpName));
    if (!path.empty()) handle = CsvOpen(path, kModes[mode]);
  }
  p.SetI32(kOpHandle, handle);
}

bool PrintLine(std::FILE* f, const uint8_t* values, uint32_t count) {
  CNumbers numbers;
  for (uint32_t i = 0; i < count; ++i) {
    double v;
    __builtin_memcpy(&v, values + 8 * i, 8);
    if (std::fprintf(f, i + 1 < count ? "%Lf," : "%Lf\n", static_cast<long double>(v)) < 0) return false;
  }
  return std::fflush(f) == 0;
}

// One line: the values in order, each with six decimals, separated by
// commas. A write that fails, or a line that does not reach the file, gives
// Ok 0, and the part of the line that did reach it (a full disk takes the
// first bytes only) is taken back: the next line starts where this one
// would have, instead of being glued to a torn one.
bool WriteLine(std::FILE* f, const uint8_t* values, uint32_t count) {
  const int fd = fileno(f);
  struct stat before {};
  if (std::fflush(f) != 0 || fd < 0 || ::fstat(fd, &before) != 0) return false;
  const off_t start = (::fcntl(fd, F_GETFL) & O_APPEND) ? before.st_size : ftello(f);
  if (PrintLine(f, values, count)) return true;
  struct stat after {};
  if (::fstat(fd, &after) == 0 && after.st_size > before.st_size) (void)::ftruncate(fd, before.st_size);
  std::clearerr(f);
  if (start >= 0) fseeko(f, start, SEEK_SET);
  return false;
}

void AddPointCycle(const Pins& p) {
  PinSpan values = p.Array(kApValues, 8, p.Count(kApCount), Z8T_VAR64);
  bool ok = false;
  if (values.count > 0) {
    CsvWithStream(p.I32(kApHandle), [&](std::FILE* f) { ok = WriteLine(f, values.data, values.count); });
  }
  p.SetU8(kApOk, ok ? 1 : 0);
}

void CloseCycle(const Pins& p) { p.SetU8(kClOk, CsvClose(p.I32(kClHandle)) ? 1 : 0); }

// The file blocks have no instance data: a cycle needs only the database.
template <class Cycle>
uint32_t FileBlock(int index, uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args,
                   Cycle cycle) {
  uint32_t result = 0;
  if (CommonCommand(index, command, cls, inst, &result)) return result;
  if (db && args) cycle(Pins(db, args));
  return 0;
}

}  // namespace

void SetCsvBaseFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_baseMutex);
  BaseFolder() = folder;
}

std::string CsvFolder() {
  std::string base;
  {
    std::lock_guard<std::mutex> lock(g_baseMutex);
    base = BaseFolder();
  }
  if (base.empty()) base = platform::ProgramFolder();
  std::string folder = platform::PathInFolder(base, kCsvSubfolder);
  if (folder.empty() || !platform::MakeFolders(folder)) return "";
  return folder;
}

std::string CsvFileName(std::string_view name) {
  std::string out(name);
  if (EndsInCsv(name)) {
    out.replace(out.size() - 4, 4, ".csv");
  } else {
    out += ".csv";
  }
  return out;
}

std::string CsvPath(const std::string& folder, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return "";
  return platform::PathInFolder(folder, CsvFileName(name));
}

int32_t CsvOpen(const std::string& path, const char* mode) { return g_streams.Open(path, mode); }
bool CsvClose(int32_t handle) { return g_streams.Close(handle); }
void CsvCloseAll() { g_streams.CloseAll(); }

namespace csvdetail {
std::FILE* Lock(int32_t handle, const std::string** path) { return g_streams.Lock(handle, path); }
void Unlock() { g_streams.Unlock(); }
}  // namespace csvdetail

}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MCV_CSVFILE_OPEN_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                          const uint16_t* args) {
  return FileBlock(kMcvCsvFileOpen, command, db, cls, inst, args, OpenCycle);
}

OSTREL_EXPORT uint32_t MCV_CSVFILE_ADDPOINT_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                              const uint16_t* args) {
  return FileBlock(kMcvCsvFileAddPoint, command, db, cls, inst, args, AddPointCycle);
}

OSTREL_EXPORT uint32_t MCV_CSVFILE_CLOSE_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                           const uint16_t* args) {
  return FileBlock(kMcvCsvFileClose, command, db, cls, inst, args, CloseCycle);
}
