// The axis readers, the parameter blocks, the digital I/O blocks and the
// axis assignment against the virtual card, read from its command log.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "assign_block.h"
#include "block_rig.h"
#include "card_rig.h"
#include "handlers.h"
#include "motion_state.h"
#include "zorvex/onboard.h"

namespace {

using namespace blocktest;
namespace sim = cardsim::motion;

// A reader with an input at 2 (type `input`) and its outputs after it.
BlockRig InputReader(BlockHandler h, Pin input, Pin value) {
  // The caller picks both types: Input is a kBool source switch for position and velocity and a
  // kInt number for the parameter readers, while Value is kLreal or kBool.
  return BlockRig(h, {{"Axis", Pin::kRecord},
                      {"Enable", Pin::kBool},
                      {"Input", input},
                      {"Valid", Pin::kBool},
                      {"Busy", Pin::kBool},
                      {"Error", Pin::kBool},
                      {"ErrorID", Pin::kDint},
                      {"Value", value}});
}
// Shared by the status, motion state and axis info readers, whose BOOL outputs differ in meaning
// and number. The outputs are therefore just numbered; a test checks the first 8, 5 or 11 of them
// through Bools.
BlockRig StatusReader(BlockHandler h) {
  return BlockRig(h, {{"Axis", Pin::kRecord}, {"Enable", Pin::kBool}, {"Valid", Pin::kBool}, {"Busy", Pin::kBool},
                      {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}, {"o0", Pin::kBool}, {"o1", Pin::kBool},
                      {"o2", Pin::kBool}, {"o3", Pin::kBool}, {"o4", Pin::kBool}, {"o5", Pin::kBool},
                      {"o6", Pin::kBool}, {"o7", Pin::kBool}, {"o8", Pin::kBool}, {"o9", Pin::kBool},
                      {"o10", Pin::kBool}});
}
BlockRig ErrorReader() {
  return BlockRig(MC_READAXISERROR_I, {{"Axis", Pin::kRecord}, {"Enable", Pin::kBool}, {"Valid", Pin::kBool},
                                       {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint},
                                       {"AxisErrorID", Pin::kDint}, {"DriveErrorID", Pin::kDint}});
}
// With io set only the first pin's name changes, since the digital output block takes an IoRef
// record there instead of an axis reference.
BlockRig Writer(BlockHandler h, Pin value, bool io = false) {
  return BlockRig(h, {{io ? "Output" : "Axis", Pin::kRecord},
                      {"Execute", Pin::kBool},
                      {"Number", Pin::kInt},
                      {"Value", value},
                      {"Done", Pin::kBool},
                      {"Busy", Pin::kBool},
                      {"Error", Pin::kBool},
                      {"ErrorID", Pin::kDint}});
}
BlockRig IoReader(BlockHandler h) {
  return BlockRig(h, {{"Ref", Pin::kRecord},
                      {"Enable", Pin::kBool},
                      {"Number", Pin::kInt},
                      {"Valid", Pin::kBool},
                      {"Busy", Pin::kBool},
                      {"Error", Pin::kBool},
                      {"ErrorID", Pin::kDint},
                      {"Value", Pin::kBool}});
}
// The IoRef record: u8 card, u8 source, u16 slave, u16 axis.
void IoRef(BlockRig& r, const char* pin, uint8_t card, uint8_t source, uint16_t slave, uint16_t axis) {
  // The shift binds tighter than the or, so the card fills the low byte and the source the high
  // byte of the first word: card 0 with source 7 gives 0x0700.
  r.Words(pin, {static_cast<uint16_t>(card | source << 8), slave, axis});
}
std::vector<int64_t> Status(const BlockRig& r) { return Values(r, {"Valid", "Busy", "Error", "ErrorID"}); }
// Collects o0 up to o(n-1) in order; n must not exceed 11, the length of the name table.
std::vector<int64_t> Bools(const BlockRig& r, int n) {
  static const char* names[] = {"o0", "o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "o9", "o10"};
  std::vector<int64_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<int64_t>(r.Get(names[i])));
  return out;
}

class ReaderBlocks : public CardRig {};

TEST_F(ReaderBlocks, PositionAndVelocityByTheirSource) {
  On(1);
  ASSERT_EQ(ECAT_McAxisMoveVel(0, 1, 40.0), 0);
  Advance(2000);
  // A following error of 2 sets the actual position apart from the commanded one, so the test can
  // tell which source the block has read. The reported velocity of 12 against the commanded 40
  // does the same for the velocity.
  sim::SetFollowingError(Card(), 1, 2.0);
  BlockRig pos = InputReader(MC_READACTUALPOSITION_I, Pin::kBool, Pin::kLreal);
  BlockRig vel = InputReader(MC_READACTUALVELOCITY_I, Pin::kBool, Pin::kLreal);
  pos.Words("Axis", {0, 1});
  vel.Words("Axis", {0, 1});
  sim::SetReportedVelocity(Card(), 1, 12.0);
  pos.Cycle("Enable", true);
  vel.Cycle("Enable", true);
  EXPECT_EQ(Status(pos), (std::vector<int64_t>{1, 0, 0, 0}));
  // The manual clock has not moved since the two cycles, so this is still the position the block
  // worked from.
  const double command = Axis(1).position;
  EXPECT_NEAR(pos.Get("Value"), command + 2.0, 1.0);  // whole pulses at PPU 1
  EXPECT_EQ(vel.Get("Value"), 12.0);
  // Input 1 selects the commanded values: the position loses the offset of 2 and the velocity
  // becomes 40 instead of 12.
  pos.Set("Input", 1);
  vel.Set("Input", 1);
  pos.Cycle();
  vel.Cycle();
  EXPECT_NEAR(pos.Get("Value"), command, 1.0);
  EXPECT_EQ(vel.Get("Value"), 40.0);
  // Disabled: everything 0, nothing sent.
  ClearLog();
  pos.Cycle("Enable", false);
  EXPECT_EQ(Status(pos), (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(pos.Get("Value"), 0.0);
  EXPECT_TRUE(Log().empty());
  // A failing read: the value 0 and its code.
  Card().SetResultForCode(420, -1206);
  // Back to the actual position, the source whose read goes through the command that was just made
  // to fail.
  pos.Set("Input", 0);
  pos.Cycle("Enable", true);
  EXPECT_EQ(Status(pos), (std::vector<int64_t>{0, 0, 1, -1206}));
  EXPECT_EQ(pos.Get("Value"), 0.0);
  // Axis 32 is the first number out of range. The read is still set to fail with -1206, so getting
  // -2022 shows that the reference is checked before anything is read.
  pos.Words("Axis", {0, 32});
  pos.Cycle();
  EXPECT_EQ(Status(pos), (std::vector<int64_t>{0, 0, 1, -2022}));
}

TEST_F(ReaderBlocks, StatusShowsOneStateAndNoneAboveSeven) {
  BlockRig status = StatusReader(MC_READSTATUS_I);
  status.Words("Axis", {0, 2});
  status.Cycle("Enable", true);
  EXPECT_EQ(Bools(status, 8), (std::vector<int64_t>{0, 1, 0, 0, 0, 0, 0, 0}));  // Disabled
  // The states the card answers, one after another.
  static int32_t answer;
  // The handler is kept so that it can be put back after the last state. Only EXPECT checks come
  // in between, so a failed check does not skip the restore.
  auto real = cardsim::CommandFor(417);
  // The lambda captures nothing; it can see answer because that is static, and so each pass of the
  // loop changes the reply without registering again.
  cardsim::RegisterCommand(417, [](cardsim::CommandCall& call) {
    std::memcpy(call.reply, &answer, 4);
    call.replyBytes = 4;
    return 0;
  });
  // Indexed by the card's state number, giving the output that must be on: state 0 (disabled)
  // belongs to o1, state 3 (stopping) to o2, state 7 (synchronized) to o7. The two orders differ,
  // so the block cannot just use the state as an output index.
  const int kOutputOf[8] = {1, 4, 0, 2, 3, 5, 6, 7};
  for (int32_t state = 0; state < 8; ++state) {
    answer = state;
    status.Cycle();
    std::vector<int64_t> expected(8, 0);
    expected[kOutputOf[state]] = 1;
    EXPECT_EQ(Bools(status, 8), expected) << state;
    EXPECT_EQ(status.Get("Valid"), 1);
  }
  // A state the card has no name for.
  answer = 9;
  status.Cycle();
  cardsim::RegisterCommand(417, real);
  EXPECT_EQ(Bools(status, 8), (std::vector<int64_t>(8, 0)));
  // An unknown state is still a successful read: no output is on, but Valid stays 1.
  EXPECT_EQ(status.Get("Valid"), 1);
}

TEST_F(ReaderBlocks, AxisErrorOnlyInErrorStopAndMotionState) {
  On(3);
  BlockRig error = ErrorReader();
  error.Words("Axis", {0, 3});
  // The drive already has an error code here, yet both codes must read 0 as long as the axis
  // itself is not in ErrorStop.
  sim::SetDriveError(Card(), 3, 0xFF01);
  error.Cycle("Enable", true);
  EXPECT_EQ(Values(error, {"Valid", "AxisErrorID", "DriveErrorID"}), (std::vector<int64_t>{1, 0, 0}));
  sim::ForceErrorStop(Card(), 3, -77);
  error.Cycle();
  EXPECT_EQ(Values(error, {"Valid", "AxisErrorID", "DriveErrorID"}), (std::vector<int64_t>{1, -77, 0xFF01}));

  // The axis is still in ErrorStop from the check above and has to leave it before the move.
  ASSERT_EQ(ECAT_McAxisErrorReset(0, 3), 0);
  BlockRig motion = StatusReader(MC_READMOTIONSTATE_I);
  motion.Words("Axis", {0, 3});
  ASSERT_EQ(ECAT_McAxisMoveVel(0, 3, -50.0), 0);
  Advance(10);
  motion.Cycle("Enable", true);
  EXPECT_EQ(Bools(motion, 5), (std::vector<int64_t>{0, 1, 0, 0, 1}));  // accelerating, negative
  Advance(2000);
  motion.Cycle();
  // With the ramp finished, o1 (accelerating) gives way to o0 (constant speed), while o4 stays on
  // for the negative direction.
  EXPECT_EQ(Bools(motion, 5), (std::vector<int64_t>{1, 0, 0, 0, 1}));
}

TEST_F(ReaderBlocks, AxisInfoBits) {
  On(4);
  BlockRig info = StatusReader(MC_READAXISINFO_I);
  info.Words("Axis", {0, 4});
  info.Cycle("Enable", true);
  EXPECT_EQ(info.Get("Valid"), 1);
  // HomeAbsSwitch, LimitSwitchPos, LimitSwitchNeg, InfoMode1, InfoMode2,
  // InfoBit6, CommunicationReady, ReadyForPowerOn, PowerOn, IsHomed, AxisWarning:
  // what the card answers for a powered axis, checked against its own reply.
  uint32_t bits = 0;
  int32_t network = 0;
  uint16_t homed = 0, mode = 0;
  ASSERT_EQ(ECAT_McGetAxisInfo_PLC(0, 4, &bits, &network, &homed, &mode), 0);
  // Built from the card's own reply, so what is tested is the mapping to pins, not the values. Bit
  // 3 counts inverted: ReadyForPowerOn is on while it is clear. Of mode and homed only the low
  // byte matters, and the network must be exactly 8 to count as ready.
  std::vector<int64_t> expected = {(bits >> 2) & 1, (bits >> 1) & 1, bits & 1, (mode & 0xFF) == 1,
                                   (mode & 0xFF) == 2, (bits >> 6) & 1, network == 8, !((bits >> 3) & 1),
                                   (bits >> 5) & 1, (homed & 0xFF) != 0, (bits >> 4) & 1};
  EXPECT_EQ(Bools(info, 11), expected);
}

TEST_F(ReaderBlocks, ParametersByNumber) {
  ASSERT_EQ(ECAT_McSetAxisPosSoftwareLimit(0, 5, 100.0, -1000.0), 0);
  BlockRig read = InputReader(MC_READPARAMETER_I, Pin::kInt, Pin::kLreal);
  read.Words("Axis", {0, 5});
  ClearLog();
  // 1003 can be written but not read, 1 and 4 lie just outside the readable limits 2 and 3, and
  // the last two are the ends of the INT range. All must be refused before a command goes out.
  for (int16_t n : {1003, 0, 1, 4, -32768, 32767}) {
    read.Set("Input", n);
    read.Cycle("Enable", true);
    EXPECT_EQ(Status(read), (std::vector<int64_t>{0, 0, 1, -2021})) << n;
  }
  EXPECT_TRUE(Log().empty());
  read.Set("Input", 3);
  read.Cycle();
  EXPECT_EQ(read.Get("Value"), -1000.0);

  BlockRig write = Writer(MC_WRITEPARAMETER_I, Pin::kLreal);
  write.Words("Axis", {0, 5});
  write.Set("Number", 1003);
  write.Set("Value", 12.9);
  write.Cycle("Execute", true);
  EXPECT_EQ(Values(write, {"Done", "Busy", "Error"}), (std::vector<int64_t>{1, 0, 0}));
  // The LREAL is cut, not rounded, to a 32-bit integer: 12.9 arrives as 12 at byte 552 of the
  // record.
  auto record = LastOf(115).params;
  EXPECT_EQ(At<uint16_t>(record, 0), 3);
  EXPECT_EQ(At<uint32_t>(record, 552), 12u);
  // The block starts on a rising edge, so Execute has to fall before the next write can begin.
  write.Cycle("Execute", false);

  ClearLog();
  write.Set("Number", 2);
  write.Set("Value", 500.0);
  write.Cycle("Execute", true);
  // Both software limits travel in one command. To change only the upper one the block first
  // fetches the pair (153) and then sends it back (152), with the lower limit still at -1000.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{153, 152}));
  EXPECT_EQ(At<double>(LastOf(152).params, 24), 500.0);
  EXPECT_EQ(At<double>(LastOf(152).params, 16), -1000.0);
  write.Cycle("Execute", false);

  // Values a parameter cannot take: nothing sent.
  struct Row {
    int16_t number;
    double value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // 4294967296 is 2^32, the first value too large for the unsigned 32-bit field of 1003. 1000 is
  // the pulses per unit, which may not be 0. Numbers 4 and -1 are refused for the number itself,
  // whatever the value.
  for (Row r : {Row{1003, -1.0}, Row{1003, 4294967296.0}, Row{1003, nan}, Row{1003, inf}, Row{1000, 0.0},
                Row{1000, nan}, Row{1000, -inf}, Row{4, 1.0}, Row{-1, 1.0}}) {
    SCOPED_TRACE(r.number);
    ClearLog();
    write.Set("Number", r.number);
    write.Set("Value", r.value);
    write.Cycle("Execute", true);
    EXPECT_EQ(write.Id("ErrorID"), -2021);
    EXPECT_TRUE(Log().empty());
    // Gives the next row a fresh rising edge; without it the block would not look at the new
    // number and value.
    write.Cycle("Execute", false);
  }
  write.Set("Number", 1000);
  write.Set("Value", 250.0);
  write.Cycle("Execute", true);
  EXPECT_EQ(write.Get("Done"), 1);
  double ppu = 0;
  ASSERT_EQ(ECAT_McGetAxisPPU(0, 5, &ppu), 0);
  EXPECT_EQ(ppu, 250.0);
}

TEST_F(ReaderBlocks, BoolParametersAreTheSoftwareLimitSwitch) {
  BlockRig write = Writer(MC_WRITEBOOLPARAMETER_I, Pin::kBool);
  BlockRig read = InputReader(MC_READBOOLPARAMETER_I, Pin::kInt, Pin::kBool);
  write.Words("Axis", {0, 6});
  read.Words("Axis", {0, 6});
  write.Set("Number", 5);
  write.Set("Value", 1);
  write.Cycle("Execute", true);
  EXPECT_EQ(write.Get("Done"), 1);
  // The switch is written under number 5 and read back under number 4.
  read.Set("Input", 4);
  read.Cycle("Enable", true);
  EXPECT_EQ(read.Get("Value"), 1);
  // Number 2 is a limit position, which the LREAL reader accepts but the BOOL reader must refuse.
  read.Set("Input", 2);
  read.Cycle();
  EXPECT_EQ(read.Id("ErrorID"), -2021);
}

TEST_F(ReaderBlocks, DigitalPointsOfAnAxisAndOfTheCard) {
  On(1);
  sim::SetInputBits(Card(), 1, 1u << 11 | 1u << 3);
  BlockRig in = IoReader(MC_READDIGITALINPUT_I);
  IoRef(in, "Ref", 0, 1, 0, 1);
  struct Row {
    int16_t bit;
    int64_t value;
    int32_t error;
  };
  // Bits 11 and 3 come from SetInputBits, whereas bit 5 is on because the drive was switched on.
  // Bits 0 to 11 can be read; 12 and -1 are the nearest numbers outside and give -1029 with Valid
  // at 0.
  for (Row r : {Row{11, 1, 0}, Row{3, 1, 0}, Row{5, 1, 0}, Row{4, 0, 0}, Row{12, 0, -1029}, Row{-1, 0, -1029}}) {
    SCOPED_TRACE(r.bit);
    in.Set("Number", r.bit);
    in.Cycle("Enable", true);
    EXPECT_EQ(in.Get("Value"), r.value);
    EXPECT_EQ(in.Id("ErrorID"), r.error);
    EXPECT_EQ(in.Get("Valid"), r.error == 0);
  }
  BlockRig out = IoReader(MC_READDIGITALOUTPUT_I);
  IoRef(out, "Ref", 0, 1, 0, 1);
  out.Cycle("Enable", true);
  // Source 1 means an axis, and an axis has no outputs to read through this block.
  EXPECT_EQ(out.Id("ErrorID"), -1029);

  // The card's own I/O (any source above 1).
  BlockRig write = Writer(MC_WRITEDIGITALOUTPUT_I, Pin::kBool, true);
  IoRef(write, "Output", 0, 7, 0, 0);
  // Written through source 7 and read through source 2: both reach the same card outputs.
  IoRef(out, "Ref", 0, 2, 0, 0);
  write.Set("Number", 3);
  write.Set("Value", 1);
  write.Cycle("Execute", true);
  EXPECT_EQ(Values(write, {"Done", "Error"}), (std::vector<int64_t>{1, 0}));
  out.Set("Number", 3);
  out.Cycle();
  EXPECT_EQ(Values(out, {"Valid", "Value"}), (std::vector<int64_t>{1, 1}));
  uint32_t on = 0;
  // Asks the card directly, so that a mistake shared by the write and read blocks would not go
  // unnoticed.
  ASSERT_EQ(ECAT_GetDeviceDOBit(0, 3, &on), 0);
  EXPECT_EQ(on, 1u);
  IoRef(write, "Output", 0, 1, 0, 1);
  write.Cycle("Execute", false);
  ClearLog();
  write.Cycle("Execute", true);
  EXPECT_EQ(write.Id("ErrorID"), -1029);
  EXPECT_TRUE(Log().empty());
  // A record that does not lie in the structured area.
  write.Offset("Output", 509);
  write.Cycle("Execute", false);
  write.Cycle("Execute", true);
  EXPECT_EQ(write.Id("ErrorID"), -2022);
  // Adding the record's 6 bytes to this offset in 32 bits wraps round to 5, which would look like
  // a valid end. The offset must be refused all the same.
  in.Offset("Ref", 0xFFFFFFFF);
  in.Cycle();
  EXPECT_EQ(in.Id("ErrorID"), -2022);
  EXPECT_TRUE(Log().empty());
}

// ---- MCV_AXISASSIGN_I ----

uint32_t gNow = 0;
// Time passes only when a test adds to gNow. The value carries over from one test to the next, so
// tests rely on differences and not on absolute times.
uint32_t ManualClock() { return gNow; }

// Runs the assignment block on the manual clock, since its wait for axes to leave ErrorStop is
// limited by time. The clock is a global setting and is taken out again in TearDown so that it
// does not reach other tests.
class AxisAssign : public CardRig {
 protected:
  void SetUp() override {
    CardRig::SetUp();
    ostrel::SetAssignClock(ManualClock);
  }
  void TearDown() override {
    ostrel::SetAssignClock(nullptr);
    CardRig::TearDown();
  }
  static BlockRig Rig() {
    // AxisList has room for 32 entries of three 16-bit words, 6 bytes each; the second word of an
    // entry is the axis number. Elements tells the block how many entries the caller's list really
    // has.
    return BlockRig(MCV_AXISASSIGN_I, {{"Card", Pin::kUint},
                                       {"Execute", Pin::kBool},
                                       {"AxisCount", Pin::kUsint},
                                       {"AxisList", Pin::kRecord, 32 * 6},
                                       {"Elements", Pin::kCount},
                                       {"Done", Pin::kBool},
                                       {"Busy", Pin::kBool},
                                       {"Error", Pin::kBool},
                                       {"ErrorID", Pin::kDint}});
  }
};

TEST_F(AxisAssign, AssignsResetsAndDissolvesTheGroups) {
  // Group 3 is given two members beforehand, so that the count of 0 checked at the end must come
  // from the block.
  ostrel::FbGroupMembers[3] = {{1, 2}, 2};
  BlockRig assign = Rig();
  assign.Set("AxisCount", 2);
  assign.Set("Elements", 2);
  assign.Words("AxisList", {1, 0, 0, 2, 1, 0});
  assign.Cycle("Execute", true);
  auto log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].code, 13);
  // The assignment with its axis count goes out first; the resets of axes 0 and 1 follow in the
  // same cycle.
  EXPECT_EQ(At<uint16_t>(log[0].params, 0), 2);
  EXPECT_EQ(Values(assign, {"Done", "Busy", "Error"}), (std::vector<int64_t>{0, 1, 0}));
  std::vector<uint16_t> resets;
  for (auto& r : log) {
    if (r.code == 36) resets.push_back(At<uint16_t>(r.params, 0));
  }
  EXPECT_EQ(resets, (std::vector<uint16_t>{0, 1}));
  ClearLog();
  gNow += 10;
  assign.Cycle();
  std::vector<uint16_t> ungrouped;
  for (auto& r : Log()) {
    if (r.code == 47) ungrouped.push_back(At<uint16_t>(r.params, 0));
  }
  // All eight groups of the card are dissolved, not just group 3, which had members. This happens
  // a cycle after the assignment, and only then does the block report Done.
  EXPECT_EQ(ungrouped, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Values(assign, {"Done", "Busy", "Error"}), (std::vector<int64_t>{1, 0, 0}));
  EXPECT_EQ(ostrel::FbGroupMembers[3].count, 0);

  // The end of the instance stops and switches off the assigned axes.
  ClearLog();
  EXPECT_EQ(assign.Command(7), 0u);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{38, 14, 38, 14}));
}

