// Bus-driver resolution, table 39 node trees, open/exchange/close per
// virtual machine, and driver variable access.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "plugin_fixture.h"
#include "registry_builder.h"
#include "platform/paths.h"
#include "platform/log.h"
#include "trace_capture.h"

namespace z8test {
namespace {

std::vector<TestDriverCall> Calls(const TestDriverLog* log, uint16_t command) {
  std::vector<TestDriverCall> out;
  for (uint32_t i = 0; i < log->count; ++i)
    if (log->calls[i].command == command) out.push_back(log->calls[i]);
  return out;
}

TEST(BusDriverResolve, BuiltinsPluginsCacheAndFallback) {
  PluginDir plugins;
  TraceCapture trace;
  plugins.add("drv_trace");
  plugins.add("drv_noentry");
  plugins.add("ruve_tevrin_dummy");
  EXPECT_EQ(ResolveBusDriver("Z8BusMTSH"), &MtshDriverHandler);
  EXPECT_EQ(ResolveBusDriver("Z8BusShm2"), &Shm2DriverHandler);
  // Another case is no built-in name: it is looked for as a library.
  EXPECT_EQ(ResolveBusDriver("z8busmtsh"), nullptr);
  EXPECT_EQ(ResolveBusDriver("Z8BUSSHM2"), nullptr);

  BusDriverEntry e = ResolveBusDriver("drv_trace");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ResolveBusDriver("DRV_TRACE"), e);
  EXPECT_EQ(LoadIoDriverDll("Drv_Trace"), e);
  EXPECT_EQ(ResolveBusDriver("drv_noentry"), nullptr);  // no export named DRV_NOENTRY
  EXPECT_EQ(ResolveBusDriver("drv_plain"), nullptr);    // no library, no fallback
  EXPECT_EQ(ResolveBusDriver(nullptr), nullptr);

  // Only RUVE_TEVRIN falls back to "ruve_tevrin_dummy".
  void* dummy = platform::LoadLibrary(plugins.path() + "/ruve_tevrin_dummy.so");
  ASSERT_NE(dummy, nullptr);
  BusDriverEntry ruve = ResolveBusDriver("ruve_tevrin");
  EXPECT_NE(ruve, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(ruve), platform::GetProcAddress(dummy, "RUVE_TEVRIN"));
  platform::FreeLibrary(dummy);

  // The trace function handed over at load reaches the trace and the log.
  e(Z8DRV_OPEN, 0x1020, nullptr, 1, nullptr, 0, nullptr);
  EXPECT_NE(plugins.logText().find("DRV_TRACE open 1.2.0\n"), std::string::npos);
  EXPECT_TRUE(trace.has("DRV_TRACE open 1.2.0"));

