// Time and allocations per operation of the series ring. Allocations are
// counted by base/alloc_count.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "base/alloc_count.h"
#include "sdk/data/ring.h"

namespace {

// Reports the allocations made since `before`, per iteration.
void reportAllocations(benchmark::State& state, int64_t before) {
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(base::AllocationCount() - before), benchmark::Counter::kAvgIterations);
}

constexpr int kCapacity = 360;
constexpr int64_t kStep = 10'000'000'000;  // the Kafka module's 10 s poll

void BM_RingAdd(benchmark::State& state) {
  data::Ring ring(kCapacity);
  int64_t t = 0;
  int64_t before = base::AllocationCount();
  for (auto _ : state) {
    ring.Add({t += kStep, 1.5});
    benchmark::DoNotOptimize(ring);
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_RingAdd);

// In over a full ring with a window covering `state.range(0)` of its points,
// ending at the newest one.
void BM_RingIn(benchmark::State& state) {
  data::Ring ring(kCapacity);
  for (int64_t i = 1; i <= 2 * kCapacity; ++i) ring.Add({i * kStep, static_cast<double>(i)});
  int64_t newest = 2 * kCapacity * kStep;
  data::TimeWindow w{base::Time::FromUnixNanos(newest - (state.range(0) - 1) * kStep),
                     base::Time::FromUnixNanos(newest + 1)};
  int64_t before = base::AllocationCount();
  for (auto _ : state) {
    std::vector<data::Point> points = ring.In(w);
    benchmark::DoNotOptimize(points.data());
  }
  reportAllocations(state, before);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RingIn)->Arg(0)->Arg(1)->Arg(30)->Arg(kCapacity);

}  // namespace