TEST_F(AxisAssign, AxesInErrorStopAreResetUntilTheySettleOrTheTimeRunsOut) {
  BlockRig assign = Rig();
  assign.Set("AxisCount", 1);
  assign.Set("Elements", 1);
  assign.Words("AxisList", {4, 0, 0});
  assign.Cycle("Execute", true);
  // Set only after the starting cycle, so the assignment and its first resets go through normally
  // and just the repeated ones fail.
  Card().SetResultForCode(36, -1);  // resets do nothing useful: the axis stays in ErrorStop
  sim::ForceErrorStop(Card(), 0, -5);
  // Three steps of 1000 leave the block waiting. The further 10000 brings the total to 13000,
  // which must be past its time limit.
  for (int i = 0; i < 3; ++i) {
    gNow += 1000;
    assign.Cycle();
    EXPECT_EQ(assign.Get("Busy"), 1);
  }
  gNow += 10000;
  ClearLog();
  assign.Cycle();
  // Running out of time is no error: the block ends with Done although the axis is still in
  // ErrorStop.
  EXPECT_EQ(assign.Get("Done"), 1);
  EXPECT_EQ(Sent(423), 0u);  // no more state reads once the time is out
  Card().ClearResultForCode(36);
}

TEST_F(AxisAssign, ABusyGroupSlotWaitsForTheNextCycle) {
  BlockRig assign = Rig();
  // A count of 0 with an empty list is a valid assignment and is sent with the count 0.
  assign.Set("AxisCount", 0);
  assign.Set("Elements", 0);
  assign.Cycle("Execute", true);
  EXPECT_EQ(At<uint16_t>(LastOf(13).params, 0), 0);
  {
    // Holds the lock of group 5 on card 0 for this scope only. While it is taken the block sends
    // no ungroup command at all, not even for groups 0 to 4, and stays Busy instead of blocking.
    ostrel::FbLockGuard held(ostrel::GroupSlot(ostrel::GroupRef{0, 5}));
    ASSERT_TRUE(held.owned());
    ClearLog();
    assign.Cycle();
    EXPECT_EQ(assign.Get("Busy"), 1);
    EXPECT_EQ(Sent(47), 0u);
  }
  // The guard has been released at the end of its scope, so this cycle can dissolve all eight
  // groups.
  assign.Cycle();
  EXPECT_EQ(assign.Get("Done"), 1);
  EXPECT_EQ(Sent(47), 8u);
}