  uint32_t tag = BusDriverEntryTag(e);
  EXPECT_EQ(BusDriverEntryOf(tag), e);
  EXPECT_EQ(BusDriverEntryOf(BusDriverEntryTag(&MtshDriverHandler)), &MtshDriverHandler);
  FreeIoDriverDlls();
  EXPECT_EQ(BusDriverEntryOf(tag), nullptr);
}

// Driver names come from downloaded code: a name that is not plain (letters,
// digits, '_', at most 15) never reaches the loader, so no library outside
// the plug-in folder is ever loaded; in a machine it counts as unresolved.
TEST(BusDriverResolve, NamesThatLeaveThePluginFolderLoadNothing) {
  TempDir outer(false);
  const std::string folder = outer.file("plugins");
  ASSERT_TRUE(platform::MakeFolders(folder + "/A"));
  const std::string built = std::string(Z8_TEST_PLUGIN_DIR) + "/drv_mark.so";
  for (const std::string& at : {outer.file("X.so"), folder + "/A/B.so", outer.file("DRV_MARK.so")}) {
    std::filesystem::copy_file(built, at);
  }
  ::unsetenv(TEST_LOADED_MARK);
  SetPluginFolder(folder.c_str());
  for (const char* name : {"../x", "a/b", "A\\B", "../drv_mark", "..", ".", "", "drv mark", "abcdefghijklmnop"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ResolveBusDriver(name), nullptr);
    EXPECT_EQ(LoadIoDriverDll(name), nullptr);
  }
  {
    CodeBuilder b;
    SetDrivers(b, {{"../x", {ConfigItem(0x1000), GroupItem(), SubgroupItem(), VariableItem(Z8TC_DINT, 1)}}});
    TestVm vm(b);
    EXPECT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
    EXPECT_NE(vm.status() & Z8S_HALT, 0);
    EXPECT_EQ(vm.missing(), std::vector<std::string>{"../x"});
  }
  EXPECT_EQ(std::getenv(TEST_LOADED_MARK), nullptr);

  // The same library under a plain name in the folder loads (and marks).
  std::filesystem::copy_file(built, folder + "/drv_mark.so");
  EXPECT_NE(ResolveBusDriver("drv_mark"), nullptr);
  EXPECT_NE(std::getenv(TEST_LOADED_MARK), nullptr);
  EXPECT_TRUE(FreeIoDriverDlls());
  SetPluginFolder(nullptr);
  ::unsetenv(TEST_LOADED_MARK);
}

// A driver plug-in cut short (inside its loadable segments) is not loaded:
// the name stays unresolved, the machine that names it halts with the name
// in its missing list, and the whole file loads once it is back. Mapped, the
// cut file faulted the whole runtime with SIGBUS.
TEST(BusDriverResolve, ADriverPluginCutShortIsNotLoaded) {
  PluginDir plugins;
  const std::string built = std::string(Z8_TEST_PLUGIN_DIR) + "/drv_plain.so";
  Bytes whole = ReadFileBytes(built);
  const std::vector<FileSegment> segments = LoadableSegmentsOf(whole);
  ASSERT_GE(segments.size(), 2u);
  // Inside its data, after its code.
  const FileSegment& data = segments.back();
  WriteFileBytes(plugins.path() + "/drv_plain.so",
                 Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(data.offset + data.bytes / 2)));
  EXPECT_EQ(ResolveBusDriver("drv_plain"), nullptr);
  {
    CodeBuilder b;
    SetDrivers(b, {{"drv_plain", {ConfigItem(0x1000), GroupItem(), SubgroupItem(), VariableItem(Z8TC_DINT, 1)}}});
    TestVm vm(b);
    EXPECT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
    EXPECT_NE(vm.status() & Z8S_HALT, 0);
    EXPECT_EQ(vm.missing(), std::vector<std::string>{"drv_plain"});
  }
  WriteFileBytes(plugins.path() + "/drv_plain.so", whole);
  EXPECT_NE(ResolveBusDriver("drv_plain"), nullptr);
}

// A driver plug-in stays loaded while a machine has it open: unloading is
// refused until the machine closes its drivers.
TEST(BusDriverOpen, PluginsStayLoadedWhileAMachineHasThemOpen) {
  PluginDir plugins;
  plugins.add("drv_trace");
  CodeBuilder b;
  SetDrivers(b, {{"drv_trace", {ConfigItem(0x1000), GroupItem(), SubgroupItem(), VariableItem(Z8TC_DINT, 1)}}});
  TestVm vm(b);
  TestDriverLog* log = plugins.driverLog("drv_trace.so");
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  EXPECT_FALSE(FreeIoDriverDlls());
  BusDriversExchange(vm.db(), 5);
  EXPECT_EQ(Calls(log, Z8DRV_EXCHANGE).size(), 1u);
  BusDriversClose(vm.db());
  EXPECT_EQ(Calls(log, Z8DRV_CLOSE).size(), 1u);
  EXPECT_TRUE(FreeIoDriverDlls());
}

