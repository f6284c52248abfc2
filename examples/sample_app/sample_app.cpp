#include "sample_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "registry_builder.h"
#include "slot_io_items.h"
#include "vm_sections.h"
#include "z8/database.h"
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
                   kReadPositionClass = 104, kReadStatusClass = 105, kResetClass = 106;
constexpr uint16_t kInitMaster = 3, kAssign = 4, kPower = 5, kMove = 6, kReadPosition = 7, kReadStatus = 8,
                   kReset = 9;
// Where the axis reference {card, axis} and the axis list {slave, axis,
// sub-axis} lie in the structured area.
constexpr uint32_t kAxisRefOffset = 0, kAxisListOffset = 4, kStructBytes = 16;

// TIME variables: the blink's preset and the timer's elapsed time.
constexpr uint16_t kPreset = 1, kElapsed = 2;

// Shm2 group mode, variable classes and direction, as the driver numbers them.
constexpr uint8_t kShm2LinkOrCreate = 0;
constexpr uint8_t kShm2Signed = 0, kShm2Unsigned = 1;
constexpr uint8_t kShm2IntoArea = 1;

}  // namespace

CodeBuilder SampleApplication() {
  CodeBuilder b = MinimalApp();
  b.appName("SAMPLE").cycleTime(10000).appExec(1, 0);
  b.table(kCount8, kBoolCount).init8(kServe, 1).init8(kAxisOn, 1).init8(kAxisCount, 1);
  b.table(kCount16, kZero16).init16(kCardNumber, kCard);
  b.table(kCount32, kResetId).init32(kOne, 1).init32(kPort, kModbusPort);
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
                   {kReadStatusClass, 1, "MC_READSTATUS_I"},
                   {kResetClass, 1, "MC_RESET_I"}});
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
                   {0, kReadStatusClass, 0},
                   {0, kResetClass, 0}});
  SetInstanceNames(b, {"BLINK", "SLAVE", "MASTER", "ASSIGN", "POWER", "MOVE", "POSITION", "STATUS", "RESET"});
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
  // The blink on output 0 of the slot's module, and the counter and the
  // blink into the HMI exchange areas (each area linked, or made when no
  // monitor made it first; under its mutex), written every cycle.
  SetDrivers(b, {{"RUVE_TEVRIN",
                  {ConfigItem(0x1010), GroupItem(), Board(kOutputSlot + 1, 0x27100000),
                   Channel(Z8TC_BOOL, kBlink, 256 + 0)}},
                 {"Z8BusShm2",
                  {ConfigItem(0x1000), Shm2GroupItem(kDintArea, kDintAreaBytes, kShm2LinkOrCreate, 1), SubgroupItem(),
                   Shm2VariableItem(Z8TC_DINT, kCounter, kCounterElement * 4, 4, kShm2Signed, kShm2IntoArea),
                   Shm2GroupItem(kBoolArea, kBoolAreaBytes, kShm2LinkOrCreate, 1), SubgroupItem(),
                   Shm2VariableItem(Z8TC_BOOL, kBlink, kBlinkElement, 1, kShm2Unsigned, kShm2IntoArea)}}});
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
      // powered (below); each waits for the step before.
      kCallBlock, kInitMaster, 9, kCardNumber, kAxisOn, kZero16, kZero8, kTaskValue3,
      kMasterUp, kMasterBusy, kMasterError, kMasterId,
      kCallBlock, kAssign, 9, kCardNumber, kMasterUp, kAxisCount, kAxisList, 1,
      kAssigned, kAssignBusy, kAssignError, kAssignId,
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
      // The power after the move: a drive that dropped out (its power
      // lost) is seen by the move, which ends in error and starts again,
      // before the power stage is switched on again.
      kSkipIfNot, kMasterUp, 18,                                       // IF MasterUp THEN (it reads the card)
      kCallBlock, kPower, 6, kAxisRef, kAssigned, kPowered, kPowerValid, kPowerError, kPowerId,
      // The actual position and the axis state, for any monitor.
      kCallBlock, kReadPosition, 8, kAxisRef, kAssigned, kZero8, kPositionValid, kPositionBusy, kPositionError,
      kPositionId, kPosition,
      kCallBlock, kReadStatus, 14, kAxisRef, kAssigned, kStatusValid, kStatusBusy, kStatusError, kStatusId,
      kErrorStop, kDisabled, kStopping, kHoming, kStandstill, kDiscreteMotion, kContinuousMotion,
      kSynchronizedMotion,
      // An error stop (a drive fault, a following error) is reset, again
      // while the axis stays in it: Go := ErrorStop AND NOT Done AND NOT Error.
      kNotBool, kResetOver, kResetDone,
      kAndBool, kResetGo, kErrorStop, kResetOver,
      kNotBool, kResetOver, kResetError,
      kAndBool, kResetGo, kResetGo, kResetOver,
      kCallBlock, kReset, 6, kAxisRef, kResetGo, kResetDone, kResetBusy, kResetError, kResetId,
      kReturn,
  });
  return b;
}