TEST_F(AxisAssign, BadListsAreRefusedWithNothingSent) {
  struct Row {
    const char* what;
    uint16_t card;
    uint8_t count;
    uint16_t elements;
    uint32_t offset;
    std::vector<uint16_t> words;
    int32_t error;
  };
  // A list with fewer elements than AxisCount has its own code, -2035; the other rows give -2021.
  // With a count of 2 only axes 0 and 1 are allowed, so axis 2 is refused. Two entries at offset
  // 508 would end at 508 + 12 = 520, beyond the area.
  const std::vector<Row> rows = {
      {"short list", 0, 2, 1, 0, {1, 0, 0, 2, 1, 0}, -2035},
      {"count above 32", 0, 33, 40, 0, {}, -2021},
      {"card above 15", 16, 1, 1, 0, {1, 0, 0}, -2021},
      {"axis above 31", 0, 1, 1, 0, {1, 32, 0}, -2021},
      {"axis beyond the count", 0, 2, 2, 0, {1, 0, 0, 2, 2, 0}, -2021},
      {"list past the area", 0, 2, 2, 508, {}, -2021},
      {"offset far outside", 0, 1, 1, 0x80000000u, {}, -2021},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new instance for each row makes its first cycle a rising edge and keeps a refused start
    // from affecting the next row.
    BlockRig assign = Rig();
    assign.Set("Card", r.card);
    assign.Set("AxisCount", r.count);
    assign.Set("Elements", r.elements);
    if (!r.words.empty()) {
      std::vector<uint8_t> bytes(r.words.size() * 2);
      std::memcpy(bytes.data(), r.words.data(), bytes.size());
      assign.Record("AxisList", bytes);
    }
    if (r.offset) assign.Offset("AxisList", r.offset);
    ClearLog();
    assign.Cycle("Execute", true);
    EXPECT_EQ(Values(assign, {"Done", "Busy", "Error", "ErrorID"}), (std::vector<int64_t>{0, 0, 1, r.error}));
    EXPECT_TRUE(Log().empty());
    // A refused start has assigned no axes, so ending the instance must not stop or switch off
    // anything.
    EXPECT_EQ(assign.Command(7), 0u);
    EXPECT_TRUE(Log().empty());
  }
}