// One driver with every item kind: sizes from command 1, nodes placed with
// command 2, the tree as the layout below works it out by hand.
TEST(BusDriverTree, SizesAndLayout) {
  PluginDir plugins;
  plugins.add("drv_plain");
  CodeBuilder b;
  DriverLayout lay = SetDrivers(b, {{"drv_plain",
                                     {ConfigItem(0x1120, {1, 2, 3, 4}), VariableItem(Z8TC_DINT, 9), GroupItem(),
                                      SubgroupItem(), VariableItem(Z8TC_DINT, 1), VariableItem(Z8TC_BOOL, 2),
                                      GroupItem(), OtherItem(5)}}});
  TestVm vm(b);
  Z8STR_DBTABLE* db = vm.db();
  ASSERT_NE(db, nullptr);
  // 8 head + 16 record + per item of kinds 1-4: 16 + rounded private bytes:
  // config 16+16, early variable 16+8, group 16+8, subgroup 16+0,
  // two variables 2 x (16+8), group 16+8.
  EXPECT_EQ(z8_table_bytes(&db[Z8T_DRIVERS]), 192u);
  TestDriverLog* log = plugins.driverLog("drv_plain.so");
  ASSERT_NE(log, nullptr);
  const uint8_t* code = vm.code().data;
  const std::vector<uint32_t>& item = lay.items[0];
  std::vector<TestDriverCall> sizes = Calls(log, Z8DRV_SIZE);
  const uint16_t sizedKinds[] = {1, 4, 2, 3, 4, 4, 2};
  const unsigned sizedItems[] = {0, 1, 2, 3, 4, 5, 6};
  ASSERT_EQ(sizes.size(), 7u);
  for (unsigned i = 0; i < 7; ++i) {
    EXPECT_EQ(sizes[i].kind, sizedKinds[i]);
    EXPECT_EQ(sizes[i].version, 0x1120);
    EXPECT_EQ(sizes[i].db, nullptr);
    EXPECT_EQ(sizes[i].area, nullptr);
    const unsigned data = (sizedKinds[i] == 1 || sizedKinds[i] == 4) ? 16 : 8;
    EXPECT_EQ(sizes[i].text, code + item[sizedItems[i]] + data) << i;
  }

  ASSERT_EQ(BusDriversOpen(db, vm.code()), 0u);
  EXPECT_TRUE(BusDriversAreOpen(db));
  auto* t39 = static_cast<uint8_t*>(z8_table(db, Z8T_DRIVERS));
  auto A = [&](uint32_t off) { return vm.addr(Z8T_DRIVERS, off); };
  auto* head = reinterpret_cast<Z8DriverTableHead*>(t39);
  EXPECT_EQ(head->count, 1);
  EXPECT_NE(head->openTag, 0u);
  auto* rec = reinterpret_cast<Z8DriverRecord*>(t39 + 8);
  EXPECT_EQ(BusDriverEntryOf(rec->entry), ResolveBusDriver("drv_plain"));
  EXPECT_STREQ(vm.host<const char>(rec->name), "drv_plain");
  EXPECT_EQ(rec->root, A(24));
  EXPECT_EQ(rec->version, 0x1120);
  // Nodes: root 24 (16 + 16), group 56 (16 + 8), subgroup 80 (16 + 0),
  // variables 96 and 120 (16 + 8 each), second group 144 (16 + 8).
  struct Node {
    uint32_t at, parent, child, next;
    unsigned item;
  } nodes[] = {{24, 0, 56, 0, 0},   {56, 24, 80, 144, 2}, {80, 56, 96, 0, 3},
               {96, 80, 0, 120, 4}, {120, 80, 0, 0, 5},   {144, 24, 0, 0, 6}};
  for (const Node& n : nodes) {
    SCOPED_TRACE(n.at);
    auto* h = reinterpret_cast<Z8DriverNode*>(t39 + n.at);
    EXPECT_EQ(h->parent, n.parent ? A(n.parent) : 0u);
    EXPECT_EQ(h->firstChild, n.child ? A(n.child) : 0u);
    EXPECT_EQ(h->nextSibling, n.next ? A(n.next) : 0u);
    EXPECT_EQ(h->item, z8_make_addr(Z8_REGION_CODE, item[n.item]));
  }
  std::vector<TestDriverCall> places = Calls(log, Z8DRV_PLACE);
  const uint16_t placedKinds[] = {1, 2, 3, 4, 4, 2};
  ASSERT_EQ(places.size(), 6u);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(places[i].kind, placedKinds[i]);
    EXPECT_EQ(places[i].db, db);
    EXPECT_EQ(places[i].area, t39 + nodes[i].at + 16);
  }
  EXPECT_EQ(t39[24 + 16], 1);  // the driver wrote into its areas
  EXPECT_EQ(t39[96 + 16], 4);
  // Open: the root's area; the driver walked the tree through the header.
  std::vector<TestDriverCall> opens = Calls(log, Z8DRV_OPEN);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].area, t39 + 40);
  EXPECT_EQ(opens[0].kind, 1);
  EXPECT_EQ(opens[0].version, 0x1120);
  EXPECT_EQ(log->openNodes[1], 1u);
  EXPECT_EQ(log->openNodes[2], 2u);
  EXPECT_EQ(log->openNodes[3], 1u);
  EXPECT_EQ(log->openNodes[4], 2u);
  EXPECT_EQ(log->openTypeSum, unsigned(Z8TC_DINT + Z8TC_BOOL));
  // Without SetTracePrintFunction the driver has nowhere to log.
  EXPECT_EQ(plugins.logText().find("DRV_PLAIN"), std::string::npos);

  BusDriversExchange(db, 1234);
  std::vector<TestDriverCall> ex = Calls(log, Z8DRV_EXCHANGE);
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].arg, 1234u);
  EXPECT_EQ(ex[0].area, t39 + 40);
  BusDriversClose(db);
  BusDriversClose(db);
  BusDriversExchange(db, 1235);
  EXPECT_EQ(Calls(log, Z8DRV_CLOSE).size(), 1u);
  EXPECT_EQ(Calls(log, Z8DRV_EXCHANGE).size(), 1u);
  EXPECT_FALSE(BusDriversAreOpen(db));
}

