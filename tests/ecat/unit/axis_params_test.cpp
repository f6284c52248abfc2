// The axis parameter commands as the card receives them: every export's
// code and block byte for byte, each getter's outputs taken from the reply
// offsets it names, the refusal details, and which commands wait 1000 ms of
// their own. The expected blocks are written here from the command table,
// field by field, not from the library's rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/axis_params.h"

namespace {

using ecattest::Bytes;
using ecattest::Field;
using ecattest::MotionCard;
using ecattest::ScriptedCommand;

// No test here calls Map(), so this axis is not mapped on the card. That does not matter: the
// tests look at what the library sends and how it reads replies, and where the card's own handler
// answers, its result is not checked. The number must merely be nonzero, so that a block lacking
// the axis differs from the expected one.
constexpr uint16_t kAx = 5;

// A block of n bytes with the axis at 0.
Bytes AxisBlock(size_t n) { return std::move(Bytes(n).Put<uint16_t>(0, kAx)); }

// One export, the code it must send and the complete parameter block. Two tests share the table:
// one compares code and block with the card's log, the other makes the same calls time out and
// uses `code` and `ownTimeout` to predict the messages.
struct SentCase {
  const char* name;
  std::function<int32_t()> call;
  int32_t code;
  // The entire block, untouched zero bytes included; its length is part of the expectation.
  Bytes block;
  // True stands for a command that waits the time-out set with ECAT_SetDeviceCmdDataTimeOut. It
  // also decides the expected debug text and whether the log file gains a line.
  bool ownTimeout = true;  // false: 1000 ms of its own
};

// Typical sizes are 40 bytes for a setter and 4 for a getter, but they don't follow from the kind
// of call: the touch probe commands send 16, the input levels 8, SetDefaultMode 56, SetHomeStable
// 28, and GetVirtualAxisEncoder sends 40 although it only reads. A new row therefore needs its
// size stated, not assumed.
std::vector<SentCase> SentCases() {
  // Argument order and block order can differ. SetPosSoftwareLimit puts its first limit at 24 and
  // its second at 16; SetInpCompare puts 1, 2.5, 3 at 12, 16 and 8. Widths matter too: the status
  // 0x0102 goes out with both bytes, whereas the level 256 of SetDIActiveLevel is reduced to its
  // low byte 0, and the byte 0xC1 of SetVirtualAxisEncoder is widened to 32 bits without a sign.
  // SetInpCompare is the row that uses axis 0 in place of kAx.
  return {
      {"ServoOn", [] { return ECAT_McSetAxisServoOn(0, kAx, 1); }, 14, AxisBlock(40).Put<uint16_t>(4, 1)},
      {"SetHomeMethod", [] { return ECAT_McSetAxisHomeMethod(0, kAx, -35); }, 17, AxisBlock(40).Put<int32_t>(8, -35)},
      {"GetHomeMethod", [] { int32_t v; return ECAT_McGetAxisHomeMethod(0, kAx, &v); }, 18, AxisBlock(4)},
      {"SetHomeSpeed", [] { return ECAT_McSetAxisHomeSpeed(0, kAx, 1.25, 2.5); }, 19,
       AxisBlock(40).Put<double>(16, 1.25).Put<double>(24, 2.5)},
      {"GetHomeSpeed", [] { double a, c; return ECAT_McGetAxisHomeSpeed(0, kAx, &a, &c); }, 20, AxisBlock(4)},
      {"SetHomeAcc", [] { return ECAT_McSetAxisHomeAcc(0, kAx, 300.5); }, 21, AxisBlock(40).Put<double>(16, 300.5)},
      {"GetHomeAcc", [] { double v; return ECAT_McGetAxisHomeAcc(0, kAx, &v); }, 22, AxisBlock(4)},
      {"SetHomeOffset", [] { return ECAT_McSetAxisHomeOffset(0, kAx, -7.75); }, 23,
       AxisBlock(40).Put<double>(16, -7.75)},
      {"GetHomeOffset", [] { double v; return ECAT_McGetAxisHomeOffset(0, kAx, &v); }, 24, AxisBlock(4)},
      {"SetAccTime", [] { return ECAT_McSetAxisAccTime(0, kAx, 250); }, 25, AxisBlock(40).Put<uint16_t>(4, 250)},
      {"GetAccTime", [] { uint16_t v; return ECAT_McGetAxisAccTime(0, kAx, &v); }, 26, AxisBlock(4)},
      {"SetEncoderPPR", [] { return ECAT_McSetAxisEncoderPPR(0, kAx, 131072); }, 59,
       AxisBlock(40).Put<int32_t>(12, 131072)},
      {"GetEncoderPPR", [] { int32_t v; return ECAT_McGetAxisEncoderPPR(0, kAx, &v); }, 60, AxisBlock(4)},
      {"SetMotorPPR", [] { return ECAT_McSetAxisMotorPPR(0, kAx, 10000); }, 61, AxisBlock(40).Put<int32_t>(12, 10000)},
      {"GetMotorPPR", [] { int32_t v; return ECAT_McGetAxisMotorPPR(0, kAx, &v); }, 62, AxisBlock(4)},
      {"SetAccDecType", [] { return ECAT_McSetAxisAccDecType(0, kAx, 2); }, 65, AxisBlock(40).Put<uint16_t>(4, 2)},
      {"GetAccDecType", [] { uint16_t v; return ECAT_McGetAxisAccDecType(0, kAx, &v); }, 66, AxisBlock(4)},
      {"SetVirtualAxisEncoder", [] { return ECAT_McSetVirtualAxisEncoder(0, kAx, 0x1234, 0x5678, 0xC1); }, 91,
       AxisBlock(40).Put<uint16_t>(4, 0x1234).Put<uint16_t>(6, 0x5678).Put<int32_t>(12, 0xC1)},
      {"GetVirtualAxisEncoder",
       [] { uint16_t a, c; uint8_t e; return ECAT_McGetVirtualAxisEncoder(0, kAx, &a, &c, &e); }, 92, AxisBlock(40)},
      {"SetTouchProbeProperty", [] { return ECAT_McSetAxisTouchProbeProperty(0, kAx, 2, 7, 9); }, 99,
       AxisBlock(16).Put<uint16_t>(2, 2).Put<uint8_t>(4, 7).Put<uint8_t>(5, 9)},
      {"GetTouchProbeProperty",
       [] { uint8_t a, c; return ECAT_McGetAxisTouchProbeProperty(0, kAx, 3, &a, &c); }, 100,
       AxisBlock(16).Put<uint16_t>(2, 3)},
      {"GetTouchProbeValue", [] { double v; return ECAT_McGetAxisTouchProbeValue(0, kAx, 1, &v); }, 101,
       AxisBlock(16).Put<uint16_t>(2, 1)},
      {"SetAbortingMode", [] { return ECAT_McSetAxisAbortingMode(0, kAx, 3); }, 117, AxisBlock(40).Put<int32_t>(12, 3)},
      {"SetVelocityFeedForwardGain", [] { return ECAT_McSetAxisVelocityFeedForwardGain(0, kAx, 0.75); }, 137,
       AxisBlock(40).Put<double>(16, 0.75)},
      {"GetVelocityFeedForwardGain", [] { double v; return ECAT_McGetAxisVelocityFeedForwardGain(0, kAx, &v); }, 138,
       AxisBlock(4)},
      {"SetPosSoftwareLimit", [] { return ECAT_McSetAxisPosSoftwareLimit(0, kAx, 500.0, -400.0); }, 152,
       AxisBlock(40).Put<double>(24, 500.0).Put<double>(16, -400.0)},
      {"GetPosSoftwareLimit", [] { double a, c; return ECAT_McGetAxisPosSoftwareLimit(0, kAx, &a, &c); }, 153,
       AxisBlock(4)},
      {"SetPosSoftwareLimitStatus", [] { return ECAT_McSetAxisPosSoftwareLimitStatus(0, kAx, 1, 0x0102); }, 157,
       AxisBlock(40).Put<uint16_t>(4, 1).Put<uint16_t>(6, 0x0102)},
      {"GetPosSoftwareLimitStatus",
       [] { uint16_t a, c; return ECAT_McGetAxisPosSoftwareLimitStatus(0, kAx, &a, &c); }, 158, AxisBlock(4)},
      {"SetMaxVelocity", [] { return ECAT_McSetAxisMaxVelocity(0, kAx, 1500.0); }, 258,
       AxisBlock(40).Put<double>(16, 1500.0)},
      {"GetMaxVelocity", [] { double v; return ECAT_McGetAxisMaxVelocity(0, kAx, &v); }, 259, AxisBlock(4)},
      {"SetTorqueGain", [] { int32_t e; return ECAT_McSetAxisTorqueGain(0, kAx, 1.5, &e); }, 263,
       AxisBlock(40).Put<double>(16, 1.5), false},
      {"GetTorqueGain", [] { double v; return ECAT_McGetAxisTorqueGain(0, kAx, &v); }, 264, AxisBlock(4)},
      {"GetRatedTorque", [] { double v; int32_t e; return ECAT_McGetAxisRatedTorque(0, kAx, &v, &e); }, 265,
       AxisBlock(4)},
      {"SetMaxTorque", [] { int32_t e; return ECAT_McSetAxisMaxTorque(0, kAx, 2.75, &e); }, 268,
       AxisBlock(40).Put<double>(16, 2.75)},
      {"GetMaxTorque", [] { double v; int32_t e; return ECAT_McGetAxisMaxTorque(0, kAx, &v, &e); }, 269,
       AxisBlock(4)},
      {"SetHomeTorque", [] { return ECAT_McSetAxisHomeTorque(0, kAx, 80); }, 296, AxisBlock(40).Put<uint16_t>(4, 80)},
      {"GetHomeTorque", [] { uint16_t v; return ECAT_McGetAxisHomeTorque(0, kAx, &v); }, 297, AxisBlock(4)},
      // Only the low byte of each level counts: 0, 5 and 256 send 0, 1, 0.
      {"SetDIActiveLevel", [] { return ECAT_McSetAxisDIActiveLevel(0, kAx, 0, 5, 256); }, 350,
       AxisBlock(8).Put<uint8_t>(2, 0).Put<uint8_t>(3, 1).Put<uint8_t>(4, 0)},
      {"GetDIActiveLevel",
       [] { uint8_t a, c, e; return ECAT_McGetAxisDIActiveLevel(0, kAx, &a, &c, &e); }, 351, AxisBlock(4)},
      {"GetDI_60FD", [] { int32_t v; return ECAT_McGetAxisDI_60FD(0, kAx, &v); }, 352, AxisBlock(4)},
      {"SetHomeDir", [] { return ECAT_McSetAxisHomeDir_zezaroz(0, kAx, -1); }, 353, AxisBlock(40).Put<int32_t>(8, -1)},
      {"GetHomeDir", [] { int32_t v; return ECAT_McGetAxisHomeDir_zezaroz(0, kAx, &v); }, 354, AxisBlock(4)},
      {"SetLimitAsHome", [] { return ECAT_McSetAxisLimitAsHome_Stepper(0, kAx, 1); }, 355,
       AxisBlock(40).Put<int32_t>(8, 1)},
      {"GetLimitAsHome", [] { int32_t v; return ECAT_McGetAxisLimitAsHome_Stepper(0, kAx, &v); }, 356, AxisBlock(4)},
      {"SetActualPosition", [] { return ECAT_McSetAxisActualPosition(0, kAx, 12.5); }, 359,
       AxisBlock(40).Put<double>(16, 12.5), false},
      {"SetCommandPosition", [] { return ECAT_McSetAxisCommandPosition(0, kAx, -3.5); }, 360,
       AxisBlock(40).Put<double>(16, -3.5), false},
      {"SetHomeExtDist", [] { return ECAT_McSetAxisHomeExtDist(0, kAx, 4.5); }, 362,
       AxisBlock(40).Put<double>(16, 4.5)},
      {"GetHomeExtDist", [] { double v; return ECAT_McGetAxisHomeExtDist(0, kAx, &v); }, 363, AxisBlock(4)},
      {"SetAccDecTime_Stepper", [] { return ECAT_McSetAxisAccDecTime_Stepper(0, kAx, 120, 140); }, 366,
       AxisBlock(40).Put<uint16_t>(4, 120).Put<uint16_t>(6, 140)},
      {"GetAccDecTime_Stepper", [] { uint16_t a, c; return ECAT_McGetAxisAccDecTime_Stepper(0, kAx, &a, &c); }, 367,
       AxisBlock(4)},
      {"GetHomePos", [] { double v; return ECAT_McGetAxisHomePos_zezaroz(0, kAx, &v); }, 378, AxisBlock(4)},
      {"SetAccUnit_Stepper", [] { int32_t e; return ECAT_McSetAxisAccUnit_Stepper(0, kAx, 1, &e); }, 380,
       AxisBlock(40).Put<uint16_t>(4, 1), false},
      {"GetAccUnit_Stepper", [] { int16_t v; int32_t e; return ECAT_McGetAxisAccUnit_Stepper(0, kAx, &v, &e); }, 381,
       AxisBlock(4), false},
      {"SetVelAccScale", [] { return ECAT_McSetAxisVelAccScale(0, kAx, 0.5, 0.25); }, 382,
       AxisBlock(40).Put<double>(16, 0.5).Put<double>(24, 0.25)},
      {"GetVelAccScale", [] { double a, c; return ECAT_McGetAxisVelAccScale(0, kAx, &a, &c); }, 383, AxisBlock(4)},
      {"SetInpSignal", [] { return ECAT_McSetAxisInpSignal(0, kAx, 1, 2, -3); }, 384,
       AxisBlock(40).Put<uint16_t>(4, 1).Put<uint16_t>(6, 2).Put<int32_t>(8, -3)},
      {"GetInpSignal", [] { uint16_t a, c; int32_t e; return ECAT_McGetAxisInpSignal(0, kAx, &a, &c, &e); }, 385,
       AxisBlock(4)},
      {"SetInpCompare", [] { return ECAT_McSetAxisInpCompare(0, 0, 1, 2.5, 3); }, 388,
       Bytes(40).Put<uint16_t>(0, 0).Put<int32_t>(12, 1).Put<double>(16, 2.5).Put<int32_t>(8, 3)},
      {"GetInpCompare", [] { int32_t a, e; double c; return ECAT_McGetAxisInpCompare(0, kAx, &a, &c, &e); }, 389,
       AxisBlock(4)},
      {"SetInpTimeOut", [] { return ECAT_McSetAxisInpTimeOut(0, kAx, 900); }, 391, AxisBlock(40).Put<int32_t>(12, 900)},
      {"GetInpTimeOut", [] { int32_t v; return ECAT_McGetAxisInpTimeOut(0, kAx, &v); }, 392, AxisBlock(4)},
      {"SetWanErrEnable", [] { return ECAT_McSetAxisWanErrEnable(0, kAx, 1); }, 393, AxisBlock(40).Put<int32_t>(12, 1)},
      {"GetWanErrEnable", [] { int32_t v; return ECAT_McGetAxisWanErrEnable(0, kAx, &v); }, 394, AxisBlock(4)},
      {"SetDefaultMode", [] { return ECAT_McSetAxisDefaultMode(0, kAx, 8); }, 399, AxisBlock(56).Put<uint8_t>(2, 8)},
      {"GetDefaultMode", [] { uint8_t v; return ECAT_McGetAxisDefaultMode(0, kAx, &v); }, 400, AxisBlock(4)},
      {"SetAccDecUnit", [] { return ECAT_McSetAxisAccDecUnit(0, kAx, 1); }, 409, AxisBlock(40).Put<uint16_t>(4, 1)},
      {"GetAccDecUnit", [] { uint16_t v; return ECAT_McGetAxisAccDecUnit(0, kAx, &v); }, 410, AxisBlock(4)},
      {"SetAccDecRate", [] { return ECAT_McSetAxisAccDecRate(0, kAx, 9.5); }, 411, AxisBlock(40).Put<double>(16, 9.5)},
      {"GetAccDecRate", [] { double v; return ECAT_McGetAxisAccDecRate(0, kAx, &v); }, 412, AxisBlock(4)},
      {"SetStartVelocity", [] { return ECAT_McSetAxisStartVelocity(0, kAx, 5.5); }, 415,
       AxisBlock(40).Put<double>(16, 5.5)},
      {"GetStartVelocity", [] { double v; return ECAT_McGetAxisStartVelocity(0, kAx, &v); }, 416, AxisBlock(4)},
      // The first number goes to 2, the second takes the axis's place.
      {"SetActualPos_Servorel", [] { return ECAT_McSetAxisActualPos_Servorel(0, 7, kAx, 8.25); }, 441,
       AxisBlock(40).Put<uint16_t>(2, 7).Put<double>(16, 8.25)},
      {"SetActualPositionBy35", [] { return ECAT_McSetAxisActualPositionBy35(0, kAx, 6.0); }, 460,
       AxisBlock(40).Put<double>(16, 6.0), false},
      {"ClearAxisAbsoluteEncoder", [] { return ECAT_McClearAxisAbsoluteEncoder(0, kAx); }, 461, AxisBlock(40), false},
      {"SetHomeStable", [] { return ECAT_McSetAxisHomeStable(0, kAx, 1.0, 2.0, 3.0); }, 472,
       AxisBlock(28).Put<double>(4, 1.0).Put<double>(12, 2.0).Put<double>(20, 3.0)},
      {"GetHomeStable", [] { double a, c, e; return ECAT_McGetAxisHomeStable(0, kAx, &a, &c, &e); }, 473,
       AxisBlock(4)},
      {"SetERC", [] { return ECAT_McSetAxisERC(0, kAx); }, 475, AxisBlock(40), false},
      {"SetActualPosition_Ex", [] { return ECAT_McSetAxisActualPosition_Ex(0, kAx, 2.5, 3, -4); }, 479,
       AxisBlock(40).Put<double>(16, 2.5).Put<uint16_t>(4, 3).Put<int32_t>(8, -4), false},
      // Sent as given, not reduced to 0 or 1.
      {"SetDIBitIn60FD", [] { return ECAT_McSetAxisDIBitIn60FD(0, kAx, 0, 5, 200); }, 511,
       AxisBlock(8).Put<uint8_t>(2, 0).Put<uint8_t>(3, 5).Put<uint8_t>(4, 200)},
  };
}

// Gets a freshly opened card per test from MotionCard, with a command time-out of 1000 ms that two
// of the tests lower for themselves.
class AxisParams : public MotionCard {};

TEST_F(AxisParams, EveryCommandSendsItsCodeAndBlockByteForByte) {
  auto cases = SentCases();
  // Pins the size of the table, so a row lost in an edit fails here instead of silently narrowing
  // both tests that use it. Adding a command means raising this number.
  ASSERT_EQ(cases.size(), 80u);
  for (const SentCase& c : cases) {
    // Emptied before each call so that the record at index 0 belongs to this row.
    card_->ClearLog();
    // The result is ignored on purpose: the axis is not mapped and the card may refuse it, but the
    // command is logged with its parameters all the same.
    c.call();
    auto log = card_->Log();
    // Exactly one command per export. It has to be an ASSERT, because the lines below index the
    // log.
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].code, c.code) << c.name;
    // Compares whole vectors, so a block that is too long, too short or has a stray byte in an
    // unused place fails as surely as a wrong field.
    EXPECT_EQ(log[0].params, c.block.v()) << c.name;
  }
}

