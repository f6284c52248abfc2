// The axis map and the caches it fills: the commands sent, in order and byte
// for byte, and what the card record keeps.
#include <gtest/gtest.h>

#include "card_record.h"
#include "motion_fixture.h"

namespace {

using ecattest::Bytes;
using ecattest::Field;
using ecattest::MotionCard;
using zorvex::Card;

// Checks that mapping the axes sends one map command and then queries the card for each axis's PPU
// and each group's axis count, and that the answers land in the card record. The tests put state
// on the card, run ECAT_McInit or a single-axis export, then compare the command log and the
// record with expected values. The log is cleared after any preparation, because its entries are
// checked by position. Tests that swap a command handler have to put the old one back, as handlers
// are registered outside the fixture.
class AxisMap : public MotionCard {};

TEST_F(AxisMap, InitSendsTheMapThenSixtyFourPpuAndEightGroupQueriesInOrder) {
  // The card already knows a PPU for axis 2 and a group of two axes.
  ASSERT_EQ(ECAT_McInit(0, nullptr, nullptr, 0), 0);
  ASSERT_EQ(ECAT_McSetAxisPPU(0, 2, 1000.0), 0);
  cardsim::motion::FormGroup(*card_, 3, {0, 1});
  card_->ClearLog();

  const uint16_t slaves[3] = {7, 8, 9};
  const uint16_t subs[3] = {0, 1, 0};
  ASSERT_EQ(ECAT_McInit(0, slaves, subs, 3), 0);

  auto log = card_->Log();
  ASSERT_EQ(log.size(), 1u + 64u + 8u);
  // The block always has room for 64 axes: the count at 0, slave numbers from 2 to 129, sub-axis
  // numbers from 130 to 257, then two bytes of padding. Axis 2 thus has its slave at 6 and its
  // sub-axis at 134.
  Bytes map(260);
  map.Put<uint16_t>(0, 3);
  for (int i = 0; i < 3; ++i) map.Put<uint16_t>(2 + 2 * i, slaves[i]).Put<uint16_t>(130 + 2 * i, subs[i]);
  EXPECT_EQ(log[0].code, 13);
  EXPECT_EQ(log[0].params, map.v());
  for (uint16_t a = 0; a < 64; ++a) {
    EXPECT_EQ(log[1 + a].code, 16) << a;
    EXPECT_EQ(log[1 + a].params, Bytes(4).Put<uint16_t>(0, a).v()) << a;
  }
  for (uint16_t g = 0; g < 8; ++g) {
    // Entry 0 is the map and 1 to 64 are the PPU queries, so the groups start at 65.
    EXPECT_EQ(log[65 + g].code, 407) << g;
    EXPECT_EQ(log[65 + g].params, Bytes(4).Put<uint16_t>(0, g).v()) << g;
  }

  const zorvex::CardRecord& rec = Card(0);
  EXPECT_EQ(rec.axisCount, 3);
  EXPECT_EQ(rec.mapSlaveNo[2], 9);
  EXPECT_EQ(rec.mapSubAxisNo[1], 1);
  EXPECT_EQ(rec.axisPulsesPerUnit[2], 1000.0);
  EXPECT_EQ(rec.axisPulsesPerUnit[3], 1.0);
  EXPECT_EQ(rec.groupAxisCounts[3], 2);
  EXPECT_EQ(rec.groupAxisCounts[0], 0);
}

TEST_F(AxisMap, SixtyFiveAxesAreRefusedWithNothingSent) {
  std::vector<uint16_t> slaves(65, 1), subs(65, 0);
  // Exactly 64 axes pass, which fixes the limit and leaves a count that the refusals below must
  // not change.
  ASSERT_EQ(ECAT_McInit(0, slaves.data(), subs.data(), 64), 0);
  card_->ClearLog();
  EXPECT_EQ(ECAT_McInit(0, slaves.data(), subs.data(), 65), -1102);
  // A map without its arrays is refused too, rather than read through null.
  EXPECT_EQ(ECAT_McInit(0, nullptr, subs.data(), 1), -1018);
  EXPECT_EQ(ECAT_McInit(0, slaves.data(), nullptr, 1), -1018);
  EXPECT_TRUE(card_->Log().empty());
  EXPECT_EQ(Card(0).axisCount, 64);
  EXPECT_EQ(ECAT_McInit(16, slaves.data(), subs.data(), 65), -1201);
  EXPECT_EQ(ECAT_McInit(1, slaves.data(), subs.data(), 65), -1203);
}

TEST_F(AxisMap, ARefusedMapSendsNothingMoreAndKeepsTheCaches) {
  Map(2);
  // The group is formed on the card after Map, so the record does not know of it. A group query
  // sent after the refusal would turn the cached 0 into 1.
  cardsim::motion::FormGroup(*card_, 0, {0});
  card_->SetResultForCode(13, -77);
  const uint16_t slaves[5] = {1, 2, 3, 4, 5}, subs[5] = {};
  EXPECT_EQ(ECAT_McInit(0, slaves, subs, 5), -77);
  EXPECT_EQ(card_->Log().size(), 1u);
  EXPECT_EQ(Card(0).axisCount, 2);
  EXPECT_EQ(Card(0).groupAxisCounts[0], 0);
}

// Answers 16 with -5 for axis 4 only, and 407 with a count of 300.
cardsim::CommandHandler g_ppu = nullptr;
// A handler is a plain function pointer and cannot capture, so the original is reached through
// g_ppu, which has to be set before this one is registered.
int32_t PpuFailingForAxis4(cardsim::CommandCall& call) {
  if (Field<uint16_t>(std::vector<uint8_t>(call.params, call.params + 4), 0) == 4) return -5;
  return g_ppu(call);
}
int32_t HugeGroup(cardsim::CommandCall& call) {
  uint16_t n = 300;
  std::memcpy(call.reply, &n, 2);
  call.replyBytes = 4;
  return 0;
}

TEST_F(AxisMap, FailedQueriesLeaveTheirDefaultsAndTooLargeCountsAreClamped) {
  // Both original handlers are fetched before being replaced, and put back right after the call,
  // ahead of the checks.
  g_ppu = cardsim::CommandFor(16);
  cardsim::CommandHandler group = cardsim::CommandFor(407);
  ASSERT_TRUE(g_ppu && group);
  Map(8);
  // The card takes 250 for both axes through its original handler. Axis 3 then reads back 250,
  // while axis 4 falls to 1.0, so the map resets the cached value before asking and does not keep
  // the old one.
  for (uint16_t a : {3, 4}) ASSERT_EQ(ECAT_McSetAxisPPU(0, a, 250.0), 0);
  cardsim::RegisterCommand(16, PpuFailingForAxis4);
  cardsim::RegisterCommand(407, HugeGroup);
  const uint16_t slaves[1] = {1}, subs[1] = {};
  int32_t r = ECAT_McInit(0, slaves, subs, 1);
  cardsim::RegisterCommand(16, g_ppu);
  cardsim::RegisterCommand(407, group);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Card(0).axisPulsesPerUnit[3], 250.0);
  EXPECT_EQ(Card(0).axisPulsesPerUnit[4], 1.0);
  // A count of 300 is cut to 64, the largest number of axes the map takes.
  for (int g = 0; g < 8; ++g) EXPECT_EQ(Card(0).groupAxisCounts[g], 64) << g;
}

