// The driver's entry as the kernel loads and calls it: versions, sizes and
// text, the slot probe, board kinds and module IDs, and the remote plug-in.
#include <gtest/gtest.h>

#include "slot_io_fixture.h"

namespace z8test {
namespace {

std::vector<TestDriverCall> Calls(const TestDriverLog* log) {
  return std::vector<TestDriverCall>(log->calls, log->calls + log->count);
}

// A configuration root of its own: a node header and the private area.
struct FakeRoot {
  Z8DriverNode header{};
  uint8_t area[256] = {};
};

TEST_F(SlotIoTest, SizesTextAndOtherCommands) {
  BusDriverEntry e = entry();
  ASSERT_NE(e, nullptr);
  for (uint16_t command : {1, 2}) {
    for (uint16_t kind = 0; kind <= 5; ++kind) {
      const uint32_t want = (kind >= 2 && kind <= 4) ? 256 : 0;
      EXPECT_EQ(e(command, 0x1000, nullptr, kind, nullptr, 0, nullptr), want) << command << " " << kind;
    }
  }
  const char* text = nullptr;
  EXPECT_EQ(e(6, 0, nullptr, 0, nullptr, 0, &text), 0u);
  EXPECT_STREQ(text, "Driver Ruve_Tevrin: q3000//q2000 V12.0.0");
  for (uint16_t command : {0, 7, 0xFFFF}) EXPECT_EQ(e(command, 0x1000, nullptr, 1, nullptr, 0, &text), 0u);
}

TEST_F(SlotIoTest, DataVersions) {
  BusDriverEntry e = entry();
  ASSERT_NE(e, nullptr);
  struct Case {
    uint16_t version;
    uint32_t result;
    const char* trace;
  } cases[] = {
      {0x1000, 0, nullptr},
      {0x1015, 0, nullptr},
      {0x1020, 1, "PAC I/O : The data version (1.2.0) is higher than the supported version (1.1.x)."},
      {0x2000, 1, "PAC I/O : The data version (2.0.0) is higher than the supported version (1.1.x)."},
      {0x0050, 1, "PAC I/O : The data version (0.5.0) is higher than the supported version (1.1.x)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    FakeRoot root;  // no children: the configuration stays closed
    EXPECT_EQ(e(3, c.version, nullptr, 1, root.area, 0, nullptr), c.result);
    EXPECT_EQ(e(4, c.version, nullptr, 1, root.area, 0, nullptr), 0u);
    std::vector<std::string> lines = trace_.take();
    if (c.trace) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.trace);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  // Through the kernel, a refused version fails the open.
  UseRack("count = 1\nslot 0 = 2730\n");
  TestVm vm(App({Board(1, 0x27300000)}, 0x1020));
  EXPECT_EQ(BusDriversOpen(vm.db(), vm.code()), 1u);
}

// The first slot index that answers becomes configured slot 1.
TEST_F(SlotIoTest, SlotOffsetFollowsTheFirstIndex) {
  struct Case {
    const char* rack;
    uint16_t slot;   // configured
    int32_t index;   // the index it reaches
  } cases[] = {{"first = 0\ncount = 4\n", 2, 1},
               {"first = 1\ncount = 4\n", 2, 2},
               {"first = 9\ncount = 4\n", 10, 10}};  // indices 0 to 8 do not answer: no offset
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rack);
    hovrack::Rack& rack = UseRack(c.rack);
    rack.Plug(c.index, "2730");
    rack.SetInputs(c.index, 0x0001);
    TestVm vm(App({Board(c.slot, 0x27300000), Channel(Z8TC_BOOL, 3, 0)}));
    ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
    BusDriversExchange(vm.db(), 0);
    EXPECT_EQ(Bool(vm, 3), 1);
    bool read = false;
    for (const hovrack::Call& call : rack.Calls()) {
      if (call.fn == hovrack::Fn::kReadDI) read = call.slot == c.index;
    }
    EXPECT_TRUE(read);
    EXPECT_TRUE(trace_.take().empty());
    BusDriversClose(vm.db());
  }
}

TEST_F(SlotIoTest, BoardKindsAndModuleIds) {
  hovrack::Rack& rack = UseRack("first = 0\ncount = 16\n");
  struct Case {
    std::string kind;
    std::string json;
    bool served;           // the board got a driver (its status channel is written)
    const char* trace;
  } cases[] = {
      {"q-3R", ModuleJson(0x27300000), true, nullptr},
      {"Q-2R", ModuleJson(0x20001234), true, nullptr},  // an empty slot, whatever the variant
      {"q-3r", ModuleJson(0x27300000), false, nullptr},
      {"q-3RX", ModuleJson(0x27300000), false, nullptr},
      {"q-2R", ModuleJson(0), false, nullptr},
      {"q-2R", ModuleJson(0x26200002), false, "[PAC IO] ERROR: Unsupported module card model. Module ID=26200002.\n"},
      {"q-2R", ModuleJson(0x27150000 + 0x5000), false,
       "[PAC IO] ERROR: Unsupported module card model. Module ID=27155000.\n"},
      {"q-2R", "{\"module_id\": 1e20}", false, "[PAC IO] ERROR: Unsupported module card model. Module ID=FFFFFFFF.\n"},
      {"q-2R", "{\"module_id\": -1}", false, "[PAC IO] ERROR: Unsupported module card model. Module ID=FFFFFFFF.\n"},
      {"q-2R", "{\"module_id\": \"x\"}", false, nullptr},
      {"q-2R", "{\"module_id\": 657457152", false, nullptr},  // not closed: no parameters
      {"q-2R", "{\"module_id\": 657457152.9}", true, nullptr},  // truncated: 0x27300000
  };
  std::vector<DriverItem> items;
  for (size_t i = 0; i < std::size(cases); ++i) {
    rack.Plug(static_cast<int>(i), "2730");
    items.push_back(SubgroupItem(BoardData(static_cast<uint16_t>(i + 1), cases[i].kind, cases[i].json)));
    items.push_back(Channel(Z8TC_BOOL, static_cast<uint16_t>(i), 1024));  // module present
  }
  TestVm vm(App(items));
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  std::vector<std::string> want;
  for (const Case& c : cases) {
    if (c.trace) want.push_back(c.trace);
  }
  EXPECT_EQ(trace_.take(), want);
  BusDriversExchange(vm.db(), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The empty-slot driver serves no channel.
    const bool present = cases[i].served && cases[i].kind != "Q-2R";
    EXPECT_EQ(Bool(vm, static_cast<uint32_t>(i)), present ? 1 : 0) << i;
  }
}

// Open, exchange and close reach the remote plug-in with the kernel's own
// arguments; a second open, and calls for another root, do nothing.
TEST_F(SlotIoTest, RemoteBoardsForwardWithIdenticalArguments) {
  plugins_.add("Ruve_Moravel");
  UseRack("count = 2\nslot 0 = 2730\n");
  TestVm vm(App({Board(1, 0x27300000), Board(2, 0, "q-37R"), Board(3, 0, "Q-27R")}));
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  // The plug-in's own log (the close unloads it, this handle keeps it).
  TestDriverLog* log = plugins_.driverLog("Ruve_Moravel.so");
  ASSERT_NE(log, nullptr);
  TestVm other(App({Board(1, 0x27300000)}));
  EXPECT_EQ(BusDriversOpen(other.db(), other.code()), 0u);  // ignored while the first is open
  BusDriversExchange(vm.db(), 4321);
  BusDriversExchange(other.db(), 1);
  BusDriversClose(other.db());
  BusDriversClose(vm.db());
  std::vector<TestDriverCall> calls = Calls(log);
  ASSERT_EQ(calls.size(), 3u);
  const auto* t39 = static_cast<uint8_t*>(z8_table(vm.db(), Z8T_DRIVERS));
  const void* root = t39 + 8 + 16 + 16;  // head, one record, the root's header
  const uint16_t commands[] = {3, 5, 4};
  const uint32_t args[] = {0, 4321, 0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].command, commands[i]);
    EXPECT_EQ(calls[i].version, 0x1010);
    EXPECT_EQ(calls[i].db, vm.db());
    EXPECT_EQ(calls[i].kind, 1);
    EXPECT_EQ(calls[i].area, root);
    EXPECT_EQ(calls[i].arg, args[i]);
    EXPECT_EQ(calls[i].text, nullptr);
  }
  EXPECT_TRUE(trace_.take().empty());
}

