// Moves and stops of one axis: every command's block, byte for byte, as the
// firmware received it; the gear-out codes, the cam-table check, the
// advanced moves' rates turned into times and their senders' lengths.
#include <gtest/gtest.h>

#include <functional>

#include "advanced_moves.h"
#include "card_record.h"
#include "motion_fixture.h"

namespace {

using ecattest::Bytes;
using ecattest::MotionCard;

// Fixture for moves sent through card 0. SetUp keeps the base set-up and adds Map(8), without
// which a call is turned away by its card check and sends nothing to compare.
class AxisMoves : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    Map(8);
  }
  // The one command a call sent.
  cardsim::CommandRecord Sent(const std::function<int32_t()>& call) {
    // Cleared right before the call, so records left by set-up or by an earlier row cannot be
    // counted as this call's.
    card_->ClearLog();
    // The result is dropped on purpose of the comparison: a row is judged by the record it sent,
    // not by whether the card accepted the move.
    call();
    auto log = card_->Log();
    EXPECT_EQ(log.size(), 1u);
    // A non-void function cannot use ASSERT, so an empty log must be handled here: the size check
    // fails, a blank record is returned, and back() is not called on an empty vector.
    return log.empty() ? cardsim::CommandRecord{} : log.back();
  }
};

using ecattest::CommandCase;

// Expected block of the commands that carry nothing but an axis number. Bytes without a Put stay
// as Bytes(4) starts them, so the comparison also catches a stray value in an unused field.
Bytes Axis4(uint16_t axis) { return std::move(Bytes(4).Put<uint16_t>(0, axis)); }
Bytes Axis40(uint16_t axis) { return std::move(Bytes(40).Put<uint16_t>(0, axis)); }

