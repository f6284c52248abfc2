// Registry walk over the built-ins and the named-function table, sizing and
// binding of an application's classes, instances and called functions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "plugin_fixture.h"
#include "registry_builder.h"
#include "z8std/library.h"

namespace z8test {
namespace {

constexpr unsigned kNamedCount = 67;

// Without plug-ins the registry knows the 59 built-ins and the 67 named
// entries; only the other part binds by name.
TEST(RegistryWalk, BuiltinsAndNamedFunctions) {
  PluginDir plugins;
  EXPECT_EQ(FbClassCount(), kFbBuiltinCount + kNamedCount);
  EXPECT_EQ(FbClassDataTotal(), 16u + 8u);  // GETACTIVERTSTAT 12, ACTIVERTSWITCH 4

  FbWalkRecord bind;
  bind.name = "TXBNEW";
  EXPECT_EQ(FbRegistryWalk(FBW_BIND, &bind, FB_PART_OTHER), 0);
  EXPECT_NE(bind.handler, nullptr);
  FbWalkRecord builtin;
  builtin.name = "TON";
  EXPECT_EQ(FbRegistryWalk(FBW_BIND, &builtin, FB_PART_OTHER), 1);
  EXPECT_EQ(builtin.handler, nullptr);

  // Instance sizes by class number over the built-ins, rounded up to 8.
  struct {
    uint16_t number;
    uint64_t bytes;
  } sizes[] = {{9, 16}, {14, 528}, {53, 1040848}, {22, 0}, {99, 0}};
  for (auto s : sizes) {
    FbWalkRecord w;
    w.classNumber = s.number;
    FbRegistryWalk(FBW_SIZE_INSTANCE, &w, FB_PART_BUILTIN);
    EXPECT_EQ(w.total, s.bytes) << s.number;
  }

  // Every handler that the argument checks may ask answers command 9 with 1,
  // but the counters with reset, which answer every command but execute and
  // the instance size with 0.
  for (const FbBuiltinEntry& e : g_fbBuiltins) EXPECT_EQ(e.handler(9, nullptr, nullptr, nullptr, nullptr), 1u) << e.name;
  for (unsigned i = 0; i < kNamedCount; ++i) {
    const NamedFunctionRow& e = g_namedFunctionTable[i];
    ASSERT_NE(e.name, nullptr);
    std::string name = e.name;
    uint32_t answer = name == "CTUR" || name == "CTDR" || name == "CTUDR" ? 0 : 1;
    EXPECT_EQ(e.handler(9, nullptr, nullptr, nullptr, nullptr), answer) << e.name;
  }
  EXPECT_EQ(g_namedFunctionTable[kNamedCount].name, nullptr);
  EXPECT_EQ(UnboundBlockHandler(9, nullptr, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(UnboundBlockHandler(3, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(MissingFunctionHandler(9, nullptr, nullptr, nullptr, nullptr), 1u);
}

// Tags never carry a stale handler: another generation, or one from before
// the plug-ins were freed, resolves to null.
TEST(RegistryWalk, HandlerTagsAreGenerationChecked) {
  uint32_t tag = FbHandlerTag(UnboundBlockHandler);
  ASSERT_NE(tag, 0u);
  EXPECT_EQ(FbHandlerTag(UnboundBlockHandler), tag);
  EXPECT_EQ(FbHandlerOf(tag), &UnboundBlockHandler);
  EXPECT_EQ(FbHandlerOf(tag ^ 0x00010000u), nullptr);
  EXPECT_EQ(FbHandlerOf(0), nullptr);
  EXPECT_EQ(FbHandlerOf(0x0000FFFFu), nullptr);
  EXPECT_EQ(FbHandlerTag(nullptr), 0u);
  FreeFbDlls();
  EXPECT_EQ(FbHandlerOf(tag), nullptr);
  uint32_t again = FbHandlerTag(UnboundBlockHandler);
  EXPECT_NE(again, tag);
  EXPECT_EQ(FbHandlerOf(again), &UnboundBlockHandler);
}

// The application of the binding tests: a built-in block, plug-in blocks (one
// under a long name), an interpreter-owned instance, a class nobody provides,
// and called functions bound, bound by long name and missing.
CodeBuilder BindingApp() {
  CodeBuilder b;
  SetClassList(b, {{9, 1, "TON"},
                   {100, 1, "TB_COUNTER"},
                   {101, 1, "TB_CYCLE"},
                   {102, 1, "TB_LONG_CLASS_N"},
                   {103, 1, "NO_SUCH_BLOCK"},
                   {104, 0, "NOT_REPORTED"}});
  SetCalledFunctions(b, {{1, 0, "TB_FUNC"},
                         {2, 0, "TXBNEW"},
                         {3, 0, "TB_LONG_FUNCTIO"},
                         {4, 0, "ABCDEFGHIJKLMNO"},
                         {5, 0, "TON"}});
  SetLongNames(b, {{1, 102, "TB_LONG_CLASS_NAME"},
                   {2, 3, "TB_LONG_FUNCTION_NAME"},
                   {2, 4, "ABCDEFGHIJKLMNOPQ"},
                   {1, 3, "WRONG_KIND_AND_NUMBER"}});
  SetInstances(b, {{1, 9, 0x11}, {0, 100, 0x22}, {0, 101, 0x33}, {6, 1, 0x44}, {0, 102, 0x55}, {0, 103, 0x66}});
  SetInstanceNames(b, {"T1", "C1", "", "P6", "L1", "U1"});
  return b;
}

struct Binding : ::testing::Test {
  PluginDir plugins;
  void SetUp() override {
    plugins.add("Fb_TestBlocks");
    ASSERT_EQ(LoadFbDlls(), 1);
  }
  const char* knownName(const TestVm& vm, unsigned i) {
    return vm.host<const char>(vm.at<Z8KnownClass>(Z8T_CLASSES, i)->name);
  }
};

// A machine whose classes were bound may call into the block plug-ins until
// it is closed or freed: unloading is refused until then.
TEST_F(Binding, PluginsStayLoadedUntilTheMachineIsFreed) {
  auto vm = std::make_unique<TestVm>(BindingApp());
  ASSERT_EQ(InitBlockClasses(vm->code(), vm->db()), 0);
  EXPECT_FALSE(FreeFbDlls());
  EXPECT_EQ(FbPluginNameCount(), 6u);
  vm.reset();
  EXPECT_TRUE(FreeFbDlls());
  EXPECT_EQ(FbPluginNameCount(), 0u);
}

TEST_F(Binding, SizesFromTheHandlers) {
  CodeBuilder b = BindingApp();
  TestVm vm(b);
  // TON 12 -> 16, TB_COUNTER 20 -> 24, TB_CYCLE 8, the kind-6 instance 16,
  // TB_LONG_CLASS_NAME 4 -> 8; the unknown class adds nothing.
  EXPECT_EQ(SizeInstanceData(vm.code()), 72u);
  EXPECT_EQ(FbClassCount(), kFbBuiltinCount + kNamedCount + 5);  // TB_NOEXPORT has no handler
  EXPECT_EQ(FbClassDataTotal(), 24u + 16u);                      // TB_COUNTER 12 -> 16

  // The code's own size counts when it is larger, also without records.
  SetInstances(b, {{1, 9, 0}}, 100);
  TestVm stated(b);
  EXPECT_EQ(SizeInstanceData(stated.code()), 100u);
  SetInstances(b, {}, 40);
  TestVm empty(b);
  EXPECT_EQ(SizeInstanceData(empty.code()), 40u);
}

TEST_F(Binding, ClassesInstancesAndFunctions) {
  TestVm vm(BindingApp());
  Z8STR_DBTABLE* db = vm.db();
  ASSERT_NE(db, nullptr);
  TestBlockLog* log = plugins.blockLog();
  ASSERT_NE(log, nullptr);

  ASSERT_EQ(InitBlockClasses(vm.code(), db), 0);
  const unsigned known = kFbBuiltinCount + kNamedCount + 5;
  ASSERT_EQ(db[Z8T_CLASSES].usedEnd, known);
  // The walk order: built-ins, named functions, plug-in names.
  EXPECT_STREQ(knownName(vm, 0), "R_TRIG");
  EXPECT_STREQ(knownName(vm, 9), "TON");
  EXPECT_STREQ(knownName(vm, 58), "MBSLAVELASTREQ");
  EXPECT_STREQ(knownName(vm, 59), "TXBMANAGER");
  EXPECT_STREQ(knownName(vm, 125), "ACTIVERTSWITCH");
  EXPECT_STREQ(knownName(vm, 126), "TB_COUNTER");
  EXPECT_STREQ(knownName(vm, 129), "TB_LONG_CLASS_NAME");
  // Code numbers of the listed classes (the 15-character name by its long name).
  auto* ton = vm.at<Z8KnownClass>(Z8T_CLASSES, 9);
  auto* counter = vm.at<Z8KnownClass>(Z8T_CLASSES, 126);
  EXPECT_EQ(ton->codeNumber, 9);
  EXPECT_EQ(counter->codeNumber, 100);
  EXPECT_EQ(vm.at<Z8KnownClass>(Z8T_CLASSES, 128)->codeNumber, 101);
  EXPECT_EQ(vm.at<Z8KnownClass>(Z8T_CLASSES, 129)->codeNumber, 102);
  EXPECT_EQ(vm.at<Z8KnownClass>(Z8T_CLASSES, 0)->codeNumber, 0);
  EXPECT_EQ(ton->instanceBytes, 16u);
  EXPECT_EQ(ton->flags, 1);
  EXPECT_EQ(counter->classBytes, 16u);
  EXPECT_EQ(counter->instanceBytes, 24u);
  EXPECT_EQ(FbHandlerOf(ton->handler), g_fbBuiltins[9].handler);
  // Class data placed in table order; command 4 reached the plug-in's class.
  EXPECT_EQ(vm.at<Z8KnownClass>(Z8T_CLASSES, 124)->classData, vm.addr(Z8T_CLASS_DATA, 0));
  EXPECT_EQ(vm.at<Z8KnownClass>(Z8T_CLASSES, 125)->classData, vm.addr(Z8T_CLASS_DATA, 16));
  EXPECT_EQ(counter->classData, vm.addr(Z8T_CLASS_DATA, 24));
  EXPECT_EQ(ton->classData, 0u);
  EXPECT_EQ(z8_rd32(vm.host(counter->classData)), 0xC1A5u);
  // Only the reported class is missing so far; nothing halts yet.
  EXPECT_EQ(vm.missing(), std::vector<std::string>{"NO_SUCH_BLOCK"});
  EXPECT_EQ(vm.status() & Z8S_HALT, 0);

  ASSERT_EQ(BindBlockInstances(vm.code(), db, true), 0);
  struct Expect {
    uint16_t classIndex;
    uint16_t flags;
    BlockHandler handler;
    int64_t dataOffset;  // -1: no instance data
    uint32_t dataWord;
  } expect[] = {
      {9, 1, g_fbBuiltins[9].handler, 0, 0x11},
      {126, 1, nullptr, 16, 0x22},
      {128, 1 | Z8IF_PER_CYCLE, nullptr, 40, 0x33},
      {0, 0, UnboundBlockHandler, 48, 0x44},  // interpreter-owned, 16 bytes
      {129, 1, nullptr, 64, 0x55},
      {0, 0, UnboundBlockHandler, -1, 0x66},  // class nobody provides
  };
  for (unsigned k = 0; k < 6; ++k) {
    auto* e = vm.at<Z8BlockInstance>(Z8T_INSTANCES, k + 1);
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(e->classIndex, expect[k].classIndex);
    EXPECT_EQ(e->flags, expect[k].flags);
    if (expect[k].handler) {
      EXPECT_EQ(FbHandlerOf(e->handler), expect[k].handler);
    } else {
      EXPECT_EQ(e->handler, vm.at<Z8KnownClass>(Z8T_CLASSES, e->classIndex)->handler);
    }
    EXPECT_EQ(e->instanceData, expect[k].dataOffset < 0 ? 0u : vm.addr(Z8T_INSTANCE_DATA, expect[k].dataOffset));
    EXPECT_EQ(e->dataWord, expect[k].dataWord);
  }
  EXPECT_EQ(vm.at<Z8BlockInstance>(Z8T_INSTANCES, 2)->classData, counter->classData);
  EXPECT_NE(vm.status() & Z8S_HALT, 0);
  // The plug-in saw 6, 12 with the name and 11 for each of its instances.
  void* inst = vm.host(vm.at<Z8BlockInstance>(Z8T_INSTANCES, 2)->instanceData);
  EXPECT_EQ(z8_rd32(inst), 0x1A57u);
  std::vector<std::pair<int, int>> seen;
  for (uint32_t i = 0; i < log->count; ++i) seen.push_back({log->calls[i].block, log->calls[i].command});
  std::vector<std::pair<int, int>> want = {{1, 4}, {2, 4}, {3, 4}, {5, 4}, {6, 4},  // classes
                                           {1, 6}, {1, 12}, {1, 11},               // C1
                                           {3, 6}, {3, 11},                        // unnamed
                                           {5, 6}, {5, 12}, {5, 11}};              // L1
  EXPECT_EQ(seen, want);
  EXPECT_STREQ(log->calls[6].name, "C1");
  EXPECT_EQ(log->calls[5].instanceData, inst);
  EXPECT_EQ(log->calls[5].classData, vm.host(counter->classData));
  EXPECT_STREQ(log->calls[11].name, "L1");

  ASSERT_EQ(BindBlockClasses(vm.code(), db), 0);
  struct Fn {
    const char* name;
    uint16_t bound;
  } fns[] = {{"TB_FUNC", 1}, {"TXBNEW", 1}, {"TB_LONG_FUNCTION_NAME", 1}, {"ABCDEFGHIJKLMNOPQ", 0}, {"TON", 0}};
  for (unsigned i = 0; i < 5; ++i) {
    auto* e = vm.at<Z8CalledFunction>(Z8T_BOUND_CLASSES, i + 1);
    SCOPED_TRACE(fns[i].name);
    EXPECT_STREQ(vm.host<const char>(e->name), fns[i].name);
    EXPECT_EQ(e->bound, fns[i].bound);
    if (!fns[i].bound) {
      EXPECT_EQ(FbHandlerOf(e->handler), &MissingFunctionHandler);
    }
  }
  EXPECT_EQ(vm.missing(), (std::vector<std::string>{"NO_SUCH_BLOCK", "ABCDEFGHIJKLM..", "TON"}));

  // The bound function runs through its tag: result := 5 + 7.
  *vm.at<int32_t>(Z8T_VAR32, 1) = 5;
  *vm.at<int32_t>(Z8T_VAR32, 2) = 7;
  const uint16_t call[] = {2, 1, 2, 3, Z8TC_DINT};
  BlockHandler fn = FbHandlerOf(vm.at<Z8CalledFunction>(Z8T_BOUND_CLASSES, 1)->handler);
  ASSERT_NE(fn, nullptr);
  fn(0, db, nullptr, nullptr, call + 1);
  EXPECT_EQ(*vm.at<int32_t>(Z8T_VAR32, 3), 12);

  // Rebinding after a change sends nothing and keeps the per-cycle bit.
  uint32_t calls = log->count;
  ASSERT_EQ(BindBlockInstances(vm.code(), db, false), 0);
  EXPECT_EQ(log->count, calls);
  EXPECT_EQ(vm.at<Z8BlockInstance>(Z8T_INSTANCES, 3)->flags, 1 | Z8IF_PER_CYCLE);
  EXPECT_EQ(vm.at<Z8BlockInstance>(Z8T_INSTANCES, 2)->flags, 1);
}

// Class and instance data stay inside tables 14 and 15 even when those are
// smaller than the handlers ask: what does not fit is not bound.
TEST_F(Binding, DataNeverRunsPastItsTable) {
  TestVm vm(BindingApp(), [](Z8STR_DBTABLE* d) {
    d[Z8T_CLASS_DATA] = RawArea(20);     // GETACTIVERTSTAT (16) fits, ACTIVERTSWITCH (8) not
    d[Z8T_INSTANCE_DATA] = RawArea(40);  // TON (16) and TB_COUNTER (24) fit
  });
  Z8STR_DBTABLE* db = vm.db();
  InitBlockClasses(vm.code(), db);
  EXPECT_EQ(vm.at<Z8KnownClass>(Z8T_CLASSES, 124)->classData, vm.addr(Z8T_CLASS_DATA, 0));
  auto* sw = vm.at<Z8KnownClass>(Z8T_CLASSES, 125);
  EXPECT_EQ(sw->classData, 0u);
  EXPECT_EQ(FbHandlerOf(sw->handler), &UnboundBlockHandler);
  EXPECT_EQ(vm.at<Z8KnownClass>(Z8T_CLASSES, 126)->classData, 0u);  // TB_COUNTER (16) not
  EXPECT_NE(vm.status() & Z8S_HALT, 0);

  BindBlockInstances(vm.code(), db, true);
  EXPECT_EQ(vm.at<Z8BlockInstance>(Z8T_INSTANCES, 1)->instanceData, vm.addr(Z8T_INSTANCE_DATA, 0));
  EXPECT_EQ(vm.at<Z8BlockInstance>(Z8T_INSTANCES, 2)->instanceData, vm.addr(Z8T_INSTANCE_DATA, 16));
  for (unsigned k = 3; k <= 6; ++k) {
    auto* e = vm.at<Z8BlockInstance>(Z8T_INSTANCES, k);
    EXPECT_EQ(e->instanceData, 0u) << k;
    EXPECT_EQ(FbHandlerOf(e->handler), &UnboundBlockHandler) << k;
  }
}

// MissingFunctionHandler clears the result (the argument after the inputs)
// by the type code behind it; other codes are left alone.
TEST(MissingFunction, ZeroesTheResultByType) {
  PluginDir plugins;
  CodeBuilder b;
  struct Case {
    uint16_t type;
    unsigned table;
    size_t bytes;
    bool zeroed;
  } cases[] = {{Z8TC_BOOL, Z8T_VAR8, 1, true},    {Z8TC_DINT, Z8T_VAR32, 4, true},
               {Z8TC_REAL, Z8T_VAR32, 4, true},   {Z8TC_TIME, Z8T_TIME, 4, true},
               {Z8TC_INT, Z8T_VAR16, 2, true},    {Z8TC_LINT, Z8T_VAR64, 8, true},
               {Z8TC_LREAL, Z8T_VAR64, 8, true},  {Z8TC_UDINT, Z8T_VAR32, 4, false},
               {Z8TC_SINT, Z8T_VAR8, 1, false},   {Z8TC_UINT, Z8T_VAR16, 2, false}};
  for (const Case& c : cases) {
    TestVm vm(b);
    SCOPED_TRACE(c.type);
    for (unsigned i = 1; i <= 3; ++i) std::memset(z8_element(vm.db(), c.table, i), 0xAB, c.bytes);
    const uint16_t call[] = {1, 1, 2, c.type};  // one input (1), the result 2
    EXPECT_EQ(MissingFunctionHandler(0, vm.db(), nullptr, nullptr, call + 1), 0u);
    auto* r = static_cast<uint8_t*>(z8_element(vm.db(), c.table, 2));
    for (size_t k = 0; k < c.bytes; ++k) EXPECT_EQ(r[k], c.zeroed ? 0 : 0xAB);
    EXPECT_EQ(*static_cast<uint8_t*>(z8_element(vm.db(), c.table, 1)), 0xAB);
    EXPECT_EQ(*static_cast<uint8_t*>(z8_element(vm.db(), c.table, 3)), 0xAB);
  }
  // STRING: current length and first character; a result index outside its
  // table is left alone.
  TestVm vm(b);
  auto* s = static_cast<Z8String*>(z8_table(vm.db(), Z8T_STRING_STORE));
  s->maxLen = 10;
  z8_string_assign(s, "abc", 3);
  z8_wr32(z8_element(vm.db(), Z8T_STRING_PTRS, 1), vm.db()[Z8T_STRING_STORE].data);
  const uint16_t call[] = {0, 1, Z8TC_STRING};
  MissingFunctionHandler(0, vm.db(), nullptr, nullptr, call + 1);
  EXPECT_EQ(s->maxLen, 10);
  EXPECT_EQ(s->len, 0);
  EXPECT_EQ(s->text[0], 0);
  EXPECT_EQ(s->text[1], 'b');
  const uint16_t outside[] = {0, 999, Z8TC_DINT};
  EXPECT_EQ(MissingFunctionHandler(0, vm.db(), nullptr, nullptr, outside + 1), 0u);
}

// Sections that point outside the image, counts beyond it and texts without
// their zero are read only as far as the image goes.
TEST(RegistryInput, DamagedSectionsStayInsideTheImage) {
  PluginDir plugins;
  plugins.add("drv_plain");
  auto bytesOf = [](const CodeBuilder& b) { return b.build(false); };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"sections past the end",
       [](Bytes& img) {
         for (unsigned w : {3u, 4u, 7u, 10u}) {
           uint32_t v = static_cast<uint32_t>(img.size() - 2);
           std::memcpy(&img[w * 4], &v, 4);
         }
       }},
      {"offsets near 4 GiB",
       [](Bytes& img) {
         for (unsigned w : {3u, 4u, 7u, 10u}) std::memset(&img[w * 4], 0xFF, 4);
       }},
      {"counts larger than the image",
       [](Bytes& img) {
         for (unsigned w : {3u, 4u}) {
           uint32_t off;
           std::memcpy(&off, &img[w * 4], 4);
           img[off + 2] = 0xFF;
           img[off + 3] = 0xFF;
         }
       }},
      {"image cut inside the last sections", [](Bytes& img) { img.resize(img.size() - 40); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b = BindingApp();
    SetDrivers(b, {{"drv_plain", {ConfigItem(0x1000), GroupItem(), SubgroupItem(), VariableItem(Z8TC_DINT, 1)}}});
    Bytes img = bytesOf(b);
    c.damage(img);
    CodeImage code{img.data(), img.size()};
    Z8STR_DBTABLE d[Z8_TABLE_COUNT] = {};
    VmSetFixedTables(d);
    d[Z8T_CLASSES] = Elements(24, static_cast<uint16_t>(FbClassCount()));
    d[Z8T_INSTANCES] = Elements(20, 8);
    d[Z8T_CLASS_DATA] = RawArea(FbClassDataTotal());
    d[Z8T_INSTANCE_DATA] = RawArea(std::min<uint32_t>(SizeInstanceData(code), 4096));
    d[Z8T_BOUND_CLASSES] = Elements(12, 8);
    d[Z8T_DRIVERS] = RawArea(std::min<uint32_t>(BusDriversMemorySize(code), 4096));
    Z8STR_DBTABLE* db = VmCreateDatabase(d);
    ASSERT_NE(db, nullptr);
    z8_set_region(db, Z8_REGION_CODE, img.data(), img.size());
    EXPECT_EQ(InitBlockClasses(code, db), 0);
    EXPECT_EQ(BindBlockInstances(code, db, true), 0);
    EXPECT_EQ(BindBlockClasses(code, db), 0);
    BusDriversOpen(db, code);
    BusDriversClose(db);
    VmFreeDatabase(db);
  }
}

}  // namespace
}  // namespace z8test
