// The upload and download loops of every chunked transfer.
#include "chunked_transfer.h"

#include <algorithm>

namespace zorvex {

// Sends one block of at most kChunkBytes and reports through `taken` how many bytes the card says
// it took. The chunk starts zeroed, so a short block carries zeros behind its data and a row
// without a kind sends kind 0.
int32_t UploadBlock(CardRecord& rec, const TransferRow& row, uint16_t kind, uint8_t flag, uint32_t offset,
                    const void* data, uint32_t length, uint32_t* taken) {
  if (length > kChunkBytes || (length > 0 && !data)) return kErrDataLength;
  UploadChunk chunk{};
  if (row.hasKind) chunk.kind = kind;
  chunk.last = flag;
  chunk.offset = offset;
  chunk.length = length;
  if (length) std::memcpy(chunk.data, data, length);
  uint32_t took = 0;
  int32_t r = Exchange(rec, row.code, &chunk, sizeof(chunk), &took, sizeof(took), row.timeoutMs);
  if (!taken) return r;
  // UploadLoop subtracts this count from its remaining bytes, so a count above the block's length
  // would wrap the unsigned remainder.
  if (r >= 0 && took > length) return kErrDataLength;
  *taken = took;
  return r;
}

// Resumes each block where the card's count left off, not where the sent block ended. With
// kChunkBytes + 10 bytes, a full block goes first, then 10 bytes; if the card takes 4 of those,
// the next block holds the last 6. A length of 0 still sends one empty block, which can carry the
// last flag.
int32_t UploadLoop(CardRecord& rec, const TransferRow& row, uint16_t kind, uint32_t start, const void* data,
                   uint32_t length, bool last) {
  if (length > 0 && !data) return kErrDataLength;
  // Offsets are 32 bits: data that ran past the last one would be sent to
  // the start of the card's store, over what is there.
  if (static_cast<uint64_t>(start) + length > uint64_t{1} << 32) return kErrDataLength;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t done = 0, remaining = length;
  for (;;) {
    bool final = remaining <= kChunkBytes;
    uint32_t n = final ? remaining : kChunkBytes;
    uint32_t taken = 0;
    int32_t r = UploadBlock(rec, row, kind, final && last ? 1 : 0, start + done, bytes ? bytes + done : nullptr, n,
                            &taken);
    if (r < 0) return r;
    // Tested before the zero check below, so an empty upload, where both are 0, ends as a success.
    if (taken == remaining) return 0;
    // Nothing taken of a non-empty block would send the same block for ever.
    if (taken == 0) return kErrDataLength;
    done += taken;
    remaining -= taken;
  }
}

int32_t DownloadBlock(CardRecord& rec, const TransferRow& row, const DownloadRequest& request,
                      DownloadChunkReply* reply) {
  DownloadRequest sent{};
  if (row.hasKind) sent.kind = request.kind;
  sent.sizeQuery = request.sizeQuery;
  sent.position = request.position;
  int32_t r = Exchange(rec, row.code, &sent, sizeof(sent), reply, sizeof(*reply), row.timeoutMs);
  // A size query's count is exempt because it is a size, not the bytes in this reply. Otherwise
  // the bound keeps DownloadLoop's copy inside the reply's data.
  if (r >= 0 && !request.sizeQuery && reply->count > kChunkBytes) return kErrDataLength;
  return r;
}

// `state` works both ways: 255 on entry asks only for the size, and after a read it holds the
// card's last flag. A failed block returns with size, info and state unwritten, though earlier
// blocks are already in the buffer.
int32_t DownloadLoop(CardRecord& rec, const TransferRow& row, uint16_t kind, uint32_t* info, void* buffer,
                     uint32_t* size, uint8_t* state) {
  DownloadChunkReply reply{};
  DownloadRequest request{};
  request.kind = kind;
  if (state && *state == 255) {
    request.sizeQuery = 1;
    int32_t r = DownloadBlock(rec, row, request, &reply);
    if (r < 0) return r;
    if (size) *size = reply.count;
    return 0;
  }
  const uint32_t capacity = size ? *size : 0;
  if (capacity < kChunkBytes || !buffer) return kErrDataLength;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  for (;;) {
    int32_t r = DownloadBlock(rec, row, request, &reply);
    if (r < 0) return r;
    std::memcpy(out + total, reply.data, reply.count);
    total += reply.count;
    bool last = (reply.last) != 0;
    // Another block is asked for only while a full chunk still fits, which also keeps the
    // subtraction from wrapping. With room for two and a half chunks, two full blocks end the
    // read, and a state of 0 shows that the last one was not reached.
    if (last || reply.count == 0 || capacity - total < kChunkBytes) {
      *size = total;
      if (info) *info = reply.info;
      if (state) *state = reply.last;
      return 0;
    }
  }
}

// The whole loop runs inside one Locked call, not one per block.
int32_t Upload(uint16_t card, const TransferRow& row, uint16_t kind, uint32_t start, const void* data,
               uint32_t length, bool last) {
  if (int32_t r = CheckCard(card)) return r;
  if (length > 0 && !data) return kErrDataLength;
  return Locked(card, [&](CardRecord& rec) { return UploadLoop(rec, row, kind, start, data, length, last); });
}

int32_t Download(uint16_t card, const TransferRow& row, uint16_t kind, uint32_t* info, void* buffer,
                 uint32_t* size, uint8_t* state) {
  if (int32_t r = CheckCard(card)) return r;
  bool sizeOnly = state && *state == 255;
  // Repeats the loop's own test so that bad arguments fail before the card is taken.
  if (!sizeOnly && (!size || *size < kChunkBytes || !buffer)) return kErrDataLength;
  return Locked(card, [&](CardRecord& rec) { return DownloadLoop(rec, row, kind, info, buffer, size, state); });
}

}  // namespace zorvex
