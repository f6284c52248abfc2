// The flash and FPGA downloads over the flash mailbox in the register
// window. They take no semaphore (a card opened for flash has none) but hold
// the card for their access, so a close waits until they are done.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "device_command.h"
#include "flash_blocks.h"
#include "mailbox.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "zorvex/flash.h"

namespace zorvex {

using cardmem::Read32;
using cardmem::Write32;

namespace {

using namespace maker;

constexpr int32_t kErrFile = -1025;
constexpr uint32_t kBlockBytes = kFlashBlockBytes;
constexpr int kRewrites = 3;
// The hand-shake slots the FPGA download resets: eight at a stride of 32 bytes.
constexpr uint32_t kSlots = 8;
constexpr uint32_t kSlotStride = 32;
// As many status polls as the flash hand-shake allows before it gives up.
constexpr int kStatusPolls = 100001;

// Every flash write of this process takes the next number.
std::atomic<uint32_t> g_flashSequence{0};

// The bytes as little-endian words into the write buffer, the last one padded with zeros.
void FillWriteBuffer(CardAddr window, const uint8_t* bytes, uint32_t count) {
  for (uint32_t at = 0; at < count; at += 4) {
    uint32_t w = 0;
    std::memcpy(&w, bytes + at, std::min<uint32_t>(4, count - at));
    Write32(window + FlashMailbox::kWriteBuffer + at, w);
  }
}

// The first word offset of the write buffer that differs from the bytes, or -1.
int32_t FirstMismatch(CardAddr window, const uint8_t* bytes, uint32_t count, uint32_t* read, uint32_t* written) {
  for (uint32_t at = 0; at < count; at += 4) {
    uint32_t w = 0;
    std::memcpy(&w, bytes + at, std::min<uint32_t>(4, count - at));
    uint32_t r = Read32(window + FlashMailbox::kWriteBuffer + at);
    if (r != w) {
      *read = r;
      *written = w;
      return static_cast<int32_t>(at);
    }
  }
  return -1;
}

void Release(CardAddr window) {
  Write32(window + FlashMailbox::kStart, 0);
  Write32(window + FlashMailbox::kStatus, FlashMailbox::kIdle);
}

// The checks of a flash export: the card, then the count and the bytes.
int32_t CheckFlash(uint16_t card, uint16_t count, const void* bytes) {
  if (int32_t r = CheckCard(card)) return r;
  if (count == 0 || count > kBlockBytes || bytes == nullptr) return kErrDataLength;
  return 0;
}

// One FPGA block's hand-shake after its start: -1407 / -1408 for a wrong
// echo, -1401 .. -1404 for a failure status, -1405 when the card never answers.
int32_t AwaitFpgaBlock(CardAddr window, uint32_t sequence, uint32_t operation) {
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    const uint32_t status = Read32(window + FlashMailbox::kStatus);
    if (status == 0) {
      if (Read32(window + FlashMailbox::kEchoCommand) != sequence) return -1407;
      if (Read32(window + FlashMailbox::kEchoLength) != operation) return -1408;
      Release(window);
      return 0;
    }
    if (status == 0x100 || status == 0x200 || status == 0x300 || status == 0x400) {
      return -1401 - static_cast<int32_t>(status / 0x100 - 1);
    }
  }
  return -1405;
}

int32_t SendFpgaBlock(CardAddr window, uint32_t sequence, uint32_t operation, const uint8_t* bytes,
                      uint32_t count) {
  FillWriteBuffer(window, bytes, count);
  Write32(window + FlashMailbox::kCommand, sequence);
  Write32(window + FlashMailbox::kLength, operation);
  Write32(window + FlashMailbox::kValue, FlashLengthWord(count, FlashCrc16(bytes, count)));
  Write32(window + FlashMailbox::kStart, 1);
  return AwaitFpgaBlock(window, sequence, operation);
}

// A drive-rooted name is the system's and maps below the root folder; any
// other path is the caller's own.
std::string FpgaFilePath(const char* path) {
  const bool driveRooted = std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  return driveRooted ? platform::MapWindowsPath(path) : std::string(path);
}

int32_t DownloadFpga(CardRecord& rec, CardAddr window, std::FILE* file) {
  uint8_t first[kBlockBytes] = {};  // a file shorter than a block is zero-filled
  if (std::fseek(file, 0, SEEK_END) != 0) return kErrFile;
  const long size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return kErrFile;
  const size_t firstBytes = std::fread(first, 1, kBlockBytes, file);
  if (std::ferror(file)) return kErrFile;
  for (uint32_t k = 0; k < kSlots; ++k) {
    Write32(window + FlashMailbox::kStart + k * kSlotStride, 0);
    Write32(window + FlashMailbox::kStatus + k * kSlotStride, FlashMailbox::kIdle);
  }
  uint32_t sequence = 0;
  uint64_t offset = kBlockBytes;
  if (firstBytes == kBlockBytes) {
    uint8_t block[kBlockBytes];
    for (;;) {
      const size_t n = std::fread(block, 1, kBlockBytes, file);
      if (n == 0) break;
      const uint32_t op = offset == kBlockBytes ? kFpgaOpFirst : kFpgaOpFurther;
      const uint64_t percent = size > 0 ? offset * 100 / static_cast<uint64_t>(size) : 100;
      rec.fpgaProgress = static_cast<uint8_t>(std::min<uint64_t>(percent, 100));
      if (int32_t r = SendFpgaBlock(window, sequence, op, block, static_cast<uint32_t>(n))) return r;
      ++sequence;
      offset += n;
      if (n < kBlockBytes) break;
    }
  }
  // A read that failed, or a file cut short while it was sent, is no whole
  // image: the closing block, which makes the card load it, is not sent.
  const uint64_t sent = firstBytes < kBlockBytes ? firstBytes : offset;
  if (std::ferror(file) || sent < static_cast<uint64_t>(size)) return kErrFile;
  return SendFpgaBlock(window, sequence, kFpgaOpClosing, first, kBlockBytes);
}

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_WriteDeviceFlash(uint16_t card, uint8_t block, uint8_t flag, uint16_t count,
                                                    const uint8_t* bytes) {
  if (int32_t r = CheckFlash(card, count, bytes)) return r;
  CardRecord& rec = Card(card);
  CardUse use(rec);
  if (use.result() != 0 || rec.registerBase == 0) return kErrNotOpen;
  const CardAddr window = rec.registerBase;
  FillWriteBuffer(window, bytes, count);
  for (int rewrite = 1;; ++rewrite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint32_t read = 0, written = 0;
    const int32_t at = FirstMismatch(window, bytes, count, &read, &written);
    if (at < 0 || rewrite > kRewrites) break;
    StdoutPrintf("write flash data mismatch[%d],%d:%x/%x\n", at, rewrite, read, written);
    FillWriteBuffer(window, bytes, count);
  }
  const uint32_t sequence = g_flashSequence.fetch_add(1);
  const uint32_t op = (flag ? kFlashOpWriteFlagged : kFlashOpWrite) | block;
  return FlashHandshake(window, sequence, op, FlashLengthWord(count, FlashCrc16(bytes, count)));
}

extern "C" ZORVEX_API int32_t ECAT_ReadDeviceFlash(uint16_t card, uint8_t block, uint16_t count, uint8_t* bytes) {
  if (int32_t r = CheckFlash(card, count, bytes)) return r;
  CardRecord& rec = Card(card);
  CardUse use(rec);
  if (use.result() != 0 || rec.registerBase == 0) return kErrNotOpen;
  const CardAddr window = rec.registerBase;
  if (int32_t r = FlashHandshake(window, 0, kFlashOpRead | block, static_cast<uint32_t>(count - 1) << 24)) return r;
  for (uint32_t at = 0; at < count; at += 4) {
    const uint32_t w = Read32(window + FlashMailbox::kReadBuffer + at);
    std::memcpy(bytes + at, &w, std::min<uint32_t>(4, count - at));
  }
  Release(window);
  return 0;
}

extern "C" ZORVEX_API int32_t ECAT_WriteDeviceXilinx(uint16_t card, const char* path) {
  if (int32_t r = CheckCard(card)) return r;
  CardRecord& rec = Card(card);
  CardUse use(rec);
  if (use.result() != 0 || rec.registerBase == 0) return kErrNotOpen;
  rec.fpgaProgress = 0;
  std::FILE* file = path ? platform::OpenRegularStream(FpgaFilePath(path), "rb") : nullptr;
  int32_t r = kErrFile;
  if (file) {
    r = DownloadFpga(rec, rec.registerBase, file);
    std::fclose(file);
  }
  Release(rec.registerBase);
  rec.fpgaProgress = 100;
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_GetDeviceXilinx_Process(uint16_t card, uint8_t* progress) {
  if (int32_t r = CheckCard(card)) return r;
  Output(0, progress, Card(card).fpgaProgress.load());
  return 0;
}