// A 1000 ms command waits its own time and writes no log line; the others
// wait the card's time-out and log it.
TEST_F(AxisParams, CommandsTimeOutWithTheirOwnOrTheCardsTimeOut) {
  // Far below the 1000 ms that some commands bring along. It keeps the ordinary rows quick; the
  // nine rows marked false are not shortened by it.
  ECAT_SetDeviceCmdDataTimeOut(0, 20);
  // The card never reports a command as done, so every call has to run into its time-out.
  card_->SetNeverClearBusy(true);
  // Number of lines in the log file after the previous row. The file keeps growing through the
  // loop, so each row is judged by the difference.
  size_t logLines = 0;
  for (const SentCase& c : SentCases()) {
    // Leaves just the message of the coming call for the exact comparison below.
    env_.ClearDebugTexts();
    EXPECT_EQ(c.call(), -1206) << c.name;
    // Code 14 must give "H301: Timeout 14" and code 263, with its own wait, "H301: Ex Timeout
    // 263", each followed by a line break.
    std::string text = std::string(c.ownTimeout ? "H301: Timeout " : "H301: Ex Timeout ") + std::to_string(c.code) + "\n";
    // Comparing against a vector of one text also rules out a second message from the same call.
    EXPECT_EQ(env_.DebugTexts(), std::vector<std::string>{text}) << c.name;
    // Counts line breaks, so a line counts once it has been ended.
    size_t lines = 0;
    for (char ch : env_.LogText()) lines += ch == '\n';
    // One more line than before for the card's time-out, the same number for a command with its
    // own.
    EXPECT_EQ(lines, logLines + (c.ownTimeout ? 1 : 0)) << c.name;
    // Taken from the actual count, so one wrong row does not make the rows after it fail as well.
    logLines = lines;
  }
}

