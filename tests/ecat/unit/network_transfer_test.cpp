// The chunked uploads and downloads: the blocks each sends, byte for byte,
// the card's counts held against the block, and the outputs of a download.
#include <gtest/gtest.h>

#include <numeric>

#include "card_driver/slave_sim.h"
#include "chunked_transfer.h"
#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/network.h"

namespace {

using ecattest::Field;
using ecattest::MotionCard;
using ecattest::ScriptedCommand;
namespace slaves = cardsim::slaves;

// Byte i is seed + 7i modulo 256, so seed 1 gives 1, 8, 15 and so on. As 7 is odd, 256 bytes in a
// row all differ, and data taken from a slightly wrong place doesn't compare equal. The sequence
// repeats after 256 bytes.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// One upload block as the card received it.
struct Chunk {
  uint16_t kind;
  uint8_t flag;
  uint32_t offset, length;
  std::vector<uint8_t> data;
  // Compares the data bytes along with the header fields, so one EXPECT_EQ on a list of chunks
  // checks order, headers and contents together.
  bool operator==(const Chunk&) const = default;
};

// gtest uses this to print chunks when a comparison fails. The data is left out to keep the
// message short, so two chunks that print alike differ in their bytes.
std::ostream& operator<<(std::ostream& os, const Chunk& c) {
  return os << "{kind " << c.kind << ", flag " << int(c.flag) << ", offset " << c.offset << ", length " << c.length
            << "}";
}

class Transfers : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    card_->ClearLog();
  }
  // Decodes the logged blocks of one command code, in sending order, and skips other commands.
  // Each block is 532 bytes: kind at 0, flag at 2, offset at 4, length at 8 and data from 12.
  std::vector<Chunk> Chunks(int32_t code) {
    std::vector<Chunk> out;
    for (const auto& rec : card_->Log()) {
      if (rec.code != code) continue;
      EXPECT_EQ(rec.params.size(), 532u);
      uint32_t length = Field<uint32_t>(rec.params, 8);
      Chunk c{Field<uint16_t>(rec.params, 0), Field<uint8_t>(rec.params, 2), Field<uint32_t>(rec.params, 4), length,
              {}};
      // A length above 512 leaves the data empty instead of reading past the record. The largest
      // accepted length ends at 12 + 512 = 524, inside the 532 bytes. The bad length is still kept
      // in the chunk, so the comparison fails on it.
      if (length <= 512) c.data.assign(rec.params.begin() + 12, rec.params.begin() + 12 + length);
      out.push_back(c);
    }
    return out;
  }
  // The caller must keep from + n within the vector; nothing is checked here.
  std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
  }
};