// A refused open closes every driver that was opened, once; a later close
// sends nothing more.
TEST(BusDriverOpen, RefusedOpenClosesEachDriverOnce) {
  PluginDir plugins;
  TraceCapture trace;
  plugins.add("drv_trace");
  plugins.add("drv_refuse");
  CodeBuilder b;
  std::vector<DriverItem> items = {ConfigItem(0x1020), GroupItem(), SubgroupItem(), VariableItem(Z8TC_DINT, 1)};
  SetDrivers(b, {{"drv_trace", items}, {"drv_refuse", items}, {"Z8BusMTSH", items}});
  TestVm vm(b);
  EXPECT_EQ(BusDriversOpen(vm.db(), vm.code()), 1u);
  EXPECT_FALSE(BusDriversAreOpen(vm.db()));
  BusDriversClose(vm.db());
  for (const char* file : {"drv_trace.so", "drv_refuse.so"}) {
    SCOPED_TRACE(file);
    TestDriverLog* log = plugins.driverLog(file);
    EXPECT_EQ(Calls(log, Z8DRV_OPEN).size(), 1u);
    EXPECT_EQ(Calls(log, Z8DRV_CLOSE).size(), 1u);
    EXPECT_EQ(Calls(log, Z8DRV_EXCHANGE).size(), 0u);
  }
  std::string text = plugins.logText();
  EXPECT_NE(text.find("DRV_TRACE open 1.2.0\n"), std::string::npos);
  EXPECT_NE(text.find("DRV_REFUSE open 1.2.0\n"), std::string::npos);
  EXPECT_TRUE(trace.has("DRV_REFUSE open 1.2.0"));
}

