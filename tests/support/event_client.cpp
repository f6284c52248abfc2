/*
 * Decodes the frames an event server sends and builds the client's answer to them; numbers of
 * several bytes are big-endian both ways.
 */
#include "event_client.h"

namespace z8test {

namespace {

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::vector<EventRecord> EventRecords(const Bytes& frame) {
  std::vector<EventRecord> out;
  if (frame.size() < 6 || frame[0] != 'Z' || frame[1] != '8' || frame[4] != 18) return out;
  size_t at = 6;
  for (unsigned n = 0; n < frame[5] && at + 12 <= frame.size(); ++n) {
    const uint8_t* r = frame.data() + at;
    size_t len = r[2];
    // A record is 12 bytes of head and len bytes of data: with len 4 the first one moves `at` from
    // 6 to 22. A record cut short ends the loop, and the whole ones before it are kept.
    if (at + 12 + len > frame.size()) break;
    EventRecord e;
    e.cls = r[0];
    e.code = r[1];
    e.client = r[3];
    e.date = Be32(r + 4);
    e.ms = Be32(r + 8);
    e.data.assign(r + 12, r + 12 + len);
    out.push_back(e);
    at += 12 + len;
  }
  return out;
}

Bytes EventAcknowledgement(uint8_t mask, uint32_t channel, uint32_t largest) {
  Bytes b = {'Z', '8', 0, 10, 18, mask};
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(channel >> (8 * i)));
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(largest >> (8 * i)));
  return b;
}

}  // namespace z8test
