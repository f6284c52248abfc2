// The interpreter against Lua 5.4 and native C++ on the same programs, in
// one run, so that the ratios hold on whatever machine runs them:
// - an arithmetic loop, per i = 1..N:
//     s = s + i * 3; if s > 1000000000 then s = s - 1000000000 end; t = t - s
//   (64-bit integers in Lua and C++, DINT with its 32-bit wrap in the VM);
// - a FOR loop over a 10-element array with a CASE on a selector array and
//   a standard-function call (DINT maximum), repeated N / 10 times.
// Every way checks that it computes the same s and t (low 32 bits), so the
// comparison is honest. The ratios VM/Lua and VM/native are printed at the
// end (per iteration, from the fastest of the repetitions).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "best_times.h"
#include "vm_fixture.h"
#include "z8/interp.h"

namespace {

using z8test::VmMachine;

constexpr int64_t kN = 1000000;
constexpr int64_t kRounds = kN / 10;  // the array loop runs 10 elements per round

uint16_t Rel(int bytes) { return static_cast<uint16_t>(static_cast<int16_t>(bytes)); }

struct Result {
  uint32_t s, t;
  bool operator==(const Result&) const = default;
};

// ---- The arithmetic loop ------------------------------------------------------------

Result NativeLoop(int64_t n) {
  int64_t s = 0, t = 0;
  for (int64_t i = 1; i <= n; ++i) {
    benchmark::DoNotOptimize(i);
    s = s + i * 3;
    if (s > 1000000000) s = s - 1000000000;
    t = t - s;
  }
  return {static_cast<uint32_t>(s), static_cast<uint32_t>(t)};
}

const char* kLuaLoop = R"(
  local n = ...
  local s, t = 0, 0
  for i = 1, n do
    s = s + i * 3
    if s > 1000000000 then s = s - 1000000000 end
    t = t - s
  end
  return s, t
)";

// d1 i, d2 s, d3 t, d4 = 3, d5 = 1000000000, d6 scratch, d7 = N, d8 = 1; b1, b2 flags.
std::vector<uint16_t> VmLoop() {
  return {271, 1, 0, 1,          // i := 1
          4, 6, 1, 4,            //  0: d6 := i * 3        (byte 8)
          8, 2, 2, 6,            //  s := s + d6
          19, 1, 2, 5,           //  b1 := s > 1000000000
          66, 1, Rel(8),         //  if not b1 skip the next
          12, 2, 2, 5,           //  s := s - 1000000000
          12, 3, 3, 2,           //  t := t - s
          8, 1, 1, 8,            //  i := i + 1
          27, 2, 7, 1,           //  b2 := N >= i
          65, 2, Rel(-68),       //  back to byte 8 while b2
          68};
}

// ---- The array loop -----------------------------------------------------------------

// acc over 10 elements: selector 0 adds, 1 subtracts, 2 takes the maximum.
constexpr int32_t kValues[10] = {7, -3, 12, 5, 9, -8, 1, 4, -6, 2};
constexpr int32_t kSelect[10] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0};

Result NativeArray(int64_t rounds) {
  int64_t acc = 0, t = 0;
  for (int64_t r = 0; r < rounds; ++r) {
    for (int k = 0; k < 10; ++k) {
      benchmark::DoNotOptimize(k);
      int64_t x = kValues[k];
      switch (kSelect[k]) {
        case 0: acc = acc + x; break;
        case 1: acc = acc - x; break;
        default: acc = std::max(acc, x); break;
      }
      t = t + acc;
    }
  }
  return {static_cast<uint32_t>(acc), static_cast<uint32_t>(t)};
}

const char* kLuaArray = R"(
  local rounds = ...
  local values = {7, -3, 12, 5, 9, -8, 1, 4, -6, 2}
  local select = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0}
  local max = math.max
  local acc, t = 0, 0
  for r = 1, rounds do
    for k = 1, 10 do
      local x = values[k]
      local c = select[k]
      if c == 0 then acc = acc + x
      elseif c == 1 then acc = acc - x
      else acc = max(acc, x) end
      t = t + acc
    end
  end
  return acc, t
)";

// d1 round, d2 acc, d3 t, d4 k, d5 x, d6 c, d7 rounds, d8 = 1, d9 = 10,
// d10..d19 values, d20..d29 selectors; b1, b2 flags.
std::vector<uint16_t> VmArray() {
  return {271, 1, 0, 0,           //   0: round := 0
          271, 4, 0, 0,           //   8: k := 0
          56, 5, 10, 4,           //  16: x := values[k]
          56, 6, 20, 4,           //  24: c := select[k]
          543, 6, 3, 44, 56, 68,  //  32: CASE c OF 0, 1, 2
          8, 2, 2, 5,             //  44: 0: acc := acc + x
          528, 80,                //  52:    to the end of the CASE
          12, 2, 2, 5,            //  56: 1: acc := acc - x
          528, 80,                //  64:    to the end of the CASE
          285, 22, 3, 2, 2, 5,    //  68: 2: acc := MAX(acc, x)
          8, 3, 3, 2,             //  80: t := t + acc
          8, 4, 4, 8,             //  88: k := k + 1
          19, 1, 9, 4,            //  96: b1 := 10 > k
          65, 1, Rel(-94),        // 104: next element (16) while b1
          8, 1, 1, 8,             // 110: round := round + 1
          19, 2, 7, 1,            // 118: b2 := rounds > round
          65, 2, Rel(-124),       // 126: next round (8) while b2
          68};
}

