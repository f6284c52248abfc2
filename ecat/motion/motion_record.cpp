// The card's motion record: switch, parameters, recorded values and the
// download of the recorded log, one block per call.
#include <algorithm>

#include "chunked_transfer.h"
#include "motion_command.h"
#include "zorvex/motion.h"

namespace zorvex::motion {
namespace {

constexpr CommandRow kSetRecord{107};
constexpr CommandRow kRecordState{106};
constexpr CommandRow kSetParam{148};
constexpr CommandRow kGetParam{149};
constexpr CommandRow kClear{151};
constexpr CommandRow kValues{150};
constexpr CommandRow kValuesEx{179};
constexpr TransferRow kLog{108};

// Replies of 150 and 179: 64 words of the first kind, then 64 of the
// second; 179's count after them.
constexpr uint32_t kSecond = 256;
constexpr uint32_t kExCount = 512;

// The request shared by commands 150 and 179. The plain value reader passes 0 for p, and the
// extended one passes its caller's.
Block<40> ValueBlock(uint16_t axis, uint16_t p, uint32_t index) {
  Block<40> b;
  b.Put<uint16_t>(0, axis).Put<uint16_t>(4, p).Put<uint32_t>(12, index);
  return b;
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

extern "C" ZORVEX_API int32_t ECAT_McSetMotionRecord(uint16_t card, uint16_t on) {
  Block<4> b;
  b.Put<uint16_t>(0, on);
  return Command(card, kSetRecord, b);
}

extern "C" ZORVEX_API int32_t ECAT_McGetMotionRecordState(uint16_t card, uint16_t* state, uint32_t* count) {
  // Twelve bytes end exactly with the 32-bit count at offset 8.
  Reply<12> reply;
  int32_t r = Command(card, kRecordState, &reply);
  Output(r, state, reply.Get<uint16_t>(0));
  Output(r, count, reply.Get<uint32_t>(8));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_McSetMotionRecordParam(uint16_t card, uint16_t p1, uint16_t p2) {
  Block<40> b;
  // The parameters sit at offsets 4 and 6, the same places where ECAT_McGetMotionRecordParam finds
  // them in its reply.
  b.Put<uint16_t>(4, p1).Put<uint16_t>(6, p2);
  return Command(card, kSetParam, b);
}

extern "C" ZORVEX_API int32_t ECAT_McGetMotionRecordParam(uint16_t card, uint16_t* p1, uint16_t* p2) {
  Reply<8> reply;
  int32_t r = Command(card, kGetParam, &reply);
  Output(r, p1, reply.Get<uint16_t>(4));
  Output(r, p2, reply.Get<uint16_t>(6));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_McClearMotionRecord(uint16_t card) { return Command(card, kClear); }

extern "C" ZORVEX_API int32_t ECAT_McGetMotionRecordValue(uint16_t card, uint32_t index, uint16_t axis,
                                                          float* valuesA, float* valuesB) {
  // The two tables take 128 of the 129 words; the last word is not read here.
  Reply<129 * 4> reply;
  int32_t r = Command(card, kValues, ValueBlock(axis, 0, index), &reply);
  // For all axes each array needs room for 64 values. For a single axis one value is read from the
  // first entry of each table, not from the axis's own: axis 5 reads bytes 0 and 256.
  const uint32_t n = axis == kAllAxes ? kAxes : 1;
  for (uint32_t i = 0; i < n; ++i) {
    // The null test comes before the offset is added, as a null pointer plus i would no longer
    // look null to Output. Either array may be left out this way.
    Output(r, valuesA ? valuesA + i : nullptr, reply.Get<float>(4 * i));
    Output(r, valuesB ? valuesB + i : nullptr, reply.Get<float>(kSecond + 4 * i));
  }
  return r;
}

// The card's count is held to the 64 entries its reply has room for.
extern "C" ZORVEX_API int32_t ECAT_McGetMotionRecordValueEx(uint16_t card, uint32_t index, uint16_t p, uint16_t axis,
                                                            uint32_t* valuesA, uint32_t* valuesB, uint16_t* count) {
  // The two bytes after the tables hold the 16-bit count at offset 512.
  Reply<kExCount + 2> reply;
  int32_t r = Command(card, kValuesEx, ValueBlock(axis, p, index), &reply);
  const uint16_t n = std::min<uint16_t>(reply.Get<uint16_t>(kExCount), kAxes);
  Output(r, count, n);
  // The number of entries follows the reply and not the axis asked for, so the caller's arrays
  // need room for up to 64.
  for (uint32_t i = 0; i < n; ++i) {
    Output(r, valuesA ? valuesA + i : nullptr, reply.Get<uint32_t>(4 * i));
    Output(r, valuesB ? valuesB + i : nullptr, reply.Get<uint32_t>(kSecond + 4 * i));
  }
  return r;
}

// One block per call. A block that claims more than 512 bytes is refused
// (-1018) before anything is copied.
extern "C" ZORVEX_API int32_t ECAT_DownloadMotionLog(uint16_t card, uint32_t* position, void* buffer,
                                                     uint32_t* length, uint8_t* state) {
  if (int32_t r = CheckCard(card)) return r;
  // The state is an input as well: 255 on entry asks for the size alone. Position and buffer may
  // then be null, and neither they nor the state are written.
  const bool sizeOnly = state && *state == 255;
  if (!sizeOnly && (!position || !buffer || !length || !state)) return kErrDataLength;
  return Locked(card, [&](CardRecord& rec) {
    DownloadRequest request{};
    request.sizeQuery = sizeOnly ? 1 : 0;
    if (!sizeOnly) request.position = *position;
    DownloadChunkReply reply{};
    int32_t r = DownloadBlock(rec, kLog, request, &reply);
    // Only a negative result ends the call; any other is reported to the caller as 0.
    if (r < 0) return r;
    if (sizeOnly) {
      // In a size query the count field carries the answer and no data is copied.
      if (length) *length = reply.count;
      return 0;
    }
    // The length is output only and does not tell how large the buffer is, so the caller must
    // provide room for a full block of 512 bytes. The position written after the copy is the one
    // to pass in for the next block, and it stays unchanged when a block fails, so the same block
    // can be asked for again.
    std::memcpy(buffer, reply.data, reply.count);
    *length = reply.count;
    *position = reply.info;
    *state = reply.last;
    return 0;
  });
}
