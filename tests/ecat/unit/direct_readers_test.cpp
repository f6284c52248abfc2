// The direct status readers over the status ring and the slave map: their
// gates, the slot layout they read, the all-axes block, the map's caching
// and the virtual card's publish step feeding them from its models.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "card_driver/slave_io_sim.h"
#include "card_driver/slave_sim.h"
#include "card_driver/status_ring_sim.h"
#include "card_record.h"
#include "motion_fixture.h"
#include "zorvex/direct_readers.h"
#include "zorvex/axis_moves.h"
#include "zorvex/status_readers.h"

namespace {

using ecattest::Bytes;
using ecattest::MotionCard;

class DirectReaders : public MotionCard {
 protected:
  void TearDown() override {
    auto& rec = zorvex::Card(0);
    rec.directReadMode = 0;
    MotionCard::TearDown();
  }
  // Makes ring slot 0 the one the readers take (the card writes slot 1).
  void Slot0(uint32_t offset, const Bytes& b) {
    card_->WriteRing(0, offset, b.v().data(), static_cast<uint32_t>(b.v().size()));
    card_->SetRingIndex(1);
  }
  void Direct() { ASSERT_EQ(ECAT_McEnable_Directly(0), 0); }
};

TEST_F(DirectReaders, GatesComeBeforeTheRingAndTheCardChecksBeforeThem) {
  card_->ClearLog();
  double pos = -1;
  int32_t v = -1;
  uint32_t w = 7;
  EXPECT_EQ(ECAT_McGetAxisActualPos_Directly(0, 0, &pos), -1140);
  EXPECT_EQ(ECAT_McGetAxisState_Directly(0, 0, &v), -1140);
  EXPECT_EQ(ECAT_McGetTEST_Directly(0, 0, &v), -1140);
  EXPECT_EQ(ECAT_GetSlaveDI_Directly(0, 1, &w), -1140);
  EXPECT_EQ(ECAT_GetSlaveDOBit_Directly(0, 1, 0, &w), -1140);
  EXPECT_EQ(ECAT_GetSlaveDI_Directly_16bit(0, &w), -1140);
  EXPECT_EQ(std::make_pair(pos, w), std::make_pair(-1.0, 7u));
  EXPECT_EQ(ECAT_McGetAxisActualPos_Directly(16, 0, &pos), -1201);
  EXPECT_EQ(ECAT_McGetAxisActualPos_Directly(1, 0, &pos), -1203);
  EXPECT_EQ(ECAT_GetSlaveDI_Directly(1, 0, &w), -1203);
  EXPECT_EQ(ECAT_McSetAxisPos_Ex_TimeOut(16, 1, 2), -1201);
  EXPECT_EQ(ECAT_McSetAxisPos_Ex_TimeOut(1, 1, 2), -1203);
  ASSERT_EQ(ECAT_McSetAxisPos_Ex_TimeOut(0, 5, 9), 0);
  EXPECT_EQ(zorvex::Card(0).axisPosTimeout[0], 5u);
  EXPECT_EQ(zorvex::Card(0).axisPosTimeout[1], 9u);
  // A reader sends nothing to the card.
  EXPECT_TRUE(card_->Log().empty());
}

TEST_F(DirectReaders, AxisRowsAreReadFromTheLastFinishedSlot) {
  Map(5);
  ASSERT_EQ(ECAT_McSetAxisPPU(0, 2, 100), 0);
  Direct();
  Slot0(0, Bytes(1024).Put<int32_t>(8, 10000).Put<int32_t>(256 + 8, -300).Put<uint8_t>(512 + 2, 6)
                      .Put<uint8_t>(576 + 3, 0x81).Put<uint8_t>(768 + 4, 0x42).Put<int32_t>(896 + 4, -7));
  // Slot 1, the one being written, holds something else.
  card_->WriteRing(1, 8, "\xFF\xFF\xFF\xFF", 4);
  double pos = 0;
  ASSERT_EQ(ECAT_McGetAxisActualPos_Directly(0, 2, &pos), 0);
  EXPECT_EQ(pos, 100.0);
  ASSERT_EQ(ECAT_McGetAxisCommandPos_Directly(0, 2, &pos), 0);
  EXPECT_EQ(pos, -3.0);
  int32_t v = 0;
  ASSERT_EQ(ECAT_McGetAxisState_Directly(0, 2, &v), 0);
  EXPECT_EQ(v, 6);
  ASSERT_EQ(ECAT_McGetAxisDI_zezaroz_Directly(0, 3, &v), 0);
  EXPECT_EQ(v, 0x81);
  ASSERT_EQ(ECAT_McGetAxisDI_Directly(0, 4, &v), 0);
  EXPECT_EQ(v, 0x42);
  ASSERT_EQ(ECAT_McGetTEST_Directly(0, 1, &v), 0);
  EXPECT_EQ(v, -7);
  // Out of range: -1104 and nothing written.
  v = 55;
  EXPECT_EQ(ECAT_McGetAxisState_Directly(0, 5, &v), -1104);
  EXPECT_EQ(ECAT_McGetAxisActualPos_Directly(0, 64, &pos), -1104);
  EXPECT_EQ(v, 55);
  // A null output is skipped.
  EXPECT_EQ(ECAT_McGetAxisState_Directly(0, 2, nullptr), 0);
}

TEST_F(DirectReaders, AllAxesReadOneBlockSizedByTheRowWidth) {
  Map(5);
  ASSERT_EQ(ECAT_McSetAxisPPU(0, 3, 4), 0);
  Direct();
  Bytes slot(1024);
  for (int a = 0; a < 8; ++a) slot.Put<uint8_t>(512 + a, static_cast<uint8_t>(10 + a)).Put<int32_t>(4 * a, 100 * a);
  Slot0(0, slot);
  std::vector<int32_t> states(8, -1);
  ASSERT_EQ(ECAT_McGetAxisState_Directly(0, 0xFFFF, states.data()), 0);
  EXPECT_EQ(states, (std::vector<int32_t>{10, 11, 12, 13, 14, -1, -1, -1}));
  std::vector<double> pos(6, -1);
  ASSERT_EQ(ECAT_McGetAxisActualPos_Directly(0, 0xFFFF, pos.data()), 0);
  EXPECT_EQ(pos, (std::vector<double>{0, 100, 200, 75, 400, -1}));
}

TEST_F(DirectReaders, ByteRowsOfAllAxesReadWholeWordsOnly) {
  Map(5);
  Direct();
  Bytes slot(1024);
  for (int a = 0; a < 8; ++a) slot.Put<uint8_t>(768 + a, static_cast<uint8_t>(a + 1));
  Slot0(0, slot);
  std::vector<int32_t> di(6, -1);
  ASSERT_EQ(ECAT_McGetAxisDI_Directly(0, 0xFFFF, di.data()), 0);
  EXPECT_EQ(di, (std::vector<int32_t>{1, 2, 3, 4, 5, -1}));

  // In the shifted mode the second input row of 64 axes starts at 832: its
  // 68-byte block fits the slot, where one word per axis would not.
  Map(64);
  zorvex::Card(0).directReadMode = 2;
  Bytes shifted(1024);
  shifted.Put<uint8_t>(256 + 576 + 63, 0x3F).Put<uint8_t>(256 + 512 + 2, 4);
  Slot0(0, shifted);
  std::vector<int32_t> second(64, -1);
  ASSERT_EQ(ECAT_McGetAxisDI_zezaroz_Directly(0, 0xFFFF, second.data()), 0);
  EXPECT_EQ(second[63], 0x3F);
  EXPECT_EQ(second[0], 0);
  int32_t state = 0;
  ASSERT_EQ(ECAT_McGetAxisState_Directly(0, 2, &state), 0);
  EXPECT_EQ(state, 4);
  // The shifted input row lies past the slot.
  EXPECT_EQ(ECAT_McGetAxisDI_Directly(0, 0xFFFF, second.data()), -1018);
}

TEST_F(DirectReaders, TestWordsOfAxesPastTheSlotAreRefused) {
  Map(40);
  Direct();
  int32_t v = 3;
  EXPECT_EQ(ECAT_McGetTEST_Directly(0, 31, &v), 0);
  EXPECT_EQ(ECAT_McGetTEST_Directly(0, 32, &v), -1018);
  std::vector<int32_t> all(40, 3);
  EXPECT_EQ(ECAT_McGetTEST_Directly(0, 0xFFFF, all.data()), -1018);
  EXPECT_EQ(all[0], 3);
}

TEST_F(DirectReaders, SlaveMapIsSentAndKeptOnlyWhenTheCardTakesIt) {
  const uint16_t slaves[2] = {7, 7}, kinds[2] = {0, 0};
  ASSERT_EQ(ECAT_SetSlaveDIMap(0, 2, slaves, kinds), 0);
  auto sent = Last();
  EXPECT_EQ(sent.code, 429);
  EXPECT_EQ(sent.params, Bytes(132).Put<uint16_t>(0, 2).Put<uint16_t>(2, 7).Put<uint16_t>(4, 7).v());
  auto& rec = zorvex::Card(0);
  EXPECT_EQ(rec.slaveDiMapMode, 1);
  EXPECT_EQ(rec.slaveDiMapCount, 2);
  Slot0(640, Bytes(8).Put<uint32_t>(0, 0xA0000002).Put<uint32_t>(4, 0x5));
  uint32_t w = 0;
  ASSERT_EQ(ECAT_GetSlaveDI_Directly(0, 7, &w), 0);
  EXPECT_EQ(w, 0xA0000002u);  // the first entry of kind 0
  ASSERT_EQ(ECAT_GetSlaveDIBit_Directly(0, 7, 33, &w), 0);
  EXPECT_EQ(w, 1u);
  ASSERT_EQ(ECAT_GetSlaveDIBit_Directly(0, 7, 0, &w), 0);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(ECAT_GetSlaveDO_Directly(0, 7, &w), -1140);  // no entry of kind 1
  EXPECT_EQ(ECAT_GetSlaveDI_Directly(0, 8, &w), -1140);

  // A refused map keeps the previous one.
  card_->SetResultForCode(429, -5);
  const uint16_t other[1] = {8}, outKind[1] = {1};
  EXPECT_EQ(ECAT_SetSlaveDIMap(0, 1, other, outKind), -5);
  ASSERT_EQ(ECAT_GetSlaveDI_Directly(0, 7, &w), 0);
  EXPECT_EQ(w, 0xA0000002u);
  EXPECT_EQ(rec.slaveDiMapCount, 2);
  card_->ClearFaults();

  // Too many entries: -1005, nothing sent; missing arrays: -1018.
  card_->ClearLog();
  std::vector<uint16_t> many(65, 1);
  EXPECT_EQ(ECAT_SetSlaveDIMap(0, 33, many.data(), many.data()), -1005);
  EXPECT_EQ(ECAT_SetSlaveDIMap_16bit(0, 65, many.data(), many.data(), many.data()), -1005);
  EXPECT_EQ(ECAT_SetSlaveDIMap(0, 1, nullptr, kinds), -1018);
  EXPECT_EQ(ECAT_SetSlaveDIMap_16bit(0, 1, slaves, nullptr, kinds), -1018);
  EXPECT_TRUE(card_->Log().empty());
  EXPECT_EQ(ECAT_SetSlaveDIMap(16, 0, nullptr, nullptr), -1201);
  EXPECT_EQ(ECAT_SetSlaveDIMap(1, 0, nullptr, nullptr), -1203);
}

TEST_F(DirectReaders, SixteenBitMapIsSentWholeAndReadInMapOrder) {
  const uint16_t slaves[3] = {1, 2, 3}, second[3] = {9, 9, 9}, kinds[3] = {0, 1, 0};
  ASSERT_EQ(ECAT_SetSlaveDIMap_16bit(0, 3, slaves, second, kinds), 0);
  auto sent = Last();
  EXPECT_EQ(sent.code, 478);
  EXPECT_EQ(sent.params, Bytes(388).Put<uint16_t>(0, 3).Put<uint16_t>(2, 1).Put<uint16_t>(4, 2).Put<uint16_t>(6, 3)
                             .Put<uint16_t>(130, 9).Put<uint16_t>(132, 9).Put<uint16_t>(134, 9)
                             .Put<uint16_t>(260, 1).v());
  auto map = cardsim::ring::Map(*card_);
  EXPECT_TRUE(map.narrow);
  EXPECT_EQ(map.second, (std::vector<uint16_t>{9, 9, 9}));
  Slot0(640, Bytes(8).Put<uint16_t>(0, 0x1111).Put<uint16_t>(2, 0x2222).Put<uint16_t>(4, 0x3333)
                     .Put<uint16_t>(6, 0x4444));
  uint16_t words[4] = {0, 0, 0, 0xBEEF};
  ASSERT_EQ(ECAT_GetSlaveDI_Directly_16bit(0, words), 0);
  EXPECT_EQ(std::vector<uint16_t>(words, words + 4), (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0xBEEF}));
}