TEST_F(AxisMoves, EveryCommandCarriesItsFieldsAtTheirOffsets) {
  // A row is name, call, expected code and expected block. Arguments within a call mostly differ,
  // so two swapped fields show up. In "gear in" the arguments 1, 2, -3, 4, 5 land at offsets 2, 0,
  // 8, 12 and 4. Both gantry gain forms send 325: the shorter one repeats its second gain, 2.5 at
  // 24 and again at 32, while the Ex form puts its own 3.5 at 32.
  const CommandCase cases[] = {
      {"home", [] { return ECAT_McAxisHome(0, 3); }, 35, Axis4(3).v()},
      {"error reset", [] { return ECAT_McAxisErrorReset(0, 3); }, 36, Axis4(3).v()},
      {"stop", [] { return ECAT_McAxisStop(0, 3); }, 37, Axis4(3).v()},
      {"quick stop", [] { return ECAT_McAxisQuickStop(0, 3); }, 38, Axis4(3).v()},
      {"move abs", [] { return ECAT_McAxisMoveAbs(0, 2, 100.0, 50.0); }, 39,
       Axis40(2).Put<double>(16, 100.0).Put<double>(32, 50.0).v()},
      {"move rel", [] { return ECAT_McAxisMoveRel(0, 2, -1.5, 2.5); }, 40,
       Axis40(2).Put<double>(16, -1.5).Put<double>(32, 2.5).v()},
      {"move vel", [] { return ECAT_McAxisMoveVel(0, 5, -7.25); }, 41, Axis40(5).Put<double>(32, -7.25).v()},
      {"change pos", [] { return ECAT_McAxisChangePos(0, 5, 9.5); }, 70, Axis40(5).Put<double>(16, 9.5).v()},
      {"change vel", [] { return ECAT_McAxisChangeVel(0, 5, 3.5); }, 71, Axis40(5).Put<double>(32, 3.5).v()},
      {"vel by pos", [] { return ECAT_McAxisMoveVelByPos(0, 5, 4.5); }, 79, Axis40(5).Put<double>(32, 4.5).v()},
      {"cam out", [] { return ECAT_McAxisCamOut(0, 6); }, 85, Axis4(6).v()},
      {"halt", [] { return ECAT_McAxisHalt(0, 6); }, 116, Axis4(6).v()},
      {"tangent in", [] { return ECAT_McAxisTangentInGroup(0, 6, 3, 1.25, -2.5); }, 154,
       Axis40(6).Put<uint16_t>(4, 3).Put<double>(16, 1.25).Put<double>(32, -2.5).v()},
      {"gantry max diff", [] { return ECAT_McAxisGantryMaxPosDiff(0, 1, 0.75); }, 163,
       Axis40(1).Put<double>(16, 0.75).v()},
      {"gantry diff status", [] { return ECAT_McAxisGantryMaxPosDiffStatus(0, 1, 1); }, 164,
       Axis40(1).Put<uint16_t>(4, 1).v()},
      {"cam phase shift", [] { return ECAT_McAxisCamPhaseShift(0, 1, -0.5); }, 162,
       Axis40(1).Put<double>(16, -0.5).v()},
      {"superimposed", [] { return ECAT_McAxisMoveSuperimposed(0, 4, 2.0, 8.0); }, 177,
       Axis40(4).Put<double>(16, 2.0).Put<double>(32, 8.0).v()},
      {"halt superimposed", [] { return ECAT_McAxisHaltSuperimposed(0, 4); }, 178, Axis40(4).v()},
      {"home ex", [] { return ECAT_McAxisHomeEx(0, 4, 35); }, 186, Axis40(4).Put<uint16_t>(4, 35).v()},
      {"abs p2p", [] { return ECAT_McAxisMoveAbs_P2P(0, 4, 12.0); }, 260, Axis40(4).Put<double>(16, 12.0).v()},
      {"rel p2p", [] { return ECAT_McAxisMoveRel_P2P(0, 4, -12.0); }, 261, Axis40(4).Put<double>(16, -12.0).v()},
      {"torque", [] { return ECAT_McAxisMoveTor(0, 4, 0.3); }, 266, Axis40(4).Put<double>(16, 0.3).v()},
      {"gantry gain", [] { return ECAT_McAxisGantryGain(0, 1, 1.5, 2.5); }, 325,
       Axis40(1).Put<double>(16, 1.5).Put<double>(24, 2.5).Put<double>(32, 2.5).v()},
      {"gantry gain ex", [] { return ECAT_McAxisGantryGainEx(0, 1, 1.5, 2.5, 3.5); }, 325,
       Axis40(1).Put<double>(16, 1.5).Put<double>(24, 2.5).Put<double>(32, 3.5).v()},
      {"gantry out", [] { return ECAT_McAxisGantryOut(0, 1); }, 442, Axis4(1).v()},
      {"tangent out", [] { return ECAT_McAxisTangentOut(0, 6, 2); }, 445, Axis40(6).Put<uint16_t>(4, 2).v()},
      {"vel ex", [] { return ECAT_McAxisMoveVelEx(0, 7, 1.0); }, 446, Axis40(7).Put<double>(32, 1.0).v()},
      {"torque ex", [] { return ECAT_McAxisMoveTorEx(0, 7, -0.2); }, 447, Axis40(7).Put<double>(16, -0.2).v()},
      {"safety stop", [] { return ECAT_McEnable_Wkc_Safety_Stop(0); }, 449, Bytes(4).v()},
      {"lpf gain", [] { return ECAT_McAxisGantryLpfGain(0, 1, 0.125); }, 454, Axis40(1).Put<double>(16, 0.125).v()},
      {"vl vel", [] { return ECAT_McAxisMoveVlVel(0, 7, 33.0); }, 464, Axis40(7).Put<double>(32, 33.0).v()},
      // Couplings: the first number at 2, the commanded axis at 0.
      {"gear in", [] { return ECAT_McAxisGearIn(0, 1, 2, -3, 4, 5); }, 42,
       Axis40(2).Put<uint16_t>(2, 1).Put<uint16_t>(4, 5).Put<int32_t>(8, -3).Put<int32_t>(12, 4).v()},
      {"cam in", [] { return ECAT_McAxisCamIn(0, 1, 2, 15, 1, 360.0, 2.0); }, 84,
       Axis40(2).Put<uint16_t>(2, 1).Put<uint16_t>(4, 15).Put<uint16_t>(6, 1).Put<double>(16, 360.0)
           .Put<double>(24, 2.0).v()},
      {"gantry in", [] { return ECAT_McAxisGantryIn(0, 1, 2, -7); }, 161,
       Axis40(2).Put<uint16_t>(2, 1).Put<int32_t>(8, -7).v()},
      {"home servorel", [] { return ECAT_McAxisHome_Servorel(0, 9, 2, 3); }, 440,
       Axis40(2).Put<uint16_t>(2, 9).Put<uint16_t>(4, 3).v()},
      {"gear in by pos", [] { return ECAT_McAxisGearInByPos(0, 1, 2, 3, 4, 5, 1.5, 2.5, 3.5, 4.5, 5.5, 0xBEEF); }, 448,
       Bytes(60).Put<uint16_t>(0, 2).Put<uint16_t>(2, 1).Put<uint16_t>(4, 5).Put<int32_t>(8, 3)
           .Put<int32_t>(12, 4).Put<double>(16, 1.5).Put<double>(24, 2.5).Put<double>(32, 3.5)
           .Put<double>(40, 4.5).Put<double>(48, 5.5).Put<uint16_t>(56, 0xBEEF).v()},
      // CiA 402 profiles: the mode byte at 2.
      {"cia402 pp", [] { return ECAT_McAxisMove_CiA402_PP(0, 3, 0x11, 0x22, 7.5, 1.5, 2.5, 3.5); }, 289,
       Axis40(3).Put<uint8_t>(2, 1).Put<uint8_t>(3, 0x11).Put<double>(4, 7.5).Put<uint8_t>(12, 0x22)
           .Put<double>(16, 1.5).Put<double>(24, 2.5).Put<double>(32, 3.5).v()},
      {"cia402 pv", [] { return ECAT_McAxisMove_CiA402_PV(0, 3, 1.5, 2.5, 3.5); }, 289,
       Axis40(3).Put<uint8_t>(2, 3).Put<double>(16, 1.5).Put<double>(24, 2.5).Put<double>(32, 3.5).v()},
      {"cia402 pt", [] { return ECAT_McAxisMove_CiA402_PT(0, 3, -0.5, 9.0); }, 289,
       Axis40(3).Put<uint8_t>(2, 4).Put<double>(4, -0.5).Put<double>(24, 9.0).v()},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the trace names the row that failed.
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = Sent(c.call);
    EXPECT_EQ(sent.code, c.code);
    EXPECT_EQ(sent.params, c.block);
  }
}

