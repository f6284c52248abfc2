// The blocks of the flash mailbox, shared by the device API, which sends
// them, and the virtual card, which takes them: the operation words and the
// check word, a CRC-16/MODBUS (reflected polynomial 0xA001, initial value
// 0xFFFF, no final XOR).
#pragma once

#include <cstddef>
#include <cstdint>

namespace maker {

constexpr uint32_t kFlashBlockBytes = 256;
// Flash blocks: the block number in the low byte.
constexpr uint32_t kFlashOpMask = 0xFF000000u;
constexpr uint32_t kFlashOpWrite = 0xE0000000u;
constexpr uint32_t kFlashOpWriteFlagged = 0xE8000000u;
constexpr uint32_t kFlashOpRead = 0xF0000000u;
// FPGA configuration blocks.
constexpr uint32_t kFpgaOpFirst = 0xE000005Cu;
constexpr uint32_t kFpgaOpFurther = 0xE800005Cu;
constexpr uint32_t kFpgaOpClosing = 0xE000005Du;

// The length and check word of a block of `count` (1..256) bytes.
inline uint32_t FlashLengthWord(uint32_t count, uint16_t crc) { return (count - 1) << 24 | crc; }

inline uint16_t FlashCrc16(const uint8_t* bytes, size_t count) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

}  // namespace maker