// A call that names fewer words than the block has pins: the block reads
// only its own words and writes nothing behind them, also when the list
// ends where its memory does.
TEST_F(ReaderBlocks, ACallNamingFewerWordsTouchesNothingBehindThem) {
  BlockRig status = StatusReader(MC_READSTATUS_I);
  status.Words("Axis", {0, 1});
  status.Set("Enable", 1);
  const char* outputs[] = {"Valid", "Busy", "Error", "o0", "o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "o9", "o10"};
  // 0x5A is neither 0 nor 1, so an output the block writes would show, whichever value it wrote.
  for (const char* o : outputs) status.Set(o, 0x5A);
  status.Set("ErrorID", 12345);
  // Only Axis and Enable are named now. The words of the outputs still exist behind them, but the
  // block may not use them.
  status.args.SetCount(2);
  status.Cycle();
  for (const char* o : outputs) EXPECT_EQ(status.Get(o), 0x5A) << o;
  EXPECT_EQ(status.Id("ErrorID"), 12345);

  // The word in front of the arguments holds their count, here 2. The vector ends right after the
  // second argument, so reading a third would leave its memory, which a memory checker can catch.
  const std::vector<uint16_t> exact = {2, status.args[0], status.args[1]};
  EXPECT_EQ(MC_READSTATUS_I(Z8FB_EXECUTE, status.vm.db(), nullptr, status.inst.data(), exact.data() + 1), 0u);
  for (const char* o : outputs) EXPECT_EQ(status.Get(o), 0x5A) << o;
}

}  // namespace
