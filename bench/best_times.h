// The fastest time of each named way over a benchmark program's runs, and the
// main that prints their ratios once every benchmark has run: these machines
// are noisy, so each program compares ways timed in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench {

inline std::map<std::string, double>& Best() {
  static std::map<std::string, double> best;
  return best;
}

// Keeps the smallest value given under a name.
inline void KeepBest(const std::string& name, double value) {
  double& b = Best()[name];
  if (b == 0 || value < b) b = value;
}

// Runs the benchmarks the command line names, then `report` prints the ratios
// from the fastest times.
template <class Report>
int RunThenReport(int argc, char** argv, Report report) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report(Best());
  return 0;
}

}  // namespace bench
