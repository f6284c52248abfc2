// The class data of the blocks that let one instance at a time work a card
// (EM_INITMASTER_I, EM_WRITESDO_I): the class lock word, then one in-use
// byte per card. The lock guards only these bytes; device calls run outside it.
#pragma once

#include <cstdint>
#include <cstring>

#include "block_table.h"
#include "motion_state.h"

namespace ostrel {

class DeviceClass {
 public:
  static constexpr uint32_t kInUseAt = 4;
  static constexpr uint32_t kBytes = kInUseAt + kCards;

  explicit DeviceClass(void* cls) : cls_(static_cast<uint8_t*>(cls)) {}

  // Marks the card in use: false when another instance holds it.
  bool Claim(uint16_t card) {
    ClassLock lock(cls_);
    uint8_t& mark = cls_[kInUseAt + card];
    if (mark) return false;
    mark = 1;
    return true;
  }
  // Marks the card again for the instance that holds it: an online change
  // initialises the class data before it renumbers the instances that live
  // on, and a start or write in progress keeps its card.
  void Reclaim(uint16_t card) {
    if (card >= kCards) return;
    ClassLock lock(cls_);
    cls_[kInUseAt + card] = 1;
  }
  void Release(uint16_t card) {
    ClassLock lock(cls_);
    cls_[kInUseAt + card] = 0;
  }

 private:
  uint8_t* cls_;
};

}  // namespace ostrel
