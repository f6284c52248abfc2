// The two chunked transfer forms of the device API: a host buffer uploaded
// to the card in blocks of at most 512 bytes (`UploadChunk`, the card
// answers how many bytes it took), and a card buffer downloaded in blocks
// of at most 512 bytes (`DownloadChunkReply`). Every larger transfer of the
// library runs through these loops with its own code, kind and time-out.
//
// Counts that come from the card are held against the block: a block that
// claims more than it holds, or a card that takes nothing of a non-empty
// block, ends the transfer with -1018 before anything lands outside the
// caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device_command.h"

namespace zorvex {

constexpr uint32_t kChunkBytes = 512;

// Parameter block of one upload block (532 bytes).
struct UploadChunk {
  uint16_t kind;
  uint8_t last;  // 1 on the block that ends the caller's data, 2 in the single-block FoE form
  uint8_t unset;
  uint32_t offset;
  uint32_t length;  // 0..512
  uint8_t data[kChunkBytes];
  uint8_t tail[8];
};
static_assert(sizeof(UploadChunk) == 532);
static_assert(offsetof(UploadChunk, last) == 2 && offsetof(UploadChunk, offset) == 4);
static_assert(offsetof(UploadChunk, length) == 8 && offsetof(UploadChunk, data) == 12);

// Request of one download block (8 bytes).
struct DownloadRequest {
  uint16_t kind;
  uint8_t sizeQuery;  // 1: report the total size only
  uint8_t unset;
  uint32_t position;  // the motion log only
};
static_assert(sizeof(DownloadRequest) == 8 && offsetof(DownloadRequest, position) == 4);

// Reply of one download block (133 words).
struct DownloadChunkReply {
  uint8_t last;  // nonzero: the card has no further data
  uint8_t unused0[3];
  uint32_t info;
  uint32_t count;  // bytes in this block; in a size query the total size
  uint8_t data[kChunkBytes];
  uint8_t unused1[8];
};
static_assert(sizeof(DownloadChunkReply) == 532);
static_assert(offsetof(DownloadChunkReply, info) == 4 && offsetof(DownloadChunkReply, count) == 8);
static_assert(offsetof(DownloadChunkReply, data) == 12);

// A transfer command: its code, the time-out of each block, and whether its
// block carries a kind.
struct TransferRow {
  int32_t code;
  uint32_t timeoutMs = kOwnTimeout;
  bool hasKind = false;
};

// ---- loops for callers that hold the card's semaphore ----

// One upload block: the result word (a transaction failure unchanged), with
// the bytes the card took when `taken` is given (-1018 when the card claims
// more than the block held). `length` is at most 512.
int32_t UploadBlock(CardRecord& rec, const TransferRow& row, uint16_t kind, uint8_t flag, uint32_t offset,
                    const void* data, uint32_t length, uint32_t* taken);

// The upload loop: blocks of at most 512 bytes from `start`, resent from
// the first byte the card did not take; the final block carries flag 1 when
// `last` is set. 0, a negative result of the card, a transaction failure,
// or -1018 for a card that takes more than offered or nothing of a
// non-empty block, and before anything is sent for data that would run
// past the last 32-bit offset.
int32_t UploadLoop(CardRecord& rec, const TransferRow& row, uint16_t kind, uint32_t start, const void* data,
                   uint32_t length, bool last);

// One download request: the result word (a transaction failure unchanged)
// and the reply; -1018 for a data block whose count is above 512.
int32_t DownloadBlock(CardRecord& rec, const TransferRow& row, const DownloadRequest& request,
                      DownloadChunkReply* reply);

// The download loop. *state 255: only the total size into *size. Else
// blocks into `buffer` while it has room for a whole block (*size is its
// capacity; less than 512: -1018, nothing sent); at the end *size = bytes
// received, *info = the last reply's info word, *state = its last flag.
// A block with no data and no last flag ends the call as a full buffer does.
int32_t DownloadLoop(CardRecord& rec, const TransferRow& row, uint16_t kind, uint32_t* info, void* buffer,
                     uint32_t* size, uint8_t* state);

// ---- the same with the card checks and one hold of the semaphore ----

int32_t Upload(uint16_t card, const TransferRow& row, uint16_t kind, uint32_t start, const void* data,
               uint32_t length, bool last);
int32_t Download(uint16_t card, const TransferRow& row, uint16_t kind, uint32_t* info, void* buffer,
                 uint32_t* size, uint8_t* state);

}  // namespace zorvex
