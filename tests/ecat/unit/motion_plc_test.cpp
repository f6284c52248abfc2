// The PLC-side command family: the records it sends, byte for byte, and the
// outputs it writes (only on result 0).
#include <gtest/gtest.h>

#include <functional>

#include "card_record.h"
#include "motion_fixture.h"

namespace {

using ecattest::Bytes;
using ecattest::Field;
using ecattest::MotionCard;

// Fixture for the PLC commands: card 0 mapped and axes 0 to 7 switched on, so that moves can be
// accepted and a group's state reflects axes that are on.
class PlcCommands : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    Map(8);
    for (int a = 0; a < 8; ++a) On(a);
    // Set-up sends commands of its own; they are dropped so that a test's log starts with its own
    // calls.
    card_->ClearLog();
  }
};

using ecattest::CommandCase;

// At namespace scope, so the captureless lambdas of the tables can use both vectors. The six
// values differ, which shows which vector landed at which offset.
const double kV1[3] = {1.5, 2.5, 3.5};
const double kV2[3] = {4.5, 5.5, 6.5};

// Start of the 612-byte record of command 115, which serves many calls: the kind at 0 tells them
// apart and the axis or group number follows at 2. Kinds 0 to 3 are the axis calls, 4 to 8 the
// group calls.
Bytes Record612(uint16_t kind, uint16_t number) { return std::move(Bytes(612).Put<uint16_t>(0, kind).Put<uint16_t>(2, number)); }

