// Every handler ends by jumping to the next instruction's handler: a run of
// any length must take no stack. A loop of a million iterations over the
// instructions that make up most loops (arithmetic, moves, array elements,
// a CASE, compare-and-jump pairs, a standard function and a program call)
// runs on a thread whose stack is far too small for one frame per
// instruction, in every build, the sanitizer build included.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>

#include "vm_fixture.h"
#include "z8/interp.h"

namespace {

using z8test::VmMachine;

constexpr uint32_t kIterations = 1000000;
constexpr size_t kStackBytes = 1u << 20;  // a frame per instruction would need hundreds of megabytes

using z8test::Rel;

struct ProgramRun {
  VmMachine* m;
  uint16_t program;
  bool done = false;
};

void* RunProgram(void* arg) {
  auto* run = static_cast<ProgramRun*>(arg);
  run->done = run->m->run(run->program);
  return nullptr;
}

// Runs program p on a thread with a small stack; true when the run ended
// as done.
bool RunOnSmallStack(VmMachine& m, uint16_t p) {
  ProgramRun run{&m, p};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool started = pthread_attr_setstacksize(&attr, kStackBytes) == 0;
  pthread_t thread;
  started = started && pthread_create(&thread, &attr, &RunProgram, &run) == 0;
  pthread_attr_destroy(&attr);
  return started && pthread_join(thread, nullptr) == 0 && run.done;
}

TEST(InterpDispatch, AMillionIterationsTakeNoStack) {
  VmMachine m;
  uint16_t p = m.addProgram({
      271, 1, 0, 0,          //   0: i := 0
      8, 1, 1, 2,            //   8: i := i + 1
      6, 13, 1, 14,          //  16: d13 := i / 2
      4, 13, 13, 14,         //  24: d13 := d13 * 2
      12, 13, 1, 13,         //  32: d13 := i - d13 (0 or 1)
      4, 3, 1, 4,            //  40: d3 := i * 4
      45, 6, 3,              //  48: d6 := d3
      61, 10, 13, 6,         //  54: element d13 of d10.. := d6
      56, 8, 10, 13,         //  62: d8 := element d13 of d10..
      543, 13, 2, 80, 96,    //  70: CASE d13 OF 80, 96
      285, 22, 3, 9, 8, 1,   //  80: d9 := MAX(d8, i)
      528, 100,              //  92: to 100
      423, 2,                //  96: call program 2
      27, 16, 1, 2,          // 100: b16 := i >= 1
      66, 16, 0,             // 108: (a jump to the next instruction)
      19, 11, 12, 1,         // 114: b11 := N > i
      65, 11, Rel(-120),     // 122: back to 8 while b11
      68});
  m.addProgram({8, 15, 15, 2, 68});  // d15 := d15 + 1
  ASSERT_EQ(m.verify(), 0);
  m.setD(2, 1);
  m.setD(4, 4);
  m.setD(14, 2);
  m.setD(12, kIterations);

  EXPECT_TRUE(RunOnSmallStack(m, p));
  EXPECT_EQ(m.d(1), kIterations);
  EXPECT_EQ(m.d(15), kIterations / 2);
  EXPECT_EQ(m.d(9), kIterations * 4);  // the last i is even: MAX(4i, i)
  EXPECT_TRUE(m.errors().empty());
}

// The same for the floating instructions and their compare-and-jump pairs,
// which move their values by other paths than the integer ones.
TEST(InterpDispatch, AMillionFloatingIterationsTakeNoStack) {
  VmMachine m;
  uint16_t p = m.addProgram({
      271, 1, 0, 0,          //  0: i := 0
      8, 1, 1, 2,            //  8: i := i + 1
      9, 20, 20, 21,         // 16: r20 := r20 + r21 (REAL)
      5, 22, 20, 21,         // 24: r22 := r20 * r21
      327, 3, 3, 4,          // 32: q3 := q3 + q4 (LREAL)
      20, 11, 21, 22,        // 40: b11 := r21 > r22
      66, 11, 0,             // 48: (a jump to the next instruction)
      333, 12, 4, 3,         // 54: b12 := q4 > q3
      66, 12, 0,             // 62: (a jump to the next instruction)
      19, 13, 12, 1,         // 68: b13 := N > i
      65, 13, Rel(-74),      // 76: back to 8 while b13
      68});
  ASSERT_EQ(m.verify(), 0);
  m.setD(2, 1);
  m.setD(12, kIterations);
  m.setR(21, 1.0f);
  m.setLr(4, 0.5);

  EXPECT_TRUE(RunOnSmallStack(m, p));
  EXPECT_EQ(m.d(1), kIterations);
  EXPECT_EQ(m.r(20), 1.0e6f);  // whole numbers up to 2^24 add exactly
  EXPECT_EQ(m.lr(3), 0.5e6);
  EXPECT_TRUE(m.errors().empty());
}

}  // namespace
