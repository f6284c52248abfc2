// Profile and cam tables, the table-following moves of one axis and the
// profile text. A table goes out in chunks of 64 values, all in one hold of
// the semaphore; a reader holds every reply to the chunk it asked for, so
// nothing lands outside the caller's array whatever the card answers.
#include <algorithm>

#include "chunked_transfer.h"
#include "motion_command.h"
#include "zorvex/motion.h"

namespace zorvex::motion {
namespace {

constexpr int32_t kErrProfileTable = -1120;
constexpr int32_t kErrCamTable = -1128;
constexpr uint16_t kTables = 16;
constexpr uint16_t kTableValues = 3000;

// The block of commands 33, 34, 81 and 82, and the replies of the readers.
struct TableChunk {
  static constexpr uint32_t kTable = 0, kCount = 2, kIndex = 4, kValues = 8;
  static constexpr uint32_t kPerChunk = 64;
  static constexpr uint32_t kBytes = kValues + 8 * kPerChunk;
};
static_assert(TableChunk::kBytes == 520);

// One kind of table: its codes and the result for a table number above 15.
struct TableRow {
  CommandRow write, read;
  int32_t badTable;
};
constexpr TableRow kProfileRow{{33}, {34}, kErrProfileTable};
constexpr TableRow kCamRow{{81}, {82}, kErrCamTable};

constexpr CommandRow kConfigCam{83};
constexpr CommandRow kInterval{176};
constexpr CommandRow kMoveProfile{44};
constexpr CommandRow kMoveProfileCsv{139};
constexpr TransferRow kCsvWrite{141, kOwnTimeout, true};
constexpr TransferRow kCsvRead{142, kOwnTimeout, true};

// The checks every table transfer makes before the semaphore; 1 when the
// call ends with 0 and nothing sent.
int32_t TableChecks(uint16_t card, const TableRow& row, uint16_t table, const void* values, uint16_t count) {
  if (int32_t r = CheckCard(card)) return r;
  if (table >= kTables) return row.badTable;
  if (count > kTableValues) return kErrDataLength;
  if (count == 0) return 1;
  return values ? 0 : kErrDataLength;
}

Block<TableChunk::kBytes> ChunkHead(uint16_t table, uint16_t index, uint16_t n) {
  Block<TableChunk::kBytes> b;
  b.Put<uint16_t>(TableChunk::kTable, table).Put<uint16_t>(TableChunk::kCount, n);
  b.Put<uint16_t>(TableChunk::kIndex, index);
  return b;
}

uint16_t ChunkAt(uint32_t index, uint16_t count) {
  return static_cast<uint16_t>(std::min<uint32_t>(TableChunk::kPerChunk, count - index));
}

int32_t WriteTable(uint16_t card, const TableRow& row, uint16_t table, const double* values, uint16_t count) {
  if (int32_t r = TableChecks(card, row, table, values, count)) return r > 0 ? 0 : r;
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    for (uint32_t index = 0; index < count; index += TableChunk::kPerChunk) {
      const uint16_t n = ChunkAt(index, count);
      Block<TableChunk::kBytes> b = ChunkHead(table, static_cast<uint16_t>(index), n);
      b.PutDoubles(TableChunk::kValues, values + index, n);
      if (int32_t r = Exchange(rec, row.write, b, static_cast<Reply<4>*>(nullptr))) return r;
    }
    return 0;
  });
}

// Each request asks for its own table, count and index, and a reply that
// answers another is refused: the values land only where they were asked.
int32_t ReadTable(uint16_t card, const TableRow& row, uint16_t table, double* out, uint16_t count) {
  if (int32_t r = TableChecks(card, row, table, out, count)) return r > 0 ? 0 : r;
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    for (uint32_t index = 0; index < count; index += TableChunk::kPerChunk) {
      const uint16_t n = ChunkAt(index, count);
      Reply<TableChunk::kBytes> reply;
      if (int32_t r = Exchange(rec, row.read, ChunkHead(table, static_cast<uint16_t>(index), n), &reply)) return r;
      if (reply.Get<uint16_t>(TableChunk::kTable) != table || reply.Get<uint16_t>(TableChunk::kCount) != n ||
          reply.Get<uint16_t>(TableChunk::kIndex) != index) {
        return row.badTable;
      }
      std::memcpy(out + index, reply.bytes + TableChunk::kValues, n * sizeof(double));
    }
    return 0;
  });
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

