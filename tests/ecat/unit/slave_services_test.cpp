// Per-slave services through the mailbox: filters, in-to-out copies,
// numbering and state, the array compare table, the latch buffer and
// module reads, against the virtual card's slave model.
#include <gtest/gtest.h>

#include "card_driver/slave_io_sim.h"
#include "card_driver/slave_sim.h"
#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/slave_services.h"

namespace {

using ecattest::Bytes;
using ecattest::Field;
using ecattest::MotionCard;
namespace slaves = cardsim::slaves;

// Adds slave number 5 at position 2. The two numbers differ so that a lookup which mixes them up
// cannot pass. The filter and in-to-out calls take a channel or entry and no slave number, so they
// do not depend on this slave being named.
class Services : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    slaves::Identity id;
    id.position = 2;
    slaves::AddSlave(*card_, 5, id);
    card_->ClearLog();
  }
  std::vector<uint8_t> Sent(int32_t code) {
    auto rec = Last();
    EXPECT_EQ(rec.code, code);
    return rec.params;
  }
};

// The setter's last argument travels first: 1 goes to +0, the channel to +2, and 10, 20, 30 to +4,
// +6 and +8. The getter hands them back in the setter's order. The enable flag of code 300 also
// sits at +0.
TEST_F(Services, FiltersKeepTheirRecordAndFrequencyPerChannel) {
  ASSERT_EQ(ECAT_SetAiFilterParam(0, 3, 10, 20, 30, 1), 0);
  EXPECT_EQ(Sent(298), Bytes(28).Put<uint16_t>(0, 1).Put<uint16_t>(2, 3).Put<uint16_t>(4, 10).Put<uint16_t>(6, 20).Put<uint16_t>(8, 30).v());
  uint16_t p1 = 0, p2 = 0, p3 = 0, last = 0;
  ASSERT_EQ(ECAT_GetAiFilterParam(0, 3, &p1, &p2, &p3, &last), 0);
  EXPECT_EQ(Sent(299), Bytes(28).Put<uint16_t>(2, 3).v());
  EXPECT_EQ(std::vector<int>({p1, p2, p3, last}), std::vector<int>({10, 20, 30, 1}));

  ASSERT_EQ(ECAT_SetAiFilterEnable(0, 3, 1), 0);
  EXPECT_EQ(Sent(300), Bytes(28).Put<uint16_t>(0, 1).Put<uint16_t>(2, 3).v());
  uint16_t enable = 0;
  ASSERT_EQ(ECAT_GetAiFilterEnable(0, 3, &enable), 0);
  EXPECT_EQ(enable, 1);

  // A channel holds one frequency per index, sent at +20 behind the value at +12. Index 2 is set
  // to 125.5 here, and index 1, which was not set, still reads 0.
  ASSERT_EQ(ECAT_SetAiFilterFreq(0, 3, 2, 125.5), 0);
  EXPECT_EQ(Sent(302), Bytes(28).Put<uint16_t>(2, 3).Put<double>(12, 125.5).Put<uint16_t>(20, 2).v());
  double hz = 0;
  ASSERT_EQ(ECAT_GetAiFilterFreq(0, 3, 2, &hz), 0);
  EXPECT_EQ(Sent(303), Bytes(28).Put<uint16_t>(2, 3).Put<uint16_t>(20, 2).v());
  EXPECT_EQ(hz, 125.5);
  ASSERT_EQ(ECAT_GetAiFilterFreq(0, 3, 1, &hz), 0);
  EXPECT_EQ(hz, 0.0);

  slaves::SetFilterOutput(*card_, 3, -4711);
  int32_t out = 0;
  ASSERT_EQ(ECAT_GetAiFilterOutput(0, 3, &out), 0);
  EXPECT_EQ(out, -4711);
}

