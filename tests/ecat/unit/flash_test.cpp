// The flash and FPGA downloads over the flash mailbox: the write buffer's
// words, the length and CRC word, the process-wide sequence, the read-back
// check, the FPGA file's block order with its held-back first block, the
// bounded status poll, and the checks before the card is touched.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "card_driver/flash_sim.h"
#include "card_driver/virtual_card.h"
#include "card_record.h"
#include "ecat_test_env.h"
#include "flash_blocks.h"
#include "mailbox.h"
#include "zorvex/flash.h"
#include "zorvex/zorvex.h"

namespace {

using zorvex::FlashMailbox;

// Opens card 0 for each test and keeps a pointer to its simulated side, so a test can make an
// exported call and then look at what the mailbox registers, the stored flash blocks and the
// recorded FPGA blocks hold. Injected faults live on that card, so TearDown clears them before it
// closes.
class Flash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    card_ = cardsim::CardAt(0);
    ASSERT_NE(card_, nullptr);
    cardsim::flash::ClearFpgaBlocks(*card_);
  }
  void TearDown() override {
    card_->ClearFaults();
    ECAT_CloseDevice(0);
  }
  // Reads one 32-bit register at a byte offset; the second word of the write buffer is therefore
  // kWriteBuffer + 4. The memcpy avoids a cast that would break the alignment and aliasing rules.
  uint32_t Reg(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, card_->registers() + offset, 4);
    return v;
  }
  static std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    // The cast keeps the low eight bits: the bytes run 1, 8, 15 and so on, and index 37 gives 260,
    // stored as 4. Since 7 is odd, 256 bytes in a row hold each byte value once.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
  }
  // Writes fpga/image.bit under the test root but returns a drive path in another letter case, so
  // the download finds the file only if it maps the drive to the root and ignores case. A later
  // call overwrites the same file.
  std::string FpgaFile(const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(env_.root() + "/fpga");
    z8test::WriteFileBytes(env_.root() + "/fpga/image.bit", bytes);
    return "C:\\Fpga\\IMAGE.bit";
  }

  ecattest::MachineEnv env_{ecattest::CardLines(1)};
  cardsim::Card* card_ = nullptr;
};

// 0x4B37 is the well-known check value of CRC-16/MODBUS for the nine digits. The five-byte result
// comes back in the write test, as the low half of 0x0400BB2A.
TEST_F(Flash, TheCrcIsModbus) {
  const char* text = "123456789";
  EXPECT_EQ(maker::FlashCrc16(reinterpret_cast<const uint8_t*>(text), 9), 0x4B37);
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(maker::FlashCrc16(five, 5), 0xBB2A);
}

