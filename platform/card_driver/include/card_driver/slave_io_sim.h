// The virtual card's I/O modules and the facilities it runs for its slaves
// (the slaves themselves: card_driver/slave_sim.h), and the controls tests
// use to set them up and read them back.
//
// Slave channels (a command naming a slave not on the network answers
// kNoSlave; an unknown sub-operation kBadRange):
// - 93 (12 bytes: +0 slave, +2 bit, +4 sub-operation, +8 value): the
//   slave's digital input and output words; 0 input word, 1 input bit,
//   2 output word, 3 output bit, 4 sets the output word, 5 one output bit
//   (bits above 31: kBadRange). The reply is the block with the value at +8.
// - 94 (28 bytes: +0 slave, +2 channel, +4 sub-operation): analog channels,
//   stored per slave and channel: 0/1 output range (+8), 2 output raw
//   (+10), 3 output volts (+12), 4 answers output raw and volts, 5/6 input
//   range, 7 input raw, 8 input volts, 9 input milliamperes (+20); inputs
//   come from SetAnalogInput.
// - 95 (28 bytes): encoder channels stored per slave and channel:
//   properties (0/1 at +24..+26), count (2 reads, 3 resets, 7 sets, +12),
//   index latch (4/5 property +24, 6 count +12, 8 reset), external latch
//   (9/10 property +24..+26, 11 counts +12 and +16, 12 reset), compare
//   trigger (13/14 property u16 +8, 15 data +12, 16 start +12, second +20,
//   property +24, 17 starts the array compare), the latch buffer (18/19
//   enable +24, 21 empties it). The reply is the block with the fields read.
// - 379 (+0 slave, +2 channel, +12 most): up to that many (at most 128) of
//   the channel's latch buffer from +0, their count at +512 (u32); taken
//   out of the buffer.
// - 431 (+0 slave, +2 channels): the module's channel volts, doubles from +0.
// - 326/327 alias (+2, reply +2), 330 the slave's position (reply +0), 331
//   the slave number at a position (+0; none there: kNoSlave), 443 state (+2).
// - 328/329 the card's numbering type (+0).
//
// Settings save: writing 1 to object 0xF008 subindex 4 or 7 of one of the
// maker's modules saves its settings when subindex 1 holds SaveUnlockWord
// (counted in Saves), else the slave refuses with kAbortSaveLocked. With
// SetSlowSave the slave saves but never answers that write.
//
// Capture buffers (card-wide, by index): 291/292 parameters (+0 last, +2
// index, +4 slave, +6 offset, +8 size), 293/294 enable (+0; index 0xFFFF
// sets every buffer), 295 the first 128 samples of a buffer from +0 with
// their count at +512 (the samples stay), 450 (+0 index, +2 wanted): up to
// wanted (at most the stream reply words) samples from +4, the count at +0,
// taken out; 451 the count in the upper half of reply +0. The stream of
// the 5m buffers 0..5m-1 (m the buffers with samples, counted from 0 in
// fives): word t is sample t div 5m of buffer t mod 5m; 452 (+0 start, +2
// wanted) answers up to that many words from the start (count +0, next
// start +2, words +4); 453 (+0 sequence, +2, +4 the block acknowledged, +6
// start, +8 remaining) the same with the sequence echoed at +4 and the
// words from +8, a closing block (remaining 0) answers no words.
//
// Filters (298-304) and in-to-out copies (305-310) keep what the host sent
// per index and answer it back; a filter's output comes from SetFilterOutput.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cardsim {

class Card;

namespace slaves {

constexpr uint32_t kAbortSaveLocked = 0x08000020;  // data cannot be stored

// Digital words.
void SetDigitalInputs(Card& card, uint16_t slave, uint32_t word);
uint32_t DigitalOutputs(Card& card, uint16_t slave);
void SetDigitalOutputs(Card& card, uint16_t slave, uint32_t word);

// Analog channels.
struct AnalogOutput {
  uint8_t range = 0;
  uint16_t raw = 0;
  double volts = 0;
};
AnalogOutput AnalogOutputOf(Card& card, uint16_t slave, uint16_t channel);
void SetAnalogInput(Card& card, uint16_t slave, uint16_t channel, uint16_t raw, double volts, double milliamps);
void SetModuleVolts(Card& card, uint16_t slave, const std::vector<double>& volts);

// Encoder channels.
struct EncoderState {
  std::array<uint8_t, 3> property{};
  int32_t count = 0;
  uint8_t indexLatchProperty = 0;
  int32_t indexLatchCount = 0;
  std::array<uint8_t, 3> externalLatchProperty{};
  std::array<int32_t, 2> externalLatchCounts{};
  uint16_t compareProperty = 0;
  int32_t compareData = 0;
  int32_t continuousStart = 0, continuousSecond = 0;
  uint8_t continuousProperty = 0;
  uint32_t arrayCompareStarts = 0;
  uint8_t latchBufferEnable = 0;
  size_t latchBufferLength = 0;  // the latches kept for command 379
};
EncoderState Encoder(Card& card, uint16_t slave, uint16_t channel);
void SetEncoderCounts(Card& card, uint16_t slave, uint16_t channel, int32_t count, int32_t indexLatch,
                      int32_t externalLatch1, int32_t externalLatch2);
void SetLatchBuffer(Card& card, uint16_t slave, uint16_t channel, const std::vector<int32_t>& latches);

// Numbering and state.
uint16_t SlaveState(Card& card, uint16_t slave);
uint16_t SlaveAlias(Card& card, uint16_t slave);

// Settings saves.
void SetSlowSave(Card& card, uint16_t slave, bool on);
uint32_t Saves(Card& card, uint16_t slave);

// Capture.
void SetCaptureSamples(Card& card, uint16_t buffer, const std::vector<int32_t>& samples);
struct CaptureParams {
  uint16_t slave = 0, offset = 0, size = 0, last = 0, enable = 0;
};
CaptureParams Capture(Card& card, uint16_t buffer);
void SetStreamReplyWords(Card& card, uint32_t words);
// The next `replies` answers of 453 echo a sequence one off the one sent.
void SetWrongEchoes(Card& card, uint32_t replies);
// Every 453 block as sent: sequence, previous start, previous count, start, remaining.
std::vector<std::array<uint16_t, 5>> SequenceLog(Card& card);

// Filters.
void SetFilterOutput(Card& card, uint16_t index, int32_t value);

}  // namespace slaves
}  // namespace cardsim
