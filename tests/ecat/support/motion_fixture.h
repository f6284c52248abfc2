// A card opened with its axes mapped, on the motion controller's manual
// clock, and the helpers the motion tests read the firmware's log with.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "card_driver/motion_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "zorvex/motion.h"

namespace ecattest {

// A parameter block as the tests expect it: zero bytes with fields put in.
class Bytes {
 public:
  explicit Bytes(size_t n) : b_(n, 0) {}
  template <class T>
  Bytes& Put(size_t offset, T v) {
    std::memcpy(b_.data() + offset, &v, sizeof(T));
    return *this;
  }
  const std::vector<uint8_t>& v() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

template <class T>
T Field(const std::vector<uint8_t>& b, size_t offset) {
  T v{};
  if (offset + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + offset, sizeof(T));
  return v;
}

// A field of a scripted command's parameters or reply.
template <class T>
T GetAt(const uint8_t* p, size_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof(T));
  return v;
}
template <class T>
void PutAt(uint8_t* p, size_t offset, T v) {
  std::memcpy(p + offset, &v, sizeof(T));
}

// One row of a table of commands: the call, the command code it must send and
// the parameter block that command must carry.
struct CommandCase {
  const char* name;
  std::function<int32_t()> call;
  int32_t code;
  std::vector<uint8_t> block;
};

class MotionCard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    card_ = cardsim::CardAt(0);
    ASSERT_NE(card_, nullptr);
    cardsim::motion::UseManualClock(*card_);
    ECAT_SetDeviceCmdDataTimeOut(0, 1000);
  }
  void TearDown() override {
    card_->ClearFaults();
    // The card's command time-out outlives its close: the next test of the
    // process opens the card with the usual one.
    ECAT_SetDeviceCmdDataTimeOut(0, 60);
    EXPECT_EQ(ECAT_CloseDevice(0), 0);
  }

  // Maps axes 0..n-1 (slave i + 1) and clears the log.
  void Map(uint16_t n) {
    std::vector<uint16_t> slaves(n), subs(n, 0);
    for (uint16_t i = 0; i < n; ++i) slaves[i] = static_cast<uint16_t>(i + 1);
    ASSERT_EQ(ECAT_McInit(0, slaves.data(), subs.data(), n), 0);
    card_->ClearLog();
  }
  void On(int axis) { cardsim::motion::SwitchOn(*card_, axis, true); }
  void Advance(double ms) { cardsim::motion::AdvanceClock(*card_, ms); }
  cardsim::motion::AxisView Axis(int axis) { return cardsim::motion::Axis(*card_, axis); }

  int32_t CmdState(uint16_t axis, uint32_t id) {
    int32_t s = -100;
    EXPECT_EQ(ECAT_McGetAxisCmdState_PLC(0, axis, id, &s), 0);
    return s;
  }
  int32_t AxisState(uint16_t axis, int32_t* error = nullptr) {
    int32_t s = -100, e = 0;
    EXPECT_EQ(ECAT_McGetAxisStates_PLC(0, axis, &s, &e, nullptr), 0);
    if (error) *error = e;
    return s;
  }
  // Advances in steps of `stepMs` until the command leaves `state`; false after `maxSteps`.
  bool RunWhile(uint16_t axis, uint32_t id, int32_t state, double stepMs = 10, int maxSteps = 2000) {
    for (int i = 0; i < maxSteps; ++i) {
      if (CmdState(axis, id) != state) return true;
      Advance(stepMs);
    }
    return false;
  }

  cardsim::CommandRecord Last() {
    auto log = card_->Log();
    EXPECT_FALSE(log.empty());
    return log.empty() ? cardsim::CommandRecord{} : log.back();
  }

  MachineEnv env_{CardLines(1)};
  cardsim::Card* card_ = nullptr;
};

}  // namespace ecattest
