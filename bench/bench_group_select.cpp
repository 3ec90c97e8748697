// Speaker selection over 50 candidates (mixed personalities, 5 named in the
// message, 5 asleep): pick_speakers is pure, so this is all its cost.  Floor:
// talkativeness_score once per candidate.  Goal: <= 1.5x the floor (no score
// is computed again inside the sort).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <vector>

#include "bench_util.h"
#include "floor.h"
#include "groups/selection.h"

namespace mirelo {
namespace {

using bench::Clock;

const std::vector<SpeakerCandidate>& candidates() {
  static const std::vector<SpeakerCandidate> list = [] {
    const char* personalities[] = {"活泼开朗", "内向安静", "温柔", "话痨又自来熟", "高冷", "认真"};
    std::vector<SpeakerCandidate> out;
    for (int i = 0; i < 50; ++i) {
      SpeakerCandidate c;
      c.oc_id = fmt::format("oc-{:02}-7f3a9c", i);
      c.core_personality = personalities[i % 6];
      c.speaking_style = i % 2 ? "说话简短，偶尔用语气词" : "喜欢长句";
      c.interest = (i % 3) * 15.0;
      c.affinity = 30 + i;
      c.mentioned = i % 10 == 3;
      c.asleep = i % 10 == 7;
      out.push_back(std::move(c));
    }
    return out;
  }();
  return list;
}

double g_floor_ns = 0;

void BM_Floor_ScoreEachOnce(benchmark::State& state) {
  uint64_t seed = 1;
  const auto start = Clock::now();
  for (auto _ : state) {
    ++seed;
    for (const SpeakerCandidate& c : candidates()) benchmark::DoNotOptimize(talkativeness_score(c, seed));
  }
  g_floor_ns = bench::ns_per_op(Clock::now() - start, state);
}

void BM_PickSpeakers(benchmark::State& state) {
  uint64_t seed = 1;
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(pick_speakers(candidates(), ++seed));
  bench::report_against_floor(state, bench::ns_per_op(Clock::now() - start, state), g_floor_ns);
}

}  // namespace

void bench::register_benchmarks() {
  add("BM_Floor_ScoreEachOnce", BM_Floor_ScoreEachOnce)->Unit(benchmark::kMicrosecond);
  add("BM_PickSpeakers", BM_PickSpeakers)->Unit(benchmark::kMicrosecond);
}

}  // namespace mirelo
