// The single-axis move blocks called as the kernel calls them, on a test
// database, against the virtual card's motion controller on its manual clock
// (or its state query scripted by the test).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ecat_test_env.h"
#include "motion_fixture.h"
#include "move_rig.h"

namespace {

using namespace movetest;
using ecattest::Field;
namespace sim = cardsim::motion;

// Drives the single-axis move handlers through their inputs and checks two things after a call:
// the output pins and the commands the virtual card logged. Each test starts on card 0 with eight
// axes switched on and an empty log. A MoveRig holds one block's variables and instance, and its
// Cycle stands for one kernel call with the given Execute level. Motion advances only when a test
// moves the clock, so a start, a poll and an end fall in chosen cycles. Where a test needs a
// particular state or failure, a ScriptedCard answers the block's queries instead.
class MoveBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    card = cardsim::CardAt(0);
    sim::UseManualClock(*card);
    ECAT_SetDeviceCmdDataTimeOut(0, 1000);
    const uint16_t slaves[8] = {1, 2, 3, 4, 5, 6, 7, 8}, subs[8] = {};
    ASSERT_EQ(ECAT_McInit(0, slaves, subs, 8), 0);
    for (int a = 0; a < 8; ++a) sim::SwitchOn(*card, a, true);
    // Drops the commands sent by the set-up, so that tests can compare the log's size and order
    // from zero.
    card->ClearLog();
  }
  void TearDown() override { EXPECT_EQ(ECAT_CloseDevice(0), 0); }

  std::vector<cardsim::CommandRecord> Log() { return card->Log(); }
  // Later matches overwrite earlier ones, so the newest record is returned even when other
  // commands follow it. With no match the result is a default record.
  cardsim::CommandRecord LastOf(int32_t code) {
    cardsim::CommandRecord out;
    for (auto& r : card->Log()) {
      if (r.code == code) out = r;
    }
    return out;
  }
  size_t Sent(int32_t code) {
    size_t n = 0;
    for (auto& r : card->Log()) n += r.code == code;
    return n;
  }

  // Constructed with the fixture, so the environment exists before SetUp opens the device and
  // outlives the close in TearDown.
  ecattest::MachineEnv env{ecattest::CardLines(1)};
  cardsim::Card* card = nullptr;
};

TEST_F(MoveBlocks, ExecuteHandshakeFromIdleToDoneAndBack) {
  MoveRig rig(MC_MOVEABSOLUTE_I);
  rig.SetRef(0, 2);
  rig.Inputs(100.0, 50.0, 0, 0x1234, 1);
  rig.Cycle(false);
  EXPECT_EQ(rig.Out(), Cleared());
  EXPECT_TRUE(Log().empty());

  // The rising edge sends two commands in one cycle: query 173 with selector 6, then move 115.
  // Later cycles poll with 173 and selector 1.
  rig.Cycle(true);
  auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, 173);
  EXPECT_EQ(Field<uint16_t>(log[0].params, 0), 6);
  EXPECT_EQ(Field<uint16_t>(log[0].params, 2), 2);
  EXPECT_EQ(log[1].code, 115);
  ASSERT_EQ(log[1].params.size(), 612u);
  EXPECT_EQ(Field<uint16_t>(log[1].params, 0), 0);
  EXPECT_EQ(Field<uint16_t>(log[1].params, 2), 2);
  EXPECT_EQ(log[1].params[4], 2);  // ProfileSelect 1 selects profile 2
  EXPECT_EQ(log[1].params[5], 0);
  // The 612-byte record holds the axis at 2, the profile at 4, the buffer mode at 5, the position
  // at 8, the absolute flag at 520, the velocity at 524 and the options at 548.
  EXPECT_EQ(Field<double>(log[1].params, 8), 100.0);
  EXPECT_EQ(log[1].params[520], 1);
  EXPECT_EQ(Field<double>(log[1].params, 524), 50.0);
  EXPECT_EQ(Field<uint16_t>(log[1].params, 548), 0x1234);
  EXPECT_EQ(rig.Out(), Busy());

  sim::AdvanceClock(*card, 10);
  rig.Cycle(true);
  EXPECT_EQ(rig.Out(), Active());
  EXPECT_EQ(Log().back().code, 173);
  EXPECT_EQ(Field<uint16_t>(Log().back().params, 0), 1);

  sim::AdvanceClock(*card, 5000);
  rig.Cycle(true);
  EXPECT_EQ(rig.Out(), Done());
  EXPECT_EQ(sim::Axis(*card, 2).position, 100.0);
  // Once the move has ended, a high Execute holds Done without asking the card again, and the
  // falling level clears the outputs.
  card->ClearLog();
  rig.Cycle(true);
  EXPECT_EQ(rig.Out(), Done());
  EXPECT_TRUE(Log().empty());
  rig.Cycle(false);
  EXPECT_EQ(rig.Out(), Cleared());
}

