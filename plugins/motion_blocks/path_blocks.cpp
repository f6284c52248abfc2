// The path blocks: MCV_INCPATHLOADFILECSV_I loads a CSV path file into one
// of the card's 16 path tables, one chunk of 512 bytes per cycle;
// MCV_GRPMOVEINCPATH_I runs a group along a loaded table, one move per table
// at a time across all cards. A card's table takes one load at a time, and
// none while a move runs along it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "block_table.h"
#include "csv_files.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "zorvex/group_moves.h"
#include "zorvex/groups.h"
#include "zorvex/profile_tables.h"
#include "zorvex/zorvex.h"

namespace ostrel {
namespace {

constexpr int32_t kErrFile = -2041;
constexpr int32_t kErrFolder = -2042;
constexpr int32_t kErrTable = -2043;
constexpr int32_t kErrNoName = -2044;
constexpr int32_t kErrInterval = -2045;
constexpr int32_t kErrTableBusy = -2046;
constexpr int32_t kErrStopping = -2004;
constexpr int32_t kErrHoming = -2005;
constexpr int32_t kErrGroupDisabled = -2011;
constexpr int32_t kErrGroupErrorStop = -2013;
constexpr uint32_t kChunkBytes = 512;
constexpr uint8_t kFirstChunk = 2, kLaterChunk = 4;
// Opens of the card that fail in a row before the load gives up.
constexpr uint32_t kMostFailedOpens = 99;

enum GroupStateCode : int32_t { kGroupDisabled = 0, kGroupStandby = 1, kGroupErrorStop = 2, kGroupStopping = 3, kGroupHoming = 4 };

// ---- MCV_INCPATHLOADFILECSV_I ----

enum LoadPin { kLdCard = 0, kLdExecute, kLdName, kLdTable, kLdDone, kLdBusy, kLdError, kLdErrorId, kLdSystemError, kLdLoaded };
constexpr OutputPins kLoadOut{kLdDone, kLdBusy, -1, -1, kLdError, kLdErrorId};

struct LoadInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint16_t card;
  uint16_t table;
  uint8_t endOfFile;
  uint8_t opened;  // the card was opened and the first chunk sent
  FbOutputs out;
  int32_t systemError;
  int32_t bytesLoaded;
  int32_t fileSize;      // the size of the version being loaded
  int32_t loaded;        // bytes read so far, the chunk in `chunk` counted
  int32_t offset;        // the card's byte where the next chunk goes
  int32_t stream;        // the file's handle in the stream table, 0 none
  uint16_t chunkBytes : 12;  // bytes read into `chunk` by the last read
  uint16_t restarts : 4;     // checks of a changed file started over in a row, see CheckStep
  uint8_t failedOpens;   // opens of the card that failed in a row
  uint8_t tableHeld;     // this instance holds the card's table for its load
  uint32_t modified[2];  // the version's modification time in ns, low word first
  uint32_t sum[2];       // FNV-1a 64 of the bytes read so far, low word first
  // While a changed file's loaded part is read again: the bytes of it read
  // so far (-1 when no such check runs) and their sum. The chunk read last
  // waits in `chunk` until the check has ended.
  int32_t checked;
  uint32_t checkSum[2];
  uint8_t chunk[kChunkBytes];
};
OSTREL_INSTANCE_OF(LoadInstance, kMcvIncPathLoadFileCsv);

// The bytes of a changed file's loaded part read again in one cycle: a
// large file changed late is read again over many cycles, each as long as a
// few chunks, under the lock that the other file blocks wait on.
constexpr int32_t kCheckBytesPerCycle = 8 * 1024;
// Checks of a changed file that may start over in a row because the file
// changed again while they read. A writer that adds to the file more often
// than its loaded part can be read again (a point every few cycles against
// a file of some ten kilobytes loaded) would otherwise keep the load busy,
// its table held, for as long as it writes. A check that ends, the file
// unchanged while it read, starts the count again: a writer that rests
// between its points long enough lets the load go on to the file's end,
// however often one of its points came while a check read.
constexpr uint32_t kMostRestarts = 4;
static_assert(kMostRestarts < 15, "restarts is a field of 4 bits");

// FNV-1a 64: a rewrite that keeps the bytes' sum by chance is out of reach
// (the 32-bit form has equal-length words of one sum, as "declinate" and
// "macallums").
constexpr uint64_t kSumStart = 14695981039346656037ull;

uint64_t Sum(uint64_t sum, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) sum = (sum ^ bytes[i]) * 1099511628211ull;
  return sum;
}
uint64_t Join(const uint32_t (&w)[2]) { return static_cast<uint64_t>(w[1]) << 32 | w[0]; }
void Split(uint64_t v, uint32_t (&w)[2]) {
  w[0] = static_cast<uint32_t>(v);
  w[1] = static_cast<uint32_t>(v >> 32);
}

