// The sample application of the first run: task 1 at a 10 ms cycle counts
// its cycles, blinks a flag from a TON onto a digital output of the slot
// rack (through the slot I/O driver), serves both to any Modbus TCP client
// through MBSLAVETCP and produces both as public variables.
#pragma once

#include <cstdint>
#include <string>

#include "code_builder.h"

namespace sample {

// The Modbus TCP port and unit of the sample's slave.
constexpr uint16_t kModbusPort = 1502;
constexpr uint16_t kModbusUnit = 1;
// Holding registers: 0-1 the cycle counter (DINT, high word first), 2 the
// blink state, 3-4 the number of blink changes (DINT).
constexpr uint16_t kCounterRegister = 0;
constexpr uint16_t kBlinkRegister = 2;
constexpr uint16_t kTogglesRegister = 3;
constexpr uint16_t kRegisters = 10;
// The blink's half period.
constexpr uint32_t kBlinkMs = 500;
// The blink drives output 0 of the digital output module "2710" in the
// rack's first slot (slot index 0).
constexpr int kOutputSlot = 0;
constexpr uint32_t kBlinkOutputBit = 1u << 0;
// Public variable identifiers of the counter and the blink, produced on
// task 1's event server.
constexpr uint16_t kCounterId = 1;
constexpr uint16_t kBlinkId = 2;

// Variable indices of the sample (DINT and BOOL tables).
enum SampleDint : uint16_t { kCounter = 1, kOne = 2, kPort = 3, kClients = 4, kToggles = 5 };
enum SampleBool : uint16_t { kTimerIn = 1, kTimerQ = 2, kBlink = 3, kServe = 4, kServing = 5 };

// The runtime's configuration file.
constexpr const char* kConfigFile = "CorvaneConfig.dat";
// The simulated slot rack the sample's output module sits in; the runtime
// finds it through CORVANE_SLOT_RACK.
constexpr const char* kRackFile = "sample_rack.txt";
// Its text.
std::string SampleRack();

// The sample's code image for task 1 (its cycle 10 ms).
z8test::CodeBuilder SampleApplication();

// Writes the sample as task 1's code file "z8_1.cod" into `folder` and,
// when the folder holds no configuration, one that cold starts it
// (`configWritten`), and the rack file when there is none. Answers "" when
// written, or why not (then nothing was written). Never writes over an
// existing code file, configuration or rack file: a user's own stay as
// they are.
std::string WriteSample(const std::string& folder, bool* configWritten);

}  // namespace sample
