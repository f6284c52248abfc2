// Axis parameter commands: one row per command (code, block length, time-out,
// where each argument goes in the block, where each output comes from in
// the reply, where a refusal's detail is), read by one setter and one getter
// routine. Every export below is one line naming its row.
#include <algorithm>
#include <concepts>
#include <initializer_list>
#include <iterator>

#include "motion_command.h"
#include "zorvex/axis_params.h"

namespace zorvex::motion {
namespace {

// How a value lies in a block or a reply. `Level` is a byte that is 1 when
// the argument's low byte is non-zero, else 0.
enum class Wire : uint8_t { U8, U16, I32, F64, Level };

// Place and format of one value. The offset counts bytes from the start of the block for an
// argument and from the start of the reply for an output, and the struct itself does not say which
// of the two it means.
struct Field {
  Wire wire;
  // Need not be a multiple of the value's width: rows put doubles at 4, 12 and 20. Put therefore
  // copies bytes with memcpy and never writes through a cast pointer.
  uint8_t offset;
};

// Shorthands that keep the rows short: U16(4) means a 16-bit value in bytes 4 and 5. They can
// share their names with the enumerators because Wire is a scoped enum.
constexpr Field U8(uint8_t offset) { return {Wire::U8, offset}; }
constexpr Field U16(uint8_t offset) { return {Wire::U16, offset}; }
constexpr Field I32(uint8_t offset) { return {Wire::I32, offset}; }
constexpr Field F64(uint8_t offset) { return {Wire::F64, offset}; }
constexpr Field Level(uint8_t offset) { return {Wire::Level, offset}; }
// The axis number, at offset 0 of every block unless a row says otherwise.
constexpr Field kAxis = U16(0);

// Bytes taken by each format. Whatever is not F64, I32 or U16 counts as one byte, so a new wider
// format needs its own case here, or End comes out too small and the compile-time check passes a
// row that overruns.
constexpr uint32_t Width(Wire w) { return w == Wire::F64 ? 8 : w == Wire::I32 ? 4 : w == Wire::U16 ? 2 : 1; }

// Up to four fields in the order of the export's parameters, which need not be the order of their
// offsets.
struct Fields {
  uint8_t count = 0;
  Field at[4] = {};
  constexpr Fields() = default;
  // Not explicit, so a row can be written as {kAxis, U16(4)}. A fifth field would index past `at`;
  // since the rows are constexpr, that stops the build instead of corrupting memory.
  constexpr Fields(std::initializer_list<Field> list) {
    for (const Field& f : list) at[count++] = f;
  }
  // First byte after the field that reaches furthest. It takes the maximum, not the last field,
  // because offsets may run backwards: for {U16(0), F64(24), F64(16)} the ends are 2, 32 and 24,
  // so the result is 32. An empty list gives 0.
  constexpr uint32_t End() const {
    uint32_t end = 0;
    for (uint8_t i = 0; i < count; ++i) end = std::max(end, at[i].offset + Width(at[i].wire));
    return end;
  }
};

// Size of the buffer in Run. kSetDefaultMode, with 56 bytes, fills it completely; a row with a
// longer block needs this raised first.
constexpr uint32_t kBlockMax = 56;
// Size of the reply buffer in Run, shared by all rows. The furthest outputs now end at byte 28,
// for example an F64 at 20.
constexpr uint32_t kReplyMax = 32;
// Negative because 0 is a possible reply offset, which is also why ParamRow::detail is a signed
// type.
constexpr int8_t kNoDetail = -1;

// Everything Run needs to know about one command. Adding a command means adding a row, listing it
// in kRows and writing an export whose parameters follow the row's order and types.
struct ParamRow {
  CommandRow command;
  uint8_t blockBytes;
  Fields args;  // the arguments after the card number, in order
  Fields outs = {};  // a getter's outputs, in order
  int8_t detail = kNoDetail;  // reply offset of the i32 detail of a refusal