TEST_F(Flash, AWriteFillsTheBufferAndTheWordsAndReadsBack) {
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(ECAT_WriteDeviceFlash(0, 7, 0, 5, five), 0);
  // Bytes go in little-endian, four to a word: 1, 2, 3, 4 become 0x04030201, and the fifth sits
  // alone in the next word with zeros above it.
  EXPECT_EQ(Reg(FlashMailbox::kWriteBuffer), 0x04030201u);
  EXPECT_EQ(Reg(FlashMailbox::kWriteBuffer + 4), 0x00000005u);
  // The register named kLength takes the operation in its top byte and the block number, 7, below
  // it. The byte count is in kValue, stored as count minus one: 5 bytes give 0x04 at the top, with
  // the CRC in the low 16 bits.
  EXPECT_EQ(Reg(FlashMailbox::kLength), 0xE0000007u);
  EXPECT_EQ(Reg(FlashMailbox::kValue), 0x0400BB2Au);
  EXPECT_EQ(Reg(FlashMailbox::kStart), 0u);
  EXPECT_EQ(Reg(FlashMailbox::kStatus), FlashMailbox::kIdle);
  // The sequence value depends on how many writes ran earlier in this process, so the test
  // compares it with the next one instead of a fixed number.
  const uint32_t first = Reg(FlashMailbox::kCommand);
  bool flag = true;
  auto stored = cardsim::flash::Block(*card_, 7, &flag);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 5), std::vector<uint8_t>(five, five + 5));
  EXPECT_FALSE(flag);

  // The sequence counts every write of the process; the flag picks 0xE8.
  const auto block = Counting(256);
  ASSERT_EQ(ECAT_WriteDeviceFlash(0, 200, 1, 256, block.data()), 0);
  EXPECT_EQ(Reg(FlashMailbox::kCommand), first + 1);
  EXPECT_EQ(Reg(FlashMailbox::kLength), 0xE80000C8u);
  // Count minus one lets a full block of 256 fit the top byte as 255.
  EXPECT_EQ(Reg(FlashMailbox::kValue) >> 24, 255u);
  EXPECT_EQ(cardsim::flash::Block(*card_, 200, &flag), block);
  EXPECT_TRUE(flag);

  // One byte more than is read: the sixth must still be 9, which shows that the read copies just
  // the count asked for.
  uint8_t back[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(ECAT_ReadDeviceFlash(0, 7, 5, back), 0);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 9}));
  // A read leaves 0 in the command register, uses 0xF0 as its operation and sends count minus one
  // with no CRC.
  EXPECT_EQ(Reg(FlashMailbox::kCommand), 0u);
  EXPECT_EQ(Reg(FlashMailbox::kLength), 0xF0000007u);
  EXPECT_EQ(Reg(FlashMailbox::kValue), 0x04000000u);
  std::vector<uint8_t> all(256);
  ASSERT_EQ(ECAT_ReadDeviceFlash(0, 200, 256, all.data()), 0);
  EXPECT_EQ(all, block);
}

TEST_F(Flash, BadCountsAndMissingBytesAreRefusedBeforeTheCard) {
  const std::vector<uint8_t> bytes(300, 1);
  std::vector<uint8_t> out(300, 0);
  // The write counters are taken first, so equal values afterwards prove that a refused call
  // touched neither the start register nor the buffer. Accepted counts are 1 to 256.
  const uint64_t starts = card_->RegisterWrites(FlashMailbox::kStart);
  const uint64_t buffer = card_->RegisterWrites(FlashMailbox::kWriteBuffer);
  EXPECT_EQ(ECAT_WriteDeviceFlash(0, 1, 0, 257, bytes.data()), -1018);
  EXPECT_EQ(ECAT_WriteDeviceFlash(0, 1, 0, 0, bytes.data()), -1018);
  EXPECT_EQ(ECAT_WriteDeviceFlash(0, 1, 0, 4, nullptr), -1018);
  EXPECT_EQ(ECAT_ReadDeviceFlash(0, 1, 257, out.data()), -1018);
  EXPECT_EQ(ECAT_ReadDeviceFlash(0, 1, 0, out.data()), -1018);
  EXPECT_EQ(ECAT_ReadDeviceFlash(0, 1, 4, nullptr), -1018);
  EXPECT_EQ(card_->RegisterWrites(FlashMailbox::kStart), starts);
  EXPECT_EQ(card_->RegisterWrites(FlashMailbox::kWriteBuffer), buffer);
  EXPECT_EQ(out, std::vector<uint8_t>(300, 0));
  EXPECT_EQ(ECAT_WriteDeviceFlash(16, 1, 0, 4, bytes.data()), -1201);
  EXPECT_EQ(ECAT_ReadDeviceFlash(1, 1, 4, out.data()), -1203);
  EXPECT_EQ(ECAT_WriteDeviceXilinx(1, "x"), -1203);
  // The card number is checked before the null output matters: 16 gives -1201, while card 1, which
  // is not open, gives -1203 above.
  EXPECT_EQ(ECAT_GetDeviceXilinx_Process(16, nullptr), -1201);
}

