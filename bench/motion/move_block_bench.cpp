// A cycle of MC_MOVEABSOLUTE_I that polls a running move (slot claim, the
// command-state query through the card's mailbox, the outputs), against the
// bare ECAT_McGetAxisCmdState_PLC call it makes.
#include <benchmark/benchmark.h>

#include "card_driver/motion_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "move_rig.h"
#include "zorvex/motion.h"

namespace {

namespace sim = cardsim::motion;

// A card with axis 0 executing a move that outlasts the benchmark.
struct RunningMove {
  ecattest::MachineEnv env{ecattest::CardLines(1)};
  cardsim::Card* card = nullptr;
  bool ok = false;
  RunningMove() {
    if (ECAT_OpenDevice(0) != 0) return;
    card = cardsim::CardAt(0);
    sim::UseManualClock(*card);
    ECAT_SetDeviceCmdDataTimeOut(0, 1000);
    const uint16_t slaves[1] = {1}, subs[1] = {};
    if (ECAT_McInit(0, slaves, subs, 1) != 0) return;
    sim::SwitchOn(*card, 0, true);
    ok = true;
  }
  ~RunningMove() { ECAT_CloseDevice(0); }
};

void BM_MoveAbsolutePollingCycle(benchmark::State& state) {
  RunningMove m;
  movetest::MoveRig rig(MC_MOVEABSOLUTE_I);
  rig.Inputs(1e12, 1.0);
  rig.Cycle(true);
  sim::AdvanceClock(*m.card, 10);
  rig.Cycle(true);
  if (!m.ok || !(rig.Out() == movetest::Active())) {
    state.SkipWithError("the move does not run");
    return;
  }
  for (auto _ : state) rig.Cycle(true);
  if (!(rig.Out() == movetest::Active())) state.SkipWithError("the move stopped");
}

void BM_BareCommandStateQuery(benchmark::State& state) {
  RunningMove m;
  uint32_t id = 0;
  if (!m.ok || ECAT_McAxisMove_PLC(0, 0, 0, 1, 1e12, 1.0, 0, 1, &id) != 0) {
    state.SkipWithError("the move does not run");
    return;
  }
  sim::AdvanceClock(*m.card, 10);
  int32_t s = -1;
  for (auto _ : state) {
    ECAT_McGetAxisCmdState_PLC(0, 0, id, &s);
    benchmark::DoNotOptimize(s);
  }
  if (s != 2) state.SkipWithError("the move stopped");
}

BENCHMARK(BM_MoveAbsolutePollingCycle);
BENCHMARK(BM_BareCommandStateQuery);

}  // namespace

BENCHMARK_MAIN();
