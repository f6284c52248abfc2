// Per-card state of the firmware's command families, and the look-up of a
// registered command.
#include "card_driver/virtual_card.h"
#include "machine.h"

namespace cardsim {

// The first call for a name makes the state, and later calls return the same object. `make` runs
// under the lock, so it must not ask the same card for a family state itself.
std::shared_ptr<void> Card::FamilyState(const char* family, std::shared_ptr<void> (*make)()) {
  std::lock_guard<std::mutex> lock(familyMutex_);
  for (auto& [name, state] : families_) {
    if (name == family) return state;
  }
  families_.emplace_back(family, make());
  return families_.back().second;
}

void Card::SetCopySetting(uint32_t first, uint32_t second) {
  // Both words go into one atomic value, so a reader never sees halves of two settings: 1 and 2
  // are stored as 0x0000000200000001.
  copySetting_.store(static_cast<uint64_t>(second) << 32 | first);
}

std::pair<uint32_t, uint32_t> Card::CopySetting() const {
  uint64_t v = copySetting_.load();
  return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// Counts per 32-bit register: offsets 8 to 11 share counter 2. Offsets outside the window are
// ignored here and read as 0 below.
void Card::NoteRegisterWrite(uint32_t offset) {
  if (offset < kRegisterWindowBytes) registerWrites_[offset / 4].fetch_add(1);
}

uint64_t Card::RegisterWrites(uint32_t offset) const {
  return offset < kRegisterWindowBytes ? registerWrites_[offset / 4].load() : 0;
}

void Card::SetSerialNumber(uint64_t serial) { serial_.store(serial); }
uint64_t Card::SerialNumber() const { return serial_.load(); }

void Card::SetIdWord(uint32_t word) {
  idWord_.store(word);
  // A card without registers just keeps the word in idWord_.
  if (uint8_t* regs = registers()) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(regs + kRegIdSwitch), word, __ATOMIC_RELEASE);
  }
}
uint32_t Card::IdWord() const { return idWord_.load(); }

CommandHandler CommandFor(int32_t code) { return detail::FindCommand(code); }

}  // namespace cardsim