TEST_F(PlcCommands, EveryRecordCarriesItsFieldsAtTheirOffsets) {
  // Several calls share a code and differ in one field. For 112 and 114 it is the byte at 2: 0
  // stop, 1 quick stop, 2 clear stopping, 4 error stop; 3 asks whether a stop is done and goes out
  // as 112 for a group too. For 173 it is the query number at 0. The compact commands from 514 on
  // carry the same values at other offsets: the axis position moves from 8 to 20. Rows with null
  // outputs must still send their record.
  const CommandCase cases[] = {
      {"stop", [] { return ECAT_McAxisStop_PLC(0, 3); }, 112, Bytes(4).Put<uint16_t>(0, 3).v()},
      {"quick stop", [] { return ECAT_McAxisQuickStop_PLC(0, 3); }, 112,
       Bytes(4).Put<uint16_t>(0, 3).Put<uint8_t>(2, 1).v()},
      {"clear stopping", [] { return ECAT_McAxisClearStopping_PLC(0, 3); }, 112,
       Bytes(4).Put<uint16_t>(0, 3).Put<uint8_t>(2, 2).v()},
      {"stop done", [] { return ECAT_McAxisStopDone_PLC(0, 3, nullptr); }, 112,
       Bytes(4).Put<uint16_t>(0, 3).Put<uint8_t>(2, 3).v()},
      {"group stop done", [] { return ECAT_McGroupStopDone_PLC(0, 6, nullptr); }, 112,
       Bytes(4).Put<uint16_t>(0, 6).Put<uint8_t>(2, 3).v()},
      {"error stop", [] { return ECAT_McAxisErrorStop_PLC(0, 4); }, 112,
       Bytes(4).Put<uint16_t>(0, 4).Put<uint8_t>(2, 4).v()},
      {"group stop", [] { return ECAT_McGroupStop_PLC(0, 2); }, 114, Bytes(4).Put<uint16_t>(0, 2).v()},
      {"group clear stopping", [] { return ECAT_McGroupClearStopping_PLC(0, 7); }, 114,
       Bytes(4).Put<uint16_t>(0, 7).Put<uint8_t>(2, 2).v()},
      {"group quick stop", [] { return ECAT_McGroupQuickStop_PLC(0, 2); }, 114,
       Bytes(4).Put<uint16_t>(0, 2).Put<uint8_t>(2, 1).v()},
      {"group error stop", [] { return ECAT_McGroupErrorStop_PLC(0, 2); }, 114,
       Bytes(4).Put<uint16_t>(0, 2).Put<uint8_t>(2, 4).v()},
      {"axis move", [] { return ECAT_McAxisMove_PLC(0, 5, 1, 1, 12.25, 3.5, 0xBEEF, 2, nullptr); }, 115,
       Record612(0, 5).Put<uint8_t>(4, 2).Put<uint8_t>(5, 1).Put<double>(8, 12.25).Put<uint8_t>(520, 1)
           .Put<double>(524, 3.5).Put<uint16_t>(548, 0xBEEF).v()},
      {"axis home", [] { return ECAT_McAxisHome_PLC(0, 6, 0x01020304, -7.5, 1.0, 2.0, 3.0); }, 115,
       Record612(1, 6).Put<double>(8, -7.5).Put<double>(524, 1.0).Put<double>(532, 2.0).Put<double>(540, 3.0)
           .Put<uint32_t>(556, 0x01020304).v()},
      {"velocity move", [] { return ECAT_McAxisMoveVel_PLC(0, 7, -4.75, 0x1234, nullptr); }, 115,
       Record612(2, 7).Put<double>(524, -4.75).Put<uint16_t>(548, 0x1234).v()},
      {"axis buffer limit", [] { return ECAT_McSetAxisCmdBufferMax_PLC(0, 2, 9); }, 115,
       Record612(3, 2).Put<uint32_t>(552, 9).v()},
      {"group buffer limit", [] { return ECAT_McSetGroupCmdBufferMax_PLC(0, 1, 11); }, 115,
       Record612(8, 1).Put<uint32_t>(552, 11).v()},
      {"helix", [] { return ECAT_McGroupMoveHelix_PLC(0, 1, 2, 0, 0.5, 0.75, kV1, kV2, 3, 9.0, 7, 2, 0xFFFF, nullptr); },
       115,
       Record612(6, 1).Put<uint8_t>(4, 2).Put<uint8_t>(5, 2).Put<double>(8, 1.5).Put<double>(16, 2.5)
           .Put<double>(24, 3.5).Put<double>(524, 9.0).Put<uint16_t>(548, 7).Put<uint32_t>(552, 0xFFFF)
           .Put<double>(564, 0.5).Put<double>(572, 0.75).Put<double>(588, 4.5).Put<double>(596, 5.5)
           .Put<double>(604, 6.5).v()},
      {"conical helix",
       [] { return ECAT_McGroupMoveConicalHelix_PLC(0, 1, 0, 1, 0.5, 0.75, 1.25, kV1, kV2, 4, 9.0, 7, 1, 3, nullptr); },
       115,
       Record612(7, 1).Put<uint8_t>(4, 1).Put<double>(8, 1.5).Put<double>(16, 2.5).Put<double>(24, 3.5)
           .Put<uint8_t>(520, 1).Put<double>(524, 9.0).Put<uint16_t>(548, 7).Put<uint32_t>(552, 3)
           .Put<double>(564, 0.5).Put<double>(572, 0.75).Put<double>(580, 1.25).Put<double>(588, 4.5)
           .Put<double>(596, 5.5).Put<double>(604, 6.5).v()},
      {"states", [] { return ECAT_McGetAxisStates_PLC(0, 3, nullptr, nullptr, nullptr); }, 173,
       Bytes(24).Put<uint16_t>(2, 3).v()},
      {"cmd state", [] { return ECAT_McGetAxisCmdState_PLC(0, 3, 0, nullptr); }, 173,
       Bytes(24).Put<uint16_t>(0, 1).Put<uint16_t>(2, 3).v()},
      {"axis info", [] { return ECAT_McGetAxisInfo_PLC(0, 9, nullptr, nullptr, nullptr, nullptr); }, 173,
       Bytes(24).Put<uint16_t>(0, 2).Put<uint16_t>(2, 9).v()},
      {"group cmd state", [] { return ECAT_McGetGroupCmdState_PLC(0, 5, 0xA1B2C3D4, nullptr); }, 173,
       Bytes(24).Put<uint16_t>(0, 3).Put<uint16_t>(2, 5).Put<uint32_t>(4, 0xA1B2C3D4).v()},
      {"group states", [] { return ECAT_McGetGroupStates_PLC(0, 6, nullptr, nullptr, nullptr); }, 173,
       Bytes(24).Put<uint16_t>(0, 5).Put<uint16_t>(2, 6).v()},
      {"group servo on", [] { return ECAT_McGetGroupAxesServoOn(0, 4, nullptr); }, 173,
       Bytes(24).Put<uint16_t>(0, 4).Put<uint16_t>(2, 4).v()},
      {"axis group", [] { return ECAT_McGetAxisGroupStates_PLC(0, 6, nullptr, nullptr); }, 173,
       Bytes(24).Put<uint16_t>(0, 6).Put<uint16_t>(2, 6).v()},
      {"axis move ex", [] { return ECAT_McAxisMove_PLC_Ex(0, 5, 2, 1, 12.25, 3.5, 0xBEEF, 2, nullptr); }, 514,
       Bytes(28).Put<uint16_t>(0, 5).Put<uint8_t>(2, 2).Put<uint8_t>(3, 2).Put<uint8_t>(4, 1).Put<double>(8, 3.5)
           .Put<uint16_t>(16, 0xBEEF).Put<double>(20, 12.25).v()},
      {"axis buffer ex", [] { return ECAT_McSetAxisCmdBufferMax_PLC_Ex(0, 2, 9); }, 515,
       Bytes(28).Put<uint16_t>(0, 2).Put<uint32_t>(8, 9).v()},
      {"velocity ex", [] { return ECAT_McAxisMoveVel_PLC_Ex(0, 7, -4.75, 0x1234, nullptr); }, 516,
       Bytes(28).Put<uint16_t>(0, 7).Put<double>(8, -4.75).Put<uint16_t>(16, 0x1234).v()},
      {"home ex", [] { return ECAT_McAxisHome_PLC_Ex(0, 6, 37, -7.5, 1.0, 2.0, 3.0); }, 517,
       Bytes(40).Put<uint16_t>(0, 6).Put<uint32_t>(4, 37).Put<double>(8, 1.0).Put<double>(16, 2.0)
           .Put<double>(24, 3.0).Put<double>(32, -7.5).v()},
      {"group buffer ex", [] { return ECAT_McSetGroupCmdBufferMax_PLC_Ex(0, 1, 11); }, 518,
       Bytes(28).Put<uint16_t>(0, 1).Put<uint32_t>(8, 11).v()},
      {"conical ex",
       [] { return ECAT_McGroupMoveConicalHelix_PLC_Ex(0, 1, 1, 1, 0.5, 0.75, 1.25, kV1, kV2, 3, 9.0, 7, 2, 3, nullptr); },
       521,
       Bytes(96).Put<uint16_t>(0, 7).Put<uint16_t>(2, 1).Put<uint8_t>(4, 2).Put<uint8_t>(5, 1).Put<uint8_t>(6, 1)
           .Put<double>(8, 9.0).Put<uint16_t>(16, 7).Put<uint32_t>(20, 3).Put<double>(24, 0.5).Put<double>(32, 0.75)
           .Put<double>(40, 1.25).Put<double>(48, 1.5).Put<double>(56, 2.5).Put<double>(64, 3.5).Put<double>(72, 4.5)
           .Put<double>(80, 5.5).Put<double>(88, 6.5).v()},
      {"start op task", [] { return ECAT_StartDeviceOpTask_PLC(0, 0x1234, 0x56, 0x789ABCDE); }, 538,
       Bytes(8).Put<uint16_t>(0, 0x1234).Put<uint8_t>(2, 0x56).Put<uint32_t>(4, 0x789ABCDE).v()},
      {"op task state", [] { return ECAT_GetDeviceOpTaskState_PLC(0, nullptr, nullptr, nullptr, nullptr, nullptr); }, 539,
       {}},
  };
  // Formed before the loop because the helix rows command group 1; the clearing inside the loop
  // keeps whatever this logs out of the first row.
  cardsim::motion::FormGroup(*card_, 1, {0, 1, 2});
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    card_->ClearLog();
    // The result is ignored, since the rows check what was sent and not whether the card could
    // carry it out.
    c.call();
    auto log = card_->Log();
    // ASSERT rather than EXPECT, because log[0] below must not be read from an empty log; a row
    // that sends nothing ends the test here.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, c.code);
    EXPECT_EQ(log[0].params, c.block);
  }
}