// ---- getters against scripted replies ----

// The reply every scripted getter answers: byte i is 37 i + 11.
std::vector<uint8_t> Pattern() {
  // 64 bytes reach well past the last field read, a double at offset 20 that ends at 28. Field()
  // would answer zero for a field beyond the end, which would weaken the check without any error.
  std::vector<uint8_t> r(64);
  // The sum wraps at 256: byte 4 is 159, byte 7 is 270 - 256 = 14. As 37 is odd, the 64 bytes all
  // differ, so a field taken from a neighbouring offset cannot hold the expected value by chance.
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(37 * i + 11);
  return r;
}

// An output as read, what the reply holds at its offset, and its value before the call.
struct Check {
  // Held as raw bits in 64-bit words, so that one type carries outputs of 1 to 8 bytes. Bits also
  // compare reliably where pattern bytes read as a double might be a NaN, which is unequal even to
  // itself.
  uint64_t got, want, before;
};
template <class T>
uint64_t Bits(T v) {
  // Starts at zero because memcpy fills just sizeof(T) bytes; the rest must be the same for both
  // values compared. T may not be larger than 8 bytes.
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof(T));
  return b;
}
template <class T>
Check C(T got, size_t offset, T before) {
  // For AccTime at offset 0 the wanted value is made of the bytes 11 and 48, on a little-endian
  // machine 0x300B. T is deduced from both `got` and `before`, so they must have the same type;
  // that is why the AccUnit_Stepper row writes int16_t{-2}.
  return {Bits(got), Bits(Field<T>(Pattern(), offset)), Bits(before)};
}