// A driver whose library lacks its entry export halts the machine with its
// name in table 22; nothing is opened and its items cost no memory.
TEST(BusDriverOpen, MissingEntryHalts) {
  PluginDir plugins;
  plugins.add("drv_trace");
  plugins.add("drv_noentry");
  plugins.add("drv_plain");
  CodeBuilder b;
  std::vector<DriverItem> items = {ConfigItem(0x1000), GroupItem(), SubgroupItem(), VariableItem(Z8TC_DINT, 1)};
  SetDrivers(b, {{"drv_trace", items}, {"drv_noentry", items}, {"drv_plain", items}});
  TestVm vm(b);
  // 8 + 2 x (16 + 32 + 24 + 16 + 24).
  EXPECT_EQ(z8_table_bytes(&vm.db()[Z8T_DRIVERS]), 232u);
  EXPECT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  EXPECT_NE(vm.status() & Z8S_HALT, 0);
  EXPECT_EQ(vm.missing(), std::vector<std::string>{"drv_noentry"});
  EXPECT_FALSE(BusDriversAreOpen(vm.db()));
  for (const char* file : {"drv_trace.so", "drv_plain.so"}) {
    TestDriverLog* log = plugins.driverLog(file);
    EXPECT_EQ(Calls(log, Z8DRV_PLACE).size(), 0u) << file;
    EXPECT_EQ(Calls(log, Z8DRV_OPEN).size(), 0u) << file;
  }
}

// A configuration without its root item fails the open with 1.
TEST(BusDriverOpen, NoRootFails) {
  PluginDir plugins;
  plugins.add("drv_plain");
  CodeBuilder b;
  SetDrivers(b, {{"drv_plain", {GroupItem(), SubgroupItem(), VariableItem(Z8TC_DINT, 1)}}});
  TestVm vm(b);
  EXPECT_EQ(BusDriversOpen(vm.db(), vm.code()), 1u);
  EXPECT_FALSE(BusDriversAreOpen(vm.db()));
  EXPECT_EQ(Calls(plugins.driverLog("drv_plain.so"), Z8DRV_OPEN).size(), 0u);
}

// Each machine keeps its own open state; a copy of a block (a ".hot" image)
// is never open; opening again closes first.
TEST(BusDriverOpen, OpenStateBelongsToEachMachine) {
  PluginDir plugins;
  plugins.add("drv_trace");
  CodeBuilder b;
  SetDrivers(b, {{"drv_trace", {ConfigItem(0x1000), GroupItem(), SubgroupItem(), VariableItem(Z8TC_DINT, 1)}}});
  TestVm one(b), two(b);
  TestDriverLog* log = plugins.driverLog("drv_trace.so");
  ASSERT_EQ(BusDriversOpen(one.db(), one.code()), 0u);
  ASSERT_EQ(BusDriversOpen(two.db(), two.code()), 0u);
  EXPECT_EQ(Calls(log, Z8DRV_OPEN).size(), 2u);

  BusDriversClose(one.db());
  EXPECT_FALSE(BusDriversAreOpen(one.db()));
  EXPECT_TRUE(BusDriversAreOpen(two.db()));
  BusDriversExchange(one.db(), 10);
  BusDriversExchange(two.db(), 20);
  std::vector<TestDriverCall> ex = Calls(log, Z8DRV_EXCHANGE);
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].db, two.db());
  EXPECT_EQ(ex[0].arg, 20u);

  uint32_t size = VmDatabaseSize(two.db());
  Z8STR_DBTABLE* copy = VmAllocDatabase(size);
  ASSERT_NE(copy, nullptr);
  std::memcpy(static_cast<void*>(copy), two.db(), size);
  EXPECT_FALSE(BusDriversAreOpen(copy));
  BusDriversExchange(copy, 30);
  BusDriversClose(copy);
  VmFreeDatabase(copy);
  EXPECT_EQ(Calls(log, Z8DRV_EXCHANGE).size(), 1u);
  EXPECT_EQ(Calls(log, Z8DRV_CLOSE).size(), 1u);

  ASSERT_EQ(BusDriversOpen(two.db(), two.code()), 0u);
  EXPECT_EQ(Calls(log, Z8DRV_CLOSE).size(), 2u);
  EXPECT_EQ(Calls(log, Z8DRV_OPEN).size(), 3u);
}

