// The sample application of the first run: task 1 at a 10 ms cycle counts
// its cycles, blinks a flag from a TON onto a digital output of the slot
// rack (through the slot I/O driver), serves both to any Modbus TCP client
// through MBSLAVETCP, produces both as public variables and puts both into
// the HMI exchange areas a monitor (Ardello) shows. With a master
// card in the machine (the virtual one of its card file), it brings the
// card's master up, assigns one axis, powers it and moves it back and forth
// between two positions for as long as it runs, its position and state in
// variables for any monitor; an error stop of the axis is reset and the
// moves go on.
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
// The HMI exchange areas the counter and the blink are written into every
// cycle (through the runtime's shared-memory driver "Z8BusShm2"): the
// counter as element 0 of the DINT area, the blink as element 0 of the BOOL
// area. The sizes are the areas' own, as Ardello makes them, so that either
// finds the other's area whichever starts first.
constexpr const char* kDintArea = "Local\\XN4_CORVANE_DINT";
constexpr uint32_t kDintAreaBytes = 4000;
constexpr uint32_t kCounterElement = 0;
constexpr const char* kBoolArea = "Local\\XN4_CORVANE_BOOL";
constexpr uint32_t kBoolAreaBytes = 1000;
constexpr uint32_t kBlinkElement = 0;

// The axis: axis 0 of card 0 (slave 1 of the card's network), moved
// between kPositionA and kPositionB at kAxisVelocity (units, units/s).
constexpr uint16_t kCard = 0;
constexpr uint16_t kAxis = 0;
constexpr uint16_t kAxisSlave = 1;
constexpr double kPositionA = 0.0;
constexpr double kPositionB = 100.0;
constexpr double kAxisVelocity = 50.0;

// Variable indices of the sample (DINT and BOOL tables).
enum SampleDint : uint16_t {
  kCounter = 1, kOne = 2, kPort = 3, kClients = 4, kToggles = 5,
  // The axis part: where its axis reference and axis list lie in the
  // structured area, the blocks' ErrorIDs, the master's third task value.
  kAxisRef, kAxisList, kMasterId, kAssignId, kPowerId, kMoveId, kPositionId, kStatusId, kTaskValue3,
  kResetId,
};
enum SampleBool : uint16_t {
  kTimerIn = 1, kTimerQ = 2, kBlink = 3, kServe = 4, kServing = 5,
  // The axis part runs while kAxisOn is 1 (it starts at 1).
  kAxisOn, kMasterUp, kMasterBusy, kMasterError, kAssigned, kAssignBusy, kAssignError,
  kPowered, kPowerValid, kPowerError,
  kMoveGo, kMoveDone, kMoveBusy, kMoveActive, kMoveAborted, kMoveError, kTowardsB,
  kPositionValid, kPositionBusy, kPositionError, kStatusValid, kStatusBusy, kStatusError,
  // The axis state as MC_READSTATUS_I shows it, one BOOL each.
  kErrorStop, kDisabled, kStopping, kHoming, kStandstill, kDiscreteMotion, kContinuousMotion,
  kSynchronizedMotion,
  // USINT constants and scratch flags.
  kAxisCount, kZero8, kNotDone, kNotFailed,
  // The error reset of the axis: it runs while the axis is in ErrorStop.
  kResetGo, kResetDone, kResetBusy, kResetError, kResetOver,
  kBoolCount = kResetOver,
};
// UINT: the card number and a zero; LREAL: the two positions, the
// velocity, the move's target and the axis's actual position.
enum SampleUint : uint16_t { kCardNumber = 1, kZero16 = 2 };
enum SampleLreal : uint16_t { kPositionAVar = 1, kPositionBVar, kVelocityVar, kTarget, kPosition };

// The runtime's configuration file.
constexpr const char* kConfigFile = "CorvaneConfig.dat";
// The simulated slot rack the sample's output module sits in; the runtime
// finds it through CORVANE_SLOT_RACK.
constexpr const char* kRackFile = "sample_rack.txt";
// Its text.
std::string SampleRack();
// The machine file of the virtual master card the sample's axis runs on;
// the runtime finds it through CORVANE_CARD_CONFIG.
constexpr const char* kCardFile = "sample_card.txt";
constexpr const char* kCardEnv = "CORVANE_CARD_CONFIG";
// Its text: one master card.
std::string SampleCard();

// The sample's code image for task 1 (its cycle 10 ms).
z8test::CodeBuilder SampleApplication();

// Writes the sample as task 1's code file "z8_1.cod" into `folder` and,
// when the folder holds no configuration, one that cold starts it
// (`configWritten`), and the rack and card files when there are none.
// Answers "" when written, or why not (then nothing was written). Never
// writes over an existing code file, configuration, rack or card file: a
// user's own stay as they are; nor beside another task's code file (a
// user's application of that task).
std::string WriteSample(const std::string& folder, bool* configWritten);

}  // namespace sample
