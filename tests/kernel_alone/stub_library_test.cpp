// The kernel alone, on the stub library: the interpreter calls the installed
// standard functions, the code check holds calls against the installed
// argument lists, and the cycle binds and calls the installed built-in block.
#include <gtest/gtest.h>

#include <vector>

#include "built_machine.h"
#include "registry_builder.h"
#include "stub_library.h"
#include "vm_fixture.h"
#include "vm_sections.h"
#include "z8/registry.h"
#include "z8/vmcycle.h"

namespace {

using namespace z8test;

using Words = std::vector<uint16_t>;

// The standard-function call: opcode, index, argument count, words.
Words Call(uint16_t index, const Words& args) {
  Words w{285, index, static_cast<uint16_t>(args.size())};
  w.insert(w.end(), args.begin(), args.end());
  return w;
}

Words Cat(std::vector<Words> parts) {
  Words out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

uint32_t Dint(const BuiltMachine& m, uint16_t i) { return z8_rd32(m.at(Z8T_VAR32, i)); }

// DINT 3 := 20 + 22 through the stub, then the given instructions.
CodeBuilder AddApp(const Words& more = {}) {
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 4).init32(1, 20).init32(2, 22);
  b.program(Cat({Call(kStubAdd, {3, 1, 2}), more, {68}}));
  return b;
}

TEST(KernelAlone, InterpreterCallsTheInstalledStandardFunction) {
  BuiltMachine m(AddApp());
  ASSERT_NE(m.db, nullptr) << m.error;
  uint32_t before = StubAddCalls();
  EXPECT_EQ(VmRunCycle(m.db, 1000), 0u);
  EXPECT_EQ(Dint(m, 3), 42u);
  EXPECT_EQ(StubAddCalls(), before + 1);
  EXPECT_EQ(VmStatus(m.db)->errorCount, 0);
}

TEST(KernelAlone, FailingEmptyAndUnknownSlotsQueueError17) {
  for (uint16_t index : {kStubFails, kStubEmpty, uint16_t{Z8_STD_FUNCTION_COUNT - 1},
                         uint16_t{Z8_STD_FUNCTION_COUNT}, uint16_t{0xFFFF}}) {
    VmMachine m;
    const uint16_t call[] = {index, 0};
    EXPECT_EQ(VmCallStdFunction(m.db(), call), 0) << index;
    auto e = m.errors();
    ASSERT_EQ(e.size(), 1u) << index;
    EXPECT_EQ(e[0].code, 17);
    EXPECT_EQ(e[0].arg16, index);
  }
  VmMachine m;
  EXPECT_FALSE(m.runFragment(Cat({Call(kStubFails, {}), {68}}))) << "a failed call stops the program";
}

TEST(KernelAlone, CodeCheckHoldsCallsAgainstTheInstalledArgumentList) {
  BuiltMachine good(AddApp());
  EXPECT_NE(good.db, nullptr);
  CodeBuilder tooFew = MinimalApp();
  tooFew.table(kCount32, 4).program(Cat({Call(kStubAdd, {3, 1}), {68}}));
  BuiltMachine a(tooFew);
  EXPECT_EQ(a.db, nullptr);
  CodeBuilder outside = MinimalApp();
  outside.table(kCount32, 4).program(Cat({Call(kStubAdd, {3, 1, 90}), {68}}));
  BuiltMachine b(outside);
  EXPECT_EQ(b.db, nullptr);
}

TEST(KernelAlone, RegistryKnowsTheInstalledBlockAndFunction) {
  EXPECT_EQ(FbClassCount(), 2u);
  FbWalkRecord bind;
  bind.name = kStubNamed;
  EXPECT_EQ(FbRegistryWalk(FBW_BIND, &bind, FB_PART_OTHER), 0);
  EXPECT_NE(bind.handler, nullptr);
  EXPECT_EQ(StubLibrary().builtins[0].handler(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr), 8u);
}

TEST(KernelAlone, CycleCallsTheInstalledBuiltInBlock) {
  constexpr uint32_t kCycles = 25;
  CodeBuilder b = AddApp({287, 1, 0});
  SetClassList(b, {{kStubBlockClass, 1, kStubBlock}});
  SetInstances(b, {{1, kStubBlockClass, 0}});  // kind 1: a built-in, bound by class number
  BuiltMachine m(b);
  ASSERT_NE(m.db, nullptr) << m.error;
  uint32_t adds = StubAddCalls(), executions = StubBlockExecutions();
  for (uint32_t k = 0; k < kCycles; ++k) EXPECT_EQ(VmRunCycle(m.db, 1000 + 10 * k), 0u);
  EXPECT_EQ(StubAddCalls(), adds + kCycles);
  EXPECT_EQ(StubBlockExecutions(), executions + kCycles);
  auto* inst = VmElement<Z8BlockInstance>(m.db, Z8T_INSTANCES, 1);
  ASSERT_NE(inst, nullptr);
  void* data = z8_resolve_n(m.db, inst->instanceData, 8);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(z8_rd32(data), kCycles);
  EXPECT_EQ(VmStatus(m.db)->cycleCounter, kCycles);
}

}  // namespace
