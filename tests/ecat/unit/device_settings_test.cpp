// Card-wide settings, the debug text and the register window operations
// against the virtual card's firmware and registers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "card_driver/device_sim.h"
#include "card_driver/slave_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/device_settings.h"
#include "zorvex/network.h"

namespace {

using ecattest::Field;

// Byte offsets, inside the register window, of the property words of compare 0 and compare 1. In
// each word bit 31 is the enable bit.
constexpr uint32_t kCompareProperty0 = 44;
constexpr uint32_t kCompareProperty1 = 64;

// Adds direct access to the card's register memory, so a test can prepare a word or check what a
// call left there without relying on the register calls under test.
class DeviceSettings : public ecattest::MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    // Drops whatever the base set-up sent, so the log holds just the test's own commands.
    card_->ClearLog();
  }
  // Takes a byte offset, as the register calls do; memcpy reads the word without any demand on the
  // pointer's type or alignment.
  uint32_t Reg(uint32_t offset) {
    uint32_t w;
    std::memcpy(&w, card_->registers() + offset, 4);
    return w;
  }
  void SetReg(uint32_t offset, uint32_t w) { std::memcpy(card_->registers() + offset, &w, 4); }
};

// Each setter's block: its code, its length, the value's place and width.
TEST_F(DeviceSettings, EachSetterSendsItsValueWhereItsBlockHoldsIt) {
  // One setter call with the command it must produce: `at` and `width` are in bytes and mark where
  // the value sits in a parameter block of `length` bytes.
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t code;
    size_t length;
    size_t at;
    size_t width;
    uint32_t sent;
  };
  // The slave count is sent as a flag: 5 and -1 both go out as 1, and 0 as 0. The row with 0 must
  // stay the last of the three, because the settings checked after the loop expect the flag to end
  // at 0.
  const Case cases[] = {
      {"pellar", [] { return ECAT_McSetPellarVir(0, 0xBEEF); }, 395, 4, 0, 2, 0xBEEF},
      {"ignore wc", [] { return ECAT_SetDeviceIgnoreWC(0, 0xA5); }, 401, 52, 0, 1, 0xA5},
      {"igh", [] { return ECAT_SetIghVir(0, 0x1234); }, 403, 4, 0, 2, 0x1234},
      {"stepper", [] { return ECAT_SetStepperCompact(0, 0x4321); }, 413, 40, 4, 2, 0x4321},
      {"polling", [] { return ECAT_SetPollingTime(0, 0xDEADBEEF); }, 469, 56, 16, 4, 0xDEADBEEF},
      {"alias", [] { return ECAT_SetAliasSource(0, 7); }, 470, 56, 16, 4, 7},
      {"slave count 5", [] { return ECAT_SetCheckSlaveCnt(0, 5); }, 509, 56, 16, 4, 1},
      {"slave count -1", [] { return ECAT_SetCheckSlaveCnt(0, -1); }, 509, 56, 16, 4, 1},
      {"slave count 0", [] { return ECAT_SetCheckSlaveCnt(0, 0); }, 509, 56, 16, 4, 0},
      {"op requirement", [] { return ECAT_CheckOP_Requirement(0, 0x0F0F); }, 510, 56, 10, 2, 0x0F0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.call(), 0);
    cardsim::CommandRecord rec = Last();
    EXPECT_EQ(rec.code, c.code);
    // Must stop the test on a mismatch, since the copy below reads at a fixed place in the block.
    ASSERT_EQ(rec.params.size(), c.length);
    // Starts at zero because a narrow value fills just the low bytes: the two bytes of 0xBEEF then
    // compare as 0x0000BEEF.
    uint32_t sent = 0;
    std::memcpy(&sent, rec.params.data() + c.at, c.width);
    EXPECT_EQ(sent, c.sent);
  }
  // The rows above prove the block's layout; this proves that the simulated firmware took each
  // value from the same place.
  cardsim::device::Settings s = cardsim::device::SettingsOf(*card_);
  EXPECT_EQ(s.pellarVir, 0xBEEF);
  EXPECT_EQ(s.ignoreWc, 0xA5);
  EXPECT_EQ(s.ighVir, 0x1234);
  EXPECT_EQ(s.stepperCompact, 0x4321);
  EXPECT_EQ(s.pollingTime, 0xDEADBEEFu);
  EXPECT_EQ(s.aliasSource, 7u);
  EXPECT_EQ(s.checkSlaveCnt, 0u);
  EXPECT_EQ(s.opRequirement, 0x0F0F);

  // Carries no value to compare, so the card's count of calls shows that it arrived.
  ASSERT_EQ(ECAT_DebugLevel(0), 0);
  EXPECT_EQ(Last().code, 483);
  EXPECT_EQ(cardsim::device::SettingsOf(*card_).debugLevelCalls, 1u);
}