  // Compile-time bounds check for one row. Put and Out::Write do no checking of their own, so this
  // is what keeps them inside the buffers. It also wants a block length that is a multiple of 4,
  // but it does not notice two fields that overlap.
  constexpr bool Fits() const {
    return blockBytes <= kBlockMax && blockBytes % 4 == 0 && args.End() <= blockBytes && outs.End() <= kReplyMax &&
           (detail == kNoDetail || detail + 4u <= kReplyMax);
  }
};

// Setters send 40 bytes unless the row says otherwise; getters send the axis
// in 4 bytes.
constexpr uint8_t kSetBytes = 40;
// Room for the 16-bit axis at 0 and two bytes that stay zero. A getter that sends more, such as
// the probe rows, has to pass its own length.
constexpr uint8_t kGetBytes = 4;

// Builds a setter row. The axis is not added by itself, so `args` has to name it, normally as
// kAxis in first place. The outputs stay empty.
constexpr ParamRow Set(int32_t code, Fields args, uint8_t bytes = kSetBytes, uint32_t timeout = kOwnTimeout,
                       int8_t detail = kNoDetail) {
  return ParamRow{{code, timeout}, bytes, args, {}, detail};
}
// Builds a getter row. Here the second parameter lists the outputs, not the arguments. Length and
// arguments come last because few rows change them; one that does must also spell out the time-out
// and the detail offset.
constexpr ParamRow Get(int32_t code, Fields outs, uint32_t timeout = kOwnTimeout, int8_t detail = kNoDetail,
                       uint8_t bytes = kGetBytes, Fields args = {kAxis}) {
  return ParamRow{{code, timeout}, bytes, args, outs, detail};
}

// The rows, in command order.
constexpr ParamRow kServoOn = Set(14, {kAxis, U16(4)});
// Bytes between the fields are sent as zero: here the axis fills 0 and 1, the method 8 to 11, and
// the rest of the 40 bytes stays clear.
constexpr ParamRow kSetHomeMethod = Set(17, {kAxis, I32(8)});
constexpr ParamRow kGetHomeMethod = Get(18, {I32(4)});
constexpr ParamRow kSetHomeSpeed = Set(19, {kAxis, F64(16), F64(24)});
// The reply often holds a value 4 bytes earlier than the setter's block, here 12 and 20 against 16
// and 24. This is no general rule: kGetSoftLimitStatus and kGetHomeStable use the same offsets as
// their setters, so an offset has to be stated per row and not derived.
constexpr ParamRow kGetHomeSpeed = Get(20, {F64(12), F64(20)});
constexpr ParamRow kSetHomeAcc = Set(21, {kAxis, F64(16)});
constexpr ParamRow kGetHomeAcc = Get(22, {F64(12)});
constexpr ParamRow kSetHomeOffset = Set(23, {kAxis, F64(16)});
constexpr ParamRow kGetHomeOffset = Get(24, {F64(12)});
constexpr ParamRow kSetAccTime = Set(25, {kAxis, U16(4)});
constexpr ParamRow kGetAccTime = Get(26, {U16(0)});
constexpr ParamRow kSetEncoderPpr = Set(59, {kAxis, I32(12)});
constexpr ParamRow kGetEncoderPpr = Get(60, {I32(8)});
constexpr ParamRow kSetMotorPpr = Set(61, {kAxis, I32(12)});
constexpr ParamRow kGetMotorPpr = Get(62, {I32(8)});
constexpr ParamRow kSetAccDecType = Set(65, {kAxis, U16(4)});
constexpr ParamRow kGetAccDecType = Get(66, {U16(0)});
// The last argument is a uint8_t in the export but travels as 32 bits, so 200 is sent as the bytes
// C8 00 00 00. The matching getter reads back just the one byte at 12.
constexpr ParamRow kSetVirtualEncoder = Set(91, {kAxis, U16(4), U16(6), I32(12)});
// Sends the axis alone, yet in a 40-byte block instead of the usual 4 bytes; the remaining 38
// bytes are zero.
constexpr ParamRow kGetVirtualEncoder = Get(92, {U16(4), U16(6), U8(12)}, kOwnTimeout, kNoDetail, 40);
constexpr ParamRow kSetProbeProperty = Set(99, {kAxis, U16(2), U8(4), U8(5)}, 16);
// The probe number is an input here, so it goes into the block at 2 next to the axis and the
// default argument list is replaced.
constexpr ParamRow kGetProbeProperty = Get(100, {U8(4), U8(5)}, kOwnTimeout, kNoDetail, 16, {kAxis, U16(2)});
constexpr ParamRow kGetProbeValue = Get(101, {F64(8)}, kOwnTimeout, kNoDetail, 16, {kAxis, U16(2)});
constexpr ParamRow kSetAbortingMode = Set(117, {kAxis, I32(12)});
constexpr ParamRow kSetFeedForward = Set(137, {kAxis, F64(16)});
constexpr ParamRow kGetFeedForward = Get(138, {F64(12)});
// The offsets run backwards: the first limit goes to 24 and the second to 16. The getter below
// mirrors this with 20 and 12, so both exports keep the same parameter order. Changing one row
// alone would swap the limits on a round trip.
constexpr ParamRow kSetSoftLimit = Set(152, {kAxis, F64(24), F64(16)});
constexpr ParamRow kGetSoftLimit = Get(153, {F64(20), F64(12)});
constexpr ParamRow kSetSoftLimitStatus = Set(157, {kAxis, U16(4), U16(6)});
constexpr ParamRow kGetSoftLimitStatus = Get(158, {U16(4), U16(6)});
constexpr ParamRow kSetMaxVelocity = Set(258, {kAxis, F64(16)});
constexpr ParamRow kGetMaxVelocity = Get(259, {F64(12)});
// A setter with a detail offset also asks for a reply, because a refusal's detail is read from it
// at byte 8.
constexpr ParamRow kSetTorqueGain = Set(263, {kAxis, F64(16)}, kSetBytes, kLongTimeout, 8);
constexpr ParamRow kGetTorqueGain = Get(264, {F64(12)});
constexpr ParamRow kGetRatedTorque = Get(265, {F64(12)}, kOwnTimeout, 8);
constexpr ParamRow kSetMaxTorque = Set(268, {kAxis, F64(16)}, kSetBytes, kOwnTimeout, 8);
constexpr ParamRow kGetMaxTorque = Get(269, {F64(12)}, kOwnTimeout, 8);
constexpr ParamRow kSetHomeTorque = Set(296, {kAxis, U16(4)});
constexpr ParamRow kGetHomeTorque = Get(297, {U16(0)});
// Level reduces each argument to 0 or 1, while kSetDiBits60FD uses the same three offsets with
// plain U8 and sends the bytes unchanged.
constexpr ParamRow kSetDiLevel = Set(350, {kAxis, Level(2), Level(3), Level(4)}, 8);
constexpr ParamRow kGetDiLevel = Get(351, {U8(2), U8(3), U8(4)});
constexpr ParamRow kGetDi60FD = Get(352, {I32(8)});
constexpr ParamRow kSetHomeDir = Set(353, {kAxis, I32(8)});
constexpr ParamRow kGetHomeDir = Get(354, {I32(4)});
constexpr ParamRow kSetLimitAsHome = Set(355, {kAxis, I32(8)});
constexpr ParamRow kGetLimitAsHome = Get(356, {I32(4)});
constexpr ParamRow kSetActualPosition = Set(359, {kAxis, F64(16)}, kSetBytes, kLongTimeout);
constexpr ParamRow kSetCommandPosition = Set(360, {kAxis, F64(16)}, kSetBytes, kLongTimeout);
constexpr ParamRow kSetHomeExtDist = Set(362, {kAxis, F64(16)});
constexpr ParamRow kGetHomeExtDist = Get(363, {F64(12)});
constexpr ParamRow kSetStepperTimes = Set(366, {kAxis, U16(4), U16(6)});
constexpr ParamRow kGetStepperTimes = Get(367, {U16(0), U16(2)});
constexpr ParamRow kGetHomePos = Get(378, {F64(12)});
constexpr ParamRow kSetStepperAccUnit = Set(380, {kAxis, U16(4)}, kSetBytes, kLongTimeout, 4);
// Output and detail lie in the same reply, the unit in bytes 0 and 1 and the detail in 4 to 7, so
// they do not overlap.
constexpr ParamRow kGetStepperAccUnit = Get(381, {U16(0)}, kLongTimeout, 4);
constexpr ParamRow kSetVelAccScale = Set(382, {kAxis, F64(16), F64(24)});
constexpr ParamRow kGetVelAccScale = Get(383, {F64(12), F64(20)});
constexpr ParamRow kSetInpSignal = Set(384, {kAxis, U16(4), U16(6), I32(8)});
constexpr ParamRow kGetInpSignal = Get(385, {U16(0), U16(2), I32(4)});
// Parameter order and block order differ: the first value goes to 12, the double to 16 and the
// last value to 8. The getter has its own offsets, 12, 20 and 4.
constexpr ParamRow kSetInpCompare = Set(388, {kAxis, I32(12), F64(16), I32(8)});
constexpr ParamRow kGetInpCompare = Get(389, {I32(12), F64(20), I32(4)});
constexpr ParamRow kSetInpTimeOut = Set(391, {kAxis, I32(12)});
constexpr ParamRow kGetInpTimeOut = Get(392, {I32(12)});
constexpr ParamRow kSetWanErr = Set(393, {kAxis, I32(12)});
constexpr ParamRow kGetWanErr = Get(394, {I32(12)});
// The mode sits at byte 2, directly after the axis, and 53 zero bytes follow it. The getter finds
// the mode at byte 0 of the reply.
constexpr ParamRow kSetDefaultMode = Set(399, {kAxis, U8(2)}, 56);
constexpr ParamRow kGetDefaultMode = Get(400, {U8(0)});
constexpr ParamRow kSetAccDecUnit = Set(409, {kAxis, U16(4)});
constexpr ParamRow kGetAccDecUnit = Get(410, {U16(0)});
constexpr ParamRow kSetAccDecRate = Set(411, {kAxis, F64(16)});
constexpr ParamRow kGetAccDecRate = Get(412, {F64(12)});
constexpr ParamRow kSetStartVelocity = Set(415, {kAxis, F64(16)});
constexpr ParamRow kGetStartVelocity = Get(416, {F64(12)});
// The first argument after the card goes to 2, the second to 0.
constexpr ParamRow kSetServorelPosition = Set(441, {U16(2), U16(0), F64(16)});
constexpr ParamRow kSetPositionBy35 = Set(460, {kAxis, F64(16)}, kSetBytes, kLongTimeout);
// No argument besides the axis; the command code alone says what to do, and the other 38 bytes are
// zero.
constexpr ParamRow kClearAbsoluteEncoder = Set(461, {kAxis}, kSetBytes, kLongTimeout);
// The three doubles are packed from byte 4 without alignment and end at 28, exactly the block
// length, so this row has no room for another field.
constexpr ParamRow kSetHomeStable = Set(472, {kAxis, F64(4), F64(12), F64(20)}, 28);
constexpr ParamRow kGetHomeStable = Get(473, {F64(4), F64(12), F64(20)});
constexpr ParamRow kSetErc = Set(475, {kAxis}, kSetBytes, kLongTimeout);
// The double comes first in the parameter list but last in the block: pos goes to 16, mode to 4
// and value to 8.
constexpr ParamRow kSetPositionEx = Set(479, {kAxis, F64(16), U16(4), I32(8)}, kSetBytes, kLongTimeout);
constexpr ParamRow kSetDiBits60FD = Set(511, {kAxis, U8(2), U8(3), U8(4)}, 8);

// Lists the rows for the compile-time check; Run does not look anything up here. A row that is
// declared but not listed still works but has its bounds unchecked.
constexpr const ParamRow* kRows[] = {
    &kServoOn,          &kSetHomeMethod,      &kGetHomeMethod,       &kSetHomeSpeed,      &kGetHomeSpeed,
    &kSetHomeAcc,       &kGetHomeAcc,         &kSetHomeOffset,       &kGetHomeOffset,     &kSetAccTime,
    &kGetAccTime,       &kSetEncoderPpr,      &kGetEncoderPpr,       &kSetMotorPpr,       &kGetMotorPpr,
    &kSetAccDecType,    &kGetAccDecType,      &kSetVirtualEncoder,   &kGetVirtualEncoder, &kSetProbeProperty,
    &kGetProbeProperty, &kGetProbeValue,      &kSetAbortingMode,     &kSetFeedForward,    &kGetFeedForward,
    &kSetSoftLimit,     &kGetSoftLimit,       &kSetSoftLimitStatus,  &kGetSoftLimitStatus, &kSetMaxVelocity,
    &kGetMaxVelocity,   &kSetTorqueGain,      &kGetTorqueGain,       &kGetRatedTorque,    &kSetMaxTorque,
    &kGetMaxTorque,     &kSetHomeTorque,      &kGetHomeTorque,       &kSetDiLevel,        &kGetDiLevel,
    &kGetDi60FD,        &kSetHomeDir,         &kGetHomeDir,          &kSetLimitAsHome,    &kGetLimitAsHome,
    &kSetActualPosition, &kSetCommandPosition, &kSetHomeExtDist,     &kGetHomeExtDist,    &kSetStepperTimes,
    &kGetStepperTimes,  &kGetHomePos,         &kSetStepperAccUnit,   &kGetStepperAccUnit, &kSetVelAccScale,
    &kGetVelAccScale,   &kSetInpSignal,       &kGetInpSignal,        &kSetInpCompare,     &kGetInpCompare,
    &kSetInpTimeOut,    &kGetInpTimeOut,      &kSetWanErr,           &kGetWanErr,         &kSetDefaultMode,
    &kGetDefaultMode,   &kSetAccDecUnit,      &kGetAccDecUnit,       &kSetAccDecRate,     &kGetAccDecRate,
    &kSetStartVelocity, &kGetStartVelocity,   &kSetServorelPosition, &kSetPositionBy35,   &kClearAbsoluteEncoder,
    &kSetHomeStable,    &kGetHomeStable,      &kSetErc,              &kSetPositionEx,     &kSetDiBits60FD,
};
// Catches an entry dropped from or added to the list without a matching change here. It cannot
// catch a new row that nobody listed.
static_assert(std::size(kRows) == 80);

// Runs Fits over the whole list during compilation, so a bad offset breaks the build and costs
// nothing at run time.
constexpr bool AllFit() {
  for (const ParamRow* row : kRows) {
    if (!row->Fits()) return false;
  }
  return true;
}
static_assert(AllFit(), "every argument lies inside its block, every output inside the reply");

// An argument: an integer of any width, or a double.
struct Arg {
  // Just one of the two members is set, and Put picks by the row's format, not by what was given.
  // An integer passed for an F64 field would be sent as 0.0 and a double for an integer field as
  // 0, so an export's parameter types must agree with its row.
  int64_t i = 0;
  double d = 0;
  constexpr Arg(double v) : d(v) {}
  // Signed values are sign-extended and unsigned ones zero-extended; 64 bits hold every integer
  // type the exports take. Being implicit, the constructors let an export write {axis, pos}.
  template <std::integral T>
  constexpr Arg(T v) : i(static_cast<int64_t>(v)) {}
};

// An output: where to write, and as what.
struct Out {
  // The caller's pointer with its type erased, so that outputs of different types fit in one list.
  // `bytes` and `isDouble` keep what Write needs to know about the type.
  void* p;
  uint8_t bytes;
  bool isDouble;
  Out(double* q) : p(q), bytes(8), isDouble(true) {}
  // Takes the width from the pointed-to type, so Write stores exactly as many bytes as the
  // caller's variable has, whatever the width in the reply.
  template <std::integral T>
  Out(T* q) : p(q), bytes(sizeof(T)), isDouble(false) {}