// Items that do not lie whole in the image end the chain; an item too short
// for its kind is skipped.
TEST(BusDriverTree, DamagedItemChains) {
  PluginDir plugins;
  plugins.add("drv_plain");
  CodeBuilder b;
  DriverLayout lay = SetDrivers(b, {{"drv_plain",
                                     {ConfigItem(0x1000), GroupItem(), SubgroupItem(), OtherItem(9),
                                      VariableItem(Z8TC_DINT, 1), VariableItem(Z8TC_DINT, 2)}}});
  Bytes img = b.build(false);
  img[lay.items[0][3] + 2] = 4;                // 8-byte item claiming to be a variable
  img[lay.items[0][5]] = 0xFF;                 // runs past the image
  img[lay.items[0][5] + 1] = 0x7F;
  TestVm vm(std::move(img));
  // Sized: config, group, subgroup, the first variable.
  EXPECT_EQ(z8_table_bytes(&vm.db()[Z8T_DRIVERS]), 8u + 16 + 32 + 24 + 16 + 24);
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  TestDriverLog* log = plugins.driverLog("drv_plain.so");
  EXPECT_EQ(log->openNodes[4], 1u);
  EXPECT_EQ(Calls(log, Z8DRV_PLACE).size(), 4u);
}

// An item too short to hold data of its own hands the driver no data
// pointer (it would point past the item).
TEST(BusDriverTree, ItemWithoutRoomForItsDataGetsNoDataPointer) {
  PluginDir plugins;
  plugins.add("drv_plain");
  CodeBuilder b;
  DriverLayout lay = SetDrivers(b, {{"drv_plain", {ConfigItem(0x1000), GroupItem()}}});
  Bytes img = b.build(false);
  img[lay.items[0][0]] = 8;  // the configuration ends before its data offset (16)
  img[lay.items[0][0] + 8] = 0;  // and the chain with it
  TestVm vm(std::move(img));
  std::vector<TestDriverCall> sizes = Calls(plugins.driverLog("drv_plain.so"), Z8DRV_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].kind, Z8ITEM_CONFIG);
  EXPECT_EQ(sizes[0].text, nullptr);
}

