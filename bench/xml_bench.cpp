// XML documents against TinyXML on the same 100 KB document, in one run, so
// that the ratios hold on whatever machine runs them: parsing and writing
// compactly to text. Both sides check that they read the whole document.
// Freeing the tree is not measured: ours is freed and the heap compacted to
// the end between parses, as the cycles of a task do, so that every parse
// finds the same arena. The
// ratios ours/TinyXML are printed at the end (per iteration, from the
// fastest of the repetitions).
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "best_times.h"
#include "txb_app.h"
#include "z8/heap.h"
#include "z8std/library.h"
#include "z8std/xml.h"

namespace {

std::string Document() {
  std::string d = "<?xml version=\"1.0\"?><!-- plant --><plant name=\"line &amp; cell\">";
  for (int i = 0; d.size() < 100 * 1024; ++i) {
    d += "<item id=\"" + std::to_string(i) + "\" kind=\"sensor\"><name>Sensor " + std::to_string(i) +
         "</name><value unit=\"&quot;C&quot;\">" + std::to_string(i * 7 % 1000) + ".5</value><limit/>"
         "<note>below &lt; above &gt; and more text to read</note></item>";
  }
  return d + "</plant>";
}

// Times f; `after` runs outside the measurement.
template <typename F, typename G>
void Measure(benchmark::State& st, const std::string& what, F f, G after) {
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = f();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    st.PauseTiming();
    after();
    st.ResumeTiming();
    if (!ok) {
      st.SkipWithError("the document was not read whole");
      return;
    }
    bench::KeepBest(what, ns);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(Document().size()));
}

struct Ours {
  z8test::TxbApp app;
  uint32_t text = 0, out = 0;
  explicit Ours(int32_t arena = 16 << 20) : app(arena) {
    z8std::Install();
    text = TxbNew(app.db(), 0, Document().c_str());
    out = TxbNew(app.db(), 32, nullptr);
  }
};

void BM_Parse_Ours(benchmark::State& st) {
  Ours o;
  uint32_t root = 0;
  Measure(
      st, "parse ours",
      [&] {
        root = XmlParseTxb(o.app.db(), o.text);
        return root && o.app.status()->xmlNodeCount > 2000;
      },
      [&] {
        XmlFreeDoc(o.app.db(), root);
        while (HeapCompact(o.app.db(), 1 << 20) > 0) {
        }
      });
}

void BM_Parse_TinyXml(benchmark::State& st) {
  std::string d = Document();
  auto doc = std::make_unique<TiXmlDocument>();
  Measure(
      st, "parse tinyxml",
      [&] {
        doc->Parse(d.c_str());
        return !doc->Error() && doc->RootElement() && doc->RootElement()->LastChild();
      },
      [&] { doc = std::make_unique<TiXmlDocument>(); });
}

void BM_Write_Ours(benchmark::State& st) {
  Ours o;
  uint32_t root = XmlParseTxb(o.app.db(), o.text);
  Measure(
      st, "write ours", [&] { return XmlWriteTxb(o.app.db(), root, o.out) && TxbLength(o.app.db(), o.out) > 90000; },
      [] {});
}

void BM_Write_TinyXml(benchmark::State& st) {
  TiXmlDocument doc;
  doc.Parse(Document().c_str());
  Measure(
      st, "write tinyxml",
      [&] {
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        doc.Accept(&printer);
        return printer.Size() > 90000;
      },
      [] {});
}

// Documents whose texts are long: one element of 60,000 characters, and a
// tree of 256 KB written with line breaks and indents between its elements.
std::string LongText() { return "<t>" + std::string(60000, 'x') + "</t>"; }
std::string Indented() {
  std::string d = "<plant>\n";
  for (int i = 0; d.size() < 256 * 1024; ++i) {
    d += "  <item id=\"" + std::to_string(i) + "\">\n    <name>Sensor " + std::to_string(i) + "</name>\n  </item>\n";
  }
  return d + "</plant>\n";
}

void ParseText(benchmark::State& st, const std::string& what, const std::string& doc) {
  Ours o(64 << 20);
  uint32_t text = TxbNew(o.app.db(), 0, doc.c_str());
  uint32_t root = 0;
  Measure(
      st, what, [&] { return (root = XmlParseTxb(o.app.db(), text)) != 0; },
      [&] {
        XmlFreeDoc(o.app.db(), root);
        while (HeapCompact(o.app.db(), 1 << 20) > 0) {
        }
      });
}
void BM_Parse_LongText(benchmark::State& st) { ParseText(st, "parse long text", LongText()); }
void BM_Parse_Indented(benchmark::State& st) { ParseText(st, "parse indented", Indented()); }

// 200 children appended one by one beside n children already there (the
// list grows by 200 an iteration, over ten iterations).
void BM_AddChildren(benchmark::State& st) {
  unsigned n = static_cast<unsigned>(st.range(0));
  Ours o;
  std::string doc = "<r>";
  for (unsigned i = 0; i < n; ++i) doc += "<c/>";
  uint32_t text = TxbNew(o.app.db(), 0, (doc + "</r>").c_str());
  uint32_t root = XmlParseTxb(o.app.db(), text);
  uint32_t made[200] = {};
  Measure(
      st, "add 200 beside " + std::to_string(n),
      [&] {
        for (uint32_t& m : made) m = XmlAddChild(o.app.db(), root, "c");
        return made[199] != 0;
      },
      [] {});
}

BENCHMARK(BM_Parse_LongText)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Parse_Indented)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_AddChildren)->Arg(5000)->Arg(80000)->Iterations(10)->Unit(benchmark::kMillisecond)->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Parse_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Parse_TinyXml)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Write_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Write_TinyXml)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunThenReport(argc, argv, [](std::map<std::string, double>& best) {
    for (const char* what : {"parse", "write"}) {
      double ours = best[std::string(what) + " ours"], peer = best[std::string(what) + " tinyxml"];
      if (ours > 0 && peer > 0) {
        std::printf("%-5s ns/iteration: ours %.0f  TinyXML %.0f   ours/TinyXML %.2f\n", what, ours, peer, ours / peer);
      }
    }
    for (const char* what : {"parse long text", "parse indented"}) {
      if (best[what] > 0) std::printf("%s: ns/iteration %.0f\n", what, best[what]);
    }
    double small = best["add 200 beside 5000"], large = best["add 200 beside 80000"];
    if (small > 0 && large > 0) {
      std::printf("add 200 children, ns: beside 5000 %.0f  beside 80000 %.0f   ratio %.2f\n", small, large,
                  large / small);
    }
  });
}
