// MC_GRPSTOP_I's instance and its group as the target of a held stop, for
// the frame in stop_hold.h (and for tests that run the frame with a Kind of
// their own built on this one).
#pragma once

#include <cstdint>

#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"

namespace ostrel {

struct GroupStopInstance {
  uint8_t prevExecute;
  uint8_t quick;
  uint16_t card;
  uint16_t group;
  uint8_t idle;
  uint8_t holds;
  FbOutputs out;
  int32_t groupState;
  int32_t lastError;
  int32_t lastResult;
  uint8_t stopDone;
  // The group whose count the hold is part of: a hold whose release failed
  // stays with it whatever reference the instance is started with next.
  uint16_t heldCard;
  uint16_t heldGroup;
};

// A group as the target of a held stop.
struct GroupStop {
  using Inst = GroupStopInstance;
  static GroupRef Target(const GroupStopInstance& s) { return {s.card, s.group}; }
  static GroupRef Held(const GroupStopInstance& s) { return {s.heldCard, s.heldGroup}; }
  static void KeepHeld(GroupStopInstance& s) {
    s.heldCard = s.card;
    s.heldGroup = s.group;
  }
  static int32_t& Count(void* cls, const GroupRef& r);
  static int32_t Clear(const GroupRef& r);
  static int32_t Stop(const GroupStopInstance& s);
  static bool Start(const Pins& p, GroupStopInstance& s);
  static void Hold(GroupStopInstance& s);
  static void Follow(GroupStopInstance& s);
};

}  // namespace ostrel