// These four are the values outputs hold before a call. Each must differ from what the pattern has
// at the offsets read with its type, or an output that was written could not be told from one left
// alone.
constexpr double kD = -123.5;
constexpr int32_t kI = -99;
constexpr uint16_t kU = 0xBEEF;
constexpr uint8_t kB = 0xEE;

// One getter to be run against a scripted reply. `code` picks the command to replace and must be
// the one the export sends, otherwise the card's own handler answers instead of the pattern.
struct GetCase {
  const char* name;
  int32_t code;
  // Calls the getter with preset outputs, then records one Check per output. The argument has to
  // be filled after the call, since it copies the outputs' values.
  std::function<int32_t(std::vector<Check>&)> call;
};

// Many reply fields sit 4 bytes lower than in the setter's block: a double sent at 16 comes back
// at 12, a 32-bit value sent at 8 comes back at 4. This is no general rule: VirtualAxisEncoder,
// PosSoftwareLimitStatus and HomeStable use the same offsets both ways, and InpCompare mixes the
// two. So the offsets are spelled out per row.
std::vector<GetCase> GetCases() {
  // PosSoftwareLimit reads its first output from 20 and its second from 12, crosswise like its
  // setter. Rows with a detail output pass null for it here; details have a test of their own
  // below.
  return {
      {"HomeMethod", 18, [](auto& c) { int32_t v = kI; int32_t r = ECAT_McGetAxisHomeMethod(0, kAx, &v); c = {C(v, 4, kI)}; return r; }},
      {"HomeSpeed", 20, [](auto& c) { double a = kD, b = kD; int32_t r = ECAT_McGetAxisHomeSpeed(0, kAx, &a, &b); c = {C(a, 12, kD), C(b, 20, kD)}; return r; }},
      {"HomeAcc", 22, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisHomeAcc(0, kAx, &v); c = {C(v, 12, kD)}; return r; }},
      {"HomeOffset", 24, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisHomeOffset(0, kAx, &v); c = {C(v, 12, kD)}; return r; }},
      {"AccTime", 26, [](auto& c) { uint16_t v = kU; int32_t r = ECAT_McGetAxisAccTime(0, kAx, &v); c = {C(v, 0, kU)}; return r; }},
      {"EncoderPPR", 60, [](auto& c) { int32_t v = kI; int32_t r = ECAT_McGetAxisEncoderPPR(0, kAx, &v); c = {C(v, 8, kI)}; return r; }},
      {"MotorPPR", 62, [](auto& c) { int32_t v = kI; int32_t r = ECAT_McGetAxisMotorPPR(0, kAx, &v); c = {C(v, 8, kI)}; return r; }},
      {"AccDecType", 66, [](auto& c) { uint16_t v = kU; int32_t r = ECAT_McGetAxisAccDecType(0, kAx, &v); c = {C(v, 0, kU)}; return r; }},
      {"VirtualAxisEncoder", 92, [](auto& c) { uint16_t a = kU, b = kU; uint8_t e = kB; int32_t r = ECAT_McGetVirtualAxisEncoder(0, kAx, &a, &b, &e); c = {C(a, 4, kU), C(b, 6, kU), C(e, 12, kB)}; return r; }},
      {"TouchProbeProperty", 100, [](auto& c) { uint8_t a = kB, b = kB; int32_t r = ECAT_McGetAxisTouchProbeProperty(0, kAx, 1, &a, &b); c = {C(a, 4, kB), C(b, 5, kB)}; return r; }},
      {"TouchProbeValue", 101, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisTouchProbeValue(0, kAx, 1, &v); c = {C(v, 8, kD)}; return r; }},
      {"FeedForwardGain", 138, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisVelocityFeedForwardGain(0, kAx, &v); c = {C(v, 12, kD)}; return r; }},
      {"PosSoftwareLimit", 153, [](auto& c) { double a = kD, b = kD; int32_t r = ECAT_McGetAxisPosSoftwareLimit(0, kAx, &a, &b); c = {C(a, 20, kD), C(b, 12, kD)}; return r; }},
      {"PosSoftwareLimitStatus", 158, [](auto& c) { uint16_t a = kU, b = kU; int32_t r = ECAT_McGetAxisPosSoftwareLimitStatus(0, kAx, &a, &b); c = {C(a, 4, kU), C(b, 6, kU)}; return r; }},
      {"MaxVelocity", 259, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisMaxVelocity(0, kAx, &v); c = {C(v, 12, kD)}; return r; }},
      {"TorqueGain", 264, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisTorqueGain(0, kAx, &v); c = {C(v, 12, kD)}; return r; }},
      {"RatedTorque", 265, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisRatedTorque(0, kAx, &v, nullptr); c = {C(v, 12, kD)}; return r; }},
      {"MaxTorque", 269, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisMaxTorque(0, kAx, &v, nullptr); c = {C(v, 12, kD)}; return r; }},
      {"HomeTorque", 297, [](auto& c) { uint16_t v = kU; int32_t r = ECAT_McGetAxisHomeTorque(0, kAx, &v); c = {C(v, 0, kU)}; return r; }},
      {"DIActiveLevel", 351, [](auto& c) { uint8_t a = kB, b = kB, e = kB; int32_t r = ECAT_McGetAxisDIActiveLevel(0, kAx, &a, &b, &e); c = {C(a, 2, kB), C(b, 3, kB), C(e, 4, kB)}; return r; }},
      {"DI_60FD", 352, [](auto& c) { int32_t v = kI; int32_t r = ECAT_McGetAxisDI_60FD(0, kAx, &v); c = {C(v, 8, kI)}; return r; }},
      {"HomeDir", 354, [](auto& c) { int32_t v = kI; int32_t r = ECAT_McGetAxisHomeDir_zezaroz(0, kAx, &v); c = {C(v, 4, kI)}; return r; }},
      {"LimitAsHome", 356, [](auto& c) { int32_t v = kI; int32_t r = ECAT_McGetAxisLimitAsHome_Stepper(0, kAx, &v); c = {C(v, 4, kI)}; return r; }},
      {"HomeExtDist", 363, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisHomeExtDist(0, kAx, &v); c = {C(v, 12, kD)}; return r; }},
      {"AccDecTime_Stepper", 367, [](auto& c) { uint16_t a = kU, b = kU; int32_t r = ECAT_McGetAxisAccDecTime_Stepper(0, kAx, &a, &b); c = {C(a, 0, kU), C(b, 2, kU)}; return r; }},
      {"HomePos", 378, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisHomePos_zezaroz(0, kAx, &v); c = {C(v, 12, kD)}; return r; }},
      {"AccUnit_Stepper", 381, [](auto& c) { int16_t v = -2; int32_t r = ECAT_McGetAxisAccUnit_Stepper(0, kAx, &v, nullptr); c = {C(v, 0, int16_t{-2})}; return r; }},
      {"VelAccScale", 383, [](auto& c) { double a = kD, b = kD; int32_t r = ECAT_McGetAxisVelAccScale(0, kAx, &a, &b); c = {C(a, 12, kD), C(b, 20, kD)}; return r; }},
      {"InpSignal", 385, [](auto& c) { uint16_t a = kU, b = kU; int32_t e = kI; int32_t r = ECAT_McGetAxisInpSignal(0, kAx, &a, &b, &e); c = {C(a, 0, kU), C(b, 2, kU), C(e, 4, kI)}; return r; }},
      {"InpCompare", 389, [](auto& c) { int32_t a = kI, e = kI; double b = kD; int32_t r = ECAT_McGetAxisInpCompare(0, kAx, &a, &b, &e); c = {C(a, 12, kI), C(b, 20, kD), C(e, 4, kI)}; return r; }},
      {"InpTimeOut", 392, [](auto& c) { int32_t v = kI; int32_t r = ECAT_McGetAxisInpTimeOut(0, kAx, &v); c = {C(v, 12, kI)}; return r; }},
      {"WanErrEnable", 394, [](auto& c) { int32_t v = kI; int32_t r = ECAT_McGetAxisWanErrEnable(0, kAx, &v); c = {C(v, 12, kI)}; return r; }},
      {"DefaultMode", 400, [](auto& c) { uint8_t v = kB; int32_t r = ECAT_McGetAxisDefaultMode(0, kAx, &v); c = {C(v, 0, kB)}; return r; }},
      {"AccDecUnit", 410, [](auto& c) { uint16_t v = kU; int32_t r = ECAT_McGetAxisAccDecUnit(0, kAx, &v); c = {C(v, 0, kU)}; return r; }},
      {"AccDecRate", 412, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisAccDecRate(0, kAx, &v); c = {C(v, 12, kD)}; return r; }},
      {"StartVelocity", 416, [](auto& c) { double v = kD; int32_t r = ECAT_McGetAxisStartVelocity(0, kAx, &v); c = {C(v, 12, kD)}; return r; }},
      {"HomeStable", 473, [](auto& c) { double a = kD, b = kD, e = kD; int32_t r = ECAT_McGetAxisHomeStable(0, kAx, &a, &b, &e); c = {C(a, 4, kD), C(b, 12, kD), C(e, 20, kD)}; return r; }},
  };
}

