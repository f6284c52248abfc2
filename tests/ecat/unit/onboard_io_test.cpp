// The card's own digital I/O, encoders, compare triggers and emergency
// input, against the virtual card's register window and firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "card_driver/onboard_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "motion_fixture.h"
#include "zorvex/device_info.h"
#include "zorvex/onboard.h"

namespace {

using ecattest::Field;

// A card of the given firmware model opened as card 0.
class Onboard : public ::testing::Test {
 protected:
  // The machine description must be written before the device is opened. The model is the last
  // number of the firmware version. A failed ASSERT in here returns only from this helper, not
  // from the test that called it.
  void Open(const std::string& model = "301") {
    env_.WriteMachine("card bus=1 slot=0 switch=0 firmware=2.0.1.0.0.0." + model + "\n");
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    card_ = cardsim::CardAt(0);
    ASSERT_NE(card_, nullptr);
    card_->ClearLog();
  }
  // card_ is null when opening failed or the test closed the card itself, and then there is
  // nothing to close. Faults are cleared first, so one injected by a test doesn't disturb the
  // close.
  void TearDown() override {
    if (card_) {
      card_->ClearFaults();
      EXPECT_EQ(ECAT_CloseDevice(0), 0);
    }
  }
  // The firmware's view of a register word.
  uint32_t Reg(uint32_t offset) {
    // Offsets count bytes. memcpy reads the word without any assumption about the alignment or
    // type of the register memory.
    uint32_t v;
    std::memcpy(&v, card_->registers() + offset, 4);
    return v;
  }
  // Changes the register memory directly, without an ECAT_ call, to prepare bits that a call must
  // keep or replace.
  void SetReg(uint32_t offset, uint32_t v) { std::memcpy(card_->registers() + offset, &v, 4); }
  // Adds up the write counts of the words from one offset to the other, both included. WritesTo(0,
  // 1020) covers 256 words, or 1 KB, and an unchanged sum shows that a refused call wrote to none
  // of them.
  uint64_t WritesTo(uint32_t from, uint32_t to) {
    uint64_t n = 0;
    for (uint32_t o = from; o <= to; o += 4) n += card_->RegisterWrites(o);
    return n;
  }