extern "C" ZORVEX_API int32_t ECAT_McSetProfileData(uint16_t card, uint16_t table, const double* values,
                                                    uint16_t count) {
  return WriteTable(card, kProfileRow, table, values, count);
}
extern "C" ZORVEX_API int32_t ECAT_McGetProfileData(uint16_t card, uint16_t table, double* out, uint16_t count) {
  return ReadTable(card, kProfileRow, table, out, count);
}
extern "C" ZORVEX_API int32_t ECAT_McSetEcamTable(uint16_t card, uint16_t table, const double* values,
                                                  uint16_t count) {
  return WriteTable(card, kCamRow, table, values, count);
}
extern "C" ZORVEX_API int32_t ECAT_McGetEcamTable(uint16_t card, uint16_t table, double* out, uint16_t count) {
  return ReadTable(card, kCamRow, table, out, count);
}

extern "C" ZORVEX_API int32_t ECAT_McConfigEcamTable(uint16_t card, uint16_t table, uint8_t mode) {
  if (int32_t r = CheckCard(card)) return r;
  if (table >= kTables) return kErrCamTable;
  Block<4> b;
  b.Put<uint16_t>(0, table).Put<uint8_t>(2, mode);
  return Command(card, kConfigCam, b);
}

extern "C" ZORVEX_API int32_t ECAT_McSetProfileInterval(uint16_t card, uint16_t table, uint16_t interval) {
  Block<40> b;
  b.Put<uint16_t>(4, table).Put<uint16_t>(6, interval);
  return Command(card, kInterval, b);
}

extern "C" ZORVEX_API int32_t ECAT_McAxisMoveProfile(uint16_t card, uint16_t axis, uint16_t table, uint16_t mode) {
  Block<40> b;
  b.Put<uint16_t>(0, axis).Put<uint16_t>(4, table).Put<uint16_t>(6, mode);
  return Command(card, kMoveProfile, b);
}

extern "C" ZORVEX_API int32_t ECAT_McAxisMoveProfileCSV(uint16_t card, uint16_t axis, uint16_t mode) {
  Block<40> b;
  b.Put<uint16_t>(0, axis).Put<uint16_t>(4, mode);
  return Command(card, kMoveProfileCsv, b);
}

extern "C" ZORVEX_API int32_t ECAT_McSetProfileCSV(uint16_t card, uint16_t table, uint32_t offset, const char* text,
                                                   uint32_t length, uint8_t last) {
  return Upload(card, kCsvWrite, table, offset, text, length, last != 0);
}

// A card that takes only part of the chunk answers -1018: the caller would
// otherwise go on past bytes the card never stored.
extern "C" ZORVEX_API int32_t ECAT_McSetProfileCSV_PLC(uint16_t card, uint16_t table, int32_t, const char* text,
                                                       uint32_t length, uint8_t flag) {
  if (int32_t r = CheckCard(card)) return r;
  if (length > kChunkBytes || (length > 0 && !text)) return kErrDataLength;
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    uint32_t taken = 0;
    const int32_t r = UploadBlock(rec, kCsvWrite, table, flag, 0, text, length, &taken);
    if (r < 0) return r;
    return taken == length ? 0 : kErrDataLength;
  });
}

extern "C" ZORVEX_API int32_t ECAT_McGetProfileCSV(uint16_t card, uint16_t table, int32_t* info, char* text,
                                                   uint32_t* size, uint8_t* last) {
  const bool sizeOnly = last && *last == 255;
  uint32_t word = 0;
  const int32_t r = Download(card, kCsvRead, table, &word, text, size, last);
  if (!sizeOnly) Output(r, info, word);
  return r;
}
