// The steps that look a variable up once per item, on a small application
// (1,000 symbols, 1,000 consumed variables) and a large one (60,000 symbols,
// 20,000 consumed variables): a 255-variable watch list, producing 1,000
// public variables, resolving the consumed items, one 255-record frame from
// a producer, 255 symbol lookups by table index, and an online change with
// the same code. Each step's time is taken for the step alone; at the end
// the fastest time of each size is printed per step (per item where the
// step's work grows with the application) with the ratio large / small,
// which stays near 1 when a lookup does not walk the tables.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "best_times.h"
#include "built_machine.h"
#include "large_app.h"
#include "z8/change.h"
#include "z8/commserver.h"
#include "z8/consumer.h"
#include "z8/eventserver.h"
#include "z8/symbols.h"

namespace {

using namespace z8test;

constexpr unsigned kProduced = 1000;
constexpr unsigned kListed = 255;

LargeApp Shape(int64_t large) {
  return large ? LargeApp{60000, 20000, kProduced} : LargeApp{1000, 1000, kProduced};
}

template <typename Prepare, typename Step>
void Measure(benchmark::State& state, const char* step, double items, Prepare prepare, Step run) {
  std::string key = std::string(step) + (state.range(0) ? "/large" : "/small");
  for (auto _ : state) {
    prepare();
    auto t0 = std::chrono::steady_clock::now();
    run();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    bench::KeepBest(key, s * 1e9 / items);
  }
}

void ClearEvents(Z8STR_DBTABLE* db) {
  std::memset(z8_table(db, Z8T_EVENTS), 0, z8_table_bytes(&db[Z8T_EVENTS]));
  db[Z8T_EVENTS].usedEnd = 0;
}

void BM_WatchList(benchmark::State& state) {
  LargeApp app = Shape(state.range(0));
  BuiltMachine m(app.build());
  Bytes request = WatchList(app, kListed);
  static uint8_t reply[2048];
  Measure(
      state, "watch list of 255", 1, [&] { ClearEvents(m.db); },
      [&] { benchmark::DoNotOptimize(SubscribeVariableList(m.db, request.data(), request.size(), reply)); });
}
BENCHMARK(BM_WatchList)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ProducePublicVariables(benchmark::State& state) {
  LargeApp app = Shape(state.range(0));
  BuiltMachine m(app.build());
  Measure(
      state, "produce 1,000", 1, [] {}, [&] { ProducePublicVariables(m.code(), m.db, nullptr); });
}
BENCHMARK(BM_ProducePublicVariables)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ResolveConsumedItems(benchmark::State& state) {
  LargeApp app = Shape(state.range(0));
  BuiltMachine m(app.build());
  Measure(
      state, "resolve per item", app.consumed + 1, [] {}, [&] { ResolveConsumedItems(m.db); });
}
BENCHMARK(BM_ResolveConsumedItems)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ConsumerFrame(benchmark::State& state) {
  LargeApp app = Shape(state.range(0));
  BuiltMachine m(app.build());
  Bytes frame = ValueFrame(app, kListed);
  auto* link = m.at<ConsumerLink>(Z8T_CONSUMER_LINKS, 0);
  Measure(
      state, "frame of 255", 1,
      [&] {
        std::memcpy(link->receive, frame.data(), frame.size());
        link->expected = static_cast<uint16_t>(frame.size());
        link->received = link->expected;
      },
      [&] { benchmark::DoNotOptimize(ApplyEventFrame(m.db, link)); });
}
BENCHMARK(BM_ConsumerFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FindSymbolByIndex(benchmark::State& state) {
  LargeApp app = Shape(state.range(0));
  BuiltMachine m(app.build());
  CodeImage code = VmRunningCode(m.db);
  Measure(
      state, "255 symbols by index", 1, [] {},
      [&] {
        for (unsigned k = 0; k < kListed; ++k) {
          benchmark::DoNotOptimize(FindSymbol(m.db, code, Z8TC_DINT, app.spread(k, kListed)));
        }
      });
}
BENCHMARK(BM_FindSymbolByIndex)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OnlineChange(benchmark::State& state) {
  LargeApp app = Shape(state.range(0));
  BuiltMachine m(app.build());
  Measure(
      state, "online change per variable", app.symbols + app.consumed, [] {},
      [&] {
        VmStatus(m.db)->optionFlags |= Z8O_ONLINE_CHANGE;
        uint16_t e = VmCheckChange(m.code(), m.db);
        if (e == 0) e = VmApplyChange(m.code(), m.db, 1);
        VmStatus(m.db)->optionFlags &= static_cast<uint32_t>(~Z8O_ONLINE_CHANGE);
        if (e != 0) state.SkipWithError(("the change was refused: " + std::to_string(e)).c_str());
      });
}
BENCHMARK(BM_OnlineChange)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunThenReport(argc, argv, [](std::map<std::string, double>& best) {
    std::printf("%-28s %14s %14s %8s\n", "step (1k/60k symbols)", "small ns", "large ns", "ratio");
    for (const char* step : {"watch list of 255", "produce 1,000", "resolve per item", "frame of 255",
                             "255 symbols by index", "online change per variable"}) {
      double small = best[std::string(step) + "/small"], large = best[std::string(step) + "/large"];
      if (small > 0 && large > 0) std::printf("%-28s %14.0f %14.0f %8.2f\n", step, small, large, large / small);
    }
  });
}
