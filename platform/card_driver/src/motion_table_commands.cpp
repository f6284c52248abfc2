// Tables of the firmware stand-in (see card_driver/motion_sim.h): the
// profile and cam tables (33, 34, 81, 82), the cam modes (83), the
// intervals (176), the profile texts (141, 142), and the moves that follow
// them: one axis (44, 139) and a group (58, 535, 140, 493).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "motion_model.h"

namespace cardsim::motion::detail {
namespace {

// The chunk of the table commands: table, count, first index, values from 8.
constexpr uint32_t kChunkValues = 64;
constexpr uint32_t kChunkHead = 8;
constexpr uint32_t kChunkBytes = kChunkHead + 8 * kChunkValues;
// The profile-text chunks: kind (table) at 0, flag at 2, offset at 4,
// length at 8, text from 12.
constexpr uint32_t kTextChunk = 512;
constexpr uint32_t kTextAt = 12;
constexpr uint32_t kTextReplyBytes = kTextAt + kTextChunk + 8;

// Both group profile blocks have room for 16 entries.
constexpr size_t kProfileEntries = 16;

enum TextFlag : uint8_t { kWrite = 0, kWriteLast = 1, kRestart = 2, kAppend = 4 };

// The table a chunk names, or null; the chunk's count and first index
// checked against the table's room.
std::vector<double>* ChunkTable(Model& m, const CommandCall& call, bool cam, uint16_t* count, uint16_t* index) {
  const uint16_t table = Get<uint16_t>(call.params, 0);
  *count = Get<uint16_t>(call.params, 2);
  *index = Get<uint16_t>(call.params, 4);
  if (table >= (cam ? kCamTables : kProfileTables)) return nullptr;
  if (*count == 0 || *count > kChunkValues || size_t{*index} + *count > kTableValues) return nullptr;
  return cam ? &m.camTables[table] : &m.tables.profiles[table];
}

// 33 and 81.
int32_t WriteChunk(Model& m, CommandCall& call) {
  uint16_t count = 0, index = 0;
  std::vector<double>* table = ChunkTable(m, call, call.code == 81, &count, &index);
  if (!table) return kBadNumber;
  std::vector<double> values(count);
  for (uint16_t i = 0; i < count; ++i) {
    values[i] = Get<double>(call.params, kChunkHead + 8u * i);
    if (!std::isfinite(values[i])) return kBadValue;
  }
  if (table->size() < size_t{index} + count) table->resize(size_t{index} + count, 0.0);
  std::copy(values.begin(), values.end(), table->begin() + index);
  return 0;
}

// 34 and 82: the chunk's head repeated, its values from 8.
int32_t ReadChunk(Model& m, CommandCall& call) {
  uint16_t count = 0, index = 0;
  const std::vector<double>* table = ChunkTable(m, call, call.code == 82, &count, &index);
  if (!table) return kBadNumber;
  std::memcpy(call.reply, call.params, kChunkHead);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = size_t{index} + i;
    Put<double>(call.reply, kChunkHead + 8u * i, at < table->size() ? (*table)[at] : 0.0);
  }
  call.replyBytes = kChunkBytes;
  return 0;
}

// 83: table at 0, mode at 2.
int32_t ConfigCam(Model& m, CommandCall& call) {
  const uint16_t table = Get<uint16_t>(call.params, 0);
  if (table >= kCamTables) return kBadNumber;
  m.tables.camModes[table] = call.params[2];
  return 0;
}

// 176: table at 4, milliseconds per point at 6.
int32_t Interval(Model& m, CommandCall& call) {
  const uint16_t table = Get<uint16_t>(call.params, 4);
  const uint16_t ms = Get<uint16_t>(call.params, 6);
  if (table >= kProfileTables) return kBadNumber;
  if (ms == 0) return kBadValue;
  m.tables.intervals[table] = ms;
  return 0;
}

// 141: the bytes taken in reply word 0.
int32_t WriteText(Model& m, CommandCall& call) {
  const uint16_t table = Get<uint16_t>(call.params, 0);
  const uint8_t flag = call.params[2];
  const uint32_t offset = Get<uint32_t>(call.params, 4);
  const uint32_t length = Get<uint32_t>(call.params, 8);
  if (table >= kProfileTables) return kBadNumber;
  if (length > kTextChunk) return kBadValue;
  std::string& text = m.tables.texts[table];
  size_t at = 0;
  switch (flag) {
    case kWrite:
    case kWriteLast:
      if (offset > text.size()) return kBadValue;
      at = offset;
      break;
    case kRestart:
      text.clear();
      break;
    case kAppend:
      at = text.size();
      break;
    default:
      return kBadValue;
  }
  const size_t room = kProfileTextBytes > at ? kProfileTextBytes - at : 0;
  const size_t taken = std::min<size_t>({length, room, m.tables.take});
  if (text.size() < at + taken) text.resize(at + taken);
  text.replace(at, taken, reinterpret_cast<const char*>(call.params + kTextAt), taken);
  if (flag == kWriteLast) text.resize(at + taken);
  m.tables.reading[table] = 0;
  Put<uint32_t>(call.reply, 0, static_cast<uint32_t>(taken));
  call.replyBytes = 4;
  return 0;
}

// 142: mode 1 the length (and the reading rewound), mode 0 the next chunk.
int32_t ReadText(Model& m, CommandCall& call) {
  const uint16_t table = Get<uint16_t>(call.params, 0);
  if (table >= kProfileTables) return kBadNumber;
  const std::string& text = m.tables.texts[table];
  size_t& reading = m.tables.reading[table];
  std::memset(call.reply, 0, kTextReplyBytes);
  call.replyBytes = kTextReplyBytes;
  if (call.params[2] == 1) {
    reading = 0;
    Put<uint32_t>(call.reply, 8, static_cast<uint32_t>(text.size()));
    return 0;
  }
  if (call.params[2] != 0) return kBadValue;
  reading = std::min(reading, text.size());
  const size_t n = std::min<size_t>(kTextChunk, text.size() - reading);
  std::memcpy(call.reply + kTextAt, text.data() + reading, n);
  reading += n;
  const bool last = reading >= text.size();
  call.reply[0] = last ? 1 : 0;
  Put<uint32_t>(call.reply, 4, static_cast<uint32_t>(reading));
  Put<uint32_t>(call.reply, 8, static_cast<uint32_t>(n));
  if (last) reading = 0;
  return 0;
}

// The series of a profile table: its values at its interval.
int32_t ProfileSeries(const Model& m, uint16_t table, TableSeries* series) {
  if (table >= kProfileTables) return kBadNumber;
  if (m.tables.profiles[table].empty()) return kBadValue;
  series->values.push_back(m.tables.profiles[table]);
  series->intervals.push_back(m.tables.intervals[table]);
  return 0;
}

// The series of a profile text: `width` columns of its points.
int32_t TextSeries(const Model& m, uint16_t table, size_t width, TableSeries* series) {
  if (table >= kProfileTables) return kBadNumber;
  std::vector<std::vector<double>> points;
  if (width == 0 || !ParseProfileText(m.tables.texts[table], width, &points)) return kBadValue;
  series->values.assign(width, std::vector<double>(points.size()));
  for (size_t p = 0; p < points.size(); ++p) {
    for (size_t i = 0; i < width; ++i) series->values[i][p] = points[p][i];
  }
  series->intervals.assign(width, m.tables.intervals[table]);
  return 0;
}

int32_t AxisTableMove(Model& m, uint16_t axis, TableSeries series) {
  if (axis >= kAxes) return kBadNumber;
  MoveRequest req;
  req.move.kind = MoveKind::Table;
  req.move.table = std::move(series);
  uint32_t id = 0;
  return m.AxisMove(axis, req, &id);
}

int32_t GroupTableMove(Model& m, uint16_t group, TableSeries series) {
  MoveRequest req;
  req.move.kind = MoveKind::Table;
  req.move.table = std::move(series);
  req.bufferMode = 1;
  uint32_t id = 0;
  return m.GroupMove(group, req, &id);
}

// 44: axis at 0, table at 4 (the mode at 6 is not modelled).
int32_t AxisProfile(Model& m, CommandCall& call) {
  TableSeries series;
  if (int32_t r = ProfileSeries(m, Get<uint16_t>(call.params, 4), &series)) return r;
  return AxisTableMove(m, Get<uint16_t>(call.params, 0), std::move(series));
}

// 139: axis at 0, the table of the text at 4.
int32_t AxisProfileText(Model& m, CommandCall& call) {
  TableSeries series;
  if (int32_t r = TextSeries(m, Get<uint16_t>(call.params, 4), 1, &series)) return r;
  return AxisTableMove(m, Get<uint16_t>(call.params, 0), std::move(series));
}

// 58 (entries at 4) and 535 (entries at 2): one profile table per member.
int32_t GroupProfile(Model& m, CommandCall& call) {
  const uint16_t group = Get<uint16_t>(call.params, 0);
  if (group >= kGroups) return kBadNumber;
  const size_t members = m.groups[group].members.size();
  const uint32_t at = call.code == 58 ? 4 : 2;
  if (members == 0) return kNotReady;
  if (members > kProfileEntries) return kBadNumber;
  TableSeries series;
  for (size_t i = 0; i < members; ++i) {
    if (int32_t r = ProfileSeries(m, Get<uint16_t>(call.params, static_cast<uint32_t>(at + 2 * i)), &series)) return r;
  }
  return GroupTableMove(m, group, std::move(series));
}

// 140 and 493: the table of the text at 4.
int32_t GroupProfileText(Model& m, CommandCall& call) {
  const uint16_t group = Get<uint16_t>(call.params, 0);
  if (group >= kGroups) return kBadNumber;
  const size_t members = m.groups[group].members.size();
  if (members == 0) return kNotReady;
  TableSeries series;
  if (int32_t r = TextSeries(m, Get<uint16_t>(call.params, 4), members, &series)) return r;
  return GroupTableMove(m, group, std::move(series));
}

struct Registrations {
  Registrations() {
    for (int32_t code : {33, 81}) RegisterCommand(code, ModelCommand<WriteChunk>);
    for (int32_t code : {34, 82}) RegisterCommand(code, ModelCommand<ReadChunk>);
    RegisterCommand(83, ModelCommand<ConfigCam>);
    RegisterCommand(176, ModelCommand<Interval>);
    RegisterCommand(141, ModelCommand<WriteText>);
    RegisterCommand(142, ModelCommand<ReadText>);
    RegisterCommand(44, ModelCommand<AxisProfile>);
    RegisterCommand(139, ModelCommand<AxisProfileText>);
    for (int32_t code : {58, 535}) RegisterCommand(code, ModelCommand<GroupProfile>);
    for (int32_t code : {140, 493}) RegisterCommand(code, ModelCommand<GroupProfileText>);
  }
} g_registrations;

}  // namespace