// The setter takes three values and then three more, but the block alternates between the two
// groups: 1, 4, 2, 5, 3, 6 from +4 on. The getter's outputs follow a third order, 1, 2, 4, 5, 3,
// 6. Values read back therefore cannot be passed to the setter as they stand: its third, fourth
// and fifth arguments would change places.
TEST_F(Services, InToOutPairsAreCrossedOnTheWireAndReadBackInTheGettersOrder) {
  ASSERT_EQ(ECAT_SetPdoInToOutParam(0, 1, 1, 2, 3, 4, 5, 6), 0);
  EXPECT_EQ(Sent(305), Bytes(24)
                           .Put<uint16_t>(2, 1)
                           .Put<uint16_t>(4, 1)
                           .Put<uint16_t>(6, 4)
                           .Put<uint16_t>(8, 2)
                           .Put<uint16_t>(10, 5)
                           .Put<uint16_t>(12, 3)
                           .Put<uint16_t>(14, 6)
                           .v());
  uint16_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  ASSERT_EQ(ECAT_GetPdoInToOutParam(0, 1, &a, &b, &c, &d, &e, &f), 0);
  EXPECT_EQ(std::vector<int>({a, b, c, d, e, f}), std::vector<int>({1, 2, 4, 5, 3, 6}));

  // The entry number stays at +2 and the two floats use +16 and +20, clear of the six numbers
  // above. Both values are exact in binary, so comparing with EXPECT_EQ is sound.
  ASSERT_EQ(ECAT_SetPdoInToOutCoeff(0, 1, 0.5f, -2.0f), 0);
  EXPECT_EQ(Sent(307), Bytes(24).Put<uint16_t>(2, 1).Put<float>(16, 0.5f).Put<float>(20, -2.0f).v());
  float k1 = 0, k2 = 0;
  ASSERT_EQ(ECAT_GetPdoInToOutCoeff(0, 1, &k1, &k2), 0);
  EXPECT_EQ(k1, 0.5f);
  EXPECT_EQ(k2, -2.0f);
  ASSERT_EQ(ECAT_SetPdoInToOutEnable(0, 1, 1), 0);
  EXPECT_EQ(Sent(309), Bytes(24).Put<uint16_t>(0, 1).Put<uint16_t>(2, 1).v());
  uint16_t enable = 0;
  ASSERT_EQ(ECAT_GetPdoInToOutEnable(0, 1, &enable), 0);
  EXPECT_EQ(enable, 1);
}

TEST_F(Services, NumberingAliasPositionAndState) {
  ASSERT_EQ(ECAT_SetSlaveAlias(0, 5, 0x99), 0);
  EXPECT_EQ(Sent(326), Bytes(4).Put<uint16_t>(0, 5).Put<uint16_t>(2, 0x99).v());
  EXPECT_EQ(slaves::SlaveAlias(*card_, 5), 0x99);
  uint16_t v = 0;
  ASSERT_EQ(ECAT_GetSlaveSwAlias(0, 5, &v), 0);
  EXPECT_EQ(v, 0x99);
  ASSERT_EQ(ECAT_SetSlaveNoType(0, 1), 0);
  EXPECT_EQ(Sent(328), Bytes(4).Put<uint16_t>(0, 1).v());
  ASSERT_EQ(ECAT_GetSlaveNoType(0, &v), 0);
  EXPECT_EQ(v, 1);
  // This getter names no slave, so its command carries no parameters.
  EXPECT_TRUE(Sent(329).empty());
  // The two lookups are each other's inverse: number 5 gives position 2, and position 2 gives
  // number 5. No slave is at position 3, so that lookup fails and leaves v at 77.
  ASSERT_EQ(ECAT_GetSlavePos(0, 5, &v), 0);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(ECAT_GetSlaveNo(0, 2, &v), 0);
  EXPECT_EQ(v, 5);
  v = 77;
  EXPECT_EQ(ECAT_GetSlaveNo(0, 3, &v), slaves::kNoSlave);
  EXPECT_EQ(v, 77);
  ASSERT_EQ(ECAT_SetSlaveState(0, 5, 8), 0);
  EXPECT_EQ(Sent(443), Bytes(4).Put<uint16_t>(0, 5).Put<uint16_t>(2, 8).v());
  EXPECT_EQ(slaves::SlaveState(*card_, 5), 8);
}

