// One cycle of the sample application's logic (the counter, the TON blink,
// the Modbus slave block disabled and its register exchange, the axis
// blocks called with their card left alone) in the machine, against the same
// logic written in native C++. The ratio machine/native is
// printed at the end, from the fastest per-cycle time of the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "sample_app.h"
#include "z8/modbus_client.h"
#include "z8/registry.h"
#include "z8/vmbuild.h"
#include "z8/vmclock.h"
#include "z8/vmcycle.h"

namespace {

using namespace z8test;

double g_fastest[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};

void BM_SampleCycle_Vm(benchmark::State& state) {
  Bytes image = sample::SampleApplication().build();
  uint16_t error = 0;
  // The slot I/O driver and the motion blocks open from the built plug-ins;
  // the driver's exchange is not part of the cycle measured.
  SetPluginFolder(CORVANE_BIN_DIR);
  LoadFbDlls();
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
  SetPluginFolder(nullptr);
  if (!db) {
    state.SkipWithError("the sample does not build");
    return;
  }
  // No socket: the slave block is called, disabled; no card: the axis
  // blocks are called, their master not started.
  *static_cast<uint8_t*>(z8_element(db, Z8T_VAR8, sample::kServe)) = 0;
  *static_cast<uint8_t*>(z8_element(db, Z8T_VAR8, sample::kAxisOn)) = 0;
  uint32_t clock = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VmRunCycle(db, clock));
    ExchangeListCycle(db);
    clock = (clock + 10) % kVmDayMs;
  }
  if (z8_rd32(z8_element(db, Z8T_VAR32, sample::kCounter)) != static_cast<uint32_t>(state.iterations())) {
    state.SkipWithError("cycles not counted");
  }
  VmClose(db, nullptr);
  VmReleaseMachine(db);
}

// The same logic in C++: a TON as the library's (elapsed time from its
// start, Q at the preset), the registers as the exchange writes them.
struct NativeSample {
  int32_t counter = 0, toggles = 0;
  bool timerIn = false, q = false, blink = false, running = false;
  uint32_t start = 0, elapsed = 0;
  uint16_t registers[sample::kRegisters] = {};
  // The axis part, its master not started: only the move's target and
  // Execute are worked out every cycle.
  bool axisOn = false, powered = false, moveDone = false, moveError = false, towardsB = false, moveGo = false;
  bool errorStop = false, resetDone = false, resetError = false, resetGo = false;
  double target = sample::kPositionA;

  void Cycle(uint32_t clock) {
    ++counter;
    timerIn = !q;
    if (!timerIn) {
      running = false;
      q = false;
      elapsed = 0;
    } else {
      if (!running) {
        running = true;
        start = clock;
      }
      elapsed = std::min<uint32_t>((clock + kVmDayMs - start) % kVmDayMs, sample::kBlinkMs);
      q = elapsed >= sample::kBlinkMs;
    }
    blink = blink != q;
    if (q) ++toggles;
    registers[0] = static_cast<uint16_t>(static_cast<uint32_t>(counter) >> 16);
    registers[1] = static_cast<uint16_t>(counter);
    registers[2] = blink;
    registers[3] = static_cast<uint16_t>(static_cast<uint32_t>(toggles) >> 16);
    registers[4] = static_cast<uint16_t>(toggles);
    if (axisOn) return;  // a card's blocks are not measured
    target = towardsB ? sample::kPositionB : sample::kPositionA;
    if (moveDone) towardsB = !towardsB;
    moveGo = powered && !moveDone && !moveError;
    resetGo = errorStop && !resetDone && !resetError;
  }
};

void BM_SampleCycle_Native(benchmark::State& state) {
  NativeSample s;
  uint32_t clock = 0;
  for (auto _ : state) {
    s.Cycle(clock);
    benchmark::DoNotOptimize(s.registers);
    benchmark::DoNotOptimize(s.target);
    benchmark::DoNotOptimize(s.moveGo);
    benchmark::DoNotOptimize(s.resetGo);
    benchmark::ClobberMemory();
    clock = (clock + 10) % kVmDayMs;
  }
}

BENCHMARK(BM_SampleCycle_Vm)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SampleCycle_Native)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the fastest per-cycle time of each way from the runs' reports.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "mean" || run.error_occurred) continue;
      double ns = run.GetAdjustedRealTime();
      int way = run.benchmark_name().find("_Vm") != std::string::npos ? 0 : 1;
      g_fastest[way] = std::min(g_fastest[way], ns);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_fastest[0] < std::numeric_limits<double>::max() && g_fastest[1] < std::numeric_limits<double>::max()) {
    std::printf("sample cycle ns: machine %.1f  native %.1f   machine/native %.1f\n", g_fastest[0], g_fastest[1],
                g_fastest[0] / g_fastest[1]);
  }
  return 0;
}