  // Converts from the format in the reply to the caller's type; the two may differ in width, sign
  // or kind.
  void Write(const Reply<kReplyMax>& reply, const Field& f) const {
    // A caller may pass null for an output it does not want; the others are still written.
    if (!p) return;
    if (f.wire == Wire::F64) {
      double v = reply.Get<double>(f.offset);
      if (isDouble) {
        *static_cast<double*>(p) = v;
        return;
      }
      // The fraction is cut off toward zero, so 12.9 would be stored as 12.
      int64_t n = static_cast<int64_t>(v);
      std::memcpy(p, &n, bytes);
      return;
    }
    // Widens to 64 bits first: an I32 keeps its sign, while U16 and U8 are zero-extended. A wider
    // target thus gets correct upper bytes, and a target of equal width gets the original bits: a
    // U16 of 0xFFFF becomes 65535 and lands in an int16_t as -1.
    int64_t n = f.wire == Wire::I32   ? reply.Get<int32_t>(f.offset)
                : f.wire == Wire::U16 ? reply.Get<uint16_t>(f.offset)
                                      : reply.Get<uint8_t>(f.offset);
    if (isDouble) {
      *static_cast<double*>(p) = static_cast<double>(n);
    } else {
      std::memcpy(p, &n, bytes);  // the low bytes of a little-endian value
    }
  }
};

// Writes one argument at its offset and touches no other byte. There is no bounds check, so the
// field must belong to a row that passed Fits. Integers wider than the field lose their upper bits
// without an error.
void Put(uint8_t* block, const Field& f, const Arg& a) {
  switch (f.wire) {
    case Wire::U8: {
      auto v = static_cast<uint8_t>(a.i);
      std::memcpy(block + f.offset, &v, 1);
      break;
    }
    case Wire::Level: {
      // Looks at the low byte only: 2 and -1 give 1, but 256 gives 0 because its low byte is zero.
      uint8_t v = (a.i & 0xFF) != 0 ? 1 : 0;
      std::memcpy(block + f.offset, &v, 1);
      break;
    }
    case Wire::U16: {
      auto v = static_cast<uint16_t>(a.i);
      std::memcpy(block + f.offset, &v, 2);
      break;
    }
    case Wire::I32: {
      auto v = static_cast<int32_t>(a.i);
      std::memcpy(block + f.offset, &v, 4);
      break;
    }
    case Wire::F64:
      // Copies the double's bits as they are; a NaN or an infinity is passed on without a check.
      std::memcpy(block + f.offset, &a.d, 8);
      break;
  }
}

// One command of a row: the arguments packed, one transaction, the outputs
// on result 0, the detail on a refusal the card answered.
int32_t Run(const ParamRow& row, uint16_t card, std::initializer_list<Arg> args, std::initializer_list<Out> outs,
            int32_t* detail) {
  // Must start zeroed: the gaps between fields are sent too, and without this they would carry
  // leftover stack bytes to the card.
  uint8_t block[kBlockMax] = {};
  const Arg* a = args.begin();
  // Walks fields and arguments in step and stops at the shorter list. A mismatch is not reported:
  // an extra argument is dropped, and a field without an argument stays zero.
  for (uint8_t i = 0; i < row.args.count && a != args.end(); ++i, ++a) Put(block, row.args.at[i], *a);
  Reply<kReplyMax> reply;
  bool answered = false;
  // Most setters have neither outputs nor a detail and pass a null reply of length 0 below. The
  // others ask for the full reply buffer, however little of it the row reads.
  bool wantsReply = row.outs.count > 0 || row.detail != kNoDetail;
  int32_t r = Command(card, row.command.code, block, row.blockBytes, wantsReply ? reply.bytes : nullptr,
                      wantsReply ? reply.kBytes : 0, row.command.timeoutMs, &answered);
  // On any other result the caller's outputs keep their old values, so a caller must check the
  // result before using them.
  if (r == 0) {
    const Out* o = outs.begin();
    for (uint8_t i = 0; i < row.outs.count && o != outs.end(); ++i, ++o) o->Write(reply, row.outs.at[i]);
  }
  // Runs after success as well; `answered` and `r` are handed over so that RefusalOutput can tell
  // the cases apart. In rows without a detail offset the `detail` pointer is left alone.
  if (row.detail != kNoDetail) RefusalOutput(answered, r, detail, reply.Get<int32_t>(row.detail));
  return r;
}

// Passes no outputs, so a setter's reply can serve only for the detail. `args` excludes the card
// number but starts with the axis.
int32_t SetParam(const ParamRow& row, uint16_t card, std::initializer_list<Arg> args, int32_t* detail = nullptr) {
  return Run(row, card, args, {}, detail);
}

// Here `args` fills the block and `outs` receives the reply; both must follow the order of the
// row's two field lists.
int32_t GetParam(const ParamRow& row, uint16_t card, std::initializer_list<Arg> args, std::initializer_list<Out> outs,
                 int32_t* detail = nullptr) {
  return Run(row, card, args, outs, detail);
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex::motion;

extern "C" {

// The pattern of all exports: nothing is checked here, neither the axis number nor the value, and
// the result of Command is returned unchanged.
ZORVEX_API int32_t ECAT_McSetAxisServoOn(uint16_t card, uint16_t axis, uint16_t on) {
  return SetParam(kServoOn, card, {axis, on});
}

ZORVEX_API int32_t ECAT_McSetAxisHomeMethod(uint16_t card, uint16_t axis, int32_t method) {
  return SetParam(kSetHomeMethod, card, {axis, method});
}
ZORVEX_API int32_t ECAT_McGetAxisHomeMethod(uint16_t card, uint16_t axis, int32_t* method) {
  return GetParam(kGetHomeMethod, card, {axis}, {method});
}
// speedSW goes to byte 16 and speedZR to 24; the order inside the braces decides this, not the
// parameter names.
ZORVEX_API int32_t ECAT_McSetAxisHomeSpeed(uint16_t card, uint16_t axis, double speedSW, double speedZR) {
  return SetParam(kSetHomeSpeed, card, {axis, speedSW, speedZR});
}
ZORVEX_API int32_t ECAT_McGetAxisHomeSpeed(uint16_t card, uint16_t axis, double* speedSW, double* speedZR) {
  return GetParam(kGetHomeSpeed, card, {axis}, {speedSW, speedZR});
}
ZORVEX_API int32_t ECAT_McSetAxisHomeAcc(uint16_t card, uint16_t axis, double acc) {
  return SetParam(kSetHomeAcc, card, {axis, acc});
}
ZORVEX_API int32_t ECAT_McGetAxisHomeAcc(uint16_t card, uint16_t axis, double* acc) {
  return GetParam(kGetHomeAcc, card, {axis}, {acc});
}
ZORVEX_API int32_t ECAT_McSetAxisHomeOffset(uint16_t card, uint16_t axis, double offset) {
  return SetParam(kSetHomeOffset, card, {axis, offset});
}
ZORVEX_API int32_t ECAT_McGetAxisHomeOffset(uint16_t card, uint16_t axis, double* offset) {
  return GetParam(kGetHomeOffset, card, {axis}, {offset});
}
ZORVEX_API int32_t ECAT_McSetAxisHomeTorque(uint16_t card, uint16_t axis, uint16_t torque) {
  return SetParam(kSetHomeTorque, card, {axis, torque});
}
ZORVEX_API int32_t ECAT_McGetAxisHomeTorque(uint16_t card, uint16_t axis, uint16_t* torque) {
  return GetParam(kGetHomeTorque, card, {axis}, {torque});
}
ZORVEX_API int32_t ECAT_McSetAxisHomeDir_zezaroz(uint16_t card, uint16_t axis, int32_t dir) {
  return SetParam(kSetHomeDir, card, {axis, dir});
}
ZORVEX_API int32_t ECAT_McGetAxisHomeDir_zezaroz(uint16_t card, uint16_t axis, int32_t* dir) {
  return GetParam(kGetHomeDir, card, {axis}, {dir});
}
ZORVEX_API int32_t ECAT_McSetAxisLimitAsHome_Stepper(uint16_t card, uint16_t axis, int32_t flag) {
  return SetParam(kSetLimitAsHome, card, {axis, flag});
}
ZORVEX_API int32_t ECAT_McGetAxisLimitAsHome_Stepper(uint16_t card, uint16_t axis, int32_t* flag) {
  return GetParam(kGetLimitAsHome, card, {axis}, {flag});
}
ZORVEX_API int32_t ECAT_McSetAxisHomeExtDist(uint16_t card, uint16_t axis, double dist) {
  return SetParam(kSetHomeExtDist, card, {axis, dist});
}
ZORVEX_API int32_t ECAT_McGetAxisHomeExtDist(uint16_t card, uint16_t axis, double* dist) {
  return GetParam(kGetHomeExtDist, card, {axis}, {dist});
}
ZORVEX_API int32_t ECAT_McGetAxisHomePos_zezaroz(uint16_t card, uint16_t axis, double* pos) {
  return GetParam(kGetHomePos, card, {axis}, {pos});
}
// The argument order matches the getter's, so three values read there can be written back in the
// same order.
ZORVEX_API int32_t ECAT_McSetAxisHomeStable(uint16_t card, uint16_t axis, double a, double b, double c) {
  return SetParam(kSetHomeStable, card, {axis, a, b, c});
}
ZORVEX_API int32_t ECAT_McGetAxisHomeStable(uint16_t card, uint16_t axis, double* a, double* b, double* c) {
  return GetParam(kGetHomeStable, card, {axis}, {a, b, c});
}

ZORVEX_API int32_t ECAT_McSetAxisAccTime(uint16_t card, uint16_t axis, uint16_t time) {
  return SetParam(kSetAccTime, card, {axis, time});
}
ZORVEX_API int32_t ECAT_McGetAxisAccTime(uint16_t card, uint16_t axis, uint16_t* time) {
  return GetParam(kGetAccTime, card, {axis}, {time});
}
ZORVEX_API int32_t ECAT_McSetAxisAccDecType(uint16_t card, uint16_t axis, uint16_t type) {
  return SetParam(kSetAccDecType, card, {axis, type});
}
ZORVEX_API int32_t ECAT_McGetAxisAccDecType(uint16_t card, uint16_t axis, uint16_t* type) {
  return GetParam(kGetAccDecType, card, {axis}, {type});
}
ZORVEX_API int32_t ECAT_McSetAxisAccDecTime_Stepper(uint16_t card, uint16_t axis, uint16_t acc, uint16_t dec) {
  return SetParam(kSetStepperTimes, card, {axis, acc, dec});
}
ZORVEX_API int32_t ECAT_McGetAxisAccDecTime_Stepper(uint16_t card, uint16_t axis, uint16_t* acc, uint16_t* dec) {
  return GetParam(kGetStepperTimes, card, {axis}, {acc, dec});
}
ZORVEX_API int32_t ECAT_McSetAxisAccUnit_Stepper(uint16_t card, uint16_t axis, uint16_t unit, int32_t* detail) {
  return SetParam(kSetStepperAccUnit, card, {axis, unit}, detail);
}
// The unit is an int16_t here but a uint16_t in the setter. The two bytes are copied unchanged, so
// a unit above 32767 reads back as negative.
ZORVEX_API int32_t ECAT_McGetAxisAccUnit_Stepper(uint16_t card, uint16_t axis, int16_t* unit, int32_t* detail) {
  return GetParam(kGetStepperAccUnit, card, {axis}, {unit}, detail);
}
ZORVEX_API int32_t ECAT_McSetAxisVelAccScale(uint16_t card, uint16_t axis, double velScale, double accScale) {
  return SetParam(kSetVelAccScale, card, {axis, velScale, accScale});
}
ZORVEX_API int32_t ECAT_McGetAxisVelAccScale(uint16_t card, uint16_t axis, double* velScale, double* accScale) {
  return GetParam(kGetVelAccScale, card, {axis}, {velScale, accScale});
}
ZORVEX_API int32_t ECAT_McSetAxisAccDecUnit(uint16_t card, uint16_t axis, uint16_t unit) {
  return SetParam(kSetAccDecUnit, card, {axis, unit});
}
ZORVEX_API int32_t ECAT_McGetAxisAccDecUnit(uint16_t card, uint16_t axis, uint16_t* unit) {
  return GetParam(kGetAccDecUnit, card, {axis}, {unit});
}
ZORVEX_API int32_t ECAT_McSetAxisAccDecRate(uint16_t card, uint16_t axis, double rate) {
  return SetParam(kSetAccDecRate, card, {axis, rate});
}
ZORVEX_API int32_t ECAT_McGetAxisAccDecRate(uint16_t card, uint16_t axis, double* rate) {
  return GetParam(kGetAccDecRate, card, {axis}, {rate});
}
ZORVEX_API int32_t ECAT_McSetAxisStartVelocity(uint16_t card, uint16_t axis, double vel) {
  return SetParam(kSetStartVelocity, card, {axis, vel});
}
ZORVEX_API int32_t ECAT_McGetAxisStartVelocity(uint16_t card, uint16_t axis, double* vel) {
  return GetParam(kGetStartVelocity, card, {axis}, {vel});
}
ZORVEX_API int32_t ECAT_McSetAxisMaxVelocity(uint16_t card, uint16_t axis, double vel) {
  return SetParam(kSetMaxVelocity, card, {axis, vel});
}
ZORVEX_API int32_t ECAT_McGetAxisMaxVelocity(uint16_t card, uint16_t axis, double* vel) {
  return GetParam(kGetMaxVelocity, card, {axis}, {vel});
}
ZORVEX_API int32_t ECAT_McSetAxisVelocityFeedForwardGain(uint16_t card, uint16_t axis, double gain) {
  return SetParam(kSetFeedForward, card, {axis, gain});
}
ZORVEX_API int32_t ECAT_McGetAxisVelocityFeedForwardGain(uint16_t card, uint16_t axis, double* gain) {
  return GetParam(kGetFeedForward, card, {axis}, {gain});
}
// The mode is sent as a full signed 32-bit value, and no range is enforced before it reaches the
// card.
ZORVEX_API int32_t ECAT_McSetAxisAbortingMode(uint16_t card, uint16_t axis, int32_t mode) {
  return SetParam(kSetAbortingMode, card, {axis, mode});
}
ZORVEX_API int32_t ECAT_McSetAxisDefaultMode(uint16_t card, uint16_t axis, uint8_t mode) {
  return SetParam(kSetDefaultMode, card, {axis, mode});
}
ZORVEX_API int32_t ECAT_McGetAxisDefaultMode(uint16_t card, uint16_t axis, uint8_t* mode) {
  return GetParam(kGetDefaultMode, card, {axis}, {mode});
}

ZORVEX_API int32_t ECAT_McSetAxisEncoderPPR(uint16_t card, uint16_t axis, int32_t ppr) {
  return SetParam(kSetEncoderPpr, card, {axis, ppr});
}
ZORVEX_API int32_t ECAT_McGetAxisEncoderPPR(uint16_t card, uint16_t axis, int32_t* ppr) {
  return GetParam(kGetEncoderPpr, card, {axis}, {ppr});
}
ZORVEX_API int32_t ECAT_McSetAxisMotorPPR(uint16_t card, uint16_t axis, int32_t ppr) {
  return SetParam(kSetMotorPpr, card, {axis, ppr});
}
ZORVEX_API int32_t ECAT_McGetAxisMotorPPR(uint16_t card, uint16_t axis, int32_t* ppr) {
  return GetParam(kGetMotorPpr, card, {axis}, {ppr});
}
ZORVEX_API int32_t ECAT_McSetVirtualAxisEncoder(uint16_t card, uint16_t axis, uint16_t a, uint16_t b, uint8_t c) {
  return SetParam(kSetVirtualEncoder, card, {axis, a, b, c});
}
ZORVEX_API int32_t ECAT_McGetVirtualAxisEncoder(uint16_t card, uint16_t axis, uint16_t* a, uint16_t* b, uint8_t* c) {
  return GetParam(kGetVirtualEncoder, card, {axis}, {a, b, c});
}
ZORVEX_API int32_t ECAT_McClearAxisAbsoluteEncoder(uint16_t card, uint16_t axis) {
  return SetParam(kClearAbsoluteEncoder, card, {axis});
}

ZORVEX_API int32_t ECAT_McSetAxisTouchProbeProperty(uint16_t card, uint16_t axis, uint16_t probe, uint8_t p1,
                                                   uint8_t p2) {
  return SetParam(kSetProbeProperty, card, {axis, probe, p1, p2});
}
// `probe` selects what to read and goes out in the block; p1 and p2 come from bytes 4 and 5 of the
// reply, and either may be null.
ZORVEX_API int32_t ECAT_McGetAxisTouchProbeProperty(uint16_t card, uint16_t axis, uint16_t probe, uint8_t* p1,
                                                   uint8_t* p2) {
  return GetParam(kGetProbeProperty, card, {axis, probe}, {p1, p2});
}
ZORVEX_API int32_t ECAT_McGetAxisTouchProbeValue(uint16_t card, uint16_t axis, uint16_t probe, double* value) {
  return GetParam(kGetProbeValue, card, {axis, probe}, {value});
}

// Which of the two is the upper or lower limit is not checked or sorted here; both are sent as
// given, limit1 to byte 24 and limit2 to 16.
ZORVEX_API int32_t ECAT_McSetAxisPosSoftwareLimit(uint16_t card, uint16_t axis, double limit1, double limit2) {
  return SetParam(kSetSoftLimit, card, {axis, limit1, limit2});
}
ZORVEX_API int32_t ECAT_McGetAxisPosSoftwareLimit(uint16_t card, uint16_t axis, double* limit1, double* limit2) {
  return GetParam(kGetSoftLimit, card, {axis}, {limit1, limit2});
}
ZORVEX_API int32_t ECAT_McSetAxisPosSoftwareLimitStatus(uint16_t card, uint16_t axis, uint16_t enable1,
                                                       uint16_t enable2) {
  return SetParam(kSetSoftLimitStatus, card, {axis, enable1, enable2});
}
ZORVEX_API int32_t ECAT_McGetAxisPosSoftwareLimitStatus(uint16_t card, uint16_t axis, uint16_t* enable1,
                                                       uint16_t* enable2) {
  return GetParam(kGetSoftLimitStatus, card, {axis}, {enable1, enable2});
}

// `detail` concerns a refusal by the card; the int32_t result remains the place to see whether the
// call succeeded.
ZORVEX_API int32_t ECAT_McSetAxisTorqueGain(uint16_t card, uint16_t axis, double gain, int32_t* detail) {
  return SetParam(kSetTorqueGain, card, {axis, gain}, detail);
}
// Has no `detail` parameter, in line with its row, which gives no detail offset although the
// setter's does.
ZORVEX_API int32_t ECAT_McGetAxisTorqueGain(uint16_t card, uint16_t axis, double* gain) {
  return GetParam(kGetTorqueGain, card, {axis}, {gain});
}
ZORVEX_API int32_t ECAT_McGetAxisRatedTorque(uint16_t card, uint16_t axis, double* torque, int32_t* detail) {
  return GetParam(kGetRatedTorque, card, {axis}, {torque}, detail);
}
ZORVEX_API int32_t ECAT_McSetAxisMaxTorque(uint16_t card, uint16_t axis, double torque, int32_t* detail) {
  return SetParam(kSetMaxTorque, card, {axis, torque}, detail);
}
ZORVEX_API int32_t ECAT_McGetAxisMaxTorque(uint16_t card, uint16_t axis, double* torque, int32_t* detail) {
  return GetParam(kGetMaxTorque, card, {axis}, {torque}, detail);
}

// The levels are int32_t but count only by their low byte, so pass plain 0 or 1; a value such as
// 0x100 would be taken as 0.
ZORVEX_API int32_t ECAT_McSetAxisDIActiveLevel(uint16_t card, uint16_t axis, int32_t level1, int32_t level2,
                                              int32_t level3) {
  return SetParam(kSetDiLevel, card, {axis, level1, level2, level3});
}
// Returns the three bytes as the card sent them, without reducing them to 0 or 1 as the setter
// does.
ZORVEX_API int32_t ECAT_McGetAxisDIActiveLevel(uint16_t card, uint16_t axis, uint8_t* level1, uint8_t* level2,
                                              uint8_t* level3) {
  return GetParam(kGetDiLevel, card, {axis}, {level1, level2, level3});
}
ZORVEX_API int32_t ECAT_McGetAxisDI_60FD(uint16_t card, uint16_t axis, int32_t* inputs) {
  return GetParam(kGetDi60FD, card, {axis}, {inputs});
}
ZORVEX_API int32_t ECAT_McSetAxisDIBitIn60FD(uint16_t card, uint16_t axis, uint8_t b1, uint8_t b2, uint8_t b3) {
  return SetParam(kSetDiBits60FD, card, {axis, b1, b2, b3});
}

ZORVEX_API int32_t ECAT_McSetAxisInpSignal(uint16_t card, uint16_t axis, uint16_t a, uint16_t b, int32_t c) {
  return SetParam(kSetInpSignal, card, {axis, a, b, c});
}
ZORVEX_API int32_t ECAT_McGetAxisInpSignal(uint16_t card, uint16_t axis, uint16_t* a, uint16_t* b, int32_t* c) {
  return GetParam(kGetInpSignal, card, {axis}, {a, b, c});
}
ZORVEX_API int32_t ECAT_McSetAxisInpCompare(uint16_t card, uint16_t axis, int32_t a, double b, int32_t c) {
  return SetParam(kSetInpCompare, card, {axis, a, b, c});
}
ZORVEX_API int32_t ECAT_McGetAxisInpCompare(uint16_t card, uint16_t axis, int32_t* a, double* b, int32_t* c) {
  return GetParam(kGetInpCompare, card, {axis}, {a, b, c});
}
ZORVEX_API int32_t ECAT_McSetAxisInpTimeOut(uint16_t card, uint16_t axis, int32_t time) {
  return SetParam(kSetInpTimeOut, card, {axis, time});
}
ZORVEX_API int32_t ECAT_McGetAxisInpTimeOut(uint16_t card, uint16_t axis, int32_t* time) {
  return GetParam(kGetInpTimeOut, card, {axis}, {time});
}
// `enable` is not reduced to 0 or 1; the whole 32-bit value is sent.
ZORVEX_API int32_t ECAT_McSetAxisWanErrEnable(uint16_t card, uint16_t axis, int32_t enable) {
  return SetParam(kSetWanErr, card, {axis, enable});
}
ZORVEX_API int32_t ECAT_McGetAxisWanErrEnable(uint16_t card, uint16_t axis, int32_t* enable) {
  return GetParam(kGetWanErr, card, {axis}, {enable});
}

ZORVEX_API int32_t ECAT_McSetAxisActualPosition(uint16_t card, uint16_t axis, double pos) {
  return SetParam(kSetActualPosition, card, {axis, pos});
}
ZORVEX_API int32_t ECAT_McSetAxisCommandPosition(uint16_t card, uint16_t axis, double pos) {
  return SetParam(kSetCommandPosition, card, {axis, pos});
}
// Takes two numbers in place of one axis, and its row stores them in reverse: `second` lands at
// byte 0, where other commands have the axis, and `first` at 2.
ZORVEX_API int32_t ECAT_McSetAxisActualPos_Servorel(uint16_t card, uint16_t first, uint16_t second, double pos) {
  return SetParam(kSetServorelPosition, card, {first, second, pos});
}
// Sends the same block layout as ECAT_McSetAxisActualPosition, with the position at 16; only the
// command code differs, 460 instead of 359.
ZORVEX_API int32_t ECAT_McSetAxisActualPositionBy35(uint16_t card, uint16_t axis, double pos) {
  return SetParam(kSetPositionBy35, card, {axis, pos});
}
// mode and value have no defaults and are sent unchecked; the double stays first in the list
// because the row expects it there.
ZORVEX_API int32_t ECAT_McSetAxisActualPosition_Ex(uint16_t card, uint16_t axis, double pos, uint16_t mode,
                                                  int32_t value) {
  return SetParam(kSetPositionEx, card, {axis, pos, mode, value});
}
ZORVEX_API int32_t ECAT_McSetAxisERC(uint16_t card, uint16_t axis) { return SetParam(kSetErc, card, {axis}); }

}  // extern "C"
