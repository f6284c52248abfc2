// Event records, class queues and event frames.
#include "z8/eventrecords.h"

#include <cstring>

namespace {

// Packs event records into bounded byte queues and copies them from there into client frames,
// turning the numbers big-endian. EventBuildFrame notes in taken and reported what a frame carries
// but removes nothing. EventCommitFrame then deletes just that part, while EventForgetFrame drops
// the notes, so the same events go into the next frame again. Nothing here locks, so callers must
// serialise access to a queue and its frame buffer.
constexpr uint32_t kUnlimited = 65000;

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

bool Append(EventClientBuffer* b, uint8_t cls, uint8_t code, uint8_t length, const void* data, uint8_t client,
            uint32_t date, uint32_t ms) {
  uint8_t count = b->frame[5];
  if (count >= Z8_EVENT_MAX_RECORDS) return false;
  // The comparison is >=, so a frame stays shorter than its limit: with a limit of 100 it ends at
  // 99 bytes or fewer.
  if (b->position < Z8_EVENT_FRAME_HEAD || b->position + Z8_EVENT_RECORD_HEAD + length >= EventFrameLimit(b)) {
    return false;
  }
  uint8_t* r = b->frame + b->position;
  r[0] = cls;
  r[1] = code;
  r[2] = length;
  r[3] = client;
  PutBE32(r + 4, date);
  PutBE32(r + 8, ms);
  if (length) std::memcpy(r + Z8_EVENT_RECORD_HEAD, data, length);
  b->position = static_cast<uint16_t>(b->position + Z8_EVENT_RECORD_HEAD + length);
  // The length field leaves out the first four bytes, itself included: a position of 50 is sent as
  // 46.
  PutBE16(b->frame + 2, static_cast<uint16_t>(b->position - 4));
  b->frame[5] = static_cast<uint8_t>(count + 1);
  return true;
}

}  // namespace

// A limit of 0 means that the client named none, and kUnlimited stands in; the buffer size caps
// either value.
uint32_t EventFrameLimit(const EventClientBuffer* b) {
  uint32_t limit = b->limit ? b->limit : kUnlimited;
  return limit < Z8_EVENT_FRAME_SIZE ? limit : Z8_EVENT_FRAME_SIZE;
}

void EventFrameReset(EventClientBuffer* b) {
  static const uint8_t head[Z8_EVENT_FRAME_HEAD] = {'Z', '8', 0, 2, Z8_EVENT_FRAME_KIND, 0};
  std::memcpy(b->frame, head, sizeof(head));
  b->position = Z8_EVENT_FRAME_HEAD;
}

bool EventFrameAppend(EventClientBuffer* b, uint8_t cls, uint8_t code, uint8_t length, const void* data, uint32_t date,
                      uint32_t ms) {
  if (length && !data) return false;
  return Append(b, cls, code, length, data, b->client, date, ms);
}

bool EventAppendConnection(EventClientBuffer* b, uint32_t date, uint32_t ms) {
  static const uint8_t data[3] = {12, 0, 1};
  return Append(b, Z8EC_CONNECTION, 0, sizeof(data), data, b->client, date, ms);
}

bool EventQueuePut(EventQueue* q, uint8_t cls, uint8_t code, uint8_t length, const void* data, uint8_t client,
                   uint32_t date, uint32_t ms) {
  if (!data) length = 0;
  // writeEnd is tested first because the unsigned subtraction would wrap if it lay past capacity.
  // A record goes in whole or is only counted as dropped.
  if (!q->buffer || q->writeEnd > q->capacity ||
      q->capacity - q->writeEnd < Z8_EVENT_RECORD_HEAD + static_cast<uint32_t>(length)) {
    if (q->dropped < UINT16_MAX) ++q->dropped;
    return false;
  }
  uint8_t* r = q->buffer + q->writeEnd;
  r[0] = cls;
  r[1] = code;
  r[2] = length;
  r[3] = client;
  // Stored in native byte order; EventBuildFrame reads them back the same way, and Append swaps
  // them for the wire.
  std::memcpy(r + 4, &date, 4);
  std::memcpy(r + 8, &ms, 4);
  if (length) std::memcpy(r + Z8_EVENT_RECORD_HEAD, data, length);
  q->writeEnd += Z8_EVENT_RECORD_HEAD + length;
  return true;
}

void EventBuildFrame(EventClientBuffer* b, EventQueue queues[Z8_EVENT_QUEUES], uint32_t date, uint32_t ms) {
  EventFrameReset(b);
  EventForgetFrame(queues);
  bool full = false;
  if (b->mask & 1u) {
    for (uint32_t q = 0; q < Z8_EVENT_QUEUES && !full; ++q) {
      if (queues[q].dropped == 0) continue;
      if (Append(b, Z8EC_KERNEL, static_cast<uint8_t>(q + 1), 0, nullptr, b->client, date, ms)) {
        // The commit subtracts this snapshot: with 5 drops reported and 2 more before the commit,
        // 7 - 5 leaves 2 for a later frame.
        queues[q].reported = queues[q].dropped;
      } else {
        full = true;
      }
    }
  }
  for (uint32_t q = 0; q < Z8_EVENT_QUEUES && !full; ++q) {
    EventQueue& eq = queues[q];
    if (!(b->mask & (1u << q)) || !eq.buffer) continue;
    uint32_t end = eq.writeEnd < eq.capacity ? eq.writeEnd : eq.capacity;
    uint32_t pos = 0;
    while (end - pos >= Z8_EVENT_RECORD_HEAD) {
      const uint8_t* r = eq.buffer + pos;
      uint32_t size = Z8_EVENT_RECORD_HEAD + r[2];
      if (size > end - pos) break;
      uint32_t recDate, recMs;
      std::memcpy(&recDate, r + 4, 4);
      std::memcpy(&recMs, r + 8, 4);
      if (!Append(b, r[0], r[1], r[2], r + Z8_EVENT_RECORD_HEAD, r[3], recDate, recMs)) {
        // Ends the whole build, not just this queue; taken stops before the record, which stays
        // queued with those behind it.
        full = true;
        break;
      }
      pos += size;
    }
    eq.taken = pos;
  }
}

void EventCommitFrame(EventQueue queues[Z8_EVENT_QUEUES]) {
  for (uint32_t q = 0; q < Z8_EVENT_QUEUES; ++q) {
    EventQueue& eq = queues[q];
    uint32_t end = eq.writeEnd < eq.capacity ? eq.writeEnd : eq.capacity;
    uint32_t taken = eq.taken < end ? eq.taken : end;
    // The ranges may overlap, hence memmove. With 40 of 100 bytes taken, 60 move to the front and
    // writeEnd becomes 60.
    if (eq.buffer && taken) std::memmove(eq.buffer, eq.buffer + taken, end - taken);
    eq.writeEnd = end - taken;
    eq.dropped = static_cast<uint16_t>(eq.dropped > eq.reported ? eq.dropped - eq.reported : 0);
  }
  EventForgetFrame(queues);
}

void EventForgetFrame(EventQueue queues[Z8_EVENT_QUEUES]) {
  for (uint32_t q = 0; q < Z8_EVENT_QUEUES; ++q) {
    queues[q].taken = 0;
    queues[q].reported = 0;
  }
}
