// Capture buffers of the firmware stand-in: parameters and enable flags
// (291-294), a buffer's samples (295, 450, 451) and the interleaved stream
// of the first 5m buffers (452, 453), with their test controls.
#include <algorithm>
#include <cstring>

#include "card_driver/slave_io_sim.h"
#include "slave_model.h"

namespace cardsim::slaves {
namespace detail {
namespace {

// As an index to 293 this means every buffer, so 293 never sets the enable flag of a single buffer
// with this number.
constexpr uint16_t kAllBuffers = 0xFFFF;
constexpr uint32_t kRecordBytes = 12;
constexpr uint32_t kValueSamples = 128;
// The count follows the full sample area (128 samples of 4 bytes), so it stays at +512 however few
// samples are answered.
constexpr uint32_t kValueCountAt = 512;
constexpr uint32_t kBuffersPerModule = 5;

// Holds for 291 to 295 only: 450 and 451 carry the buffer index at +0 and read it themselves.
uint16_t Index(const CommandCall& call) { return Get<uint16_t>(call.params, 2); }

// The lookup creates a buffer on first use. Its enable flag and samples are left alone, so
// parameters can change without losing captured data.
int32_t SetParams(Model& m, CommandCall& call) {
  CaptureBuffer& b = m.facilities.capture[Index(call)];
  b.last = Get<uint16_t>(call.params, 0);
  b.slave = Get<uint16_t>(call.params, 4);
  b.offset = Get<uint16_t>(call.params, 6);
  b.size = Get<uint16_t>(call.params, 8);
  return 0;
}

// Answers the fields at the offsets 291 takes them from, with the index echoed at +2. The record
// is cleared first, so its last two bytes, which no field covers, are 0.
int32_t GetParams(Model& m, CommandCall& call) {
  const CaptureBuffer& b = m.facilities.capture[Index(call)];
  std::memset(call.reply, 0, kRecordBytes);
  Put<uint16_t>(call.reply, 0, b.last);
  Put<uint16_t>(call.reply, 2, Index(call));
  Put<uint16_t>(call.reply, 4, b.slave);
  Put<uint16_t>(call.reply, 6, b.offset);
  Put<uint16_t>(call.reply, 8, b.size);
  call.replyBytes = kRecordBytes;
  return 0;
}

int32_t SetEnable(Model& m, CommandCall& call) {
  uint16_t enable = Get<uint16_t>(call.params, 0);
  if (Index(call) == kAllBuffers) {
    m.facilities.enableAll = enable;
    // Reaches the buffers that are in the map at this moment; the value itself is kept apart in
    // enableAll.
    for (auto& [index, b] : m.facilities.capture) b.enable = enable;
  } else {
    m.facilities.capture[Index(call)].enable = enable;
  }
  return 0;
}

int32_t GetEnable(Model& m, CommandCall& call) {
  std::memset(call.reply, 0, kRecordBytes);
  Put<uint16_t>(call.reply, 0, m.facilities.capture[Index(call)].enable);
  call.replyBytes = kRecordBytes;
  return 0;
}

// 295: the first samples of a buffer, which stay in it.
int32_t Value(Model& m, CommandCall& call) {
  const std::vector<int32_t>& s = m.facilities.capture[Index(call)].samples;
  uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(s.size()), kValueSamples);
  // Clears the whole block, so slots past the last sample read 0: with 3 samples, bytes 0 to 11
  // hold data, 12 to 511 are 0 and the count at 512 is 3.
  std::memset(call.reply, 0, kValueCountAt + 4);
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (n) std::memcpy(call.reply, s.data(), n * 4);
  Put<uint16_t>(call.reply, kValueCountAt, static_cast<uint16_t>(n));
  call.replyBytes = kValueCountAt + 4;
  return 0;
}

// 450: +0 index, +2 wanted; the samples answered are taken out.
int32_t ValueEx(Model& m, CommandCall& call) {
  std::vector<int32_t>& s = m.facilities.capture[Get<uint16_t>(call.params, 0)].samples;
  // The smallest of what is held, what is wanted and the reply limit: 10 held, 20 wanted and a
  // limit of 8 answer 8 and leave 2 for the next call.
  uint32_t n = std::min<uint32_t>({static_cast<uint32_t>(s.size()), Get<uint16_t>(call.params, 2),
                                   m.facilities.streamReplyWords});
  Put<uint32_t>(call.reply, 0, n);
  if (n) std::memcpy(call.reply + 4, s.data(), n * 4);
  // Moves the rest to the front, so repeated calls drain the buffer in order until the count
  // answered is 0.
  s.erase(s.begin(), s.begin() + n);
  call.replyBytes = 4 + n * 4;
  return 0;
}

// 451: the count in the upper half of the word.
int32_t Count(Model& m, CommandCall& call) {
  auto n = static_cast<uint32_t>(m.facilities.capture[Get<uint16_t>(call.params, 0)].samples.size());
  // Capped before the shift, since 65536 shifted by 16 would drop out of the word and read as 0.
  // Three samples answer 0x00030000.
  Put<uint32_t>(call.reply, 0, std::min<uint32_t>(n, 0xFFFF) << 16);
  call.replyBytes = 4;
  return 0;
}

// The stream of the first 5m buffers (m counted up to the last buffer
// that holds samples), as many samples per buffer as the shortest holds.
struct Stream {
  uint32_t buffers = 0;
  uint32_t words = 0;
};

// Works out the stream afresh for each request and changes nothing. With 3 samples in each of
// buffers 0 to 3 and 4 in buffer 4, it has 5 buffers and 15 words; the extra sample waits until
// the others catch up.
Stream StreamOf(Model& m) {
  Stream st;
  for (const auto& [index, b] : m.facilities.capture) {
    // Rounds up to whole groups of five: samples in buffer 6 give (6 / 5 + 1) * 5 = 10 buffers.
    if (!b.samples.empty()) st.buffers = std::max<uint32_t>(st.buffers, (index / kBuffersPerModule + 1) * kBuffersPerModule);
  }
  if (st.buffers == 0) return st;
  size_t shortest = SIZE_MAX;
  for (uint32_t i = 0; i < st.buffers; ++i) {
    auto it = m.facilities.capture.find(static_cast<uint16_t>(i));
    // A missing buffer counts as an empty one, so one gap among the first buffers makes the stream
    // 0 words long. The find keeps this check from adding buffers to the map.
    shortest = std::min(shortest, it == m.facilities.capture.end() ? 0 : it->second.samples.size());
  }
  st.words = static_cast<uint32_t>(shortest) * st.buffers;
  return st;
}

// Words from `start` (at most `wanted`) at reply + `at`; the count at +0,
// the next start at +2.
void ServeStream(Model& m, CommandCall& call, uint32_t start, uint32_t wanted, uint32_t at) {
  Stream st = StreamOf(m);
  // The test on start keeps the unsigned subtraction from wrapping. It also means the loop runs
  // only when st.buffers is not 0, which the division and remainder below rely on.
  uint32_t n = start < st.words ? std::min({wanted, m.facilities.streamReplyWords, st.words - start}) : 0;
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t t = start + j;
    // Samples are interleaved by buffer: with 5 buffers, word 7 is sample 1 of buffer 2. Nothing
    // is taken out, so the host can ask for the same start again.
    Put<int32_t>(call.reply, at + 4 * j, m.facilities.capture[static_cast<uint16_t>(t % st.buffers)].samples[t / st.buffers]);
  }
  Put<uint16_t>(call.reply, 0, static_cast<uint16_t>(n));
  Put<uint16_t>(call.reply, 2, static_cast<uint16_t>(start + n));
  call.replyBytes = at + 4 * n;
}

int32_t StreamWords(Model& m, CommandCall& call) {
  ServeStream(m, call, Get<uint16_t>(call.params, 0), Get<uint16_t>(call.params, 2), 4);
  return 0;
}

// 453: +0 sequence, +2 and +4 the block acknowledged, +6 start, +8 remaining.
int32_t Sequenced(Model& m, CommandCall& call) {
  std::array<uint16_t, 5> fields;
  for (uint32_t i = 0; i < 5; ++i) fields[i] = Get<uint16_t>(call.params, 2 * i);
  // Logged before the answer is made, so requests answered with a wrong echo are in the log too.
  // The acknowledged block in fields 1 and 2 is only recorded.
  m.facilities.sequenceLog.push_back(fields);
  uint16_t echo = fields[0];
  if (m.facilities.wrongEchoes > 0) {
    --m.facilities.wrongEchoes;
    // One more than the sequence sent, so it differs for every value: 7 echoes 8, and 65535 wraps
    // to 0.
    ++echo;
  }
  // Data starts at +8 to leave +4 and +6 for the echo and the zero word; with no data the reply is
  // still 8 bytes and holds both.
  ServeStream(m, call, fields[3], fields[4], 8);
  Put<uint16_t>(call.reply, 4, echo);
  Put<uint16_t>(call.reply, 6, 0);
  return 0;
}

struct Registrations {
  Registrations() {
    RegisterCommand(291, NetworkCommand<SetParams>);
    RegisterCommand(292, NetworkCommand<GetParams>);
    RegisterCommand(293, NetworkCommand<SetEnable>);
    RegisterCommand(294, NetworkCommand<GetEnable>);
    RegisterCommand(295, NetworkCommand<Value>);
    RegisterCommand(450, NetworkCommand<ValueEx>);
    RegisterCommand(451, NetworkCommand<Count>);
    RegisterCommand(452, NetworkCommand<StreamWords>);
    RegisterCommand(453, NetworkCommand<Sequenced>);
  }
} g_registrations;

}  // namespace
}  // namespace detail