TEST_F(Flash, AWriteBufferThatReadsBackWrongIsRewrittenAtMostThreeTimes) {
  const auto block = Counting(16);
  const uint64_t before = card_->RegisterWrites(FlashMailbox::kWriteBuffer);
  cardsim::flash::SetBufferDropouts(*card_, 1);
  ASSERT_EQ(ECAT_WriteDeviceFlash(0, 3, 0, 16, block.data()), 0);
  // The counter is for the buffer's first word, so it shows passes over the buffer: one dropped
  // write and one rewrite make 2.
  EXPECT_EQ(card_->RegisterWrites(FlashMailbox::kWriteBuffer) - before, 2u);
  EXPECT_EQ(cardsim::flash::Block(*card_, 3).at(15), block[15]);

  // A buffer that never takes the data: three rewrites, then the card's CRC
  // check refuses the block.
  cardsim::flash::SetBufferDropouts(*card_, 1000);
  const uint64_t start = card_->RegisterWrites(FlashMailbox::kWriteBuffer);
  EXPECT_EQ(ECAT_WriteDeviceFlash(0, 4, 0, 16, block.data()), -1403);
  // The first write and three rewrites make 4.
  EXPECT_EQ(card_->RegisterWrites(FlashMailbox::kWriteBuffer) - start, 4u);
  cardsim::flash::SetBufferDropouts(*card_, 0);
}

TEST_F(Flash, HandshakeFailuresPassThrough) {
  const uint8_t b[4] = {1, 2, 3, 4};
  card_->SetFlashFault({true, 0x200, false, false});
  EXPECT_EQ(ECAT_WriteDeviceFlash(0, 1, 0, 4, b), -1402);
  uint8_t out[4] = {7, 7, 7, 7};
  EXPECT_EQ(ECAT_ReadDeviceFlash(0, 1, 4, out), -1402);
  // The caller's buffer keeps its 7s when the read fails.
  EXPECT_EQ(out[0], 7);
}

// 600 bytes make three blocks: 256 to 511 go first, then the 88 bytes from 512, and bytes 0 to 255
// close the download. The low operation byte is 0x5C for the first two and 0x5D for the closing
// one. Numbering starts at 0 in each download, unlike the sequence of the plain block writes.
TEST_F(Flash, AnFpgaFileGoesFromItsSecondBlockOnAndEndsWithItsFirst) {
  const auto file = Counting(600);
  ASSERT_EQ(ECAT_WriteDeviceXilinx(0, FpgaFile(file).c_str()), 0);
  const auto blocks = cardsim::flash::FpgaBlocks(*card_);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].sequence, 0u);
  EXPECT_EQ(blocks[0].operation, 0xE000005Cu);
  EXPECT_EQ(blocks[0].bytes, std::vector<uint8_t>(file.begin() + 256, file.begin() + 512));
  EXPECT_EQ(blocks[0].lengthWord, 0xFF000000u | maker::FlashCrc16(file.data() + 256, 256));
  EXPECT_EQ(blocks[1].sequence, 1u);
  EXPECT_EQ(blocks[1].operation, 0xE800005Cu);
  EXPECT_EQ(blocks[1].bytes, std::vector<uint8_t>(file.begin() + 512, file.end()));
  // The last part has 600 - 512 = 88 bytes, sent as 87.
  EXPECT_EQ(blocks[1].lengthWord >> 24, 87u);
  EXPECT_EQ(blocks[2].sequence, 2u);
  EXPECT_EQ(blocks[2].operation, 0xE000005Du);
  EXPECT_EQ(blocks[2].bytes, std::vector<uint8_t>(file.begin(), file.begin() + 256));
  uint8_t progress = 0;
  ASSERT_EQ(ECAT_GetDeviceXilinx_Process(0, &progress), 0);
  EXPECT_EQ(progress, 100);
  EXPECT_EQ(Reg(FlashMailbox::kStart), 0u);
  EXPECT_EQ(Reg(FlashMailbox::kStatus), FlashMailbox::kIdle);
}

