// The device blocks: the card's own digital inputs and outputs, its serial
// number, the command time-out and the heartbeat, a slave's M8R40 module
// value, and the pin check XN4_TEST_GET. Every card number here is an input
// of its own.
#include <cstring>

#include "block_table.h"
#include "exec_frame.h"
#include "pins.h"
#include "zorvex/device_info.h"
#include "zorvex/onboard.h"
#include "zorvex/slave_services.h"
#include "zorvex/zorvex.h"

namespace ostrel {
namespace {

// Set by SettingCycle when it refuses its own inputs; the other nonzero ErrorID values here are
// results of the device calls, passed on unchanged.
constexpr int32_t kErrDeviceValue = -2021;
constexpr uint32_t kMinCmdTimeoutMs = 5;
constexpr uint32_t kMinHeartbeatInterval = 100;

// A device read that fails is tried once more after opening the card (a
// program may run the block before anything opened it).
template <class Read>
int32_t ReadOpening(uint16_t card, Read read) {
  int32_t r = read();
  if (r == 0) return 0;
  // The result of opening is not looked at. The second read decides, and its code is the one the
  // block reports.
  ECAT_OpenDevice(card);
  return read();
}

// ---- EM_READLOCALDIALL_I ----

struct ReadDiInstance {
  uint32_t word;
};
OSTREL_INSTANCE_OF(ReadDiInstance, kEmReadLocalDiAll);

enum ReadDiPin { kDiCard = 0, kDiEnable, kDiValid, kDiBusy, kDiError, kDiErrorId, kDiOut };

void ReadDiCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<ReadDiInstance> inst(data);
  // A reference into the copy that inst holds: the destructor of inst writes that copy back to the
  // instance data on return, so changes made to a separate copy would be lost.
  ReadDiInstance& s = inst.s;
  uint8_t valid = 0, busy = 0, error = 0;
  int32_t errorId = 0;
  // Cleared before Enable is looked at, so a disabled cycle or a failed read shows 0 and not the
  // inputs of an earlier cycle.
  s.word = 0;
  if (p.U8(kDiEnable)) {
    // Busy follows Enable and not a pending request: the read ends within this call, so Busy
    // stands together with either Valid or Error.
    busy = 1;
    uint16_t card = p.U16(kDiCard);
    uint32_t word = 0;
    int32_t r = ReadOpening(card, [&] { return ECAT_GetDeviceDI(card, &word); });
    if (r == 0) {
      s.word = word;
      valid = 1;
    } else {
      error = 1;
      errorId = r;
    }
  }
  p.SetU8(kDiValid, valid);
  p.SetU8(kDiBusy, busy);
  p.SetU8(kDiError, error);
  p.SetI32(kDiErrorId, errorId);
  // The block has one DI pin: the inputs are written to it in turn, so it
  // ends holding input 15.
  p.SetU8(kDiOut, (s.word >> 15) & 1);
}

// ---- EM_WRITELOCALDOALL_I ----

struct WriteDoInstance {
  // Result of the last write. It outlives a disabled cycle but is not shown then, because ErrorID
  // is taken from a local that starts at 0.
  int32_t lastResult;
};
OSTREL_INSTANCE_OF(WriteDoInstance, kEmWriteLocalDoAll);

// The twelve output values take pins 2 to 13, from kDo0 on, which is why kDoDone is set to 14 by
// hand. A change of kDoCount has to move it too.
enum WriteDoPin { kDoCard = 0, kDoEnable, kDo0, kDoDone = 14, kDoBusy, kDoError, kDoErrorId };
constexpr int kDoCount = 12;

void WriteDoCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<WriteDoInstance> inst(data);
  WriteDoInstance& s = inst.s;
  uint8_t done = 0, busy = 0, error = 0;
  int32_t errorId = 0;
  // The outputs are sent again in every enabled cycle. With Enable off no call is made, so
  // dropping Enable does not send an all-off mask.
  if (p.U8(kDoEnable)) {
    busy = 1;
    uint32_t mask = 0;
    for (int i = 0; i < kDoCount; ++i) {
      // Pin kDo0 + i gives bit i: with only the first and fourth inputs on, the mask is 1 + 8 = 9.
      if (p.U8(kDo0 + i)) mask |= 1u << i;
    }
    s.lastResult = ECAT_SetDeviceDO(p.U8(kDoCard), mask);
    if (s.lastResult == 0) {
      done = 1;
    } else {
      error = 1;
      errorId = s.lastResult;
    }
  }
  p.SetU8(kDoDone, done);
  p.SetU8(kDoBusy, busy);
  p.SetU8(kDoError, error);
  p.SetI32(kDoErrorId, errorId);
}

// ---- EM_READSERIALNO_I ----

struct SerialInstance {
  // Remembers that this Execute has had its read; cleared only in a cycle with Execute off.
  uint8_t ran;
  uint8_t done;
  uint8_t error;
  int32_t errorId;
  uint32_t serial[2];
};
OSTREL_INSTANCE_OF(SerialInstance, kEmReadSerialNo);

