// Time-stamped kernel event records and the event frames that carry them to
// an event client.
//
// An event record is {u8 class, u8 code, u8 data length, u8 client number,
// u32 date, u32 ms of day, the data}: 12 bytes and the data. Class queues
// hold records one after another in native byte order; in a frame the date
// and the ms of day are big-endian. A frame is "Z8", u16 big-endian length
// (frame bytes - 4), u8 kind 18, u8 record count, then the records.
//
// The event server owns a client's buffer and its four class queues (class
// 1, 2, 4 with 132, and 8); the functions here write and read them and keep
// nothing of their own.
#pragma once

#include <cstdint>

#define Z8_EVENT_RECORD_HEAD 12u
#define Z8_EVENT_FRAME_HEAD 6u
#define Z8_EVENT_FRAME_SIZE 1024u
#define Z8_EVENT_FRAME_KIND 18u
#define Z8_EVENT_MAX_RECORDS 255u
#define Z8_EVENT_QUEUES 4u

// Event classes and the queue that holds each.
enum : uint8_t {
  Z8EC_KERNEL = 1,      // queue 0
  Z8EC_TRACE = 2,       // queue 1
  Z8EC_VALUE = 4,       // queue 2
  Z8EC_CONNECTION = 8,  // queue 3
  Z8EC_LONG_TEXT = 132  // queue 2, beside class 4
};

// One class queue of a client.
struct EventQueue {
  uint8_t* buffer;     // `capacity` bytes, owned by the event server
  uint32_t capacity;
  uint32_t writeEnd;   // bytes of queued records, from the buffer's start
  uint32_t taken;      // bytes from the start copied into the frame last built
  uint16_t dropped;    // records refused and not yet reported in an acknowledged frame
  uint16_t reported;   // of those, the count that the frame last built reports
};

// A client's frame buffer.
struct EventClientBuffer {
  uint8_t frame[Z8_EVENT_FRAME_SIZE];
  uint16_t position;  // write position: bytes of the frame so far
  uint8_t client;     // client number, 1 to 4
  uint16_t mask;      // subscription: bit 0 class 1, bit 1 class 2, bit 2 class 4, bit 3 class 8
  uint32_t limit;     // largest frame the client accepts, 0 = not given
};

// The frame limit: the client's, 0 meaning 65000, at most 1024.
uint32_t EventFrameLimit(const EventClientBuffer* b);

// Starts an empty frame: "Z8", length 2, kind 18, count 0.
void EventFrameReset(EventClientBuffer* b);

// Appends a record of the client, stamped with `date` and `ms`. False when
// refused: write position + 12 + length reaches the limit, or 255 records
// are in the frame. `data` may be null only when `length` is 0.
bool EventFrameAppend(EventClientBuffer* b, uint8_t cls, uint8_t code, uint8_t length, const void* data, uint32_t date,
                      uint32_t ms);

// Appends the connection record: class 8, code 0, data 12, 0, 1.
bool EventAppendConnection(EventClientBuffer* b, uint32_t date, uint32_t ms);

// Queues a record in native byte order. False (and the overflow mark
// counts it) when write end + 12 + length exceeds the capacity.
bool EventQueuePut(EventQueue* q, uint8_t cls, uint8_t code, uint8_t length, const void* data, uint8_t client,
                   uint32_t date, uint32_t ms);

// Builds the client's frame from its four class queues: a new head; with
// class 1 subscribed, a record {class 1, code q + 1} stamped `date`, `ms` for
// each queue q with an overflow mark (`reported` takes the mark's count);
// then the records of each subscribed queue in order, until the frame is
// full. Each queue's `taken` tells how many of its bytes the frame holds.
void EventBuildFrame(EventClientBuffer* b, EventQueue queues[Z8_EVENT_QUEUES], uint32_t date, uint32_t ms);

// The client has the frame last built: its bytes leave the queues (the rest
// moves to the start) and the reported overflow counts are subtracted, so an
// overflow that happened meanwhile is reported in a later frame.
void EventCommitFrame(EventQueue queues[Z8_EVENT_QUEUES]);

// Nothing of the frame last built counts as sent: `taken` and `reported`
// return to 0.
void EventForgetFrame(EventQueue queues[Z8_EVENT_QUEUES]);