  ecattest::MachineEnv env_;
  // Points to the simulated card and isn't deleted here. A test that closes the card and doesn't
  // reopen it must set this to null, or TearDown closes it a second time.
  cardsim::Card* card_ = nullptr;
};

TEST_F(Onboard, InputsAreReadInTheModelsWidth) {
  struct Case {
    const char* model;
    uint16_t inputs;
    uint32_t di;
  };
  // Model 301 has 13 inputs and model 701 has 8. So 0x2005 loses bit 13 and reads 0x0005, while on
  // the 701 0x0201 loses bit 9 and reads 0x0001.
  for (const Case& c : {Case{"301", 0x2005, 0x0005}, Case{"301", 0x1FFF, 0x1FFF}, Case{"701", 0x0201, 0x0001},
                        Case{"701", 0x01FF, 0x00FF}}) {
    SCOPED_TRACE(std::string(c.model) + " inputs " + std::to_string(c.inputs));
    Open(c.model);
    card_->SetInputs(c.inputs);
    uint32_t di = 0xDEAD;
    ASSERT_EQ(ECAT_GetDeviceDI(0, &di), 0);
    EXPECT_EQ(di, c.di);
    ASSERT_EQ(ECAT_CloseDevice(0), 0);
    // The card is already closed, so TearDown must not close it again after the last case.
    card_ = nullptr;
  }
}

TEST_F(Onboard, BitNumbersAreTakenModuloThirtyTwo) {
  Open();
  card_->SetInputs(0x0004);
  ASSERT_EQ(ECAT_SetDeviceDO(0, 0x0002), 0);
  struct Case {
    uint32_t bit;
    uint32_t input, output;
  };
  // Input bit 2 and output bit 1 are on. Bit 34 is 34 - 32 = 2 and bit 33 is 1, so they read like
  // those bits. Bit 20 lies beyond the inputs and outputs and reads 0.
  for (const Case& c : {Case{2, 1, 0}, Case{34, 1, 0}, Case{33, 0, 1}, Case{1, 0, 1}, Case{20, 0, 0}}) {
    SCOPED_TRACE(c.bit);
    // 7 is neither of the possible answers, so a call that writes nothing is noticed.
    uint32_t on = 7;
    ASSERT_EQ(ECAT_GetDeviceDIBit(0, c.bit, &on), 0);
    EXPECT_EQ(on, c.input);
    ASSERT_EQ(ECAT_GetDeviceDOBit(0, c.bit, &on), 0);
    EXPECT_EQ(on, c.output);
  }
  // A set bit of 32 or more is the bit modulo 32, as the readers read it.
  ASSERT_EQ(ECAT_SetDeviceDOBit(0, 32 + 5, 1), 0);
  // Bit 37 becomes bit 5, which adds 0x20 to the 0x02 set before.
  EXPECT_EQ(Reg(0) & 0xFFFF, 0x0022u);
}

TEST_F(Onboard, OutputWritesKeepTheInputHalfAndTheModelsWidth) {
  Open("301");
  card_->SetInputs(0x0005);
  // Word 0 holds the outputs in its low half and the inputs in its high half. An output write
  // rewrites the shared word, so the input half is remembered here and compared along with the
  // outputs.
  const uint32_t inputHalf = Reg(0) & 0xFFFF0000u;
  ASSERT_EQ(ECAT_SetDeviceDO(0, 0x00FF), 0);
  ASSERT_EQ(ECAT_SetDeviceDOBit(0, 3, 0), 0);
  // 0x00FF with bit 3 cleared is 0x00F7; the other outputs keep their values.
  EXPECT_EQ(Reg(0), inputHalf | 0x00F7u);
  uint32_t outputs = 0;
  ASSERT_EQ(ECAT_GetDeviceDO(0, &outputs), 0);
  EXPECT_EQ(outputs, 0x00F7u);
  // Bit 12 is the last of the 13 outputs of model 301, so it is still accepted.
  ASSERT_EQ(ECAT_SetDeviceDOBit(0, 12, 1), 0);
  EXPECT_EQ(Reg(0), inputHalf | 0x10F7u);
  ASSERT_EQ(ECAT_CloseDevice(0), 0);

  Open("701");
  ASSERT_EQ(ECAT_SetDeviceDO(0, 0x1FFF), 0);
  // The 701 has 8 outputs, so 0x1FFF is cut to 0x00FF before it reaches the register.
  EXPECT_EQ(Reg(0) & 0xFFFF, 0x00FFu);
  // A bit beyond the card's outputs changes nothing.
  ASSERT_EQ(ECAT_SetDeviceDOBit(0, 9, 1), 0);
  EXPECT_EQ(Reg(0) & 0xFFFF, 0x00FFu);
  // The output reader reads 13 bits whatever the model.
  SetReg(0, (Reg(0) & 0xFFFF0000u) | 0x1F0F);
  ASSERT_EQ(ECAT_GetDeviceDO(0, &outputs), 0);
  EXPECT_EQ(outputs, 0x1F0Fu);
}

TEST_F(Onboard, EncoderPropertiesAreBitFieldsOfTheirWord) {
  Open();
  struct Case {
    uint16_t channel;
    uint32_t offset;
  };
  for (const Case& c : {Case{0, 16}, Case{1, 24}}) {
    SCOPED_TRACE(c.channel);
    SetReg(c.offset, 0xFFFF00F8u);  // bits the properties do not own stay
    // The arguments are cut to their fields: 7 fits two bits as 3, and 3 fits one bit as 1. The
    // low byte becomes 0xF8 | 0x06 | 0x01 = 0xFF.
    ASSERT_EQ(ECAT_SetDeviceEncProperty(0, c.channel, 7, 3, 0xAB), 0);
    EXPECT_EQ(Reg(c.offset), 0xFFFFABFFu);  // A 3 (bits 1-2), B 1 (bit 0), C 0xAB (bits 8-15)
    uint8_t a = 0, b = 0, cc = 0;
    ASSERT_EQ(ECAT_GetDeviceEncProperty(0, c.channel, &a, &b, &cc), 0);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(cc, 0xAB);
    ASSERT_EQ(ECAT_SetDeviceEncProperty(0, c.channel, 1, 0, 0x12), 0);
    // The fields must be cleared before they are set, or the old bits would remain. The 1 goes to
    // bits 1-2 as 0x02, bit 0 becomes 0, and 0xF8 | 0x02 is 0xFA.
    EXPECT_EQ(Reg(c.offset), 0xFFFF12FAu);
  }
}

TEST_F(Onboard, EncoderCountsAreLatchedAndRestarted) {
  Open();
  card_->SetEncoderCount(0, 1234);
  card_->SetEncoderCount(1, 77);
  uint32_t count = 0;
  ASSERT_EQ(ECAT_GetDeviceEncCount(0, 0, &count), 0);
  EXPECT_EQ(count, 1234u);
  // The two count exports must give the same value for the same channel.
  ASSERT_EQ(ECAT_GetDeviceEnCount(0, 0, &count), 0);
  EXPECT_EQ(count, 1234u);
  ASSERT_EQ(ECAT_GetDeviceEnCount(0, 1, &count), 0);
  EXPECT_EQ(count, 77u);
  // The reset writes the property word back unchanged, which restarts the count.
  SetReg(24, 0x0000AB05u);
  // Read after SetReg, so the difference below belongs to the reset call alone.
  const uint64_t writes = card_->RegisterWrites(24);
  ASSERT_EQ(ECAT_ResetDeviceEncCount(0, 1), 0);
  EXPECT_EQ(card_->RegisterWrites(24), writes + 1);
  EXPECT_EQ(Reg(24), 0x0000AB05u);
  ASSERT_EQ(ECAT_GetDeviceEncCount(0, 1, &count), 0);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(ECAT_GetDeviceEncCount(0, 0, &count), 0);
  EXPECT_EQ(count, 1234u);  // the other channel keeps counting
}

TEST_F(Onboard, SingleCompareDataLeavesOneArmedNonContinuousCompare) {
  Open();
  // Channel 1 was continuous with an interval: the single compare replaces it all.
  ASSERT_EQ(ECAT_SetDeviceContCmpTrigData(0, 1, 50, 20, 9, 1), 0);
  EXPECT_EQ(Reg(12) & 2, 2u);
  EXPECT_EQ(Reg(56), 20u);
  SetReg(12, Reg(12) | 0x1);  // channel 0's mode is its own
  ASSERT_EQ(ECAT_SetDeviceCmpTrigData(0, 1, 1000), 0);
  EXPECT_EQ(Reg(52), 1000u);
  EXPECT_EQ(Reg(56), 0u);
  // The count word carries the armed bit on top of a count of 1.
  EXPECT_EQ(Reg(60), 0x80000001u);
  // Bit 1, the continuous mode of channel 1, is cleared, while bit 0 of channel 0 stays set. Both
  // channels share this word, so a call must change only its own bit.
  EXPECT_EQ(Reg(12) & 0x3, 0x1u);
  EXPECT_EQ(Reg(64) & 0x80000000u, 0x80000000u);
}

TEST_F(Onboard, CompareDataSequenceWritesEachWordOfItsChannel) {
  Open();
  struct Case {
    uint16_t channel;
    int32_t start, interval;
    uint32_t count;
    uint8_t continuous;
    uint32_t countWord, intervalWord, modeBits;
  };
  // Bit 31 of the count word arms the compare, so a count of 5 becomes 0x80000005. The interval
  // word is 0 for a single compare, as there is no second point to reach. The negative start shows
  // that the position is signed.
  const Case cases[] = {
      {0, -300, 20, 5, 1, 0x80000005u, 20, 0x1},
      {0, 7, 20, 0, 0, 0, 20, 0x0},            // count 0: the count word 0, not armed
      {1, 9, 44, 1, 1, 0x80000001u, 0, 0x2},   // count 1: no interval
      {1, 9, 44, 2, 0, 0x80000002u, 44, 0x0},
  };
  // Each channel has its own run of words from this base: the start, the interval at +4, the count
  // at +8 and the pulse setting with its enable bit at +12.
  const uint32_t base[2] = {32, 52};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " count " << c.count);
    const uint32_t b = base[c.channel];
    SetReg(b + 12, 0x00001234u);  // the pulse setting stays, only the enable bit changes
    // 0x1C is bits 2-4. Bits 0 and 1, the continuous modes of the two channels, start cleared.
    SetReg(12, 0x1C);             // the kind bits stay
    ASSERT_EQ(ECAT_SetDeviceContCmpTrigData(0, c.channel, c.start, c.interval, c.count, c.continuous), 0);
    EXPECT_EQ(static_cast<int32_t>(Reg(b)), c.start);
    EXPECT_EQ(Reg(b + 4), c.intervalWord);
    EXPECT_EQ(Reg(b + 8), c.countWord);
    // The enable bit is set in each case, even with count 0, where the count word itself stays
    // unarmed.
    EXPECT_EQ(Reg(b + 12), 0x80001234u);
    EXPECT_EQ(Reg(12), 0x1Cu | c.modeBits);
  }
}

