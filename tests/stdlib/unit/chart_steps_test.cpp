// Chart step blocks in applications: phases by CMD, the active time on the
// VM clock, the initial step's first cycle, and phases of edited images.
#include <gtest/gtest.h>

#include <vector>

#include "block_app.h"

namespace {

using namespace z8test;

// CMD d1 | X b1, T t1, FIRST b2, ACTIVE b3, LAST b4.
const Words kStep{1, 1, 1, 2, 3, 4};

V Cmd(int c) { return {'d', 1, static_cast<double>(c)}; }
// The phase the outputs show: 0 inactive, 1 first cycle, 2 active, 3 last cycle.
std::vector<V> Phase(int phase, double t) {
  return {{'b', 1, phase == 2 ? 1.0 : 0.0}, {'t', 1, t}, {'b', 2, phase == 1 ? 1.0 : 0.0},
          {'b', 3, phase == 1 || phase == 2 ? 1.0 : 0.0}, {'b', 4, phase == 3 ? 1.0 : 0.0}};
}

TEST(ChartSteps, PhasesAndTime) {
  RunCases({
      {"StepLifeCycle", "ISFCSTEP", kStep,
       {{1000, {Cmd(0)}, Phase(0, 0)},
        {1010, {Cmd(1)}, Phase(1, 0)},
        {1110, {Cmd(1)}, Phase(2, 100)},
        {1210, {Cmd(2)}, Phase(2, 100)},  // held; its time counts once the step goes on
        {1310, {Cmd(1)}, Phase(2, 300)},
        {1410, {Cmd(0)}, Phase(3, 300)},
        {1510, {Cmd(0)}, Phase(0, 300)},
        {1610, {Cmd(5)}, Phase(0, 300)},
        {1710, {Cmd(1)}, Phase(1, 0)},
        {1810, {Cmd(7)}, Phase(2, 100)},
        {1910, {Cmd(-3)}, Phase(2, 200)},
        {2010, {Cmd(0)}, Phase(3, 200)},
        {2110, {Cmd(9)}, Phase(0, 200)}}},
      {"FirstCycleEndedAtOnce", "ISFCSTEP", kStep,
       {{1000, {Cmd(1)}, Phase(1, 0)}, {1010, {Cmd(0)}, Phase(0, 0)}}},
      {"LastCycleStartsAgain", "ISFCSTEP", kStep,
       {{1000, {Cmd(1)}, Phase(1, 0)},
        {1100, {Cmd(1)}, Phase(2, 100)},
        {1200, {Cmd(0)}, Phase(3, 100)},
        {1300, {Cmd(1)}, Phase(1, 0)}}},
      {"ActiveAcrossMidnight", "ISFCSTEP", kStep,
       {{86399990, {Cmd(1)}, Phase(1, 0)}, {20, {Cmd(1)}, Phase(2, 30)}}},
      // The initial step starts in its first cycle and reports it in its
      // first execution with CMD 1.
      {"InitialStep", "ISFCINITSTEP", kStep,
       {{1000, {Cmd(1)}, Phase(1, 0)}, {1100, {Cmd(1)}, Phase(2, 100)}, {1200, {Cmd(1)}, Phase(2, 200)}}},
      {"InitialStepEnded", "ISFCINITSTEP", kStep, {{1000, {Cmd(0)}, Phase(0, 0)}}},
      {"InitialStepSettles", "ISFCINITSTEP", kStep,
       {{1000, {Cmd(4)}, Phase(2, 0)}, {1100, {Cmd(4)}, Phase(2, 100)}}},
      {"InitialStepHeld", "ISFCINITSTEP", kStep,
       {{1000, {Cmd(2)}, Phase(1, 0)}, {1100, {Cmd(1)}, Phase(1, 0)}, {1200, {Cmd(1)}, Phase(2, 100)}}},
  });
}

TEST(ChartSteps, EditedInstances) {
  const struct {
    const char* name;
    uint32_t time, last, phase;
    int cmd;
    std::vector<V> expect;
  } cases[] = {
      {"UnknownPhaseIsInactive", 500, 900, 7, 1, Phase(1, 0)},
      {"UnknownPhaseEnds", 500, 900, 0xFFFFFFFF, 0, Phase(0, 500)},
      {"TimeHeldAtOneDay", 86399990, 900, 2, 1, Phase(2, 86400000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltMachine m(BlockAppCode("ISFCSTEP", kStep));
    ASSERT_NE(m.db, nullptr) << m.error;
    uint32_t* rec = InstanceData<uint32_t>(m);
    rec[0] = c.time;
    rec[1] = c.last;
    rec[2] = c.phase;
    RunSteps(m, {{1000, {Cmd(c.cmd)}, c.expect}});
  }
}

}  // namespace