uint64_t ModifiedNs(const struct stat& st) {
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}
uint64_t Modified(const LoadInstance& s) { return Join(s.modified); }
void KeepVersion(LoadInstance& s, const struct stat& st) {
  Split(ModifiedNs(st), s.modified);
  s.fileSize = static_cast<int32_t>(st.st_size);
}

void GiveTableBack(LoadInstance& s) {
  if (s.tableHeld) GivePathTable(s.card, s.table, kTableLoading);
  s.tableHeld = 0;
}

void CloseFile(LoadInstance& s) {
  if (s.stream) CsvClose(s.stream);
  s.stream = 0;
}

void LoadFail(LoadInstance& s, int32_t code, int32_t systemError = 0) {
  CloseFile(s);
  GiveTableBack(s);
  FbFail(s, code);
  s.systemError = systemError;
}

int32_t ErrnoOr(int32_t fallback) { return errno != 0 ? errno : fallback; }

// Reads up to `n` bytes at `at`, going on after short reads: the bytes read
// (fewer only at the end of the file), or -1 with errno set.
ssize_t ReadAt(int fd, uint8_t* into, size_t n, off_t at) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, into + got, n - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Sizes the file and takes its modification time: the version the load
// sends. False (the load failed) when it cannot, or when it is too large
// for BytesLoaded.
bool SizeFile(LoadInstance& s) {
  int32_t why = EIO;
  CsvWithStream(s.stream, [&](std::FILE* f) {
    struct stat st {};
    errno = 0;
    if (::fstat(::fileno(f), &st) != 0) return void(why = ErrnoOr(EIO));
    if (st.st_size > INT32_MAX) return void(why = EFBIG);
    KeepVersion(s, st);
    why = 0;
  });
  if (why != 0) LoadFail(s, kErrFile, why);
  return why == 0;
}

// The file as the open stream and its path find it: 0 when the path still
// names the open file and it is the version being loaded, kChanged when its
// size or modification time moved and it is no shorter (the changed version
// is then kept), or why it is not the version (ESTALE: another one).
constexpr int32_t kChanged = -1;
int32_t Compare(LoadInstance& s, int fd, const std::string& path) {
  struct stat now {}, named {};
  errno = 0;
  if (::fstat(fd, &now) != 0) return ErrnoOr(EIO);
  if (::stat(path.c_str(), &named) != 0) return ErrnoOr(ENOENT);
  if (named.st_dev != now.st_dev || named.st_ino != now.st_ino) return ESTALE;
  if (ModifiedNs(now) == Modified(s) && now.st_size == s.fileSize) return 0;
  if (now.st_size < s.fileSize) return ESTALE;
  if (now.st_size > INT32_MAX) return EFBIG;
  KeepVersion(s, now);
  return kChanged;
}

void BeginCheck(LoadInstance& s) {
  s.checked = 0;
  Split(kSumStart, s.checkSum);
}

