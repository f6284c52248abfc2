// The group line and arc blocks against the virtual card: what they send,
// read from the firmware's log, how they follow the command state (answers
// the model cannot give scripted), and arrays whose counts lie.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ecat_test_env.h"
#include "group_rig.h"

namespace group_move_blocks_test {

using namespace blocktest;
namespace sim = cardsim::motion;

// The pins of a group move: the group and Execute, the block's own geometry,
// then the dynamics and the outputs the line and arc blocks share.
std::vector<PinDef> MovePins(std::initializer_list<PinDef> geometry) {
  // The geometry goes in directly after AxesGroup and Execute, so a line's Position is pin 2. The
  // table test below sets args[2] by that position, so a pin added in front would break it.
  std::vector<PinDef> pins{{"AxesGroup", Pin::kRecord}, {"Execute", Pin::kBool}};
  pins.insert(pins.end(), geometry);
  pins.insert(pins.end(), {{"Velocity", Pin::kLreal},
                           {"MoveOption", Pin::kUint},
                           {"ProfileSelect", Pin::kBool},
                           {"BufferMode", Pin::kUsint},
                           {"TransitionMode", Pin::kUsint},
                           {"TransitionParameter", Pin::kUint},
                           {"Done", Pin::kBool},
                           {"Busy", Pin::kBool},
                           {"Active", Pin::kBool},
                           {"CommandAborted", Pin::kBool},
                           {"Error", Pin::kBool},
                           {"ErrorID", Pin::kDint}});
  return pins;
}
// Position has room for 40 doubles, more than the 32 the block accepts, so the capacity test can
// offer a real array that is too long.
const std::vector<PinDef> kLinePins = MovePins({{"Position", Pin::kRecord, 40 * 8}, {"PositionCount", Pin::kCount}});
// EndPoint has room for a fourth double because CircMode 3 reads one more element than the three
// end positions.
const std::vector<PinDef> kCirclePins = MovePins({{"CircMode", Pin::kUsint},
                                                  {"CircleVector", Pin::kRecord, 3 * 8},
                                                  {"VectorCount", Pin::kCount},
                                                  {"EndPoint", Pin::kRecord, 4 * 8},
                                                  {"EndCount", Pin::kCount},
                                                  {"Direction", Pin::kUsint}});

// Writes the doubles as raw bytes and sets the count pin to match. A test that wants a false count
// sets that pin again afterwards.
void Doubles(BlockRig& r, const char* pin, const std::vector<double>& values, const char* countPin) {
  std::vector<uint8_t> bytes(values.size() * 8);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  r.Record(pin, bytes);
  r.Set(countPin, static_cast<double>(values.size()));
}

// A three-axis line on group 0 at velocity 5, buffered.
void LineInputs(BlockRig& r) {
  r.Words("AxesGroup", {0, 0});
  Doubles(r, "Position", {10, 20, 30}, "PositionCount");
  r.Set("Velocity", 5.0);
  r.Set("BufferMode", 1);
}

// An arc on group 0, circle vector (1, 1, 0), end point (10, 0, 0), at
// velocity 5, buffered.
void CircleInputs(BlockRig& r) {
  r.Words("AxesGroup", {0, 0});
  Doubles(r, "CircleVector", {1, 1, 0}, "VectorCount");
  Doubles(r, "EndPoint", {10, 0, 0}, "EndCount");
  r.Set("Velocity", 5.0);
  r.Set("BufferMode", 1);
}

// The blocks with those inputs set.
struct Line : BlockRig {
  explicit Line(BlockHandler h = MC_MOVELINEARABSOLUTE_I) : BlockRig(h, kLinePins) { LineInputs(*this); }
};
struct Circle : BlockRig {
  explicit Circle(BlockHandler h = MC_MOVECIRCABS_I) : BlockRig(h, kCirclePins) { CircleInputs(*this); }
};

std::vector<int64_t> Out(const BlockRig& r) {
  return Values(r, {"Done", "Busy", "Active", "CommandAborted", "Error", "ErrorID"});
}
// The values stand in the order Out reads them: Done, Busy, Active, CommandAborted, Error,
// ErrorID. kBusy is a command accepted but not yet moving, kActive one that is being carried out.
const std::vector<int64_t> kBusy{0, 1, 0, 0, 0, 0}, kActive{0, 1, 1, 0, 0, 0}, kDone{1, 0, 0, 0, 0, 0},
    kAborted{0, 0, 0, 1, 0, 0}, kCleared{0, 0, 0, 0, 0, 0};
std::vector<int64_t> Failed(int32_t code) { return {0, 0, 0, 0, 1, code}; }

class GroupMoves : public GroupRigTest {
 protected:
  void SetUp() override {
    GroupRigTest::SetUp();
    // The group is built on the card through the library, without the membership blocks, and the
    // log is cleared so that each test reads its own commands alone.
    for (int a : {0, 1, 2}) {
      On(a);
      ASSERT_EQ(ECAT_McAddAxisToGroup(0, 0, static_cast<uint16_t>(a)), 0);
    }
    ClearLog();
  }
};

TEST_F(GroupMoves, ALineGoesToTheCardAndIsFollowedToItsEnd) {
  Line line;
  line.Set("TransitionMode", 10);
  line.Set("TransitionParameter", 50);
  line.Set("ProfileSelect", 1);
  line.Set("MoveOption", 0x0102);
  line.Cycle("Execute", true);
  EXPECT_EQ(Out(line), kBusy);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{kPlcMoveCode}));
  const auto p = Log()[0].params;
  EXPECT_EQ(At<uint16_t>(p, 0), 4);
  EXPECT_EQ(p[4], 2);  // ProfileSelect 1 selects profile 2
  EXPECT_EQ(p[5], 1);
  // Positions are doubles from offset 8 of the frame, so element i lies at 8 + 8 * i: 10 at 8, 20
  // at 16 and 30 at 24.
  EXPECT_EQ(At<double>(p, 8), 10.0);
  EXPECT_EQ(At<double>(p, 16), 20.0);
  EXPECT_EQ(At<double>(p, 24), 30.0);
  // Byte 520 is the position mode, 1 for absolute. The relative block below must send 0 here.
  EXPECT_EQ(p[520], 1);
  EXPECT_EQ(At<double>(p, 524), 5.0);
  EXPECT_EQ(At<uint16_t>(p, 548), 0x0102);
  EXPECT_EQ(At<uint32_t>(p, 552), 50u);

  line.Cycle("Execute", false);  // a falling Execute does not end the move
  Advance(10);
  line.Cycle();
  EXPECT_EQ(Out(line), kActive);
  // Long enough for the whole line to be finished, so the next cycle finds the command ended.
  Advance(20000);
  line.Cycle();
  EXPECT_EQ(Out(line), kDone);
  EXPECT_EQ(Axis(0).position, 10.0);
  EXPECT_EQ(Axis(2).position, 30.0);
  // Execute fell while the move was running, so Done shows for a single cycle and the outputs then
  // clear by themselves.
  line.Cycle();
  EXPECT_EQ(Out(line), kCleared);

  // Relative: the same frame with position mode 0.
  Line rel(MC_MOVELINEARRELATIVE_I);
  ClearLog();
  rel.Cycle("Execute", true);
  ASSERT_EQ(Sent(kPlcMoveCode), 1u);
  EXPECT_EQ(LastOf(kPlcMoveCode).params[520], 0);
  Advance(20000);
  rel.Cycle();
  EXPECT_EQ(Out(rel), kDone);
  // Axis 1 stood at 20 after the absolute line, and the relative line adds another 20.
  EXPECT_EQ(Axis(1).position, 40.0);
}