enum SerialPin { kSnCard = 0, kSnExecute, kSnSerial, kSnDone, kSnError, kSnErrorId };

void SerialCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<SerialInstance> inst(data);
  SerialInstance& s = inst.s;
  if (p.U8(kSnExecute)) {
    if (!s.ran) {
      // Set before the read and whatever its result, so a failed read is not repeated in each
      // cycle while Execute stays on. A new attempt needs Execute off for a cycle.
      s.ran = 1;
      uint16_t card = p.U16(kSnCard);
      uint32_t serial[2] = {};
      int32_t r = ReadOpening(card, [&] { return ECAT_GetDeviceSerialNo(card, serial); });
      if (r == 0) {
        std::memcpy(s.serial, serial, sizeof serial);
        s.done = 1;
      } else {
        std::memset(s.serial, 0, sizeof s.serial);
        s.error = 1;
        s.errorId = r;
      }
      // The serial pin is written only in the cycle that reads, with zeros after a failure. Later
      // cycles leave it alone, also once Execute is off, and a null from Struct skips the copy.
      if (uint8_t* out = p.Struct(kSnSerial, 8)) std::memcpy(out, s.serial, 8);
    }
  } else {
    s.ran = s.done = s.error = 0;
    s.errorId = 0;
  }
  // Written from the instance in every cycle, so Done or Error holds as long as Execute does.
  p.SetU8(kSnDone, s.done);
  p.SetU8(kSnError, s.error);
  p.SetI32(kSnErrorId, s.errorId);
}

// ---- EM_WRITECMDTIMEOUT_I, EM_HEARTBEAT_I ----

struct SettingInstance {
  // FbExecuteCycle and FbFail work on prevExecute, idle and out by these names. The status field
  // matters to the heartbeat alone; the time-out block leaves it 0.
  uint8_t prevExecute;
  uint8_t idle;
  uint8_t status;
  uint16_t card;
  uint32_t value;
  FbOutputs out;
};
OSTREL_INSTANCE_OF(SettingInstance, kEmWriteCmdTimeout);
OSTREL_INSTANCE_OF(SettingInstance, kEmHeartbeat);

// One setting on the rising edge of Execute: a card above 15 or a value
// below `minimum` is refused before anything is sent.
template <class Send>
void SettingCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args, int valuePin, int statusPin,
                  uint32_t minimum, Send send) {
  Pins p(db, args);
  Instance<SettingInstance> inst(data);
  SettingInstance& s = inst.s;
  // The send ends inside the start step, so Busy is never set and the poll step is empty. Done or
  // Error then holds while Execute is on and is cleared in the first cycle with it off. If Execute
  // is on for one cycle only, the result shows for that one cycle.
  FbExecuteCycle(
      s, p.U8(1) != 0,
      [&] {
        s.card = p.U16(0);
        s.value = p.U32(valuePin);
        s.status = statusPin >= 0 ? p.U8(statusPin) : 0;
        // Both limits are inclusive on the good side: for the time-out, card 15 with value 5 is
        // sent, while card 16 or value 4 fails with kErrDeviceValue.
        if (s.card >= 16 || s.value < minimum) return FbFail(s, kErrDeviceValue);
        int32_t r = send(s);
        if (r != 0) return FbFail(s, r);
        s.out = FbShow(1, 0, 0);
      },
      [] {});
  // The outputs follow the value pin directly. The time-out, with its value at pin 2, has Done 3,
  // Busy 4, Error 5 and ErrorID 6; the heartbeat, with its value at pin 3, has each one higher.
  // Neither has an Active or Aborted pin.
  int first = valuePin + 1;
  WriteOutputs(p, OutputPins{static_cast<int8_t>(first), static_cast<int8_t>(first + 1), -1, -1,
                             static_cast<int8_t>(first + 2), static_cast<int8_t>(first + 3)},
               s.out);
}

int32_t SendCmdTimeout(const SettingInstance& s) {
  return ECAT_SetDeviceCmdDataTimeOut(s.card, static_cast<int32_t>(s.value));
}

int32_t SendHeartbeat(const SettingInstance& s) {
  int32_t r = ECAT_SetHeartBeat(s.card, static_cast<int32_t>(s.value));
  // The status is sent only after the interval was accepted. If this second call fails, the block
  // reports its code although the interval has already been sent.
  return r != 0 ? r : ECAT_SetHeartBeatStatus(s.card, s.status);
}

// ---- ECAT_READ_M8R40 ----

struct ModuleInstance {
  uint8_t bits;
  uint8_t spare;
  int32_t value1;
  int32_t value2;
};
// Checked by hand because OSTREL_INSTANCE_OF looks its row up in kBlocks by index, and this block
// uses a row of its own. There is no idle flag to check.
static_assert(sizeof(ModuleInstance) <= kReadM8R40Row.instanceBytes);

