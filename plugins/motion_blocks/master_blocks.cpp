// The master blocks: EM_INITMASTER_I brings the card's master into
// operation; EM_READSDO_I and EM_WRITESDO_I reach a slave's object
// dictionary without blocking a cycle; EM_READPDO_I and EM_WRITEPDO_I its
// process image. Every card number here is an input of its own, not an
// axis reference.
#include <chrono>
#include <cstring>

#include "block_table.h"
#include "card_driver/debug_output.h"
#include "device_class.h"
#include "exec_frame.h"
#include "pins.h"
#include "zorvex/motion.h"
#include "zorvex/network.h"
#include "zorvex/sdo_pdo.h"
#include "zorvex/zorvex.h"

namespace ostrel {
namespace {

constexpr int32_t kErrCardNumber = -1201;
constexpr int32_t kErrCardInUse = -2024;
constexpr int32_t kErrSdoSize = -2049;
constexpr int32_t kMasterPreOp = 2;
constexpr int32_t kMasterOp = 8;

uint32_t NowMs() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// ---- EM_INITMASTER_I ----

enum InitMasterPin { kImCard = 0, kImExecute, kImTask1, kImTask2, kImTask3, kImDone, kImBusy, kImError, kImErrorId };
constexpr OutputPins kInitMasterOut{kImDone, kImBusy, -1, -1, kImError, kImErrorId};

struct InitMasterInstance {
  uint16_t card;
  uint8_t prevExecute;
  uint16_t taskValue1;
  uint8_t taskValue2;
  uint32_t taskValue3;
  FbOutputs out;
  uint8_t idle;
  int32_t words[5];  // the operation task's state: error, running, word, master state, word
  int32_t lastResult;
  uint8_t opened;
  uint8_t stopped;
  uint8_t waitingForStart;
  uint8_t startSent;
  uint32_t failTick;
  uint8_t marked;  // this instance holds the card's in-use mark
};
OSTREL_INSTANCE_OF(InitMasterInstance, kEmInitMaster);
static_assert(DeviceClass::kBytes <= kBlocks[kEmInitMaster - 1].classBytes);

// A step's result: 0 done; -1201 ends the block in error; anything else
// leaves it busy, the step tried again next cycle.
bool StepFailed(InitMasterInstance& s, int32_t r) {
  s.lastResult = r;
  if (r == 0) return false;
  s.failTick = NowMs();
  if (r == kErrCardNumber) FbFail(s, r);
  return true;
}

void InitMasterRelease(InitMasterInstance& s, void* cls) {
  if (!s.marked || !cls || s.card >= kCards) return;
  DeviceClass(cls).Release(s.card);
  s.marked = 0;
}

void InitMasterStep(InitMasterInstance& s) {
  if (!s.opened) {
    if (!StepFailed(s, ECAT_OpenDevice(s.card))) s.opened = 1;
    return;
  }
  if (!s.stopped) {
    if (!StepFailed(s, ECAT_StopDeviceOpTask(s.card))) {
      s.stopped = 1;
      s.waitingForStart = 1;
    }
    return;
  }
  int32_t* w = s.words;
  if (StepFailed(s, ECAT_GetDeviceOpTaskState_PLC(s.card, &w[0], &w[1], &w[2], &w[3], &w[4]))) return;
  if (w[0] < 0) s.startSent = 0;
  if (w[3] == kMasterPreOp && !s.startSent) {
    if (!StepFailed(s, ECAT_StartDeviceOpTask_PLC(s.card, s.taskValue1, s.taskValue2, s.taskValue3))) {
      s.waitingForStart = 0;
      s.startSent = 1;
    }
  } else if (w[3] == kMasterOp && !s.waitingForStart) {
    s.out = FbShow(1, 0, 0);
  }
}

void InitMasterStart(const Pins& p, InitMasterInstance& s, void* cls) {
  s.card = p.U16(kImCard);
  s.taskValue1 = p.U16(kImTask1);
  s.taskValue2 = p.U8(kImTask2);
  s.taskValue3 = p.U32(kImTask3);
  s.opened = s.stopped = s.waitingForStart = s.startSent = 0;
  s.out = FbOutputs{};
  if (s.card >= kCards) return FbFail(s, kErrCardNumber);
  s.out = FbShow(0, 1, 0);
  if (!cls || !DeviceClass(cls).Claim(s.card)) return FbFail(s, kErrCardInUse);
  s.marked = 1;
  if (StepFailed(s, ECAT_OpenDevice(s.card))) return;
  s.opened = 1;
  if (StepFailed(s, ECAT_StopDeviceOpTask(s.card))) return;
  s.stopped = 1;
  s.waitingForStart = 1;
}

void InitMasterCycle(Z8STR_DBTABLE* db, void* cls, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<InitMasterInstance> inst(data);
  InitMasterInstance& s = inst.s;
  bool execute = p.U8(kImExecute) != 0;
  if (!execute && !s.idle) {
    // A start in progress is given up.
    s.out = FbOutputs{};
    s.idle = 1;
    InitMasterRelease(s, cls);
  } else if (!s.prevExecute && execute && !s.out.busy) {
    s.idle = 0;
    InitMasterStart(p, s, cls);
  } else if (execute && s.out.busy) {
    InitMasterStep(s);
  }
  s.prevExecute = execute ? 1 : 0;
  WriteOutputs(p, kInitMasterOut, s.out);
}

// Command 7: the operation task is stopped when this instance opened the
// card, and a mark it still holds is given back.
void InitMasterEnd(void* cls, void* data) {
  Instance<InitMasterInstance> inst(data);
  InitMasterInstance& s = inst.s;
  if (s.opened && s.card < kCards) ECAT_StopDeviceOpTask(s.card);
  InitMasterRelease(s, cls);
}

// Command 8: a mark this instance holds is made again in the class data
// the online change initialised.
void InitMasterRenumber(void* cls, void* data) {
  Instance<InitMasterInstance> inst(data);
  if (inst.s.marked && cls) DeviceClass(cls).Reclaim(inst.s.card);
}

// ---- EM_READSDO_I, EM_WRITESDO_I ----

enum SdoPin { kSdoCard = 0, kSdoSlave, kSdoExecute, kSdoIndex, kSdoSubIndex, kSdoSize };
// EM_READSDO_I: Timeout at 6, Data out at 7; EM_WRITESDO_I: Data in at 6, Timeout at 7.
constexpr int kReadSdoTimeout = 6, kReadSdoData = 7, kWriteSdoData = 6, kWriteSdoTimeout = 7;
constexpr OutputPins kSdoOut{8, 9, -1, -1, 10, 11};

struct SdoInstance {
  uint8_t prevExecute;
  uint8_t subIndex;
  uint16_t card;
  uint16_t slave;
  uint16_t index;
  uint16_t size;
  uint8_t pending;  // the card took the request; its state is polled
  uint8_t idle;
  uint32_t timeout;
  FbOutputs out;
  int32_t data;
  uint8_t marked;  // EM_WRITESDO_I: this instance holds the card's in-use mark
};
OSTREL_INSTANCE_OF(SdoInstance, kEmReadSdo);
OSTREL_INSTANCE_OF(SdoInstance, kEmWriteSdo);
static_assert(DeviceClass::kBytes <= kBlocks[kEmWriteSdo - 1].classBytes);

void SdoLatch(const Pins& p, SdoInstance& s, int timeoutPin) {
  s.card = p.U16(kSdoCard);
  s.slave = p.U16(kSdoSlave);
  s.index = p.U16(kSdoIndex);
  s.subIndex = p.U8(kSdoSubIndex);
  s.size = p.U16(kSdoSize);
  s.timeout = p.Time(timeoutPin);
  s.pending = 0;
  s.out = FbShow(0, 1, 0);
}

// A request's answer: 0 taken (its state is polled from now on), 1 sent
// again next cycle, negative the error path.
void SdoRequested(SdoInstance& s, int32_t r) {
  if (r < 0) return FbFail(s, r);
  s.pending = r == 0 ? 1 : 0;
}

void ReadSdoSend(SdoInstance& s) {
  SdoRequested(s, ECAT_SlaveNonBlockSdoRequestRead(s.card, s.slave, s.index, s.subIndex, s.timeout));
}

void ReadSdoPoll(SdoInstance& s) {
  if (!s.pending) return ReadSdoSend(s);
  uint32_t value = 0;
  int32_t r = ECAT_SlaveNonBlockSdoRequestReadState(s.card, s.slave, s.size, &value);
  if (r < 0) return FbFail(s, r);
  if (r == 0) {
    s.data = static_cast<int32_t>(value);
    s.out = FbShow(1, 0, 0);
  } else {
    s.data = 0;
  }
}

void ReadSdoCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<SdoInstance> inst(data);
  SdoInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kSdoExecute) != 0,
      [&] {
        s.data = 0;
        SdoLatch(p, s, kReadSdoTimeout);
        if (s.size > 4) return FbFail(s, kErrSdoSize);
        ReadSdoSend(s);
      },
      [&] { ReadSdoPoll(s); });
  p.SetI32(kReadSdoData, s.data);
  WriteOutputs(p, kSdoOut, s.out);
}

