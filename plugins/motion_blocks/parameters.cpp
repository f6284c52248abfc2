// The parameter table, and MC_WRITEPARAMETER_I and MC_WRITEBOOLPARAMETER_I,
// which write one parameter in the cycle of their rising edge.
#include "parameters.h"

#include <cmath>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "zorvex/motion.h"

namespace ostrel {
namespace {

// One parameter and its access functions. A null function makes that direction end in
// kErrArgument, without a device call.
struct ParameterRow {
  int16_t number;
  bool flag;                                                 // a BOOL parameter
  int32_t (*read)(uint16_t card, uint16_t axis, double* v);  // null: not read
  int32_t (*write)(uint16_t card, uint16_t axis, double v);  // null: not written
};

// which is 0 or 1, the place of the limit in the card's pair. On failure *v is left untouched.
int32_t ReadLimit(uint16_t card, uint16_t axis, int which, double* v) {
  double limits[2] = {};
  int32_t r = ECAT_McGetAxisPosSoftwareLimit(card, axis, &limits[0], &limits[1]);
  if (r == 0) *v = limits[which];
  return r;
}

// A limit is written with the other as the card holds it.
int32_t WriteLimit(uint16_t card, uint16_t axis, int which, double v) {
  // The card takes both limits in one call, so the pair is read first and one entry replaced. With
  // -100 and 200 on the card, writing 150 to which 1 sends -100 and 150. If the read fails,
  // nothing is written.
  double limits[2] = {};
  int32_t r = ECAT_McGetAxisPosSoftwareLimit(card, axis, &limits[0], &limits[1]);
  if (r != 0) return r;
  limits[which] = v;
  return ECAT_McSetAxisPosSoftwareLimit(card, axis, limits[0], limits[1]);
}

int32_t ReadLimitEnable(uint16_t card, uint16_t axis, double* v) {
  uint16_t first = 0, second = 0;
  int32_t r = ECAT_McGetAxisPosSoftwareLimitStatus(card, axis, &first, &second);
  // Only the first status word decides the value; the second is read because the call returns
  // both.
  if (r == 0) *v = first != 0 ? 1.0 : 0.0;
  return r;
}

int32_t WriteLimitEnable(uint16_t card, uint16_t axis, double v) {
  return ECAT_McSetAxisPosSoftwareLimitStatus(card, axis, v != 0.0 ? 1 : 0, 1);
}

// A pulses-per-unit factor divides every scaled reading: 0 or not finite is refused.
int32_t WritePpu(uint16_t card, uint16_t axis, double v) {
  if (!std::isfinite(v) || v == 0.0) return kErrArgument;
  return ECAT_McSetAxisPPU(card, axis, v);
}

// The command-buffer limit is a count: a value that truncates to no u32 is refused.
int32_t WriteBufferLimit(uint16_t card, uint16_t axis, double v) {
  // The range is checked before the cast, because converting a double that does not fit a uint32_t
  // is undefined. 4294967295.5 passes and becomes 4294967295; 4294967296 is refused.
  if (!std::isfinite(v) || v < 0.0 || v >= 4294967296.0) return kErrArgument;
  return ECAT_McSetAxisCmdBufferMax_PLC(card, axis, static_cast<uint32_t>(v));
}

// Rows are found by number and flag together. Numbers 4 and 5 use the same functions, so a write
// to one also shows when the other is read. 1003 can be written but not read.
constexpr ParameterRow kParameters[] = {
    {2, false, [](uint16_t c, uint16_t a, double* v) { return ReadLimit(c, a, 0, v); },
     [](uint16_t c, uint16_t a, double v) { return WriteLimit(c, a, 0, v); }},
    {3, false, [](uint16_t c, uint16_t a, double* v) { return ReadLimit(c, a, 1, v); },
     [](uint16_t c, uint16_t a, double v) { return WriteLimit(c, a, 1, v); }},
    {1000, false, ECAT_McGetAxisPPU, WritePpu},
    {1003, false, nullptr, WriteBufferLimit},
    {4, true, ReadLimitEnable, WriteLimitEnable},
    {5, true, ReadLimitEnable, WriteLimitEnable},
};

// A known number asked for as the wrong kind is not found: 4 with flag false gives null.
const ParameterRow* Find(int16_t number, bool flag) {
  for (const ParameterRow& r : kParameters) {
    if (r.number == number && r.flag == flag) return &r;
  }
  return nullptr;
}

// ---- the writers ----

enum WriterPin { kAxisPin = 0, kExecute = 1, kNumber = 2, kValue = 3 };
constexpr OutputPins kWriterOut{4, 5, -1, -1, 6, 7};

// The value is not kept here, as no later cycle needs it. The layout must fit the table rows of
// both writer blocks.
struct WriterInstance {
  uint8_t prevExecute;
  uint8_t idle;
  uint16_t card;
  uint16_t axis;
  int16_t number;
  FbOutputs out;
  int32_t lastResult;
};
OSTREL_INSTANCE_OF(WriterInstance, kMcWriteParameter);
OSTREL_INSTANCE_OF(WriterInstance, kMcWriteBoolParameter);

void WriterCycle(const Pins& p, void* data, bool flag) {
  Instance<WriterInstance> inst(data);
  WriterInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kExecute) != 0,
      [&] {
        s.number = p.I16(kNumber);
        // The value is used in this cycle only.
        double value = flag ? (p.U8(kValue) != 0 ? 1.0 : 0.0) : p.F64(kValue);
        // On failure StartOnAxis has already put the error in the outputs, so returning is enough.
        if (!StartOnAxis(p, kAxisPin, s)) return;
        s.lastResult = WriteAxisParameter(s.card, s.axis, s.number, flag, value);
        if (s.lastResult != 0) return FbFail(s, s.lastResult);
        // The write's result is known at once, so Done follows in the cycle of the edge and the
        // work step below stays empty.
        s.out = FbShow(1, 0, 0);
      },
      [] {});
  WriteOutputs(p, kWriterOut, s.out);
}

}  // namespace

// An unknown number, one of the other kind, or one that cannot be read gives kErrArgument and
// leaves *value alone. The axis is not checked here; the caller must pass valid card and axis
// numbers.
int32_t ReadAxisParameter(uint16_t card, uint16_t axis, int16_t number, bool flag, double* value) {
  const ParameterRow* row = Find(number, flag);
  if (!row || !row->read) return kErrArgument;
  return row->read(card, axis, value);
}

// The value reaches the row's function unchanged, and any range check is made there. For a BOOL
// parameter, every value but 0.0 counts as true.
int32_t WriteAxisParameter(uint16_t card, uint16_t axis, int16_t number, bool flag, double value) {
  const ParameterRow* row = Find(number, flag);
  if (!row || !row->write) return kErrArgument;
  return row->write(card, axis, value);
}

}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MC_WRITEPARAMETER_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                           const uint16_t* args) {
  // flag selects both the table rows and how the value pin is read: false reads a double, true a
  // single byte where anything but 0 is true.
  return Handle(kMcWriteParameter, command, db, cls, inst, args, [&] { WriterCycle(Pins(db, args), inst, false); });
}

OSTREL_EXPORT uint32_t MC_WRITEBOOLPARAMETER_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                               const uint16_t* args) {
  return Handle(kMcWriteBoolParameter, command, db, cls, inst, args,
                [&] { WriterCycle(Pins(db, args), inst, true); });
}