// The count word holds 31 bits beside its armed bit: a larger count would
// reach the card as another count (0x80000001 as one compare) with the call
// answering success. It is refused and the armed compare stays as it was.
TEST_F(Onboard, ACompareCountBeyondThirtyOneBitsIsRefusedAndLeavesTheCompareArmed) {
  Open();
  // Arms a compare first, so the test can show that a refused call leaves its start, interval,
  // count, enable bit and mode in place.
  ASSERT_EQ(ECAT_SetDeviceContCmpTrigData(0, 0, 100, 10, 5, 1), 0);
  const uint64_t writes = WritesTo(0, 1020);
  for (uint32_t count : {0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(ECAT_SetDeviceContCmpTrigData(0, 0, 7, 3, count, 0), -1018);
  }
  // No register was written at all, so the count is checked before the first write of the
  // sequence. A refusal halfway through would leave a mix of the old and the new compare.
  EXPECT_EQ(WritesTo(0, 1020), writes);
  EXPECT_EQ(Reg(32), 100u);
  EXPECT_EQ(Reg(36), 10u);
  EXPECT_EQ(Reg(40), 0x80000005u);
  EXPECT_EQ(Reg(44) & 0x80000000u, 0x80000000u);
  EXPECT_EQ(Reg(12) & 1, 1u);
  // The largest count the word holds is taken.
  ASSERT_EQ(ECAT_SetDeviceContCmpTrigData(0, 0, 7, 3, 0x7FFFFFFFu, 0), 0);
  // 0x7FFFFFFF with the armed bit on top fills the word.
  EXPECT_EQ(Reg(40), 0xFFFFFFFFu);
}

TEST_F(Onboard, ComparePropertyAndKindReadBackAsWritten) {
  Open();
  struct Case {
    uint8_t kind;
    uint32_t bits;  // of word 12
    uint8_t readBack;
  };
  // Kinds 1, 2 and 3 each own one bit of word 12, in falling order: 0x10, 0x08, 0x04. Any other
  // value tried here clears the three bits and reads back as 0.
  for (const Case& c : {Case{1, 0x10, 1}, Case{2, 0x08, 2}, Case{3, 0x04, 3}, Case{0, 0, 0}, Case{4, 0, 0},
                        Case{255, 0, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    for (uint16_t ch : {0, 1}) {
      // 0x1F sets the three kind bits and both continuous modes. The call must leave one kind bit
      // at most, or the read-back would be ambiguous, and must keep the modes in bits 0-1.
      SetReg(12, 0x1F);  // another kind set before, both channels continuous
      ASSERT_EQ(ECAT_SetDeviceCmpTrigProperty(0, ch, 0x00345678u + ch, c.kind), 0);
      // The expected kind bits don't depend on the channel: both channels share one kind, and
      // setting it for one changes it for the other.
      EXPECT_EQ(Reg(12), 0x3u | c.bits);
      // The setting shares its word with the enable bit, so 0x00345678 is stored as 0x80345678.
      // The reader takes the top bit off again.
      EXPECT_EQ(Reg(ch == 0 ? 44 : 64), 0x80345678u + ch);
      uint32_t setting = 0;
      uint8_t kind = 99;
      ASSERT_EQ(ECAT_GetDeviceCmpTrigProperty(0, ch, &setting, &kind), 0);
      EXPECT_EQ(setting, 0x00345678u + ch);
      EXPECT_EQ(kind, c.readBack);
    }
  }
}

TEST_F(Onboard, ChannelAboveOneIsRefusedAndWritesNothing) {
  Open();
  uint32_t u32 = 0;
  uint8_t a = 0, b = 0, c = 0;
  // Only channels 0 and 1 exist. The calls use 2, the first channel too high, and one uses 65535,
  // the largest a uint16_t holds.
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"SetDeviceEncProperty", [&] { return ECAT_SetDeviceEncProperty(0, 2, 1, 1, 1); }},
      {"GetDeviceEncProperty", [&] { return ECAT_GetDeviceEncProperty(0, 2, &a, &b, &c); }},
      {"GetDeviceEncCount", [&] { return ECAT_GetDeviceEncCount(0, 2, &u32); }},
      {"GetDeviceEnCount", [&] { return ECAT_GetDeviceEnCount(0, 2, &u32); }},
      {"ResetDeviceEncCount", [&] { return ECAT_ResetDeviceEncCount(0, 2); }},
      {"SetDeviceCmpTrigProperty", [&] { return ECAT_SetDeviceCmpTrigProperty(0, 2, 1, 1); }},
      {"GetDeviceCmpTrigProperty", [&] { return ECAT_GetDeviceCmpTrigProperty(0, 2, &u32, &a); }},
      {"SetDeviceCmpTrigData", [&] { return ECAT_SetDeviceCmpTrigData(0, 2, 5); }},
      {"SetDeviceContCmpTrigData", [&] { return ECAT_SetDeviceContCmpTrigData(0, 65535, 1, 2, 3, 1); }},
  };
  // The baseline for the check after the loop, where a refused call must have written no register.
  const uint64_t writes = WritesTo(0, 1020);
  for (auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), -1104);
  }
  EXPECT_EQ(WritesTo(0, 1020), writes);
}