// ---- Running the three ways ---------------------------------------------------------

struct Lua {
  lua_State* L = luaL_newstate();
  int fn = LUA_NOREF;
  explicit Lua(const char* chunk) {
    luaL_openlibs(L);
    if (luaL_loadstring(L, chunk) != LUA_OK) {
      std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
      std::abort();
    }
    fn = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~Lua() { lua_close(L); }
  Result run(int64_t n) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(L, n);
    lua_call(L, 1, 2);
    Result r{static_cast<uint32_t>(lua_tointeger(L, -2)), static_cast<uint32_t>(lua_tointeger(L, -1))};
    lua_pop(L, 2);
    return r;
  }
};

struct Vm {
  VmMachine m;
  uint16_t p;
  explicit Vm(const std::vector<uint16_t>& code) : p(m.addProgram(code)) {
    VmVerifyReport why;
    if (m.verify(&why) != 0) {
      std::fprintf(stderr, "code check failed at %u (opcode %u): %s\n", why.offset, why.opcode, why.reason);
      std::abort();
    }
  }
  Result run(int64_t n, bool array) {
    for (uint16_t i = 1; i <= 9; ++i) m.setD(i, 0);
    m.setD(8, 1);
    if (array) {
      m.setD(7, static_cast<uint32_t>(n));
      m.setD(9, 10);
      for (int k = 0; k < 10; ++k) {
        m.setD(static_cast<uint16_t>(10 + k), static_cast<uint32_t>(kValues[k]));
        m.setD(static_cast<uint16_t>(20 + k), static_cast<uint32_t>(kSelect[k]));
      }
    } else {
      m.setD(4, 3);
      m.setD(5, 1000000000);
      m.setD(7, static_cast<uint32_t>(n));
    }
    if (!m.run(p)) std::abort();
    return {m.d(2), m.d(3)};
  }
};

template <typename F>
void Measure(benchmark::State& state, const std::string& name, int64_t iterations, const Result& expect, F run) {
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Result r = run();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    if (!(r == expect)) {
      state.SkipWithError("a different result");
      return;
    }
    double per = ns / static_cast<double>(iterations);
    bench::KeepBest(name, per);
  }
  state.SetItemsProcessed(state.iterations() * iterations);
  state.counters["ns/iter"] = bench::Best()[name];
}

const Result kLoopExpect = NativeLoop(kN);
const Result kArrayExpect = NativeArray(kRounds);

void BM_Loop_Native(benchmark::State& st) {
  Measure(st, "loop native", kN, kLoopExpect, [] { return NativeLoop(kN); });
}
void BM_Loop_Lua(benchmark::State& st) {
  Lua lua(kLuaLoop);
  Measure(st, "loop lua", kN, kLoopExpect, [&] { return lua.run(kN); });
}
void BM_Loop_Vm(benchmark::State& st) {
  Vm vm(VmLoop());
  Measure(st, "loop vm", kN, kLoopExpect, [&] { return vm.run(kN, false); });
}
void BM_Array_Native(benchmark::State& st) {
  Measure(st, "array native", kN, kArrayExpect, [] { return NativeArray(kRounds); });
}
void BM_Array_Lua(benchmark::State& st) {
  Lua lua(kLuaArray);
  Measure(st, "array lua", kN, kArrayExpect, [&] { return lua.run(kRounds); });
}
void BM_Array_Vm(benchmark::State& st) {
  Vm vm(VmArray());
  Measure(st, "array vm", kN, kArrayExpect, [&] { return vm.run(kRounds, true); });
}

BENCHMARK(BM_Loop_Native)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Loop_Lua)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Loop_Vm)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Array_Native)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Array_Lua)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Array_Vm)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunThenReport(argc, argv, [](std::map<std::string, double>& best) {
    for (const char* what : {"loop", "array"}) {
      double vm = best[std::string(what) + " vm"], lua = best[std::string(what) + " lua"];
      double native = best[std::string(what) + " native"];
      if (vm > 0 && lua > 0 && native > 0) {
        std::printf("%-6s ns/iteration: VM %.2f  Lua %.2f  native %.2f   VM/Lua %.2f  VM/native %.1f\n", what, vm,
                    lua, native, vm / lua, vm / native);
      }
    }
  });
}
