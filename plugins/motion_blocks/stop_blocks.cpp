// MC_STOP_I: a stop that keeps its axis in Stopping while any instance that
// stopped it still holds it; MCV_HALT_I: a plain stop that waits for the
// axis to come to rest.
#include <cstring>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "stop_blocks.h"
#include "stop_hold.h"
#include "zorvex/motion.h"

namespace ostrel {
namespace {

enum StopPin { kStopAxis = 0, kStopExecute = 1, kQuick = 2 };
constexpr OutputPins kStopOut{3, 4, -1, 5, 6, 7};

// ---- MC_STOP_I ----

// The class data: the lock word, then per (card, axis) the number of
// instances that hold a stop of the axis (marked while its last holder
// clears the stopping state, stop_hold.h).
struct StopClass {
  uint32_t lock;
  uint32_t holders[kCards * kAxesPerCard];
};
static_assert(sizeof(StopClass) <= 2072 && offsetof(StopClass, lock) == 0);

OSTREL_INSTANCE_OF(StopInstance, kMcStop);

uint32_t& Holders(void* cls, const AxisRef& r) {
  return static_cast<StopClass*>(cls)->holders[r.card * kAxesPerCard + r.axis];
}

int32_t SendStop(const StopInstance& s) {
  return s.quick == 1 ? ECAT_McAxisQuickStop_PLC(s.card, s.axis) : ECAT_McAxisStop_PLC(s.card, s.axis);
}

// Reads the axis states: false (no change this cycle) when the read fails.
bool ReadStates(StopInstance& s) {
  s.lastResult = ECAT_McGetAxisStates_PLC(s.card, s.axis, &s.axisState, &s.axisError, &s.stateWord);
  return s.lastResult == 0;
}

// In Stopping: Done once the stop has brought the axis to rest.
void AskStopDone(StopInstance& s) {
  uint8_t done = 0;
  s.lastResult = ECAT_McAxisStopDone_PLC(s.card, s.axis, &done);
  if (s.lastResult != 0) return;
  s.stopDone = done;
  if (done) s.out = FbShow(1, 0, 0);
}

// Execute 1, busy or done: the axis is kept stopping.
void StopHold(StopInstance& s) {
  if (!LatchedAxis(s) || !ReadStates(s)) return;
  if (s.axisState == kAxisStopping) return AskStopDone(s);
  if (s.axisError < 0) return FbFail(s, s.axisError);
  if (s.axisState == kAxisDisabled) {
    s.out = FbOutputs{};
    s.out.aborted = 1;
    return;
  }
  if (s.axisState == 7) return;
  s.lastResult = SendStop(s);
  if (s.lastResult != 0) FbFail(s, s.lastResult);
}

// Busy with Execute 0: followed to its end.
void StopFollow(StopInstance& s) {
  if (!LatchedAxis(s) || !ReadStates(s)) return;
  if (s.axisState == kAxisStopping) return AskStopDone(s);
  if (s.axisError < 0) return FbFail(s, s.axisError);
  s.out = FbOutputs{};
  s.out.aborted = 1;
}

// ---- MCV_HALT_I ----

struct HaltInstance {
  uint8_t prevExecute;
  uint8_t quick;
  uint16_t card;
  uint16_t axis;
  uint8_t idle;
  uint8_t stopDone;
  FbOutputs out;
  int32_t lastResult;
};
OSTREL_INSTANCE_OF(HaltInstance, kMcvHalt);

void HaltPoll(HaltInstance& s) {
  if (!LatchedAxis(s)) return;
  uint8_t done = 0;
  s.lastResult = ECAT_McAxisStopDone_PLC(s.card, s.axis, &done);
  if (s.lastResult != 0) return FbFail(s, s.lastResult);
  s.stopDone = done;
  if (done) s.out = FbShow(1, 0, 0);
}

void HaltCycle(const Pins& p, void* data) {
  Instance<HaltInstance> inst(data);
  HaltInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kStopExecute) != 0,
      [&] {
        s.quick = p.U8(kQuick);
        if (!StartOnAxis(p, kStopAxis, s)) return;
        s.lastResult = s.quick == 1 ? ECAT_McAxisQuickStop(s.card, s.axis) : ECAT_McAxisStop(s.card, s.axis);
        if (s.lastResult != 0) return FbFail(s, s.lastResult);
        HaltPoll(s);
      },
      [&] { HaltPoll(s); });
  WriteOutputs(p, kStopOut, s.out);
}

}  // namespace

uint32_t& AxisStop::Count(void* cls, const AxisRef& r) { return Holders(cls, r); }
int32_t AxisStop::Clear(const AxisRef& r) { return ECAT_McAxisClearStopping_PLC(r.card, r.axis); }
int32_t AxisStop::Stop(const StopInstance& s) { return SendStop(s); }
bool AxisStop::Start(const Pins& p, StopInstance& s) { return StartOnAxis(p, kStopAxis, s); }
void AxisStop::Hold(StopInstance& s) { StopHold(s); }
void AxisStop::Follow(StopInstance& s) { StopFollow(s); }

}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MC_STOP_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  return HeldStop<AxisStop>::Handler(kMcStop, command, db, cls, inst, args);
}

OSTREL_EXPORT uint32_t MCV_HALT_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  return Handle(kMcvHalt, command, db, cls, inst, args, [&] { HaltCycle(Pins(db, args), inst); });
}