TEST_F(GroupMoves, ArrayCountsAreHeldToTheArrayAndItsCapacity) {
  // 40 elements are taken as 32, of which a 3-axis group sends three.
  Line line;
  std::vector<double> forty(40);
  // Element i holds i + 1, so a value in the frame tells which element it came from.
  for (int i = 0; i < 40; ++i) forty[i] = i + 1;
  Doubles(line, "Position", forty, "PositionCount");
  line.Cycle("Execute", true);
  EXPECT_EQ(Out(line), kBusy);
  ASSERT_EQ(Sent(kPlcMoveCode), 1u);
  // Offset 24 is the third position and holds element 2, which is 3.0. Offset 32 would be a fourth
  // position and stays 0.0, although the array has 4.0 there.
  EXPECT_EQ(At<double>(LastOf(kPlcMoveCode).params, 24), 3.0);
  EXPECT_EQ(At<double>(LastOf(kPlcMoveCode).params, 32), 0.0);

  struct Row {
    const char* what;
    uint16_t count;
    uint32_t offset;  // of Position in the structured area; 0: its own
    int32_t code;
  };
  // A count is cut to what fits between the offset and the end of the area, and fewer than the
  // group's three axes gives -1018. The area ends at 512: offset 512 leaves no element, while 512
  // - 24 = 488 leaves exactly three and is sent. The count of 60000 is cut as well, but enough
  // remains.
  const Row rows[] = {
      {"two elements", 2, 0, -1018},
      {"a count beyond the area", 60000, 0, 0},
      {"an offset past the area", 3, 0xFFFFFF00u, -1018},
      {"an offset at the area's end", 3, 512, -1018},
      {"the last three doubles of the area", 3, 512 - 24, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ClearLog();
    Line b;
    // Set after the constructor filled in three positions, so the count no longer agrees with what
    // was written.
    b.Set("PositionCount", r.count);
    if (r.offset) b.Offset("Position", r.offset);
    b.Cycle("Execute", true);
    EXPECT_EQ(Out(b), r.code ? Failed(r.code) : kBusy);
  }

  // An empty structured area: the array from table 9 at the pin's index,
  // held to what lies inside the table.
  z8test::VmLayout empty;
  empty.structBytes = 0;
  BlockRig t9(MC_MOVELINEARABSOLUTE_I, kLinePins, nullptr, empty);
  t9.Set("Velocity", 5.0);
  // The table's bytes divided by 8 give its number of doubles, and one less is the index of the
  // last. A count of 40 from there runs past the end of the table.
  t9.args[2] = static_cast<uint16_t>(z8_table_bytes(&t9.vm.db()[Z8T_VAR64]) / 8 - 1);
  t9.Set("PositionCount", 40);
  t9.Cycle("Execute", true);
  EXPECT_EQ(Out(t9), Failed(-2036));  // no GroupRef without an area
}

TEST_F(GroupMoves, ANotANumberGoesToTheCardWhichRefusesIt) {
  Line line;
  Doubles(line, "Position", {1, std::numeric_limits<double>::quiet_NaN(), 3}, "PositionCount");
  line.Cycle("Execute", true);
  // The block does not check the values itself: the frame goes out once, and the card's refusal
  // comes back as the block's error in the same cycle.
  EXPECT_EQ(Sent(kPlcMoveCode), 1u);
  EXPECT_EQ(Out(line), Failed(sim::kBadValue));
}

TEST_F(GroupMoves, InputMappingsInTheirOrder) {
  struct Row {
    bool circle;
    uint8_t buffer, transition, circMode;
    uint16_t endCount;
    int32_t code;  // 0: sent
    uint8_t bufferSent;
  };
  // BufferMode 0, 1 and 4 are sent as 0, 1 and 2. Rows with two bad inputs fix the order of the
  // checks: buffer 9 with transition 5 gives -2102, so the buffer mode comes first. For a circle
  // CircMode comes before both: mode 4 with buffer 0 and transition 5 gives -2106. Mode 3 with
  // three end elements gives -2105, and with four it passes and the buffer mode is refused next.
  const Row rows[] = {
      {false, 0, 0, 0, 3, 0, 0},     {false, 1, 0, 0, 3, 0, 1},     {false, 4, 0, 0, 3, 0, 2},
      {false, 2, 0, 0, 3, -2102, 0}, {false, 1, 5, 0, 3, -2104, 0}, {false, 9, 5, 0, 3, -2102, 0},
      {true, 0, 0, 0, 3, -2102, 0},  {true, 1, 0, 0, 3, 0, 1},      {true, 4, 0, 1, 3, 0, 2},
      {true, 1, 5, 0, 3, -2104, 0},  {true, 1, 0, 3, 3, -2105, 0},  {true, 1, 0, 2, 3, -2106, 0},
      {true, 0, 5, 4, 3, -2106, 0},  {true, 0, 5, 3, 3, -2105, 0},  {true, 0, 0, 3, 4, -2102, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.circle ? "circle" : "line") + " buffer " + std::to_string(r.buffer) + " transition " +
                 std::to_string(r.transition) + " mode " + std::to_string(r.circMode));
    ClearLog();
    BlockRig b(r.circle ? MC_MOVECIRCABS_I : MC_MOVELINEARABSOLUTE_I, r.circle ? kCirclePins : kLinePins);
    if (r.circle) {
      CircleInputs(b);
    } else {
      LineInputs(b);
    }
    // These replace the valid defaults, so everything not named in the row stays acceptable and
    // cannot cause the refusal.
    b.Set("BufferMode", r.buffer);
    b.Set("TransitionMode", r.transition);
    if (r.circle) {
      b.Set("CircMode", r.circMode);
      // Only the count changes here. The pin's room covers a fourth element, so a count of 4 still
      // lies inside the area.
      b.Set("EndCount", r.endCount);
    }
    b.Cycle("Execute", true);
    if (r.code) {
      EXPECT_EQ(Out(b), Failed(r.code));
      // The refusal is the block's own: nothing may have reached the card.
      EXPECT_TRUE(Log().empty());
    } else {
      EXPECT_EQ(Out(b), kBusy);
      ASSERT_EQ(Sent(kPlcMoveCode), 1u);
      EXPECT_EQ(LastOf(kPlcMoveCode).params[5], r.bufferSent);
    }
  }
}