// The four settings get different values, so a reader that fetched a neighbour's setting would be
// noticed.
TEST_F(DeviceSettings, ReadersAnswerWhatWasSetAndNothingOnARefusal) {
  ASSERT_EQ(ECAT_McSetPellarVir(0, 3), 0);
  ASSERT_EQ(ECAT_SetDeviceIgnoreWC(0, 1), 0);
  ASSERT_EQ(ECAT_SetIghVir(0, 9), 0);
  ASSERT_EQ(ECAT_SetStepperCompact(0, 0x2222), 0);
  uint16_t pellar = 0, igh = 0, stepper = 0;
  uint8_t ignore = 0;
  EXPECT_EQ(ECAT_McGetPellarVir(0, &pellar), 0);
  EXPECT_EQ(pellar, 3);
  EXPECT_EQ(ECAT_GetDeviceIgnoreWC(0, &ignore), 0);
  EXPECT_EQ(ignore, 1);
  EXPECT_EQ(ECAT_GetIghVir(0, &igh), 0);
  EXPECT_EQ(igh, 9);
  // The stepper mode's reader sends a block of one word and finds the value at +0.
  EXPECT_EQ(ECAT_GetStepperCompact(0, &stepper), 0);
  EXPECT_EQ(stepper, 0x2222);
  EXPECT_EQ(Last().params.size(), 4u);

  card_->SetResultForCode(404, -5);
  igh = 77;
  EXPECT_EQ(ECAT_GetIghVir(0, &igh), -5);
  EXPECT_EQ(igh, 77);
  // A null output does not hide the card's refusal: the caller still gets -5.
  EXPECT_EQ(ECAT_GetIghVir(0, nullptr), -5);
}

TEST_F(DeviceSettings, TheFileTransferStateIsTheLastUploadsResult) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  cardsim::slaves::SetFoeResult(*card_, -17);
  EXPECT_EQ(ECAT_UploadFOE(0, 1, 0, data, sizeof(data), 2), -17);
  uint16_t state = 0;
  ASSERT_EQ(ECAT_GetFoEState(0, &state), 0);
  // The state is an unsigned 16-bit word, so -17 is read back as 65519 (0xFFEF).
  EXPECT_EQ(state, static_cast<uint16_t>(-17));
  EXPECT_EQ(Last().code, 444);
  EXPECT_TRUE(Last().params.empty());

  // A later successful upload replaces the failure, so the state does not stick at the first
  // error.
  cardsim::slaves::SetFoeResult(*card_, 0);
  EXPECT_EQ(ECAT_UploadFOE(0, 1, 0, data, sizeof(data), 2), 0);
  ASSERT_EQ(ECAT_GetFoEState(0, &state), 0);
  EXPECT_EQ(state, 0);
}

TEST_F(DeviceSettings, TheDebugTextIsCopiedWhateverTheCardAnswers) {
  cardsim::device::SetDebugText(*card_, "slave 3 lost its link");
  // Larger than the 256 bytes the call fills, so the 'x' at index 256 reveals an overrun.
  std::vector<char> text(300, 'x');
  ASSERT_EQ(ECAT_GetDebugMsg(0, text.data()), 0);
  EXPECT_STREQ(text.data(), "slave 3 lost its link");
  // The text has 21 characters; bytes 21 to 255 must be zero, which shows that the whole 256-byte
  // area is overwritten and not just the string.
  for (size_t i = std::strlen("slave 3 lost its link"); i < 256; ++i) ASSERT_EQ(text[i], 0) << i;
  EXPECT_EQ(text[256], 'x');  // the caller's buffer holds 256 bytes

  {
    // The refusal comes with a full reply that has no terminating zero, so the result is compared
    // byte by byte and not as a string.
    ecattest::ScriptedCommand refuse(347, [](cardsim::CommandCall& call) {
      std::memset(call.reply, 'r', 256);
      call.replyBytes = 256;
      return -3;
    });
    text.assign(300, 'x');
    EXPECT_EQ(ECAT_GetDebugMsg(0, text.data()), -3);
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(text[i], 'r') << i;
    EXPECT_EQ(text[256], 'x');
    EXPECT_EQ(ECAT_GetDebugMsg(0, nullptr), -3);
  }

  // A card that never answers gives the time-out and leaves the buffer alone.
  card_->SetNeverClearBusy(true);
  text.assign(300, 'x');
  EXPECT_EQ(ECAT_GetDebugMsg(0, text.data()), -1206);
  EXPECT_EQ(text[0], 'x');
}

TEST_F(DeviceSettings, TheFpgaVersionIsTheUpperHalfOfWordFourWhichHostWritesCannotChange) {
  card_->SetIdWord(0x0123FFFCu);
  uint16_t version = 0;
  ASSERT_EQ(ECAT_GetDeviceXilinxVer(0, &version), 0);
  EXPECT_EQ(version, 0x0123);
  // The write reports success although the word keeps its value, so a result of 0 is no proof that
  // a register changed.
  EXPECT_EQ(ECAT_SetDeviceBar0(0, 4, 0), 0);
  EXPECT_EQ(Reg(4), 0x0123FFFCu);
  ASSERT_EQ(ECAT_GetDeviceXilinxVer(0, &version), 0);
  EXPECT_EQ(version, 0x0123);
  EXPECT_EQ(ECAT_GetDeviceXilinxVer(0, nullptr), 0);
}