// Driver reads and writes through a variable node, with conversions and
// lock bits; variables outside their tables read 0 and are not written.
TEST(DriverVariables, ReadWriteConvertAndLock) {
  PluginDir plugins;
  plugins.add("drv_plain");
  CodeBuilder b;
  SetDrivers(b, {{"drv_plain",
                  {ConfigItem(0x1000), GroupItem(), SubgroupItem(),
                   VariableItem(Z8TC_DINT, 1),          // 0
                   VariableItem(Z8TC_BOOL, 2),          // 1
                   VariableItem(Z8TC_REAL, 3),          // 2
                   VariableItem(Z8TC_UDINT, 0, 8),      // 3 structured area
                   VariableItem(Z8TC_DINT, 200),        // 4 outside table 8
                   VariableItem(Z8TC_UDINT, 0, 1000),   // 5 outside the area
                   VariableItem(Z8TC_STRING, 1),        // 6
                   VariableItem(Z8TC_LINT, 1),          // 7
                   VariableItem(Z8TC_TIME, 2),          // 8
                   VariableItem(Z8TC_SINT, 3)}}});      // 9
  TestVm vm(b);
  Z8STR_DBTABLE* db = vm.db();
  ASSERT_EQ(BusDriversOpen(db, vm.code()), 0u);
  // The variables' areas, found through the tree.
  auto* rec = reinterpret_cast<Z8DriverRecord*>(static_cast<uint8_t*>(z8_table(db, Z8T_DRIVERS)) + 8);
  Z8DriverNode* root = z8_node(db, rec->root);
  Z8DriverNode* group = z8_node(db, root->firstChild);
  Z8DriverNode* sub = z8_node(db, group->firstChild);
  std::vector<void*> v;
  for (uint32_t n = sub->firstChild; n; n = z8_node(db, n)->nextSibling) v.push_back(z8_node_area(db, n));
  ASSERT_EQ(v.size(), 10u);
  uint8_t* locks = vm.at<uint8_t>(Z8T_LOCKS, 0);

  DriverWriteDint(db, v[0], -5);
  EXPECT_EQ(*vm.at<int32_t>(Z8T_VAR32, 1), -5);
  EXPECT_EQ(DriverReadDint(db, v[0]), -5);
  EXPECT_EQ(DriverReadUdint(db, v[0]), 0xFFFFFFFBu);
  EXPECT_EQ(DriverReadLint(db, v[0]), -5);
  locks[1] = Z8LOCK_8;  // another table's bit does not hold the DINT
  DriverWriteDint(db, v[0], 7);
  EXPECT_EQ(*vm.at<int32_t>(Z8T_VAR32, 1), 7);
  locks[1] = Z8LOCK_32;
  DriverWriteDint(db, v[0], 9);
  EXPECT_EQ(*vm.at<int32_t>(Z8T_VAR32, 1), 7);

  DriverWriteDint(db, v[1], 5);
  EXPECT_EQ(*vm.at<uint8_t>(Z8T_VAR8, 2), 1);
  locks[2] = Z8LOCK_8;
  DriverWriteDint(db, v[1], 0);
  EXPECT_EQ(DriverReadDint(db, v[1]), 1);

  *vm.at<float>(Z8T_VAR32, 3) = -2.5f;
  EXPECT_EQ(DriverReadDint(db, v[2]), -2);
  EXPECT_EQ(DriverReadUdint(db, v[2]), 0xFFFFFFFFu);
  DriverWriteLint(db, v[2], 3);
  EXPECT_EQ(*vm.at<float>(Z8T_VAR32, 3), 3.0f);

  locks[0] = 0xFF;  // structured variables have no lock bit
  DriverWriteUdint(db, v[3], 0xABCD);
  EXPECT_EQ(z8_rd32(static_cast<uint8_t*>(z8_table(db, Z8T_STRUCT)) + 8), 0xABCDu);
  EXPECT_EQ(DriverReadUdint(db, v[3]), 0xABCDu);

  for (unsigned i : {4u, 5u, 6u}) {
    EXPECT_EQ(DriverReadDint(db, v[i]), 0) << i;
    DriverWriteDint(db, v[i], 1);
  }
  *vm.at<uint32_t>(Z8T_STRING_PTRS, 1) = db[Z8T_STRING_STORE].data;
  EXPECT_EQ(DriverReadLint(db, v[6]), 0);
  DriverWriteDint(db, v[6], 1);
  EXPECT_EQ(*vm.at<uint32_t>(Z8T_STRING_PTRS, 1), db[Z8T_STRING_STORE].data);

  DriverWriteLint(db, v[7], (int64_t{1} << 40) + 7);
  EXPECT_EQ(*vm.at<int64_t>(Z8T_VAR64, 1), (int64_t{1} << 40) + 7);
  EXPECT_EQ(DriverReadDint(db, v[7]), 7);
  DriverWriteDint(db, v[8], -1);  // TIME is unsigned
  EXPECT_EQ(DriverReadLint(db, v[8]), 4294967295);
  DriverWriteDint(db, v[9], 300);  // SINT keeps the low 8 bits
  EXPECT_EQ(DriverReadDint(db, v[9]), 44);
  DriverWriteDint(db, v[9], -1);
  EXPECT_EQ(DriverReadDint(db, v[9]), -1);

  // Areas that are no variable node.
  uint8_t outside[32] = {};
  EXPECT_EQ(DriverReadDint(db, outside + 16), 0);
  EXPECT_EQ(DriverReadDint(db, z8_node_area(db, root->firstChild)), 0);
  EXPECT_EQ(DriverReadDint(db, nullptr), 0);
}

}  // namespace
}  // namespace z8test
