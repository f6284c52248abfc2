// The Execute handshake and the error path that every block with an
// Execute input follows, and the rule by which the move blocks (and later
// the homing and group moves) show the card's command state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block_table.h"
#include "motion_state.h"
#include "pins.h"

namespace ostrel {

constexpr int32_t kErrAxisDisabled = -2001;
constexpr int32_t kErrBufferMode = -2102;
constexpr int32_t kErrInGroup = -1106;
constexpr uint16_t kNoGroup = 65535;

// The outputs an Execute block keeps in its instance, in this order.
// `done` is the block's end output (InVelocity for the velocity move).
struct FbOutputs {
  uint8_t done;
  uint8_t busy;
  uint8_t active;
  uint8_t aborted;
  uint8_t error;
  int32_t errorId;
};
static_assert(sizeof(FbOutputs) == 12 && offsetof(FbOutputs, errorId) == 8);

// Command states of the card: 0 done, 2 executing, 1 and 4 not yet
// executing, 3 aborted, 5 ended by a stop or an error.
enum CmdState : int32_t { kCmdDone = 0, kCmdBusy = 1, kCmdActive = 2, kCmdAborted = 3, kCmdWaiting = 4, kCmdEnded = 5 };
// Axis states the blocks act on.
enum AxisStateCode : int32_t { kAxisDisabled = 0, kAxisErrorStop = 2, kAxisStopping = 3 };

// Outputs that show one state of a command: the others 0, ErrorID 0.
inline FbOutputs FbShow(uint8_t done, uint8_t busy, uint8_t active) {
  FbOutputs o{};
  o.done = done;
  o.busy = busy;
  o.active = active;
  return o;
}

// Instance fields the handshake needs: prevExecute, idle, out.
template <class Inst>
void FbFail(Inst& s, int32_t code) {
  s.out = FbOutputs{};
  s.out.error = 1;
  s.out.errorId = code;
  s.idle = 0;
}

// One cycle of the handshake: the idle step, the rising edge (`start`, which
// goes on with the cycle work itself), the hold of ended outputs, the poll
// of a busy block (`poll`); Execute becomes the previous value. The caller
// writes the outputs from the instance afterwards.
template <class Inst, class Start, class Poll>
void FbExecuteCycle(Inst& s, bool execute, Start start, Poll poll) {
  if (!execute && !s.out.busy && !s.idle) {
    s.out = FbOutputs{};
    s.idle = 1;
  } else if (!s.prevExecute && execute && !s.out.busy) {
    s.idle = 0;
    start();
  } else if (s.out.busy) {
    poll();
  }
  s.prevExecute = execute ? 1 : 0;
}

// The axis (or group) states read when a command ended without completing:
// answers 0 with state and error code filled, or a failed read's code.
struct EndStates {
  int32_t state = 0;
  int32_t error = 0;
};

// Command states 3 and 5: ErrorStop reports the card's error code, Disabled
// `disabledCode`; otherwise 3 is an abort, and 5 one only while stopping.
// A failed read changes nothing this cycle.
template <class Inst, class ReadStates>
void FbEndedCmdState(Inst& s, int32_t cmdState, ReadStates read, int32_t disabledCode) {
  EndStates st;
  if (read(&st) != 0) return;
  if (st.state == kAxisErrorStop) {
    FbFail(s, st.error);
  } else if (st.state == kAxisDisabled) {
    FbFail(s, disabledCode);
  } else if (cmdState == kCmdAborted || st.state == kAxisStopping) {
    s.out = FbOutputs{};
    s.out.aborted = 1;
  }
}

// The command-state rule of the position moves (rule FbPollCmdState).
template <class Inst, class ReadStates>
void FbPollCmdState(Inst& s, int32_t cmdState, ReadStates read, int32_t disabledCode = kErrAxisDisabled) {
  switch (cmdState) {
    case kCmdDone:
      s.out = FbShow(1, 0, 0);
      break;
    case kCmdActive:
      s.out = FbShow(0, 1, 1);
      break;
    case kCmdBusy:
    case kCmdWaiting:
      s.out = FbShow(0, 1, 0);
      break;
    case kCmdAborted:
    case kCmdEnded:
      FbEndedCmdState(s, cmdState, read, disabledCode);
      break;
    default:
      break;
  }
}

// The instance as a copy: read at the start of the cycle, written back at its end.
template <class Inst>
class Instance {
 public:
  explicit Instance(void* data) : data_(data) { std::memcpy(&s, data, sizeof(Inst)); }
  ~Instance() { std::memcpy(data_, &s, sizeof(Inst)); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  Inst s;

 private:
  void* data_;
};

// The end of a start once its reference is latched: the error path when the
// reference read failed with `r`, else Busy set.
template <class Inst>
bool StartLatched(Inst& s, int32_t r) {
  if (r != 0) {
    FbFail(s, r);
    return false;
  }
  s.out = FbShow(0, 1, 0);
  return true;
}

// The rising edge's reference: latched into the instance and checked (the
// error path when it fails), then Busy set.
template <class Inst>
bool StartOnAxis(const Pins& p, int pin, Inst& s) {
  AxisRef ref;
  int32_t r = ReadAxisRef(p, pin, &ref);
  s.card = ref.card;
  s.axis = ref.axis;
  return StartLatched(s, r);
}

// The same for a group block: the GroupRef latched and checked (-2036).
template <class Inst>
bool StartOnGroup(const Pins& p, int pin, Inst& s) {
  GroupRef ref;
  int32_t r = ReadGroupRef(p, pin, &ref);
  s.card = ref.card;
  s.group = ref.group;
  return StartLatched(s, r);
}

// Where an instance keeps its idle flag; -1 for a block without one.
template <class Inst>
constexpr int IdleAt() {
  if constexpr (requires { Inst::idle; }) {
    return static_cast<int>(offsetof(Inst, idle));
  } else {
    return -1;
  }
}

// An instance layout fits the bytes the kernel is told, and its idle flag
// lies where command 6 sets it (for the blocks whose row names one).
#define OSTREL_INSTANCE_OF(Inst, block)                                                  \
  static_assert(sizeof(Inst) <= ::ostrel::kBlocks[(block) - 1].instanceBytes, #Inst);     \
  static_assert(::ostrel::kBlocks[(block) - 1].idleOffset == ::ostrel::kNoIdle ||         \
                    ::ostrel::kBlocks[(block) - 1].idleOffset == ::ostrel::IdleAt<Inst>(), \
                #Inst)

// Command 0 of a block with a database, instance and argument list; every
// other command as all handlers answer it.
template <class Cycle>
uint32_t Handle(const BlockRow& row, uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                const uint16_t* args, Cycle cycle) {
  uint32_t result = 0;
  if (CommonCommand(row, command, cls, inst, &result)) return result;
  if (db && inst && args) cycle();
  return 0;
}
template <class Cycle>
uint32_t Handle(int index, uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args,
                Cycle cycle) {
  return Handle(kBlocks[index - 1], command, db, cls, inst, args, cycle);
}

// Where a block shows the handshake's outputs; -1 for one it has not.
struct OutputPins {
  int8_t done, busy, active, aborted, error, errorId;
};

inline void WriteOutputs(const Pins& p, const OutputPins& at, const FbOutputs& o) {
  const int8_t flags[5] = {at.done, at.busy, at.active, at.aborted, at.error};
  const uint8_t values[5] = {o.done, o.busy, o.active, o.aborted, o.error};
  for (int i = 0; i < 5; ++i) {
    if (flags[i] >= 0) p.SetU8(flags[i], values[i]);
  }
  if (at.errorId >= 0) p.SetI32(at.errorId, o.errorId);
}

// The latched axis names a slot. The instance lies in the database among
// other data (an online change keeps the bytes where it now starts), so a
// number that names none fails the block.
template <class Inst>
bool LatchedAxis(Inst& s) {
  if (InRange(AxisRef{s.card, s.axis})) return true;
  FbFail(s, kErrAxisRef);
  return false;
}

// The latched group names a slot (see LatchedAxis).
template <class Inst>
bool LatchedGroup(Inst& s) {
  if (InRange(GroupRef{s.card, s.group})) return true;
  FbFail(s, kErrGroupRef);
  return false;
}

}  // namespace ostrel