// The table is reached through object writes of code 7: object index at +2, subindex at +4, size
// in bytes at +6, value at +8. Point 199 is 0xC7, the low byte of 0x22C7; subindex 1 holds its
// position and 2 its enable flag. The objects are added to the model first, because the card
// refuses a write to one it does not have.
TEST_F(Services, ArrayComparePointsAreObjectsOfTheirChannel) {
  slaves::SetObject(*card_, 5, 0x22C7, 1, 0);
  slaves::SetObject(*card_, 5, 0x22C7, 2, 0);
  slaves::SetObject(*card_, 5, 0x8011, 11, 0);
  ASSERT_EQ(ECAT_SetSlaveArrCmpPos(0, 5, 1, 199, -123456), 0);
  EXPECT_EQ(Sent(7), Bytes(12)
                         .Put<uint16_t>(0, 5)
                         .Put<uint16_t>(2, 0x22C7)
                         .Put<uint8_t>(4, 1)
                         .Put<uint16_t>(6, 4)
                         .Put<int32_t>(8, -123456)
                         .v());
  int32_t pos = 0;
  ASSERT_EQ(ECAT_GetSlaveArrCmpPos(0, 5, 1, 199, &pos), 0);
  EXPECT_EQ(pos, -123456);
  // The enable is sent as a flag: 7 goes out as 1, and 1 is what reads back.
  ASSERT_EQ(ECAT_SetSlaveArrCmpEnable(0, 5, 1, 199, 7), 0);
  EXPECT_EQ(Sent(7), Bytes(12).Put<uint16_t>(0, 5).Put<uint16_t>(2, 0x22C7).Put<uint8_t>(4, 2).Put<uint16_t>(6, 1).Put<uint32_t>(8, 1).v());
  uint8_t enable = 0;
  ASSERT_EQ(ECAT_GetSlaveArrCmpEnable(0, 5, 1, 199, &enable), 0);
  EXPECT_EQ(enable, 1);
  ASSERT_EQ(ECAT_SetSlaveArrCmpEndIdx(0, 5, 1, 150), 0);
  EXPECT_EQ(Sent(7), Bytes(12).Put<uint16_t>(0, 5).Put<uint16_t>(2, 0x8011).Put<uint8_t>(4, 11).Put<uint16_t>(6, 2).Put<uint32_t>(8, 150).v());
  uint16_t last = 0;
  ASSERT_EQ(ECAT_GetSlaveArrCmpEndIdx(0, 5, 1, &last), 0);
  EXPECT_EQ(last, 150);

  // Out of range: -1017 and nothing sent.
  card_->ClearLog();
  // Channels run from 0 to 1 and points from 0 to 199, and the end index has the same limit. The
  // log must be empty afterwards because these checks come before anything is sent.
  EXPECT_EQ(ECAT_SetSlaveArrCmpPos(0, 5, 1, 200, 1), -1017);
  EXPECT_EQ(ECAT_SetSlaveArrCmpPos(0, 5, 2, 0, 1), -1017);
  EXPECT_EQ(ECAT_GetSlaveArrCmpPos(0, 5, 0, 200, &pos), -1017);
  EXPECT_EQ(ECAT_SetSlaveArrCmpEnable(0, 5, 0, 255, 1), -1017);
  EXPECT_EQ(ECAT_GetSlaveArrCmpEnable(0, 5, 2, 0, &enable), -1017);
  EXPECT_EQ(ECAT_SetSlaveArrCmpEndIdx(0, 5, 0, 200), -1017);
  EXPECT_EQ(ECAT_GetSlaveArrCmpEndIdx(0, 5, 2, &last), -1017);
  EXPECT_TRUE(card_->Log().empty());
  // A refused object passes the card's result through.
  EXPECT_EQ(ECAT_SetSlaveArrCmpPos(0, 5, 0, 0, 1), slaves::kSdoRefused);
}