// The scripted getters answer the pattern with this result.
int32_t g_scriptResult = 0;
// Stands in for the card's handler. It ignores the parameters and reads g_scriptResult when it
// runs, so a script installed once can answer first with success and then with a refusal.
int32_t AnswerPattern(cardsim::CommandCall& call) {
  auto p = Pattern();
  // Writes 64 bytes whatever the command, so the reply buffer must have room for them. The pattern
  // is there on a refusal too, which gives a getter that wrongly copies it something to be caught
  // with.
  std::memcpy(call.reply, p.data(), p.size());
  call.replyBytes = static_cast<uint32_t>(p.size());
  // Set by the test before each call; being a global, it keeps its last value from one test to the
  // next.
  return g_scriptResult;
}

TEST_F(AxisParams, GettersTakeEachOutputFromItsReplyOffsetAndOnlyOnZero) {
  for (const GetCase& g : GetCases()) {
    // Lives for one row. Its destructor puts the card's handler back before the next row replaces
    // another code; the scripts share one Script() slot, so two must not overlap.
    ScriptedCommand script(g.code, AnswerPattern);
    for (int32_t result : {0, -7}) {
      // Has to be set before the call, as the handler reads it while answering.
      g_scriptResult = result;
      std::vector<Check> checks;
      // The card's result must come out of the export unchanged, for 0 as for -7.
      EXPECT_EQ(g.call(checks), result) << g.name;
      // A row that recorded no checks would pass this loop without testing an output, so a new row
      // must fill the vector.
      for (size_t i = 0; i < checks.size(); ++i) {
        // On 0 the output equals the reply's bytes. On -7 it equals its preset value, although the
        // reply carried the same pattern.
        EXPECT_EQ(checks[i].got, result == 0 ? checks[i].want : checks[i].before) << g.name << " output " << i;
      }
    }
  }
}