TEST_F(DirectReaders, PublishedModelsReachTheReaders) {
  Map(3);
  ASSERT_EQ(ECAT_McSetAxisPPU(0, 1, 1000), 0);
  On(1);
  Direct();
  cardsim::slaves::AddSlave(*card_, 12, {});
  cardsim::slaves::AddSlave(*card_, 13, {});
  const uint16_t slaves[2] = {12, 13}, kinds[2] = {0, 1};
  ASSERT_EQ(ECAT_SetSlaveDIMap(0, 2, slaves, kinds), 0);
  cardsim::slaves::SetDigitalInputs(*card_, 12, 0x00C0FFEE);
  cardsim::slaves::SetDigitalOutputs(*card_, 13, 0x12);
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 1, 2.5, 10), 0);
  Advance(5000);
  // Nothing published yet: the ring holds zeros.
  uint32_t w = 1;
  ASSERT_EQ(ECAT_GetSlaveDI_Directly(0, 12, &w), 0);
  EXPECT_EQ(w, 0u);
  // Publishes in turn: the readers follow the ring index round.
  for (int i = 0; i < 5; ++i) cardsim::ring::Publish(*card_);
  ASSERT_EQ(ECAT_GetSlaveDI_Directly(0, 12, &w), 0);
  EXPECT_EQ(w, 0x00C0FFEEu);
  ASSERT_EQ(ECAT_GetSlaveDO_Directly(0, 13, &w), 0);
  EXPECT_EQ(w, 0x12u);
  double pos = 0;
  ASSERT_EQ(ECAT_McGetAxisActualPos_Directly(0, 1, &pos), 0);
  EXPECT_DOUBLE_EQ(pos, Axis(1).position);
  EXPECT_EQ(pos, 2.5);
  int32_t state = -1;
  ASSERT_EQ(ECAT_McGetAxisState_Directly(0, 1, &state), 0);
  EXPECT_EQ(state, Axis(1).state);
}