TEST_F(AxisMap, PpuIsSetAndReadWithItsBlocks) {
  Map(4);
  ASSERT_EQ(ECAT_McSetAxisPPU(0, 1, 131072.5), 0);
  auto rec = Last();
  EXPECT_EQ(rec.code, 15);
  // The block is 40 bytes with the axis at 0 and the value at 16; the bytes in between and after
  // must be zero.
  EXPECT_EQ(rec.params, Bytes(40).Put<uint16_t>(0, 1).Put<double>(16, 131072.5).v());
  EXPECT_EQ(Card(0).axisPulsesPerUnit[1], 131072.5);

  // The cache is spoiled on purpose: reading 131072.5 afterwards shows that the getter asks the
  // card and refreshes the record.
  Card(0).axisPulsesPerUnit[1] = 3.0;
  double ppu = 0;
  ASSERT_EQ(ECAT_McGetAxisPPU(0, 1, &ppu), 0);
  EXPECT_EQ(Last().params, Bytes(4).Put<uint16_t>(0, 1).v());
  EXPECT_EQ(ppu, 131072.5);
  EXPECT_EQ(Card(0).axisPulsesPerUnit[1], 131072.5);

  // The card refuses: neither the output nor the cache changes.
  ppu = 9;
  EXPECT_LT(ECAT_McGetAxisPPU(0, 70, &ppu), 0);
  EXPECT_EQ(ppu, 9);
  EXPECT_LT(ECAT_McSetAxisPPU(0, 1, 0.0), 0);
  EXPECT_EQ(Card(0).axisPulsesPerUnit[1], 131072.5);
}

TEST_F(AxisMap, MotionStateFollowsTheProfile) {
  Map(1);
  On(0);
  int32_t ms = -1;
  ASSERT_EQ(ECAT_McGetAxisMotionState(0, 0, &ms), 0);
  EXPECT_EQ(Last().code, 111);
  EXPECT_EQ(Last().params, Bytes(4).v());
  // State 0 is seen at rest here and again in the middle of the move, so by itself it does not
  // tell whether the axis stands still.
  EXPECT_EQ(ms, 0);
  uint32_t id = 0;
  ASSERT_EQ(ECAT_McAxisMove_PLC(0, 0, 0, 1, 100.0, 50.0, 0, 1, &id), 0);
  Advance(10);
  ASSERT_EQ(ECAT_McGetAxisMotionState(0, 0, &ms), 0);
  EXPECT_EQ(ms, 1);
  Advance(500);
  ASSERT_EQ(ECAT_McGetAxisMotionState(0, 0, &ms), 0);
  EXPECT_EQ(ms, 0);
  Advance(1520);
  ASSERT_EQ(ECAT_McGetAxisMotionState(0, 0, &ms), 0);
  EXPECT_EQ(ms, 2);
  card_->SetResultForCode(111, -9);
  // The 7 shows that a failed query leaves the output as it was.
  ms = 7;
  EXPECT_EQ(ECAT_McGetAxisMotionState(0, 0, &ms), -9);
  EXPECT_EQ(ms, 7);
}

}  // namespace
