// Moves and stops of one axis. Every export is a row: the command code, the
// block length and where each argument goes, in argument order; one sender
// packs any row. The advanced moves fill their blocks and go through the
// senders of advanced_moves.h.
#include <cmath>
#include <concepts>
#include <initializer_list>
#include <type_traits>

#include "advanced_moves.h"
#include "mailbox.h"
#include "zorvex/axis_moves.h"

namespace zorvex::motion {
namespace {

constexpr int32_t kErrCamTable = -1128;
// Valid table numbers are 0 to 15.
constexpr uint16_t kCamTables = 16;

enum class Wire : uint8_t { U8, U16, I32, F64 };

// Bytes a value takes in the block; anything not named in the chain is a double and takes 8.
constexpr uint32_t Width(Wire w) { return w == Wire::U8 ? 1 : w == Wire::U16 ? 2 : w == Wire::I32 ? 4 : 8; }

// Where one argument goes in the block.
struct Slot {
  // Byte offset from the start of the block.
  uint32_t at;
  Wire wire;
};

// Ten is exactly what kGearInByPos fills, which is why its eleventh argument has a slot of its own
// outside the row. A longer row needs a larger limit here.
constexpr uint32_t kMaxSlots = 10;
constexpr uint32_t kMaxRowBytes = 60;

// One command: its code, its block length and its arguments' slots.
struct MoveRow {
  int32_t code;
  uint32_t bytes;
  Slot slots[kMaxSlots];
  // Only the first `count` slots are meaningful; the rest are zeroed and would read as a byte at
  // offset 0.
  uint32_t count;
};

// Rows are built at compile time, so a list longer than kMaxSlots writes past the array during
// constant evaluation and does not compile.
constexpr MoveRow Row(int32_t code, uint32_t bytes, std::initializer_list<Slot> slots) {
  MoveRow row{code, bytes, {}, 0};
  for (const Slot& s : slots) row.slots[row.count++] = s;
  return row;
}

// Every slot inside the block, the block inside the sender's room, and
// whole words only (the mailbox takes whole words).
constexpr bool Fits(const MoveRow& row) {
  if (row.bytes > kMaxRowBytes || row.bytes % 4 != 0) return false;
  for (uint32_t i = 0; i < row.count; ++i) {
    // The end of the value counts, not its start: a double at 48 ends at 56 and fits a 60-byte
    // block, while one at 56 would end at 64 and be refused.
    if (row.slots[i].at + Width(row.slots[i].wire) > row.bytes) return false;
  }
  return true;
}

// The shared slots below are named for type and offset because the same place serves different
// arguments: F64At16 takes a position in one row and a torque or a gain in another.
constexpr Slot kAxis{0, Wire::U16};
constexpr Slot kFirst{2, Wire::U16};  // the master (or first number) of a coupling
constexpr Slot U16At4{4, Wire::U16};
constexpr Slot F64At16{16, Wire::F64};
constexpr Slot F64At24{24, Wire::F64};
constexpr Slot F64At32{32, Wire::F64};

// The four-byte block {axis} of the stops and the homing.
constexpr MoveRow AxisOnly(int32_t code) { return Row(code, 4, {kAxis}); }

constexpr MoveRow kHome = AxisOnly(35);
constexpr MoveRow kErrorReset = AxisOnly(36);
constexpr MoveRow kStop = AxisOnly(37);
constexpr MoveRow kQuickStop = AxisOnly(38);
// The order of the slots must match the order of the arguments in the export's Send call, since
// nothing but position links them. Here the position goes to 16 and the velocity to 32.
constexpr MoveRow kMoveAbs = Row(39, 40, {kAxis, F64At16, F64At32});
constexpr MoveRow kMoveRel = Row(40, 40, {kAxis, F64At16, F64At32});
// The velocity keeps the offset 32 it has in the position moves, so offset 16 is passed over.
// Using F64At16 here would compile and pass Fits, yet put the value in the wrong field.
constexpr MoveRow kMoveVel = Row(41, 40, {kAxis, F64At32});
constexpr MoveRow kGearOut = AxisOnly(43);
constexpr MoveRow kChangePos = Row(70, 40, {kAxis, F64At16});
constexpr MoveRow kChangeVel = Row(71, 40, {kAxis, F64At32});
constexpr MoveRow kMoveVelByPos = Row(79, 40, {kAxis, F64At32});
constexpr MoveRow kCamOut = AxisOnly(85);
constexpr MoveRow kHalt = AxisOnly(116);
constexpr MoveRow kTangentIn = Row(154, 40, {kAxis, U16At4, F64At16, F64At32});
constexpr MoveRow kCamPhaseShift = Row(162, 40, {kAxis, F64At16});
constexpr MoveRow kGantryMaxDiff = Row(163, 40, {kAxis, F64At16});
constexpr MoveRow kGantryMaxDiffStatus = Row(164, 40, {kAxis, U16At4});
constexpr MoveRow kSuperimposed = Row(177, 40, {kAxis, F64At16, F64At32});
constexpr MoveRow kHaltSuperimposed = Row(178, 40, {kAxis});
constexpr MoveRow kHomeEx = Row(186, 40, {kAxis, U16At4});
constexpr MoveRow kMoveAbsP2P = Row(260, 40, {kAxis, F64At16});
constexpr MoveRow kMoveRelP2P = Row(261, 40, {kAxis, F64At16});
constexpr MoveRow kMoveTor = Row(266, 40, {kAxis, F64At16});
// The two-gain form sends its second gain twice, where the three-gain form
// puts its second and third.
constexpr MoveRow kGantryGain = Row(325, 40, {kAxis, F64At16, F64At24, F64At32});
constexpr MoveRow kGantryOut = AxisOnly(442);
constexpr MoveRow kTangentOut = Row(445, 40, {kAxis, U16At4});
constexpr MoveRow kMoveVelEx = Row(446, 40, {kAxis, F64At32});
constexpr MoveRow kMoveTorEx = Row(447, 40, {kAxis, F64At16});
// No slots at all: the command still sends a four-byte block, but no argument is packed into it.
constexpr MoveRow kSafetyStop = Row(449, 4, {});
constexpr MoveRow kGantryLpfGain = Row(454, 40, {kAxis, F64At16});
constexpr MoveRow kMoveVlVel = Row(464, 40, {kAxis, F64At32});

// Couplings: the master at 2, the commanded axis at 0.
constexpr MoveRow kGearIn = Row(42, 40, {kFirst, kAxis, {8, Wire::I32}, {12, Wire::I32}, U16At4});
constexpr MoveRow kCamIn =
    Row(84, 40, {kFirst, kAxis, U16At4, {6, Wire::U16}, F64At16, F64At24});
constexpr MoveRow kGantryIn = Row(161, 40, {kFirst, kAxis, {8, Wire::I32}});
constexpr MoveRow kHomeServorel = Row(440, 40, {kFirst, kAxis, U16At4});
// Ten slots, the whole of kMaxSlots; the five doubles run without a gap from 16 to 56.
constexpr MoveRow kGearInByPos =
    Row(448, 60, {kFirst, kAxis, {8, Wire::I32}, {12, Wire::I32}, U16At4, F64At16, F64At24, F64At32,
                  {40, Wire::F64}, {48, Wire::F64}});
// The eleventh argument, placed right behind the last double. Pack does not know it, so the export
// writes it by itself.
constexpr Slot kGearInByPosLast{56, Wire::U16};

// CiA 402 profile moves: the mode byte at 2 selects the profile.
constexpr int32_t kCmdCiA402 = 289;
// All three profile rows share one command code, so this byte alone tells the card which layout
// the rest of the block has.
constexpr Slot kCiAMode{2, Wire::U8};
// The double at 4 ends at 12, where the second single byte sits; 13 to 15 stay unassigned so that
// the remaining doubles keep their usual places at 16, 24 and 32.
constexpr MoveRow kProfilePosition =
    Row(kCmdCiA402, 40, {kAxis, kCiAMode, {3, Wire::U8}, {4, Wire::F64}, {12, Wire::U8}, F64At16, F64At24, F64At32});
constexpr MoveRow kProfileVelocity = Row(kCmdCiA402, 40, {kAxis, kCiAMode, F64At16, F64At24, F64At32});
constexpr MoveRow kProfileTorque = Row(kCmdCiA402, 40, {kAxis, kCiAMode, {4, Wire::F64}, F64At24});
// The mode numbers are those of the CiA 402 drive profile: 1 profile position, 3 profile velocity,
// 4 profile torque.
constexpr uint8_t kModePosition = 1;
constexpr uint8_t kModeVelocity = 3;
constexpr uint8_t kModeTorque = 4;

// Checks the layouts at compile time, as Pack and Send do not check bounds against the row's
// length at run time. The list is kept by hand: a new row is covered only once it is added here.
static_assert(Fits(kHome) && Fits(kErrorReset) && Fits(kStop) && Fits(kQuickStop) && Fits(kMoveAbs) &&
              Fits(kMoveRel) && Fits(kMoveVel) && Fits(kGearOut) && Fits(kChangePos) && Fits(kChangeVel) &&
              Fits(kMoveVelByPos) && Fits(kCamOut) && Fits(kHalt) && Fits(kTangentIn) && Fits(kCamPhaseShift) &&
              Fits(kGantryMaxDiff) && Fits(kGantryMaxDiffStatus) && Fits(kSuperimposed) &&
              Fits(kHaltSuperimposed) && Fits(kHomeEx) && Fits(kMoveAbsP2P) && Fits(kMoveRelP2P) &&
              Fits(kMoveTor) && Fits(kGantryGain) && Fits(kGantryOut) && Fits(kTangentOut) && Fits(kMoveVelEx) &&
              Fits(kMoveTorEx) && Fits(kSafetyStop) && Fits(kGantryLpfGain) && Fits(kMoveVlVel));
static_assert(Fits(kGearIn) && Fits(kCamIn) && Fits(kGantryIn) && Fits(kHomeServorel) && Fits(kGearInByPos));
// The separate slot is not part of the row, so Fits cannot see it: 56 + 2 = 58 must stay within
// 60.
static_assert(kGearInByPosLast.at + 2 <= kGearInByPos.bytes);
static_assert(Fits(kProfilePosition) && Fits(kProfileVelocity) && Fits(kProfileTorque));

// One argument of an export, an integer or a double, as its slot takes it.
struct Arg {
  // Tells which of the two values below holds the argument; the other one is 0.
  bool real;
  double f;
  int64_t i;
  // Implicit on purpose, like the integral constructor, so that an export can list its parameters
  // in braces as they are.
  Arg(double v) : real(true), f(v), i(0) {}
  // An unscoped enum is not std::integral and would otherwise convert to double and land in the
  // `real` branch. Deleting this overload turns that into a compile error, so a caller must cast
  // to an integer first.
  template <class E>
    requires std::is_enum_v<E>
  Arg(E) = delete;
  template <std::integral T>
  Arg(T v) : real(false), f(0), i(static_cast<int64_t>(v)) {}
};

// Pairs the arguments with the row's slots by position. Too few arguments leave the later slots
// unwritten and surplus ones are dropped, both without an error, so each export must pass exactly
// as many as its row has slots.
Block<kMaxRowBytes> Pack(const MoveRow& row, std::initializer_list<Arg> args) {
  Block<kMaxRowBytes> b;
  uint32_t n = 0;
  for (const Arg& a : args) {
    if (n == row.count) break;
    const Slot& s = row.slots[n++];
    switch (s.wire) {
      case Wire::U8:
        // The integer slots read only `i`, which is 0 for a double: a floating argument listed
        // against an integer slot would be sent as 0.
        b.Put<uint8_t>(s.at, static_cast<uint8_t>(a.i));
        break;
      case Wire::U16:
        b.Put<uint16_t>(s.at, static_cast<uint16_t>(a.i));
        break;
      case Wire::I32:
        b.Put<int32_t>(s.at, static_cast<int32_t>(a.i));
        break;
      case Wire::F64:
        // The one slot kind that accepts both: an integer argument is converted, so 5 is sent as
        // 5.0.
        b.Put<double>(s.at, a.real ? a.f : static_cast<double>(a.i));
        break;
    }
  }
  return b;
}

// The packed buffer has room for the longest row, but only the row's own length goes to the card:
// 4 bytes for a stop, 40 for a plain move.
int32_t Send(uint16_t card, const MoveRow& row, std::initializer_list<Arg> args) {
  Block<kMaxRowBytes> b = Pack(row, args);
  return Command(card, row.code, b.bytes, row.bytes, nullptr, 0);
}

// The CiA 402 moves run through the locked transaction, without a reply.
int32_t SendLocked(uint16_t card, const MoveRow& row, std::initializer_list<Arg> args) {
  Block<kMaxRowBytes> b = Pack(row, args);
  return SendCommandLocked(card, row.code, b.bytes, row.bytes, nullptr, 0);
}

// The card checks run before the gear-out type chooses the command.
const MoveRow& GearOutRow(uint16_t type) { return type == 1 ? kStop : type == 2 ? kQuickStop : kGearOut; }

// A rate turned into the time it takes to change speed by `dv`.
double RateToTime(double dv, double rate) { return std::fabs(dv / rate); }

// The blocks are packed: their fields are read and written by value.
template <class B>
void RatesToTimes(B& b) {
  // Both results are taken before either field is overwritten. With vStart 0, vMax 100, vEnd 20,
  // acc 500 and dec 200 the block ends up with 100 / 500 = 0.2 and 80 / 200 = 0.4. The conversion
  // must run once only, since a second pass would treat these times as rates.
  const double acc = RateToTime(b.vMax - b.vStart, b.acc);
  const double dec = RateToTime(b.vMax - b.vEnd, b.dec);
  b.acc = acc;
  b.dec = dec;
}

// Common body of the absolute and relative axis exports: one target, marked kAdvAxis, with
// `absolute` carried in the block and not in the command code.
int32_t AxisAdv(uint16_t card, uint16_t axis, bool absolute, double position, double vStart, double vMax, double vEnd,
                double acc, double dec, uint8_t flag) {
  AdvMoveBlock b = AdvBlockOf<AdvMoveBlock>(axis, kAdvAxis, absolute, vStart, vMax, vEnd, acc, dec);
  b.SetPositions(&position, 1);
  return AxisMoveAdvCommand(card, b, flag);
}

int32_t GroupAdv(uint16_t card, uint16_t group, bool absolute, const double* positions, double vStart, double vMax,
                 double vEnd, double acc, double dec, uint8_t flag) {
  double ends[kAxes];
  uint16_t n = 0;
  // Fetches the targets and their number n before the block is built; an error here returns
  // without any move having been sent.
  if (int32_t r = TakePositions(card, group, positions, kAxes, ends, &n)) return r;
  AdvMoveBlock b = AdvBlockOf<AdvMoveBlock>(group, kAdvGroup, absolute, vStart, vMax, vEnd, acc, dec);
  b.SetPositions(ends, n);
  // A group block takes the same sender as an axis block, so a nonzero flag converts its rates as
  // well. This differs from SendAdvEx, which converts for single axes only.
  return AxisMoveAdvCommand(card, b, flag);
}

// Same steps as AxisAdv, but with the extended block, whose length and rate handling are settled
// in SendAdvEx.
int32_t AxisAdvEx(uint16_t card, uint16_t axis, bool absolute, double position, double vStart, double vMax,
                  double vEnd, double acc, double dec, uint8_t flag) {
  AdvExMoveBlock b = AdvBlockOf<AdvExMoveBlock>(axis, kAdvAxis, absolute, vStart, vMax, vEnd, acc, dec);
  b.SetPositions(&position, 1);
  return MoveAdvExCommand(card, b, flag);
}

// A 467 or 468 block sent as far as its targets reach, in one hold of the
// semaphore with the read of the group's count.
int32_t SendAdvEx(uint16_t card, int32_t code, AdvExMoveBlock b, uint8_t flag, int32_t count) {
  return Locked(card, [&](CardRecord& rec) {
    // Any nonzero flag becomes 1. The block came in by value, so this and the conversion below
    // change a copy and never the caller's block.
    b.timeFlag = flag ? 1 : 0;
    uint32_t bytes = kAdvExAxisBytes;
    // The line command takes this path whatever the block's kind says. Its acc and dec go out as
    // given, with only timeFlag telling the card how to read them.
    if (b.kind == kAdvGroup || code == kCmdGroupLineAdvS) {
      // A count from 0 to kAxes is used as it is; any other, such as -1, means the group's own
      // axis count, looked up under the lock already held. The length then follows from it: with 3
      // axes, the head plus 3 * 8 = 24 bytes.
      const uint32_t n = count >= 0 && count <= kAxes ? static_cast<uint32_t>(count) : GroupAxisCount(rec, b.number);
      bytes = kAdvExHeadBytes + 8u * n;
    } else if (flag) {
      // Reached for single axes only: here the host does the conversion that the group path leaves
      // undone.
      RatesToTimes(b);
    }
    return Exchange(rec, code, &b, bytes, nullptr, 0);
  });
}

}  // namespace

// Converts on a copy because the caller's block is const and may be sent again. The full block is
// sent however many targets are set, unlike the extended form, which is cut to its targets.
int32_t AxisMoveAdvCommand(uint16_t card, const AdvMoveBlock& block, uint8_t flag) {
  if (int32_t r = CheckCard(card)) return r;
  AdvMoveBlock b = block;
  if (flag) RatesToTimes(b);
  return Command(card, kCmdAdvMove, &b, sizeof(b), nullptr, 0);
}

// Shares SendAdvEx with the line command below; only the command code differs, and with it the
// choice of length for blocks that are not marked as groups.
int32_t MoveAdvExCommand(uint16_t card, const AdvExMoveBlock& block, uint8_t flag, int32_t count) {
  return SendAdvEx(card, kCmdAdvMoveEx, block, flag, count);
}

int32_t GroupMoveLineAdvSCommand(uint16_t card, const AdvExMoveBlock& block, uint8_t flag, int32_t count) {
  return SendAdvEx(card, kCmdGroupLineAdvS, block, flag, count);
}

}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

