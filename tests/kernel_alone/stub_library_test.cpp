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

// The standard-function call: opcode 285, index, argument count, words.
constexpr uint16_t kCallStd = 285, kEnd = 68;

uint32_t Dint(const BuiltMachine& m, uint16_t i) { return z8_rd32(m.at(Z8T_VAR32, i)); }

// A program of the given words over four DINTs (1 and 2 hold 20 and 22).
CodeBuilder DintApp(const std::vector<uint16_t>& program) {
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 4).init32(1, 20).init32(2, 22);
  b.program(program);
  return b;
}
// DINT 3 := 20 + 22 through the stub.
CodeBuilder AddApp() { return DintApp({kCallStd, kStubAdd, 3, 3, 1, 2, kEnd}); }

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
  EXPECT_FALSE(m.runFragment({kCallStd, kStubFails, 0, kEnd})) << "a failed call stops the program";
}

TEST(KernelAlone, CodeCheckHoldsCallsAgainstTheInstalledArgumentList) {
  BuiltMachine good(AddApp());
  EXPECT_NE(good.db, nullptr);
  BuiltMachine tooFew(DintApp({kCallStd, kStubAdd, 2, 3, 1, kEnd}));
  EXPECT_EQ(tooFew.db, nullptr);
  BuiltMachine outside(DintApp({kCallStd, kStubAdd, 3, 3, 1, 90, kEnd}));
  EXPECT_EQ(outside.db, nullptr);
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
  // DINT 3 := 20 + 22, then a call of block instance 1.
  CodeBuilder b = DintApp({kCallStd, kStubAdd, 3, 3, 1, 2, 287, 1, 0, kEnd});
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