TEST_F(DeviceSettings, RawWordsStayInsideTheRegisterWindow) {
  ASSERT_EQ(ECAT_SetDeviceBar0(0, 12, 0x55), 0);
  EXPECT_EQ(Reg(12), 0x55u);
  uint32_t value = 0;
  ASSERT_EQ(ECAT_GetDeviceBar0(0, 12, &value), 0);
  EXPECT_EQ(value, 0x55u);
  // 4092 is the last whole word of the 4096-byte window.
  SetReg(4092, 0xCAFEF00D);
  ASSERT_EQ(ECAT_GetDeviceBar0(0, 4092, &value), 0);
  EXPECT_EQ(value, 0xCAFEF00Du);

  // The first offset past the end, two that are not multiples of 4, one where adding 4 wraps round
  // to 0, and one that would be negative as a signed number.
  for (uint32_t offset : {4096u, 6u, 4094u, 0xFFFFFFFCu, 0x80000000u}) {
    SCOPED_TRACE(offset);
    value = 0x77;
    EXPECT_EQ(ECAT_GetDeviceBar0(0, offset, &value), -1017);
    EXPECT_EQ(value, 0x77u);
    // Rounding down gives the word a misplaced write would hit: 6 falls in word 4, 4094 in word
    // 4092.
    const uint64_t writes = card_->RegisterWrites(offset & ~3u);
    EXPECT_EQ(ECAT_SetDeviceBar0(0, offset, 0x99), -1017);
    EXPECT_EQ(card_->RegisterWrites(offset & ~3u), writes);
  }
  EXPECT_EQ(Reg(4), ~0u);  // the ID switch word (switch 0, version 0xFFFF) as it was
}

TEST_F(DeviceSettings, DisablingACompareClearsOnlyItsEnableBit) {
  // The low bits differ between the two words (0x10 and 0x20), so both a lost property bit and a
  // mix-up of the registers would show.
  SetReg(kCompareProperty0, 0x80000010u);
  SetReg(kCompareProperty1, 0x80000020u);
  ASSERT_EQ(ECAT_SetDeviceCmpDisable(0, 0), 0);
  EXPECT_EQ(Reg(kCompareProperty0), 0x00000010u);
  EXPECT_EQ(Reg(kCompareProperty1), 0x80000020u);
  ASSERT_EQ(ECAT_SetDeviceCmpDisable(0, 1), 0);
  EXPECT_EQ(Reg(kCompareProperty1), 0x00000020u);

  // A clear one is written back as it is.
  const uint64_t writes = card_->RegisterWrites(kCompareProperty0);
  ASSERT_EQ(ECAT_SetDeviceCmpDisable(0, 0), 0);
  EXPECT_EQ(card_->RegisterWrites(kCompareProperty0), writes + 1);
  EXPECT_EQ(Reg(kCompareProperty0), 0x00000010u);

  // There are just compares 0 and 1; index 2 is refused before compare 0's register is written.
  EXPECT_EQ(ECAT_SetDeviceCmpDisable(0, 2), -1104);
  EXPECT_EQ(card_->RegisterWrites(kCompareProperty0), writes + 1);
}

// Some calls also carry a bad argument: offsets 6 and 4096 would give -1017 and compare 2 would
// give -1104 on an open card. Getting the card's error instead proves which check comes first.
TEST_F(DeviceSettings, ClosedOrUnknownCardsAreRefusedFirst) {
  uint16_t u16 = 5;
  uint8_t u8 = 5;
  uint32_t u32 = 5;
  char text[256] = "keep";
  const std::function<int32_t(uint16_t)> calls[] = {
      [&](uint16_t c) { return ECAT_GetDebugMsg(c, text); },
      [&](uint16_t c) { return ECAT_DebugLevel(c); },
      [&](uint16_t c) { return ECAT_McGetPellarVir(c, &u16); },
      [&](uint16_t c) { return ECAT_GetDeviceIgnoreWC(c, &u8); },
      [&](uint16_t c) { return ECAT_SetCheckSlaveCnt(c, 1); },
      [&](uint16_t c) { return ECAT_GetFoEState(c, &u16); },
      [&](uint16_t c) { return ECAT_GetDeviceXilinxVer(c, &u16); },
      [&](uint16_t c) { return ECAT_SetDeviceBar0(c, 6, 1); },
      [&](uint16_t c) { return ECAT_GetDeviceBar0(c, 4096, &u32); },
      [&](uint16_t c) { return ECAT_SetDeviceCmpDisable(c, 2); },
  };
  card_->ClearLog();
  for (const auto& call : calls) {
    // 16 is above the highest card number, 15, while 3 is a valid number whose card is not open.
    EXPECT_EQ(call(16), -1201);
    EXPECT_EQ(call(3), -1203);
  }
  EXPECT_TRUE(card_->Log().empty());
  EXPECT_EQ(u16, 5);
  EXPECT_EQ(u8, 5);
  EXPECT_EQ(u32, 5u);
  EXPECT_STREQ(text, "keep");
}

}  // namespace
