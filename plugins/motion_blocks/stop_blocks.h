// MC_STOP_I's instance and its axis as the target of a held stop, for the
// frame in stop_hold.h (and for tests that run the frame with a Kind of
// their own built on this one).
#pragma once

#include <cstdint>

#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"

namespace ostrel {

struct StopInstance {
  uint8_t prevExecute;
  uint8_t quick;
  uint16_t card;
  uint16_t axis;
  uint8_t idle;
  uint8_t stopDone;
  FbOutputs out;
  int32_t axisState;
  uint8_t holds;
  int32_t lastResult;
  int32_t axisError;
  uint16_t stateWord;
  // The axis whose count the hold is part of: a hold whose release failed
  // stays with it whatever reference the instance is started with next.
  uint16_t heldCard;
  uint16_t heldAxis;
};

// An axis as the target of a held stop.
struct AxisStop {
  using Inst = StopInstance;
  static AxisRef Target(const StopInstance& s) { return {s.card, s.axis}; }
  static AxisRef Held(const StopInstance& s) { return {s.heldCard, s.heldAxis}; }
  static void KeepHeld(StopInstance& s) {
    s.heldCard = s.card;
    s.heldAxis = s.axis;
  }
  static uint32_t& Count(void* cls, const AxisRef& r);
  static int32_t Clear(const AxisRef& r);
  static int32_t Stop(const StopInstance& s);
  static bool Start(const Pins& p, StopInstance& s);
  static void Hold(StopInstance& s);
  static void Follow(StopInstance& s);
};

}  // namespace ostrel
