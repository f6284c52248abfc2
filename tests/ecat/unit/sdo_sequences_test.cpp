// Settings saves through SDO sequences and the Lurec470 analog-input
// module, against the virtual card's slaves.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "card_driver/slave_io_sim.h"
#include "card_driver/slave_sim.h"
#include "card_record.h"
#include "maker_constants.h"
#include "motion_fixture.h"
#include "slave_sdo_sequences.h"
#include "zorvex/sdo_pdo.h"
#include "zorvex/slave_io.h"
#include "zorvex/slave_services.h"

namespace {

using ecattest::Field;
using ecattest::MotionCard;
namespace slaves = cardsim::slaves;

// A static inside a function, so that the lambda given to SetSaveSleep reaches it without a
// capture. All tests of this file share it, which is why SetUp empties it.
std::vector<uint32_t>& Slept() {
  static std::vector<uint32_t> ms;
  return ms;
}

// One SDO step as the firmware saw it: code (6 read, 7 write), index, subindex, size, value.
using Step = std::tuple<int32_t, uint16_t, uint8_t, uint16_t, uint32_t>;
Step W(uint16_t index, uint8_t sub, uint16_t size, uint32_t value) { return {7, index, sub, size, value}; }
// The value is 0 because Steps() reports 0 for reads, so whole tuples can be compared.
Step R(uint16_t index, uint8_t sub, uint16_t size) { return {6, index, sub, size, 0}; }

// Add() puts a slave with a chosen identity on the card, the test calls a save export, and Codes()
// or Steps() turn the command log into lists that can be compared in order. The waits of a save
// are recorded in Slept() instead of being slept, so a test can check a wait of seconds without
// spending it.
class Sequences : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    Slept().clear();
    zorvex::SetSaveSleep([](uint32_t ms) { Slept().push_back(ms); });
  }
  void TearDown() override {
    // The hook is not tied to a card, so it is taken out here or the recording would go on in
    // later tests.
    zorvex::SetSaveSleep(nullptr);
    MotionCard::TearDown();
  }
  // Each call starts slave 2 afresh, its count of saves included, so the loops over products can
  // expect the same numbers on every pass.
  void Add(uint32_t vendor, uint32_t product, uint16_t position = 1) {
    slaves::Identity id;
    id.vendor = vendor;
    id.product = product;
    id.position = position;
    slaves::AddSlave(*card_, 2, id);
    card_->ClearLog();
  }
  std::vector<int32_t> Codes() {
    std::vector<int32_t> out;
    for (auto& r : card_->Log()) out.push_back(r.code);
    return out;
  }
  std::vector<Step> Steps() {
    std::vector<Step> out;
    for (auto& r : card_->Log()) {
      if (r.code != 6 && r.code != 7) continue;
      // A read's block is only 8 bytes long, so there is no value at byte 8 to fetch. Other
      // commands, such as the identity query, are left out of the list.
      out.emplace_back(r.code, Field<uint16_t>(r.params, 2), Field<uint8_t>(r.params, 4), Field<uint16_t>(r.params, 6),
                       r.code == 7 ? Field<uint32_t>(r.params, 8) : 0);
    }
    return out;
  }
};

// As the saves below use it: subindex 1 takes the unlock word, 4 starts the settings save, 5 gives
// its status, 7 starts the save of the compare table, and 3 is set to 0 at the end.
constexpr uint16_t kStore = 0xF008;

TEST_F(Sequences, AnUnknownVendorOrProductIsRefusedAfterTheIdentityOnly) {
  Add(0x1234, 0x00209153);
  EXPECT_EQ(ECAT_SaveSlaveEEPROM(0, 2), -1028);
  // Code 3 is the identity query. No SDO follows it, so nothing is written to a module that is not
  // recognised; vendor and product must both be known.
  EXPECT_EQ(Codes(), std::vector<int32_t>{3});
  Add(maker::MakerVendorId, 0x1111);
  EXPECT_EQ(ECAT_SaveSlaveEEPROM(0, 2), -1028);
  EXPECT_EQ(Codes(), std::vector<int32_t>{3});
  // No slave: the identity's failure.
  card_->ClearLog();
  EXPECT_EQ(ECAT_SaveSlaveEEPROM(0, 9), slaves::kNoSlave);
}