// ---- homing, reset, stops ----

extern "C" ZORVEX_API int32_t ECAT_McAxisHome(uint16_t card, uint16_t axis) { return Send(card, kHome, {axis}); }
extern "C" ZORVEX_API int32_t ECAT_McAxisHomeEx(uint16_t card, uint16_t axis, uint16_t mode) {
  return Send(card, kHomeEx, {axis, mode});
}
// The first number travels at offset 2 and the axis at 0, as in the couplings, though no slave
// axis is commanded by name here.
extern "C" ZORVEX_API int32_t ECAT_McAxisHome_Servorel(uint16_t card, uint16_t first, uint16_t axis, uint16_t mode) {
  return Send(card, kHomeServorel, {first, axis, mode});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisErrorReset(uint16_t card, uint16_t axis) {
  return Send(card, kErrorReset, {axis});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisStop(uint16_t card, uint16_t axis) { return Send(card, kStop, {axis}); }
extern "C" ZORVEX_API int32_t ECAT_McAxisQuickStop(uint16_t card, uint16_t axis) {
  return Send(card, kQuickStop, {axis});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisHalt(uint16_t card, uint16_t axis) { return Send(card, kHalt, {axis}); }
// Takes no axis: the command is addressed to the card alone.
extern "C" ZORVEX_API int32_t ECAT_McEnable_Wkc_Safety_Stop(uint16_t card) { return Send(card, kSafetyStop, {}); }

// ---- position, velocity and torque moves ----

extern "C" ZORVEX_API int32_t ECAT_McAxisMoveAbs(uint16_t card, uint16_t axis, double position, double velocity) {
  return Send(card, kMoveAbs, {axis, position, velocity});
}
// The distance uses the same slot as the position of ECAT_McAxisMoveAbs; only the command code, 40
// against 39, makes the move relative.
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveRel(uint16_t card, uint16_t axis, double distance, double velocity) {
  return Send(card, kMoveRel, {axis, distance, velocity});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveAbs_P2P(uint16_t card, uint16_t axis, double position) {
  return Send(card, kMoveAbsP2P, {axis, position});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveRel_P2P(uint16_t card, uint16_t axis, double distance) {
  return Send(card, kMoveRelP2P, {axis, distance});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisChangePos(uint16_t card, uint16_t axis, double position) {
  return Send(card, kChangePos, {axis, position});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisChangeVel(uint16_t card, uint16_t axis, double velocity) {
  return Send(card, kChangeVel, {axis, velocity});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveVel(uint16_t card, uint16_t axis, double velocity) {
  return Send(card, kMoveVel, {axis, velocity});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveVelEx(uint16_t card, uint16_t axis, double velocity) {
  return Send(card, kMoveVelEx, {axis, velocity});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveVelByPos(uint16_t card, uint16_t axis, double velocity) {
  return Send(card, kMoveVelByPos, {axis, velocity});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveVlVel(uint16_t card, uint16_t axis, double velocity) {
  return Send(card, kMoveVlVel, {axis, velocity});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveTor(uint16_t card, uint16_t axis, double torque) {
  return Send(card, kMoveTor, {axis, torque});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveTorEx(uint16_t card, uint16_t axis, double torque) {
  return Send(card, kMoveTorEx, {axis, torque});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveSuperimposed(uint16_t card, uint16_t axis, double distance,
                                                          double velocity) {
  return Send(card, kSuperimposed, {axis, distance, velocity});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisHaltSuperimposed(uint16_t card, uint16_t axis) {
  return Send(card, kHaltSuperimposed, {axis});
}

// ---- couplings ----

extern "C" ZORVEX_API int32_t ECAT_McAxisGearIn(uint16_t card, uint16_t master, uint16_t axis, int32_t numerator,
                                                int32_t denominator, uint16_t mode) {
  return Send(card, kGearIn, {master, axis, numerator, denominator, mode});
}
// Cannot go through Send, because the last value has to be written between packing and sending.
// The remaining steps are the same as in Send and must stay so.
extern "C" ZORVEX_API int32_t ECAT_McAxisGearInByPos(uint16_t card, uint16_t master, uint16_t axis,
                                                     int32_t numerator, int32_t denominator, uint16_t mode,
                                                     double p1, double p2, double p3, double p4, double p5,
                                                     uint16_t last) {
  Block<kMaxRowBytes> b = Pack(kGearInByPos, {master, axis, numerator, denominator, mode, p1, p2, p3, p4, p5});
  b.Put<uint16_t>(kGearInByPosLast.at, last);
  return Command(card, kGearInByPos.code, b.bytes, kGearInByPos.bytes, nullptr, 0);
}
// Type 1 sends the plain stop and type 2 the quick stop, the very rows of ECAT_McAxisStop and
// ECAT_McAxisQuickStop; any other type, 0 included, sends the gear-out command 43.
extern "C" ZORVEX_API int32_t ECAT_McAxisGearOut(uint16_t card, uint16_t axis, uint16_t type) {
  return Send(card, GearOutRow(type), {axis});
}
// A table the card does not have is refused before anything else.
extern "C" ZORVEX_API int32_t ECAT_McAxisCamIn(uint16_t card, uint16_t master, uint16_t axis, uint16_t table,
                                               uint16_t mode, double a, double b) {
  // Tables 0 to 15 pass and 16 is the first refused. As this runs before the card check, a bad
  // table on a bad card reports the table.
  if (table >= kCamTables) return kErrCamTable;
  return Send(card, kCamIn, {master, axis, table, mode, a, b});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisCamOut(uint16_t card, uint16_t axis) { return Send(card, kCamOut, {axis}); }
extern "C" ZORVEX_API int32_t ECAT_McAxisCamPhaseShift(uint16_t card, uint16_t axis, double shift) {
  return Send(card, kCamPhaseShift, {axis, shift});
}
// Unlike the other mode arguments, this one is a signed 32-bit value at offset 8.
extern "C" ZORVEX_API int32_t ECAT_McAxisGantryIn(uint16_t card, uint16_t master, uint16_t axis, int32_t mode) {
  return Send(card, kGantryIn, {master, axis, mode});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisGantryOut(uint16_t card, uint16_t axis) {
  return Send(card, kGantryOut, {axis});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisGantryMaxPosDiff(uint16_t card, uint16_t axis, double difference) {
  return Send(card, kGantryMaxDiff, {axis, difference});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisGantryMaxPosDiffStatus(uint16_t card, uint16_t axis, uint16_t enable) {
  return Send(card, kGantryMaxDiffStatus, {axis, enable});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisGantryGain(uint16_t card, uint16_t axis, double gain1, double gain2) {
  // Gives the card the same block as ECAT_McAxisGantryGainEx called with gain2 for both its second
  // and third gain.
  return Send(card, kGantryGain, {axis, gain1, gain2, gain2});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisGantryGainEx(uint16_t card, uint16_t axis, double gain1, double gain2,
                                                      double gain3) {
  return Send(card, kGantryGain, {axis, gain1, gain2, gain3});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisGantryLpfGain(uint16_t card, uint16_t axis, double gain) {
  return Send(card, kGantryLpfGain, {axis, gain});
}
// The group number takes the 16-bit slot at 4, where other rows carry a mode.
extern "C" ZORVEX_API int32_t ECAT_McAxisTangentInGroup(uint16_t card, uint16_t axis, uint16_t group, double a,
                                                        double b) {
  return Send(card, kTangentIn, {axis, group, a, b});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisTangentOut(uint16_t card, uint16_t axis, uint16_t mode) {
  return Send(card, kTangentOut, {axis, mode});
}

// ---- advanced moves ----

extern "C" ZORVEX_API int32_t ECAT_McAxisMoveAbsAdv(uint16_t card, uint16_t axis, double position, double vStart,
                                                    double vMax, double vEnd, double acc, double dec, uint8_t flag) {
  return AxisAdv(card, axis, true, position, vStart, vMax, vEnd, acc, dec, flag);
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveRelAdv(uint16_t card, uint16_t axis, double distance, double vStart,
                                                    double vMax, double vEnd, double acc, double dec, uint8_t flag) {
  return AxisAdv(card, axis, false, distance, vStart, vMax, vEnd, acc, dec, flag);
}
// The array is read by way of TakePositions in GroupAdv, so the number of targets sent comes from
// there and not from a parameter.
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveLineAbsAdv(uint16_t card, uint16_t group, const double* positions,
                                                         double vStart, double vMax, double vEnd, double acc,
                                                         double dec, uint8_t flag) {
  return GroupAdv(card, group, true, positions, vStart, vMax, vEnd, acc, dec, flag);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveLineRelAdv(uint16_t card, uint16_t group, const double* distances,
                                                         double vStart, double vMax, double vEnd, double acc,
                                                         double dec, uint8_t flag) {
  return GroupAdv(card, group, false, distances, vStart, vMax, vEnd, acc, dec, flag);
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveAbsAdv_Ex(uint16_t card, uint16_t axis, double position, double vStart,
                                                       double vMax, double vEnd, double acc, double dec,
                                                       uint8_t flag) {
  return AxisAdvEx(card, axis, true, position, vStart, vMax, vEnd, acc, dec, flag);
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMoveRelAdv_Ex(uint16_t card, uint16_t axis, double distance, double vStart,
                                                       double vMax, double vEnd, double acc, double dec,
                                                       uint8_t flag) {
  return AxisAdvEx(card, axis, false, distance, vStart, vMax, vEnd, acc, dec, flag);
}

// ---- CiA 402 profile moves ----

extern "C" ZORVEX_API int32_t ECAT_McAxisMove_CiA402_PP(uint16_t card, uint16_t axis, uint8_t b1, uint8_t b2,
                                                        double position, double velocity, double acc, double dec) {
  // The mode constant is the second argument because kCiAMode is the row's second slot. b1 then
  // goes to 3, position to 4, b2 to 12, and velocity, acc and dec to 16, 24 and 32.
  return SendLocked(card, kProfilePosition, {axis, kModePosition, b1, position, b2, velocity, acc, dec});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMove_CiA402_PV(uint16_t card, uint16_t axis, double velocity, double acc,
                                                        double dec) {
  // Without a position the velocity, acc and dec still land at 16, 24 and 32, as in the position
  // profile.
  return SendLocked(card, kProfileVelocity, {axis, kModeVelocity, velocity, acc, dec});
}
extern "C" ZORVEX_API int32_t ECAT_McAxisMove_CiA402_PT(uint16_t card, uint16_t axis, double torque, double slope) {
  // The torque takes the double at 4, where the position profile has its position, and the slope
  // the one at 24, where the other two profiles have acc.
  return SendLocked(card, kProfileTorque, {axis, kModeTorque, torque, slope});
}
