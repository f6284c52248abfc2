// The CSV logging block: one line of variable values appended to a file on
// each rising LOG, the file emptied on a rising RST. The variables of a line
// are a log list of the application code (extension word 14): u16 count,
// u16 reserved, then per variable u16 type code, u16 index in the type's
// table and u32 byte offset in the structured-data area (non-zero: the
// variable lies there). Every list is held against the code image, the
// table capacities and the area's size.
//
// A line is built whole in memory and appended with one write, so a list
// that cannot be logged leaves the file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "../app_path.h"
#include "../code_tables.h"
#include "block_args.h"
#include "blocks.h"
#include "platform/regular_file.h"
#include "z8/interp.h"

namespace z8std {
namespace {

enum : int32_t {
  kLogged = 0,      // line written, or nothing to do
  kNotCreated = 1,  // RST: the file cannot be created
  kNotOpened = 2,   // LOG: the file cannot be opened
  kNoLists = 3,     // the code has no log lists
  kBadId = 4,       // no list of that number
  kIncomplete = 5   // a variable that cannot be logged, a bad list, a failed write
};

template <typename T>
void AppendNumber(std::string* out, T v) {
  char text[32];
  auto r = std::to_chars(text, text + sizeof text, v);
  out->append(text, r.ptr);
}

// "%g" of the value, without the locale: six significant digits, the
// decimal point as the application's separator.
void AppendFloating(std::string* out, double v, char decimal) {
  char text[40];
  auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6);
  std::replace(text, r.ptr, '.', decimal);
  out->append(text, r.ptr);
}

// The text of one variable between its quotes; false for a type that is
// not logged or a variable that does not exist.
bool AppendValue(Z8STR_DBTABLE* db, uint16_t type, uint16_t index, uint32_t structOff, char decimal,
                 std::string* out) {
  if (type == Z8TC_STRING) {
    const Z8String* s = structOff != 0 ? reinterpret_cast<const Z8String*>(StructuredAt(db, structOff, true, 0))
                                       : VmStringAt(db, index);
    if (!s) return false;
    StrText t = TextOf(s);
    out->append(t.p, t.n);  // quotes inside stay as they are
    return true;
  }
  unsigned width = ValueWidth(type);
  if (width == 0) return false;
  const uint8_t* p = structOff != 0 ? StructuredAt(db, structOff, false, width)
                                    : static_cast<const uint8_t*>(VmVarAddress(db, type, index));
  if (!p) return false;
  uint64_t raw = 0;
  std::memcpy(&raw, p, width);
  switch (type) {
    case Z8TC_BOOL: out->push_back(raw != 0 ? '1' : '0'); return true;
    case Z8TC_DINT: AppendNumber(out, static_cast<int32_t>(raw)); return true;
    case Z8TC_SINT: AppendNumber(out, static_cast<int32_t>(static_cast<int8_t>(raw))); return true;
    case Z8TC_INT: AppendNumber(out, static_cast<int32_t>(static_cast<int16_t>(raw))); return true;
    case Z8TC_USINT: case Z8TC_UINT: AppendNumber(out, static_cast<int32_t>(raw)); return true;
    case Z8TC_TIME: case Z8TC_UDINT: AppendNumber(out, static_cast<uint32_t>(raw)); return true;
    case Z8TC_LINT: AppendNumber(out, static_cast<int64_t>(raw)); return true;
    case Z8TC_ULINT: AppendNumber(out, raw); return true;
    case Z8TC_REAL: {
      float f;
      std::memcpy(&f, p, 4);
      AppendFloating(out, f, decimal);
      return true;
    }
    case Z8TC_LREAL: {
      double d;
      std::memcpy(&d, p, 8);
      AppendFloating(out, d, decimal);
      return true;
    }
    default: return false;
  }
}

// The line of log list `id`, CR LF included; kLogged or the error.
int32_t BuildLine(Z8STR_DBTABLE* db, int32_t id, std::string* line) {
  Code c(db);
  uint32_t dir = c.has(13) ? c.ExtWord(14) : 0;
  bool good = true;
  uint16_t lists = dir ? c.u16(dir + 2ull, &good) : 0;
  if (dir == 0 || !good) return kNoLists;
  uint32_t list = 0;
  if (id < 0 || id >= lists) return kBadId;
  if (!DirectoryEntry(c, dir, id, &list)) return kIncomplete;
  uint16_t count = c.u16(list, &good);
  if (!good || !c.image.has(list, 4ull + 8ull * count)) return kIncomplete;
  const Z8VmStatus* st = VmStatus(db);
  const char separator = static_cast<char>(st->csvSeparator), decimal = static_cast<char>(st->csvDecimal);
  for (uint16_t k = 0; k < count; ++k) {
    uint64_t at = list + 4ull + 8ull * k;
    uint16_t type = c.u16(at, &good), index = c.u16(at + 2, &good);
    uint32_t structOff = c.u32(at + 4, &good);
    if (k > 0) line->push_back(separator);
    line->push_back('"');
    if (!good || !AppendValue(db, type, index, structOff, decimal, line)) return kIncomplete;
    line->push_back('"');
  }
  line->append("\r\n");
  return kLogged;
}

// Appends the line of list `id` to the file; kLogged or the error.
int32_t LogLine(Z8STR_DBTABLE* db, const std::string& path, int32_t id) {
  int fd = path.empty() ? -1 : platform::OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return kNotOpened;
  std::string line;
  int32_t err = BuildLine(db, id, &line);
  if (err == kLogged) {
    // A disk that fills within the line takes the part that was written
    // back off, so that the next line never joins half a line.
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      err = kIncomplete;
      if (sized && ::ftruncate(fd, before.st_size) != 0) {
        // Nothing more can be done: ERR 5 already says the line is not whole.
      }
    }
  }
  ::close(fd);
  return err;
}

struct LogRecord {
  uint8_t previousLog;
  uint8_t previousRst;
};
static_assert(sizeof(LogRecord) == 2);

// LOG; RST; ID; PATH; out OK; out ERR.
struct LogFileCsv : NoCommands {
  using Instance = LogRecord;
  static constexpr uint32_t kNumber = 35;
  static void Execute(FbArgs& a, LogRecord& r) {
    bool log = a.boolean(0), rst = a.boolean(1);
    bool ok = false;
    int32_t err = kLogged;
    if (rst && !r.previousRst) {
      std::string path = PathOf(a.str(3));
      int fd = path.empty() ? -1 : platform::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC);
      ok = fd >= 0;
      if (ok) ::close(fd);
      else err = kNotCreated;
    } else if (log && !r.previousLog) {
      err = LogLine(a.db(), PathOf(a.str(3)), a.dint(2));
      ok = err == kLogged;
    }
    r.previousLog = log;
    r.previousRst = rst;
    a.outBool(4, ok);
    a.outDint(5, err);
  }
};

}  // namespace

Z8_BUILTIN(LogFileCsvBlock) { return BlockHandlerOf<LogFileCsv>(command, db, classData, instanceData, args); }

}  // namespace z8std
