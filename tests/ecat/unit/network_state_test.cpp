// The network state, the operational task and a slave's identity, against
// the virtual card's network (one state, the motion controller's master
// state).
#include <gtest/gtest.h>

#include <functional>

#include "card_driver/motion_sim.h"
#include "card_driver/slave_sim.h"
#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/network.h"

namespace {

using ecattest::Bytes;
using ecattest::MotionCard;
namespace slaves = cardsim::slaves;

// Fixture whose network holds one slave, at position 3, so position 4 can stand for an absent one.
// The log is cleared after the slave is added, so a test can index the log from its own first
// command.
class Network : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    slaves::Identity id;
    id.position = 3;
    id.vendor = 0x00000539;
    id.product = 0x12345678;
    id.revision = 0x00020001;
    id.serial = 777;
    id.name = "Drive X3";
    slaves::AddSlave(*card_, 3, id);
    card_->ClearLog();
  }
  // Returns the third output, the network state. It starts at -1, so an output the call leaves
  // unwritten can't pass for a state. The check is EXPECT because gtest's ASSERT macros return
  // without a value and don't compile in a function returning int32_t.
  int32_t StateEx() {
    int32_t flag = -1, w0 = -1, w1 = -1, w3 = -1;
    EXPECT_EQ(ECAT_GetDeviceStateEx(0, &flag, &w0, &w1, &w3), 0);
    return w1;
  }
};

TEST_F(Network, TheOperationalTaskMovesTheOneNetworkState) {
  EXPECT_EQ(StateEx(), 2);
  // The bytes of the three arguments all differ, so a swapped or shifted field would show in the
  // block compared below.
  ASSERT_EQ(ECAT_StartDeviceOpTask(0, 0x0102, 0x03, 0x04050607), 0);
  EXPECT_EQ(StateEx(), 2);  // Operational only after the task's start-up
  // The simulated clock has to pass the start-up time before the state goes from 2 to 8. The start
  // call returning 0 doesn't mean the network is operational yet.
  Advance(cardsim::motion::kOpTaskStartMs);
  EXPECT_EQ(StateEx(), 8);
  int32_t err = -1, w0 = -1, state = -1, w2 = -1;
  ASSERT_EQ(ECAT_GetDeviceState(0, &err, &w0, &state, &w2), 0);
  EXPECT_EQ(state, 8);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(w0, 1);  // one slave on the network
  // The motion blocks' reader of the task sees the same state.
  int32_t words[5] = {};
  ASSERT_EQ(ECAT_GetDeviceOpTaskState_PLC(0, &words[0], &words[1], &words[2], &words[3], &words[4]), 0);
  // This reader returns the network state in the fourth of its five words.
  EXPECT_EQ(words[3], 8);
  ASSERT_EQ(ECAT_StopDeviceOpTask(0), 0);
  EXPECT_EQ(StateEx(), 2);

  auto log = card_->Log();
  ASSERT_GE(log.size(), 2u);
  // StateEx() sends a command too. Entry 0 is the query made before the start, so the start
  // command is entry 1.
  EXPECT_EQ(log[1].code, 8);
  // The start block is 8 bytes: the 16-bit argument at 0, the byte at 2 and the 32-bit argument at
  // 4. Byte 3 carries no argument.
  EXPECT_EQ(log[1].params, Bytes(8).Put<uint16_t>(0, 0x0102).Put<uint8_t>(2, 3).Put<uint32_t>(4, 0x04050607).v());
  EXPECT_EQ(log.back().code, 369);
  // The final StateEx() comes after the stop, which puts the query (369) last and the stop (9)
  // just before it. The stop sends no parameters.
  EXPECT_EQ(log[log.size() - 2].code, 9);
  EXPECT_TRUE(log[log.size() - 2].params.empty());
}

