// The homing and set-position blocks against the virtual card's axis model
// on its manual clock, the axis states scripted where a test needs a state
// the model would not stop in.
#include <gtest/gtest.h>

#include <cstring>

#include "block_rig.h"
#include "card_rig.h"
#include "homing_rig.h"
#include "motion_state.h"
#include "move_rig.h"

namespace {

using namespace blocktest;
namespace sim = cardsim::motion;

// Runs the homing and set-position blocks on single axes and follows each homing from the command
// to its end. A rising Execute sends kQuery and, if the axis may home, kMove; later cycles read
// the axis state until the homing is done, aborted or failed, or the axis is off. Instances of
// both blocks share the process-wide flags in ostrel::FbAxisFlags, which refuse a second homing on
// an axis while one runs. The tests use different axis numbers, and the fixture clears the flags
// before each.
constexpr int32_t kMove = 115, kQuery = 173;

std::vector<int64_t> SetOut(const BlockRig& r) { return Values(r, {"Done", "Busy", "Error", "ErrorID"}); }

// The homing flags are the block library's own, for the process: a homing
// a test leaves running keeps its axis's flag until its instance ends.
class HomingBlocks : public CardRig {
 protected:
  void SetUp() override {
    CardRig::SetUp();
    std::memset(ostrel::FbAxisFlags, 0, sizeof ostrel::FbAxisFlags);
  }
};

TEST_F(HomingBlocks, SetPositionRelativeHomesHereAtTheActualPositionPlusTheOffset) {
  On(1);
  ASSERT_EQ(ECAT_McSetAxisPPU(0, 1, 1000.0), 0);
  // Makes the actual position read 100, so the relative offset gives 100 + (-30) = 70 as the
  // position sent below.
  sim::SetFollowingError(Card(), 1, 100.0);
  ClearLog();
  BlockRig set = SetPositionRig();
  set.Words("Axis", {0, 1});
  set.Set("Position", -30.0);
  set.Set("Relative", 1);
  set.Cycle("Execute", true);
  // The order matters: the actual position is read by 420 before the move is built, and the query
  // must let the axis through before kMove goes out.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{420, kQuery, kMove}));
  auto move = LastOf(kMove).params;
  EXPECT_EQ(At<uint16_t>(move, 0), 1);  // kind: homing
  EXPECT_EQ(At<uint16_t>(move, 2), 1);
  EXPECT_EQ(At<double>(move, 8), 70.0);
  // The same field carries HomeOption for the homing block; set-position fills in 37 by itself and
  // leaves the three profile values at zero.
  EXPECT_EQ(At<uint32_t>(move, 556), 37u);
  for (size_t at : {524u, 532u, 540u}) EXPECT_EQ(At<double>(move, at), 0.0) << at;
  EXPECT_EQ(SetOut(set), (std::vector<int64_t>{0, 1, 0, 0}));
  // The bound of 100 rounds turns a homing that never ends into a failed expectation instead of a
  // hanging test.
  for (int i = 0; i < 100 && !set.Get("Done"); ++i) {
    Advance(100);
    set.Cycle();
  }
  EXPECT_EQ(SetOut(set), (std::vector<int64_t>{1, 0, 0, 0}));
  EXPECT_TRUE(Axis(1).homed);
}

TEST_F(HomingBlocks, SetPositionEndsQuietlyWhenTheAxisIsSwitchedOff) {
  On(2);
  BlockRig set = SetPositionRig();
  set.Words("Axis", {0, 2});
  set.Set("Position", 50.0);
  set.Cycle("Execute", true);
  EXPECT_EQ(At<double>(LastOf(kMove).params, 8), 50.0);
  sim::SwitchOn(Card(), 2, false);
  set.Cycle();
  // Losing power is neither Done nor Error here: all outputs simply drop, although Execute is
  // still high.
  EXPECT_EQ(SetOut(set), (std::vector<int64_t>{0, 0, 0, 0}));
  // The flag is gone: a new homing on the axis is accepted.
  On(2);
  set.Cycle("Execute", false);
  ClearLog();
  set.Cycle("Execute", true);
  EXPECT_EQ(Sent(kMove), 1u);
}

TEST_F(HomingBlocks, OneHomingAtATimeFollowedByTheAxisStates) {
  On(3);
  BlockRig first = HomeRig(), second = HomeRig();
  first.Words("Axis", {0, 3});
  second.Words("Axis", {0, 3});
  first.Set("Position", 5.0);
  first.Set("HomeProfile1", 20.0);
  // Wider than 16 bits on purpose: if the option were cut to a word, 0x2345 would arrive.
  first.Set("HomeOption", 0x12345);
  first.Cycle("Execute", true);
  EXPECT_EQ(HomeOut(first), (std::vector<int64_t>{0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(At<uint32_t>(LastOf(kMove).params, 556), 0x12345u);
  EXPECT_EQ(At<double>(LastOf(kMove).params, 524), 20.0);

  ClearLog();
  second.Cycle("Execute", true);
  EXPECT_EQ(HomeOut(second), (std::vector<int64_t>{0, 0, 0, 0, 1, -1106}));
  // The refusal comes after the query and before the move, so the running homing is not disturbed.
  ASSERT_EQ(Codes(), (std::vector<int32_t>{kQuery}));
  EXPECT_EQ(At<uint16_t>(LastOf(kQuery).params, 0), 6);

  movetest::ScriptedCard scripted;
  scripted.script().on = true;
  scripted.script().axisState = 4;
  first.Cycle();
  EXPECT_EQ(HomeOut(first), (std::vector<int64_t>{0, 1, 1, 0, 0, 0}));
  // State 1 alone does not mean Done. The block also needs the axis to be homed, which the model
  // reaches only after the Advance below.
  scripted.script().axisState = 1;  // standing still before the model has homed
  first.Cycle();
  EXPECT_EQ(first.Get("Busy"), 1);
  EXPECT_EQ(first.Get("Done"), 0);
  Advance(5000);
  first.Cycle();
  EXPECT_EQ(HomeOut(first), (std::vector<int64_t>{1, 0, 0, 0, 0, 0}));

  // An error stop fails the homing with the axis's code and frees the axis.
  first.Cycle("Execute", false);
  first.Cycle("Execute", true);
  scripted.script().axisState = 2;
  scripted.script().axisError = -77;
  first.Cycle();
  EXPECT_EQ(HomeOut(first), (std::vector<int64_t>{0, 0, 0, 0, 1, -77}));
  // Hands the axis state back to the model, so the second instance is judged by the real end of
  // the homing.
  scripted.script().on = false;
  Advance(5000);  // the model's own homing ends
  // The second's Execute is still high from its refused start; without this fall there would be no
  // rising edge.
  second.Cycle("Execute", false);
  ClearLog();
  second.Cycle("Execute", true);
  EXPECT_EQ(Sent(kMove), 1u);
  EXPECT_EQ(second.Get("Error"), 0);
}

TEST_F(HomingBlocks, StoppedOrDisabledAbortsAndAGroupMemberIsRefused) {
  On(4);
  On(5);
  BlockRig home = HomeRig();
  home.Words("Axis", {0, 4});
  home.Cycle("Execute", true);
  ASSERT_EQ(ECAT_McAxisStop_PLC(0, 4), 0);
  home.Cycle();
  EXPECT_EQ(HomeOut(home), (std::vector<int64_t>{0, 0, 0, 1, 0, 0}));
  // The stop would otherwise keep the axis in Stopping, and the refusal below could not be put
  // down to the group.
  ASSERT_EQ(ECAT_McAxisClearStopping_PLC(0, 4), 0);
  home.Cycle("Execute", false);

  sim::FormGroup(Card(), 2, {4, 5});
  ClearLog();
  home.Cycle("Execute", true);
  // Group membership gives the same code as a homing already running on the axis.
  EXPECT_EQ(HomeOut(home), (std::vector<int64_t>{0, 0, 0, 0, 1, -1106}));
  EXPECT_EQ(Sent(kMove), 0u);
}

TEST_F(HomingBlocks, TheEndOfAnInstanceGivesTheAxisBack) {
  On(6);
  {
    BlockRig home = HomeRig();
    home.Words("Axis", {0, 6});
    home.Cycle("Execute", true);
    EXPECT_EQ(home.Get("Busy"), 1);
    // Ends the instance while it is Busy, which must clear the axis's flag; the flag lives outside
    // the instance and would otherwise block the axis for later ones.
    EXPECT_EQ(home.Command(7), 0u);
  }
  // The end of the instance does not stop the axis model, so the test brings it to rest before the
  // next homing.
  ASSERT_EQ(ECAT_McAxisStop_PLC(0, 6), 0);
  Advance(100);
  ASSERT_EQ(ECAT_McAxisClearStopping_PLC(0, 6), 0);
  BlockRig next = SetPositionRig();
  next.Words("Axis", {0, 6});
  ClearLog();
  next.Cycle("Execute", true);
  EXPECT_EQ(next.Get("Error"), 0);
  EXPECT_EQ(Sent(kMove), 1u);
}

TEST_F(HomingBlocks, FailuresReportTheirCodes) {
  On(7);
  BlockRig set = SetPositionRig();
  set.Words("Axis", {0, 7});
  // Relative makes the block read the actual position first, and a failure of that read must end
  // it before any move is sent.
  set.Set("Relative", 1);
  Card().SetResultForCode(420, -1206);
  set.Cycle("Execute", true);
  EXPECT_EQ(SetOut(set), (std::vector<int64_t>{0, 0, 1, -1206}));
  EXPECT_EQ(Sent(kMove), 0u);
  set.Cycle("Execute", false);
  Card().ClearResultForCode(420);
  Card().SetResultForCode(kMove, -1203);
  set.Cycle("Execute", true);
  EXPECT_EQ(SetOut(set), (std::vector<int64_t>{0, 0, 1, -1203}));
  set.Cycle("Execute", false);
  Card().ClearResultForCode(kMove);
  // This axis record is refused before the card is asked anything, hence the empty log.
  set.Words("Axis", {3, 40});
  ClearLog();
  set.Cycle("Execute", true);
  EXPECT_EQ(SetOut(set), (std::vector<int64_t>{0, 0, 1, -2022}));
  EXPECT_TRUE(Log().empty());
}

}  // namespace
