// Built-in blocks in applications: bound by name when the machine is built,
// their calls held against their argument lists, run cycle by cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_call.h"
#include "built_machine.h"
#include "registry_builder.h"
#include "vm_sections.h"
#include "z8/vmcycle.h"

namespace {

using namespace z8test;

// BOOL 1 IN, BOOL 2 Q, TIME 1 PT, TIME 2 ET; one TON (class 9) and one CTU
// (class 6, CU BOOL 1, R BOOL 3, PV DINT 1, Q BOOL 4, CV DINT 2).
CodeBuilder TimerApp(const Words& program) {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 4).init8(1, 1);
  b.table(kCount32, 2).init32(1, 3);
  b.table(kCountTime, 2).initTime(1, 100);
  SetClassList(b, {{9, 1, "TON"}, {6, 1, "CTU"}});
  SetInstances(b, {{1, 9, 0}, {1, 6, 0}});
  b.program(program);
  return b;
}

TEST(BlockApplication, TimerAndCounterOverCycles) {
  BuiltMachine m(TimerApp({287, 1, 4, 1, 1, 2, 2, 287, 2, 5, 1, 3, 1, 4, 2, 68}));
  ASSERT_NE(m.db, nullptr) << m.error;
  auto et = [&] { return z8_rd32(m.at(Z8T_TIME, 2)); };
  const struct {
    uint32_t clock;
    uint32_t et;
    uint8_t q;
  } steps[] = {{kDay - 40, 0, 0}, {kDay - 10, 30, 0}, {20, 60, 0}, {60, 100, 1}, {200, 100, 1}};
  int cycle = 0;
  for (auto s : steps) {
    SCOPED_TRACE(s.clock);
    EXPECT_EQ(VmRunCycle(m.db, s.clock), 0u);
    ++cycle;
    EXPECT_EQ(et(), s.et);
    EXPECT_EQ(*m.at(Z8T_VAR8, 2), s.q);
    // The counter counts every cycle with CU TRUE, up to PV 3.
    EXPECT_EQ(z8_rd32(m.at(Z8T_VAR32, 2)), static_cast<uint32_t>(cycle < 3 ? cycle : 3));
    EXPECT_EQ(*m.at(Z8T_VAR8, 4), cycle >= 3 ? 1 : 0);
  }
}

// Class numbers and instance sizes of the blocks, as the registry answers them.
TEST(BuiltinRows, NumbersAndSizes) {
  const struct {
    const char* name;
    uint32_t number, bytes;
  } rows[] = {
      {"TOFR", 23, 12},   {"TPR", 24, 12},      {"TMU", 36, 12},   {"TMD", 37, 12},      {"TMUSEC", 52, 12},
      {"PLS", 25, 12},    {"BLINKA", 28, 12},   {"FLIPFLOP", 26, 2}, {"PWM", 59, 12},    {"RAMP", 27, 20},
      {"UNPACK8", 22, 0}, {"DTAT", 29, 12},     {"DTEVERY", 30, 16}, {"ALARM_M", 33, 1}, {"ALARM_A", 34, 1},
      {"DTCURDATETIME", 46, 0}, {"SERIO", 21, 52}, {"SERIO_B", 55, 52}, {"LOGFILECSV", 35, 2},
      {"CURVELIN", 44, 0}, {"SURFLIN", 45, 0}, {"FIFO", 31, 24}, {"LIFO", 32, 24}, {"SIGPLAY", 40, 32},
      {"ISFCSTEP", 41, 12}, {"ISFCINITSTEP", 42, 12},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    BlockHandler h = Builtin(r.name);
    EXPECT_EQ(h(Z8FB_CLASS_NUMBER, nullptr, nullptr, nullptr, nullptr), r.number);
    EXPECT_EQ(h(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr), r.bytes);
    EXPECT_EQ(h(Z8FB_IS_FUNCTION, nullptr, nullptr, nullptr, nullptr), 1u);
    EXPECT_NE(FbArgList(h), nullptr);
  }
}

TEST(BlockApplication, CallsThatDoNotFitTheListFailTheBuild) {
  const Words bad[] = {
      {287, 1, 3, 1, 1, 2, 68},           // TON with three words
      {287, 1, 4, 1, 1, 2, 9, 68},        // ET outside the TIME table
      {287, 2, 5, 1, 3, 9, 4, 2, 68},     // PV outside the DINT table
  };
  for (const Words& program : bad) {
    BuiltMachine m(TimerApp(program));
    EXPECT_EQ(m.db, nullptr);
    EXPECT_NE(m.error, 0);
  }
  // Words beyond the list are literals to the check.
  BuiltMachine ok(TimerApp({287, 1, 5, 1, 1, 2, 2, 999, 68}));
  EXPECT_NE(ok.db, nullptr) << ok.error;
}

// A block reached through a reference: the instance number stands in the
// structured area at the offset that a DINT holds.
TEST(BlockApplication, CallsThroughAReferenceAreHeldAtTheCall) {
  VmMachine m;
  auto* area = static_cast<uint8_t*>(z8_table(m.db(), Z8T_STRUCT));
  auto* rec = VmElement<Z8BlockInstance>(m.db(), Z8T_INSTANCES, 1);
  rec->handler = FbHandlerTag(Builtin("TON"));
  rec->instanceData = m.db()[Z8T_STRUCT].data + 16;  // 12 bytes of the area
  z8_wr16(area, 1);
  m.setD(7, 0);  // the reference: offset 0
  uint16_t good = m.addProgram({535, 7, 4, 1, 1, 2, 2, 68});
  uint16_t bad = m.addProgram({535, 7, 4, 1, 1, 2, 999, 68});
  uint16_t few = m.addProgram({535, 7, 2, 1, 1, 68});
  ASSERT_EQ(m.verify(), 0);
  m.setB(1, 1);
  m.setT(1, 0);
  EXPECT_TRUE(m.run(good));
  EXPECT_EQ(m.b(2), 1);
  EXPECT_TRUE(m.errors().empty());
  for (uint16_t p : {bad, few}) {
    m.clearErrors();
    m.status()->statusWord = Z8S_RUN;
    EXPECT_FALSE(m.run(p));
    auto e = m.errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, 8);
    EXPECT_TRUE(m.status()->statusWord & Z8S_STOPPED);
  }
}

}  // namespace