TEST_F(Network, TheStateWordSplitsIntoStateAndErrorFlag) {
  ASSERT_EQ(ECAT_StartDeviceOpTask(0, 0, 0, 0), 0);
  Advance(cardsim::motion::kOpTaskStartMs);
  // With the error set, the state must still read as a plain 8 and the error must come out through
  // its own output. The null pointers show that a caller may leave out outputs it doesn't need.
  slaves::SetNetworkError(*card_, true);
  int32_t err = -1, state = -1;
  ASSERT_EQ(ECAT_GetDeviceState(0, &err, nullptr, &state, nullptr), 0);
  EXPECT_EQ(state, 8);
  EXPECT_EQ(err, 1);
  int32_t flag = -1;
  ASSERT_EQ(ECAT_GetDeviceStateEx(0, &flag, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(flag, 1);  // the task runs
}

TEST_F(Network, ASlavesIdentityComesFromItsReply) {
  using Info = int32_t (*)(uint16_t, uint16_t, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint8_t*,
                           uint32_t*, char*);
  // Both exports share one signature and differ here only in the command code, 3 or 482, so one
  // loop holds them to the same outputs.
  for (auto [code, f] : {std::pair<int32_t, Info>{3, ECAT_GetSlaveInfo}, {482, ECAT_GetSlaveInfo_Ex}}) {
    SCOPED_TRACE(code);
    card_->ClearLog();
    uint16_t pos = 0;
    // The product output comes before the vendor output in the parameter list. w20 and b24 start
    // at 9, so the zeros expected below prove that the call wrote them.
    uint32_t product = 0, vendor = 0, w12 = 0, w16 = 0, w20 = 9;
    uint8_t b24 = 9;
    char name[68];
    // The buffer is filled without a zero byte, so the string comparison passes only if the call
    // terminates the name itself.
    std::memset(name, 'x', sizeof(name));
    ASSERT_EQ(f(0, 3, &pos, &product, &vendor, &w12, &w16, &b24, &w20, name), 0);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(product, 0x12345678u);
    EXPECT_EQ(vendor, 0x539u);
    // The revision arrives in w12 and the serial number in w16.
    EXPECT_EQ(w12, 0x00020001u);
    EXPECT_EQ(w16, 777u);
    EXPECT_EQ(b24, 0);
    EXPECT_EQ(w20, 0u);
    EXPECT_STREQ(name, "Drive X3");
    auto log = card_->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, code);
    EXPECT_EQ(log[0].params, Bytes(4).Put<uint16_t>(0, 3).v());
  }
  // A slave not on the network: the card's refusal, outputs untouched.
  uint16_t pos = 55;
  char name[4] = "abc";
  EXPECT_EQ(ECAT_GetSlaveInfo(0, 4, &pos, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, name),
            slaves::kNoSlave);
  EXPECT_EQ(pos, 55);
  EXPECT_STREQ(name, "abc");
}

TEST_F(Network, ANameWithoutItsZeroStopsAt67Bytes) {
  // Answers command 3 in the card's place with 200 bytes of 'N'. No field of this reply contains a
  // zero, so only the library's own limit can end the name.
  ecattest::ScriptedCommand longName(3, [](cardsim::CommandCall& call) {
    std::memset(call.reply, 'N', 200);
    call.replyBytes = 200;
    return 0;
  });
  char name[100];
  std::memset(name, '#', sizeof(name));
  ASSERT_EQ(ECAT_GetSlaveInfo(0, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, name), 0);
  // 67 characters put the terminator at name[67]. The '#' still at name[68] shows that the write
  // ends there, so a caller's buffer needs 68 bytes, the size used in the identity test.
  EXPECT_EQ(std::string(name), std::string(67, 'N'));
  EXPECT_EQ(name[68], '#');
  // No name buffer: nothing is written for it.
  EXPECT_EQ(ECAT_GetSlaveInfo(0, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Network, CardChecksComeFirstForEveryExport) {
  using Call = std::function<int32_t(uint16_t)>;
  uint8_t buf[512];
  uint32_t size = 512;
  uint8_t state = 0;
  const std::pair<const char*, Call> calls[] = {
      {"state", [](uint16_t c) { return ECAT_GetDeviceState(c, nullptr, nullptr, nullptr, nullptr); }},
      {"state ex", [](uint16_t c) { return ECAT_GetDeviceStateEx(c, nullptr, nullptr, nullptr, nullptr); }},
      {"slave info",
       [](uint16_t c) { return ECAT_GetSlaveInfo(c, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"start", [](uint16_t c) { return ECAT_StartDeviceOpTask(c, 0, 0, 0); }},
      {"stop", [](uint16_t c) { return ECAT_StopDeviceOpTask(c); }},
      {"upload", [&](uint16_t c) { return ECAT_UploadNetworkInfo(c, 0, 0, buf, 10, 1); }},
      {"foe", [&](uint16_t c) { return ECAT_UploadFOE(c, 0, 0, buf, 10, 2); }},
      {"download", [&](uint16_t c) { return ECAT_DownloadNetworkInfo(c, 0, nullptr, buf, &size, &state); }},
  };
  // Card 16 is refused for its number with -1201. Card 1 has a valid number but isn't open, which
  // gives -1203. The log of the open card must stay empty throughout.
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(16), -1201);
    EXPECT_EQ(call(1), -1203);
  }
  EXPECT_TRUE(card_->Log().empty());
}

}  // namespace
