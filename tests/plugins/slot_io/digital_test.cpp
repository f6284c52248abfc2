// The digital module driver through the kernel: the output word from a
// read-back, inputs and locks, status channels, failures and recovery.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "slot_io_fixture.h"

namespace z8test {
namespace {

using hovrack::Fn;

// Keeps the kind of each call and drops slot and arguments. With more than one board, calls can be
// told apart by their order alone, and what was written has to be checked through the rack's
// outputs.
std::vector<Fn> Fns(const hovrack::Rack& rack) {
  std::vector<Fn> out;
  for (const hovrack::Call& c : rack.Calls()) out.push_back(c.fn);
  return out;
}

// Status reads UDINT 15, so a test that uses it must map channel 1026 of the board in question to
// that variable.
class DigitalTest : public SlotIoTest {
 protected:
  uint32_t Status(TestVm& vm) { return *vm.at<uint32_t>(Z8T_VAR32, 15); }
};

TEST_F(DigitalTest, OutputWordInputsAndLocks) {
  hovrack::Rack& rack = UseRack("count = 1\nslot 0 = 2725\n");
  // Channel numbers from 256 up address outputs here, and the ones based on 512 and 768 do so too:
  // 512 + 5 drives output 5 and 768 + 6 drives output 6. Numbers below 256 are inputs.
  TestVm vm(App({Board(1, 0x27250000),
                 Channel(Z8TC_BOOL, 0, 256 + 0),        // on: set
                 Channel(Z8TC_BOOL, 1, 256 + 4),        // off: cleared
                 Channel(Z8TC_DINT, 0, 512 + 5),        // 5 converts to on
                 Channel(Z8TC_STRING, 0, 768 + 6),      // no conversion: written as 0
                 Channel(Z8TC_BOOL, 2, 256 + 7),        // locked, still read
                 Channel(Z8TC_BOOL, 3, 256 + 20),       // beyond the 16 outputs
                 Channel(Z8TC_BOOL, 500, 256 + 8),      // outside its table: 0
                 Channel(Z8TC_BOOL, 0, 256 + 9, 4),     // structured: on
                 Channel(Z8TC_BOOL, 0, 256 + 10, 1000), // outside table 35: 0
                 Channel(Z8TC_BOOL, 4, 0),              // inputs
                 Channel(Z8TC_INT, 0, 1),
                 Channel(Z8TC_BOOL, 5, 1),              // locked: kept
                 Channel(Z8TC_BOOL, 6, 17),             // beyond the 16 inputs
                 Channel(Z8TC_UDINT, 15, 1026)}),
            MoreStrings);
  Strings(vm, {8});
  Bool(vm, 0) = 1;
  Bool(vm, 2) = 1;
  Bool(vm, 3) = 1;
  // Input 17 does not exist on the module, so this 1 must survive the exchange.
  Bool(vm, 6) = 1;
  *vm.at<int32_t>(Z8T_VAR32, 0) = 5;
  vm.host(vm.addr(Z8T_STRUCT, 4))[0] = 1;
  *vm.at<uint8_t>(Z8T_LOCKS, 2) = Z8LOCK_8;
  *vm.at<uint8_t>(Z8T_LOCKS, 5) = Z8LOCK_8;
  // Bits 12 to 15 have no channel and must be kept, which is why the word is read back before it
  // is written. Bits 4, 6, 8 and 10 start as on, so that their clearing can be seen.
  rack.SetOutputs(0, 0xF000 | 1u << 4 | 1u << 6 | 1u << 8 | 1u << 10);
  rack.SetInputs(0, 0x0003);
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  EXPECT_TRUE(trace_.take().empty());
  rack.ClearCalls();
  BusDriversExchange(vm.db(), 0);
  // Read back, write, read inputs: nothing more while the module answers.
  EXPECT_EQ(Fns(rack), (std::vector<Fn>{Fn::kReadDO, Fn::kWriteDO, Fn::kReadDI}));
  // 0xF000 is left from the read-back, and bits 0, 5, 7 and 9 are switched on, which gives 0xF2A1.
  EXPECT_EQ(rack.Outputs(0), 0xF000u | 1u | 1u << 5 | 1u << 7 | 1u << 9);
  EXPECT_EQ(Bool(vm, 4), 1);
  EXPECT_EQ(*vm.at<int16_t>(Z8T_VAR16, 0), 1);
  EXPECT_EQ(Bool(vm, 5), 0);
  EXPECT_EQ(Bool(vm, 6), 1);
  EXPECT_EQ(Status(vm), 0u);
  rack.SetInputs(0, 0);
  *vm.at<uint8_t>(Z8T_LOCKS, 5) = 0;
  // Both inputs change against the first cycle: 0 goes off and 1 stays on. With its lock gone,
  // BOOL 5 now follows input 1.
  rack.SetInputs(0, 0x0002);
  BusDriversExchange(vm.db(), 0);
  EXPECT_EQ(Bool(vm, 4), 0);
  EXPECT_EQ(Bool(vm, 5), 1);
}

// Modules with one direction only make only that direction's calls.
TEST_F(DigitalTest, OneDirectionModules) {
  hovrack::Rack& rack = UseRack("count = 2\nslot 0 = 2730\nslot 0 inputs = 1\nslot 1 = \n");
  // The status channel stands after board 2, so it reports the output module alone.
  TestVm vm(App({Board(1, 0x27300000), Channel(Z8TC_BOOL, 0, 0), Board(2, 0x27100000),
                 Channel(Z8TC_BOOL, 1, 256), Channel(Z8TC_UDINT, 15, 1026)}));
  Bool(vm, 1) = 1;
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  EXPECT_EQ(trace_.take(), std::vector<std::string>{"[PAC IO] ERROR: Slot 2 There are no module cards."});
  rack.ClearCalls();
  BusDriversExchange(vm.db(), 0);
  // The empty slot of the output module is re-checked, and nothing is written.
  EXPECT_EQ(Fns(rack), (std::vector<Fn>{Fn::kReadDI, Fn::kModuleName}));
  EXPECT_EQ(Status(vm), 1u);
  // Plugging the module in has no effect until the next exchange checks the name.
  rack.Plug(1, "2710");
  rack.ClearCalls();
  BusDriversExchange(vm.db(), 0);
  // Back: this cycle moves nothing on it and ends with status 0.
  EXPECT_EQ(Fns(rack), (std::vector<Fn>{Fn::kReadDI, Fn::kModuleName}));
  EXPECT_EQ(Status(vm), 0u);
  rack.ClearCalls();
  BusDriversExchange(vm.db(), 0);
  EXPECT_EQ(Fns(rack), (std::vector<Fn>{Fn::kReadDI, Fn::kReadDO, Fn::kWriteDO}));
  // The write was held back for the recovery cycle, and BOOL 1 reaches output 0 one cycle later.
  EXPECT_EQ(rack.Outputs(1), 1u);
  EXPECT_EQ(Bool(vm, 0), 1);
}

TEST_F(DigitalTest, FailuresRecoveryAndStatusChannels) {
  hovrack::Rack& rack = UseRack("count = 1\nslot 0 = 2725\nslot 0 inputs = 1\n");
  // Channel 1024 tells whether a module is present, 1025 gives its name and 1026 the status. Name
  // and status each go to two variables, to show the cut to the string's length and the conversion
  // to LREAL.
  TestVm vm(App({Board(1, 0x27250000), Channel(Z8TC_BOOL, 0, 0), Channel(Z8TC_BOOL, 1, 256),
                 Channel(Z8TC_BOOL, 2, 1024), Channel(Z8TC_STRING, 0, 1025), Channel(Z8TC_STRING, 1, 1025),
                 Channel(Z8TC_UDINT, 15, 1026), Channel(Z8TC_LREAL, 1, 1026)}),
            MoreStrings);
  // Lengths 5 and 80: "2620HC-something" is cut to "2620H" in the first and fits whole in the
  // second.
  Strings(vm, {5, 80});
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  // The steps build on each other and must stay in order. A failed write gives 256 and ends the
  // cycle's data calls, a failed read gives 257, and both lead to a name check. A check that
  // passes sets the status to 0, and data moves again in the following cycle.
  struct Step {
    const char* what;
    std::function<void()> before;
    std::vector<Fn> calls;
    uint32_t status;
    uint8_t present;
    std::string name5, name;
  } steps[] = {
      {"normal", [] {}, {Fn::kReadDO, Fn::kWriteDO, Fn::kReadDI}, 0, 1, "2725", "2725"},
      {"failed write: no input read",
       [&] { rack.Fail(Fn::kWriteDO, 1); },
       {Fn::kReadDO, Fn::kWriteDO, Fn::kModuleName},
       256, 1, "2725", "2725"},
      {"back: nothing moves", [] {}, {Fn::kModuleName}, 0, 1, "2725", "2725"},
      {"normal again", [] {}, {Fn::kReadDO, Fn::kWriteDO, Fn::kReadDI}, 0, 1, "2725", "2725"},
      {"failed read",
       [&] { rack.Fail(Fn::kReadDI, 1); },
       {Fn::kReadDO, Fn::kWriteDO, Fn::kReadDI, Fn::kModuleName},
       257, 1, "2725", "2725"},
      {"unplugged", [&] { rack.Plug(0, ""); }, {Fn::kModuleName}, 1, 0, "", ""},
      {"the controller's empty answer", [&] { rack.Plug(0, "Invalid slot"); }, {Fn::kModuleName}, 1, 0, "", ""},
      {"another module",
       [&] { rack.Plug(0, "2620HC-something"); },
       {Fn::kModuleName},
       1, 1, "2620H", "2620HC-something"},
      {"plugged back", [&] { rack.Plug(0, "2725"); }, {Fn::kModuleName}, 0, 1, "2725", "2725"},
      {"normal at last", [] {}, {Fn::kReadDO, Fn::kWriteDO, Fn::kReadDI}, 0, 1, "2725", "2725"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.before();
    rack.ClearCalls();
    BusDriversExchange(vm.db(), 0);
    EXPECT_EQ(Fns(rack), s.calls);
    EXPECT_EQ(*vm.at<uint32_t>(Z8T_VAR32, 15), s.status);
    // The same status must arrive in both types, so 257 is also 257.0.
    EXPECT_EQ(*vm.at<double>(Z8T_VAR64, 1), double(s.status));
    EXPECT_EQ(Bool(vm, 2), s.present);
    EXPECT_EQ(Text(vm, 0), s.name5);
    EXPECT_EQ(Text(vm, 1), s.name);
  }
  // The exchange re-checks silently.
  EXPECT_TRUE(trace_.take().empty());
  // Locked status variables keep their values.
  *vm.at<uint8_t>(Z8T_LOCKS, 2) = Z8LOCK_8;
  *vm.at<uint8_t>(Z8T_LOCKS, 0) = Z8LOCK_STRING;
  *vm.at<uint8_t>(Z8T_LOCKS, 15) = Z8LOCK_32;
  // The module is now gone. The locked BOOL 2, STRING 0 and UDINT 15 keep the values of the last
  // step, while the unlocked STRING 1 and LREAL 1 change to the empty name and 1.
  rack.Plug(0, "");
  BusDriversExchange(vm.db(), 0);
  EXPECT_EQ(Bool(vm, 2), 1);
  EXPECT_EQ(Text(vm, 0), "2725");
  EXPECT_EQ(Text(vm, 1), "");
  EXPECT_EQ(*vm.at<uint32_t>(Z8T_VAR32, 15), 0u);
  EXPECT_EQ(*vm.at<double>(Z8T_VAR64, 1), 1.0);
}

TEST_F(DigitalTest, OpenMessages) {
  // The rack's indices start at 1, so configured slot 1 is index 1. Slot 2 answers with the
  // controller's text for an empty slot, and slot 4 lies beyond the three that exist; both are
  // reported as empty.
  UseRack("first = 1\ncount = 3\nslot 1 = 2730\nslot 2 = Invalid slot\nslot 3 = 2725\n");
  TestVm vm(App({Board(1, 0x27300000), Board(2, 0x27300000), Board(3, 0x27300000), Board(4, 0x27300000)}));
  // Missing and wrong modules are traced, but the open still returns 0.
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  EXPECT_EQ(trace_.take(),
            (std::vector<std::string>{
                "[PAC IO] ERROR: Slot 2 There are no module cards.",
                "[PAC IO] ERROR: Slot 3 module model does not match. Requirement module card = 2730, Detect "
                "installed module cards = 2725",
                "[PAC IO] ERROR: Slot 4 There are no module cards.",
            }));
}

}  // namespace
}  // namespace z8test