enum ModulePin {
  kMdCard = 0, kMdSlave, kMdEnable, kMdChannel,
  kMdBit2, kMdBit0, kMdBit1, kMdBit3, kMdValue1, kMdValue2, kMdValid, kMdBusy, kMdError, kMdErrorId
};

void ModuleCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<ModuleInstance> inst(data);
  ModuleInstance& s = inst.s;
  // Nothing carries over from one cycle to the next: the value pins show 0 when the block is
  // disabled or the read fails.
  s = ModuleInstance{};
  uint8_t valid = 0, error = 0;
  int32_t errorId = 0;
  if (p.U8(kMdEnable)) {
    // Read into a local and taken over as a whole on success, so anything a failed call may have
    // filled in does not reach the pins.
    ModuleInstance read{};
    int32_t r = ECAT_Get_M8R40(p.U16(kMdCard), p.U16(kMdSlave), p.U16(kMdChannel), &read.bits, &read.spare,
                               &read.value1, &read.value2);
    if (r == 0) {
      s = read;
      valid = 1;
    } else {
      error = 1;
      errorId = r;
    }
  }
  // The module's bits are shown in the order of its pins: 2, 0, 1, 3.
  p.SetU8(kMdBit2, (s.bits >> 2) & 1);
  p.SetU8(kMdBit0, s.bits & 1);
  p.SetU8(kMdBit1, (s.bits >> 1) & 1);
  p.SetU8(kMdBit3, (s.bits >> 3) & 1);
  p.SetI32(kMdValue1, s.value1);
  p.SetI32(kMdValue2, s.value2);
  p.SetU8(kMdValid, valid);
  p.SetU8(kMdBusy, 0);
  p.SetU8(kMdError, error);
  p.SetI32(kMdErrorId, errorId);
}

// ---- XN4_TEST_GET ----

struct PinCheckInstance {
  // A running total over cycles; nothing in the cycle resets it.
  int32_t mismatches;
};
OSTREL_INSTANCE_OF(PinCheckInstance, kXn4TestGet);

void PinCheckCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<PinCheckInstance> inst(data);
  PinCheckInstance& s = inst.s;
  bool on = p.U8(1) != 0;
  uint8_t flag = on ? 1 : 0;
  // Both are whole numbers that a double holds exactly, so the value read back can be compared
  // with ==.
  double value = on ? 666666666.0 : 333333333.0;
  for (int pin = 2; pin <= 4; ++pin) p.SetU8(pin, flag);
  p.SetF64(6, value);
  // The pins are read back only after all four were written, and compared with what was put in.
  bool same = p.U8(2) == flag && p.U8(3) == flag && p.U8(4) == flag && p.F64(6) == value;
  // Counts cycles and not pins: three wrong pins in one cycle still add 1.
  if (!same) s.mismatches += 1;
  p.SetI32(5, s.mismatches);
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t EM_READLOCALDIALL_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                           const uint16_t* args) {
  return Handle(kEmReadLocalDiAll, command, db, cls, inst, args, [&] { ReadDiCycle(db, inst, args); });
}

OSTREL_EXPORT uint32_t EM_WRITELOCALDOALL_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                            const uint16_t* args) {
  return Handle(kEmWriteLocalDoAll, command, db, cls, inst, args, [&] { WriteDoCycle(db, inst, args); });
}

OSTREL_EXPORT uint32_t EM_READSERIALNO_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                         const uint16_t* args) {
  return Handle(kEmReadSerialNo, command, db, cls, inst, args, [&] { SerialCycle(db, inst, args); });
}

OSTREL_EXPORT uint32_t EM_WRITECMDTIMEOUT_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                            const uint16_t* args) {
  // The value is at pin 2, and -1 says that there is no status pin.
  return Handle(kEmWriteCmdTimeout, command, db, cls, inst, args,
                [&] { SettingCycle(db, inst, args, 2, -1, kMinCmdTimeoutMs, SendCmdTimeout); });
}

OSTREL_EXPORT uint32_t EM_HEARTBEAT_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                      const uint16_t* args) {
  // The value pin comes before the status pin in this call: value at 3, status at 2.
  return Handle(kEmHeartbeat, command, db, cls, inst, args,
                [&] { SettingCycle(db, inst, args, 3, 2, kMinHeartbeatInterval, SendHeartbeat); });
}

OSTREL_EXPORT uint32_t ECAT_READ_M8R40(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                       const uint16_t* args) {
  // Passes the row itself where the other blocks pass an index, which picks the overload of Handle
  // that does not look in kBlocks.
  return Handle(kReadM8R40Row, command, db, cls, inst, args, [&] { ModuleCycle(db, inst, args); });
}

OSTREL_EXPORT uint32_t XN4_TEST_GET(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                    const uint16_t* args) {
  return Handle(kXn4TestGet, command, db, cls, inst, args, [&] { PinCheckCycle(db, inst, args); });
}