// A helix vector must have exactly the fixed length 3, which can be checked without a card. A
// line's length depends on the count cached for the card, so its check has to wait until the card
// is known to be good.
TEST_F(PlcCommands, CardChecksComeFirstAndOnlyTheHelixVectorLengthBeforeThem) {
  EXPECT_EQ(ECAT_McAxisMove_PLC(16, 0, 0, 1, 1, 1, 0, 1, nullptr), -1201);
  EXPECT_EQ(ECAT_McAxisStop_PLC(2, 0), -1203);
  // Null positions of length 0 do not matter yet: the card number is refused first.
  EXPECT_EQ(ECAT_McGroupMoveLine_PLC(16, 0, 0, 1, nullptr, 0, 1, 0, 1, 0, nullptr), -1201);
  // Length 2 and card 16 are both wrong, and the length decides the result. With length 3 the same
  // call, further down, gives -1201.
  EXPECT_EQ(ECAT_McGroupMoveHelix_PLC(16, 0, 0, 1, 0, 0, kV1, kV2, 2, 1, 0, 1, 0, nullptr), -1018);
  EXPECT_EQ(ECAT_McGroupMoveHelix_PLC_Ex(16, 0, 0, 1, 0, 0, kV1, kV2, 2, 1, 0, 1, 0, nullptr), -1018);
  EXPECT_EQ(ECAT_McGroupMoveConicalHelix_PLC(3, 0, 0, 1, 0, 0, 0, kV1, kV2, 0, 1, 0, 1, 0, nullptr), -1018);
  EXPECT_EQ(ECAT_McGroupMoveHelix_PLC(16, 0, 0, 1, 0, 0, kV1, kV2, 3, 1, 0, 1, 0, nullptr), -1201);
  EXPECT_TRUE(card_->Log().empty());
}

