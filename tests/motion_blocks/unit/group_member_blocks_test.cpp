// The group membership blocks, MC_GRPENABLE_I and MC_GRPDISABLE_I against
// the virtual card, read from its command log (answers its model cannot
// give scripted).
#include <gtest/gtest.h>

#include "block_table.h"
#include "group_rig.h"

namespace {

using namespace blocktest;
namespace sim = cardsim::motion;

// Every group handler answers its row: instance bytes, class bytes (the
// stop's hold counts), command 6 zeroing exactly the instance.
TEST(GroupBlockRows, EveryHandlerAnswersItsRow) {
  struct Row {
    int index;
    BlockHandler h;
  };
  const Row rows[] = {
      {36, MC_ADDAXISTOGROUP_I},     {37, MC_REMOVEAXISFROMGROUP_I},
      {38, MC_UNGROUPALLAXIS_I},     {39, MC_GRPENABLE_I},
      {40, MC_GRPREADACTPOS_I},      {41, MC_GRPREADACTVEL_I},
      {42, MC_GRPREADSTATUS_I},      {43, MC_GRPREADERROR_I},
      {44, MC_GRPRESET_I},           {45, MC_GRPSTOP_I},
      {46, MC_MOVELINEARABSOLUTE_I}, {47, MC_MOVELINEARRELATIVE_I},
      {48, MC_MOVECIRCABS_I},        {49, MC_MOVECIRCREL_I},
      {50, MC_GRPINTERRUPT_I},       {51, MC_GRPCONTINUE_I},
      {62, MCV_GRPHALT_I},           {63, MC_GRPDISABLE_I},
  };
  z8test::VmMachine vm;
  for (const Row& r : rows) {
    // The expected sizes come from the block table, looked up by the index paired with each
    // handler above, so a wrong pairing or a size changed on one side only fails here under the
    // row's name.
    const ostrel::BlockRow& row = *ostrel::Row(r.index);
    SCOPED_TRACE(row.name);
    EXPECT_EQ(r.h(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr), row.instanceBytes);
    EXPECT_EQ(r.h(Z8FB_CLASS_SIZE, nullptr, nullptr, nullptr, nullptr), row.classBytes);
    // Eight guard bytes follow the instance, and everything starts as 0xA5. After the init command
    // the first instanceBytes must read 0 and the guard must still read 0xA5, which catches both a
    // short and an overlong clear.
    std::vector<uint8_t> inst(row.instanceBytes + 8, 0xA5);
    r.h(Z8FB_INIT_INSTANCE, vm.db(), nullptr, inst.data(), nullptr);
    for (size_t i = 0; i < inst.size(); ++i) ASSERT_EQ(inst[i], i < row.instanceBytes ? 0 : 0xA5) << i;
    // No database or instance: nothing done.
    EXPECT_EQ(r.h(Z8FB_EXECUTE, nullptr, nullptr, nullptr, nullptr), 0u);
  }
  // The stop block's class size is also pinned as a plain number, so changing the table and the
  // handler together still shows up here.
  EXPECT_EQ(MC_GRPSTOP_I(Z8FB_CLASS_SIZE, nullptr, nullptr, nullptr, nullptr), 536u);
}

class GroupMembers : public GroupRigTest {};

// Filling the record with axes 0 to 15 in mixed order shows that it keeps the order of adding and
// does not sort. Axis 16 is then the first one not yet a member, so its refusal with -1102 comes
// from the full record and not from a duplicate.
TEST_F(GroupMembers, TheRecordKeepsSixteenAxesInTheOrderAdded) {
  AddAll(0, {5, 3, 9, 0, 1, 2, 4, 6, 7, 8, 10, 11, 12, 13, 14, 15});
  EXPECT_EQ(Record(0, 0), (std::vector<uint16_t>{5, 3, 9, 0, 1, 2, 4, 6, 7, 8, 10, 11, 12, 13, 14, 15}));
  BlockRig add = MemberRig(MC_ADDAXISTOGROUP_I);
  add.Words("AxesGroup", {0, 0});
  add.Words("Axis", {0, 16});
  Pulse(add);
  EXPECT_EQ(Ended(add), FailOut(-1102));
  // A falling Execute clears the error outputs, so the code is not left standing for the next
  // command.
  add.Cycle("Execute", false);
  EXPECT_EQ(Ended(add), (std::vector<int64_t>{0, 0, 0, 0}));

  // Removal closes the gap; an absent axis ends Done with nothing changed.
  BlockRig remove = MemberRig(MC_REMOVEAXISFROMGROUP_I);
  remove.Words("AxesGroup", {0, 0});
  remove.Words("Axis", {0, 9});
  Pulse(remove);
  EXPECT_EQ(Ended(remove), DoneOut());
  EXPECT_EQ(Record(0, 0), (std::vector<uint16_t>{5, 3, 0, 1, 2, 4, 6, 7, 8, 10, 11, 12, 13, 14, 15}));
  // Axis 9 left the record in the pulse before, so this second pulse is the absent case. It ends
  // Done again and the count stays at 15.
  Pulse(remove);
  EXPECT_EQ(Ended(remove), DoneOut());
  EXPECT_EQ(Record(0, 0).size(), 15u);

  BlockRig ungroup = GroupRig(MC_UNGROUPALLAXIS_I);
  ungroup.Words("AxesGroup", {0, 0});
  Pulse(ungroup);
  EXPECT_EQ(Ended(ungroup), DoneOut());
  EXPECT_TRUE(Record(0, 0).empty());
  // An emptied entry reads 0xFFFF and not 0, because 0 is a real axis number. Entry 3 held axis 1
  // until the ungroup.
  EXPECT_EQ(ostrel::FbGroupMembers[0].axes[3], 0xFFFF);
  // Nothing but the group's state went to the card.
  for (int32_t c : Codes()) EXPECT_EQ(c, kGroupStateCode);
}

TEST_F(GroupMembers, RefusedChangesLeaveTheRecordAsItWas) {
  AddAll(1, {3});
  struct Row {
    const char* what;
    uint16_t groupCard, group, axisCard, axis;
    int32_t code;
    // True where the refusal comes only after the group's state was read from the card. The rows
    // with a bad reference must be refused without sending that read.
    bool asksCard;
  };
  // Only the duplicate passes the reference checks and reaches the card. Axis 4 is free in the
  // record, so the rows using it fail for their card or group number alone.
  const Row rows[] = {
      {"the same axis again", 0, 1, 0, 3, -1115, true}, {"an axis of card 1", 0, 1, 1, 4, -2037, false},
      {"axis 32", 0, 1, 0, 32, -2022, false},           {"group 8", 0, 8, 0, 4, -2036, false},
      {"card 16", 16, 1, 16, 4, -2036, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ClearLog();
    // A new rig for each row starts with Execute low, so the single cycle below is a rising edge
    // every time.
    BlockRig add = MemberRig(MC_ADDAXISTOGROUP_I);
    add.Words("AxesGroup", {r.groupCard, r.group});
    add.Words("Axis", {r.axisCard, r.axis});
    add.Cycle("Execute", true);  // the error shows in the edge cycle
    EXPECT_EQ(Ended(add), FailOut(r.code));
    EXPECT_EQ(Sent(kGroupStateCode), r.asksCard ? 1u : 0u);
    EXPECT_EQ(Record(0, 1), (std::vector<uint16_t>{3}));
  }
  // A reference outside the structured area.
  BlockRig add = MemberRig(MC_ADDAXISTOGROUP_I);
  add.Words("AxesGroup", {0, 1});
  // The offset lies near the top of the 32-bit range, far outside the area. The block must answer
  // with the same -2022 as for an axis number out of range and not read through it.
  add.Offset("Axis", 0xFFFFFFF0u);
  add.Cycle("Execute", true);
  EXPECT_EQ(Ended(add), FailOut(-2022));
}

TEST_F(GroupMembers, AGroupEnabledOnTheCardIsNotChanged) {
  On(4);
  // The group is formed directly in the card model and the record stays empty. The refusals below
  // can therefore only come from the state the card reports.
  sim::FormGroup(Card(), 2, {4});
  ClearLog();
  for (BlockHandler h : {MC_ADDAXISTOGROUP_I, MC_REMOVEAXISFROMGROUP_I}) {
    BlockRig b = MemberRig(h);
    b.Words("AxesGroup", {0, 2});
    b.Words("Axis", {0, 5});
    b.Cycle("Execute", true);
    EXPECT_EQ(Ended(b), FailOut(-1114));
  }
  BlockRig ungroup = GroupRig(MC_UNGROUPALLAXIS_I);
  ungroup.Words("AxesGroup", {0, 2});
  ungroup.Cycle("Execute", true);
  EXPECT_EQ(Ended(ungroup), FailOut(-1114));
  // One state read for each of the three blocks and nothing after it: the refusal falls before any
  // command that would change the card's group.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{kGroupStateCode, kGroupStateCode, kGroupStateCode}));
  // A failing state read reports its code.
  Card().SetResultForCode(kGroupStateCode, -1206);
  // Execute is still high from the cycle above, so a new pulse is needed to make the block start
  // over.
  Pulse(ungroup);
  EXPECT_EQ(Ended(ungroup), FailOut(-1206));
}

TEST_F(GroupMembers, AMemberListSlotHeldKeepsTheBlockBusy) {
  BlockRig add = MemberRig(MC_ADDAXISTOGROUP_I);
  add.Words("AxesGroup", {0, 3});
  add.Words("Axis", {0, 1});
  {
    // Holding the slot of group 3 stands for another block working on the same member list. The
    // guard lives only in this scope, and its end frees the slot.
    ostrel::FbLockGuard held(ostrel::FbGroupSlots[3]);
    add.Cycle("Execute", true);
    EXPECT_EQ(Ended(add), BusyOut());
    EXPECT_TRUE(Log().empty());
  }
  // No new edge is given: the block remembered its command while it was Busy and finishes it in
  // the first cycle that gets the slot.
  add.Cycle();
  EXPECT_EQ(Ended(add), DoneOut());
  EXPECT_EQ(Record(0, 3), (std::vector<uint16_t>{1}));
}

class GroupEnable : public GroupRigTest {};

TEST_F(GroupEnable, AnEmptyRecordDissolvesTheCardsGroupAndFails) {
  BlockRig enable = GroupRig(MC_GRPENABLE_I);
  enable.Words("AxesGroup", {0, 0});
  enable.Cycle("Execute", true);
  // There is nothing to build from an empty record, so the enable ends with -2030, but only after
  // the ungroup was sent. A group left on the card does not outlive its empty record.
  EXPECT_EQ(Ended(enable), FailOut(-2030));
  EXPECT_EQ(Codes(), (std::vector<int32_t>{kUngroupCode}));
}

TEST_F(GroupEnable, BuildsTheGroupInRecordOrderAndComparesTheReadBack) {
  // The order 2, 0, 1 is neither ascending nor descending, so a build or a comparison that sorted
  // the axes would be noticed.
  AddAll(0, {2, 0, 1});
  ClearLog();
  BlockRig enable = GroupRig(MC_GRPENABLE_I);
  enable.Words("AxesGroup", {0, 0});
  enable.Cycle("Execute", true);
  EXPECT_EQ(Ended(enable), DoneOut());
  EXPECT_EQ(CodesBut173(), (std::vector<int32_t>{kAddCode, kAddCode, kAddCode, kMembersCode}));
  // One query for each of the three members. They are counted apart because CodesBut173 leaves
  // them out of the list above.
  EXPECT_EQ(Sent(kPlcQueryCode), 3u);
  EXPECT_EQ(Axis(2).group, 0);
  // An axis already in the group counts as added.
  Pulse(enable);
  EXPECT_EQ(Ended(enable), DoneOut());

  // The card listing the members in another order: the group is dissolved.
  ScriptedReply members(kMembersCode);
  // The reply carries the members as 16-bit values from offset 4 in steps of 4, and their count at
  // offset 260. It lists 0, 1, 2 against the record's 2, 0, 1: the same axes, so only the order
  // can cause the mismatch.
  members.Put<uint16_t>(4, 0).Put<uint16_t>(8, 1).Put<uint16_t>(12, 2).Put<uint16_t>(260, 3);
  // Takes the members out of the model's group, so the next enable adds all three to an empty
  // group.
  sim::FormGroup(Card(), 0, {});
  ClearLog();
  Pulse(enable);
  EXPECT_EQ(Ended(enable), FailOut(-2031));
  EXPECT_EQ(CodesBut173(), (std::vector<int32_t>{kAddCode, kAddCode, kAddCode, kMembersCode, kUngroupCode}));
  EXPECT_EQ(Axis(2).group, sim::kNoGroup);
  // More members than a record holds cannot match it.
  members.Clear().Put<uint16_t>(4, 2).Put<uint16_t>(8, 0).Put<uint16_t>(12, 1).Put<uint16_t>(260, 17);
  Pulse(enable);
  EXPECT_EQ(Ended(enable), FailOut(-2031));
  // A failing read-back: its code, the group dissolved.
  members.Result(-1206);
  ClearLog();
  Pulse(enable);
  EXPECT_EQ(Ended(enable), FailOut(-1206));
  EXPECT_EQ(CodesBut173().back(), kUngroupCode);
  // Neither failure touched the record, so the application can enable again without adding its
  // axes anew.
  EXPECT_EQ(Record(0, 0), (std::vector<uint16_t>{2, 0, 1}));
}

TEST_F(GroupEnable, AMemberHeldElsewhereOrMovingIsWaitedForOrRefused) {
  AddAll(1, {3, 4});
  ClearLog();
  BlockRig enable = GroupRig(MC_GRPENABLE_I);
  enable.Words("AxesGroup", {0, 1});
  {
    // Axis 4 is the second member. The enable must hold the slots of all members before it sends
    // anything, so one taken slot stops it with an empty log.
    ostrel::FbLockGuard held(ostrel::AxisSlot(ostrel::AxisRef{0, 4}));
    enable.Cycle("Execute", true);
    EXPECT_EQ(Ended(enable), BusyOut());
    enable.Cycle();
    EXPECT_EQ(Ended(enable), BusyOut());
    EXPECT_TRUE(Log().empty());
    // The claims of the free members were given back.
    ostrel::FbLockGuard free(ostrel::AxisSlot(ostrel::AxisRef{0, 3}));
    EXPECT_TRUE(free.owned());
  }
  enable.Cycle();
  EXPECT_EQ(Ended(enable), DoneOut());

  // A member in motion: refused before the card's group is touched.
  AddAll(2, {5});
  On(5);
  ASSERT_EQ(ECAT_McAxisMoveVel(0, 5, 10.0), 0);
  Advance(10);
  ClearLog();
  BlockRig busy = GroupRig(MC_GRPENABLE_I);
  busy.Words("AxesGroup", {0, 2});
  busy.Cycle("Execute", true);
  EXPECT_EQ(Ended(busy), FailOut(-1106));
  // The motion was found through the state queries, which this list leaves out. No add and no
  // ungroup was sent, so the card's group is as it was.
  EXPECT_EQ(CodesBut173(), std::vector<int32_t>{});
  // A failing state query is asked again next cycle.
  ScriptedReply states(kPlcQueryCode, kAxisStatesQuery);
  // A query that fails says nothing about whether the axis moves, so the block stays Busy and does
  // not report -1206.
  states.Result(-1206);
  Pulse(busy);
  EXPECT_EQ(Ended(busy), BusyOut());
}

class GroupDisable : public GroupRigTest {};

TEST_F(GroupDisable, AMovingGroupIsQuickStoppedAndDissolvedTheRecordKept) {
  for (int a : {0, 1}) On(a);
  AddAll(0, {0, 1});
  sim::FormGroup(Card(), 0, {0, 1});
  BlockRig disable = GroupRig(MC_GRPDISABLE_I);
  disable.Words("AxesGroup", {0, 0});
  ScriptedReply state(kGroupStateCode);
  // The group state is the 32-bit value at offset 8 of the reply. State 5 is a moving group and is
  // scripted here, so the block sees motion without a real move running.
  state.Put<int32_t>(8, 5);
  ClearLog();
  disable.Cycle("Execute", true);
  EXPECT_EQ(Ended(disable), BusyOut());
  // The ungroup goes out in the same cycle as the quick stop, yet the block remains Busy because
  // the state it read was still a moving one.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{kGroupStateCode, kGroupQuickStopCode, kUngroupCode}));
  state.Clear().Put<int32_t>(8, 1);
  disable.Cycle();
  EXPECT_EQ(Ended(disable), DoneOut());
  EXPECT_EQ(Record(0, 0), (std::vector<uint16_t>{0, 1}));
  // The move slot held by a group move: Busy, nothing sent.
  ClearLog();
  // A group move holds this slot while it works on the group. The disable waits for it before it
  // even reads the state.
  ostrel::FbLockGuard held(ostrel::FbGroupMoveSlots[0]);
  Pulse(disable);
  EXPECT_EQ(Ended(disable), BusyOut());
  EXPECT_TRUE(Log().empty());
}

TEST_F(GroupDisable, ByTheGroupsState) {
  struct Row {
    int32_t state;
    std::vector<int32_t> codes;
    std::vector<int64_t> out;
  };
  // All three states end Done within the edge cycle. State 2, error stop, differs by command 192
  // between the state read and the ungroup.
  const Row rows[] = {
      {0, {kGroupStateCode, kUngroupCode}, DoneOut()},
      {1, {kGroupStateCode, kUngroupCode}, DoneOut()},
      {2, {kGroupStateCode, 192, kUngroupCode}, DoneOut()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    On(6);
    // The disable of the pass before dissolved the group, so each row forms it again.
    sim::FormGroup(Card(), 4, {6});
    ScriptedReply state(kGroupStateCode);
    state.Put<int32_t>(8, r.state);
    ClearLog();
    BlockRig disable = GroupRig(MC_GRPDISABLE_I);
    disable.Words("AxesGroup", {0, 4});
    disable.Cycle("Execute", true);
    EXPECT_EQ(Ended(disable), r.out);
    EXPECT_EQ(Codes(), r.codes);
  }
  // Error stop: a failing ungroup is tried again, not reported.
  sim::FormGroup(Card(), 4, {6});
  ScriptedReply state(kGroupStateCode);
  state.Put<int32_t>(8, 2);
  Card().SetResultForCode(kUngroupCode, -1206);
  BlockRig disable = GroupRig(MC_GRPDISABLE_I);
  disable.Words("AxesGroup", {0, 4});
  disable.Cycle("Execute", true);
  EXPECT_EQ(Ended(disable), BusyOut());
  // With the failure lifted, the next cycle repeats the ungroup and ends Done, without a new edge
  // on Execute.
  Card().ClearResultForCode(kUngroupCode);
  disable.Cycle();
  EXPECT_EQ(Ended(disable), DoneOut());
}

TEST_F(GroupDisable, AGroupHeldStoppingIsReleasedOnceAtRest) {
  for (int a : {0, 1}) On(a);
  AddAll(0, {0, 1});
  BlockRig enable = GroupRig(MC_GRPENABLE_I);
  enable.Words("AxesGroup", {0, 0});
  enable.Cycle("Execute", true);
  ASSERT_EQ(Ended(enable), DoneOut());
  // A stop on a resting group leaves it in state 3, held there until the stop is cleared. The
  // state is read back first, since the rest of the test depends on that start.
  ASSERT_EQ(ECAT_McGroupStop_PLC(0, 0), 0);
  int32_t state = 0;
  ASSERT_EQ(ECAT_McGetGroupState(0, 0, &state), 0);
  ASSERT_EQ(state, 3);
  ClearLog();
  BlockRig disable = GroupRig(MC_GRPDISABLE_I);
  disable.Words("AxesGroup", {0, 0});
  disable.Cycle("Execute", true);
  EXPECT_EQ(Ended(disable), DoneOut());
  auto log = Log();
  // The size is asserted before the entries are indexed. The order matters: quick stop, stop done,
  // then the clearing of the stopping state, and the ungroup only after the hold is gone.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1].code, kGroupStopCode);
  EXPECT_EQ(log[1].params[2], kQuickStopSub);
  EXPECT_EQ(log[2].code, kAxisStopCode);
  EXPECT_EQ(log[2].params[2], kStopDoneSub);
  EXPECT_EQ(log[3].code, kGroupStopCode);
  EXPECT_EQ(log[3].params[2], kClearStoppingSub);
  EXPECT_EQ(log[4].code, kUngroupCode);
  ASSERT_EQ(ECAT_McGetGroupState(0, 0, &state), 0);
  EXPECT_EQ(state, 0);
  // The same record builds the same group again.
  Pulse(enable);
  EXPECT_EQ(Ended(enable), DoneOut());
  EXPECT_EQ(Axis(1).group, 0);
}

}  // namespace
