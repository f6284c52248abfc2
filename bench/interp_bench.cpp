// Interpreter speed: instructions per second on a loop of typical
// arithmetic, comparison and jump code, the cost of a standard-function
// call, and the fixed cost of one program run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vm_fixture.h"
#include "z8/interp.h"
#include "z8std/stdfunc.h"

namespace {

using z8test::VmMachine;

constexpr uint32_t kLoops = 10000;

uint16_t Rel(int v) { return static_cast<uint16_t>(static_cast<int16_t>(v)); }

// d1 counter, d2 = 1, d4 = 3, d6 = 0.5f, d8 = loop count; b1 the loop flag.
void Prepare(VmMachine& m) {
  m.setD(2, 1);
  m.setD(4, 3);
  m.setR(6, 0.5f);
  m.setD(8, kLoops);
  VmVerifyReport why;
  if (m.verify(&why) != 0) {
    std::fprintf(stderr, "code check failed: %s\n", why.reason);
    std::abort();
  }
}

void Reset(VmMachine& m) {
  m.setD(1, 0);
  m.setR(5, 0);
}

// Six instructions per pass: add, multiply, REAL add, subtract, compare,
// conditional jump.
void BM_ArithmeticLoop(benchmark::State& state) {
  VmMachine m;
  uint16_t p = m.addProgram({8, 1, 1, 2,       // d1 := d1 + 1
                             4, 3, 1, 4,       // d3 := d1 * 3
                             9, 5, 5, 6,       // r5 := r5 + 0.5
                             12, 7, 3, 1,      // d7 := d3 - d1
                             19, 1, 8, 1,      // b1 := d8 > d1
                             65, 1, Rel(-46),  // back to the start while b1
                             68});
  Prepare(m);
  for (auto _ : state) {
    Reset(m);
    benchmark::DoNotOptimize(m.run(p));
  }
  if (m.d(1) != kLoops) state.SkipWithError("wrong result");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (6 * kLoops + 1));
  state.counters["instr/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * (6 * kLoops + 1),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArithmeticLoop);

// The same loop with a standard-function call (DINT maximum) in each pass.
void BM_StdCallInLoop(benchmark::State& state) {
  VmMachine m;
  uint16_t p = m.addProgram({285, 22, 3, 9, 1, 4,  // d9 := MAX(d1, 3)
                             8, 1, 1, 2,           // d1 := d1 + 1
                             19, 1, 8, 1,          // b1 := d8 > d1
                             65, 1, Rel(-34),      // back while b1
                             68});
  Prepare(m);
  for (auto _ : state) {
    Reset(m);
    benchmark::DoNotOptimize(m.run(p));
  }
  if (m.d(9) != kLoops - 1) state.SkipWithError("wrong result");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLoops);
}
BENCHMARK(BM_StdCallInLoop);

// One standard-function call through the dispatcher, without the interpreter.
void BM_StdCallDirect(benchmark::State& state) {
  VmMachine m;
  Prepare(m);
  const uint16_t call[] = {22, 3, 9, 1, 4};
  for (auto _ : state) benchmark::DoNotOptimize(VmCallStdFunction(m.db(), call));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StdCallDirect);

// A trigonometric call (REAL sine) for comparison with the cheap one.
void BM_StdCallSine(benchmark::State& state) {
  VmMachine m;
  m.setR(2, 0.7f);
  const uint16_t call[] = {8, 2, 1, 2};
  for (auto _ : state) benchmark::DoNotOptimize(VmCallStdFunction(m.db(), call));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StdCallSine);

// Entry and exit of one run: a program that returns at once.
void BM_EmptyProgramRun(benchmark::State& state) {
  VmMachine m;
  uint16_t p = m.addProgram({68});
  Prepare(m);
  for (auto _ : state) benchmark::DoNotOptimize(m.run(p));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EmptyProgramRun);

}  // namespace

BENCHMARK_MAIN();