// The length given by the caller must cover the group's cached count; positions beyond the count
// are accepted and not sent. With a count of 3, length 2 is refused, and lengths 3 and 4 produce
// the same record.
TEST_F(PlcCommands, GroupLinesTakeExactlyTheCachedCountOfPositions) {
  cardsim::motion::FormGroup(*card_, 2, {0, 1, 2});
  Map(8);  // the caches learn the group's three axes
  // The rows below rest on this count, so the test stops here if mapping did not pick it up.
  ASSERT_EQ(zorvex::Card(0).groupAxisCounts[2], 3);
  const double pos[4] = {10, 20, 30, 40};
  struct Row {
    uint32_t length;
    int32_t result;
  };
  for (bool compact : {false, true}) {
    for (Row row : {Row{2, -1018}, Row{3, 0}, Row{4, 0}}) {
      SCOPED_TRACE(std::to_string(row.length) + (compact ? " compact" : ""));
      card_->ClearLog();
      uint32_t id = 0;
      // Both forms take the same arguments, so one pointer runs the same rows through either
      // layout.
      auto f = compact ? ECAT_McGroupMoveLine_PLC_Ex : ECAT_McGroupMoveLine_PLC;
      EXPECT_EQ(f(0, 2, 1, 1, pos, row.length, 5.0, 0x22, 1, 0x8001, &id), row.result);
      auto log = card_->Log();
      if (row.result != 0) {
        // A length that is too short is caught on the host side, and no record reaches the card.
        EXPECT_TRUE(log.empty());
        continue;
      }
      ASSERT_EQ(log.size(), 1u);
      EXPECT_NE(id, 0u);
      if (compact) {
        EXPECT_EQ(log[0].code, 519);
        // The compact record is a 20-byte header plus the group's positions, 20 + 3 * 8 = 44
        // bytes. The byte at 5 holds 4, the kind of a line in the 612-byte record as well.
        EXPECT_EQ(log[0].params, Bytes(44).Put<uint16_t>(0, 2).Put<uint8_t>(2, 1).Put<uint8_t>(3, 1)
                                     .Put<uint8_t>(4, 1).Put<uint8_t>(5, 4).Put<uint16_t>(6, 0x22)
                                     .Put<double>(8, 5.0).Put<uint32_t>(16, 0x8001).Put<double>(20, 10)
                                     .Put<double>(28, 20).Put<double>(36, 30).v());
      } else {
        EXPECT_EQ(log[0].code, 115);
        // The full record keeps its 612 bytes whatever the count, so for length 4 the comparison
        // itself shows that 40 was not written at offset 32.
        EXPECT_EQ(log[0].params, Record612(4, 2).Put<uint8_t>(4, 1).Put<uint8_t>(5, 1).Put<double>(8, 10)
                                     .Put<double>(16, 20).Put<double>(24, 30).Put<uint8_t>(520, 1)
                                     .Put<double>(524, 5.0).Put<uint16_t>(548, 0x22).Put<uint32_t>(552, 0x8001)
                                     .v());
      }
    }
  }
}