// Readers polling from other threads while the owner turns the direct mode
// on again, resends the slave map or closes and reopens the card: each read
// ends with a value, a gate or a closed card, and the gates they test
// before the semaphore are read safely against those writers.
TEST_F(DirectReaders, ReadersRaceTheModeTheMapAndAReopen) {
  Map(4);
  Direct();
  const uint16_t slaves[1] = {3}, kinds[1] = {0};
  ASSERT_EQ(ECAT_SetSlaveDIMap(0, 1, slaves, kinds), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  auto expected = [](int32_t r) { return r == 0 || r == -1140 || r == -1203 || r == -1104; };
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        double pos = 0;
        uint32_t w = 0;
        std::vector<int32_t> all(64, 0);
        if (!expected(ECAT_McGetAxisActualPos_Directly(0, 1, &pos))) ++odd;
        if (!expected(ECAT_McGetAxisState_Directly(0, 0xFFFF, all.data()))) ++odd;
        if (!expected(ECAT_GetSlaveDI_Directly(0, 3, &w))) ++odd;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ECAT_McEnable_Directly(0), 0);
    EXPECT_EQ(ECAT_SetSlaveDIMap(0, 1, slaves, kinds), 0);
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ECAT_CloseDevice(0), 0);
    EXPECT_EQ(ECAT_OpenDevice(0), 0);
    card_ = cardsim::CardAt(0);
    ECAT_SetDeviceCmdDataTimeOut(0, 1000);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd.load(), 0);
}

}  // namespace