TEST_F(Sequences, AProfileDriveStoresItsParametersBySignature) {
  Add(0x0000066F, 0x1);
  ASSERT_EQ(ECAT_SaveSlaveEEPROM(0, 2), 0);
  EXPECT_EQ(Steps(), (std::vector<Step>{W(0x6040, 0, 2, 128), W(0x1010, 1, 4, 0x65766173)}));
  // Data that cannot be stored in the drive's present state.
  slaves::RefuseObject(*card_, 2, 0x1010, 1, 0x08000022);
  EXPECT_EQ(ECAT_SaveSlaveEEPROM(0, 2), -1039);
  // Only abort 0x08000022 is turned into -1039; any other, like this one, stays the plain refusal.
  slaves::RefuseObject(*card_, 2, 0x1010, 1, 0x08000020);
  EXPECT_EQ(ECAT_SaveSlaveEEPROM(0, 2), slaves::kSdoRefused);
}

TEST_F(Sequences, TheMakersModulesSaveThroughTheirUnlockedStore) {
  for (uint32_t product : maker::HomeLogicPerAxisProducts) {
    SCOPED_TRACE(product);
    Add(maker::MakerVendorId, product);
    ASSERT_EQ(ECAT_SaveSlaveEEPROM(0, 2), 0);
    // The order matters: the store stays locked until the unlock word is written, and the save
    // starts when subindex 4 goes from 0 to 1. The status is read before and after subindex 3 is
    // set to 0.
    const std::vector<Step> whole{W(kStore, 1, 4, maker::SaveUnlockWord),
                                  W(kStore, 4, 1, 0),
                                  W(kStore, 4, 1, 1),
                                  R(kStore, 4, 1),
                                  R(kStore, 4, 1),
                                  R(kStore, 5, 1),
                                  W(kStore, 3, 1, 0),
                                  R(kStore, 5, 1)};
    EXPECT_EQ(Steps(), whole);
    // Subindex 4 is written twice, but only the 1 counts as a save.
    EXPECT_EQ(slaves::Saves(*card_, 2), 1u);
    EXPECT_TRUE(Slept().empty());
  }
  // A save the slave does not answer: 2 s, then the same reads.
  slaves::SetSlowSave(*card_, 2, true);
  card_->ClearLog();
  ASSERT_EQ(ECAT_SaveSlaveEEPROM(0, 2), 0);
  EXPECT_EQ(Slept(), std::vector<uint32_t>{2000});
  // Again eight steps and one more save: the start that got no answer is not sent a second time.
  EXPECT_EQ(Steps().size(), 8u);
  EXPECT_EQ(slaves::Saves(*card_, 2), 2u);
  // Not confirmed: the status stays set.
  slaves::SetSlowSave(*card_, 2, false);
  slaves::SetObject(*card_, 2, kStore, 5, 1);
  card_->ClearLog();
  EXPECT_EQ(ECAT_SaveSlaveEEPROM(0, 2), -1048);
  EXPECT_EQ(Steps().back(), R(kStore, 5, 1));
  // Six of the eight steps: the first status read gives 1, so the sequence ends there and subindex
  // 3 is not written.
  EXPECT_EQ(Steps().size(), 6u);
  // The store refuses to save in its state.
  slaves::RefuseObject(*card_, 2, kStore, 4, 0x08000022);
  EXPECT_EQ(ECAT_SaveSlaveEEPROM(0, 2), -1039);
}

TEST_F(Sequences, TheMakersDrivesSaveThroughTheirOwnObject) {
  for (uint32_t product : maker::HomeLogicSharedObjectProducts) {
    SCOPED_TRACE(product);
    Add(maker::MakerVendorId, product);
    ASSERT_EQ(ECAT_SaveSlaveEEPROM(0, 2), 0);
    EXPECT_EQ(Steps(), (std::vector<Step>{W(0x6040, 0, 2, 128), W(0x5000, 2, 4, 0), W(0x5000, 1, 4, 1),
                                          W(0x5000, 1, 4, 1), R(0x5001, 1, 4)}));
    // Anything left in this status object after the save, here 3, means not confirmed. The drive
    // has answered each write, so the error comes from this read alone.
    slaves::SetObject(*card_, 2, 0x5001, 1, 3);
    EXPECT_EQ(ECAT_SaveSlaveEEPROM(0, 2), -1048);
  }
}

