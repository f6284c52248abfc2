// A libmodbus client reads 10 holding registers in lockstep over loopback,
// once from MBSLAVETCP (an application whose program calls the block, its
// machine cycled back to back on a thread of its own) and once from a
// libmodbus server, in the same run. The counters "per_s" give the rates;
// the ratio of the two, printed at the end, is the figure to watch.
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "code_builder.h"
#include "modbus_peer.h"
#include "registry_builder.h"
#include "vm_sections.h"
#include "z8/modbus_client.h"
#include "z8/vmbuild.h"
#include "z8/vmcycle.h"

using namespace z8test;

namespace {

modbus_t* Connect(uint16_t port) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(ctx, 1);
  for (int i = 0; i < 400 && modbus_connect(ctx) != 0; ++i) usleep(5000);
  return ctx;
}

// The rate of the last run of each benchmark (answered reads per second).
double g_ours = 0;
double g_libmodbus = 0;

void Reads(benchmark::State& state, modbus_t* ctx, double* rate) {
  uint16_t regs[10];
  int64_t good = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) good += modbus_read_registers(ctx, 0, 10, regs) == 10;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  *rate = took.count() > 0 ? static_cast<double>(good) / took.count() : 0;
  state.counters["per_s"] = benchmark::Counter(static_cast<double>(good), benchmark::Counter::kIsRate);
}

void BM_MbSlaveTcp(benchmark::State& state) {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 4).table(kCount32, 4);
  b.extSection(2, ModbusListBuilder().connection(1, 1, Z8MBC_SLAVE, "S").request(1, 1, 0, 0, 3, 0, 100, 200).build());
  SetClassList(b, {{53, 0, "MBSLAVETCP"}});
  SetInstances(b, {{1, 53, 0}});
  b.program({287, 1, 4, 1, 1, 2, 2, 68});
  Bytes image = b.build();
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
  ScriptedTcpPeer probe;
  const uint16_t port = probe.port();
  probe.CloseListener();
  *static_cast<uint8_t*>(z8_element(db, Z8T_VAR8, 1)) = 1;
  z8_wr32(z8_element(db, Z8T_VAR32, 1), port);
  std::atomic<bool> stop{false};
  std::thread cycler([&] {
    for (uint32_t clock = 0; !stop; clock = (clock + 1) % 86400000u) {
      VmRunCycle(db, clock);
      ExchangeListCycle(db);
    }
  });
  modbus_t* ctx = Connect(port);
  Reads(state, ctx, &g_ours);
  modbus_close(ctx);
  modbus_free(ctx);
  stop = true;
  cycler.join();
  VmReleaseMachine(db);
}
BENCHMARK(BM_MbSlaveTcp)->UseRealTime();

void BM_LibmodbusServer(benchmark::State& state) {
  auto server = LibmodbusServer::NewTcp();
  modbus_t* ctx = Connect(server->port());
  Reads(state, ctx, &g_libmodbus);
  modbus_close(ctx);
  modbus_free(ctx);
}
BENCHMARK(BM_LibmodbusServer)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours > 0 && g_libmodbus > 0) {
    std::printf("reads/s: MBSLAVETCP %.0f  libmodbus %.0f  ratio %.2f\n", g_ours, g_libmodbus, g_ours / g_libmodbus);
  }
  return 0;
}