TEST_F(Onboard, EmergencySettingsTravelAtTheirPlaces) {
  Open();
  // Each value is different, so two fields that changed places would be noticed.
  ASSERT_EQ(ECAT_SetDeviceEmg(0, 0x11, 0x22, 0x33, 0x4455, 0x6677, 0x88), 0);
  auto log = card_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, 86);
  ASSERT_EQ(log[0].params.size(), 12u);
  EXPECT_EQ(Field<uint8_t>(log[0].params, 0), 0x11);
  // The fields sit at 0, 1, 2, 4, 6 and 9 of the 12 bytes. Bytes 3 and 8 carry no argument, so the
  // layout isn't simply the arguments packed one after another.
  EXPECT_EQ(Field<uint8_t>(log[0].params, 1), 0x22);
  EXPECT_EQ(Field<uint8_t>(log[0].params, 2), 0x33);
  EXPECT_EQ(Field<uint16_t>(log[0].params, 4), 0x4455);
  EXPECT_EQ(Field<uint16_t>(log[0].params, 6), 0x6677);
  EXPECT_EQ(Field<uint8_t>(log[0].params, 9), 0x88);
  auto stored = cardsim::onboard::EmergencySettings(*card_);
  EXPECT_EQ(stored.d, 0x4455);
  EXPECT_EQ(stored.f, 0x88);

  uint8_t a = 0, b = 0, c = 0, f = 0;
  uint16_t d = 0, e = 0;
  ASSERT_EQ(ECAT_GetDeviceEmg(0, &a, &b, &c, &d, &e, &f), 0);
  EXPECT_EQ(card_->Log().back().code, 87);
  EXPECT_TRUE(card_->Log().back().params.empty());
  EXPECT_EQ((std::vector<int>{a, b, c, d, e, f}), (std::vector<int>{0x11, 0x22, 0x33, 0x4455, 0x6677, 0x88}));

  // A refusal writes no output.
  card_->SetResultForCode(87, -5);
  a = 1;
  d = 2;
  // The outputs not asked for are null; the two given must keep the 1 and 2 set just before.
  EXPECT_EQ(ECAT_GetDeviceEmg(0, &a, nullptr, nullptr, &d, nullptr, nullptr), -5);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(d, 2);
}

