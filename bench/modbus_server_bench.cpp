// A libmodbus client reads 10 holding registers in lockstep over loopback,
// once from MBSLAVETCP (an application whose program calls the block, its
// machine cycled back to back on a thread of its own) and once from a
// libmodbus server, in the same run. The counters "per_s" give the rates;
// the ratio of the two is the figure to watch.
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <unistd.h>

#include <atomic>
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

void Reads(benchmark::State& state, modbus_t* ctx) {
  uint16_t regs[10];
  int64_t good = 0;
  for (auto _ : state) good += modbus_read_registers(ctx, 0, 10, regs) == 10;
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
  Reads(state, ctx);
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
  Reads(state, ctx);
  modbus_close(ctx);
  modbus_free(ctx);
}
BENCHMARK(BM_LibmodbusServer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
