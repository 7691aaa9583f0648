// The entry of every native benchmark (vesket_bench_main): Google Benchmark's, with the machine's load
// average at the start in the run's context (console header and JSON) and at the end on standard error,
// so a figure taken on a busy machine reads as such. Each figure has its wall (Time) and CPU time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("load_before", load_average());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fprintf(stderr, "load after: %s\n", load_average().c_str());
  return 0;
}