TEST_F(Onboard, TheSoftwareSignalRaisesTheEmergencyStatus) {
  Open();
  uint8_t status = 9;
  ASSERT_EQ(ECAT_GetDeviceEmgStatus(0, &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(ECAT_SetDeviceEmgSoftSig(0), 0);
  ASSERT_EQ(ECAT_GetDeviceEmgStatus(0, &status), 0);
  EXPECT_EQ(status, 1);
  // The status is handed on as the whole byte, not reduced to 0 or 1.
  cardsim::onboard::SetEmergencyStatus(*card_, 0xA5);
  ASSERT_EQ(ECAT_GetDeviceEmgStatus(0, &status), 0);
  EXPECT_EQ(status, 0xA5);
  std::vector<int32_t> codes;
  for (auto& r : card_->Log()) {
    codes.push_back(r.code);
    EXPECT_TRUE(r.params.empty());
  }
  // Three status reads (88) and one software signal (89), in call order. Setting the status
  // through the simulator sends no command, so it leaves no entry.
  EXPECT_EQ(codes, (std::vector<int32_t>{88, 89, 88, 88}));
}

// Every export of the card's own I/O and information checks the card number
// and that the card is open before it touches anything.
TEST_F(Onboard, EveryExportChecksTheCardFirst) {
  Open();
  uint32_t u32 = 0, serial[2] = {};
  uint16_t u16 = 0;
  uint8_t u8 = 0;
  double time = 0;
  char text[255];
  // Two of the calls pass channel 2, which on an open card gives -1104. Here they must still
  // answer with the card's error, so the card is checked before the channel.
  const std::vector<std::pair<const char*, std::function<int32_t(uint16_t)>>> calls = {
      {"GetDeviceDI", [&](uint16_t n) { return ECAT_GetDeviceDI(n, &u32); }},
      {"GetDeviceDIBit", [&](uint16_t n) { return ECAT_GetDeviceDIBit(n, 1, &u32); }},
      {"GetDeviceDO", [&](uint16_t n) { return ECAT_GetDeviceDO(n, &u32); }},
      {"GetDeviceDOBit", [&](uint16_t n) { return ECAT_GetDeviceDOBit(n, 1, &u32); }},
      {"SetDeviceDO", [&](uint16_t n) { return ECAT_SetDeviceDO(n, 1); }},
      {"SetDeviceDOBit", [&](uint16_t n) { return ECAT_SetDeviceDOBit(n, 1, 1); }},
      {"SetDeviceEncProperty", [&](uint16_t n) { return ECAT_SetDeviceEncProperty(n, 2, 1, 1, 1); }},
      {"GetDeviceEncProperty", [&](uint16_t n) { return ECAT_GetDeviceEncProperty(n, 0, &u8, &u8, &u8); }},
      {"GetDeviceEncCount", [&](uint16_t n) { return ECAT_GetDeviceEncCount(n, 0, &u32); }},
      {"GetDeviceEnCount", [&](uint16_t n) { return ECAT_GetDeviceEnCount(n, 0, &u32); }},
      {"ResetDeviceEncCount", [&](uint16_t n) { return ECAT_ResetDeviceEncCount(n, 0); }},
      {"SetDeviceCmpTrigProperty", [&](uint16_t n) { return ECAT_SetDeviceCmpTrigProperty(n, 0, 1, 1); }},
      {"GetDeviceCmpTrigProperty", [&](uint16_t n) { return ECAT_GetDeviceCmpTrigProperty(n, 0, &u32, &u8); }},
      {"SetDeviceCmpTrigData", [&](uint16_t n) { return ECAT_SetDeviceCmpTrigData(n, 2, 5); }},
      {"SetDeviceContCmpTrigData", [&](uint16_t n) { return ECAT_SetDeviceContCmpTrigData(n, 0, 1, 2, 3, 1); }},
      {"SetDeviceEmg", [&](uint16_t n) { return ECAT_SetDeviceEmg(n, 1, 2, 3, 4, 5, 6); }},
      {"GetDeviceEmg", [&](uint16_t n) { return ECAT_GetDeviceEmg(n, &u8, &u8, &u8, &u16, &u16, &u8); }},
      {"GetDeviceEmgStatus", [&](uint16_t n) { return ECAT_GetDeviceEmgStatus(n, &u8); }},
      {"SetDeviceEmgSoftSig", [&](uint16_t n) { return ECAT_SetDeviceEmgSoftSig(n); }},
      {"SetDeviceMPG", [&](uint16_t n) { return ECAT_SetDeviceMPG(n, 1, nullptr, 9); }},
      {"GetDeviceMPG", [&](uint16_t n) { return ECAT_GetDeviceMPG(n, &u8, nullptr, &u16); }},
      {"GetFirmwareVersion", [&](uint16_t n) { return ECAT_GetFirmwareVersion(n, text, &u16); }},
      {"GetDeviceSerialNo", [&](uint16_t n) { return ECAT_GetDeviceSerialNo(n, serial); }},
      {"GetProcessTime", [&](uint16_t n) { return ECAT_GetProcessTime(n, &time); }},
      {"SetHeartBeat", [&](uint16_t n) { return ECAT_SetHeartBeat(n, 1); }},
      {"SetHeartBeatStatus", [&](uint16_t n) { return ECAT_SetHeartBeatStatus(n, 1); }},
      {"GetDeviceCardID", [&](uint16_t n) { return ECAT_GetDeviceCardID(n, &u8); }},
  };
  const uint64_t writes = WritesTo(0, 1020);
  for (auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(16), -1201);
    // Card 5 has a valid number but was never opened, unlike 16, which is refused for the number
    // itself.
    EXPECT_EQ(call(5), -1203);
  }
  // Card 0 is open the whole time. Its unchanged write count and empty log show that a call for a
  // wrong card number doesn't reach it.
  EXPECT_EQ(WritesTo(0, 1020), writes);
  EXPECT_TRUE(card_->Log().empty());
}

}  // namespace