// Gear-out has no block layout of its own: type 1 goes out as the stop command 37, type 2 as the
// quick stop 38, and the other types tried here as 43, with the same 4-byte axis block each time.
TEST_F(AxisMoves, GearOutChoosesItsCommandByType) {
  struct Row {
    uint16_t type;
    int32_t code;
  };
  // 0 and 3 sit on either side of the two special types and 0xFFFF is the largest the field holds,
  // so falling back to 43 is checked at the edges.
  for (Row row : {Row{1, 37}, Row{2, 38}, Row{0, 43}, Row{3, 43}, Row{0xFFFF, 43}}) {
    SCOPED_TRACE(row.type);
    auto sent = Sent([&] { return ECAT_McAxisGearOut(0, 6, row.type); });
    EXPECT_EQ(sent.code, row.code);
    EXPECT_EQ(sent.params, Axis4(6).v());
  }
}

// Pins the order of the checks by giving calls more than one bad argument: table number first,
// then the card number (-1201), then a card that is not mapped (-1203).
TEST_F(AxisMoves, ACamTableAbove15IsRefusedBeforeAnythingElse) {
  card_->ClearLog();
  EXPECT_EQ(ECAT_McAxisCamIn(0, 0, 1, 16, 0, 1.0, 1.0), -1128);
  // Card 16 is wrong as well, yet the table's code comes back, which shows that the table is
  // looked at first.
  EXPECT_EQ(ECAT_McAxisCamIn(16, 0, 1, 0xFFFF, 0, 1.0, 1.0), -1128);
  // 15 is the highest table accepted, so this call gets past the table check and fails on the card
  // number instead.
  EXPECT_EQ(ECAT_McAxisCamIn(16, 0, 1, 15, 0, 1.0, 1.0), -1201);
  EXPECT_EQ(ECAT_McAxisCamIn(3, 0, 1, 15, 0, 1.0, 1.0), -1203);
  EXPECT_EQ(ECAT_McAxisMoveAbs(16, 0, 1.0, 1.0), -1201);
  EXPECT_EQ(ECAT_McAxisMove_CiA402_PV(3, 0, 1.0, 1.0, 1.0), -1203);
  EXPECT_EQ(ECAT_McAxisMoveAbsAdv(16, 0, 1, 0, 1, 0, 1, 1, 1), -1201);
  // The null positions would give -1018 on a mapped card, as the group test below shows; here the
  // card check answers first.
  EXPECT_EQ(ECAT_McGroupMoveLineAbsAdv(3, 0, nullptr, 0, 1, 0, 1, 1, 1), -1203);
  EXPECT_TRUE(card_->Log().empty());
}

