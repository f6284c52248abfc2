// An axis position read straight from the status ring against the same
// axis's state read by a command through the mailbox, in one run: the
// ratio of their times is what a fast poller gains.
#include <benchmark/benchmark.h>

#include <vector>

#include "card_driver/status_ring_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "zorvex/direct_readers.h"
#include "zorvex/motion.h"
#include "zorvex/status_readers.h"

namespace {

// A card with one mapped axis, in direct mode, its ring published once.
class Card {
 public:
  Card() : env_(ecattest::CardLines(1)) {
    const uint16_t slave = 1, sub = 0;
    ok_ = ECAT_OpenDevice(0) == 0 && ECAT_SetDeviceCmdDataTimeOut(0, 1000) == 0 && ECAT_McInit(0, &slave, &sub, 1) == 0 &&
          ECAT_McEnable_Directly(0) == 0;
    if (ok_) cardsim::ring::Publish(*cardsim::CardAt(0));
  }
  ~Card() { ECAT_CloseDevice(0); }
  bool ok() const { return ok_; }

 private:
  ecattest::MachineEnv env_;
  bool ok_ = false;
};

void BM_AxisPositionFromTheRing(benchmark::State& state) {
  Card card;
  if (!card.ok()) return state.SkipWithError("card 0 does not open");
  double pos = 0;
  for (auto _ : state) {
    if (ECAT_McGetAxisActualPos_Directly(0, 0, &pos) != 0) return state.SkipWithError("ring read failed");
    benchmark::DoNotOptimize(pos);
  }
}

void BM_AxisStateByCommand(benchmark::State& state) {
  Card card;
  if (!card.ok()) return state.SkipWithError("card 0 does not open");
  int32_t s = 0;
  for (auto _ : state) {
    if (ECAT_McGetAxisMotionState(0, 0, &s) != 0) return state.SkipWithError("command failed");
    benchmark::DoNotOptimize(s);
  }
}

BENCHMARK(BM_AxisPositionFromTheRing);
BENCHMARK(BM_AxisStateByCommand);

}  // namespace

BENCHMARK_MAIN();
