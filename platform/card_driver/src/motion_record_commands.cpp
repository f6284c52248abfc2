// The motion record of the firmware stand-in: recording on and off, its
// parameters, the recorded values in floats and pulses, and the log in
// blocks of at most 512 bytes.
#include <algorithm>
#include <cmath>

#include "motion_model.h"

namespace cardsim::motion::detail {
namespace {

constexpr uint16_t kAllAxes = 0xFFFF;
constexpr uint32_t kLogBlock = 512;

// 107: on (u16 at 0) starts a new record of the mapped axes; off stops it.
int32_t SetRecord(Model& m, CommandCall& call) {
  if (Get<uint16_t>(call.params, 0) != 0) {
    m.record.Start(std::min<uint32_t>(m.axisCount, kAxes), m.Now());
  } else {
    m.record.on = false;
  }
  return 0;
}

// 106: the state at 0, the sample count at 8.
int32_t RecordState(Model& m, CommandCall& call) {
  Put<uint16_t>(call.reply, 0, m.record.on ? 1 : 0);
  Put<uint32_t>(call.reply, 8, static_cast<uint32_t>(m.record.count));
  call.replyBytes = 12;
  return 0;
}

int32_t SetParam(Model& m, CommandCall& call) {
  m.record.param1 = Get<uint16_t>(call.params, 4);
  m.record.param2 = Get<uint16_t>(call.params, 6);
  return 0;
}

int32_t GetParam(Model& m, CommandCall& call) {
  Put<uint16_t>(call.reply, 4, m.record.param1);
  Put<uint16_t>(call.reply, 6, m.record.param2);
  call.replyBytes = 8;
  return 0;
}

int32_t Clear(Model& m, CommandCall&) {
  m.record.Clear();
  return 0;
}

// The samples a value query names: `n` recorded values, either of every
// recorded axis in one sample (axis 0xFFFF) or of one axis in up to `want`
// samples from `index`. False when the axis or the sample is not recorded.
struct Selection {
  bool allAxes;
  uint32_t axis;
  size_t index;
  uint32_t n;
};

bool Select(const MotionRecord& r, uint16_t axis, int64_t index, uint32_t want, Selection* s) {
  if (index < 0 || static_cast<size_t>(index) >= r.count) return false;
  s->index = static_cast<size_t>(index);
  s->allAxes = axis == kAllAxes;
  if (s->allAxes) {
    s->axis = 0;
    s->n = r.axes;
    return true;
  }
  if (axis >= r.axes) return false;
  s->axis = axis;
  s->n = static_cast<uint32_t>(std::min<size_t>({want, static_cast<size_t>(kAxes), r.count - s->index}));
  return true;
}

// Position and velocity of the i-th value of a selection.
const double* ValueAt(const MotionRecord& r, const Selection& s, uint32_t i) {
  return s.allAxes ? r.Values(s.index, i) : r.Values(s.index + i, s.axis);
}

double PpuOf(const Model& m, const Selection& s, uint32_t i) { return m.axes[s.allAxes ? i : s.axis].ppu; }

// 150: floats in user units, positions from 0, velocities from 256; 64 for all axes.
int32_t Values(Model& m, CommandCall& call) {
  Selection s;
  if (!Select(m.record, Get<uint16_t>(call.params, 0), Get<uint32_t>(call.params, 12), 1, &s)) return kBadNumber;
  for (uint32_t i = 0; i < s.n; ++i) {
    const double* v = ValueAt(m.record, s, i);
    Put<float>(call.reply, 4 * i, static_cast<float>(v[0]));
    Put<float>(call.reply, 256 + 4 * i, static_cast<float>(v[1]));
  }
  call.replyBytes = 129 * 4;
  return 0;
}

// 179: pulses, positions as words 0.., velocities as words 64..; the count at 512.
int32_t ValuesEx(Model& m, CommandCall& call) {
  Selection s;
  if (!Select(m.record, Get<uint16_t>(call.params, 0), Get<uint32_t>(call.params, 12), Get<uint16_t>(call.params, 4),
              &s))
    return kBadNumber;
  for (uint32_t i = 0; i < s.n; ++i) {
    const double* v = ValueAt(m.record, s, i);
    Put<int32_t>(call.reply, 4 * i, Pulses(v[0], PpuOf(m, s, i)));
    Put<int32_t>(call.reply, 256 + 4 * i, Pulses(v[1], PpuOf(m, s, i)));
  }
  Put<uint16_t>(call.reply, 512, static_cast<uint16_t>(s.n));
  call.replyBytes = 516;
  return 0;
}

// 499 (one pair, or one per recorded axis) and 503 (a count at 0 and up to
// `a` pairs): {position, velocity} pulse pairs from 4.
int32_t Pairs(Model& m, CommandCall& call) {
  const bool counted = call.code == 503;
  Selection s;
  uint32_t want = counted ? Get<uint16_t>(call.params, 4) : 1;
  if (!Select(m.record, Get<uint16_t>(call.params, 0), Get<int32_t>(call.params, 12), want, &s)) return kBadNumber;
  for (uint32_t i = 0; i < s.n; ++i) {
    const double* v = ValueAt(m.record, s, i);
    Put<int32_t>(call.reply, 4 + 8 * i, Pulses(v[0], PpuOf(m, s, i)));
    Put<int32_t>(call.reply, 8 + 8 * i, Pulses(v[1], PpuOf(m, s, i)));
  }
  if (counted) Put<uint16_t>(call.reply, 0, static_cast<uint16_t>(s.n));
  call.replyBytes = 4 + 8 * kAxes;
  return 0;
}

// 108: the log as bytes: per sample its time (u32 ms from the start of the
// recording), then per recorded
// axis position and velocity (f64). A size query answers the length; a
// block answers up to 512 bytes from the position asked, the next position
// as info and the last flag once the log is through.
int32_t Log(Model& m, CommandCall& call) {
  const MotionRecord& r = m.record;
  const uint64_t stride = 4 + 16ull * r.axes;
  const uint64_t total = stride * r.count;
  if (call.params[2] != 0) {
    Put<uint32_t>(call.reply, 8, static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
    call.replyBytes = 532;
    return 0;
  }
  uint64_t position = Get<uint32_t>(call.params, 4);
  uint32_t n = 0;
  while (position + n < total && n < kLogBlock) {
    const uint64_t at = position + n;
    const size_t sample = static_cast<size_t>(at / stride);
    const uint32_t within = static_cast<uint32_t>(at % stride);
    uint8_t bytes[4 + 16 * kAxes];
    Put<uint32_t>(bytes, 0, static_cast<uint32_t>(r.Time(sample)));
    for (uint32_t a = 0; a < r.axes; ++a) {
      const double* v = r.Values(sample, a);
      Put<double>(bytes, 4 + 16 * a, v[0]);
      Put<double>(bytes, 12 + 16 * a, v[1]);
    }
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(stride - within, kLogBlock - n));
    std::copy(bytes + within, bytes + within + take, call.reply + 12 + n);
    n += take;
  }
  const uint64_t next = position + n;
  call.reply[0] = next >= total ? 1 : 0;
  Put<uint32_t>(call.reply, 4, static_cast<uint32_t>(std::min<uint64_t>(next, UINT32_MAX)));
  Put<uint32_t>(call.reply, 8, n);
  call.replyBytes = 532;
  return 0;
}

int32_t Accepted(Model&, CommandCall&) { return 0; }

struct Registrations {
  Registrations() {
    RegisterCommand(107, ModelCommand<SetRecord>);
    RegisterCommand(106, ModelCommand<RecordState>);
    RegisterCommand(148, ModelCommand<SetParam>);
    RegisterCommand(149, ModelCommand<GetParam>);
    RegisterCommand(151, ModelCommand<Clear>);
    RegisterCommand(150, ModelCommand<Values>);
    RegisterCommand(179, ModelCommand<ValuesEx>);
    RegisterCommand(499, ModelCommand<Pairs>);
    RegisterCommand(503, ModelCommand<Pairs>);
    RegisterCommand(108, ModelCommand<Log>);
    RegisterCommand(427, ModelCommand<Accepted>);
    RegisterCommand(536, ModelCommand<Accepted>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::motion::detail
