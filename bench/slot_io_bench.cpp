// One exchange of a 16-in/16-out digital board through the kernel and the
// slot I/O plug-in, against the bare controller calls that exchange makes
// (read back, write, read inputs).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "hovkit/hovkit.h"
#include "hovkit/rack.h"
#include "plugin_fixture.h"
#include "slot_io_items.h"

namespace {

using namespace z8test;

struct Rig {
  PluginDir plugins;
  std::string rackFile = plugins.path() + "/rack.txt";
  std::shared_ptr<hovrack::Rack> rack;
  std::unique_ptr<TestVm> vm;

  Rig() {
    std::filesystem::copy_file(std::string(CORVANE_BIN_DIR) + "/ruve_tevrin.so", plugins.path() + "/ruve_tevrin.so");
    WriteFileText(rackFile, "count = 1\nslot 0 = 2725\nslot 0 inputs = 0x5555\n");
    rack = hovrack::Rack::Reload(rackFile);
    setenv(hovrack::kRackEnv, rackFile.c_str(), 1);
    std::vector<DriverItem> items = {ConfigItem(0x1010), GroupItem(), Board(1, 0x27250000)};
    for (uint16_t i = 0; i < 16; ++i) {
      items.push_back(Channel(Z8TC_BOOL, i, 256 + i));
      items.push_back(Channel(Z8TC_INT, i, i));
    }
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

void BM_DigitalBoardExchange(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) BusDriversExchange(rig.vm->db(), 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DigitalBoardExchange);

void BM_BareRackCalls(benchmark::State& state) {
  Rig rig;
  uint32_t word = 0;
  for (auto _ : state) {
    Hovkit_ReadDO(0, 0, 16, &word);
    Hovkit_WriteDO(0, 0, 16, word ^ 1);
    Hovkit_ReadDI(0, 0, 16, &word);
    benchmark::DoNotOptimize(word);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRackCalls);

}  // namespace

BENCHMARK_MAIN();
