// The Execute handshake and the error path that every block with an
// Execute input follows, and the rule by which the move blocks (and later
// the homing and group moves) show the card's command state.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace ostrel