TEST_F(Services, TheLatchBufferIsClampedToTheCallersRoomAndTheReply) {
  std::vector<int32_t> latches(200);
  for (int i = 0; i < 200; ++i) latches[i] = i * 3;
  slaves::SetLatchBuffer(*card_, 5, 1, latches);
  std::vector<int32_t> data(12, -1);
  uint32_t count = 0;
  // The room of 10 is sent at +12. The slave has 200 latches of value 3i, so data[9] is 27, and
  // data[10] keeps its -1 because nothing may be written past the room given.
  ASSERT_EQ(ECAT_GetSlaveEncIdxLatchBuffer(0, 5, 1, 10, &count, data.data()), 0);
  EXPECT_EQ(Sent(379), Bytes(28).Put<uint16_t>(0, 5).Put<uint16_t>(2, 1).Put<uint32_t>(12, 10).v());
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(data[9], 27);
  EXPECT_EQ(data[10], -1);

  // A card that counts more than it sends, or more than the caller's room.
  ecattest::ScriptedCommand lying(379, [](cardsim::CommandCall& call) {
    // The reply is 128 values in 512 bytes with the count behind them. The 129th value written
    // here lands on the count's place and is replaced by 100000 just after.
    for (uint32_t i = 0; i < 129; ++i) std::memcpy(call.reply + 4 * i, &i, 4);
    uint32_t n = 100000;
    std::memcpy(call.reply + 512, &n, 4);
    call.replyBytes = 516;
    return 0;
  });
  std::vector<int32_t> big(200, -1);
  // The smallest of three limits wins: room for 1000, a claimed 100000 and the 128 values a reply
  // can hold give 128. With room for 5 the result is 5.
  ASSERT_EQ(ECAT_GetSlaveEncIdxLatchBuffer(0, 5, 1, 1000, &count, big.data()), 0);
  EXPECT_EQ(count, 128u);
  EXPECT_EQ(big[127], 127);
  EXPECT_EQ(big[128], -1);
  ASSERT_EQ(ECAT_GetSlaveEncIdxLatchBuffer(0, 5, 1, 5, &count, big.data()), 0);
  EXPECT_EQ(count, 5u);
}

TEST_F(Services, ModuleReads) {
  slaves::SetModuleVolts(*card_, 5, {1.5, -2.25, 3.0});
  double volts[17] = {};
  // At most 16 values can be asked for. This comes before any other command, as the empty log is
  // the proof that 17 was turned down without sending.
  EXPECT_EQ(ECAT_GetSlaveAiVoltData_Ex(0, 5, 17, volts), -1017);
  EXPECT_TRUE(card_->Log().empty());
  ASSERT_EQ(ECAT_GetSlaveAiVoltData_Ex(0, 5, 3, volts), 0);
  EXPECT_EQ(Sent(431), Bytes(4).Put<uint16_t>(0, 5).Put<uint16_t>(2, 3).v());
  EXPECT_EQ(volts[0], 1.5);
  EXPECT_EQ(volts[1], -2.25);
  EXPECT_EQ(volts[2], 3.0);
  EXPECT_EQ(volts[3], 0.0);
  EXPECT_EQ(ECAT_GetSlaveAiVoltData_Ex(0, 5, 16, nullptr), 0);

  // M8R40: value set 2 is 10 bytes at TxPDO offset 20.
  slaves::SetTxPdo(*card_, 5, 20, {0x11, 0x22, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF});
  uint8_t a = 0, b = 0;
  int32_t c = 0, d = 0;
  // Set 2 starts at 2 x 10 = 20, sent at +2 with the length 10 at +4. The bytes are two single
  // values and two little-endian numbers: 78 56 34 12 is 0x12345678 and four FF bytes are -1.
  ASSERT_EQ(ECAT_Get_M8R40(0, 5, 2, &a, &b, &c, &d), 0);
  EXPECT_EQ(Sent(458), Bytes(8).Put<uint16_t>(0, 5).Put<uint16_t>(2, 20).Put<uint16_t>(4, 10).v());
  EXPECT_EQ(a, 0x11);
  EXPECT_EQ(b, 0x22);
  EXPECT_EQ(c, 0x12345678);
  EXPECT_EQ(d, -1);
  // The card's -1022 is turned into -1029 for this call, while -1023 further down passes through
  // unchanged. Clearing a first shows that a failed read writes no output, since it held 0x11 from
  // the good one.
  card_->SetResultForCode(458, -1022);
  a = 0;
  EXPECT_EQ(ECAT_Get_M8R40(0, 5, 2, &a, &b, &c, &d), -1029);
  EXPECT_EQ(a, 0);
  card_->SetResultForCode(458, -1023);
  EXPECT_EQ(ECAT_Get_M8R40(0, 5, 2, &a, &b, &c, &d), -1023);
}

}  // namespace
