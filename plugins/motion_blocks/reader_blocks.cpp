// The level-driven axis readers: positions, velocities, parameters, the
// axis's errors, its state, its motion state and its drive information.
// Each is a row of one frame: while Enable is 1 the block reads its values
// every cycle and shows them with Valid.
#include <cstring>

#include "block_table.h"
#include "exec_frame.h"
#include "motion_state.h"
#include "parameters.h"
#include "pins.h"
#include "zorvex/motion.h"

namespace ostrel {
namespace {

// What a reader read: one LREAL, two DINTs or up to 16 BOOLs (bit i: the
// i-th BOOL output).
struct ReadValues {
  // Everything starts at zero, so a reader that sets nothing shows 0 on its outputs.
  double lreal = 0;
  int32_t dint[2] = {};
  uint16_t bools = 0;
};

enum class Shape { kLreal, kDint2, kBools };

// ReaderCycle is the same for all the blocks; a row tells it the pin layout, how to fetch the
// optional input and which function reads the values.
struct ReaderRow {
  int index;
  bool input;       // an input at pin 2 moves the outputs one on
  bool boolInput;   // that input is a BOOL (else an INT)
  Shape shape;
  int boolCount;
  // Returns 0 or an error code. On an error v may be half filled, because ReaderCycle throws it
  // away.
  int32_t (*read)(uint16_t card, uint16_t axis, int16_t input, ReadValues& v);
};

// A nonzero input selects the commanded position, 0 the actual one.
int32_t ReadPosition(uint16_t card, uint16_t axis, int16_t command, ReadValues& v) {
  return command ? ECAT_McGetAxisCommandPos_Ex(card, axis, &v.lreal) : ECAT_McGetAxisActualPos_Ex(card, axis, &v.lreal);
}

int32_t ReadVelocity(uint16_t card, uint16_t axis, int16_t command, ReadValues& v) {
  return command ? ECAT_McGetAxisCommandVel_Ex(card, axis, &v.lreal) : ECAT_McGetAxisActualVel_Ex(card, axis, &v.lreal);
}

int32_t ReadParameter(uint16_t card, uint16_t axis, int16_t number, ReadValues& v) {
  return ReadAxisParameter(card, axis, number, false, &v.lreal);
}

// The value arrives as a double, and anything but 0.0 turns bit 0 on. It is set before the result
// is known, which is harmless because ReaderCycle clears the values on an error.
int32_t ReadBoolParameter(uint16_t card, uint16_t axis, int16_t number, ReadValues& v) {
  double on = 0;
  int32_t r = ReadAxisParameter(card, axis, number, true, &on);
  v.bools = on != 0.0;
  return r;
}

// An axis that is not in the error stop state gives two zeros and success, so the block shows
// Valid with no error codes.
int32_t ReadAxisError(uint16_t card, uint16_t axis, int16_t, ReadValues& v) {
  int32_t state = 0;
  if (int32_t r = ECAT_McGetAxisState_Ex(card, axis, &state); r != 0) return r;
  if (state != kAxisErrorStop) return 0;
  if (int32_t r = ECAT_McGetAxisLastError_Ex(card, axis, &v.dint[0]); r != 0) return r;
  int16_t drive = 0;
  int32_t r = ECAT_McGetAxisDriveError_Ex(card, axis, &drive);
  // Going through uint16_t keeps the code from being sign-extended: a drive code of -1 shows as
  // 65535.
  v.dint[1] = static_cast<uint16_t>(drive);
  return r;
}

// Output order: ErrorStop, Disabled, Stopping, Homing, Standstill,
// DiscreteMotion, ContinuousMotion, SynchronizedMotion; by axis state 0..7.
constexpr int kStatusOutput[8] = {1, 4, 0, 2, 3, 5, 6, 7};

// The table turns a state into its output's bit: state 3 gives output 2, so bools is 4 and
// Stopping is on. A state outside 0..7 leaves all eight outputs off, yet the read still succeeds.
int32_t ReadStatus(uint16_t card, uint16_t axis, int16_t, ReadValues& v) {
  int32_t state = 0;
  int32_t r = ECAT_McGetAxisState_Ex(card, axis, &state);
  if (r == 0 && state >= 0 && state <= 7) v.bools = static_cast<uint16_t>(1u << kStatusOutput[state]);
  return r;
}

// ConstantVelocity, Accelerating, Decelerating, DirectionPositive, DirectionNegative.
int32_t ReadMotionState(uint16_t card, uint16_t axis, int16_t, ReadValues& v) {
  int32_t motion = 0;
  if (int32_t r = ECAT_McGetAxisMotionState(card, axis, &motion); r != 0) return r;
  double velocity = 0;
  if (int32_t r = ECAT_McGetAxisCommandVel_Ex(card, axis, &velocity); r != 0) return r;
  if (motion >= 0 && motion <= 2) v.bools = static_cast<uint16_t>(1u << motion);
  // The direction comes from the commanded velocity, and at exactly 0 neither direction is on.
  // Motion 1 at velocity -5 sets bits 1 and 4, so bools is 18.
  if (velocity > 0) v.bools |= 1u << 3;
  if (velocity < 0) v.bools |= 1u << 4;
  return 0;
}

// HomeAbsSwitch, LimitSwitchPos, LimitSwitchNeg, InfoMode1, InfoMode2,
// InfoBit6, CommunicationReady, ReadyForPowerOn, PowerOn, IsHomed, AxisWarning.
int32_t ReadAxisInfo(uint16_t card, uint16_t axis, int16_t, ReadValues& v) {
  uint32_t bits = 0;
  int32_t network = 0;
  uint16_t homed = 0, mode = 0;
  if (int32_t r = ECAT_McGetAxisInfo_PLC(card, axis, &bits, &network, &homed, &mode); r != 0) return r;
  auto bit = [&](int b) { return (bits >> b) & 1u; };
  const uint8_t modeByte = static_cast<uint8_t>(mode);
  // The position in this array is the output number, so its order must stay that of the outputs.
  // Bit 3 is inverted: ReadyForPowerOn is on while it is clear. Only the low bytes of mode and
  // homed count.
  const uint32_t outs[11] = {bit(2),         bit(1),       bit(0),     modeByte == 1, modeByte == 2,
                             bit(6),         network == 8, !bit(3),    bit(5),        (homed & 0xFF) != 0,
                             bit(4)};
  for (int i = 0; i < 11; ++i) v.bools |= static_cast<uint16_t>(outs[i] << i);
  return 0;
}

constexpr ReaderRow kReaders[] = {
    {kMcReadActualPosition, true, true, Shape::kLreal, 0, ReadPosition},
    {kMcReadActualVelocity, true, true, Shape::kLreal, 0, ReadVelocity},
    {kMcReadParameter, true, false, Shape::kLreal, 0, ReadParameter},
    {kMcReadBoolParameter, true, false, Shape::kBools, 1, ReadBoolParameter},
    {kMcReadAxisError, false, false, Shape::kDint2, 0, ReadAxisError},
    {kMcReadStatus, false, false, Shape::kBools, 8, ReadStatus},
    {kMcReadMotionState, false, false, Shape::kBools, 5, ReadMotionState},
    {kMcReadAxisInfo, false, false, Shape::kBools, 11, ReadAxisInfo},
};

constexpr const ReaderRow& Reader(int index) {
  for (const ReaderRow& r : kReaders) {
    if (r.index == index) return r;
  }
  // An index without a row falls back to the position reader, so a new block needs its row in
  // kReaders.
  return kReaders[0];
}

// The latched reference and the last result: all any reader keeps.
struct ReaderInstance {
  uint16_t card;
  uint16_t axis;
  int32_t lastResult;
};
OSTREL_INSTANCE_OF(ReaderInstance, kMcReadActualPosition);
OSTREL_INSTANCE_OF(ReaderInstance, kMcReadActualVelocity);
OSTREL_INSTANCE_OF(ReaderInstance, kMcReadParameter);
OSTREL_INSTANCE_OF(ReaderInstance, kMcReadBoolParameter);
OSTREL_INSTANCE_OF(ReaderInstance, kMcReadAxisError);
OSTREL_INSTANCE_OF(ReaderInstance, kMcReadStatus);
OSTREL_INSTANCE_OF(ReaderInstance, kMcReadMotionState);
OSTREL_INSTANCE_OF(ReaderInstance, kMcReadAxisInfo);

// Pin 2 is an input only in rows with input set; in the others it is already the Valid output.
enum ReaderPin { kAxisPin = 0, kEnable = 1, kInput = 2 };

void WriteValues(const Pins& p, const ReaderRow& row, int first, const ReadValues& v) {
  switch (row.shape) {
    case Shape::kLreal:
      p.SetF64(first, v.lreal);
      break;
    case Shape::kDint2:
      p.SetI32(first, v.dint[0]);
      p.SetI32(first + 1, v.dint[1]);
      break;
    case Shape::kBools:
      for (int i = 0; i < row.boolCount; ++i) p.SetU8(first + i, (v.bools >> i) & 1);
      break;
  }
}

// Runs one cycle: reads if enabled, then writes all outputs in either case, so a disabled block
// shows zeros, not its last values.
void ReaderCycle(const ReaderRow& row, const Pins& p, void* data) {
  Instance<ReaderInstance> inst(data);
  ReaderInstance& s = inst.s;
  // The outputs follow the inputs: with an input, Valid is pin 3, the error flag 5, the error code
  // 6 and the values start at 7; without one, each is a pin lower.
  const int valid = row.input ? 3 : 2;
  ReadValues v;
  int32_t error = 0;
  bool enabled = p.U8(kEnable) == 1;
  if (enabled) {
    AxisRef ref;
    error = ReadAxisRef(p, kAxisPin, &ref);
    // Latched even when the reference is refused; lastResult then keeps the code of the last read
    // made.
    s.card = ref.card;
    s.axis = ref.axis;
    if (error == 0) {
      int16_t input = !row.input ? 0 : row.boolInput ? p.U8(kInput) : p.I16(kInput);
      s.lastResult = row.read(ref.card, ref.axis, input, v);
      error = s.lastResult;
    }
    // Drops partial results, such as an axis error code already read when the drive error query
    // after it fails.
    if (error != 0) v = ReadValues{};
  }
  p.SetU8(valid, enabled && error == 0);
  p.SetU8(valid + 1, 0);
  p.SetU8(valid + 2, error != 0);
  p.SetI32(valid + 3, error);
  WriteValues(p, row, valid + 4, v);
}

// One instantiation per block: the index picks both the row and the block number given to Handle.
template <int kIndex>
uint32_t ReaderHandler(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  return Handle(kIndex, command, db, cls, inst, args, [&] { ReaderCycle(Reader(kIndex), Pins(db, args), inst); });
}

}  // namespace
}  // namespace ostrel

using namespace ostrel;

#define OSTREL_READER(block, index)                                                                    \
  OSTREL_EXPORT uint32_t block(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) { \
    return ReaderHandler<index>(command, db, cls, inst, args);                                        \
  }

OSTREL_READER(MC_READACTUALPOSITION_I, kMcReadActualPosition)
OSTREL_READER(MC_READACTUALVELOCITY_I, kMcReadActualVelocity)
OSTREL_READER(MC_READPARAMETER_I, kMcReadParameter)
OSTREL_READER(MC_READBOOLPARAMETER_I, kMcReadBoolParameter)
OSTREL_READER(MC_READAXISERROR_I, kMcReadAxisError)
OSTREL_READER(MC_READSTATUS_I, kMcReadStatus)
OSTREL_READER(MC_READMOTIONSTATE_I, kMcReadMotionState)
OSTREL_READER(MC_READAXISINFO_I, kMcReadAxisInfo)