// One cycle's part of the check of a changed file: its loaded part read
// again, at most kCheckBytesPerCycle of it. A file that changes again while
// it is checked is checked again from its start, kMostRestarts times in a
// row; once more and the load fails with EBUSY: the file is still being
// written, and no reading of it has found its loaded part unchanged from
// start to end, which alone tells a growth from a rewrite. When the whole
// loaded part has been read, unchanged since the check began, its sum
// decides: the same bytes as were loaded (the file only grew) and the load
// goes on to the version's new end (`checked` -1), or ESTALE. 0 or why the
// load fails.
int32_t CheckStep(LoadInstance& s, int fd, const std::string& path) {
  uint8_t piece[4096];
  uint64_t sum = Join(s.checkSum);
  for (int32_t budget = kCheckBytesPerCycle; budget > 0 && s.checked < s.loaded;) {
    const size_t want = std::min<size_t>({sizeof piece, static_cast<size_t>(s.loaded - s.checked),
                                          static_cast<size_t>(budget)});
    errno = 0;
    ssize_t got = ReadAt(fd, piece, want, s.checked);
    if (got < 0) return ErrnoOr(EIO);
    if (static_cast<size_t>(got) < want) return ESTALE;
    sum = Sum(sum, piece, want);
    s.checked += static_cast<int32_t>(want);
    budget -= static_cast<int32_t>(want);
  }
  Split(sum, s.checkSum);
  const int32_t now = Compare(s, fd, path);
  if (now == kChanged) {
    if (s.restarts >= kMostRestarts) return EBUSY;
    s.restarts += 1;
    BeginCheck(s);
    return 0;
  }
  if (now != 0 || s.checked < s.loaded) return now;
  if (sum != Join(s.sum)) return ESTALE;
  s.checked = -1;
  s.restarts = 0;
  s.endOfFile = s.loaded == s.fileSize ? 1 : 0;
  return 0;
}

// The check of a changed file goes on, under the lock of the stream table:
// false (the load failed) when the file is no longer the version loaded.
bool GoOnChecking(LoadInstance& s) {
  int32_t why = EIO;
  CsvWithFile(s.stream, [&](std::FILE* f, const std::string& path) { why = CheckStep(s, ::fileno(f), path); });
  if (why != 0) LoadFail(s, kErrFile, why);
  return why == 0;
}

// Reads the next chunk: false (the load failed) on a read error, when the
// file grew past what BytesLoaded can hold, or when it is no longer the
// version being loaded. A file that changed is checked (its loaded part
// read again, see CheckStep) before the chunk goes; `checked` is then not
// -1 and the chunk waits. The load ends with the chunk that reaches the end
// of its version.
bool ReadChunk(LoadInstance& s) {
  int32_t why = EIO;
  CsvWithFile(s.stream, [&](std::FILE* f, const std::string& path) {
    const int fd = ::fileno(f);
    errno = 0;
    ssize_t got = ReadAt(fd, s.chunk, kChunkBytes, s.loaded);
    if (got < 0) return void(why = ErrnoOr(EIO));
    if (got > INT32_MAX - s.loaded) return void(why = EFBIG);
    s.chunkBytes = static_cast<uint16_t>(got);
    s.loaded += s.chunkBytes;
    Split(Sum(Join(s.sum), s.chunk, static_cast<size_t>(got)), s.sum);
    why = Compare(s, fd, path);
    if (why == 0) {
      // Unchanged, yet its end came early: it was cut and grown again.
      if (static_cast<size_t>(got) < kChunkBytes && s.loaded < s.fileSize) why = ESTALE;
      s.endOfFile = s.loaded == s.fileSize ? 1 : 0;
      return;
    }
    if (why != kChanged) return;
    BeginCheck(s);
    why = CheckStep(s, fd, path);
  });
  if (why != 0) {
    LoadFail(s, kErrFile, why);
    return false;
  }
  return true;
}

bool Checking(const LoadInstance& s) { return s.checked >= 0; }

// Sends the chunk read last; the last one ends the load.
void SendChunk(LoadInstance& s, uint8_t flag) {
  int32_t r = ECAT_McSetProfileCSV_PLC(s.card, s.table, s.offset, reinterpret_cast<const char*>(s.chunk),
                                       static_cast<uint32_t>(s.chunkBytes), flag);
  if (r != 0) return LoadFail(s, r);
  s.offset += s.chunkBytes;
  if (s.endOfFile) {
    CloseFile(s);
    GiveTableBack(s);
    s.out = FbShow(1, 0, 0);
    s.bytesLoaded = s.loaded;
  }
}

