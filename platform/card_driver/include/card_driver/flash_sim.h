// The virtual card's flash and FPGA configuration behind the flash mailbox.
//
// A start (1 at 1036) is answered at once: the echoes of the sequence word
// (1024) and the operation word (1028) at 1040 and 1044, then the status at
// 1052. Operations: 0xE000005C, 0xE800005C and 0xE000005D are FPGA blocks,
// kept in order (sequence, operation, length word, bytes); 0xE0 / 0xE8 in
// the top byte write flash block (low byte) with the flag clear / set;
// 0xF0 reads a block into the read buffer (1536; bytes never written read
// 0xFF); any other operation is answered 0 and changes nothing. Writes take (length word >> 24) + 1 bytes from the write buffer
// (1280) and check their CRC-16/MODBUS against the word's low 16 bits: a
// mismatch answers status 0x300 and stores nothing. A FlashFault a test
// sets answers in place of all this.
#pragma once

#include <cstdint>
#include <vector>

namespace cardsim {

class Card;

namespace flash {

constexpr uint32_t kBlockBytes = 256;
constexpr uint32_t kWriteBuffer = 1280;
constexpr uint32_t kReadBuffer = 1536;
constexpr uint32_t kCrcMismatch = 0x300;

struct FpgaBlock {
  uint32_t sequence = 0;
  uint32_t operation = 0;
  uint32_t lengthWord = 0;
  std::vector<uint8_t> bytes;
};

std::vector<FpgaBlock> FpgaBlocks(Card& card);
void ClearFpgaBlocks(Card& card);
// A flash block as stored (256 bytes), and the flag of its last write.
std::vector<uint8_t> Block(Card& card, uint8_t block, bool* flag = nullptr);
// Makes the next `count` writes to the write buffer read back wrong (one
// word flipped), as a buffer that did not take the data would.
void SetBufferDropouts(Card& card, uint32_t count);

}  // namespace flash
}  // namespace cardsim
