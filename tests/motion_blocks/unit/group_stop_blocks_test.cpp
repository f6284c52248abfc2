// The group's stops, pause, continue and reset against the virtual card,
// read from its command log (answers its model cannot give scripted).
#include <gtest/gtest.h>

#include <limits>

#include "group_rig.h"

namespace group_stop_blocks_test {

using namespace blocktest;
namespace sim = cardsim::motion;

// Drives the group stop, halt, interrupt, continue and reset blocks one cycle at a time and
// compares their output pins and the commands logged by the simulated card. A test gives a rig its
// AxesGroup words, raises Execute through Cycle or Pulse, and moves the axes on with Advance
// between cycles. The fixture joins axes 0 and 1 to group 0 before the log is emptied, so the
// counts start with the test's own commands. Stop rigs share one BlockClass within a test, because
// the holds on the group are counted across its instances. Where the model would not give the
// state or velocity needed, a ScriptedReply answers in its place.
BlockRig PauseRig(BlockHandler h) {
  return BlockRig(h, {{"AxesGroup", Pin::kRecord},
                      {"Execute", Pin::kBool},
                      {"Done", Pin::kBool},
                      {"Busy", Pin::kBool},
                      {"CommandAborted", Pin::kBool},
                      {"Error", Pin::kBool},
                      {"ErrorID", Pin::kDint}});
}

std::vector<int64_t> Out(const BlockRig& r) {
  return Values(r, {"Done", "Busy", "CommandAborted", "Error", "ErrorID"});
}
// The values stand in the order Out reads them: Done, Busy, CommandAborted, Error, ErrorID.
// kCleared is what remains once Execute has fallen after an end.
const std::vector<int64_t> kBusy{0, 1, 0, 0, 0}, kDone{1, 0, 0, 0, 0}, kAborted{0, 0, 1, 0, 0}, kCleared{0, 0, 0, 0, 0};
std::vector<int64_t> Failed(int32_t code) { return {0, 0, 0, 1, code}; }

class GroupStops : public GroupRigTest {
 protected:
  void SetUp() override {
    GroupRigTest::SetUp();
    for (int a : {0, 1}) {
      On(a);
      ASSERT_EQ(ECAT_McAddAxisToGroup(0, 0, static_cast<uint16_t>(a)), 0);
    }
    // Must come after the axes have joined, or commands sent by the setup would count in tests
    // that expect an empty log.
    ClearLog();
  }
  // Group stops of sub-operation `sub` sent.
  size_t GroupStops_(uint8_t sub) {
    // Stop and clear-stopping share one command code and differ in params[2], so both must match.
    // A log with one kStopSub and one kClearStoppingSub entry gives 1 for either, not 2.
    size_t n = 0;
    for (auto& r : Log()) n += r.code == kGroupStopCode && r.params[2] == sub;
    return n;
  }
  // Leaves the group under way towards 500, 500, so that a block started next has motion to brake.
  // A failing ASSERT here returns from this helper only, and the test body still goes on.
  void MoveGroup() {
    const double ends[2] = {500, 500};
    uint32_t id = 0;
    ASSERT_EQ(ECAT_McGroupMoveLine_PLC(0, 0, 0, 1, ends, 2, 50.0, 0, 1, 0, &id), 0);
    Advance(100);
  }
  int32_t State() {
    // -1 is none of the states the tests compare with, so a query that wrote nothing could not
    // pass for a real state.
    int32_t s = -1;
    EXPECT_EQ(ECAT_McGetGroupState(0, 0, &s), 0);
    return s;
  }
};

TEST_F(GroupStops, TheLastHolderAloneLetsTheGroupLeaveStopping) {
  BlockClass cls(MC_GRPSTOP_I);
  BlockRig first = GroupStopRig(MC_GRPSTOP_I, &cls), second = GroupStopRig(MC_GRPSTOP_I, &cls);
  for (BlockRig* r : {&first, &second}) {
    r->Words("AxesGroup", {0, 0});
    r->Cycle("Execute", true);
    EXPECT_EQ(Out(*r), kBusy);
  }
  // Each instance sends its own stop, even though the first has already stopped the group.
  EXPECT_EQ(GroupStops_(kStopSub), 2u);
  first.Cycle();
  EXPECT_EQ(Out(first), kDone);
  EXPECT_EQ(State(), 3);

  ClearLog();
  first.Cycle("Execute", false);
  EXPECT_EQ(Out(first), kCleared);
  // Two holds less one leaves the second's, so the fall must not release the group.
  EXPECT_EQ(GroupStops_(kClearStoppingSub), 0u);
  // Restarted with a stop the card refuses, then falling: still nothing.
  Card().SetResultForCode(kGroupStopCode, -1206);
  // The refused start takes no hold, so its fall has none to give back. If it gave one back
  // anyway, the count would go from 1 to 0 and free the group under the second instance.
  first.Cycle("Execute", true);
  EXPECT_EQ(Out(first), Failed(-1206));
  Card().ClearResultForCode(kGroupStopCode);
  first.Cycle("Execute", false);
  first.Cycle();
  EXPECT_EQ(GroupStops_(kClearStoppingSub), 0u);
  EXPECT_EQ(State(), 3);
  // The second falling: exactly one.
  second.Cycle();
  EXPECT_EQ(Out(second), kDone);
  second.Cycle("Execute", false);
  // One more cycle after the fall shows that the release is sent once and not repeated while
  // Execute stays low.
  second.Cycle();
  EXPECT_EQ(GroupStops_(kClearStoppingSub), 1u);
  EXPECT_EQ(State(), 1);
}

TEST_F(GroupStops, AnOnlineChangeCountsTheHoldsAnew) {
  BlockClass cls(MC_GRPSTOP_I);
  BlockRig first = GroupStopRig(MC_GRPSTOP_I, &cls), second = GroupStopRig(MC_GRPSTOP_I, &cls);
  for (BlockRig* r : {&first, &second}) {
    r->Words("AxesGroup", {0, 0});
    r->Cycle("Execute", true);
    r->Cycle();
    EXPECT_EQ(Out(*r), kDone);
  }
  // The class data initialised again, the instances that live on renumbered.
  MC_GRPSTOP_I(Z8FB_INIT_CLASS, nullptr, cls.data(), nullptr, nullptr);
  // Each living instance enters its hold again in the fresh class data. The count is back at two,
  // which is why the first fall below sends nothing and the second sends the release.
  for (BlockRig* r : {&first, &second}) EXPECT_EQ(r->Command(Z8FB_RENUMBER), 0u);
  ClearLog();
  first.Cycle("Execute", false);
  EXPECT_EQ(GroupStops_(kClearStoppingSub), 0u);
  EXPECT_EQ(State(), 3);
  second.Cycle("Execute", false);
  EXPECT_EQ(GroupStops_(kClearStoppingSub), 1u);
  EXPECT_EQ(State(), 1);
}

// An application that ends (its instances ended before its class data is
// freed) while stops of it hold the group lets the group leave Stopping: no
// later application finds it stopped by a stop nobody holds any more.
TEST_F(GroupStops, StopsOfAnEndedApplicationLetTheGroupGo) {
  BlockClass cls(MC_GRPSTOP_I);
  BlockRig first = GroupStopRig(MC_GRPSTOP_I, &cls), second = GroupStopRig(MC_GRPSTOP_I, &cls);
  for (BlockRig* r : {&first, &second}) {
    r->Words("AxesGroup", {0, 0});
    r->Cycle("Execute", true);
    r->Cycle();
    ASSERT_EQ(Out(*r), kDone);
  }
  ASSERT_EQ(State(), 3);
  ClearLog();
  // Ending an instance gives up its hold just as a fall of Execute does, though Execute is still
  // high here.
  EXPECT_EQ(first.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(GroupStops_(kClearStoppingSub), 0u);  // the second still holds it
  EXPECT_EQ(State(), 3);
  EXPECT_EQ(second.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(GroupStops_(kClearStoppingSub), 1u);
  EXPECT_EQ(State(), 1);
  // An instance whose hold was already given up sends nothing more.
  ClearLog();
  EXPECT_EQ(second.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(GroupStops_(kClearStoppingSub), 0u);
}

TEST_F(GroupStops, AStopRunsUntilRestAndKeepsTheGroupStopped) {
  BlockClass cls(MC_GRPSTOP_I);
  BlockRig stop = GroupStopRig(MC_GRPSTOP_I, &cls);
  stop.Words("AxesGroup", {0, 0});
  MoveGroup();
  // Quick changes the sub-operation sent from kStopSub to kQuickStopSub; the hold and its release
  // work the same way.
  stop.Set("Quick", 1);
  stop.Cycle("Execute", true);
  EXPECT_EQ(GroupStops_(kQuickStopSub), 1u);
  stop.Cycle();
  EXPECT_EQ(Out(stop), kBusy);  // still braking
  Advance(5000);
  stop.Cycle();
  EXPECT_EQ(Out(stop), kDone);
  // The group leaving Stopping while Execute holds: stopped again.
  ASSERT_EQ(ECAT_McGroupClearStopping_PLC(0, 0), 0);
  ClearLog();
  // Done does not end the block's watch: while Execute is high it keeps reading the group state
  // and sends the stop again when the group has left Stopping.
  stop.Cycle();
  EXPECT_EQ(GroupStops_(kQuickStopSub), 1u);
  EXPECT_EQ(State(), 3);
  stop.Cycle("Execute", false);
  EXPECT_EQ(State(), 1);
}

TEST_F(GroupStops, ExecuteDroppedBeforeStoppingEndsAborted) {
  BlockClass cls(MC_GRPSTOP_I);
  BlockRig stop = GroupStopRig(MC_GRPSTOP_I, &cls);
  stop.Words("AxesGroup", {0, 0});
  stop.Cycle("Execute", true);
  // From here the group state reads 1 whatever the model does, so the block finds the group not
  // stopping when Execute falls. The last error is scripted as 0, which makes the end an abort and
  // not an error.
  ScriptedReply state(kGroupStateCode);
  state.Put<int32_t>(8, 1);
  ScriptedReply error(kLastErrorCode);
  error.Put<int32_t>(4, 0);
  stop.Cycle("Execute", false);
  EXPECT_EQ(Out(stop), kAborted);
  // A fault found while it runs is its error.
  stop.Cycle("Execute", true);
  error.Clear().Put<int32_t>(4, -77);
  stop.Cycle();
  EXPECT_EQ(Out(stop), Failed(-77));
  // Card 16: refused in the edge cycle, nothing sent.
  ClearLog();
  BlockRig bad = GroupStopRig(MC_GRPSTOP_I, &cls);
  bad.Words("AxesGroup", {16, 0});
  bad.Cycle("Execute", true);
  EXPECT_EQ(Out(bad), Failed(-2036));
  // These cycles belong to the rule as well: neither a later cycle nor the fall may send a release
  // for a stop that was never sent.
  bad.Cycle();
  bad.Cycle("Execute", false);
  EXPECT_TRUE(Log().empty());
}

TEST_F(GroupStops, HaltShowsDoneInItsStartCycleWhenAtRest) {
  BlockRig halt = GroupStopRig(MCV_GRPHALT_I);
  halt.Words("AxesGroup", {0, 0});
  halt.Cycle("Execute", true);
  EXPECT_EQ(Out(halt), kDone);
  EXPECT_EQ(Sent(54), 1u);
  // Braking: Busy until at rest, whatever Execute does; never held.
  MoveGroup();
  halt.Set("Quick", 1);
  Pulse(halt);
  EXPECT_EQ(Sent(kGroupQuickStopCode), 1u);
  EXPECT_EQ(Out(halt), kBusy);
  // Unlike the stop, a halt runs on to its end after Execute has fallen.
  halt.Cycle("Execute", false);
  EXPECT_EQ(Out(halt), kBusy);
  Advance(5000);
  halt.Cycle();
  EXPECT_EQ(Out(halt), kDone);
  // The group is back in state 1 without any clear command, since a halt takes no hold.
  EXPECT_EQ(State(), 1);
}

TEST_F(GroupStops, InterruptWaitsForEveryMemberToStand) {
  BlockRig pause = PauseRig(MC_GRPINTERRUPT_I);
  pause.Words("AxesGroup", {0, 0});
  MoveGroup();
  pause.Cycle("Execute", true);
  EXPECT_EQ(Out(pause), kBusy);
  ASSERT_EQ(Sent(kPauseCode), 1u);
  // Interrupt and continue use the same command; the word at offset 36 is 1 to pause and 0 to go
  // on.
  EXPECT_EQ(At<uint16_t>(LastOf(kPauseCode).params, 36), 1);

  ScriptedReply state(kGroupStateCode);
  state.Put<int32_t>(8, 7);
  ScriptedReply vel(kActualVelCode);
  // Velocities are doubles from offset 44, eight bytes for each axis: axis 0 at 44, axis 1 at 52,
  // axis 2 at 60. Even 0.001 on one member keeps the block Busy in state 7.
  vel.Put<double>(44, 0.0).Put<double>(52, 0.001);
  pause.Cycle();
  EXPECT_EQ(Out(pause), kBusy);
  // NaN compares unequal to everything, so it must not be taken for a standing axis.
  vel.Clear().Put<double>(44, 0.0).Put<double>(52, std::numeric_limits<double>::quiet_NaN());
  pause.Cycle();
  EXPECT_EQ(Out(pause), kBusy);
  vel.Clear().Put<double>(44, 0.0).Put<double>(52, 0.0).Put<double>(60, 3.0);  // not a member
  pause.Cycle();
  EXPECT_EQ(Out(pause), kDone);

  struct Row {
    int32_t state;
    std::vector<int64_t> want;
  };
  // The velocities scripted above stay at zero for both members, so the state alone decides each
  // row. In states 1 and 6 the block therefore stays Busy although the members stand still.
  const Row rows[] = {{2, Failed(-2013)}, {0, Failed(-2011)}, {3, kAborted}, {5, kAborted}, {1, kBusy}, {6, kBusy}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    state.Clear().Put<int32_t>(8, r.state);
    // A new instance for each row, so the end reached in one row cannot carry over into the next.
    BlockRig b = PauseRig(MC_GRPINTERRUPT_I);
    b.Words("AxesGroup", {0, 0});
    b.Cycle("Execute", true);
    b.Cycle();
    EXPECT_EQ(Out(b), r.want);
  }
}

TEST_F(GroupStops, ThePausedPathContinuesAndEnds) {
  BlockRig pause = PauseRig(MC_GRPINTERRUPT_I), resume = PauseRig(MC_GRPCONTINUE_I);
  pause.Words("AxesGroup", {0, 0});
  resume.Words("AxesGroup", {0, 0});
  MoveGroup();
  pause.Cycle("Execute", true);
  Advance(5000);
  pause.Cycle();
  EXPECT_EQ(Out(pause), kDone);
  EXPECT_EQ(State(), 7);
  const double at = Axis(0).position;
  resume.Cycle("Execute", true);
  EXPECT_EQ(Out(resume), kDone);
  EXPECT_EQ(At<uint16_t>(LastOf(kPauseCode).params, 36), 0);
  Advance(1000);
  // Moving beyond the position held in the pause shows that the interrupted path goes on, not
  // merely that the command was accepted.
  EXPECT_GT(Axis(0).position, at);
  Card().SetResultForCode(kPauseCode, -1206);
  Pulse(resume);
  EXPECT_EQ(Out(resume), Failed(-1206));
}

TEST_F(GroupStops, ResetSendsOnlyInErrorStop) {
  BlockRig reset = BlockRig(MC_GRPRESET_I, {{"AxesGroup", Pin::kRecord},
                                            {"Execute", Pin::kBool},
                                            {"Done", Pin::kBool},
                                            {"Busy", Pin::kBool},
                                            {"Error", Pin::kBool},
                                            {"ErrorID", Pin::kDint}});
  reset.Words("AxesGroup", {0, 0});
  reset.Cycle("Execute", true);
  // Outside state 2 there is nothing to reset: the block reports Done and sends no command.
  EXPECT_EQ(Ended(reset), DoneOut());
  EXPECT_EQ(Sent(192), 0u);
  ScriptedReply state(kGroupStateCode);
  state.Put<int32_t>(8, 2);
  // Only the state reply is scripted to 2, not the model itself, so the reset's answer is scripted
  // too; Result below turns it into a refusal.
  ScriptedReply errorReset(192);
  Pulse(reset);
  EXPECT_EQ(Ended(reset), DoneOut());
  EXPECT_EQ(Sent(192), 1u);
  errorReset.Result(-1206);
  Pulse(reset);
  EXPECT_EQ(Ended(reset), FailOut(-1206));
}

}  // namespace group_stop_blocks_test