// A falling Execute does not cancel the move. Its end is reported even though Execute is already
// low, so Done shows for one cycle and the next one clears it.
TEST_F(MoveBlocks, ACommandBusyWhenExecuteFallsIsFollowedToItsEnd) {
  MoveRig rig(MC_MOVERELATIVE_I);
  rig.SetRef(0, 1);
  rig.Inputs(-20.0, 40.0);
  rig.Cycle(true);
  ASSERT_EQ(Sent(115), 1u);
  EXPECT_EQ(Log().back().params[520], 0);  // relative
  rig.Cycle(false);
  rig.Cycle(true);  // a rising edge while busy starts nothing
  rig.Cycle(false);
  EXPECT_EQ(Sent(115), 1u);
  EXPECT_EQ(rig.Out(), Busy());
  sim::AdvanceClock(*card, 5000);
  rig.Cycle(false);
  EXPECT_EQ(rig.Out(), Done());
  EXPECT_EQ(sim::Axis(*card, 1).position, -20.0);
  rig.Cycle(false);
  EXPECT_EQ(rig.Out(), Cleared());
}

TEST_F(MoveBlocks, BufferModes) {
  struct Row {
    uint8_t input;
    int sent;  // -1: refused
  };
  // The pin's value is translated, not copied: 4 goes out as 2. The refused values end in -2102
  // before even the 173 query is sent.
  for (Row row : {Row{0, 0}, Row{1, 1}, Row{4, 2}, Row{2, -1}, Row{3, -1}, Row{9, -1}}) {
    SCOPED_TRACE(int(row.input));
    card->ClearLog();
    MoveRig rig(MC_MOVEABSOLUTE_I);
    rig.SetRef(0, 0);
    rig.Inputs(1.0, 1.0, row.input);
    rig.Cycle(true);
    if (row.sent < 0) {
      EXPECT_EQ(rig.Out(), Failed(-2102));
      EXPECT_TRUE(Log().empty());
      continue;
    }
    ASSERT_EQ(Sent(115), 1u);
    EXPECT_EQ(Log().back().params[5], row.sent);
  }
  card->ClearLog();
  // The velocity block has its own rule: it refuses buffer mode 1, which the position move above
  // accepts.
  MoveRig velocity(MC_MOVEVELOCITY_I, true);
  velocity.Inputs(0, 5.0, 1);
  velocity.Cycle(true);
  EXPECT_EQ(velocity.Out(), Failed(-2102));
  EXPECT_TRUE(Log().empty());
}

TEST_F(MoveBlocks, BadReferencesFailWithNoDeviceCall) {
  struct Row {
    const char* what;
    uint16_t card, axis;
    uint32_t offset;
    uint16_t refVar;
  };
  // A reference is four bytes, card then axis, so one at offset 61 needs bytes 61 to 64.
  const Row rows[] = {
      {"card 16", 16, 0, 0, kRefOffset},
      {"axis 32", 0, 32, 0, kRefOffset},
      {"reference past the structured area", 0, 0, 61, kRefOffset},
      {"offset far outside", 0, 0, 0xFFFFFFF0u, kRefOffset},
      {"offset variable outside table 8", 0, 0, 0, 500},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (BlockHandler h : {MC_MOVEABSOLUTE_I, MC_MOVEVELOCITY_I}) {
      MoveRig rig(h, h == MC_MOVEVELOCITY_I);
      rig.SetRef(r.card, r.axis, r.offset);
      // Pin 0 names the variable that holds the offset, not the offset itself. The last row
      // therefore fails before any offset can be read.
      rig.args[0] = r.refVar;
      rig.Inputs(1.0, 1.0);
      rig.Cycle(true);
      EXPECT_EQ(rig.Out(), Failed(-2022));
    }
  }
  z8test::VmLayout noStruct;
  noStruct.structBytes = 0;
  MoveRig rig(MC_MOVEABSOLUTE_I, false, noStruct);
  rig.Inputs(1.0, 1.0);
  rig.Cycle(true);
  EXPECT_EQ(rig.Out(), Failed(-2022));
  EXPECT_TRUE(Log().empty());
}