TEST_F(Sequences, TheArrayCompareTableIsSavedAndConfirmedAfterASlowSave) {
  Add(maker::MakerVendorId, 0x00209153);
  ASSERT_EQ(ECAT_SetSlaveSaveArrCmpData(0, 2), 0);
  // When the slave answers in time, three steps are enough and nothing is read back. The slow case
  // below waits 10 s, reads subindex 7 twice and then sets subindex 3 to 0.
  EXPECT_EQ(Steps(), (std::vector<Step>{W(kStore, 1, 4, maker::SaveUnlockWord), W(kStore, 7, 1, 0), W(kStore, 7, 1, 1)}));
  EXPECT_EQ(slaves::Saves(*card_, 2), 1u);

  slaves::SetSlowSave(*card_, 2, true);
  card_->ClearLog();
  ASSERT_EQ(ECAT_SetSlaveSaveArrCmpData(0, 2), 0);
  EXPECT_EQ(Slept(), std::vector<uint32_t>{10000});
  EXPECT_EQ(Steps(), (std::vector<Step>{W(kStore, 1, 4, maker::SaveUnlockWord), W(kStore, 7, 1, 0), W(kStore, 7, 1, 1),
                                        R(kStore, 7, 1), R(kStore, 7, 1), W(kStore, 3, 1, 0)}));

  // The slave's own lock: no save without the unlock word.
  slaves::SetObject(*card_, 2, kStore, 1, 0);
  uint32_t abort = 0;
  EXPECT_EQ(ECAT_SetSlaveSdoObject(0, 2, kStore, 7, 1, 1, &abort), slaves::kSdoRefused);
  EXPECT_EQ(abort, slaves::kAbortSaveLocked);
  EXPECT_EQ(slaves::Saves(*card_, 2), 2u);
}

// Module() sets the two objects the exports depend on, the revision in 0x1018:3 and the range in
// 0x8010:25. Readings do not come from objects but from the slave's input image, which Input()
// fills. The slave's position picks the row of the card's scale table, so the default position 3
// uses row 3.
class Lurec : public Sequences {
 protected:
  void Module(uint32_t revision, uint16_t position = 3) {
    Add(0x1234, 0x470, position);
    slaves::SetObject(*card_, 2, 0x1018, 3, revision);
    slaves::SetObject(*card_, 2, 0x8010, 25, 0);
    card_->ClearLog();
  }
  // The word at offset 4 has the reading in its upper two bytes, low byte first. 0x12 and 0x34
  // fill the lower half and must not show up in a result.
  void Input(uint8_t lo, uint8_t hi) { slaves::SetTxPdo(*card_, 2, 4, {0x12, 0x34, lo, hi}); }
  double Volts() {
    // No test expects -99, so a call that leaves the output alone is noticed.
    double v = -99;
    EXPECT_EQ(ECAT_Get_Lurec470_AiVoltData(0, 2, 1, &v), 0);
    return v;
  }
};

