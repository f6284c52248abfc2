// The digital I/O blocks: one input or output bit of a slave, of an axis's
// drive inputs or of the card's own I/O, named by an IoRef record. The
// sources are one table of calls.
#include <cstring>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "pins.h"
#include "zorvex/motion.h"
#include "zorvex/onboard.h"
#include "zorvex/slave_io.h"

namespace ostrel {
namespace {

// Answers both a bit number outside the axis's inputs and any use of an axis as an output.
constexpr int32_t kErrAxisIo = -1029;
// Valid bit numbers are 0 to 11.
constexpr int16_t kAxisInputBits = 12;

// The record naming a digital point, as the application lays it out.
struct IoRef {
  // The members fall at offsets 0, 1, 2 and 4 with no padding. Reordering or widening one would
  // misread the application's record, even where the size stayed 6.
  uint8_t card;
  uint8_t source;  // 0 a slave, 1 an axis's inputs, any other the card's own
  uint16_t slave;
  uint16_t axis;
};
static_assert(sizeof(IoRef) == 6);

// One row per source. Each call returns 0 on success or an error code, and every row fills all
// three pointers, so the cycles call through them without a null check.
struct IoSource {
  int32_t (*readInput)(const IoRef& r, int16_t bit, uint32_t* v);
  int32_t (*readOutput)(const IoRef& r, int16_t bit, uint32_t* v);
  int32_t (*writeOutput)(const IoRef& r, int16_t bit, uint8_t v);
};

// Bits are taken from one input word: with word 0x0804, bits 2 and 11 read 1 and the others 0. On
// any error *v is left as it was.
int32_t AxisInput(const IoRef& r, int16_t bit, uint32_t* v) {
  if (bit < 0 || bit >= kAxisInputBits) return kErrAxisIo;
  if (r.axis >= kAxesPerCard) return kErrAxisRef;
  int32_t word = 0;
  int32_t result = ECAT_McGetAxisDI_Ex(r.card, r.axis, &word);
  if (result == 0) *v = (static_cast<uint32_t>(word) >> bit) & 1u;
  return result;
}

// The row's index is the record's source value, so the order of the rows is part of the record's
// meaning.
constexpr IoSource kSources[3] = {
    // A slave's I/O.
    {[](const IoRef& r, int16_t bit, uint32_t* v) { return ECAT_GetSlaveDIBit(r.card, r.slave, bit, v); },
     [](const IoRef& r, int16_t bit, uint32_t* v) { return ECAT_GetSlaveDOBit(r.card, r.slave, bit, v); },
     [](const IoRef& r, int16_t bit, uint8_t v) { return ECAT_SetSlaveDOBit(r.card, r.slave, bit, v); }},
    // An axis's drive inputs: no outputs.
    {AxisInput, [](const IoRef&, int16_t, uint32_t*) { return kErrAxisIo; },
     [](const IoRef&, int16_t, uint8_t) { return kErrAxisIo; }},
    // The card's own I/O.
    {[](const IoRef& r, int16_t bit, uint32_t* v) {
       // Going through uint16_t keeps a negative number within 16 bits: -1 becomes 65535, not
       // 4294967295.
       return ECAT_GetDeviceDIBit(r.card, static_cast<uint32_t>(static_cast<uint16_t>(bit)), v);
     },
     [](const IoRef& r, int16_t bit, uint32_t* v) {
       return ECAT_GetDeviceDOBit(r.card, static_cast<uint32_t>(static_cast<uint16_t>(bit)), v);
     },
     [](const IoRef& r, int16_t bit, uint8_t v) {
       return ECAT_SetDeviceDOBit(r.card, static_cast<uint32_t>(static_cast<uint16_t>(bit)), v);
     }},
};

// Clamping keeps the index inside the table whatever byte the record holds: source 200 uses row 2.
const IoSource& SourceOf(const IoRef& r) { return kSources[r.source < 2 ? r.source : 2]; }

// The record of the I/O pin: false when it does not lie inside the structured area.
bool ReadIoRef(const Pins& p, IoRef* ref) {
  const uint8_t* at = p.Struct(0, sizeof(IoRef));
  if (!at) return false;
  // Copied rather than cast, as a byte pointer promises no alignment for the 16-bit members.
  std::memcpy(ref, at, sizeof(IoRef));
  return true;
}

// ---- MC_READDIGITALINPUT_I, MC_READDIGITALOUTPUT_I ----

enum ReaderPin { kEnable = 1, kNumber = 2, kValid = 3, kBusy = 4, kError = 5, kErrorId = 6, kValue = 7 };

struct IoReaderInstance {
  IoRef ref;
};
OSTREL_INSTANCE_OF(IoReaderInstance, kMcReadDigitalInput);
OSTREL_INSTANCE_OF(IoReaderInstance, kMcReadDigitalOutput);

// Driven by the level of Enable and written out afresh each cycle, so with Enable off Valid, Error
// and the value all go to 0 and no earlier reading lingers.
void IoReaderCycle(const Pins& p, void* data, bool output) {
  Instance<IoReaderInstance> inst(data);
  IoReaderInstance& s = inst.s;
  uint32_t value = 0;
  int32_t error = 0;
  const bool enabled = p.U8(kEnable) == 1;
  if (enabled) {
    // The order matters: the card is looked at only after the record was read, since a failed read
    // leaves the previous record in the instance.
    if (!ReadIoRef(p, &s.ref) || s.ref.card >= kCards) {
      error = kErrAxisRef;
    } else {
      const IoSource& src = SourceOf(s.ref);
      error = (output ? src.readOutput : src.readInput)(s.ref, p.I16(kNumber), &value);
    }
    // A failed call shows 0, whatever it may have put in value.
    if (error != 0) value = 0;
  }
  p.SetU8(kValid, enabled && error == 0);
  p.SetU8(kBusy, 0);
  p.SetU8(kError, error != 0);
  p.SetI32(kErrorId, error);
  p.SetU8(kValue, value & 1u);
}

// ---- MC_WRITEDIGITALOUTPUT_I ----

enum WriterPin { kExecute = 1, kWriteValue = 3 };
constexpr OutputPins kWriterOut{4, 5, -1, -1, 6, 7};

// Number, value and record are latched at the start. The outputs are kept too, because the later
// cycles do no work yet still write them to the pins.
struct IoWriterInstance {
  uint8_t prevExecute;
  uint8_t idle;
  IoRef ref;
  int16_t number;
  uint8_t value;
  FbOutputs out;
};
OSTREL_INSTANCE_OF(IoWriterInstance, kMcWriteDigitalOutput);

void IoWriterCycle(const Pins& p, void* data) {
  Instance<IoWriterInstance> inst(data);
  IoWriterInstance& s = inst.s;
  FbExecuteCycle(
      s, p.U8(kExecute) != 0,
      [&] {
        s.number = p.I16(kNumber);
        s.value = p.U8(kWriteValue) != 0 ? 1 : 0;
        if (!ReadIoRef(p, &s.ref)) return FbFail(s, kErrAxisRef);
        // On success Done replaces this Busy before WriteOutputs runs, so the pins never show Busy
        // for a write that succeeds.
        s.out = FbShow(0, 1, 0);
        int32_t r = SourceOf(s.ref).writeOutput(s.ref, s.number, s.value);
        if (r != 0) return FbFail(s, r);
        s.out = FbShow(1, 0, 0);
      },
      [] {});
  WriteOutputs(p, kWriterOut, s.out);
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

OSTREL_EXPORT uint32_t MC_READDIGITALINPUT_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                             const uint16_t* args) {
  // Pins is built inside the lambda, so db and args are used for it only when Handle runs the
  // cycle.
  return Handle(kMcReadDigitalInput, command, db, cls, inst, args,
                [&] { IoReaderCycle(Pins(db, args), inst, false); });
}

OSTREL_EXPORT uint32_t MC_READDIGITALOUTPUT_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                              const uint16_t* args) {
  return Handle(kMcReadDigitalOutput, command, db, cls, inst, args,
                [&] { IoReaderCycle(Pins(db, args), inst, true); });
}

OSTREL_EXPORT uint32_t MC_WRITEDIGITALOUTPUT_I(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                               const uint16_t* args) {
  return Handle(kMcWriteDigitalOutput, command, db, cls, inst, args, [&] { IoWriterCycle(Pins(db, args), inst); });
}