// With count 0 a length of 0 is long enough and the null pointer is not refused, so both calls
// send their record and the negative result is the card's own answer.
TEST_F(PlcCommands, AGroupOfCountZeroSendsNoPositions) {
  // Group 5 has no axes; group 9 has no cache entry at all (count 0, the card decides).
  for (uint16_t group : {5, 9}) {
    card_->ClearLog();
    EXPECT_LT(ECAT_McGroupMoveLine_PLC(0, group, 0, 1, nullptr, 0, 1.0, 0, 1, 0, nullptr), 0);
    EXPECT_LT(ECAT_McGroupMoveLine_PLC_Ex(0, group, 0, 1, nullptr, 0, 1.0, 0, 1, 0, nullptr), 0);
    auto log = card_->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].params, Record612(4, group).Put<uint8_t>(4, 1).Put<uint8_t>(520, 1).Put<double>(524, 1.0).v());
    // Only the compact record shrinks: 20 + 0 * 8 leaves the bare header.
    EXPECT_EQ(log[1].params.size(), 20u);
  }
}

// The mode byte is translated on its way out: 0 is sent as 2, 1 stays 1, and the other values
// tried, 2 and 7, become 0. Both record layouts must carry the translated byte.
TEST_F(PlcCommands, CircleModeBytesAndTheCircleRecords) {
  cardsim::motion::FormGroup(*card_, 0, {0, 1});
  // Refreshes the cached count to 2, which is the length the calls pass for pos.
  Map(8);
  const double pos[2] = {3, 4};
  struct Row {
    uint8_t given, sent;
  };
  for (Row row : {Row{0, 2}, Row{1, 1}, Row{2, 0}, Row{7, 0}}) {
    SCOPED_TRACE(row.given);
    card_->ClearLog();
    ASSERT_EQ(ECAT_McGroupMoveCircular_PLC(0, 0, 0, 1, row.given, 9, 0.25, kV1, pos, 2, 2.0, 5, 1, 6, nullptr), 0);
    ASSERT_EQ(ECAT_McGroupMoveCircular_PLC_Ex(0, 0, 0, 1, row.given, 9, 0.25, kV1, pos, 2, 2.0, 5, 1, 6, nullptr), 0);
    auto log = card_->Log();
    ASSERT_EQ(log.size(), 2u);
    // The end positions 3 and 4 go to the front at 8, and kV1 goes to 588, where the helix rows
    // have their second vector. All three of its values are sent although the group has two axes.
    EXPECT_EQ(log[0].params, Record612(5, 0).Put<uint8_t>(4, 1).Put<double>(8, 3).Put<double>(16, 4)
                                 .Put<uint8_t>(520, 1).Put<double>(524, 2.0).Put<uint16_t>(548, 5)
                                 .Put<uint32_t>(552, 6).Put<uint8_t>(560, row.sent).Put<uint8_t>(561, 9)
                                 .Put<double>(564, 0.25).Put<double>(588, 1.5).Put<double>(596, 2.5)
                                 .Put<double>(604, 3.5).v());
    EXPECT_EQ(log[1].code, 520);
    // Here the positions come last, from 72, so the size follows the count: 72 + 2 * 8 = 88 bytes.
    EXPECT_EQ(log[1].params, Bytes(88).Put<uint16_t>(0, 5).Put<uint16_t>(2, 0).Put<uint8_t>(4, 1)
                                 .Put<uint8_t>(6, 1).Put<double>(8, 2.0).Put<uint16_t>(16, 5)
                                 .Put<uint8_t>(18, row.sent).Put<uint8_t>(19, 9).Put<uint32_t>(20, 6)
                                 .Put<double>(24, 0.25).Put<double>(48, 1.5).Put<double>(56, 2.5)
                                 .Put<double>(64, 3.5).Put<double>(72, 3).Put<double>(80, 4).v());
  }
}

TEST_F(PlcCommands, IdentifiersAreFreshAndANullIdPointerStillQueues) {
  uint32_t a = 0, b = 0;
  ASSERT_EQ(ECAT_McAxisMove_PLC(0, 0, 1, 1, 10, 5, 0, 1, &a), 0);
  // The caller gets no identifier back, but the move must still use one up and be queued.
  ASSERT_EQ(ECAT_McAxisMove_PLC(0, 0, 1, 1, 20, 5, 0, 1, nullptr), 0);
  ASSERT_EQ(ECAT_McAxisMove_PLC_Ex(0, 0, 1, 1, 30, 5, 0, 1, &b), 0);
  EXPECT_NE(a, 0u);
  // Two steps on from the first: the move with the null pointer took a + 1, and the compact form
  // draws from the same sequence as the full one.
  EXPECT_EQ(b, a + 2);
  // Asks the card about the identifier nobody was given, which shows that the middle move was
  // queued under it.
  EXPECT_EQ(CmdState(0, a + 1), 4);
}

