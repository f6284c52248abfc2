// What the virtual card keeps for the I/O modules on its network (see
// card_driver/slave_io_sim.h): per slave its digital words, analog and
// encoder channels, alias and state; per card its capture buffers, filters,
// in-to-out copies and slave numbering.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "card_driver/slave_io_sim.h"

namespace cardsim::slaves::detail {

struct AnalogChannel {
  uint8_t aoRange = 0;
  uint16_t aoRaw = 0;
  double aoVolts = 0;
  uint8_t aiRange = 0;
  uint16_t aiRaw = 0;
  double aiVolts = 0;
  double aiMilliamps = 0;
};

// The channel's fields as the test controls see them, and its latches.
struct EncoderChannel : EncoderState {
  std::vector<int32_t> latchBuffer;  // index latches kept for command 379
};

struct SlaveIo {
  uint32_t digitalIn = 0;
  uint32_t digitalOut = 0;
  std::map<uint16_t, AnalogChannel> analog;
  std::map<uint16_t, EncoderChannel> encoders;
  std::vector<double> moduleVolts;  // command 431, one per channel
  uint16_t alias = 0;
  uint16_t state = 0;
  bool slowSave = false;  // a settings save answers no SDO write that starts it
  uint32_t saves = 0;     // settings saves done
};

// A capture buffer: its parameters, enable flag and the samples it holds.
struct CaptureBuffer {
  uint16_t slave = 0, offset = 0, size = 0, last = 0;
  uint16_t enable = 0;
  std::vector<int32_t> samples;
};

// An analog-input filter: its parameters and enable flag.
struct Facility {
  uint16_t last = 0, p1 = 0, p2 = 0, p3 = 0, enable = 0;
};

// A copy of inputs to outputs: (input, output) pairs, coefficients, enable flag.
struct Copy {
  uint16_t pairs[6] = {};
  float k1 = 0, k2 = 0;
  uint16_t enable = 0;
};

struct CardFacilities {
  std::map<uint16_t, CaptureBuffer> capture;
  uint16_t enableAll = 0;           // the enable sent for all buffers (index 0xFFFF)
  uint32_t streamReplyWords = 128;  // words in one stream reply (452, 453)
  uint32_t wrongEchoes = 0;         // 453 replies still to echo a wrong sequence
  std::vector<std::array<uint16_t, 5>> sequenceLog;  // every 453 block as sent
  std::map<uint16_t, Facility> filters;
  std::map<uint32_t, double> filterFrequencies;  // index << 16 | channel
  std::map<uint16_t, int32_t> filterOutputs;
  std::map<uint16_t, Copy> copies;
  uint16_t numberingType = 0;
};

}  // namespace cardsim::slaves::detail