TEST_F(Flash, ShortFpgaFilesSendOnlyTheClosingBlock) {
  for (size_t size : {size_t{256}, size_t{10}, size_t{0}}) {
    SCOPED_TRACE(size);
    cardsim::flash::ClearFpgaBlocks(*card_);
    const auto file = Counting(size);
    ASSERT_EQ(ECAT_WriteDeviceXilinx(0, FpgaFile(file).c_str()), 0);
    const auto blocks = cardsim::flash::FpgaBlocks(*card_);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].sequence, 0u);
    EXPECT_EQ(blocks[0].operation, 0xE000005Du);
    // The closing block is 256 bytes long whatever the file's size, so a short file is filled up
    // with zeros; an empty file still succeeds and sends 256 zeros.
    std::vector<uint8_t> first(256, 0);
    std::copy(file.begin(), file.end(), first.begin());
    EXPECT_EQ(blocks[0].bytes, first);
  }
}

TEST_F(Flash, FpgaFailuresEndTheDownloadWithProgressAtHundred) {
  uint8_t progress = 0;
  EXPECT_EQ(ECAT_WriteDeviceXilinx(0, "C:\\fpga\\missing.bit"), -1025);
  ASSERT_EQ(ECAT_GetDeviceXilinx_Process(0, &progress), 0);
  EXPECT_EQ(progress, 100);
  EXPECT_EQ(ECAT_WriteDeviceXilinx(0, nullptr), -1025);
  // A path that is not drive-rooted is the caller's own.
  const auto file = Counting(300);
  z8test::WriteFileBytes(env_.root() + "/own.bit", file);
  EXPECT_EQ(ECAT_WriteDeviceXilinx(0, (env_.root() + "/own.bit").c_str()), 0);
  // A file whose bytes cannot be read (this process's memory from address
  // 0) is no image, not an empty one.
  EXPECT_EQ(ECAT_WriteDeviceXilinx(0, "/proc/self/mem"), -1025);

  const std::string path = FpgaFile(file);
  struct Case {
    cardsim::FlashFault fault;
    int32_t result;
  } cases[] = {
      {{true, 0x200, false, false}, -1402},
      {{true, 0x400, false, false}, -1404},
      {{true, 0, true, false}, -1407},
      {{true, 0, false, true}, -1408},
      {{true, 0xFF00, false, false}, -1405},  // a card that never answers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    card_->SetFlashFault(c.fault);
    // Reset so that the 100 must come from the call and not from the case before.
    progress = 0;
    EXPECT_EQ(ECAT_WriteDeviceXilinx(0, path.c_str()), c.result);
    ASSERT_EQ(ECAT_GetDeviceXilinx_Process(0, &progress), 0);
    EXPECT_EQ(progress, 100);
    // A failed download also has to leave the mailbox idle, because the next case starts on the
    // same card.
    EXPECT_EQ(Reg(FlashMailbox::kStart), 0u);
    EXPECT_EQ(Reg(FlashMailbox::kStatus), FlashMailbox::kIdle);
  }
}

TEST_F(Flash, ACardOpenedForFlashServesTheDownloads) {
  // SetUp opened the card in the normal way, so it is closed before it is opened for flashing.
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  ASSERT_EQ(ECAT_OpenDeviceForFlash(0, 0), 0);
  const uint8_t b[4] = {4, 3, 2, 1};
  EXPECT_EQ(ECAT_WriteDeviceFlash(0, 9, 0, 4, b), 0);
  uint8_t out[4] = {};
  EXPECT_EQ(ECAT_ReadDeviceFlash(0, 9, 4, out), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(b, b + 4));
  EXPECT_EQ(ECAT_WriteDeviceXilinx(0, FpgaFile(Counting(512)).c_str()), 0);
  // 512 bytes give one data block and the closing block.
  EXPECT_EQ(cardsim::flash::FpgaBlocks(*card_).size(), 2u);
  EXPECT_EQ(ECAT_CloseDeviceForFlash(0), 0);
  // Opened normally again so that TearDown has an open card to close.
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
}

}  // namespace