// Outputs are filled with known values first, and the card is then made to answer with an error,
// so any write on the failing path changes a value that is compared.
TEST_F(PlcCommands, OutputsAreWrittenOnlyOnResultZero) {
  uint8_t done = 0x55;
  card_->SetResultForCode(112, -3);
  EXPECT_EQ(ECAT_McAxisStopDone_PLC(0, 0, &done), -3);
  EXPECT_EQ(done, 0x55);
  card_->SetResultForCode(173, -4);
  // Four different values, so a single comparison shows which output was touched. s is passed to
  // both queries and must survive both.
  int32_t s = 11, e = 12;
  uint16_t w = 13, g = 14;
  EXPECT_EQ(ECAT_McGetAxisStates_PLC(0, 0, &s, &e, &w), -4);
  EXPECT_EQ(ECAT_McGetAxisGroupStates_PLC(0, 0, &g, &s), -4);
  EXPECT_EQ(std::make_tuple(s, e, w, g), std::make_tuple(11, 12, uint16_t{13}, uint16_t{14}));
  card_->SetResultForCode(115, -6);
  uint32_t id = 99;
  EXPECT_EQ(ECAT_McAxisMove_PLC(0, 0, 0, 1, 1, 1, 0, 1, &id), -6);
  // The move's identifier is held back as well when the card refuses the command.
  EXPECT_EQ(id, 99u);
  // The forced results must go before the next part, or the queries below, which also send 173,
  // would keep returning -4.
  card_->ClearFaults();

  // No group: 65535, the state output untouched.
  s = 77;
  // Axis 3 is in no group yet. That is a success with result 0, so g is written, but there is no
  // state to report and s keeps its 77.
  ASSERT_EQ(ECAT_McGetAxisGroupStates_PLC(0, 3, &g, &s), 0);
  EXPECT_EQ(g, 65535);
  EXPECT_EQ(s, 77);
  // Once axis 3 belongs to group 4, the same query writes both outputs.
  cardsim::motion::FormGroup(*card_, 4, {3});
  ASSERT_EQ(ECAT_McGetAxisGroupStates_PLC(0, 3, &g, &s), 0);
  EXPECT_EQ(g, 4);
  EXPECT_EQ(s, 1);  // standby: its one axis is on
}

TEST_F(PlcCommands, TheOperationTaskBringsTheMasterToOp) {
  // -9 marks outputs that were not written; the exact comparison of all five further down would
  // show any left over.
  int32_t w[5] = {-9, -9, -9, -9, -9};
  ASSERT_EQ(ECAT_GetDeviceOpTaskState_PLC(0, &w[0], &w[1], &w[2], &w[3], &w[4]), 0);
  EXPECT_EQ(w[1], 0);
  // The state before the task runs: 2 is pre-operational in EtherCAT, and 8, expected at the end,
  // is operational.
  EXPECT_EQ(w[3], 2);
  ASSERT_EQ(ECAT_StartDeviceOpTask_PLC(0, 3, 1, 500), 0);
  Advance(50);
  ASSERT_EQ(ECAT_GetDeviceOpTaskState_PLC(0, &w[0], &w[1], &w[2], &w[3], &w[4]), 0);
  // Part way through, the 3 and 500 given at the start read back in w[2] and w[4], while the state
  // in w[3] is still 2.
  EXPECT_EQ(std::vector<int32_t>(w, w + 5), (std::vector<int32_t>{0, 1, 3, 2, 500}));
  // Brings the total to 110 since the start, by which point the master must have reached
  // operational.
  Advance(60);
  ASSERT_EQ(ECAT_GetDeviceOpTaskState_PLC(0, &w[0], &w[1], &w[2], &w[3], &w[4]), 0);
  EXPECT_EQ(w[3], 8);
  uint32_t bits = 0;
  int32_t slave = 0;
  uint16_t third = 0, fourth = 0;
  ASSERT_EQ(ECAT_McGetAxisInfo_PLC(0, 1, &bits, &slave, &third, &fourth), 0);
  // The slave has to be operational too, not just the master.
  EXPECT_EQ(slave, 8);
  EXPECT_EQ(third, 2);  // the slave behind axis 1
  // Only the lowest bit is checked; the others are masked out, so they may take any value here.
  EXPECT_EQ(bits & 1u, 1u);
}

}  // namespace