// The card is opened before the first chunk goes; a card that cannot be
// opened is tried again each cycle, the chunk kept.
void OpenAndSendFirst(LoadInstance& s, bool giveUp) {
  int32_t r = ECAT_OpenDevice(s.card);
  if (r != 0) {
    if (s.failedOpens <= kMostFailedOpens) s.failedOpens += 1;
    if (giveUp && s.failedOpens > kMostFailedOpens) LoadFail(s, r);
    return;
  }
  s.failedOpens = 0;
  s.opened = 1;
  SendChunk(s, kFirstChunk);
}

// The rising edge. One load at a time goes into a table of a card, and none
// into a table a path move runs along: a second one is refused with the
// table's busy error. Numbers that name no table are left to the card to
// refuse.
void LoadStart(const Pins& p, LoadInstance& s) {
  CloseFile(s);
  GiveTableBack(s);
  s.card = p.U16(kLdCard);
  s.table = p.U16(kLdTable);
  s.opened = s.endOfFile = 0;
  s.systemError = s.bytesLoaded = 0;
  s.fileSize = s.loaded = s.offset = 0;
  s.chunkBytes = 0;
  s.restarts = 0;
  s.modified[0] = s.modified[1] = 0;
  Split(kSumStart, s.sum);
  s.checked = -1;
  s.failedOpens = 0;
  s.out = FbShow(0, 1, 0);
  if (s.card < kCards && s.table < kPathTables) {
    if (!TakePathTable(s.card, s.table, kTableLoading)) return LoadFail(s, kErrTableBusy);
    s.tableHeld = 1;
  }
  std::string_view name = p.Str(kLdName);
  if (name.empty()) return LoadFail(s, kErrNoName);
  std::string folder = CsvFolder();
  if (folder.empty()) return LoadFail(s, kErrFolder);
  errno = 0;
  std::string path = CsvPath(folder, name);
  s.stream = path.empty() ? 0 : CsvOpen(path, "rb");
  if (!s.stream) return LoadFail(s, kErrFile, path.empty() ? EINVAL : ErrnoOr(EIO));
  if (!SizeFile(s) || !ReadChunk(s) || Checking(s)) return;
  OpenAndSendFirst(s, false);
}

// A cycle of a busy load: the check of a changed file goes on (the chunk
// read last waits for its end), or the card is opened, or the next chunk
// read and sent.
void LoadPoll(LoadInstance& s) {
  if (Checking(s)) {
    if (!GoOnChecking(s) || Checking(s)) return;
    if (!s.opened) return OpenAndSendFirst(s, true);
    return SendChunk(s, kLaterChunk);
  }
  if (!s.opened) return OpenAndSendFirst(s, true);
  if (!ReadChunk(s) || Checking(s)) return;
  SendChunk(s, kLaterChunk);
}

void LoadCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<LoadInstance> inst(data);
  LoadInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kLdExecute) != 0, [&] { LoadStart(p, s); }, [&] { LoadPoll(s); });
  if (!s.out.busy && !s.out.done && !s.out.error) s.bytesLoaded = s.systemError = 0;
  WriteOutputs(p, kLoadOut, s.out);
  p.SetI32(kLdSystemError, s.systemError);
  p.SetI32(kLdLoaded, s.bytesLoaded);
}

// Command 7: a file still open is closed and the table given back.
void LoadEnd(void* data) {
  Instance<LoadInstance> inst(data);
  CloseFile(inst.s);
  GiveTableBack(inst.s);
}

// ---- MCV_GRPMOVEINCPATH_I ----

enum PathMovePin { kPmGroup = 0, kPmExecute, kPmTable, kPmInterval };
constexpr OutputPins kPathMoveOut{4, 5, 6, 7, 8, 9};

struct PathMoveInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint16_t card;
  uint16_t group;
  uint16_t table;
  int16_t interval;
  uint8_t marked;  // this instance holds the table's path-busy mark
  FbOutputs out;
};
OSTREL_INSTANCE_OF(PathMoveInstance, kMcvGrpMoveIncPath);

std::atomic_ref<uint8_t> PathMark(uint16_t table) { return std::atomic_ref<uint8_t>(FbPathBusy[table]); }

