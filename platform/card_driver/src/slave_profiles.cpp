// The objects a slave has from the start because of what it is: the drives
// and modules whose homing-signal logic the device API sets by SDO.
#include "maker_constants.h"
#include "slave_model.h"

namespace cardsim::slaves::detail {

namespace {

constexpr uint32_t kHomeLogicVendor = 0x0000066F;
constexpr uint8_t kSubAxes = 4;

void Add(Slave& s, uint16_t index, uint8_t subindex, uint32_t value) {
  s.objects[Model::ObjectKey(index, subindex)].value = value;
}

}  // namespace

void AddProfileObjects(Slave& s) {
  const Identity& id = s.identity;
  if (id.vendor == kHomeLogicVendor) {
    // Three setting objects, then the three signal logics (each "inactive").
    for (uint16_t index : {0x3401, 0x3402, 0x3403}) Add(s, index, 0, 0);
    Add(s, 0x3404, 0, 0xA2A2A2);
    Add(s, 0x3405, 0, 0x818181);
    Add(s, 0x3406, 0, 0x828282);
    // The control word and the store-parameters object of the profile.
    Add(s, 0x6040, 0, 0);
    Add(s, 0x1010, 1, 0);
    return;
  }
  if (id.vendor != maker::MakerVendorId) return;
  // The settings store: unlock word, confirm, EEPROM save, status, table save.
  for (uint8_t sub : {1, 3, 4, 5, 7}) Add(s, 0xF008, sub, 0);
  if (maker::IsOneOf(id.product, maker::HomeLogicPerAxisProducts)) {
    for (uint8_t sub = 0; sub < kSubAxes; ++sub) {
      Add(s, static_cast<uint16_t>(0x8012 + 0x100 * sub), 0x30, 0);
      Add(s, static_cast<uint16_t>(0x8012 + 0x100 * sub), 0x31, 0);
    }
  } else if (maker::IsOneOf(id.product, maker::HomeLogicSharedObjectProducts)) {
    for (uint8_t sub = 0; sub < kSubAxes; ++sub) Add(s, 0x2001, static_cast<uint8_t>(sub + 1), 0);
    // The drive's control word and its own save object.
    Add(s, 0x6040, 0, 0);
    Add(s, 0x5000, 1, 0);
    Add(s, 0x5000, 2, 0);
    Add(s, 0x5001, 1, 0);
  }
}

}  // namespace cardsim::slaves::detail
