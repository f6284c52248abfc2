// What library and card a program talks to, and the heartbeat, against the
// virtual card's firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_driver/onboard_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "library_version.h"
#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/device_info.h"

namespace {

using ecattest::Field;

// Each test opens its own card through Open, and TearDown closes it only while card_ is set. A
// test that closes the card itself must therefore set card_ back to null.
class DeviceInfo : public ::testing::Test {
 protected:
  // The machine text holds a single card, so the simulated card is at index 0 even when the switch
  // gives it another card number, such as 15. Clearing the log last lets tests count only their
  // own commands.
  void Open(const std::string& line = "card bus=1 slot=0 switch=0", uint16_t card = 0) {
    env_.WriteMachine(line + "\n");
    ASSERT_EQ(ECAT_OpenDevice(card), 0);
    cardNo_ = card;
    card_ = cardsim::CardAt(0);
    ASSERT_NE(card_, nullptr);
    card_->ClearLog();
  }
  // The version reader outlives the fixture, so it is reset even when no card was opened. Forced
  // results are cleared before the close so that they cannot affect it.
  void TearDown() override {
    zorvex::SetVersionReader(nullptr);
    if (card_) {
      card_->ClearFaults();
      EXPECT_EQ(ECAT_CloseDevice(cardNo_), 0);
    }
  }

  ecattest::MachineEnv env_;
  cardsim::Card* card_ = nullptr;
  uint16_t cardNo_ = 0;
};

// The buffer is larger than the 512 bytes the call fills, and its 0x5A pattern shows both the zero
// padding after the text and where writing stops.
std::string VersionText(std::vector<char>& buffer) {
  buffer.assign(600, '\x5A');
  uint16_t size = 7;
  EXPECT_EQ(ECAT_GetDllVersion(buffer.data(), &size), 0);
  EXPECT_EQ(size, 7);  // the size is reported only without a buffer
  for (size_t i = std::strlen(buffer.data()); i < 512; ++i) EXPECT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(buffer[512], '\x5A');  // nothing past the 512 bytes
  return buffer.data();
}

TEST_F(DeviceInfo, TheLibraryVersionComesFromItsVersionBlock) {
  uint16_t size = 0;
  ASSERT_EQ(ECAT_GetDllVersion(nullptr, &size), 0);
  EXPECT_EQ(size, 512);
  EXPECT_EQ(ECAT_GetDllVersion(nullptr, nullptr), 0);

  std::vector<char> buffer;
  const auto& v = zorvex::kLibraryVersion;
  EXPECT_EQ(VersionText(buffer), std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) +
                                     "." + std::to_string(v[3]));

  // Product major, file minor, file build and revision.
  zorvex::SetVersionReader([](zorvex::VersionResource* r) {
    *r = zorvex::VersionResource{0x00090002, 0x00030004, 0x00070008, 0x00050006};
    return true;
  });
  // 7 is the high half of the third value, 2 the low half of the first, and 3 and 4 are the two
  // halves of the second. The other halves differ, so a wrong pick would show.
  EXPECT_EQ(VersionText(buffer), "7.2.3.4");

  // A failing reader still gives result 0, with the message as the text and the same zero padding.
  zorvex::SetVersionReader([](zorvex::VersionResource*) { return false; });
  EXPECT_EQ(VersionText(buffer), "Failed to get file version");
}

TEST_F(DeviceInfo, TheFirmwareTextIsCutToTheCallersBuffer) {
  struct Case {
    size_t length;
    size_t copied;
  };
  // The text area is 255 bytes with its terminating zero, so 254 characters fit whole and 255 lose
  // one. 259 characters plus the zero fill the 260-byte reply.
  for (const Case& c : {Case{15, 15}, Case{254, 254}, Case{255, 254}, Case{259, 254}}) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'v');
    // The card's reply area holds up to 260 bytes with the terminating zero.
    ecattest::ScriptedCommand script(96, [&](cardsim::CommandCall& call) {
      std::memcpy(call.reply, text.c_str(), text.size() + 1);
      call.replyBytes = 65 * 4;
      return 0;
    });
    // The card stays open across the cases; only the script is replaced.
    if (!card_) Open();
    std::vector<char> buffer(300, '\x5A');
    uint16_t size = 3;
    ASSERT_EQ(ECAT_GetFirmwareVersion(0, buffer.data(), &size), 0);
    EXPECT_EQ(std::string(buffer.data()), text.substr(0, c.copied));
    for (size_t i = c.copied; i < 255; ++i) EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[255], '\x5A');
    EXPECT_EQ(size, 3);
    ASSERT_EQ(ECAT_GetFirmwareVersion(0, nullptr, &size), 0);
    EXPECT_EQ(size, 255);
  }
}