using detail::Model;
using detail::WithModel;

// Replaces what the buffer held and does not append; its parameters and enable flag stay.
void SetCaptureSamples(Card& card, uint16_t buffer, const std::vector<int32_t>& samples) {
  WithModel(card, [&](Model& m) { m.facilities.capture[buffer].samples = samples; });
}

CaptureParams Capture(Card& card, uint16_t buffer) {
  CaptureParams p;
  WithModel(card, [&](Model& m) {
    const detail::CaptureBuffer& b = m.facilities.capture[buffer];
    p = {b.slave, b.offset, b.size, b.last, b.enable};
  });
  return p;
}

void SetStreamReplyWords(Card& card, uint32_t words) {
  // The cap keeps the largest reply inside the data area: 8 + 500 * 4 = 2008 bytes of the 2040.
  WithModel(card, [&](Model& m) { m.facilities.streamReplyWords = std::min<uint32_t>(words, 500); });
}

// The number of coming 453 replies that carry a wrong echo; each one counts it down, and 0 ends
// the fault.
void SetWrongEchoes(Card& card, uint32_t replies) {
  WithModel(card, [&](Model& m) { m.facilities.wrongEchoes = replies; });
}

std::vector<std::array<uint16_t, 5>> SequenceLog(Card& card) {
  std::vector<std::array<uint16_t, 5>> log;
  WithModel(card, [&](Model& m) { log = m.facilities.sequenceLog; });
  return log;
}

}  // namespace cardsim::slaves