TEST_F(SlotIoTest, RemotePlugInMissingOrWithoutEntry) {
  UseRack("count = 1\nslot 0 = 2730\nslot 0 inputs = 1\n");
  {
    // Not there: traced once per remote board; local boards work as usual.
    TestVm vm(App({Board(2, 0, "q-37R"), Board(1, 0x27300000), Channel(Z8TC_BOOL, 1, 0), Board(3, 0, "q-27R")}));
    ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
    EXPECT_EQ(trace_.take(), std::vector<std::string>(2, "[PAC IO] ERROR: Ruve_Moravel.dll failed to load."));
    BusDriversExchange(vm.db(), 0);
    EXPECT_EQ(Bool(vm, 1), 1);
    BusDriversClose(vm.db());
  }
  {
    // In the "ruve" folder and without the entry: loaded once, nothing forwarded.
    std::filesystem::create_directory((plugins_.path() + "/" + "ruve"));
    std::filesystem::copy_file(std::string(Z8_TEST_PLUGIN_DIR) + "/Ruve_Moravel_noentry.so",
                               (plugins_.path() + "/" + "ruve/ruve_moravel.so"));
    TestVm vm(App({Board(2, 0, "q-37R"), Board(3, 0, "q-27R")}));
    ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
    TestDriverLog* log = plugins_.driverLog("ruve/ruve_moravel.so");
    ASSERT_NE(log, nullptr);
    BusDriversExchange(vm.db(), 0);
    BusDriversClose(vm.db());
    EXPECT_TRUE(trace_.take().empty());
    EXPECT_EQ(log->count, 0u);
  }
}

// A refused open of another task's configuration leaves the open one its
// close: after it, a new configuration opens and is served.
TEST_F(SlotIoTest, RefusedOpenElsewhereKeepsTheClose) {
  hovrack::Rack& rack = UseRack("count = 1\nslot 0 = 2730\n");
  BusDriverEntry e = entry();
  TestVm a(App({Board(1, 0x27300000), Channel(Z8TC_BOOL, 1, 0)}));
  ASSERT_EQ(BusDriversOpen(a.db(), a.code()), 0u);
  FakeRoot refused;
  EXPECT_EQ(e(3, 0x2000, nullptr, 1, refused.area, 0, nullptr), 1u);
  e(5, 0x2000, nullptr, 1, refused.area, 0, nullptr);  // nothing: the open was refused
  BusDriversClose(a.db());
  TestVm b(App({Board(1, 0x27300000), Channel(Z8TC_BOOL, 2, 0)}));
  ASSERT_EQ(BusDriversOpen(b.db(), b.code()), 0u);
  rack.SetInputs(0, 1);
  BusDriversExchange(b.db(), 0);
  EXPECT_EQ(Bool(b, 2), 1);
  BusDriversClose(b.db());
  EXPECT_EQ(e(4, 0x2000, nullptr, 1, refused.area, 0, nullptr), 0u);
}

}  // namespace
}  // namespace z8test
