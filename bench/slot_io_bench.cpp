// One exchange of a board through the kernel and the slot I/O plug-in,
// against the bare library calls that exchange makes: a 16-in/16-out digital
// board (read back, write, read inputs), and a 16-channel analog input board
// (its 16 reads). The ratios of the pairs, from the fastest repetition of
// each, are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "best_times.h"
#include "hovkit/hovkit.h"
#include "hovkit/rack.h"
#include "pac_modules/pac_modules.h"
#include "plugin_fixture.h"
#include "slot_io_items.h"

namespace {

using namespace z8test;

// The plug-in in a folder of its own, a rack, and an application whose one
// board is given by `items`.
struct Rig {
  PluginDir plugins;
  std::string rackFile = plugins.path() + "/rack.txt";
  std::shared_ptr<hovrack::Rack> rack;
  std::unique_ptr<TestVm> vm;

  Rig(const std::string& rackText, const std::vector<DriverItem>& board) {
    std::filesystem::copy_file(std::string(CORVANE_BIN_DIR) + "/ruve_tevrin.so", plugins.path() + "/ruve_tevrin.so");
    WriteFileText(rackFile, rackText);
    rack = hovrack::Rack::Reload(rackFile);
    setenv(hovrack::kRackEnv, rackFile.c_str(), 1);
    std::vector<DriverItem> items = {ConfigItem(0x1010), GroupItem()};
    items.insert(items.end(), board.begin(), board.end());
    CodeBuilder b;
    SetDrivers(b, {{"RUVE_TEVRIN", items}});
    vm = std::make_unique<TestVm>(b);
    BusDriversOpen(vm->db(), vm->code());
  }
  ~Rig() {
    vm.reset();
    unsetenv(hovrack::kRackEnv);
    rack.reset();
    hovrack::Rack::Remove(rackFile);
  }
};

Rig DigitalRig() {
  std::vector<DriverItem> board = {Board(1, 0x27250000)};
  for (uint16_t i = 0; i < 16; ++i) {
    board.push_back(Channel(Z8TC_BOOL, i, 256 + i));
    board.push_back(Channel(Z8TC_INT, i, i));
  }
  return Rig("count = 1\nslot 0 = 2725\nslot 0 inputs = 0x5555\n", board);
}

// An M-2610 in its 16-channel mode, every channel read in engineering units
// into a REAL.
Rig AnalogRig() {
  std::vector<DriverItem> board = {Board(1, 0x26100000)};
  for (uint16_t i = 0; i < 16; ++i) board.push_back(ParamChannel(Z8TC_REAL, i, 512 + i, R"({"rt":"+/-10V"})"));
  return Rig("count = 1\nslot 0 = 2610\nslot 0 jumper = 1\nslot 0 ai 15 0 = 2.5\n", board);
}

template <typename F>
void Measure(benchmark::State& state, const char* name, F run) {
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    run();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    bench::KeepBest(name, ns);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DigitalBoardExchange(benchmark::State& state) {
  Rig rig = DigitalRig();
  Measure(state, "digital exchange", [&] { BusDriversExchange(rig.vm->db(), 0); });
}
BENCHMARK(BM_DigitalBoardExchange);

void BM_BareRackCalls(benchmark::State& state) {
  Rig rig = DigitalRig();
  uint32_t word = 0;
  Measure(state, "digital bare", [&] {
    Hovkit_ReadDO(0, 0, 16, &word);
    Hovkit_WriteDO(0, 0, 16, word ^ 1);
    Hovkit_ReadDI(0, 0, 16, &word);
    benchmark::DoNotOptimize(word);
  });
}
BENCHMARK(BM_BareRackCalls);

void BM_AnalogBoardExchange(benchmark::State& state) {
  Rig rig = AnalogRig();
  Measure(state, "analog exchange", [&] { BusDriversExchange(rig.vm->db(), 0); });
  if (*rig.vm->at<float>(Z8T_VAR32, 15) != 2.5f) state.SkipWithError("the inputs were not read");
}
BENCHMARK(BM_AnalogBoardExchange);

void BM_BareAnalogReads(benchmark::State& state) {
  Rig rig = AnalogRig();
  Measure(state, "analog bare", [&] {
    for (int32_t ch = 0; ch < 16; ++ch) {
      float value = 0.0f;
      pac_m2610A_ReadAI(0, ch, 0, &value);
      benchmark::DoNotOptimize(value);
    }
  });
}
BENCHMARK(BM_BareAnalogReads);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunThenReport(argc, argv, [](std::map<std::string, double>& best) {
    for (const char* what : {"digital", "analog"}) {
      const double exchange = best[std::string(what) + " exchange"], bare = best[std::string(what) + " bare"];
      if (exchange > 0 && bare > 0) {
        std::printf("%-7s board: exchange %.0f ns  bare library calls %.0f ns  ratio %.2f\n", what, exchange, bare,
                    exchange / bare);
      }
    }
  });
}
