// Slave channel commands of the firmware stand-in: digital words (93),
// analog channels (94), encoder, latch and compare-trigger channels (95),
// the index-latch buffer (379) and a module's channel volts (431), with
// their test controls.
#include <algorithm>
#include <cstring>

#include "card_driver/slave_io_sim.h"
#include "slave_model.h"

namespace cardsim::slaves {
namespace detail {
namespace {

constexpr uint32_t kChannelBlock = 28;
constexpr uint32_t kDigitalBlock = 12;
constexpr uint32_t kLatchBufferWords = 128;
// The count follows the latches in the reply: 128 words of 4 bytes end at 512.
constexpr uint32_t kLatchCountAt = 512;
constexpr uint32_t kModuleChannels = 16;

// The reply starts as the block the host sent.
void Echo(CommandCall& call, uint32_t bytes) {
  std::memcpy(call.reply, call.params, bytes);
  call.replyBytes = bytes;
}

// Even sub-operations work on the whole word, odd ones on the single bit named at +2. The result
// goes to +8 of the echoed block.
int32_t Digital(Model&, Slave& s, CommandCall& call) {
  Echo(call, kDigitalBlock);
  uint16_t bit = Get<uint16_t>(call.params, 2);
  uint32_t subOp = Get<uint32_t>(call.params, 4);
  uint32_t value = Get<uint32_t>(call.params, 8);
  bool bitOp = subOp == 1 || subOp == 3 || subOp == 5;
  // Bounds the shifts below to a 32-bit word. The whole-word operations ignore the bit number.
  if (bitOp && bit > 31) return kBadRange;
  SlaveIo& io = s.io;
  switch (subOp) {
    case 0: value = io.digitalIn; break;
    case 1: value = io.digitalIn >> bit & 1; break;
    case 2: value = io.digitalOut; break;
    case 3: value = io.digitalOut >> bit & 1; break;
    case 4: io.digitalOut = value; break;
    // Any non-zero value sets the bit. From outputs 0101, bit 1 with value 1 gives 0111, and bit 0
    // with value 0 gives 0100.
    case 5: io.digitalOut = value ? io.digitalOut | 1u << bit : io.digitalOut & ~(1u << bit); break;
    default: return kBadRange;
  }
  // For the two writes this is the value the host sent.
  Put<uint32_t>(call.reply, 8, value);
  return 0;
}

// Setters only store, so their reply is the host's own block; getters overwrite their field in
// that echo. Raw, volts and milliamps are kept separately and never converted: setting aoRaw
// leaves aoVolts unchanged.
int32_t Analog(Model&, Slave& s, CommandCall& call) {
  Echo(call, kChannelBlock);
  AnalogChannel& ch = s.io.analog[Get<uint16_t>(call.params, 2)];
  const uint8_t* p = call.params;
  uint8_t* r = call.reply;
  switch (Get<uint32_t>(p, 4)) {
    case 0: ch.aoRange = p[8]; break;
    case 1: r[8] = ch.aoRange; break;
    case 2: ch.aoRaw = Get<uint16_t>(p, 10); break;
    case 3: ch.aoVolts = Get<double>(p, 12); break;
    // Raw value and volts are answered together, whichever of them was set last.
    case 4:
      Put<uint16_t>(r, 10, ch.aoRaw);
      Put<double>(r, 12, ch.aoVolts);
      break;
    case 5: ch.aiRange = p[8]; break;
    case 6: r[8] = ch.aiRange; break;
    case 7: Put<uint16_t>(r, 10, ch.aiRaw); break;
    case 8: Put<double>(r, 12, ch.aiVolts); break;
    case 9: Put<double>(r, 20, ch.aiMilliamps); break;
    default: return kBadRange;
  }
  return 0;
}

// Three-byte properties travel in bytes 24 to 26 of the channel block in both directions.
void PutBytes3(uint8_t* r, const std::array<uint8_t, 3>& b) { std::memcpy(r + 24, b.data(), 3); }
std::array<uint8_t, 3> Bytes3(const uint8_t* p) { return {p[24], p[25], p[26]}; }

// Works as Analog does: the echo comes first, setters store from the block and getters patch the
// reply. Counts travel at 12, 16-bit compare properties at 8 and byte properties from 24.
int32_t Encoder(Model&, Slave& s, CommandCall& call) {
  Echo(call, kChannelBlock);
  EncoderChannel& ch = s.io.encoders[Get<uint16_t>(call.params, 2)];
  const uint8_t* p = call.params;
  uint8_t* r = call.reply;
  switch (Get<uint32_t>(p, 4)) {
    case 0: ch.property = Bytes3(p); break;
    case 1: PutBytes3(r, ch.property); break;
    case 2: Put<int32_t>(r, 12, ch.count); break;
    case 3: ch.count = 0; break;
    // Clears the running count only; the latched counts have their own resets in 8 and 12.
    case 4: ch.indexLatchProperty = p[24]; break;
    case 5: r[24] = ch.indexLatchProperty; break;
    case 6: Put<int32_t>(r, 12, ch.indexLatchCount); break;
    case 7: ch.count = Get<int32_t>(p, 12); break;
    case 8: ch.indexLatchCount = 0; break;
    case 9: ch.externalLatchProperty = Bytes3(p); break;
    case 10: PutBytes3(r, ch.externalLatchProperty); break;
    case 11:
      Put<int32_t>(r, 12, ch.externalLatchCounts[0]);
      Put<int32_t>(r, 16, ch.externalLatchCounts[1]);
      break;
    case 12: ch.externalLatchCounts = {0, 0}; break;
    case 13: ch.compareProperty = Get<uint16_t>(p, 8); break;
    case 14: Put<uint16_t>(r, 8, ch.compareProperty); break;
    case 15: ch.compareData = Get<int32_t>(p, 12); break;
    // The second value is taken from 20, not from 16, which this operation does not read.
    case 16:
      ch.continuousStart = Get<int32_t>(p, 12);
      ch.continuousSecond = Get<int32_t>(p, 20);
      ch.continuousProperty = p[24];
      break;
    // Only the number of starts is recorded; no comparison is run here.
    case 17: ++ch.arrayCompareStarts; break;
    case 18: ch.latchBufferEnable = p[24]; break;
    case 19: r[24] = ch.latchBufferEnable; break;
    // Drops the latches still waiting without touching the enable byte. There is no operation 20,
    // so it is refused like any unknown number.
    case 21: ch.latchBuffer.clear(); break;
    default: return kBadRange;
  }
  return 0;
}

// 379: the oldest latches, as many as the host takes.
int32_t LatchBuffer(Model&, Slave& s, CommandCall& call) {
  EncoderChannel& ch = s.io.encoders[Get<uint16_t>(call.params, 2)];
  // A request for more than 128 latches is cut to 128, which keeps the data clear of the count at
  // 512.
  uint32_t most = std::min(Get<uint32_t>(call.params, 12), kLatchBufferWords);
  uint32_t n = std::min(most, static_cast<uint32_t>(ch.latchBuffer.size()));
  std::memset(call.reply, 0, kLatchCountAt + 4);
  // Skipped when nothing is taken, because an empty vector may have a null data pointer.
  if (n) std::memcpy(call.reply, ch.latchBuffer.data(), n * 4);
  // Reading consumes: with 5 latches kept and 3 asked for, this call takes the oldest 3 and the
  // next can get only 2.
  ch.latchBuffer.erase(ch.latchBuffer.begin(), ch.latchBuffer.begin() + n);
  Put<uint32_t>(call.reply, kLatchCountAt, n);
  call.replyBytes = kLatchCountAt + 4;
  return 0;
}

// 431: the module's channels in volts.
int32_t ModuleVolts(Model&, Slave& s, CommandCall& call) {
  // The host names the channel count at +2, at most 16, and the reply is 8 bytes for each: 3
  // channels give 24 bytes. Channels beyond the stored volts read 0.0 and are not refused.
  uint16_t channels = Get<uint16_t>(call.params, 2);
  if (channels > kModuleChannels) return kBadRange;
  for (uint16_t c = 0; c < channels; ++c)
    Put<double>(call.reply, c * 8u, c < s.io.moduleVolts.size() ? s.io.moduleVolts[c] : 0.0);
  call.replyBytes = channels * 8u;
  return 0;
}

struct Registrations {
  Registrations() {
    RegisterCommand(93, SlaveCommand<Digital>);
    RegisterCommand(94, SlaveCommand<Analog>);
    RegisterCommand(95, SlaveCommand<Encoder>);
    RegisterCommand(379, SlaveCommand<LatchBuffer>);
    RegisterCommand(431, SlaveCommand<ModuleVolts>);
  }
} g_registrations;

}  // namespace
}  // namespace detail

// ---- test controls ----

using detail::WithSlave;

// Sets what sub-operations 0 and 1 of command 93 read; no command here changes the inputs.
void SetDigitalInputs(Card& card, uint16_t slave, uint32_t word) {
  WithSlave(card, slave, [&](detail::Slave& s) { s.io.digitalIn = word; });
}

uint32_t DigitalOutputs(Card& card, uint16_t slave) {
  uint32_t word = 0;
  WithSlave(card, slave, [&](detail::Slave& s) { word = s.io.digitalOut; });
  return word;
}

// Replaces all 32 outputs, as sub-operation 4 does.
void SetDigitalOutputs(Card& card, uint16_t slave, uint32_t word) {
  WithSlave(card, slave, [&](detail::Slave& s) { s.io.digitalOut = word; });
}

// Gives a default AnalogOutput when the lambda does not run.
AnalogOutput AnalogOutputOf(Card& card, uint16_t slave, uint16_t channel) {
  AnalogOutput out;
  WithSlave(card, slave, [&](detail::Slave& s) {
    const detail::AnalogChannel& ch = s.io.analog[channel];
    out = {ch.aoRange, ch.aoRaw, ch.aoVolts};
  });
  return out;
}

// The three readings are stored as given, so a test must pass values that agree if it needs them
// to.
void SetAnalogInput(Card& card, uint16_t slave, uint16_t channel, uint16_t raw, double volts, double milliamps) {
  WithSlave(card, slave, [&](detail::Slave& s) {
    detail::AnalogChannel& ch = s.io.analog[channel];
    ch.aiRaw = raw;
    ch.aiVolts = volts;
    ch.aiMilliamps = milliamps;
  });
}

// The list may be shorter than the channel count a host asks for; ModuleVolts fills up with zeros.
void SetModuleVolts(Card& card, uint16_t slave, const std::vector<double>& volts) {
  WithSlave(card, slave, [&](detail::Slave& s) { s.io.moduleVolts = volts; });
}

EncoderState Encoder(Card& card, uint16_t slave, uint16_t channel) {
  EncoderState out;
  WithSlave(card, slave, [&](detail::Slave& s) {
    const detail::EncoderChannel& ch = s.io.encoders[channel];
    out = ch;
    // The length is taken from the buffer itself, after the assignment so that it is not
    // overwritten.
    out.latchBufferLength = ch.latchBuffer.size();
  });
  return out;
}

// Sets all counts in one visit to the slave and leaves properties and the latch buffer alone.
void SetEncoderCounts(Card& card, uint16_t slave, uint16_t channel, int32_t count, int32_t indexLatch,
                      int32_t externalLatch1, int32_t externalLatch2) {
  WithSlave(card, slave, [&](detail::Slave& s) {
    detail::EncoderChannel& ch = s.io.encoders[channel];
    ch.count = count;
    ch.indexLatchCount = indexLatch;
    ch.externalLatchCounts = {externalLatch1, externalLatch2};
  });
}

// Replaces the buffer, oldest latch first. It may exceed one reply: 200 latches are read by
// command 379 as 128 and then 72.
void SetLatchBuffer(Card& card, uint16_t slave, uint16_t channel, const std::vector<int32_t>& latches) {
  WithSlave(card, slave, [&](detail::Slave& s) { s.io.encoders[channel].latchBuffer = latches; });
}

}  // namespace cardsim::slaves