TEST_F(DeviceInfo, AFirmwareRefusalLeavesTheBufferAndSizeUntouched) {
  Open("card bus=1 slot=0 switch=0 firmware=3.1.4.1.5.9.701");
  std::vector<char> buffer(255, '\x5A');
  ASSERT_EQ(ECAT_GetFirmwareVersion(0, buffer.data(), nullptr), 0);
  EXPECT_STREQ(buffer.data(), "3.1.4.1.5.9.701");
  EXPECT_TRUE(card_->Log().back().params.empty());

  card_->SetResultForCode(96, -5);
  buffer.assign(255, '\x5A');
  uint16_t size = 3;
  EXPECT_EQ(ECAT_GetFirmwareVersion(0, buffer.data(), &size), -5);
  // The size query also runs the card command, so a refusal reaches the caller and size keeps its
  // 3.
  EXPECT_EQ(ECAT_GetFirmwareVersion(0, nullptr, &size), -5);
  EXPECT_EQ(std::vector<char>(255, '\x5A'), buffer);
  EXPECT_EQ(size, 3);
}

TEST_F(DeviceInfo, TheSerialNumberIsReadFromWordsThreeAndFour) {
  Open("card bus=1 slot=0 switch=0 serial=0123456789ABCDEF");
  uint32_t serial[2] = {};
  ASSERT_EQ(ECAT_GetDeviceSerialNo(0, serial), 0);
  // The low half of the 64-bit serial comes first.
  EXPECT_EQ(serial[0], 0x89ABCDEFu);
  EXPECT_EQ(serial[1], 0x01234567u);
  EXPECT_EQ(card_->Log().back().code, 69);
  EXPECT_TRUE(card_->Log().back().params.empty());

  // Words 3 and 4 of a reply whose other words differ.
  ecattest::ScriptedCommand script(69, [](cardsim::CommandCall& call) {
    for (uint32_t w = 0; w < 133; ++w) {
      // Each word carries its own index, so 0x103 can only have come from word 3.
      uint32_t v = 0x100 + w;
      std::memcpy(call.reply + 4 * w, &v, 4);
    }
    call.replyBytes = 133 * 4;
    return 0;
  });
  ASSERT_EQ(ECAT_GetDeviceSerialNo(0, serial), 0);
  EXPECT_EQ(serial[0], 0x103u);
  EXPECT_EQ(serial[1], 0x104u);
}

TEST_F(DeviceInfo, TheProcessTimeIsADoubleInTheFirstTwoWords) {
  Open();
  cardsim::onboard::SetProcessTime(*card_, 123.625);
  double time = 0;
  ASSERT_EQ(ECAT_GetProcessTime(0, &time), 0);
  // 123.625 is exact in binary, so plain equality holds.
  EXPECT_EQ(time, 123.625);
  auto last = card_->Log().back();
  EXPECT_EQ(last.code, 155);
  EXPECT_EQ(last.params, std::vector<uint8_t>(4, 0));
  card_->SetResultForCode(155, -7);
  EXPECT_EQ(ECAT_GetProcessTime(0, &time), -7);
  // A refused command leaves the caller's earlier value in place.
  EXPECT_EQ(time, 123.625);
}

TEST_F(DeviceInfo, TheHeartbeatValueAndStatusReachTheCard) {
  Open();
  ASSERT_EQ(ECAT_SetHeartBeat(0, 1500), 0);
  ASSERT_EQ(ECAT_SetHeartBeatStatus(0, -2), 0);
  auto hb = cardsim::onboard::HeartBeatOf(*card_);
  EXPECT_EQ(hb.value, 1500);
  EXPECT_EQ(hb.status, -2);
  auto log = card_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, 180);
  EXPECT_EQ(log[0].params.size(), 4u);
  EXPECT_EQ(Field<int32_t>(log[0].params, 0), 1500);
  EXPECT_EQ(log[1].code, 181);
  EXPECT_EQ(Field<int32_t>(log[1].params, 0), -2);
  card_->SetResultForCode(180, -9);
  EXPECT_EQ(ECAT_SetHeartBeat(0, 1), -9);
}

TEST_F(DeviceInfo, TheCardIdIsTheCardNumberOfItsSwitch) {
  for (uint16_t n : {3, 0, 15}) {
    SCOPED_TRACE(n);
    Open("card bus=1 slot=0 switch=" + std::to_string(n), n);
    // 99 matches none of the switch values, so even card 0 proves that the id was written.
    uint8_t id = 99;
    ASSERT_EQ(ECAT_GetDeviceCardID(n, &id), 0);
    EXPECT_EQ(id, n);
    EXPECT_TRUE(card_->Log().empty());  // a register read, no command
    EXPECT_EQ(ECAT_CloseDevice(n), 0);
    // The card is already closed here, and TearDown must not close it a second time.
    card_ = nullptr;
  }
}

}  // namespace
