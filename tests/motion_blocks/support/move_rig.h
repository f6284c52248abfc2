// A move block's instance on a test database, with its pins in the value
// tables, and a card whose state-query answers a test can script.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "card_driver/motion_sim.h"
#include "card_driver/virtual_card.h"
#include "arg_list.h"
#include "ecat_test_env.h"
#include "handlers.h"
#include "vm_fixture.h"
#include "z8/z8plugin.h"
#include "zorvex/motion.h"

namespace movetest {

// Where the pins live: the AxisRef's offset and ErrorID in table 8, the
// BOOL/SINT/USINT pins in table 6, MoveOption in table 7, LREALs in table 9.
enum Var : uint16_t {
  kRefOffset = 1,
  kErrorIdVar = 2,
  kExecuteVar = 1,
  kProfileVar = 2,
  kBufferVar = 3,
  kDoneVar = 4,
  kBusyVar = 5,
  kActiveVar = 6,
  kAbortedVar = 7,
  kErrorVar = 8,
  kUpdateVar = 9,
  kOptionVar = 1,
  kPositionVar = 1,
  kVelocityVar = 2,
};

struct Outputs {
  uint8_t done, busy, active, aborted, error;
  int32_t errorId;
  bool operator==(const Outputs&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Outputs& v) {
  return o << "{done " << int(v.done) << ", busy " << int(v.busy) << ", active " << int(v.active) << ", aborted "
           << int(v.aborted) << ", error " << int(v.error) << ", id " << v.errorId << "}";
}

class MoveRig {
 public:
  explicit MoveRig(BlockHandler h, bool velocity = false, const z8test::VmLayout& layout = {})
      : vm(layout), handler(h) {
    args = {kRefOffset, kExecuteVar, velocity ? kUpdateVar : kPositionVar, kVelocityVar, kOptionVar, kProfileVar,
            kBufferVar, kDoneVar, kBusyVar, kActiveVar, kAbortedVar, kErrorVar, kErrorIdVar};
    inst.assign(h(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr), 0xA5);
    h(Z8FB_INIT_INSTANCE, vm.db(), nullptr, inst.data(), nullptr);
    SetRef(0, 0);
  }
  // The AxisRef at `offset` of the structured area.
  void SetRef(uint16_t card, uint16_t axis, uint32_t offset = 0) {
    vm.setD(kRefOffset, offset);
    const Z8STR_DBTABLE& t = vm.db()[Z8T_STRUCT];
    if (auto* area = static_cast<uint8_t*>(z8_resolve_n(vm.db(), t.data, t.rawSize)); area && offset + 4 <= t.rawSize) {
      std::memcpy(area + offset, &card, 2);
      std::memcpy(area + offset + 2, &axis, 2);
    }
  }
  void Inputs(double position, double velocity, uint8_t buffer = 0, uint16_t option = 0, uint8_t profile = 0) {
    vm.setLr(kPositionVar, position);
    vm.setLr(kVelocityVar, velocity);
    vm.setB(kBufferVar, buffer);
    vm.setH(kOptionVar, option);
    vm.setB(kProfileVar, profile);
  }
  void Cycle(bool execute) {
    vm.setB(kExecuteVar, execute ? 1 : 0);
    EXPECT_EQ(handler(Z8FB_EXECUTE, vm.db(), nullptr, inst.data(), args.data()), 0u);
  }
  Outputs Out() const {
    return Outputs{vm.b(kDoneVar), vm.b(kBusyVar), vm.b(kActiveVar), vm.b(kAbortedVar), vm.b(kErrorVar),
                   static_cast<int32_t>(vm.d(kErrorIdVar))};
  }

  z8test::VmMachine vm;
  BlockHandler handler;
  blocktest::ArgList args;
  std::vector<uint8_t> inst;
};

inline Outputs Busy() { return {0, 1, 0, 0, 0, 0}; }
inline Outputs Active() { return {0, 1, 1, 0, 0, 0}; }
inline Outputs Done() { return {1, 0, 0, 0, 0, 0}; }
inline Outputs Aborted() { return {0, 0, 0, 1, 0, 0}; }
inline Outputs Failed(int32_t code) { return {0, 0, 0, 0, 1, code}; }
inline Outputs Cleared() { return {0, 0, 0, 0, 0, 0}; }

// What the scripted card answers in place of its model (unset: the model).
struct Script {
  bool on = false;
  int32_t cmdState = 0;
  int32_t cmdResult = 0;    // result of query 1
  int32_t axisState = 1;
  int32_t axisError = 0;
  int32_t statesResult = 0; // result of query 0
  int32_t motion = -1;      // 111; -1: the model's
  // A test can hold the state query (query 1) inside the card.
  bool hold = false;
  bool held = false;
};

class ScriptedCard {
 public:
  ScriptedCard();
  ~ScriptedCard();
  Script& script() { return script_; }
  // Waits until a query is held inside the card; releases it.
  void WaitHeld();
  void Release();

  static ScriptedCard* current;
  static int32_t Query(cardsim::CommandCall& call);
  static int32_t Motion(cardsim::CommandCall& call);

  std::mutex mutex;
  std::condition_variable cv;
  Script script_;
  cardsim::CommandHandler query_ = nullptr, motion_ = nullptr;
};

}  // namespace movetest