// The instance lies in the database among other blocks' data (an online
// change keeps the bytes where a block's instance now starts): a busy block
// whose latched axis names no slot fails with no device call.
TEST_F(MoveBlocks, ABusyInstanceNamingNoAxisFailsWithNoDeviceCall) {
  struct Row {
    const char* what;
    uint16_t card, axis;
  };
  const Row rows[] = {{"card 16", 16, 0}, {"axis 32", 0, 32}, {"both 65535", 0xFFFF, 0xFFFF}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (BlockHandler h : {MC_MOVEABSOLUTE_I, MC_MOVERELATIVE_I, MC_MOVEVELOCITY_I}) {
      bool velocity = h == MC_MOVEVELOCITY_I;
      MoveRig rig(h, velocity);
      rig.Inputs(1.0, 1.0);
      // card and axis at 2 and 4; the 12 output bytes end where the idle flag is.
      const size_t busy = (velocity ? 36 : 44) - 12 + 1;
      // The busy byte is 33 in the position blocks (44 - 12 + 1) and 25 in the velocity block (36
      // - 12 + 1). The bad axis comes from the instance, because a busy block follows what it
      // latched and not its reference pin.
      std::memcpy(rig.inst.data() + 2, &r.card, 2);
      std::memcpy(rig.inst.data() + 4, &r.axis, 2);
      rig.inst[busy] = 1;
      card->ClearLog();
      rig.Cycle(true);
      EXPECT_EQ(rig.Out(), Failed(-2022));
      EXPECT_TRUE(Log().empty());
    }
  }
}

TEST_F(MoveBlocks, PinsOutsideTheirTablesReadZeroAndAreNeverWritten) {
  MoveRig rig(MC_MOVEABSOLUTE_I);
  rig.SetRef(0, 0);
  rig.Inputs(55.0, 10.0);
  rig.args[2] = 500;   // Position
  rig.args[8] = 500;   // Busy
  rig.args[12] = 500;  // ErrorID
  rig.Cycle(true);
  ASSERT_EQ(Sent(115), 1u);
  // The move is still sent, with 0.0 in place of the 55.0 that the rig stored in the variable the
  // pin no longer names.
  EXPECT_EQ(Field<double>(Log().back().params, 8), 0.0);
  EXPECT_EQ(rig.vm.b(kBusyVar), 0);
  EXPECT_EQ(rig.vm.d(kErrorIdVar), 0u);
}

TEST_F(MoveBlocks, AnAxisInAGroupIsNotMoved) {
  sim::FormGroup(*card, 2, {4});
  MoveRig rig(MC_MOVEABSOLUTE_I);
  rig.SetRef(0, 4);
  rig.Inputs(1.0, 1.0);
  rig.Cycle(true);
  EXPECT_EQ(rig.Out(), Failed(-1106));
  // The query before the move is what finds the group, so the refusal costs one 173 and no 115.
  EXPECT_EQ(Sent(173), 1u);
  EXPECT_EQ(Sent(115), 0u);
  // A refused move reports the card's result.
  MoveRig refused(MC_MOVEABSOLUTE_I);
  refused.SetRef(0, 5);
  refused.Inputs(1.0, -1.0);
  refused.Cycle(true);
  EXPECT_EQ(refused.Out(), Failed(sim::kBadValue));
}

// One scripted answer set and the outputs it must give. The motion value matters only to the
// velocity block in command state 2; other rows pass -1.
struct StateRow {
  int32_t cmd;
  int32_t axisState;
  int32_t motion;
  Outputs want;
};

