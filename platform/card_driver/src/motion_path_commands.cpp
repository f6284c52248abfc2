// The path buffer of the firmware stand-in (275): per group at most
// kPathSegments segments, added, set, read back, cleared and counted; the
// move (sub-operation 5, group at 0) runs the group kPathSegmentMs per
// segment and refuses an empty buffer.
#include <algorithm>

#include "motion_model.h"

namespace cardsim::motion::detail {
namespace {

// Keeps a list of segments per group in the model and plays it as one timed move. Path picks the
// group and the operation out of the parameter block, Read decodes a record into a stored segment,
// and the read-back writes the same fields at the same offsets, so both sides must change
// together. The move depends on how many segments are stored, not on what they hold.
constexpr size_t kPathSegments = 1024;
constexpr double kPathSegmentMs = 10.0;
constexpr uint32_t kRecordBytes = 596;
constexpr uint32_t kDataBytes = 512;

void Read(const uint8_t* p, PathSegment& s) {
  s.value = Get<uint32_t>(p, 12);
  s.type = p[16];
  s.data.assign(p + 20, p + 20 + kDataBytes);
  // Three doubles fill bytes 532 to 555 and the five below fill 556 to 595, which ends the record
  // exactly at kRecordBytes.
  for (int i = 0; i < 3; ++i) s.first[i] = Get<double>(p, 532 + 8 * i);
  for (int i = 0; i < 5; ++i) s.second[i] = Get<double>(p, 556 + 8 * i);
}

int32_t Path(Model& m, CommandCall& call) {
  const uint16_t op = Get<uint16_t>(call.params, 8);
  const uint16_t group = Get<uint16_t>(call.params, op == 5 ? 0 : 2);
  if (group >= kGroups) return kBadNumber;
  GroupModel& g = m.groups[group];
  // Only replace and read-back use the index; an add appends at the end whatever index it carries.
  const uint16_t index = Get<uint16_t>(call.params, 4);
  switch (op) {
    case 0:
      if (g.segments.size() >= kPathSegments) return kBufferFull;
      g.segments.emplace_back();
      Read(call.params, g.segments.back());
      return 0;
    case 1:
      if (index >= g.segments.size()) return kBadNumber;
      Read(call.params, g.segments[index]);
      return 0;
    case 2: {
      if (index >= g.segments.size()) return kBadNumber;
      const PathSegment& s = g.segments[index];
      // Echoing the request first returns the bytes that no stored field covers, such as 0 to 11,
      // as they were sent.
      std::copy(call.params, call.params + kRecordBytes, call.reply);
      Put<uint32_t>(call.reply, 12, s.value);
      call.reply[16] = s.type;
      std::copy(s.data.begin(), s.data.end(), call.reply + 20);
      for (int i = 0; i < 3; ++i) Put<double>(call.reply, 532 + 8 * i, s.first[i]);
      for (int i = 0; i < 5; ++i) Put<double>(call.reply, 556 + 8 * i, s.second[i]);
      call.replyBytes = kRecordBytes;
      return 0;
    }
    case 3:
      g.segments.clear();
      return 0;
    case 4:
      std::copy(call.params, call.params + kRecordBytes, call.reply);
      Put<uint16_t>(call.reply, 4, static_cast<uint16_t>(g.segments.size()));
      call.replyBytes = kRecordBytes;
      return 0;
    case 5: {
      if (g.segments.empty()) return kNotReady;
      MoveRequest req;
      req.move.kind = MoveKind::Wait;
      // 30 segments make one wait of 300 ms. The segments stay stored, so the same path can be run
      // again.
      req.move.value = kPathSegmentMs * static_cast<double>(g.segments.size());
      req.bufferMode = 1;
      uint32_t id = 0;
      return m.GroupMove(group, req, &id);
    }
    default:
      return kBadNumber;
  }
}

struct Registrations {
  Registrations() { RegisterCommand(275, ModelCommand<Path>); }
} g_registrations;

}  // namespace
}  // namespace cardsim::motion::detail