namespace {

// A file of its own to write `path`'s bytes into before they get their
// name: a file without a name where the file system gives one (a writer
// stopped midway leaves nothing behind), else a name no other writer uses
// (a half file left by a stopped writer is in no one's way). *tmp is its
// name, "" when it has none.
int OpenUnnamed(const std::string& path, std::string* tmp) {
  std::string folder = path.substr(0, path.rfind('/') + 1);
  // Such a file gets its name through /proc: without it, a named one.
  int fd = -1;
  if (::access("/proc/self/fd", X_OK) == 0) fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
  if (fd >= 0) {
    tmp->clear();
    return fd;
  }
  std::vector<char> name(path.begin(), path.end());
  for (char c : std::string(".new.XXXXXX")) name.push_back(c);
  name.push_back('\0');
  fd = ::mkstemp(name.data());
  if (fd >= 0) ::fchmod(fd, 0644);
  *tmp = name.data();
  return fd;
}

// Writes `bytes` to a new file `path` (never over one): "" or why not.
std::string WriteNew(const std::string& path, const Bytes& bytes) {
  std::string tmp;
  int fd = OpenUnnamed(path, &tmp);
  if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
  auto fail = [&](const std::string& what, int error) {
    ::close(fd);
    if (!tmp.empty()) ::unlink(tmp.c_str());
    return "cannot write " + what + ": " + std::strerror(error);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(path, n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(path, errno);
  // A hard link fails when the name exists: a file made meanwhile is kept.
  int linked = tmp.empty() ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), AT_FDCWD,
                                      path.c_str(), AT_SYMLINK_FOLLOW)
                           : ::link(tmp.c_str(), path.c_str());
  if (linked != 0) return fail(path, errno);
  ::close(fd);
  if (!tmp.empty()) ::unlink(tmp.c_str());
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
  // Another task's code file is a user's application too: the sample in
  // task 1 beside it would write the slot output, the Modbus slave's port
  // and the HMI exchange areas that the user's application may use.
  for (unsigned task = 2; task <= Z8_MAX_TASKS; ++task) {
    const std::string other = folder + "/z8_" + std::to_string(task) + ".cod";
    if (Exists(other)) return other + " exists: the sample is not written beside a user's own application";
  }
  if (::access(folder.c_str(), W_OK) != 0) return "the folder " + folder + " is not writable: " + std::strerror(errno);
  // A configuration or rack of the user's stays as it is, start mode included.
  struct File {
    std::string path;
    Bytes bytes;
  };
  std::vector<File> files;
  // Download port 1100, four tasks, cold start.
  if (!Exists(config)) files.push_back({config, {0x4C, 0x04, 0x04, 0x00, 0x01}});
  for (const auto& [path, text] : {std::pair{rack, SampleRack()}, std::pair{card, SampleCard()}}) {
    if (!Exists(path)) files.push_back({path, Bytes(text.begin(), text.end())});
  }
  // The code file last: while it is missing the next run writes the sample
  // again, so a writer stopped before its end leaves no sample without its
  // configuration or machine files.
  files.push_back({code, SampleApplication().build()});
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
