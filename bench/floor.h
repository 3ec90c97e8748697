// Benchmarks measured against a floor: the time per iteration of a loop, and the
// counters floor_ns and x_floor (this benchmark's time over the floor's).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace mirelo::bench {

using Clock = std::chrono::steady_clock;

inline double ns_per_op(Clock::duration total, const benchmark::State& state) {
  return state.iterations() == 0
             ? 0
             : std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(state.iterations());
}

inline void report_against_floor(benchmark::State& state, double per_call_ns, double floor_ns) {
  state.counters["floor_ns"] = floor_ns;
  if (floor_ns > 0) state.counters["x_floor"] = per_call_ns / floor_ns;
}

}  // namespace mirelo::bench
