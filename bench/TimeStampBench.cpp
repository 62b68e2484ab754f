#include <benchmark/benchmark.h>

#include <string>

#include "core/TimeStamp.h"

namespace {

// The usual hot path: stamp a value with the current time and render it for a row or a name.
void BM_NowToCompactString(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = velk::TimeStamp::Now()->ToCompactString();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NowToCompactString);

void BM_Now(benchmark::State& state) {
  for (auto _ : state) {
    auto now = velk::TimeStamp::Now();
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_Now);

void BM_CreateFromCompactString(benchmark::State& state) {
  for (auto _ : state) {
    auto ts = velk::TimeStamp::CreateFromCompactString("20240501103015");
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_CreateFromCompactString);

void BM_NextIntervalBoundary(benchmark::State& state) {
  const velk::TimeStamp from(std::time_t{1714559415});
  for (auto _ : state) {
    auto next = velk::TimeStamp::NextIntervalBoundary(5, from);
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_NextIntervalBoundary);

}  // namespace