// Only the instance that set a table's marks clears them.
void PathRelease(PathMoveInstance& s) {
  if (s.marked && s.table < kPathTables) {
    GivePathTable(s.card, s.table, kTableRunning);
    PathMark(s.table).store(0, std::memory_order_release);
  }
  s.marked = 0;
}

void PathFail(PathMoveInstance& s, int32_t code) {
  PathRelease(s);
  FbFail(s, code);
}

void PathMoveStart(const Pins& p, PathMoveInstance& s) {
  GroupRef ref;
  int32_t r = ReadGroupRef(p, kPmGroup, &ref);
  s.card = ref.card;
  s.group = ref.group;
  s.table = p.U16(kPmTable);
  s.interval = p.I16(kPmInterval);
  s.marked = 0;
  if (r != 0) return FbFail(s, r);
  s.out = FbShow(0, 1, 0);
  if (s.table >= kPathTables) return FbFail(s, kErrTable);
  if (s.interval == 0) return FbFail(s, kErrInterval);
  uint8_t expected = 0;
  if (!PathMark(s.table).compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    return FbFail(s, kErrTableBusy);
  }
  // Nor along the card's table while a file loads into it.
  if (!TakePathTable(s.card, s.table, kTableRunning)) {
    PathMark(s.table).store(0, std::memory_order_release);
    return FbFail(s, kErrTableBusy);
  }
  s.marked = 1;
  int32_t state = 0;
  r = ECAT_McGetGroupState(s.card, s.group, &state);
  if (r != 0) return PathFail(s, r);
  if (state == kGroupDisabled) return PathFail(s, kErrAxisDisabled);
  if (state == kGroupStopping) return PathFail(s, kErrStopping);
  if (state == kGroupHoming) return PathFail(s, kErrHoming);
  r = ECAT_McSetProfileInterval(s.card, s.table, static_cast<uint16_t>(s.interval));
  if (r == 0) r = ECAT_McGroupMoveProfileCSV(s.card, s.group, s.table);
  if (r != 0) return PathFail(s, r);
  s.out = FbShow(0, 1, 1);
}

void PathMovePoll(PathMoveInstance& s) {
  int32_t state = 0;
  int32_t r = ECAT_McGetGroupState(s.card, s.group, &state);
  if (r != 0) return PathFail(s, r);
  switch (state) {
    case kGroupErrorStop:
      return PathFail(s, kErrGroupErrorStop);
    case kGroupDisabled:
      return PathFail(s, kErrGroupDisabled);
    case kGroupStopping:
      PathRelease(s);
      s.out = FbOutputs{};
      s.out.aborted = 1;
      return;
    case kGroupStandby:
      PathRelease(s);
      s.out = FbShow(1, 0, 0);
      return;
    default:
      return;
  }
}

void PathMoveCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<PathMoveInstance> inst(data);
  PathMoveInstance& s = inst.s;
  // The instance lies in the database among other data: numbers that name
  // no group end a move in progress.
  if (s.out.busy && !InRange(GroupRef{s.card, s.group})) PathFail(s, kErrGroupRef);
  FbExecuteCycle(
      s, p.U8(kPmExecute) != 0, [&] { PathMoveStart(p, s); }, [&] { PathMovePoll(s); });
  WriteOutputs(p, kPathMoveOut, s.out);
}

// Command 7: a mark this instance holds is given back.
void PathMoveEnd(void* data) {
  Instance<PathMoveInstance> inst(data);
  PathRelease(inst.s);
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MCV_INCPATHLOADFILECSV_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                                const uint16_t* args) {
  if (command == Z8FB_END_INSTANCE) {
    if (inst) LoadEnd(inst);
    return 0;
  }
  return Handle(kMcvIncPathLoadFileCsv, command, db, cls, inst, args, [&] { LoadCycle(db, inst, args); });
}

OSTREL_EXPORT uint32_t MCV_GRPMOVEINCPATH_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                            const uint16_t* args) {
  if (command == Z8FB_END_INSTANCE) {
    if (inst) PathMoveEnd(inst);
    return 0;
  }
  return Handle(kMcvGrpMoveIncPath, command, db, cls, inst, args, [&] { PathMoveCycle(db, inst, args); });
}