TEST_F(Transfers, UploadsSplitIntoBlocksOfAtMost512AndResendWhatTheCardLeft) {
  // One byte more than a block holds, the smallest upload that needs a second block.
  const auto data = Pattern(513);
  struct Case {
    const char* name;
    uint32_t length;
    uint8_t last;
    uint32_t take;
    std::vector<Chunk> chunks;
  };
  // Flag 1 is expected only on a block that reaches the end of the data in a call marked last.
  // With a take of 300, the first block still offers 512 bytes, the next starts at 100 + 300 = 400
  // and carries the remaining 513 - 300 = 213. An empty last call still sends one block, so the
  // flag reaches the card.
  const Case cases[] = {
      {"513 bytes", 513, 1, 0, {{0, 0, 100, 512, Slice(data, 0, 512)}, {0, 1, 612, 1, Slice(data, 512, 1)}}},
      {"take at most 300", 513, 1, 300,
       {{0, 0, 100, 512, Slice(data, 0, 512)}, {0, 1, 400, 213, Slice(data, 300, 213)}}},
      {"exactly 512", 512, 1, 0, {{0, 1, 100, 512, Slice(data, 0, 512)}}},
      {"not the last call", 513, 0, 0, {{0, 0, 100, 512, Slice(data, 0, 512)}, {0, 0, 612, 1, Slice(data, 512, 1)}}},
      {"nothing, last", 0, 1, 0, {{0, 1, 100, 0, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card_->ClearLog();
    // Set on each pass, so the limit of 300 doesn't carry over to the next case. With 0 the card
    // takes whole blocks.
    slaves::SetUploadTake(*card_, c.take);
    EXPECT_EQ(ECAT_UploadFirmware(0, 100, data.data(), c.length, c.last), 0);
    EXPECT_EQ(Chunks(64), c.chunks);
  }
  // The card holds the image at its offsets.
  EXPECT_EQ(Slice(slaves::Uploaded(*card_, 64, 0), 100, 513), data);
}

TEST_F(Transfers, EveryUploadSendsItsCodeAndOnlyTwoCarryTheKind) {
  using Upload = int32_t (*)(uint16_t, uint32_t, const void*, uint32_t, uint8_t);
  struct Row {
    int32_t code;
    Upload f;
  };
  // These seven exports have no kind parameter, and the card must see kind 0 from them. The
  // network info and FoE uploads below pass the caller's kind on.
  const Row rows[] = {{64, ECAT_UploadFirmware},   {290, ECAT_UpdateFirmware_},    {370, ECAT_UploadEc_Generic},
                      {371, ECAT_UploadEc_Master}, {386, ECAT_Upload_Pellar},      {387, ECAT_Upload_Pellarcard},
                      {471, ECAT_UploadEc_Lib}};
  const auto data = Pattern(20);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    card_->ClearLog();
    EXPECT_EQ(row.f(0, 8, data.data(), 20, 1), 0);
    EXPECT_EQ(Chunks(row.code), (std::vector<Chunk>{{0, 1, 8, 20, data}}));
  }
  card_->ClearLog();
  EXPECT_EQ(ECAT_UploadNetworkInfo(0, 0x0102, 8, data.data(), 20, 1), 0);
  EXPECT_EQ(Chunks(4), (std::vector<Chunk>{{0x0102, 1, 8, 20, data}}));
  // The image reaches from 0 to the end of the written part: offset 8 plus 20 bytes is 28. It is
  // looked up by code and kind together.
  EXPECT_EQ(slaves::Uploaded(*card_, 4, 0x0102).size(), 28u);
  card_->ClearLog();
  // With 1 as its last argument FoE uses the ordinary block form, offset and last flag included.
  // Only the value 2 selects the form tested next.
  EXPECT_EQ(ECAT_UploadFOE(0, 7, 8, data.data(), 20, 1), 0);
  EXPECT_EQ(Chunks(405), (std::vector<Chunk>{{7, 1, 8, 20, data}}));
}

TEST_F(Transfers, FoeModeTwoSendsOneBlockWithFlagTwo) {
  const auto data = Pattern(600);
  // The card takes only 100 bytes: the single-block form does not resend.
  slaves::SetUploadTake(*card_, 100);
  // The card's positive result 3 must come back to the caller as it is, not be turned into 0.
  slaves::SetFoeResult(*card_, 3);
  EXPECT_EQ(ECAT_UploadFOE(0, 5, 4000, data.data(), 512, 2), 3);
  // The caller's offset 4000 doesn't travel: this form sends offset 0, and flag 2 in place of the
  // last flag.
  EXPECT_EQ(Chunks(405), (std::vector<Chunk>{{5, 2, 0, 512, Slice(data, 0, 512)}}));
  card_->ClearLog();
  // 513 bytes don't fit the single block, so the call is refused before anything is sent.
  EXPECT_EQ(ECAT_UploadFOE(0, 5, 0, data.data(), 513, 2), -1018);
  EXPECT_TRUE(card_->Log().empty());
}

TEST_F(Transfers, CountsOfTheCardThatDoNotFitTheBlockEndTheUploadAtOnce) {
  const auto data = Pattern(1000);
  struct Case {
    const char* name;
    uint32_t taken;
  };
  // The first block offers 512 bytes, so a count of 513 can't be true. A count of 0 makes no
  // progress, and accepting it would send the same block again without end.
  for (Case c : {Case{"more than offered", 513}, Case{"nothing of a full block", 0}}) {
    SCOPED_TRACE(c.name);
    // Stands in for the card's upload command and replies with just the 4-byte count of bytes
    // taken.
    ScriptedCommand lying(64, [&](cardsim::CommandCall& call) {
      std::memcpy(call.reply, &c.taken, 4);
      call.replyBytes = 4;
      return 0;
    });
    card_->ClearLog();
    EXPECT_EQ(ECAT_UploadFirmware(0, 0, data.data(), 1000, 1), -1018);
    // One logged block shows that the upload ended at the bad count, with no retry.
    EXPECT_EQ(card_->Log().size(), 1u);
  }
}

TEST_F(Transfers, RefusalsOfUploadsComeBeforeAnyBlockOrAfterTheFirst) {
  const auto data = Pattern(1000);
  EXPECT_EQ(ECAT_UploadFirmware(16, 0, data.data(), 10, 1), -1201);
  EXPECT_EQ(ECAT_UploadFirmware(3, 0, data.data(), 10, 1), -1203);
  // A null pointer is refused when the length isn't 0, both in the block loop and in the
  // single-block form.
  EXPECT_EQ(ECAT_UploadFirmware(0, 0, nullptr, 10, 1), -1018);
  EXPECT_EQ(ECAT_UploadFOE(0, 1, 0, nullptr, 10, 2), -1018);
  EXPECT_TRUE(card_->Log().empty());
  EXPECT_EQ(ECAT_UploadFirmware(0, 0, nullptr, 0, 1), 0);  // nothing to send needs no data
  card_->SetResultForCode(64, -77);
  // The empty upload above did send a block, so the log must be cleared before the count below.
  card_->ClearLog();
  // 1000 bytes would need two blocks. The card's error on the first ends the upload and is
  // returned unchanged.
  EXPECT_EQ(ECAT_UploadFirmware(0, 0, data.data(), 1000, 1), -77);
  EXPECT_EQ(card_->Log().size(), 1u);
}

// Adds a 1300-byte image for command 5 and kind 9. In blocks of 512 that is 512 + 512 + 276, so a
// full download takes three requests.
class Downloads : public Transfers {
 protected:
  void SetUp() override {
    Transfers::SetUp();
    data_ = Pattern(1300, 3);
    slaves::SetDownload(*card_, 5, 9, data_);
    card_->ClearLog();
  }
  std::vector<uint8_t> data_;
};

TEST_F(Downloads, ASizeQueryWritesOnlyTheSize) {
  uint32_t info = 0xAAAA, size = 7;
  // On input, 255 in the state asks for the size only. The capacity of 7 and the 4-byte buffer
  // don't matter, because no data is copied.
  uint8_t state = 255;
  uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(ECAT_DownloadNetworkInfo(0, 9, &info, buffer, &size, &state), 0);
  EXPECT_EQ(size, 1300u);
  EXPECT_EQ(info, 0xAAAAu);
  EXPECT_EQ(state, 255);
  EXPECT_EQ(buffer[0], 1);
  auto log = card_->Log();
  ASSERT_EQ(log.size(), 1u);
  // The request has the kind at 0 and a 1 in byte 2.
  EXPECT_EQ(log[0].params, ecattest::Bytes(8).Put<uint16_t>(0, 9).Put<uint8_t>(2, 1).v());
}

TEST_F(Downloads, BlocksArriveWhileAWholeBlockFits) {
  struct Case {
    const char* name;
    uint32_t block, capacity;
    size_t requests;
    uint32_t size, info;
    uint8_t state;
  };
  // Another block is requested only while 512 bytes are still free, whatever size the card's
  // blocks have. With blocks of 500 and room for 1000, the first leaves 500 free and the call
  // stops there. State 1 means the image is complete; 0 means that more remains.
  const Case cases[] = {
      {"all of it", 512, 4096, 3, 1300, 1300, 1},
      {"room for one block", 500, 1000, 1, 500, 500, 0},
      {"exactly two blocks", 512, 1024, 2, 1024, 1024, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The image is set anew for each case, so none depends on how far the one before had read.
    slaves::SetDownload(*card_, 5, 9, data_);
    slaves::SetDownloadBlock(*card_, c.block);
    card_->ClearLog();
    // The 16 extra bytes give the last check a byte to look at even when the download fills the
    // whole capacity, as in the 1024 case.
    std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);
    // The size is the capacity on the way in and the number of bytes written on the way out.
    uint32_t info = 0, size = c.capacity;
    uint8_t state = 0;
    EXPECT_EQ(ECAT_DownloadNetworkInfo(0, 9, &info, buffer.data(), &size, &state), 0);
    EXPECT_EQ(card_->Log().size(), c.requests);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(Slice(buffer, 0, c.size), Slice(data_, 0, c.size));
    EXPECT_EQ(buffer[c.size], 0xEE);
  }
}

TEST_F(Downloads, ACountAboveTheBlockOrNoRoomForOneIsRefused) {
  std::vector<uint8_t> buffer(2048, 0xEE);
  uint32_t info = 0, size = 2048;
  uint8_t state = 0;
  // A block count of 600 is more than the 512 bytes a block can carry. It must be refused before
  // the copy, with buffer and size left as they were.
  slaves::SetDownloadBlock(*card_, 600);
  EXPECT_EQ(ECAT_DownloadNetworkInfo(0, 9, &info, buffer.data(), &size, &state), -1018);
  EXPECT_EQ(card_->Log().size(), 1u);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(size, 2048u);

  card_->ClearLog();
  // One byte less than a block. The capacity check counts a full block, so the call is refused
  // before any request, as it is for a null buffer or a null size.
  size = 511;
  EXPECT_EQ(ECAT_DownloadSyslog(0, 9, &info, buffer.data(), &size, &state), -1018);
  EXPECT_EQ(ECAT_DownloadSyslog(0, 9, &info, nullptr, &size, &state), -1018);
  EXPECT_EQ(ECAT_DownloadSyslog(0, 9, &info, buffer.data(), nullptr, &state), -1018);
  EXPECT_TRUE(card_->Log().empty());
}

TEST_F(Downloads, AnEmptyBlockWithoutTheLastFlagEndsTheCall) {
  // The reply has count 0 and no last flag. Asking again could go on for ever, so the call ends
  // successfully with nothing written.
  ScriptedCommand empty(376, [](cardsim::CommandCall& call) {
    std::memset(call.reply, 0, 532);
    // Byte 4 is the low byte of the info word, which is why info reads 42 below.
    call.reply[4] = 42;
    call.replyBytes = 532;
    return 0;
  });
  std::vector<uint8_t> buffer(4096);
  uint32_t info = 0, size = 4096;
  uint8_t state = 7;
  EXPECT_EQ(ECAT_DownloadSyslog(0, 1, &info, buffer.data(), &size, &state), 0);
  EXPECT_EQ(card_->Log().size(), 1u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(info, 42u);
  EXPECT_EQ(state, 0);
}

TEST_F(Downloads, ANegativeResultEndsTheCallWithOutputsUntouched) {
  // The error must come through both forms of the call: first a normal download, then the size
  // query with state 255.
  card_->SetResultForCode(5, -9);
  std::vector<uint8_t> buffer(1024);
  uint32_t info = 1, size = 1024;
  uint8_t state = 0;
  EXPECT_EQ(ECAT_DownloadNetworkInfo(0, 9, &info, buffer.data(), &size, &state), -9);
  state = 255;
  EXPECT_EQ(ECAT_DownloadNetworkInfo(0, 9, &info, buffer.data(), &size, &state), -9);
  EXPECT_EQ(info, 1u);
  EXPECT_EQ(size, 1024u);
}

// The loops of later transfer families, with their own code and kind.
TEST_F(Transfers, TheLoopsServeAnyTransferRow) {
  const auto data = Pattern(700);
  // The row names code 471, which ECAT_UploadEc_Lib sends with kind 0. Here the blocks must carry
  // the kind 0x55 passed to Upload.
  zorvex::TransferRow row{471, zorvex::kOwnTimeout, true};
  EXPECT_EQ(zorvex::Upload(0, row, 0x55, 0, data.data(), 700, true), 0);
  auto chunks = Chunks(471);
  // 700 bytes split into 512 + 188. This is an ASSERT because the lines below index both chunks.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].kind, 0x55);
  EXPECT_EQ(chunks[1].flag, 1);
}

}  // namespace
