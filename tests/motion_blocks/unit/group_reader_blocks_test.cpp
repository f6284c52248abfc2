// The group readers against the virtual card: positions and velocities
// into the caller's array (never beyond its table), the state outputs and
// the group's error.
#include <gtest/gtest.h>

#include "group_rig.h"

namespace {

using namespace blocktest;
namespace sim = cardsim::motion;

// The default room of 64 bytes holds eight doubles, more than the three members, so the tests can
// see what happens to the elements behind them.
BlockRig ValuesRig(BlockHandler h, uint32_t room = 8 * 8) {
  return BlockRig(h, {{"AxesGroup", Pin::kRecord},
                      {"Enable", Pin::kBool},
                      {"CommandSource", Pin::kUsint},
                      {"Values", Pin::kRecord, room},
                      {"ValuesCount", Pin::kCount},
                      {"Valid", Pin::kBool},
                      {"Busy", Pin::kBool},
                      {"Error", Pin::kBool},
                      {"ErrorID", Pin::kDint}});
}
// The first eight outputs name the group's state and the last three its motion. SetPins returns
// names in this order, so expected lists must put the state before the motion.
const char* const kStatusPins[] = {"GroupMoving",      "GroupHoming",   "GroupErrorStop", "GroupStandby",
                                   "GroupStopping",    "GroupDisabled", "GroupState6",    "GroupPaused",
                                   "ConstantVelocity", "Accelerating",  "Decelerating"};
BlockRig StatusRig() {
  return BlockRig(MC_GRPREADSTATUS_I, {{"AxesGroup", Pin::kRecord},
                                       {"Enable", Pin::kBool},
                                       {"Valid", Pin::kBool},
                                       {"Busy", Pin::kBool},
                                       {"GroupMoving", Pin::kBool},
                                       {"GroupHoming", Pin::kBool},
                                       {"GroupErrorStop", Pin::kBool},
                                       {"GroupStandby", Pin::kBool},
                                       {"GroupStopping", Pin::kBool},
                                       {"GroupDisabled", Pin::kBool},
                                       {"GroupState6", Pin::kBool},
                                       {"GroupPaused", Pin::kBool},
                                       {"ConstantVelocity", Pin::kBool},
                                       {"Accelerating", Pin::kBool},
                                       {"Decelerating", Pin::kBool},
                                       {"Error", Pin::kBool},
                                       {"ErrorID", Pin::kDint}});
}
// The names of the status outputs that are set.
std::vector<std::string> SetPins(const BlockRig& r) {
  std::vector<std::string> out;
  for (const char* n : kStatusPins) {
    if (r.Get(n)) out.push_back(n);
  }
  return out;
}
// Reads straight from the structured area at a byte offset, so a test can look at elements
// wherever it pointed the Values pin.
std::vector<double> Doubles(const BlockRig& r, uint32_t offset, size_t n) {
  std::vector<double> out(n);
  std::memcpy(out.data(), r.Area() + offset, n * 8);
  return out;
}
std::vector<int64_t> Result(const BlockRig& r) { return Values(r, {"Valid", "Busy", "Error", "ErrorID"}); }

class GroupReaders : public GroupRigTest {
 protected:
  void SetUp() override {
    GroupRigTest::SetUp();
    for (int a : {0, 1, 2}) {
      On(a);
      ASSERT_EQ(ECAT_McAddAxisToGroup(0, 0, static_cast<uint16_t>(a)), 0);
    }
    // The axes are brought to three different positions by a real line and then left to come to
    // rest. Position tests can thus tell the axes apart, velocities are 0.0, and the group is in
    // standby.
    const double ends[3] = {10, 20, 30};
    uint32_t id = 0;
    ASSERT_EQ(ECAT_McGroupMoveLine_PLC(0, 0, 0, 1, ends, 3, 50.0, 0, 1, 0, &id), 0);
    Advance(20000);
    ClearLog();
  }
};

TEST_F(GroupReaders, ValuesFillTheMembersAndZeroTheRest) {
  BlockRig pos = ValuesRig(MC_GRPREADACTPOS_I);
  pos.Words("AxesGroup", {0, 0});
  // The 0x7F fill makes an untouched element visible: the five zeros behind the three members
  // count only because the block had to write them.
  pos.Record("Values", std::vector<uint8_t>(64, 0x7F));
  pos.Set("ValuesCount", 8);
  pos.Cycle("Enable", true);
  EXPECT_EQ(Result(pos), (std::vector<int64_t>{1, 0, 0, 0}));
  EXPECT_EQ(Doubles(pos, 8, 8), (std::vector<double>{10, 20, 30, 0, 0, 0, 0, 0}));
  // With the axes at rest the other source gives the same three positions.
  pos.Set("CommandSource", 1);
  pos.Cycle();
  EXPECT_EQ(Doubles(pos, 8, 3), (std::vector<double>{10, 20, 30}));
  // Dropping Enable clears the array as well as Valid, so no old position is left that could pass
  // for a current one.
  pos.Cycle("Enable", false);
  EXPECT_EQ(Result(pos), (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(Doubles(pos, 8, 8), std::vector<double>(8, 0.0));

  BlockRig vel = ValuesRig(MC_GRPREADACTVEL_I);
  vel.Words("AxesGroup", {0, 0});
  vel.Record("Values", std::vector<uint8_t>(64, 0x7F));
  vel.Set("ValuesCount", 8);
  vel.Cycle("Enable", true);
  // Zero is the right velocity at rest, and the fill before it proves that the block wrote it.
  EXPECT_EQ(Doubles(vel, 8, 8), std::vector<double>(8, 0.0));
  // A failing read: the values 0.0 and its code.
  Card().SetResultForCode(195, -1206);
  vel.Record("Values", std::vector<uint8_t>(64, 0x7F));
  vel.Cycle();
  EXPECT_EQ(Result(vel), (std::vector<int64_t>{0, 0, 1, -1206}));
  EXPECT_EQ(Doubles(vel, 8, 8), std::vector<double>(8, 0.0));
  // A group number out of range is noticed in a running reader too, and its code replaces the one
  // from the failed read.
  vel.Words("AxesGroup", {0, 8});
  vel.Cycle();
  EXPECT_EQ(Result(vel), (std::vector<int64_t>{0, 0, 1, -2036}));
}

TEST_F(GroupReaders, AnArrayCountBeyondItsTableWritesNothingOutside) {
  // Values at the area's last 16 bytes with a count of 100: two written.
  BlockRig pos = ValuesRig(MC_GRPREADACTPOS_I);
  pos.Words("AxesGroup", {0, 0});
  const uint32_t area = pos.vm.db()[Z8T_STRUCT].rawSize;
  // From here to the end of the area are 16 bytes, room for 16 / 8 = 2 doubles. The count of 100
  // is cut to those two, and the third member's position is dropped without an error.
  pos.Offset("Values", area - 16);
  pos.Set("ValuesCount", 100);
  pos.Cycle("Enable", true);
  EXPECT_EQ(Result(pos), (std::vector<int64_t>{1, 0, 0, 0}));
  EXPECT_EQ(Doubles(pos, area - 16, 2), (std::vector<double>{10, 20}));
  // An offset past the area: nothing to write, the read still valid.
  pos.Offset("Values", area);
  pos.Cycle();
  EXPECT_EQ(Result(pos), (std::vector<int64_t>{1, 0, 0, 0}));
}

TEST_F(GroupReaders, StatusShowsOneStateAndTheMotion) {
  BlockRig status = StatusRig();
  status.Words("AxesGroup", {0, 0});
  status.Cycle("Enable", true);
  // ConstantVelocity is set although nothing moves: it stands for motion value 0, which a resting
  // group reports too.
  EXPECT_EQ(SetPins(status), (std::vector<std::string>{"GroupStandby", "ConstantVelocity"}));
  EXPECT_EQ(Values(status, {"Valid", "Busy", "Error", "ErrorID"}), (std::vector<int64_t>{1, 0, 0, 0}));

  struct Row {
    int32_t state, servoOn, motion;
    std::vector<std::string> want;
  };
  // State 1 depends on the servo query: GroupErrorStop when it answers 0, GroupStandby when it
  // answers 1. Motion 0, 1 and 2 select constant, accelerating and decelerating, while 3 sets none
  // of them. The unknown state 9 sets no state output, yet the motion is still shown.
  const Row rows[] = {
      {1, 0, 0, {"GroupErrorStop", "ConstantVelocity"}},
      {1, 1, 1, {"GroupStandby", "Accelerating"}},
      {0, 1, 2, {"GroupDisabled", "Decelerating"}},
      {5, 1, 3, {"GroupMoving"}},
      {6, 1, 0, {"GroupState6", "ConstantVelocity"}},
      {7, 1, 0, {"GroupPaused", "ConstantVelocity"}},
      {9, 1, 0, {"ConstantVelocity"}},
  };
  ScriptedReply state(kGroupStateCode), servo(kPlcQueryCode, kServoOnQuery), motion(193);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    // Each reply is cleared before it is filled, so nothing of the row before remains in it.
    state.Clear().Put<int32_t>(8, r.state);
    servo.Clear().Put<int32_t>(8, r.servoOn);
    motion.Clear().Put<int32_t>(8, r.motion);
    status.Cycle();
    EXPECT_EQ(SetPins(status), r.want);
  }
  // State 1 needs the servo answer to be told apart from an error stop. When that query fails, the
  // block shows no output at all and reports the code, even though the other two reads succeeded.
  servo.Result(-1206);
  state.Clear().Put<int32_t>(8, 1);
  status.Cycle();
  EXPECT_TRUE(SetPins(status).empty());
  EXPECT_EQ(Values(status, {"Valid", "Busy", "Error", "ErrorID"}), (std::vector<int64_t>{0, 0, 1, -1206}));
  status.Cycle("Enable", false);
  EXPECT_TRUE(SetPins(status).empty());
  EXPECT_EQ(Values(status, {"Valid", "Busy", "Error", "ErrorID"}), (std::vector<int64_t>{0, 0, 0, 0}));
}

TEST_F(GroupReaders, TheGroupErrorOnlyInErrorStop) {
  BlockRig error = BlockRig(MC_GRPREADERROR_I, {{"AxesGroup", Pin::kRecord},
                                                {"Enable", Pin::kBool},
                                                {"Valid", Pin::kBool},
                                                {"Busy", Pin::kBool},
                                                {"Error", Pin::kBool},
                                                {"ErrorID", Pin::kDint},
                                                {"GroupErrorID", Pin::kDint}});
  error.Words("AxesGroup", {0, 0});
  ScriptedReply last(kLastErrorCode);
  // The card offers -55 as its last error from the start, at offset 4 of the reply. The first
  // cycle must still show 0, because the group is in standby.
  last.Put<int32_t>(4, -55);
  error.Cycle("Enable", true);
  EXPECT_EQ(Values(error, {"Valid", "Error", "ErrorID", "GroupErrorID"}), (std::vector<int64_t>{1, 0, 0, 0}));
  ScriptedReply state(kGroupStateCode);
  // State 2 is error stop, and only now does the same -55 reach GroupErrorID. Error stays off,
  // since it reports a failure of the reading and not the group's error.
  state.Put<int32_t>(8, 2);
  error.Cycle();
  EXPECT_EQ(Values(error, {"Valid", "Error", "ErrorID", "GroupErrorID"}), (std::vector<int64_t>{1, 0, 0, -55}));
  // Once the error read itself fails, the two outputs change roles: ErrorID carries -1206 and
  // GroupErrorID goes back to 0, so the -55 of the cycle before is not kept.
  last.Result(-1206);
  error.Cycle();
  EXPECT_EQ(Values(error, {"Valid", "Error", "ErrorID", "GroupErrorID"}), (std::vector<int64_t>{0, 1, -1206, 0}));
  error.Cycle("Enable", false);
  EXPECT_EQ(Values(error, {"Valid", "Error", "ErrorID", "GroupErrorID"}), (std::vector<int64_t>{0, 0, 0, 0}));
}

}  // namespace