// The advanced block of command 276 with the fields every case shares.
Bytes Adv560(uint16_t number, uint8_t kind, uint8_t absolute, double acc, double dec) {
  return std::move(Bytes(560)
                       .Put<uint16_t>(0, number)
                       .Put<uint8_t>(2, kind)
                       .Put<uint8_t>(516, absolute)
                       .Put<double>(520, 0.0)
                       .Put<double>(528, 100.0)
                       .Put<double>(536, 20.0)
                       .Put<double>(544, acc)
                       .Put<double>(552, dec));
}

TEST_F(AxisMoves, AdvancedMovesTurnRatesIntoTimesOnlyWhenFlagged) {
  // With the flag at 1 both rates become times: going from 0 to 100 at 50 takes 2.0, and going
  // from 100 to 20 at -40 takes (20 - 100) / -40 = 2.0.
  auto sent = Sent([] { return ECAT_McAxisMoveAbsAdv(0, 2, 7.5, 0.0, 100.0, 20.0, 50.0, -40.0, 1); });
  EXPECT_EQ(sent.code, 276);
  EXPECT_EQ(sent.params, Adv560(2, 0, 1, 2.0, 2.0).Put<double>(4, 7.5).v());
  // With the flag at 0 the same 50 and -40 must arrive untouched, and the relative form clears the
  // byte at 516.
  sent = Sent([] { return ECAT_McAxisMoveRelAdv(0, 2, -7.5, 0.0, 100.0, 20.0, 50.0, -40.0, 0); });
  EXPECT_EQ(sent.params, Adv560(2, 0, 0, 50.0, -40.0).Put<double>(4, -7.5).v());

  // The group forms take the group's cached count of positions, turned too.
  cardsim::motion::FormGroup(*card_, 3, {0, 1, 2});
  // Mapped again after the group is formed, because mapping is what fills the cached axis count
  // that sizes the positions.
  Map(8);
  // One value more than the three-axis group takes: 4.0 must not appear at offset 28 of the block.
  const double pos[4] = {1.0, 2.0, 3.0, 4.0};
  sent = Sent([&] { return ECAT_McGroupMoveLineRelAdv(0, 3, pos, 0.0, 100.0, 20.0, 50.0, -40.0, 1); });
  EXPECT_EQ(sent.code, 276);
  EXPECT_EQ(sent.params, Adv560(3, 1, 0, 2.0, 2.0).Put<double>(4, 1.0).Put<double>(12, 2.0).Put<double>(20, 3.0).v());
  card_->ClearLog();
  // The card is mapped this time, so the missing positions are what is refused, before any record
  // is sent.
  EXPECT_EQ(ECAT_McGroupMoveLineAbsAdv(0, 3, nullptr, 0.0, 100.0, 20.0, 50.0, -40.0, 0), -1018);
  EXPECT_TRUE(card_->Log().empty());

  // 467 for an axis: 56 bytes, the flag at 44, the target at 48.
  sent = Sent([] { return ECAT_McAxisMoveAbsAdv_Ex(0, 4, 9.0, 0.0, 100.0, 20.0, 50.0, -40.0, 1); });
  EXPECT_EQ(sent.code, 467);
  // Builds the header of 467 and 468: 48 bytes followed by n targets of 8 bytes each, so 56 bytes
  // for one axis and 72 for three. The caller puts the targets in from 48.
  auto ex = [](uint16_t number, uint8_t kind, uint8_t absolute, double acc, double dec, uint16_t flag, size_t n) {
    return std::move(Bytes(48 + 8 * n)
                         .Put<uint16_t>(0, number)
                         .Put<uint8_t>(2, kind)
                         .Put<uint8_t>(3, absolute)
                         .Put<double>(4, 0.0)
                         .Put<double>(12, 100.0)
                         .Put<double>(20, 20.0)
                         .Put<double>(28, acc)
                         .Put<double>(36, dec)
                         .Put<uint16_t>(44, flag));
  };
  // The flag is still sent at 44 although the rates next to it have already been turned into
  // times.
  EXPECT_EQ(sent.params, ex(4, 0, 1, 2.0, 2.0, 1, 1).Put<double>(48, 9.0).v());
  sent = Sent([] { return ECAT_McAxisMoveRelAdv_Ex(0, 4, 9.0, 0.0, 100.0, 20.0, 50.0, -40.0, 0); });
  EXPECT_EQ(sent.params, ex(4, 0, 0, 50.0, -40.0, 0, 1).Put<double>(48, 9.0).v());

  // The senders of the group forms: a 3-axis group sends 72 bytes, rates unchanged.
  using zorvex::motion::AdvExMoveBlock;
  // Filled by hand and given straight to the sender, which skips the conversion done by the calls
  // above: 50 and -40 go out as they are even with flag 1.
  AdvExMoveBlock block{};
  block.number = 3;
  block.kind = zorvex::motion::kAdvGroup;
  block.absolute = 1;
  block.vMax = 100.0;
  block.vEnd = 20.0;
  block.acc = 50.0;
  block.dec = -40.0;
  block.SetPositions(pos, 3);
  sent = Sent([&] { return zorvex::motion::MoveAdvExCommand(0, block, 1); });
  EXPECT_EQ(sent.code, 467);
  ASSERT_EQ(sent.params.size(), 72u);
  EXPECT_EQ(sent.params,
            ex(3, 1, 1, 50.0, -40.0, 1, 3).Put<double>(48, 1.0).Put<double>(56, 2.0).Put<double>(64, 3.0).v());
  // An axis kind would mean one target and 56 bytes if it decided the size; the expected block has
  // all three targets and keeps the kind byte at 0.
  block.kind = zorvex::motion::kAdvAxis;  // 468 sizes by the group whatever the kind says
  sent = Sent([&] { return zorvex::motion::GroupMoveLineAdvSCommand(0, block, 0); });
  EXPECT_EQ(sent.code, 468);
  EXPECT_EQ(sent.params,
            ex(3, 0, 1, 50.0, -40.0, 0, 3).Put<double>(48, 1.0).Put<double>(56, 2.0).Put<double>(64, 3.0).v());

  // A group above 7 has no count: the block ends before the targets.
  block.number = 8;
  // Set back to the group kind, so that 467 looks up a count for number 8 instead of sizing the
  // block for a single axis.
  block.kind = zorvex::motion::kAdvGroup;
  sent = Sent([&] { return zorvex::motion::MoveAdvExCommand(0, block, 0); });
  EXPECT_EQ(sent.params.size(), 48u);
}

TEST_F(AxisMoves, AGroupCountBeyond64IsReadAs64) {
  // A cache that holds more than a group can have never sizes a block past 64 axes.
  zorvex::Card(0).groupAxisCounts[1] = 300;
  zorvex::motion::AdvExMoveBlock block{};
  block.number = 1;
  block.kind = zorvex::motion::kAdvGroup;
  auto sent = Sent([&] { return zorvex::motion::GroupMoveLineAdvSCommand(0, block, 0); });
  EXPECT_EQ(sent.params.size(), 48u + 8 * 64);
  EXPECT_EQ(zorvex::motion::GroupAxisCount(zorvex::Card(0), 1), 64);
  // Group 8 lies past the cached groups and gives 0, the same answer that ended the block at 48
  // bytes in the test before.
  EXPECT_EQ(zorvex::motion::GroupAxisCount(zorvex::Card(0), 8), 0);
  // The count was planted by hand, so it is taken out again rather than left in the card's cache
  // for whatever runs next.
  zorvex::Card(0).groupAxisCounts[1] = 0;
}

}  // namespace
