// Virtual cards for block tests: `cards` cards open on their manual clocks,
// eight axes mapped on each (slaves 1..8), the master operational, and the
// firmware's command log read by code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "card_driver/motion_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "zorvex/motion.h"
#include "zorvex/network.h"

namespace blocktest {

// Copies the value out with memcpy, so `offset` needs no alignment. A value that does not fit
// wholly gives zero: a uint16_t at offset 2 of three bytes needs four, so it reads as 0.
template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
  T v{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

class CardRig : public ::testing::Test {
 protected:
  explicit CardRig(int cards = 1) : cards_(cards), env_(ecattest::CardLines(cards)) {}

  void SetUp() override {
    for (uint16_t c = 0; c < cards_; ++c) {
      ASSERT_EQ(ECAT_OpenDevice(c), 0);
      cardsim::Card* card = cardsim::CardAt(c);
      ASSERT_NE(card, nullptr);
      cardsim::motion::UseManualClock(*card);
      ECAT_SetDeviceCmdDataTimeOut(c, 1000);
      const uint16_t slaves[8] = {1, 2, 3, 4, 5, 6, 7, 8}, subs[8] = {};
      ASSERT_EQ(ECAT_McInit(c, slaves, subs, 8), 0);
      // A derived fixture that wants the master left out of OP must clear `operational_` before
      // this SetUp runs, for instance in its constructor.
      if (operational_) {
        ASSERT_EQ(ECAT_StartDeviceOpTask(c, 0, 0, 0), 0);
        // On the manual clock the start-up time passes only when it is advanced here, ten
        // milliseconds beyond the start time.
        cardsim::motion::AdvanceClock(*card, cardsim::motion::kOpTaskStartMs + 10);
      }
      // Drops the commands of the set-up, so that a test counts only what it caused itself.
      card->ClearLog();
    }
  }
  void TearDown() override {
    for (uint16_t c = 0; c < cards_; ++c) {
      Card(c).ClearFaults();
      EXPECT_EQ(ECAT_CloseDevice(c), 0);
    }
  }

  cardsim::Card& Card(uint16_t c = 0) { return *cardsim::CardAt(c); }
  std::vector<cardsim::CommandRecord> Log(uint16_t c = 0) { return Card(c).Log(); }
  void ClearLog(uint16_t c = 0) { Card(c).ClearLog(); }
  // The codes sent, oldest first.
  std::vector<int32_t> Codes(uint16_t c = 0) {
    std::vector<int32_t> out;
    for (auto& r : Log(c)) out.push_back(r.code);
    return out;
  }
  size_t Sent(int32_t code, uint16_t c = 0) {
    size_t n = 0;
    for (auto& r : Log(c)) n += r.code == code;
    return n;
  }
  // How often `code` went with the u16 `sub` at offset `at`.
  size_t SentWith(int32_t code, size_t at, uint16_t sub, uint16_t c = 0) {
    size_t n = 0;
    // Parameters too short to hold the field read as 0 through At, so a `sub` of 0 matches them
    // too.
    for (auto& r : Log(c)) n += r.code == code && At<uint16_t>(r.params, at) == sub;
    return n;
  }
  // The log runs oldest first, so the last match overwrites the earlier ones. If `code` was never
  // sent, the record comes back as default-constructed; check Sent first where that matters.
  cardsim::CommandRecord LastOf(int32_t code, uint16_t c = 0) {
    cardsim::CommandRecord out;
    for (auto& r : Log(c)) {
      if (r.code == code) out = r;
    }
    return out;
  }

  void On(int axis, uint16_t c = 0) { cardsim::motion::SwitchOn(Card(c), axis, true); }
  void Advance(double ms, uint16_t c = 0) { cardsim::motion::AdvanceClock(Card(c), ms); }
  cardsim::motion::AxisView Axis(int axis, uint16_t c = 0) { return cardsim::motion::Axis(Card(c), axis); }

  int cards_;
  bool operational_ = true;
  ecattest::MachineEnv env_;
};

}  // namespace blocktest
