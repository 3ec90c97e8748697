// Every benchmark program's entry point: the benchmarks run as the library
// runs them, and the program fails when one of them did.
#include <benchmark/benchmark.h>

#include "bench_util.h"

int main(int argc, char** argv) {
  mirelo::bench::register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return mirelo::bench::any_failed ? 1 : 0;
}
