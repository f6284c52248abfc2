// The path buffer: six exports over one command (275) and its 596-byte
// `PathRecord`, whose sub-operation word chooses what the card does. The
// reading sub-operations get the record back over the caller's.
#include <cstddef>

#include "device_command.h"
#include "zorvex/path_buffer.h"

namespace zorvex::motion {
namespace {

constexpr int32_t kCmdPath = 275;
constexpr uint32_t kSegmentData = 512;

enum PathOp : uint16_t { kAdd = 0, kSet = 1, kGet = 2, kClear = 3, kSize = 4, kMove = 5 };

#pragma pack(push, 1)
struct PathRecord {
  uint16_t moveGroup;  // sub-operation 5 only; the others carry the group at 2
  uint16_t group;      // sub-operation 5: its first value
  uint16_t index;      // the segment (1, 2), the buffer's size in the reply (4); sub-operation 5: second value
  uint8_t moveBytes[2];  // sub-operation 5: first and second byte
  uint16_t op;
  uint8_t reserved0[2];
  uint32_t value;
  uint8_t type;
  uint8_t reserved1[3];
  uint8_t data[kSegmentData];
  double first[3];
  double second[5];
};
#pragma pack(pop)

static_assert(sizeof(PathRecord) == 596);
static_assert(offsetof(PathRecord, group) == 2 && offsetof(PathRecord, index) == 4);
static_assert(offsetof(PathRecord, moveBytes) == 6 && offsetof(PathRecord, op) == 8);
static_assert(offsetof(PathRecord, value) == 12 && offsetof(PathRecord, type) == 16);
static_assert(offsetof(PathRecord, data) == 20 && offsetof(PathRecord, first) == 532);
static_assert(offsetof(PathRecord, second) == 556);

// One transaction; the reading sub-operations take the whole reply back
// into `rec` when it succeeded.
int32_t PathDataCommand(uint16_t card, PathRecord& rec) {
  const bool reads = rec.op == kGet || rec.op == kSize;
  PathRecord reply{};
  const int32_t r = Command(card, kCmdPath, &rec, sizeof(rec), reads ? &reply : nullptr, reads ? sizeof(reply) : 0);
  if (r == 0 && reads) rec = reply;
  return r;
}

PathRecord Segment(uint16_t group, PathOp op, uint16_t index, uint32_t value, uint8_t type, const void* data,
                   const double* first, const double* second) {
  PathRecord rec{};
  rec.group = group;
  rec.op = op;
  rec.index = index;
  rec.value = value;
  rec.type = type;
  if (data) std::memcpy(rec.data, data, kSegmentData);
  if (first) std::memcpy(rec.first, first, sizeof(rec.first));
  if (second) std::memcpy(rec.second, second, sizeof(rec.second));
  return rec;
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

extern "C" ZORVEX_API int32_t ECAT_McAddPathData(uint16_t card, uint16_t group, uint32_t value, uint8_t type,
                                                 const void* data, const double* first, const double* second) {
  PathRecord rec = Segment(group, kAdd, 0, value, type, data, first, second);
  return PathDataCommand(card, rec);
}

extern "C" ZORVEX_API int32_t ECAT_McSetPathData(uint16_t card, uint16_t group, uint16_t index, uint32_t value,
                                                 uint8_t type, const void* data, const double* first,
                                                 const double* second) {
  PathRecord rec = Segment(group, kSet, index, value, type, data, first, second);
  return PathDataCommand(card, rec);
}

extern "C" ZORVEX_API int32_t ECAT_McGetPathData(uint16_t card, uint16_t group, uint16_t index, uint32_t* value,
                                                 uint8_t* type, void* data, double* first, double* second) {
  if (!value || !type) return kErrDataLength;
  PathRecord rec = Segment(group, kGet, index, 0, 0, nullptr, nullptr, nullptr);
  const int32_t r = PathDataCommand(card, rec);
  if (r != 0) return r;
  *value = rec.value;
  *type = rec.type;
  if (data) std::memcpy(data, rec.data, kSegmentData);
  if (first) std::memcpy(first, rec.first, sizeof(rec.first));
  if (second) std::memcpy(second, rec.second, sizeof(rec.second));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_McClearPathData(uint16_t card, uint16_t group) {
  PathRecord rec = Segment(group, kClear, 0, 0, 0, nullptr, nullptr, nullptr);
  return PathDataCommand(card, rec);
}

extern "C" ZORVEX_API int32_t ECAT_McGetPathDataSize(uint16_t card, uint16_t group, uint16_t* size) {
  if (!size) return kErrDataLength;
  PathRecord rec = Segment(group, kSize, 0, 0, 0, nullptr, nullptr, nullptr);
  const int32_t r = PathDataCommand(card, rec);
  Output(r, size, rec.index);
  return r;
}

// The move puts the group at 0, where the other sub-operations carry it at 2.
extern "C" ZORVEX_API int32_t ECAT_McGroupMovePath(uint16_t card, uint16_t group, uint16_t firstValue,
                                                   uint8_t firstByte, uint16_t secondValue, uint8_t secondByte) {
  PathRecord rec{};
  rec.moveGroup = group;
  rec.group = firstValue;
  rec.index = secondValue;
  rec.moveBytes[0] = firstByte;
  rec.moveBytes[1] = secondByte;
  rec.op = kMove;
  return PathDataCommand(card, rec);
}
