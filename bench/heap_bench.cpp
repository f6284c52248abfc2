// The handle heap under a task's load: one VM cycle (with its 32 compaction
// steps) and one XML operation (with its 4) while a hole left by one freed
// node near the bottom of an arena of n nodes travels up, for a small and a
// large arena in the same run. A step's work is one block's move, so both
// should cost about the same at any n; the ratios large/small are printed
// at the end (from the fastest repetitions).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "best_times.h"
#include "txb_app.h"
#include "z8/heap.h"
#include "z8/vmcycle.h"
#include "z8std/library.h"
#include "z8std/xml.h"

namespace {

// An arena of n nodes: a root and n - 1 empty children, parsed at once; the
// first child is freed, so that its hole lies near the bottom.
struct Arena {
  z8test::TxbApp app{32 << 20};
  uint32_t root = 0;
  explicit Arena(unsigned n) {
    z8std::Install();
    std::string text = "<r>";
    for (unsigned i = 1; i < n; ++i) text += "<c/>";
    text += "</r>";
    uint32_t t = TxbNew(app.db(), 0, text.c_str());
    root = XmlParseTxb(app.db(), t);
    TxbFree(app.db(), t);
    while (HeapCompact(app.db(), 1 << 20) > 0) {
    }
    freeOne();
  }
  // A hole near the bottom again once the last one has gone.
  void freeOne() { XmlFreeDoc(app.db(), XmlFirstChild(app.db(), root, "")); }
  void keepAHole() {
    if (VmHandleHeap(app.db())->freedCount > 0) return;
    XmlAddChild(app.db(), root, "c");
    freeOne();
  }
  bool ok() const { return root != 0 && app.status()->xmlNodeCount > 1000; }
};

std::string Name(const char* what, unsigned n) { return std::string(what) + " " + std::to_string(n); }

template <typename F>
void Measure(benchmark::State& st, const std::string& what, Arena& a, F f) {
  if (!a.ok()) {
    st.SkipWithError("the arena was not built");
    return;
  }
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    st.PauseTiming();
    a.keepAHole();
    st.ResumeTiming();
    bench::KeepBest(what, ns);
  }
}

void BM_CycleAfterAFree(benchmark::State& st) {
  unsigned n = static_cast<unsigned>(st.range(0));
  Arena a(n);
  uint32_t clock = 0;
  Measure(st, Name("cycle", n), a, [&] { VmRunCycle(a.app.db(), clock += 10); });
}

void BM_XmlOperationAfterAFree(benchmark::State& st) {
  unsigned n = static_cast<unsigned>(st.range(0));
  Arena a(n);
  char name[16];
  Measure(st, Name("xml", n), a, [&] { benchmark::DoNotOptimize(XmlGetTagName(a.app.db(), a.root, name, 16)); });
}

BENCHMARK(BM_CycleAfterAFree)->Arg(5000)->Arg(80000)->Unit(benchmark::kMicrosecond)->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_XmlOperationAfterAFree)->Arg(5000)->Arg(80000)->Unit(benchmark::kMicrosecond)->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunThenReport(argc, argv, [](std::map<std::string, double>& best) {
    for (const char* what : {"cycle", "xml"}) {
      double small = best[Name(what, 5000)], large = best[Name(what, 80000)];
      if (small > 0 && large > 0) {
        std::printf("%-5s after a free, ns: 5000 nodes %.0f  80000 nodes %.0f   ratio %.2f\n", what, small, large,
                    large / small);
      }
    }
  });
}
