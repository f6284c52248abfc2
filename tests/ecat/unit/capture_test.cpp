// TxPDO capture buffers and the QK520 capture module through the mailbox,
// against the virtual card's capture buffers, and against scripted replies
// whose counts exceed what the caller asked for.
#include <gtest/gtest.h>

#include <regex>

#include "card_driver/slave_io_sim.h"
#include "card_record.h"
#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/slave_services.h"

namespace {

using ecattest::Bytes;
using ecattest::Field;
using ecattest::MotionCard;
namespace slaves = cardsim::slaves;

constexpr int32_t kGuard = -0x5A5A5A5A;

class CaptureCard : public MotionCard {
 protected:
  // Buffers 0..n-1, sample c of buffer b being b * 1000 + c.
  void Fill(uint16_t buffers, int32_t samples) {
    for (uint16_t b = 0; b < buffers; ++b) {
      std::vector<int32_t> s(samples);
      for (int32_t c = 0; c < samples; ++c) s[c] = b * 1000 + c;
      slaves::SetCaptureSamples(*card_, b, s);
    }
    card_->ClearLog();
  }
  std::vector<cardsim::CommandRecord> Sent(int32_t code) {
    std::vector<cardsim::CommandRecord> out;
    for (auto& r : card_->Log())
      if (r.code == code) out.push_back(r);
    return out;
  }
  uint16_t Sequence() { return zorvex::Card(0).captureSequence; }
  size_t LogLines() {
    std::string text = env_.LogText();
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // Checks that every word of rows x 128 holds its sample, and the guard after.
  void ExpectRows(const std::vector<int32_t>& data, uint16_t rows, int32_t samples) {
    for (uint16_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < samples; ++c) {
        ASSERT_EQ(data[r * 128 + c], r * 1000 + c) << "row " << r << " column " << c;
      }
    }
    EXPECT_EQ(data[rows * 128], kGuard);
  }
};

TEST_F(CaptureCard, BufferRecordsAndTheModuleSetUp) {
  ASSERT_EQ(ECAT_SetTxPdoBufParam(0, 3, 7, 4, 2, 1), 0);
  EXPECT_EQ(Last().params,
            Bytes(12).Put<uint16_t>(0, 1).Put<uint16_t>(2, 3).Put<uint16_t>(4, 7).Put<uint16_t>(6, 4).Put<uint16_t>(8, 2).v());
  uint16_t slave = 0, offset = 0, size = 0, last = 0, enable = 0;
  ASSERT_EQ(ECAT_GetTxPdoBufParam(0, 3, &slave, &offset, &size, &last), 0);
  EXPECT_EQ(Last().params, Bytes(12).Put<uint16_t>(2, 3).v());
  EXPECT_EQ(std::vector<int>({slave, offset, size, last}), std::vector<int>({7, 4, 2, 1}));
  ASSERT_EQ(ECAT_SetTxPdoBufEnable(0, 3, 1), 0);
  ASSERT_EQ(ECAT_GetTxPdoBufEnable(0, 3, &enable), 0);
  EXPECT_EQ(enable, 1);

  card_->ClearLog();
  const uint16_t modules[2] = {7, 9};
  ASSERT_EQ(ECAT_SetQK520_Param(0, 2, modules), 0);
  EXPECT_EQ(Sent(291).size(), 10u);
  for (uint16_t b = 0; b < 10; ++b) {
    auto p = slaves::Capture(*card_, b);
    SCOPED_TRACE(b);
    EXPECT_EQ(p.slave, b < 5 ? 7 : 9);
    EXPECT_EQ(p.offset, b % 5 == 4 ? 20 : 4 * (b % 5));
    EXPECT_EQ(p.size, b % 5 == 4 ? 2 : 4);
    EXPECT_EQ(p.enable, 4);
  }
  EXPECT_EQ(Last().code, 293);
  EXPECT_EQ(Last().params, Bytes(12).Put<uint16_t>(0, 4).Put<uint16_t>(2, 0xFFFF).v());
  EXPECT_EQ(ECAT_SetQK520_Param(0, 1, nullptr), -1018);
}

TEST_F(CaptureCard, TheCountIsTheUpperHalfOfTheReplyWord) {
  ecattest::ScriptedCommand count(451, [](cardsim::CommandCall& call) {
    uint32_t w = 0x002A0000;
    std::memcpy(call.reply, &w, 4);
    call.replyBytes = 4;
    return 0;
  });
  uint16_t n = 0;
  ASSERT_EQ(ECAT_GetTxPdoBufCount(0, 6, &n), 0);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(Last().params, Bytes(4).Put<uint16_t>(0, 6).v());
}

TEST_F(CaptureCard, ReadsWriteNoMoreThanTheCallerAskedFor) {
  Fill(1, 200);
  // 295: the first bytes of the reply, its count at +512.
  std::vector<int32_t> small(3, kGuard);
  uint16_t count = 0;
  ASSERT_EQ(ECAT_GetTxPdoBufValue(0, 0, small.data(), 8, &count), 0);
  EXPECT_EQ(count, 128);
  EXPECT_EQ(small, (std::vector<int32_t>{0, 1, kGuard}));
  std::vector<uint8_t> big(600, 0xEE);
  ASSERT_EQ(ECAT_GetTxPdoBufValue(0, 0, big.data(), 600, &count), 0);
  EXPECT_EQ(Field<uint16_t>(big, 512), 128);
  EXPECT_EQ(big[515], 0);
  EXPECT_EQ(big[516], 0xEE);

  // Replies that count more words than asked for.
  auto lying = [](cardsim::CommandCall& call) {
    uint16_t n = 600;
    std::memcpy(call.reply, &n, 2);
    for (uint32_t i = 0; i < 509; ++i) {
      int32_t v = static_cast<int32_t>(i);
      std::memcpy(call.reply + 4 + 4 * i, &v, 4);
    }
    call.replyBytes = 2040;
    return 0;
  };
  for (int32_t code : {450, 452}) {
    SCOPED_TRACE(code);
    ecattest::ScriptedCommand scripted(code, lying);
    std::vector<int32_t> data(4, kGuard);
    count = 0;
    uint16_t next = 0;
    ASSERT_EQ(code == 450 ? ECAT_GetTxPdoBufValue_Ex(0, 0, 3, data.data(), &count)
                          : ECAT_GetTxPdoBufValue_Ex_(0, 0, 3, data.data(), &count, &next),
              0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(data, (std::vector<int32_t>{0, 1, 2, kGuard}));
    // As many as the reply can hold, never more.
    std::vector<int32_t> room(1000, kGuard);
    ASSERT_EQ(code == 450 ? ECAT_GetTxPdoBufValue_Ex(0, 0, 1000, room.data(), &count)
                          : ECAT_GetTxPdoBufValue_Ex_(0, 0, 1000, room.data(), &count, &next),
              0);
    EXPECT_EQ(count, 509);
    EXPECT_EQ(room[508], 508);
    EXPECT_EQ(room[509], kGuard);
  }
}

TEST_F(CaptureCard, ModuleDataTakesFiveBuffersOf128PerModule) {
  Fill(10, 200);
  std::vector<int32_t> data(2 * 640 + 1, kGuard);
  uint16_t samples = 0;
  ASSERT_EQ(ECAT_GetQK520_Data(0, 2, reinterpret_cast<uint8_t*>(data.data()), &samples), 0);
  EXPECT_EQ(samples, 128);
  ExpectRows(data, 10, 128);
  auto reads = Sent(450);
  ASSERT_EQ(reads.size(), 10u);
  for (size_t i = 0; i < reads.size(); ++i)
    EXPECT_EQ(reads[i].params, Bytes(4).Put<uint16_t>(0, static_cast<uint16_t>(i)).Put<uint16_t>(2, 128).v());

  // The first buffer's count is what every other read asks for.
  Fill(5, 60);
  slaves::SetCaptureSamples(*card_, 0, std::vector<int32_t>(40, 0));
  ASSERT_EQ(ECAT_GetQK520_Data(0, 1, reinterpret_cast<uint8_t*>(data.data()), &samples), 0);
  EXPECT_EQ(samples, 40);
  EXPECT_EQ(Field<uint16_t>(Sent(450).back().params, 2), 40);
}

TEST_F(CaptureCard, TheStreamFillsRowsByItsInterleavedOrder) {
  Fill(5, 200);
  // Replies of 7 words: rows and columns still follow the stream's order.
  slaves::SetStreamReplyWords(*card_, 7);
  std::vector<int32_t> data(640 + 1, kGuard);
  uint16_t samples = 0;
  ASSERT_EQ(ECAT_GetQK520_Data_Ex(0, 1, data.data(), &samples), 0);
  EXPECT_EQ(samples, 128);
  ExpectRows(data, 5, 128);
  auto reads = Sent(452);
  ASSERT_EQ(reads.size(), (640u + 6) / 7);
  EXPECT_EQ(reads[0].params, Bytes(4).Put<uint16_t>(2, 640).v());
  EXPECT_EQ(reads[1].params, Bytes(4).Put<uint16_t>(0, 7).Put<uint16_t>(2, 633).v());

  // A stream that brings nothing is asked ten more times, then given up.
  ecattest::ScriptedCommand empty(452, [](cardsim::CommandCall& call) {
    std::memset(call.reply, 0, 4);
    call.replyBytes = 4;
    return 0;
  });
  card_->ClearLog();
  samples = 5;
  EXPECT_EQ(ECAT_GetQK520_Data_Ex(0, 1, data.data(), &samples), -1206);
  EXPECT_EQ(samples, 0);
  EXPECT_EQ(Sent(452).size(), 11u);
}

TEST_F(CaptureCard, SequencedBlocksAcknowledgeTheLastAndCountDown) {
  Fill(5, 200);
  const uint16_t before = Sequence();
  std::vector<int32_t> data(640 + 1, kGuard);
  uint16_t samples = 0;
  ASSERT_EQ(ECAT_GetQK520_Data_SAN(0, 1, data.data(), &samples), 0);
  EXPECT_EQ(samples, 128);
  ExpectRows(data, 5, 128);
  auto log = slaves::SequenceLog(*card_);
  ASSERT_EQ(log.size(), 6u);
  for (uint16_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    uint16_t seq = static_cast<uint16_t>(before + i);
    uint16_t prevStart = i ? static_cast<uint16_t>(128 * (i - 1)) : 0;
    uint16_t prevCount = i ? 128 : 0;
    EXPECT_EQ(log[i], (std::array<uint16_t, 5>{seq, prevStart, prevCount, static_cast<uint16_t>(128 * i),
                                               static_cast<uint16_t>(640 - 128 * i)}));
  }
  EXPECT_EQ(log[5], (std::array<uint16_t, 5>{static_cast<uint16_t>(before + 5), 512, 128, 640, 0}));
  EXPECT_EQ(Sequence(), before + 6);
  EXPECT_EQ(LogLines(), 0u);
}

TEST_F(CaptureCard, AWrongEchoIsLoggedAndAskedAgainWithoutAcknowledging) {
  Fill(5, 200);
  const uint16_t before = Sequence();
  slaves::SetWrongEchoes(*card_, 2);
  std::vector<int32_t> data(640 + 1, kGuard);
  uint16_t samples = 0;
  ASSERT_EQ(ECAT_GetQK520_Data_SAN(0, 1, data.data(), &samples), 0);
  ExpectRows(data, 5, 128);
  auto log = slaves::SequenceLog(*card_);
  ASSERT_EQ(log.size(), 8u);
  // The first block, refused twice: asked again with the same number.
  EXPECT_EQ(log[1], log[0]);
  EXPECT_EQ(log[2], log[0]);
  EXPECT_EQ(Sequence(), before + 6);
  // One line per refusal, the local time as ctime writes it.
  std::string text = env_.LogText();
  EXPECT_TRUE(std::regex_match(text, std::regex("([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n){2}")))
      << text;

  // A card that never echoes the number: ten more requests, then given up.
  slaves::SetWrongEchoes(*card_, 1000);
  card_->ClearLog();
  samples = 9;
  EXPECT_EQ(ECAT_GetQK520_Data_SAN(0, 1, data.data(), &samples), -1206);
  EXPECT_EQ(samples, 0);
  EXPECT_EQ(Sent(453).size(), 11u);
  EXPECT_EQ(LogLines(), 13u);

  // Nothing buffered: no block asked for.
  slaves::SetWrongEchoes(*card_, 0);
  slaves::SetCaptureSamples(*card_, 0, {});
  card_->ClearLog();
  samples = 9;
  EXPECT_EQ(ECAT_GetQK520_Data_SAN(0, 1, data.data(), &samples), 0);
  EXPECT_EQ(samples, 0);
  EXPECT_TRUE(Sent(453).empty());
}

TEST_F(CaptureCard, MoreThan128BufferedSamplesAreReadAs128) {
  Fill(10, 300);
  std::vector<int32_t> data(1280 + 1, kGuard);
  uint16_t samples = 0;
  ASSERT_EQ(ECAT_GetQK520_Data_SAN(0, 2, data.data(), &samples), 0);
  EXPECT_EQ(samples, 128);
  ExpectRows(data, 10, 128);
  ASSERT_EQ(ECAT_GetQK520_Data_Ex(0, 2, data.data(), &samples), 0);
  EXPECT_EQ(samples, 128);
  ExpectRows(data, 10, 128);
}

// The stream's starts are 16-bit words: more modules than 65535 words can
// address read fewer samples per buffer, never words from the stream's
// beginning again into the last columns.
TEST_F(CaptureCard, AStreamLongerThanItsStartsCanAddressReadsFewerSamples) {
  constexpr uint16_t kModules = 103;  // 515 rows of 128 samples: 65920 words
  constexpr uint16_t kRows = 5 * kModules;
  Fill(kRows, 128);
  slaves::SetStreamReplyWords(*card_, 128);  // a block starts at word 65536
  for (bool sequenced : {false, true}) {
    SCOPED_TRACE(sequenced);
    std::vector<int32_t> data(kRows * 128 + 1, kGuard);
    uint16_t samples = 0;
    ASSERT_EQ(sequenced ? ECAT_GetQK520_Data_SAN(0, kModules, data.data(), &samples)
                        : ECAT_GetQK520_Data_Ex(0, kModules, data.data(), &samples),
              0);
    EXPECT_EQ(samples, 65535 / kRows);
    EXPECT_LE(samples * kRows, 65535);
    for (uint16_t r = 0; r < kRows; ++r) {
      for (uint16_t c = 0; c < samples; ++c) ASSERT_EQ(data[r * 128 + c], r * 1000 + c) << r << " " << c;
    }
    EXPECT_EQ(data[kRows * 128], kGuard);
  }
}

// 295 counts the samples in its 512 data bytes: a count above what they
// hold is not passed on.
TEST_F(CaptureCard, AValueCountAboveWhatTheReplyHoldsIsClamped) {
  ecattest::ScriptedCommand value(295, [](cardsim::CommandCall& call) {
    std::memset(call.reply, 0, 516);
    uint16_t n = 0xFFFF;
    std::memcpy(call.reply + 512, &n, 2);
    call.replyBytes = 516;
    return 0;
  });
  std::vector<int32_t> data(128, kGuard);
  uint16_t count = 0;
  ASSERT_EQ(ECAT_GetTxPdoBufValue(0, 0, data.data(), 512, &count), 0);
  EXPECT_EQ(count, 128);
}

}  // namespace
