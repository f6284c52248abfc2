// The path blocks: MCV_INCPATHLOADFILECSV_I loads a CSV path file into one
// of the card's 16 path tables, one chunk of 512 bytes per cycle;
// MCV_GRPMOVEINCPATH_I runs a group along a loaded table, one move per table
// at a time across all cards.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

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
constexpr uint16_t kPathTables = 16;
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
  int32_t lastResult;
  int32_t fileSize;
  int32_t chunkBytes;  // bytes read into `chunk` by the last read
  int32_t loaded;
  int32_t offset;      // the card's byte where the next chunk goes
  uint32_t failedOpens;
  int32_t stream;      // the file's handle in the stream table, 0 none
  uint8_t chunk[kChunkBytes];
};
OSTREL_INSTANCE_OF(LoadInstance, kMcvIncPathLoadFileCsv);

void LoadFail(LoadInstance& s, int32_t code, int32_t systemError = 0) {
  if (s.stream) CsvClose(s.stream);
  s.stream = 0;
  FbFail(s, code);
  s.systemError = systemError;
}

int32_t ErrnoOr(int32_t fallback) { return errno != 0 ? errno : fallback; }

// Sizes the file from its end and goes back to its start: false (the load
// failed) when it cannot, or when it is too large for BytesLoaded.
bool SizeFile(LoadInstance& s) {
  bool ok = false;
  int32_t why = EIO;
  CsvWithStream(s.stream, [&](std::FILE* f) {
    errno = 0;
    if (std::fseek(f, 0, SEEK_END) != 0) return void(why = ErrnoOr(EIO));
    long size = std::ftell(f);
    if (size < 0) return void(why = ErrnoOr(EIO));
    if (size > INT32_MAX) return void(why = EFBIG);
    if (std::fseek(f, 0, SEEK_SET) != 0) return void(why = ErrnoOr(EIO));
    s.fileSize = static_cast<int32_t>(size);
    ok = true;
  });
  if (!ok) LoadFail(s, kErrFile, why);
  return ok;
}

// Reads the next chunk: false (the load failed) on a read error, when the
// file grew past what BytesLoaded can hold, or when it became shorter.
bool ReadChunk(LoadInstance& s) {
  size_t got = 0;
  bool failed = true, atEnd = false;
  int32_t why = EIO;
  CsvWithStream(s.stream, [&](std::FILE* f) {
    errno = 0;
    got = std::fread(s.chunk, 1, kChunkBytes, f);
    failed = got < kChunkBytes && std::ferror(f);
    if (failed) why = ErrnoOr(EIO);
    atEnd = got < kChunkBytes && std::feof(f);
  });
  if (failed) {
    LoadFail(s, kErrFile, why);
    return false;
  }
  if (got > static_cast<size_t>(INT32_MAX - s.loaded)) {
    LoadFail(s, kErrFile, EFBIG);
    return false;
  }
  s.chunkBytes = static_cast<int32_t>(got);
  s.loaded += s.chunkBytes;
  // A file that ends before the size it had when the load began was cut
  // short (or written anew) meanwhile: the card holds no version of it.
  if (atEnd && s.loaded < s.fileSize) {
    LoadFail(s, kErrFile, EIO);
    return false;
  }
  if (got == kChunkBytes ? s.loaded == s.fileSize : atEnd) s.endOfFile = 1;
  return true;
}

// Sends the chunk read last; the last one ends the load.
void SendChunk(LoadInstance& s, uint8_t flag) {
  int32_t r = ECAT_McSetProfileCSV_PLC(s.card, s.table, s.offset, reinterpret_cast<const char*>(s.chunk),
                                       static_cast<uint32_t>(s.chunkBytes), flag);
  s.lastResult = r;
  if (r != 0) return LoadFail(s, r);
  s.offset += s.chunkBytes;
  if (s.endOfFile) {
    CsvClose(s.stream);
    s.stream = 0;
    s.out = FbShow(1, 0, 0);
    s.bytesLoaded = s.loaded;
  }
}

// The card is opened before the first chunk goes; a card that cannot be
// opened is tried again each cycle, the chunk kept.
void OpenAndSendFirst(LoadInstance& s, bool giveUp) {
  int32_t r = ECAT_OpenDevice(s.card);
  s.lastResult = r;
  if (r != 0) {
    s.failedOpens += 1;
    if (giveUp && s.failedOpens > kMostFailedOpens) LoadFail(s, r);
    return;
  }
  s.failedOpens = 0;
  s.opened = 1;
  SendChunk(s, kFirstChunk);
}

void LoadStart(const Pins& p, LoadInstance& s) {
  s.card = p.U16(kLdCard);
  s.table = p.U16(kLdTable);
  if (s.stream) CsvClose(s.stream);
  s.stream = 0;
  s.opened = s.endOfFile = 0;
  s.systemError = s.bytesLoaded = 0;
  s.fileSize = s.chunkBytes = s.loaded = s.offset = 0;
  s.failedOpens = 0;
  s.out = FbShow(0, 1, 0);
  std::string_view name = p.Str(kLdName);
  if (name.empty()) return LoadFail(s, kErrNoName);
  std::string folder = CsvFolder();
  if (folder.empty()) return LoadFail(s, kErrFolder);
  errno = 0;
  std::string path = CsvPath(folder, name);
  s.stream = path.empty() ? 0 : CsvOpen(path, "rb");
  if (!s.stream) return LoadFail(s, kErrFile, path.empty() ? EINVAL : ErrnoOr(EIO));
  if (!SizeFile(s) || !ReadChunk(s)) return;
  OpenAndSendFirst(s, false);
}

void LoadPoll(LoadInstance& s) {
  if (!s.opened) return OpenAndSendFirst(s, true);
  if (!ReadChunk(s)) return;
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

// Command 7: a file still open is closed.
void LoadEnd(void* data) {
  Instance<LoadInstance> inst(data);
  if (inst.s.stream) CsvClose(inst.s.stream);
  inst.s.stream = 0;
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

// Only the instance that set a table's mark clears it.
void PathRelease(PathMoveInstance& s) {
  if (s.marked && s.table < kPathTables) PathMark(s.table).store(0, std::memory_order_release);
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
