// One poll cycle's pure work on a large cluster: folding a poll of 20,000
// topics of 10 partitions and 5,000 consumer groups into the state, and
// building the world from it. Reports the time and the allocations per cycle
// and the peak resident memory of the process (VmHWM), which the series
// rings dominate. Also the answer to the widest series query a request can
// carry.
#include <chrono>
#include <cstdint>
#include <set>
#include <vector>
#include <memory>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "base/alloc_count.h"
#include "base/time.h"
#include "kafka/fold.h"
#include "kafka/metrics.h"
#include "kafka/poll.h"
#include "kafka/state.h"
#include "kafka/synthetic_cluster.h"
#include "kafka/world.h"

namespace kafka {
namespace {

using synthetic::Cluster;
using synthetic::kInterval;

// A state that has folded one poll of the cluster: every ring is allocated,
// so later cycles show the steady state.
std::unique_ptr<state> warmState(benchmark::State& bench, base::Time now) {
  std::unique_ptr<state> s;
  if (base::Error err = synthetic::WarmState(now, &s)) bench.SkipWithError(err.Text().c_str());
  return s;
}

void report(benchmark::State& bench, const state& s, const worldMaps& w, int64_t allocs) {
  bench.counters["allocs/op"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  bench.counters["entities"] = static_cast<double>(w.entities.size());
  bench.counters["edges"] = static_cast<double>(w.edges.size());
  bench.counters["series"] = static_cast<double>(s.series.size());
  bench.counters["peak_MiB"] = synthetic::PeakKiB() / 1024;
}

// One cycle: the fold of a new poll and the world built from it.
void BM_FoldAndWorld(benchmark::State& bench) {
  base::Time now = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  std::unique_ptr<state> s = warmState(bench, now);
  if (s == nullptr) return;
  int cycle = 0;
  int64_t allocs = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    poll p = Cluster(++cycle);
    now = now.Add(kInterval);
    bench.ResumeTiming();

    int64_t before = base::AllocationCount();
    fold(*s, std::move(p), now);
    {
      worldMaps w = world(*s);
      benchmark::DoNotOptimize(w);
    }
    allocs += base::AllocationCount() - before;
  }
  report(bench, *s, world(*s), allocs);
}
BENCHMARK(BM_FoldAndWorld)->Unit(benchmark::kMillisecond)->Iterations(10);

// The two halves of a cycle on their own.
void BM_Fold(benchmark::State& bench) {
  base::Time now = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  std::unique_ptr<state> s = warmState(bench, now);
  if (s == nullptr) return;
  int cycle = 0;
  int64_t allocs = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    poll p = Cluster(++cycle);
    now = now.Add(kInterval);
    bench.ResumeTiming();
    int64_t before = base::AllocationCount();
    fold(*s, std::move(p), now);
    allocs += base::AllocationCount() - before;
  }
  report(bench, *s, world(*s), allocs);
}
BENCHMARK(BM_Fold)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_World(benchmark::State& bench) {
  std::unique_ptr<state> s = warmState(bench, base::Time::FromUnixNanos(1'700'000'000'000'000'000));
  if (s == nullptr) return;
  int64_t allocs = 0;
  for (auto _ : bench) {
    int64_t before = base::AllocationCount();
    {
      worldMaps w = world(*s);
      benchmark::DoNotOptimize(w);
    }
    allocs += base::AllocationCount() - before;
  }
  report(bench, *s, world(*s), allocs);
}
BENCHMARK(BM_World)->Unit(benchmark::kMillisecond)->Iterations(10);

// A series query as wide as a 1 MB request allows: 30,000 entities (every
// recorded one first, then unknown ones) by 30,000 metric names (the
// catalogue's, then unknown ones). "locked_ms" is the part spent under the
// module's lock, which the poll cycle waits for.
void BM_QuerySeriesWide(benchmark::State& bench) {
  base::Time now = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  std::unique_ptr<state> s = warmState(bench, now);
  if (s == nullptr) return;
  constexpr size_t kWide = 30000;
  data::SeriesQuery q;
  std::set<model::EntityRef> recorded;
  for (const auto& [ref, ring] : s->series) recorded.insert(ref.Entity);
  for (const model::EntityRef& e : recorded) {
    if (q.Entities.size() == kWide) break;
    q.Entities.push_back(e);
  }
  for (size_t i = 0; q.Entities.size() < kWide; ++i) {
    q.Entities.push_back(model::EntityRef("prod/kafka%2Ftopic/absent-" + std::to_string(i)));
  }
  for (const module::Metric& m : catalogue()) q.Metrics.push_back(m.Name);
  for (size_t i = 0; q.Metrics.size() < kWide; ++i) q.Metrics.push_back("kafka.absent_" + std::to_string(i));
  q.Window = {now.Add(-base::kHour), now.Add(base::kHour)};

  double locked = 0;
  size_t answered = 0;
  for (auto _ : bench) {
    seriesWanted wanted;
    wantQuery(base::Background(), q, &wanted);
    std::vector<seriesFound> found;
    auto start = std::chrono::steady_clock::now();
    collectSeries(base::Background(), *s, wanted, &found);
    locked += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::vector<data::Series> out = answerSeries(std::move(found));
    answered = out.size();
    benchmark::DoNotOptimize(out);
  }
  bench.counters["locked_ms"] = benchmark::Counter(locked, benchmark::Counter::kAvgIterations);
  bench.counters["series"] = static_cast<double>(answered);
}
BENCHMARK(BM_QuerySeriesWide)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kafka