TEST_F(Lurec, TheRangeIsWrittenBySdoAndScalesTheReadings) {
  Module(0x00100001);
  uint32_t abort = 0;
  ASSERT_EQ(ECAT_Set_Lurec470_AiProperty(0, 2, 1, 2, &abort), 0);
  EXPECT_EQ(Steps(), (std::vector<Step>{R(0x1018, 3, 4), W(0x8010, 25, 4, 2)}));
  EXPECT_EQ(zorvex::Card(0).aiScaleTable[3].rangeCode, 2);
  Input(0xFF, 0x7F);
  // 0x7FFF is 32767 and must give the full 0.3 V. The tolerance is tight enough to tell a division
  // by 32767 from one by 32768, which would be about 0.00001 V off.
  EXPECT_NEAR(Volts(), 0.3, 1e-12);

  // Another revision: its own table, range 10 keeps the scale, 0 reads 0 V.
  Module(0x00200000);
  ASSERT_EQ(ECAT_Set_Lurec470_AiProperty(0, 2, 1, 3, &abort), 0);
  Input(0xFF, 0x7F);
  EXPECT_NEAR(Volts(), 1.25, 1e-12);
  ASSERT_EQ(ECAT_Set_Lurec470_AiProperty(0, 2, 1, 10, &abort), 0);
  EXPECT_NEAR(Volts(), 1.25, 1e-12);
  ASSERT_EQ(ECAT_Set_Lurec470_AiProperty(0, 2, 1, 0, &abort), 0);
  EXPECT_EQ(Volts(), 0.0);

  // Read back from the module: the code it holds sets the row.
  slaves::SetObject(*card_, 2, 0x8010, 25, 4);
  uint8_t range = 0;
  ASSERT_EQ(ECAT_Get_Lurec470_AiProperty(0, 2, 1, &range, &abort), 0);
  EXPECT_EQ(range, 4);
  EXPECT_NEAR(Volts(), 0.625, 1e-12);
  // A code beyond the tables leaves the scale.
  slaves::SetObject(*card_, 2, 0x8010, 25, 0x10C);
  ASSERT_EQ(ECAT_Get_Lurec470_AiProperty(0, 2, 1, &range, &abort), 0);
  // The module holds 0x10C, but the output is one byte, so the caller sees 0x0C.
  EXPECT_EQ(range, 0x0C);
  EXPECT_NEAR(Volts(), 0.625, 1e-12);

  card_->ClearLog();
  // 10 is the highest range accepted; 11 is refused before even the revision is read.
  EXPECT_EQ(ECAT_Set_Lurec470_AiProperty(0, 2, 1, 11, &abort), -1017);
  EXPECT_TRUE(card_->Log().empty());
  // A refused object: the card's result and the abort code.
  slaves::RefuseObject(*card_, 2, 0x8010, 25, 0x06010002);
  EXPECT_EQ(ECAT_Set_Lurec470_AiProperty(0, 2, 1, 2, &abort), slaves::kSdoRefused);
  EXPECT_EQ(abort, 0x06010002u);
}

TEST_F(Lurec, RawReadingsAreTheUpperHalfOfTheInputWord) {
  Module(0x00100001);
  Input(0x00, 0x80);
  int16_t raw = 0;
  ASSERT_EQ(ECAT_Get_Lurec470_AiRawData(0, 2, 1, &raw), 0);
  EXPECT_EQ(raw, -32768);
  EXPECT_EQ(Last().code, 12);
  EXPECT_EQ(Last().params, ecattest::Bytes(8).Put<uint16_t>(0, 2).Put<uint16_t>(2, 4).Put<uint16_t>(4, 4).v());
  // Input not ready yet.
  card_->SetResultForCode(12, -1022);
  // Both input read commands are made to fail, so the test holds whichever of the two a reading
  // uses. The card's -1022 reaches the caller as -1029.
  card_->SetResultForCode(458, -1022);
  raw = 5;
  double volts = 5;
  EXPECT_EQ(ECAT_Get_Lurec470_AiRawData(0, 2, 1, &raw), -1029);
  EXPECT_EQ(ECAT_Get_Lurec470_AiVoltData(0, 2, 1, &volts), -1029);
  EXPECT_EQ(raw, 5);
  EXPECT_EQ(volts, 5);
}

TEST_F(Lurec, APositionBeyondTheScaleTableIsRefused) {
  Module(0x00100001, 512);
  uint32_t abort = 0;
  // A copy taken before the calls. Position 512 must be refused, not moved to the last row, so row
  // 511 has to keep its range code.
  const zorvex::AiScaleRow before = zorvex::Card(0).aiScaleTable[511];
  EXPECT_EQ(ECAT_Set_Lurec470_AiProperty(0, 2, 1, 2, &abort), -1017);
  uint8_t range = 0;
  EXPECT_EQ(ECAT_Get_Lurec470_AiProperty(0, 2, 1, &range, &abort), -1017);
  double volts = 7;
  EXPECT_EQ(ECAT_Get_Lurec470_AiVoltData(0, 2, 1, &volts), -1017);
  EXPECT_EQ(volts, 7);
  EXPECT_EQ(zorvex::Card(0).aiScaleTable[511].rangeCode, before.rangeCode);
}

}  // namespace