TEST_F(GroupMoves, CircleModeThreeTakesTheFourthEndPointElement) {
  Circle circle(MC_MOVECIRCREL_I);
  circle.Set("CircMode", 3);
  circle.Set("Direction", 1);
  Doubles(circle, "EndPoint", {10, 0, 0, 90}, "EndCount");
  circle.Cycle("Execute", true);
  EXPECT_EQ(Out(circle), kBusy);
  ASSERT_EQ(Sent(kPlcMoveCode), 1u);
  const auto p = LastOf(kPlcMoveCode).params;
  EXPECT_EQ(p[520], 0);  // relative
  EXPECT_EQ(p[560], 0);
  // The fourth end point element travels in a field of its own at offset 564, apart from the
  // positions that start at offset 8.
  EXPECT_EQ(At<double>(p, 564), 90.0);
  EXPECT_EQ(At<double>(p, 8), 10.0);
  EXPECT_EQ(At<double>(p, 24), 0.0);
  EXPECT_EQ(At<double>(p, 32), 0.0);  // three positions
}

TEST_F(GroupMoves, CommandAndGroupStatesShowTheirOutputs) {
  struct Row {
    int32_t cmd, group, error;
    std::vector<int64_t> want;
  };
  // The command state decides first, and the group state settles what an ended command means.
  // Command state 3 with group state 2 reports the group's own error, -9; with group state 0 it
  // becomes -2011, and with 4 it is an abort. Command state 5 stays Busy in group state 4 but is
  // aborted in 3. The unknown command state 9 keeps the block Busy.
  const Row rows[] = {
      {0, 1, 0, kDone},         {2, 5, 0, kActive},       {1, 5, 0, kBusy},       {4, 5, 0, kBusy},
      {5, 4, 0, kBusy},         {3, 4, 0, kAborted},      {3, 2, -9, Failed(-9)}, {5, 2, -9, Failed(-9)},
      {3, 0, 0, Failed(-2011)}, {5, 0, 0, Failed(-2011)}, {5, 3, 0, kAborted},    {9, 1, 0, kBusy},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("command " + std::to_string(r.cmd) + ", group " + std::to_string(r.group));
    Line line;
    // The move is sent for real before the replies are scripted, because the block has to be
    // following a command before it asks for states.
    line.Cycle("Execute", true);
    ASSERT_EQ(Out(line), kBusy);
    ScriptedReply cmd(kPlcQueryCode, kGroupCmdStateQuery);
    cmd.Put<int32_t>(8, r.cmd);
    ScriptedReply states(kPlcQueryCode, kGroupStatesQuery);
    // The reply holds the group state at offset 8 and its error code at offset 12.
    states.Put<int32_t>(8, r.group).Put<int32_t>(12, r.error);
    line.Cycle();
    EXPECT_EQ(Out(line), r.want);
    // Scripting changes only the answers, so the model is still running the row's line. It is
    // stopped, run to rest and reset here, so the next row starts on a group that takes a move.
    ECAT_McGroupQuickStop(0, 0);
    Advance(20000);
    ECAT_McGroupErrorReset(0, 0);
  }
  // A failing state query is asked again: outputs kept.
  Line line;
  line.Cycle("Execute", true);
  ScriptedReply cmd(kPlcQueryCode, kGroupCmdStateQuery);
  // A failed query tells nothing about the move, so the outputs keep Busy and no error is raised
  // for a command that may still be running.
  cmd.Result(-1206);
  line.Cycle();
  EXPECT_EQ(Out(line), kBusy);
}

TEST_F(GroupMoves, BadGroupsAndAHeldSlot) {
  Line line;
  line.Words("AxesGroup", {16, 0});
  line.Cycle("Execute", true);
  EXPECT_EQ(Out(line), Failed(-2036));
  Circle circle;
  circle.Words("AxesGroup", {0, 8});
  circle.Cycle("Execute", true);
  EXPECT_EQ(Out(circle), Failed(-2036));
  // Both references were refused by the blocks themselves, card 16 and group 8 alike, before any
  // command.
  EXPECT_TRUE(Log().empty());

  Line held;
  {
    // The slot of group 0 is held as if by another group move. The line waits Busy, sends nothing,
    // and needs no second edge once the slot is free.
    ostrel::FbLockGuard other(ostrel::FbGroupMoveSlots[0]);
    held.Cycle("Execute", true);
    EXPECT_EQ(Out(held), kBusy);
    EXPECT_TRUE(Log().empty());
  }
  held.Cycle();
  EXPECT_EQ(Sent(kPlcMoveCode), 1u);
  // The move went out in this cycle, so its state has not been followed yet and Active is still
  // off.
  EXPECT_EQ(Out(held), kBusy);
}

}  // namespace group_move_blocks_test
