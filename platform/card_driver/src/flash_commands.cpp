// The flash mailbox of the firmware stand-in: the card's flash blocks and
// the FPGA blocks it was sent (card_driver/flash_sim.h).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "card_driver/flash_sim.h"
#include "flash_blocks.h"
#include "machine.h"

namespace cardsim {
namespace flash {
namespace {

using namespace maker;

// A block never written reads as 0xFF throughout, like erased flash.
struct StoredBlock {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kBlockBytes, 0xFF);
  bool flag = false;
};

struct State {
  std::mutex mutex;
  std::map<uint8_t, StoredBlock> blocks;
  std::vector<FpgaBlock> fpga;
  // How many more times TakeFlashDropout will answer true.
  uint32_t dropouts = 0;
};

std::shared_ptr<State> Of(Card& card) {
  return std::static_pointer_cast<State>(
      card.FamilyState("flash", [] { return std::static_pointer_cast<void>(std::make_shared<State>()); }));
}

// The status of one started operation.
uint32_t Run(Card& card, uint8_t* regs, uint32_t sequence, uint32_t operation, uint32_t lengthWord) {
  // The top byte holds the length less one, so 0x00 means 1 byte and 0xFF means 256.
  const uint32_t n = (lengthWord >> 24) + 1;
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  if ((operation & kFlashOpMask) == kFlashOpRead) {
    // The low byte of the operation is the block number.
    const auto it = s->blocks.find(static_cast<uint8_t>(operation));
    // Stands in for a block never written, so reading does not add an entry to the map.
    StoredBlock empty;
    const StoredBlock& b = it == s->blocks.end() ? empty : it->second;
    std::memcpy(regs + kReadBuffer, b.bytes.data(), kBlockBytes);
    return 0;
  }
  // FPGA operations are compared whole, flash operations only by their masked bits.
  const bool fpga = operation == kFpgaOpFirst || operation == kFpgaOpFurther || operation == kFpgaOpClosing;
  if (!fpga && (operation & kFlashOpMask) != kFlashOpWrite && (operation & kFlashOpMask) != kFlashOpWriteFlagged) return 0;
  std::vector<uint8_t> bytes(n);
  // Copied out before the check, so the bytes stored are the very ones the checksum was taken
  // over.
  std::memcpy(bytes.data(), regs + kWriteBuffer, n);
  // On a mismatch nothing is stored, neither for flash nor for the FPGA.
  if (FlashCrc16(bytes.data(), n) != (lengthWord & 0xFFFF)) return kCrcMismatch;
  if (fpga) {
    s->fpga.push_back({sequence, operation, lengthWord, std::move(bytes)});
    return 0;
  }
  StoredBlock& b = s->blocks[static_cast<uint8_t>(operation)];
  // A short write replaces only the start: with n = 16, the bytes from 16 on keep their old
  // values.
  std::memcpy(b.bytes.data(), bytes.data(), n);
  // A plain write also clears a flag set by an earlier flagged one.
  b.flag = (operation & kFlashOpMask) == kFlashOpWriteFlagged;
  return 0;
}

}  // namespace

std::vector<FpgaBlock> FpgaBlocks(Card& card) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->fpga;
}

void ClearFpgaBlocks(Card& card) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->fpga.clear();
}

std::vector<uint8_t> Block(Card& card, uint8_t block, bool* flag) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  // Asking for an unknown block creates it, filled with 0xFF and with its flag down.
  StoredBlock& b = s->blocks[block];
  if (flag) *flag = b.flag;
  return b.bytes;
}

void SetBufferDropouts(Card& card, uint32_t count) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->dropouts = count;
}

}  // namespace flash

namespace detail {

// Each true answer uses up one of the dropouts set by SetBufferDropouts.
bool TakeFlashDropout(Card& card) {
  auto s = flash::Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->dropouts == 0) return false;
  --s->dropouts;
  return true;
}

// Answers one mailbox request: runs it, then echoes its sequence and operation and gives a status.
// The register called Command holds the sequence, and the one called Length holds the operation.
void CardImpl::AnswerFlash() {
  const uint32_t sequence = LoadWord(regs_, kRegFlashCommand);
  const uint32_t operation = LoadWord(regs_, kRegFlashLength);
  const uint32_t lengthWord = LoadWord(regs_, kRegFlashValue);
  FlashFault f;
  {
    // The fault is copied so that fw_ is not held while the operation runs.
    std::lock_guard<std::mutex> lock(fw_);
    f = flashFault_;
  }
  // An active fault replaces the operation altogether, so nothing is read or stored.
  const uint32_t status = f.active ? f.status : flash::Run(*this, regs_, sequence, operation, lengthWord);
  // The inverted value can never equal the real sequence, so the host is sure to see a wrong echo.
  StoreWord(regs_, kRegFlashEchoCommand, f.active && f.wrongCommandEcho ? ~sequence : sequence);
  StoreWord(regs_, kRegFlashEchoLength, f.active && f.wrongLengthEcho ? operation + 1 : operation);
  // Written last, after both echoes are in place.
  StoreWord(regs_, kRegFlashStatus, status);
}

}  // namespace detail
}  // namespace cardsim