double Model::StepTable(Move& mv, double dt, bool* done) const {
  double total = 0;
  for (size_t i = 0; i < mv.table.values.size(); ++i) {
    total = std::max(total, static_cast<double>(mv.table.values[i].size()) * mv.table.intervals[i]);
  }
  const double step = std::clamp(total - mv.value, 0.0, dt * 1000.0);
  mv.value += step;
  *done = mv.value >= total - 1e-9;
  return step / 1000.0;
}

double TableValue(const Move& mv, size_t i) {
  const std::vector<double>& values = mv.table.values[i];
  if (values.empty()) return 0.0;
  // A small allowance, so that the sum of the clock's steps lands on the point it adds up to.
  const double k = std::floor(mv.value / mv.table.intervals[i] + 1e-9);
  return values[static_cast<size_t>(std::clamp(k, 0.0, static_cast<double>(values.size() - 1)))];
}

}  // namespace cardsim::motion::detail

namespace cardsim::motion {

namespace {
template <class F>
void WithTables(Card& card, F f) {
  auto model = detail::Model::Of(card);
  std::lock_guard<std::mutex> lock(model->mutex);
  f(model->tables);
}
}  // namespace

void SetProfileTextTake(Card& card, uint32_t bytes) {
  WithTables(card, [&](detail::TableStore& t) { t.take = bytes; });
}

std::string ProfileText(Card& card, int table) {
  std::string text;
  WithTables(card, [&](detail::TableStore& t) {
    if (table >= 0 && table < kProfileTables) text = t.texts[table];
  });
  return text;
}

}  // namespace cardsim::motion
