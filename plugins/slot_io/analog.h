// What the analog module drivers are made of: one row per class (its module
// library, range texts, channel counts, initialise message and output rules)
// read by the one frame (drive_analog.cpp) that opens, exchanges and closes
// every analog board. The inputs, the outputs and the combined M-2640 each
// serve their channels in a file of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "slot_io.h"

namespace slotio {

// A range of a channel: its text in the channel parameters ("rt"), its code
// for the module library, and the limits an engineering output is held to.
struct AnalogRange {
  const char* text;
  uint16_t code;
  float low, high;
};

struct RangeTable {
  const AnalogRange* rows;
  size_t count;
  // The row whose text equals `text` exactly, or null.
  const AnalogRange* Find(const std::string& text) const;
};

// What a channel carries and which way.
enum class ChannelUse : uint8_t { kNone, kAnalogIn, kAnalogOut, kDigitalIn, kDigitalOut };

// How a raw output value (the low 16 bits of the variable as a DINT) is sent.
enum class RawOutput : uint8_t {
  kLow16,        // unchanged
  kFloor,        // below -32678 sent as -32768
  kMx630,        // range 0 as kFloor; range 1 sends a negative value as 0
};

// The module library of a class: every call takes the slot first and
// answers 0 on success. Calls a library lacks are null.
struct AnalogLibrary {
  uint16_t (*init)(int32_t slot);
  void (*firmware)(int32_t slot);
  uint16_t (*readAI)(int32_t slot, int32_t channel, uint16_t range, float* value);
  uint16_t (*readAIHex)(int32_t slot, int32_t channel, uint16_t range, int32_t* value);
  uint16_t (*writeAO)(int32_t slot, int32_t channel, uint16_t range, float value);
  uint16_t (*writeAOHex)(int32_t slot, int32_t channel, uint16_t range, int16_t value);
  uint16_t (*readDIO)(int32_t slot, uint8_t inputs[4]);
  uint16_t (*writeDOBit)(int32_t slot, int32_t channel, uint8_t bit);
};

// One analog class.
struct AnalogClass {
  const AnalogLibrary* lib;
  uint16_t (*jumper)(int32_t slot);  // the channel-mode query; null: none
  ChannelUse kind512, kind768;       // what the analog kinds carry
  const RangeTable* inputs;          // range texts of analog inputs; null: none
  const RangeTable* outputs;         // range texts of analog outputs; null: none
  uint8_t inputChannels[2];          // served in the smaller and the larger mode
  uint8_t outputChannels;
  uint8_t digitalChannels;           // digital inputs and outputs (kinds 0 and 256)
  const char* initNotice;            // traced before every initialise; null: none
  const char* initFailed;            // the initialise message up to its slot
  bool initLineEnd;                  // the message ends with a line end
  bool realOutput;                   // engineering outputs pass through REAL, else LREAL
  RawOutput raw;
  bool writeFailStatus;              // a failed write sets status 258
  bool recheckOnAnyStatus;           // re-check after the channels whenever status is not 0
};

// One served channel.
struct AnalogChannel {
  uint32_t item;                     // the variable's definition record (VM address)
  uint8_t channel;
  ChannelUse use;
  bool engineering;                  // false: raw converter counts ("vf" "ADC")
  const AnalogRange* range;          // analog channels only
};

// Status codes of a failed output write and input read.
constexpr int32_t kStatusWriteFailed = 258;
constexpr int32_t kStatusReadFailed = 259;

// The cycle's serving of one channel whose record is `item`; a failure sets
// *status. The digital inputs were read once for the cycle into `inputs`.
void ServeAnalogInput(Z8STR_DBTABLE* db, const uint8_t* item, const AnalogClass& cls, int32_t slot,
                      const AnalogChannel& c, int32_t* status);
void ServeAnalogOutput(Z8STR_DBTABLE* db, const uint8_t* item, const AnalogClass& cls, int32_t slot,
                       const AnalogChannel& c, int32_t* status);
void ServeDigital(Z8STR_DBTABLE* db, const uint8_t* item, const AnalogClass& cls, int32_t slot,
                  const AnalogChannel& c, const uint8_t inputs[4]);

// The value an engineering output sends: NaN counts as 0, then the range's
// limits hold it.
float ClampOutput(double value, const AnalogRange& range);
// The 16 bits a raw output sends for the variable's value as a DINT.
int16_t RawOutputWord(int32_t value, RawOutput rule, uint16_t range);

// The ranges of the voltage and current inputs, shared by the input
// modules and the M-2640.
extern const RangeTable kInputRangeTable;

}  // namespace slotio