void RunStateRows(cardsim::Card* card, BlockHandler h, const std::vector<StateRow>& rows) {
  ScriptedCard sc;
  for (const StateRow& row : rows) {
    SCOPED_TRACE("command state " + std::to_string(row.cmd) + ", axis state " + std::to_string(row.axisState) +
                 ", motion " + std::to_string(row.motion));
    // Clears the previous row's answers, so that this row's start runs against the simulated card
    // and only the second cycle is scripted.
    sc.script() = Script{};
    MoveRig rig(h, h == MC_MOVEVELOCITY_I);
    rig.SetRef(0, 3);
    rig.Inputs(10.0, 5.0);
    rig.Cycle(true);
    ASSERT_EQ(rig.Out().error, 0);
    Outputs before = rig.Out();
    sc.script().on = true;
    sc.script().cmdState = row.cmd;
    sc.script().axisState = row.axisState;
    // A value of its own, so that an ErrorID taken from the axis (-77) can be told from the
    // block's own -2001.
    sc.script().axisError = -77;
    sc.script().motion = row.motion;
    rig.Cycle(true);
    EXPECT_EQ(rig.Out(), row.want.busy == 0xFF ? before : row.want);
  }
  (void)card;
}

constexpr uint8_t kSame = 0xFF;  // the outputs stay as they were
// Only the busy field is tested for the marker; a real output is 0 or 1, so 0xFF cannot be
// mistaken for one.
const Outputs kUnchanged{0, kSame, 0, 0, 0, 0};

// Command states 3 and 5 are settled by the axis state: 2 gives the axis error and 0 gives -2001.
// Axis state 1 then means Aborted after state 3, but changes nothing after state 5.
TEST_F(MoveBlocks, PositionMovesShowTheCommandState) {
  RunStateRows(card, MC_MOVEABSOLUTE_I,
               {{0, 1, -1, Done()},          {2, 1, -1, Active()},         {1, 1, -1, Busy()},
                {4, 1, -1, Busy()},          {3, 2, -1, Failed(-77)},      {3, 0, -1, Failed(-2001)},
                {3, 1, -1, Aborted()},       {3, 3, -1, Aborted()},        {3, 5, -1, Aborted()},
                {5, 2, -1, Failed(-77)},     {5, 0, -1, Failed(-2001)},    {5, 3, -1, Aborted()},
                {5, 1, -1, kUnchanged},      {5, 5, -1, kUnchanged},       {9, 1, -1, kUnchanged}});
}

// Command state 0 clears the outputs here instead of showing Done. In state 2 the motion value
// decides: 0 adds InVelocity, while 1 and 2 leave only Busy and Active.
TEST_F(MoveBlocks, TheVelocityMoveShowsTheCommandState) {
  const Outputs inVelocity{1, 1, 1, 0, 0, 0};
  RunStateRows(card, MC_MOVEVELOCITY_I,
               {{0, 1, -1, Cleared()},       {2, 1, 0, inVelocity},        {2, 1, 1, Active()},
                {2, 1, 2, Active()},         {4, 1, -1, Busy()},           {3, 1, -1, Aborted()},
                {3, 2, -1, Failed(-77)},     {3, 0, -1, Failed(-2001)},    {5, 3, -1, Aborted()},
                {5, 6, -1, kUnchanged},      {1, 1, -1, kUnchanged},       {8, 1, -1, kUnchanged}});
}

TEST_F(MoveBlocks, FailedReadsRetrySilently) {
  ScriptedCard sc;
  MoveRig rig(MC_MOVEABSOLUTE_I);
  rig.SetRef(0, 3);
  rig.Inputs(10.0, 5.0);
  rig.Cycle(true);
  sc.script().on = true;
  sc.script().cmdResult = -9;
  rig.Cycle(true);
  EXPECT_EQ(rig.Out(), Busy());
  sc.script().cmdResult = 0;
  // Command state 3 needs the axis state as well. While that second read fails the block stays
  // Busy, and it gives its verdict in the first cycle where both reads succeed.
  sc.script().cmdState = 3;
  sc.script().statesResult = -8;
  rig.Cycle(true);
  EXPECT_EQ(rig.Out(), Busy());
  sc.script().statesResult = 0;
  sc.script().axisState = 1;
  rig.Cycle(true);
  EXPECT_EQ(rig.Out(), Aborted());
}