void WriteSdoSend(SdoInstance& s) {
  SdoRequested(s, ECAT_SlaveNonBlockSdoRequestWrite(s.card, s.slave, s.index, s.subIndex, s.size,
                                                    static_cast<uint32_t>(s.data), s.timeout));
}

void WriteSdoPoll(SdoInstance& s) {
  if (!s.pending) return WriteSdoSend(s);
  int32_t r = ECAT_SlaveNonBlockSdoRequestWriteState(s.card, s.slave, s.size);
  if (r < 0) return FbFail(s, r);
  if (r == 0) s.out = FbShow(1, 0, 0);
}

void WriteSdoRelease(SdoInstance& s, void* cls) {
  if (s.marked && cls && s.card < kCards) DeviceClass(cls).Release(s.card);
  s.marked = 0;
}

void WriteSdoCycle(Z8STR_DBTABLE* db, void* cls, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<SdoInstance> inst(data);
  SdoInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kSdoExecute) != 0,
      [&] {
        SdoLatch(p, s, kWriteSdoTimeout);
        s.data = p.I32(kWriteSdoData);
        if (s.card >= kCards) return FbFail(s, kErrCardNumber);
        if (!cls || !DeviceClass(cls).Claim(s.card)) return FbFail(s, kErrCardInUse);
        s.marked = 1;
        WriteSdoSend(s);
      },
      [&] { WriteSdoPoll(s); });
  // Done or failed: the card is free for the class's other instances.
  if (!s.out.busy) WriteSdoRelease(s, cls);
  WriteOutputs(p, kSdoOut, s.out);
}