// The rows with a detail output: the card's reason on a refusal, never on
// success or a time-out; the main output only on success.
TEST_F(AxisParams, DetailOutputsComeOnlyWithARefusalTheCardAnswered) {
  // An export with a detail output. `call` takes both pointers so that getters and setters fit one
  // signature; the setters ignore `main`.
  struct DetailCase {
    const char* name;
    int32_t code;
    // Where the reply holds the card's reason as a 32-bit value: 8 for the torque commands, 4 for
    // the stepper unit.
    size_t detailOffset;
    std::function<int32_t(int32_t* detail, double* main)> call;
    // Offset of a double in the reply. Zero is free to mean none because no double listed here
    // lies at 0.
    size_t mainOffset;  // 0: no main output
  };
  // GetAccUnit_Stepper has a main output at offset 0, but it is an int16_t and not a double. It is
  // entered as having none, and its value is checked in the getter test above.
  std::vector<DetailCase> cases = {
      {"SetTorqueGain", 263, 8, [](int32_t* e, double*) { return ECAT_McSetAxisTorqueGain(0, kAx, 1.0, e); }, 0},
      {"GetRatedTorque", 265, 8, [](int32_t* e, double* v) { return ECAT_McGetAxisRatedTorque(0, kAx, v, e); }, 12},
      {"SetMaxTorque", 268, 8, [](int32_t* e, double*) { return ECAT_McSetAxisMaxTorque(0, kAx, 1.0, e); }, 0},
      {"GetMaxTorque", 269, 8, [](int32_t* e, double* v) { return ECAT_McGetAxisMaxTorque(0, kAx, v, e); }, 12},
      {"SetAccUnit_Stepper", 380, 4, [](int32_t* e, double*) { return ECAT_McSetAxisAccUnit_Stepper(0, kAx, 1, e); }, 0},
      {"GetAccUnit_Stepper", 381, 4,
       [](int32_t* e, double* v) {
         // The export wants an int16_t, so a local takes it and is then widened to fit the common
         // signature.
         int16_t u = -2;
         int32_t r = ECAT_McGetAxisAccUnit_Stepper(0, kAx, &u, e);
         *v = u;
         return r;
       },
       0},
  };
  for (const DetailCase& c : cases) {
    // Stays installed through the time-out part below as well; there the busy flag, not the
    // script, decides the outcome.
    ScriptedCommand script(c.code, AnswerPattern);
    for (int32_t result : {0, -9}) {
      g_scriptResult = result;
      // Preset anew for both results, so that a detail written in one round cannot count for the
      // other.
      int32_t detail = kI;
      double main = kD;
      EXPECT_EQ(c.call(&detail, &main), result) << c.name;
      // The opposite of the main output: kept on success, taken from the reply on a refusal. For
      // detail offset 4 the bytes 159, 196, 233, 14 make 0x0EE9C49F on a little-endian machine.
      EXPECT_EQ(detail, result == 0 ? kI : Field<int32_t>(Pattern(), c.detailOffset)) << c.name;
      if (c.mainOffset) {
        // The main output follows the rule of the other getters: the reply's double at 12 on
        // success, the preset kD on -9.
        EXPECT_EQ(main, result == 0 ? Field<double>(Pattern(), c.mainOffset) : kD) << c.name;
      }
      // A null detail is skipped.
      EXPECT_EQ(c.call(nullptr, &main), result) << c.name;
    }
    // A time-out is no refusal: the detail stays.
    ECAT_SetDeviceCmdDataTimeOut(0, 10);
    // From here to the reset below the card appears busy for good, so the call ends without an
    // answer.
    card_->SetNeverClearBusy(true);
    // New presets, because the refusal round above has just written to the earlier ones.
    int32_t detail = kI;
    double main = kD;
    // These three wait 1000 ms of their own and would not be shortened by the 10 ms set above.
    // They are left out here, so the time-out check covers the codes 265, 268 and 269.
    if (c.code != 263 && c.code != 380 && c.code != 381) {
      EXPECT_EQ(c.call(&detail, &main), -1206) << c.name;
      // The pattern's value at the detail offset must not appear: without an answer there is no
      // reason to hand on.
      EXPECT_EQ(detail, kI) << c.name;
      EXPECT_EQ(main, kD) << c.name;
    }
    // Must be undone before the next row, whose first calls expect an answer from the script.
    card_->SetNeverClearBusy(false);
    // Back to the value SetUp() gives, so that the scripted calls of the next row do not run under
    // the 10 ms limit.
    ECAT_SetDeviceCmdDataTimeOut(0, 1000);
  }
}

TEST_F(AxisParams, CardChecksComeFirst) {
  // Emptied so that the final check speaks for the calls of this test alone.
  card_->ClearLog();
  double v = kD;
  // Card number 16 is refused as a number (-1201), while card 1 below gets -1203: the number is
  // accepted, but the fixture has one card and opened card 0.
  EXPECT_EQ(ECAT_McGetAxisHomeAcc(16, 0, &v), -1201);
  EXPECT_EQ(ECAT_McGetAxisHomeAcc(1, 0, &v), -1203);
  // A setter gives the same two codes in the same cases, so the check does not depend on the
  // direction of the command.
  EXPECT_EQ(ECAT_McSetAxisServoOn(16, 0, 1), -1201);
  EXPECT_EQ(ECAT_McSetAxisServoOn(1, 0, 1), -1203);
  // A getter stopped by the card check leaves its output as it was, just as on a refusal by the
  // card.
  EXPECT_EQ(v, kD);
  // Looks at card 0, the one that is open: a call with a wrong card number must not end up there.
  EXPECT_TRUE(card_->Log().empty());
}

}  // namespace