TEST_F(MoveBlocks, ContinuousUpdateResendsAChangedVelocityInStatesTwoAndFour) {
  ScriptedCard sc;
  MoveRig rig(MC_MOVEVELOCITY_I, true);
  rig.SetRef(0, 5);
  rig.Inputs(0, 20.0, 0, 7);
  rig.vm.setB(kUpdateVar, 1);
  rig.Cycle(true);
  ASSERT_EQ(Sent(115), 1u);
  EXPECT_EQ(Field<uint16_t>(Log().back().params, 0), 2);
  EXPECT_EQ(Field<double>(Log().back().params, 524), 20.0);
  EXPECT_EQ(rig.Out(), Active());
  const uint32_t first = 1;  // identifiers count up from 1 on a fresh card

  sim::AdvanceClock(*card, 5);
  rig.Cycle(true);  // executing, still accelerating
  EXPECT_EQ(rig.Out(), Active());
  EXPECT_EQ(Sent(115), 1u);

  // The change from 20 to 30 triggers the resend; the cycle before, with the same velocity, sent
  // nothing.
  rig.vm.setLr(kVelocityVar, 30.0);
  rig.Cycle(true);
  ASSERT_EQ(Sent(115), 2u);
  EXPECT_EQ(Field<double>(LastOf(115).params, 524), 30.0);
  EXPECT_EQ(Field<uint16_t>(LastOf(115).params, 548), 7);
  card->ClearLog();
  sim::AdvanceClock(*card, 1000);
  rig.Cycle(true);
  ASSERT_EQ(Log().size(), 2u);  // the poll, then the motion state
  // After the resend the block follows the new command, so the poll carries identifier 2 and no
  // longer 1.
  EXPECT_EQ(Field<uint32_t>(Log()[0].params, 4), first + 1);
  EXPECT_EQ(rig.Out(), (Outputs{1, 1, 1, 0, 0, 0}));

  // State 1 (and an update of 0) sends nothing.
  sc.script().on = true;
  sc.script().cmdState = 1;
  rig.vm.setLr(kVelocityVar, 40.0);
  rig.Cycle(true);
  EXPECT_EQ(Sent(115), 0u);
  sc.script().cmdState = 4;
  rig.vm.setB(kUpdateVar, 0);
  rig.Cycle(true);
  EXPECT_EQ(Sent(115), 0u);
  // The change to 40 was not lost while it could not be sent: it goes out as soon as the state and
  // the update pin both allow it.
  rig.vm.setB(kUpdateVar, 1);
  rig.Cycle(true);
  EXPECT_EQ(Sent(115), 1u);
  EXPECT_EQ(rig.Out(), Busy());
}

TEST_F(MoveBlocks, ASecondBlockOnTheSameAxisWaitsWhileTheFirstIsInsideItsCalls) {
  ScriptedCard sc;
  MoveRig first(MC_MOVEABSOLUTE_I), second(MC_MOVEABSOLUTE_I);
  for (MoveRig* r : {&first, &second}) {
    r->SetRef(0, 6);
    // Both moves must be accepted and still Busy, so that each block would poll the card in its
    // next cycle.
    r->Inputs(10.0, 5.0, 1);
    r->Cycle(true);
    ASSERT_EQ(r->Out(), Busy());
  }
  {
    std::lock_guard<std::mutex> lock(sc.mutex);
    sc.script().hold = true;
  }
  card->ClearLog();
  std::thread task([&] { first.Cycle(true); });
  // Without this wait the second block could run before the first is inside its call, and the test
  // would prove nothing.
  sc.WaitHeld();
  std::vector<uint8_t> instance = second.inst;
  second.vm.setB(kBusyVar, 0);  // the outputs are written unchanged from the instance
  // A device call of the second block would wait for the card held by the first.
  auto done = std::async(std::launch::async, [&] { second.Cycle(true); });
  bool waited = done.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
  // The release comes before the joins and the checks, because a second block stuck behind the
  // held call could otherwise never finish and the test would hang.
  sc.Release();
  task.join();
  done.wait();
  EXPECT_FALSE(waited);
  EXPECT_EQ(second.inst, instance);
  EXPECT_EQ(second.Out(), Busy());
  auto log = Log();
  ASSERT_EQ(log.size(), 1u);  // the first block's poll only
  EXPECT_EQ(Field<uint16_t>(log[0].params, 0), 1);
  card->ClearLog();
  // The skipped cycle leaves nothing behind: with the first block out of its calls, the second
  // polls again.
  second.Cycle(true);
  EXPECT_EQ(Sent(173), 1u);
}

}  // namespace