// Command 7: an instance ended in the middle of a write (its task stopped,
// or an online change dropped it) gives its card back to the class's other
// instances.
void WriteSdoEnd(void* cls, void* data) {
  Instance<SdoInstance> inst(data);
  WriteSdoRelease(inst.s, cls);
}

// Command 8: a write in progress keeps its card across an online change.
void WriteSdoRenumber(void* cls, void* data) {
  Instance<SdoInstance> inst(data);
  if (inst.s.marked && cls) DeviceClass(cls).Reclaim(inst.s.card);
}

// ---- EM_READPDO_I, EM_WRITEPDO_I ----

enum PdoPin { kPdoCard = 0, kPdoSlave, kPdoGo, kPdoOffset, kPdoLength, kPdoData, kPdoCount };

struct ReadPdoInstance {
  uint8_t valid, busy, error;
  int32_t errorId;
};
OSTREL_INSTANCE_OF(ReadPdoInstance, kEmReadPdo);

struct WritePdoInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint16_t card;
  uint16_t slave;
  uint16_t offset;
  uint16_t length;
  FbOutputs out;
};
OSTREL_INSTANCE_OF(WritePdoInstance, kEmWritePdo);

// The byte array of a PDO block: `Length` cut to the array's count, and
// that count to the elements that lie inside their table.
PinSpan PdoBytes(const Pins& p) {
  PinSpan span = p.Array(kPdoData, 1, p.Count(kPdoCount), Z8T_VAR8);
  uint16_t length = p.U16(kPdoLength);
  if (length < span.count) span.count = length;
  return span;
}

void ReadPdoCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<ReadPdoInstance> inst(data);
  ReadPdoInstance& s = inst.s;
  s = ReadPdoInstance{};
  if (p.U8(kPdoGo)) {
    PinSpan bytes = PdoBytes(p);
    int32_t r = ECAT_GetSlaveTxPdoData_Ex(p.U16(kPdoCard), p.U16(kPdoSlave), p.U16(kPdoOffset),
                                          static_cast<uint16_t>(bytes.count), bytes.data);
    if (r == 0) {
      s.valid = 1;
    } else {
      s.error = 1;
      s.errorId = r;
    }
  }
  p.SetU8(7, s.valid);
  p.SetU8(8, s.busy);
  p.SetU8(9, s.error);
  p.SetI32(10, s.errorId);
}

void WritePdoCycle(Z8STR_DBTABLE* db, void* data, const uint16_t* args) {
  Pins p(db, args);
  Instance<WritePdoInstance> inst(data);
  WritePdoInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kPdoGo) != 0,
      [&] {
        s.card = p.U16(kPdoCard);
        s.slave = p.U16(kPdoSlave);
        s.offset = p.U16(kPdoOffset);
        PinSpan bytes = PdoBytes(p);
        s.length = static_cast<uint16_t>(bytes.count);
        int32_t r = ECAT_SetSlaveRxPdoData_Ex(s.card, s.slave, s.offset, s.length, bytes.data);
        if (r != 0) return FbFail(s, r);
        s.out = FbShow(1, 0, 0);
      },
      [] {});
  WriteOutputs(p, OutputPins{7, 8, -1, -1, 9, 10}, s.out);
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t EM_INITMASTER_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                       const uint16_t* args) {
  if (command == Z8FB_END_CLASS) {
    carddrv::OutputDebugText("---- EM_InitMaster Class Exit ---\n");
    return 0;
  }
  if (command == Z8FB_END_INSTANCE) {
    if (inst) InitMasterEnd(cls, inst);
    return 0;
  }
  if (command == Z8FB_RENUMBER) {
    if (inst) InitMasterRenumber(cls, inst);
    return 0;
  }
  return Handle(kEmInitMaster, command, db, cls, inst, args, [&] { InitMasterCycle(db, cls, inst, args); });
}

OSTREL_EXPORT uint32_t EM_READSDO_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                    const uint16_t* args) {
  return Handle(kEmReadSdo, command, db, cls, inst, args, [&] { ReadSdoCycle(db, inst, args); });
}

OSTREL_EXPORT uint32_t EM_WRITESDO_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                     const uint16_t* args) {
  if (command == Z8FB_END_INSTANCE) {
    if (inst) WriteSdoEnd(cls, inst);
    return 0;
  }
  if (command == Z8FB_RENUMBER) {
    if (inst) WriteSdoRenumber(cls, inst);
    return 0;
  }
  return Handle(kEmWriteSdo, command, db, cls, inst, args, [&] { WriteSdoCycle(db, cls, inst, args); });
}

OSTREL_EXPORT uint32_t EM_READPDO_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                    const uint16_t* args) {
  return Handle(kEmReadPdo, command, db, cls, inst, args, [&] { ReadPdoCycle(db, inst, args); });
}

OSTREL_EXPORT uint32_t EM_WRITEPDO_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                     const uint16_t* args) {
  return Handle(kEmWritePdo, command, db, cls, inst, args, [&] { WritePdoCycle(db, inst, args); });
}
