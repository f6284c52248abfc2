// Settings saves of the virtual maker modules: a write of 1 to the store
// object's EEPROM or table command saves only when the store holds the
// unlock word; a slave set slow saves but does not answer that write.
#include "card_driver/slave_io_sim.h"
#include "maker_constants.h"
#include "slave_model.h"

namespace cardsim::slaves {
namespace detail {

namespace {
constexpr uint16_t kStore = 0xF008;
constexpr uint8_t kUnlockSub = 1;
constexpr uint8_t kSaveSub = 4;
constexpr uint8_t kTableSub = 7;
}  // namespace

int32_t SettingsStoreWrite(Slave& s, uint16_t index, uint8_t subindex, uint32_t value, uint32_t* abort) {
  if (s.identity.vendor != maker::MakerVendorId || index != kStore || value != 1) return 0;
  if (subindex != kSaveSub && subindex != kTableSub) return 0;
  auto unlock = s.objects.find(Model::ObjectKey(kStore, kUnlockSub));
  if (unlock == s.objects.end() || unlock->second.value != maker::SaveUnlockWord) {
    *abort = kAbortSaveLocked;
    return kSdoRefused;
  }
  ++s.io.saves;
  return s.io.slowSave ? kNoAnswer : 0;
}

}  // namespace detail

void SetSlowSave(Card& card, uint16_t slave, bool on) {
  detail::WithSlave(card, slave, [&](detail::Slave& s) { s.io.slowSave = on; });
}

uint32_t Saves(Card& card, uint16_t slave) {
  uint32_t n = 0;
  detail::WithSlave(card, slave, [&](detail::Slave& s) { n = s.io.saves; });
  return n;
}

}  // namespace cardsim::slaves
