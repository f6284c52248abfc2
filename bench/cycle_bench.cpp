// One task cycle's overhead: the I/O step, the cycle and the recorder step
// of a built machine with nothing to run, with one empty program, and with
// a cycle list of one empty program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "code_builder.h"
#include "vm_sections.h"
#include "z8/vmbuild.h"
#include "z8/vmclock.h"
#include "z8/vmcycle.h"

namespace {

using namespace z8test;

class Machine {
 public:
  explicit Machine(const CodeBuilder& b) : image_(b.build()) {
    uint16_t error = 0;
    db_ = VmCreateMachine(CodeImage{image_.data(), image_.size()}, &error);
    if (!db_) {
      std::fprintf(stderr, "build failed: %u\n", error);
      std::abort();
    }
  }
  ~Machine() {
    VmClose(db_, nullptr);
    VmReleaseMachine(db_);
  }
  Z8STR_DBTABLE* db() const { return db_; }

 private:
  Bytes image_;
  Z8STR_DBTABLE* db_ = nullptr;
};

void RunCycles(benchmark::State& state, const CodeBuilder& b) {
  Machine m(b);
  uint32_t clock = 0;
  for (auto _ : state) {
    VmExchangeIo(m.db(), clock);
    benchmark::DoNotOptimize(VmRunCycle(m.db(), clock));
    TraceRecorderCycle(m.db());
    clock = (clock + 1) % kVmDayMs;
  }
  if (VmStatus(m.db())->cycleCounter != state.iterations()) state.SkipWithError("cycles not counted");
}

void BM_EmptyCycle(benchmark::State& state) { RunCycles(state, MinimalApp()); }

void BM_CycleOneEmptyProgram(benchmark::State& state) {
  CodeBuilder b = MinimalApp();
  b.program({kOpReturn});
  RunCycles(state, b);
}

void BM_CycleListOneEmptyProgram(benchmark::State& state) {
  CodeBuilder b = MinimalApp();
  b.program({kOpReturn});
  b.special("CYC", {1, 0});
  RunCycles(state, b);
}

BENCHMARK(BM_EmptyCycle);
BENCHMARK(BM_CycleOneEmptyProgram);
BENCHMARK(BM_CycleListOneEmptyProgram);

}  // namespace

BENCHMARK_MAIN();
