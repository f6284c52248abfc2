#include "sample_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <vector>

#include "registry_builder.h"
#include "slot_io_items.h"
#include "vm_sections.h"
#include "z8/modbus_client.h"
#include "z8/z8plugin.h"

namespace sample {

using namespace z8test;

namespace {

// Instruction words, named for reading the program below.
constexpr uint16_t kAddDint = 8;     // a := b + c
constexpr uint16_t kNotBool = 3;     // a := NOT b
constexpr uint16_t kXorBool = 43;    // a := b XOR c
constexpr uint16_t kAndBool = 42;    // a := b AND c
constexpr uint16_t kMoveLreal = 311; // a := b
constexpr uint16_t kSkipIfNot = 66;  // condition, bytes to skip when FALSE
constexpr uint16_t kCallBlock = 287; // instance, word count, arguments
constexpr uint16_t kReturn = 68;

// Block classes of the built-in library, numbered as the library numbers them.
constexpr uint16_t kTonClass = 9;
constexpr uint16_t kSlaveTcpClass = 53;
constexpr uint16_t kTon = 1, kSlave = 2;  // instances
// The motion blocks of the plug-in "Fb_Ostrel", numbered by this code.
constexpr uint16_t kInitMasterClass = 100, kAssignClass = 101, kPowerClass = 102, kMoveClass = 103,
                   kReadPositionClass = 104, kReadStatusClass = 105;
constexpr uint16_t kInitMaster = 3, kAssign = 4, kPower = 5, kMove = 6, kReadPosition = 7, kReadStatus = 8;
// Where the axis reference {card, axis} and the axis list {slave, axis,
// sub-axis} lie in the structured area.
constexpr uint32_t kAxisRefOffset = 0, kAxisListOffset = 4, kStructBytes = 16;

// TIME variables: the blink's preset and the timer's elapsed time.
constexpr uint16_t kPreset = 1, kElapsed = 2;

}  // namespace

CodeBuilder SampleApplication() {
  CodeBuilder b = MinimalApp();
  b.appName("SAMPLE").cycleTime(10000).appExec(1, 0);
  b.table(kCount8, kBoolCount).init8(kServe, 1).init8(kAxisOn, 1).init8(kAxisCount, 1);
  b.table(kCount16, kZero16).init16(kCardNumber, kCard);
  b.table(kCount32, kTaskValue3).init32(kOne, 1).init32(kPort, kModbusPort);
  b.init32(kAxisRef, kAxisRefOffset).init32(kAxisList, kAxisListOffset);
  b.table(kCount64, kPosition).initLreal(kPositionAVar, kPositionA).initLreal(kPositionBVar, kPositionB);
  b.initLreal(kVelocityVar, kAxisVelocity).initLreal(kTarget, kPositionA);
  b.table(kCountTime, 2).initTime(kPreset, kBlinkMs);
  SetClassList(b, {{kTonClass, 1, "TON"},
                   {kSlaveTcpClass, 0, "MBSLAVETCP"},
                   {kInitMasterClass, 1, "EM_INITMASTER_I"},
                   {kAssignClass, 1, "MCV_AXISASSIGN_"},
                   {kPowerClass, 1, "MC_POWER_I"},
                   {kMoveClass, 1, "MC_MOVEABSOLUTE"},
                   {kReadPositionClass, 1, "MC_READACTUALPO"},
                   {kReadStatusClass, 1, "MC_READSTATUS_I"}});
  // Names of 16 characters and more come whole from the long-name section.
  SetLongNames(b, {{1, kAssignClass, "MCV_AXISASSIGN_I"},
                   {1, kMoveClass, "MC_MOVEABSOLUTE_I"},
                   {1, kReadPositionClass, "MC_READACTUALPOSITION_I"}});
  SetInstances(b, {{1, kTonClass, 0},
                   {1, kSlaveTcpClass, 0},
                   {0, kInitMasterClass, 0},
                   {0, kAssignClass, 0},
                   {0, kPowerClass, 0},
                   {0, kMoveClass, 0},
                   {0, kReadPositionClass, 0},
                   {0, kReadStatusClass, 0}});
  SetInstanceNames(b, {"BLINK", "SLAVE", "MASTER", "ASSIGN", "POWER", "MOVE", "POSITION", "STATUS"});
  // The axis reference and the one-axis list the blocks read.
  Bytes axisRef, axisList;
  Put16(axisRef, kCard);
  Put16(axisRef, kAxis);
  Put16(axisList, kAxisSlave);
  Put16(axisList, kAxis);
  Put16(axisList, 0);
  b.extSection(9, StructSection(kStructBytes, 0, {{kAxisRefOffset, axisRef}, {kAxisListOffset, axisList}}));
  // The slave "SAMPLE": holding registers 0-9, the variables behind them.
  b.extSection(2, ModbusListBuilder()
                      .connection(1, kModbusUnit, Z8MBC_SLAVE, "SAMPLE")
                      .request(1, 1, 0, 0, 3, 0, kRegisters, 2 * kRegisters)
                      .item(1, kCounterRegister, 2, 0xFFFF, Z8TC_DINT, kCounter, 0)
                      .item(1, kBlinkRegister, 0, 0xFFFF, Z8TC_BOOL, kBlink, 0)
                      .item(1, kTogglesRegister, 2, 0xFFFF, Z8TC_DINT, kToggles, 0)
                      .build());
  // The blink on output 0 of the slot's module, written every cycle.
  SetDrivers(b, {{"RUVE_TEVRIN",
                  {ConfigItem(0x1010), GroupItem(), Board(kOutputSlot + 1, 0x27100000),
                   Channel(Z8TC_BOOL, kBlink, 256 + 0)}}});
  // The counter and the blink for any consumer of task 1's event server.
  b.extSection(4, ProducedVariableList({{Z8TC_DINT, kCounter, kCounterId}, {Z8TC_BOOL, kBlink, kBlinkId}}));
  b.program({
      kAddDint, kCounter, kCounter, kOne,                              // Counter := Counter + 1
      kNotBool, kTimerIn, kTimerQ,                                     // the timer restarts itself
      kCallBlock, kTon, 4, kTimerIn, kPreset, kTimerQ, kElapsed,       // TON(IN, PT, Q, ET)
      kXorBool, kBlink, kBlink, kTimerQ,                               // Blink changes each time it ends
      kSkipIfNot, kTimerQ, 8,                                          // IF Q THEN
      kAddDint, kToggles, kToggles, kOne,                              //   Toggles := Toggles + 1
      kCallBlock, kSlave, 4, kServe, kPort, kServing, kClients,        // MBSLAVETCP(EN, PORT, OPEN, CLIENTS)
      // The axis: the card's master brought up, the axis assigned, then
      // powered; each waits for the step before.
      kCallBlock, kInitMaster, 9, kCardNumber, kAxisOn, kZero16, kZero8, kTaskValue3,
      kMasterUp, kMasterBusy, kMasterError, kMasterId,
      kCallBlock, kAssign, 9, kCardNumber, kMasterUp, kAxisCount, kAxisList, 1,
      kAssigned, kAssignBusy, kAssignError, kAssignId,
      kSkipIfNot, kMasterUp, 18,                                       // IF MasterUp THEN (it reads the card)
      kCallBlock, kPower, 6, kAxisRef, kAssigned, kPowered, kPowerValid, kPowerError, kPowerId,
      // Back and forth: each move done turns the target round, and Execute
      // falls for a cycle so that the next move starts on its rise.
      kMoveLreal, kTarget, kPositionAVar,                              // Target := A
      kSkipIfNot, kTowardsB, 6,                                        // IF TowardsB THEN
      kMoveLreal, kTarget, kPositionBVar,                              //   Target := B
      kCallBlock, kMove, 13, kAxisRef, kMoveGo, kTarget, kVelocityVar, kZero16, kZero8, kZero8,
      kMoveDone, kMoveBusy, kMoveActive, kMoveAborted, kMoveError, kMoveId,
      kSkipIfNot, kMoveDone, 6,                                        // IF Done THEN
      kNotBool, kTowardsB, kTowardsB,                                  //   TowardsB := NOT TowardsB
      kNotBool, kNotDone, kMoveDone,                                   // Go := Powered AND NOT Done
      kAndBool, kMoveGo, kPowered, kNotDone,                           //       AND NOT Error
      kNotBool, kNotFailed, kMoveError,
      kAndBool, kMoveGo, kMoveGo, kNotFailed,
      // The actual position and the axis state, for any monitor.
      kCallBlock, kReadPosition, 8, kAxisRef, kAssigned, kZero8, kPositionValid, kPositionBusy, kPositionError,
      kPositionId, kPosition,
      kCallBlock, kReadStatus, 14, kAxisRef, kAssigned, kStatusValid, kStatusBusy, kStatusError, kStatusId,
      kErrorStop, kDisabled, kStopping, kHoming, kStandstill, kDiscreteMotion, kContinuousMotion,
      kSynchronizedMotion,
      kReturn,
  });
  return b;
}

namespace {

// Writes `bytes` to a new file `path` (never over one): "" or why not.
std::string WriteNew(const std::string& path, const Bytes& bytes) {
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return "cannot write " + tmp + ": " + std::strerror(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::string why = std::strerror(n < 0 ? errno : ENOSPC);
      ::close(fd);
      ::unlink(tmp.c_str());
      return "cannot write " + tmp + ": " + why;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return "cannot write " + tmp + ": " + std::strerror(errno);
  }
  // A hard link fails when the name exists: a file made meanwhile is kept.
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return "cannot write " + path + ": " + why;
  }
  ::unlink(tmp.c_str());
  return "";
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string SampleRack() {
  return "# The sample's slot rack: a digital output module in the first slot.\n"
         "count = 1\n"
         "slot " + std::to_string(kOutputSlot) + " = 2710\n";
}

std::string SampleCard() {
  return "# The sample's machine: one virtual master card, its axes moved by the sample.\n"
         "card bus=1 slot=0 switch=0\n";
}

std::string WriteSample(const std::string& folder, bool* configWritten) {
  const std::string code = folder + "/z8_1.cod";
  const std::string config = folder + "/" + kConfigFile;
  const std::string rack = folder + "/" + kRackFile;
  const std::string card = folder + "/" + kCardFile;
  *configWritten = false;
  if (Exists(code)) return code + " exists: the sample is not written over a user's own application";
  if (::access(folder.c_str(), W_OK) != 0) return "the folder " + folder + " is not writable: " + std::strerror(errno);
  // A configuration or rack of the user's stays as it is, start mode included.
  struct File {
    std::string path;
    Bytes bytes;
  };
  std::vector<File> files = {{code, SampleApplication().build()}};
  // Download port 1100, four tasks, cold start.
  if (!Exists(config)) files.push_back({config, {0x4C, 0x04, 0x04, 0x00, 0x01}});
  for (const auto& [path, text] : {std::pair{rack, SampleRack()}, std::pair{card, SampleCard()}}) {
    if (!Exists(path)) files.push_back({path, Bytes(text.begin(), text.end())});
  }
  for (size_t i = 0; i < files.size(); ++i) {
    std::string why = WriteNew(files[i].path, files[i].bytes);
    if (why.empty()) continue;
    // All or nothing: the files written before this one go again.
    while (i-- > 0) ::unlink(files[i].path.c_str());
    return why;
  }
  for (const File& f : files) *configWritten = *configWritten || f.path == config;
  return "";
}

}  // namespace sample
