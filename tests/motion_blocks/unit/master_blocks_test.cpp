// The master and device blocks called as the kernel calls them, against the
// virtual card; what they send is read from the firmware's command log.
#include <gtest/gtest.h>

#include <algorithm>

#include "block_rig.h"
#include "card_rig.h"
#include "handlers.h"

namespace {

using namespace blocktest;
namespace sim = cardsim::motion;

// Runs the master start block and the device blocks for outputs, SDO transfers, heartbeat and
// serial number, and reads what they sent from the command log. EM_INITMASTER_I works through
// these three commands in steps: it stops the task, polls its state, starts it once and reports
// Done when the state is operational. Its class data holds a mark for each card, so one instance
// at a time owns a card and gives it back when Execute falls or the instance ends. The SDO write
// block claims its card in a similar way. Tests that change command results or handlers depend on
// the order of those changes and the cycles between them.
constexpr int32_t kStopOpTask = 9, kStartOpTask = 538, kOpTaskState = 539;

// Rigs built on the same class share its card marks, which is what lets one instance refuse
// another. The tests declare the class before its rigs, so it is destroyed after them.
BlockRig InitMasterRig(BlockClass& cls) {
  return BlockRig(EM_INITMASTER_I,
               {{"Card", Pin::kUint}, {"Execute", Pin::kBool}, {"TaskValue1", Pin::kUint},
                {"TaskValue2", Pin::kUsint}, {"TaskValue3", Pin::kUdint}, {"Done", Pin::kBool},
                {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}},
               &cls);
}
// Done, Busy, Error, ErrorID.
std::vector<int64_t> Out4(const BlockRig& r) { return Values(r, {"Done", "Busy", "Error", "ErrorID"}); }
// The order is that of Out4: Done, Busy, Error, ErrorID. kClear is also the state before the first
// rising edge.
const std::vector<int64_t> kBusy{0, 1, 0, 0}, kDone{1, 0, 0, 0}, kClear{0, 0, 0, 0};
std::vector<int64_t> Failed(int32_t code) { return {0, 0, 1, code}; }

class MasterBlocks : public CardRig {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so the flag is already false when the
  // setup runs. The start block has to bring the master up itself.
  MasterBlocks() { operational_ = false; }
};

TEST_F(MasterBlocks, InitMasterStopsTheTaskStartsItOnceAndIsDoneInOp) {
  BlockClass cls(EM_INITMASTER_I);
  BlockRig rig = InitMasterRig(cls);
  rig.Set("TaskValue1", 0x1234);
  rig.Set("TaskValue2", 0x56);
  rig.Set("TaskValue3", 0x789ABCDE);
  rig.Cycle("Execute", false);
  EXPECT_EQ(Out4(rig), kClear);
  EXPECT_TRUE(Log().empty());

  rig.Cycle("Execute", true);
  EXPECT_EQ(Out4(rig), kBusy);
  EXPECT_EQ(Sent(kStopOpTask), 1u);
  // The edge cycle sends the stop only; the start waits for a later cycle that has read the task
  // state.
  EXPECT_EQ(Sent(kStartOpTask), 0u);

  // No time passes in these cycles, so the task cannot finish starting. The state is polled in
  // each of them, yet the start must not be sent again.
  for (int i = 0; i < 5; ++i) {
    rig.Cycle();
    EXPECT_EQ(Out4(rig), kBusy) << "cycle " << i;
  }
  EXPECT_GE(Sent(kOpTaskState), 5u);
  ASSERT_EQ(Sent(kStartOpTask), 1u);
  cardsim::CommandRecord start = LastOf(kStartOpTask);
  // The three values are packed at their natural offsets: a word at 0, a byte at 2 and a double
  // word at 4, with byte 3 skipped.
  EXPECT_EQ(At<uint16_t>(start.params, 0), 0x1234);
  EXPECT_EQ(At<uint8_t>(start.params, 2), 0x56);
  EXPECT_EQ(At<uint32_t>(start.params, 4), 0x789ABCDEu);

  // Ten past the model's start time, so the next poll finds the task running.
  Advance(sim::kOpTaskStartMs + 10);
  rig.Cycle();
  EXPECT_EQ(Out4(rig), kDone);
  EXPECT_EQ(Sent(kStartOpTask), 1u);
  EXPECT_EQ(Sent(kStopOpTask), 1u);

  // Done is held while Execute stays; its fall clears the outputs.
  rig.Cycle();
  EXPECT_EQ(Out4(rig), kDone);
  rig.Cycle("Execute", false);
  EXPECT_EQ(Out4(rig), kClear);
}

TEST_F(MasterBlocks, InitMasterClaimsACardForOneInstanceAndOnlyItsHolderGivesItBack) {
  BlockClass cls(EM_INITMASTER_I);
  BlockRig first = InitMasterRig(cls), second = InitMasterRig(cls), third = InitMasterRig(cls);
  first.Cycle("Execute", true);
  EXPECT_EQ(Out4(first), kBusy);
  // Emptied here so that the refused start can be shown to send nothing at all.
  ClearLog();

  second.Cycle("Execute", true);
  EXPECT_EQ(Out4(second), Failed(-2024));
  EXPECT_TRUE(Log().empty());
  second.Cycle("Execute", false);  // its fall leaves the first's mark
  EXPECT_EQ(Out4(second), kClear);
  // Trying a third instance after the second's fall shows that the card is still claimed; a fall
  // that cleared the mark without asking who set it would let the third in.
  third.Cycle("Execute", true);
  EXPECT_EQ(Out4(third), Failed(-2024));
  third.Cycle("Execute", false);

  // The first's fall gives the card back.
  first.Cycle("Execute", false);
  EXPECT_EQ(Out4(first), kClear);
  third.Cycle("Execute", true);
  EXPECT_EQ(Out4(third), kBusy);
}

TEST_F(MasterBlocks, InitMasterCardAboveFifteenFailsWithoutACall) {
  BlockClass cls(EM_INITMASTER_I);
  BlockRig rig = InitMasterRig(cls);
  // Cards run from 0 to 15, so 16 is the first value without a mark of its own and has to be
  // refused before the marks are touched.
  rig.Set("Card", 16);
  rig.Cycle("Execute", true);
  EXPECT_EQ(Out4(rig), Failed(-1201));
  EXPECT_TRUE(Log().empty());
  // The error is held until Execute falls, and no card was marked.
  rig.Cycle();
  EXPECT_EQ(Out4(rig), Failed(-1201));
  rig.Cycle("Execute", false);
  BlockRig good = InitMasterRig(cls);
  good.Cycle("Execute", true);
  EXPECT_EQ(Out4(good), kBusy);
}

TEST_F(MasterBlocks, InitMasterRetriesAFailingStepWhileExecuteStays) {
  BlockClass cls(EM_INITMASTER_I);
  BlockRig rig = InitMasterRig(cls);
  Card().SetResultForCode(kStopOpTask, -1234);
  rig.Cycle("Execute", true);
  rig.Cycle();
  rig.Cycle();
  EXPECT_EQ(Out4(rig), kBusy);
  // One attempt for each cycle: three cycles, three stops. The block stays Busy and reports no
  // error, and it does not go on to poll the state until a stop has succeeded.
  EXPECT_EQ(Sent(kStopOpTask), 3u);
  EXPECT_EQ(Sent(kOpTaskState), 0u);
  Card().ClearResultForCode(kStopOpTask);
  rig.Cycle();  // stopped
  rig.Cycle();  // PRE-OP: start sent
  EXPECT_EQ(Sent(kStartOpTask), 1u);
  Advance(sim::kOpTaskStartMs + 10);
  rig.Cycle();
  EXPECT_EQ(Out4(rig), kDone);

  // Execute falling in the middle of a start gives it up.
  rig.Cycle("Execute", false);
  rig.Cycle("Execute", true);
  EXPECT_EQ(Out4(rig), kBusy);
  rig.Cycle("Execute", false);
  EXPECT_EQ(Out4(rig), kClear);
  // A further cycle with Execute low shows that the abandoned start does not resume.
  rig.Cycle();
  EXPECT_EQ(Out4(rig), kClear);
}

TEST_F(MasterBlocks, InitMasterEndStopsTheTaskOnlyForTheInstanceThatOpenedTheCard) {
  BlockClass cls(EM_INITMASTER_I);
  BlockRig holder = InitMasterRig(cls), refused = InitMasterRig(cls);
  holder.Cycle("Execute", true);
  refused.Cycle("Execute", true);
  EXPECT_EQ(Out4(refused), Failed(-2024));
  ClearLog();
  // The refused instance never owned the card, so its end must not stop the task the holder is
  // running.
  EXPECT_EQ(refused.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(Sent(kStopOpTask), 0u);
  EXPECT_EQ(holder.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(Sent(kStopOpTask), 1u);
  // An ended holder's mark is given back.
  BlockRig next = InitMasterRig(cls);
  next.Cycle("Execute", true);
  EXPECT_EQ(Out4(next), kBusy);
}

TEST_F(MasterBlocks, InitMasterClassKeepsItsMarksAfterTheLockWordAndSaysGoodbye) {
  env_.ClearDebugTexts();
  {
    BlockClass cls(EM_INITMASTER_I);
    EXPECT_EQ(cls.bytes().size(), 40u);
    BlockRig rig = InitMasterRig(cls);
    rig.Set("Card", 3);
    rig.Cycle("Execute", true);
    // The first four bytes are the lock word, and the mark of card n follows at byte 4 + n, so
    // card 3 has byte 7. Of the sixteen marks the other fifteen stay zero.
    EXPECT_EQ(cls.bytes()[4 + 3], 1);
    EXPECT_EQ(std::count(cls.bytes().begin() + 4, cls.bytes().begin() + 20, 0), 15);
  }
  std::vector<std::string> texts = env_.DebugTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "---- EM_InitMaster Class Exit ---\n"), texts.end());
}

// ---- device blocks ----

TEST_F(MasterBlocks, WriteLocalDoAllSendsTheMaskOfItsTwelvePins) {
  BlockRig rig(EM_WRITELOCALDOALL_I,
               {{"Card", Pin::kUsint}, {"Enable", Pin::kBool}, {"DO0", Pin::kBool}, {"DO1", Pin::kBool},
                {"DO2", Pin::kBool}, {"DO3", Pin::kBool}, {"DO4", Pin::kBool}, {"DO5", Pin::kBool},
                {"DO6", Pin::kBool}, {"DO7", Pin::kBool}, {"DO8", Pin::kBool}, {"DO9", Pin::kBool},
                {"DO10", Pin::kBool}, {"DO11", Pin::kBool}, {"Done", Pin::kBool}, {"Busy", Pin::kBool},
                {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}});
  rig.Set("DO0", 1);
  rig.Set("DO3", 1);
  rig.Cycle("Enable", true);
  // Done and Busy are both set while Enable is high, unlike the blocks started by Execute.
  EXPECT_EQ(Out4(rig), (std::vector<int64_t>{1, 1, 0, 0}));
  uint32_t word = 0;
  std::memcpy(&word, Card().registers() + cardsim::kRegDio, 4);
  // Pin DOn gives bit n: DO0 adds 1 and DO3 adds 8, which makes 0x0009. Only the low 16 bits of
  // the register are compared.
  EXPECT_EQ(word & 0xFFFF, 0x0009u);
  rig.Cycle("Enable", false);
  EXPECT_EQ(Out4(rig), kClear);
}

// The handler is a plain function without state of its own, so the test sets its answer through
// these two variables before each cycle.
int32_t g_readStateResult = 1;
uint32_t g_readStateValue = 0;
// Fills in the value even when the result says the transfer is still running, which lets the test
// see whether the block takes it too early.
int32_t ScriptedReadState(cardsim::CommandCall& call) {
  std::memcpy(call.reply, &g_readStateValue, 4);
  call.replyBytes = 4;
  return g_readStateResult;
}

TEST_F(MasterBlocks, ReadSdoRefusesSizeFiveResendsARequestAskedAgainAndPollsToTheValue) {
  constexpr int32_t kRequest = 102, kState = 103;
  auto rig = [] {
    return BlockRig(EM_READSDO_I, {{"Card", Pin::kUint}, {"Slave", Pin::kUint}, {"Execute", Pin::kBool},
                                   {"Index", Pin::kUint}, {"SubIndex", Pin::kUsint}, {"Size", Pin::kUint},
                                   {"Timeout", Pin::kTime}, {"Data", Pin::kDint}, {"Done", Pin::kBool},
                                   {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}});
  };
  BlockRig bad = rig();
  bad.Set("Size", 5);
  bad.Cycle("Execute", true);
  EXPECT_EQ(Out4(bad), Failed(-2049));
  EXPECT_TRUE(Log().empty());

  // Handlers are registered outside the rig and the fixture, so the old one is kept and put back
  // at the end; later tests would otherwise get the scripted answers.
  cardsim::CommandHandler saved = cardsim::CommandFor(kState);
  cardsim::RegisterCommand(kState, ScriptedReadState);
  BlockRig r = rig();
  r.Set("Slave", 2);
  r.Set("Index", 0x6041);
  r.Set("Size", 2);
  r.Set("Timeout", 500);
  // Result 1 means the request has to be made again, so the next cycle repeats it and does not
  // poll. Result 0 means it was accepted, and from then on only the state is asked for.
  Card().SetResultForCode(kRequest, 1);
  r.Cycle("Execute", true);
  EXPECT_EQ(Out4(r), kBusy);
  EXPECT_EQ(Sent(kRequest), 1u);
  Card().ClearResultForCode(kRequest);
  Card().SetResultForCode(kRequest, 0);
  r.Cycle();  // asked again: sent again
  EXPECT_EQ(Sent(kRequest), 2u);
  EXPECT_EQ(Sent(kState), 0u);
  g_readStateResult = 1;
  g_readStateValue = 0x5555;
  r.Cycle();
  EXPECT_EQ(Out4(r), kBusy);
  // 0x5555 came with result 1, so it must not reach Data; 0x1234 comes with result 0 and does.
  EXPECT_EQ(r.Id("Data"), 0);
  g_readStateResult = 0;
  g_readStateValue = 0x1234;
  r.Cycle();
  EXPECT_EQ(Out4(r), kDone);
  EXPECT_EQ(r.Id("Data"), 0x1234);
  EXPECT_EQ(Sent(kRequest), 2u);
  cardsim::RegisterCommand(kState, saved);
  Card().ClearResultForCode(kRequest);
}

TEST_F(MasterBlocks, WriteSdoEndedMidTransferGivesItsCardBack) {
  constexpr int32_t kRequest = 104, kState = 105;
  BlockClass cls(EM_WRITESDO_I);
  auto rig = [&cls] {
    return BlockRig(EM_WRITESDO_I, {{"Card", Pin::kUint}, {"Slave", Pin::kUint}, {"Execute", Pin::kBool},
                                    {"Index", Pin::kUint}, {"SubIndex", Pin::kUsint}, {"Size", Pin::kUint},
                                    {"Data", Pin::kDint}, {"Timeout", Pin::kTime}, {"Done", Pin::kBool},
                                    {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}},
                    &cls);
  };
  Card().SetResultForCode(kRequest, 0);
  Card().SetResultForCode(kState, 1);  // the slave has not answered yet
  {
    BlockRig first = rig();
    first.Set("Size", 2);
    first.Cycle("Execute", true);
    // The first cycle sends the request and this one polls for the answer, which puts the instance
    // in the middle of its transfer.
    first.Cycle();
    EXPECT_EQ(Out4(first), kBusy);
    EXPECT_EQ(Sent(kState), 1u);
    BlockRig refused = rig();
    refused.Cycle("Execute", true);
    EXPECT_EQ(Out4(refused), Failed(-2024));
    // The holder's instance ends mid-transfer (its task stops, or an online
    // change drops it): it must not keep the card from the class's others.
    EXPECT_EQ(first.Command(Z8FB_END_INSTANCE), 0u);
    EXPECT_EQ(refused.Command(Z8FB_END_INSTANCE), 0u);
  }
  BlockRig next = rig();
  next.Set("Size", 2);
  next.Cycle("Execute", true);
  // Busy instead of -2024 shows that the mark left with the ended holder, although its transfer
  // never finished.
  EXPECT_EQ(Out4(next), kBusy);
  Card().ClearResultForCode(kState);
  Card().ClearResultForCode(kRequest);
}

TEST_F(MasterBlocks, HeartbeatRefusesAShortIntervalAndSendsBothCommands) {
  auto rig = [] {
    return BlockRig(EM_HEARTBEAT_I, {{"Card", Pin::kUint}, {"Execute", Pin::kBool}, {"HeartbeatStatus", Pin::kUsint},
                                     {"Interval", Pin::kUdint}, {"Done", Pin::kBool}, {"Busy", Pin::kBool},
                                     {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}});
  };
  BlockRig shortOne = rig();
  // One below the limit: 99 is refused before anything is sent, and 100 further down is accepted.
  shortOne.Set("Interval", 99);
  shortOne.Cycle("Execute", true);
  EXPECT_EQ(Out4(shortOne), Failed(-2021));
  EXPECT_TRUE(Log().empty());

  BlockRig ok = rig();
  ok.Set("Interval", 100);
  ok.Set("HeartbeatStatus", 3);
  ok.Cycle("Execute", true);
  EXPECT_EQ(Out4(ok), kDone);
  // The interval goes out first, as 180, and the status second, as 181. Both fit in the edge
  // cycle, so the block is Done at once.
  ASSERT_EQ(Codes(), (std::vector<int32_t>{180, 181}));
  EXPECT_EQ(At<int32_t>(LastOf(180).params, 0), 100);
  EXPECT_EQ(At<int32_t>(LastOf(181).params, 0), 3);
}

TEST_F(MasterBlocks, ReadSerialNoGivesTheEightBytesInOrder) {
  // The lowest byte of the number is 01 and the highest 08, so the record must hold 1 to 8 in
  // ascending order, lowest byte first.
  Card().SetSerialNumber(0x0807060504030201ull);
  BlockRig rig(EM_READSERIALNO_I, {{"Card", Pin::kUint}, {"Execute", Pin::kBool}, {"SerialNo", Pin::kRecord, 8},
                                   {"Done", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}});
  rig.Cycle("Execute", true);
  EXPECT_EQ(Values(rig, {"Done", "Error", "ErrorID"}), (std::vector<int64_t>{1, 0, 0}));
  const uint8_t* bytes = rig.Area();
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  rig.Cycle("Execute", false);
  EXPECT_EQ(Values(rig, {"Done", "Error", "ErrorID"}), (std::vector<int64_t>{0, 0, 0}));
}

}  // namespace
