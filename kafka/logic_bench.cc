// One poll cycle's pure work on a large cluster: folding a poll of 20,000
// topics of 10 partitions and 5,000 consumer groups into the state, and
// building the world from it. Reports the time and the allocations per cycle
// and the peak resident memory of the process (VmHWM), which the series
// rings dominate. Also the end offset tables behind the lag in seconds on
// their own, the progress evaluation of every group's partitions, and the
// answer to the widest series query a request can carry.
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>
#include <memory>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/alloc_count.h"
#include "base/time.h"
#include "kafka/end_table.h"
#include "kafka/figures.h"
#include "kafka/fold.h"
#include "kafka/metrics.h"
#include "kafka/poll.h"
#include "kafka/progress.h"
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

void report(benchmark::State& bench, const state& s, const module::World& w, int64_t allocs) {
  bench.counters["allocs/op"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  bench.counters["entities"] = static_cast<double>(w.Entities.size());
  bench.counters["edges"] = static_cast<double>(w.Edges.size());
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
      module::World w = world(*s);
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
      module::World w = world(*s);
      benchmark::DoNotOptimize(w);
    }
    allocs += base::AllocationCount() - before;
  }
  report(bench, *s, world(*s), allocs);
}
BENCHMARK(BM_World)->Unit(benchmark::kMillisecond)->Iterations(10);

// What the lag in seconds adds to a cycle: one sampling pass over the end
// offsets of every partition a kept group reads (here all 200,000) and the
// lags of every group (as the world asks for them), once the tables are full. "tables_MiB" is the
// memory the tables hold, to set against "peak_MiB".
void BM_EndTables(benchmark::State& bench) {
  base::Time now = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  std::unique_ptr<state> s = warmState(bench, now);
  if (s == nullptr) return;
  int cycle = 0;
  auto next = [&] {
    s->last = Cluster(++cycle);             // the limits admit the whole cluster: nothing to cut
    fillEnds(s->lastEnds, s->last.topics);  // as a fold keeps them
    now = now.Add(kInterval);
    s->at = now;
  };
  for (int i = 0; i < kEndSamples; ++i) {
    next();
    sampleEnds(s->ends, s->last, s->lastEnds, now);
  }
  int64_t allocs = 0, placed = 0;
  std::vector<topicLag> lags;
  for (auto _ : bench) {
    bench.PauseTiming();
    next();
    bench.ResumeTiming();
    int64_t before = base::AllocationCount();
    sampleEnds(s->ends, s->last, s->lastEnds, now);
    topicSeeker held(s->last.topics);
    for (const auto& [id, group] : s->last.groups) {
      lagSum total;
      timeLag l;
      groupLags(*s, group, held, &lags, &total, &l);
      placed += l.known ? 1 : 0;
      benchmark::DoNotOptimize(l);
    }
    allocs += base::AllocationCount() - before;
  }
  double bytes = 0;
  // The tables' block, and each table's key and two arrays.
  bytes += static_cast<double>(s->ends.topics.entries().capacity() * sizeof(std::pair<std::string, endTable>));
  for (const auto& [name, table] : s->ends.topics) {
    // A name longer than the string's own room has a block of its own.
    if (name.capacity() > std::string().capacity()) bytes += static_cast<double>(name.capacity() + 1);
    bytes += static_cast<double>(table.ids.capacity() * sizeof(int32_t) + table.ends.capacity() * sizeof(int64_t));
  }
  bench.counters["allocs/op"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  bench.counters["groups_placed"] = benchmark::Counter(static_cast<double>(placed), benchmark::Counter::kAvgIterations);
  bench.counters["tables"] = static_cast<double>(s->ends.topics.size());
  bench.counters["tables_MiB"] = bytes / (1024 * 1024);
  bench.counters["peak_MiB"] = synthetic::PeakKiB() / 1024;
}
BENCHMARK(BM_EndTables)->Unit(benchmark::kMillisecond)->Iterations(10);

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
    if (base::Error err = wantQuery(base::Background(), q, &wanted)) {
      bench.SkipWithError(err.Text().c_str());
      return;
    }
    std::vector<seriesFound> found;
    auto start = std::chrono::steady_clock::now();
    if (base::Error err = collectSeries(base::Background(), *s, wanted, &found)) {
      bench.SkipWithError(err.Text().c_str());
      return;
    }
    locked += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::vector<data::Series> out = answerSeries(std::move(found));
    answered = out.size();
    benchmark::DoNotOptimize(out);
  }
  bench.counters["locked_ms"] = benchmark::Counter(locked, benchmark::Counter::kAvgIterations);
  bench.counters["series"] = static_cast<double>(answered);
}
BENCHMARK(BM_QuerySeriesWide)->Unit(benchmark::kMillisecond)->Iterations(5);

// The progress of 5,000 groups, each committing on 2 topics of 10
// partitions: one observation of every partition per iteration, once the
// windows are full. Reports the heap the evaluation holds per partition
// (windows and the maps around them) and the time of one fold's
// observations and of evaluating every group.
void BM_Progress(benchmark::State& bench) {
  const int groups = 5000, topicsPerGroup = 2, parts = 10, topics = 200;
  poll p;
  for (int t = 0; t < topics; ++t) {
    for (int32_t id = 0; id < parts; ++id) p.topics["topic-" + std::to_string(t)].parts[id].end = 0;
  }
  for (int g = 0; g < groups; ++g) {
    // Named in ascending order, as a reading gives them.
    groupInfo& info = p.groups[fmt::format("group-{:04}", g)];
    info.members = 1;
    for (int k = 0; k < topicsPerGroup; ++k) {
      auto& offsets = info.committed["topic-" + std::to_string((g + k * 7) % topics)];
      for (int32_t id = 0; id < parts; ++id) offsets[id] = 0;
    }
  }
  // Offsets that move every poll: end 10 ahead, commits 5 behind it.
  auto advance = [&](int poll) {
    for (auto& [name, t] : p.topics) {
      for (auto& [id, part] : t.parts) part.end = int64_t(poll) * 10 + 10;
    }
    for (auto& [id, g] : p.groups) {
      for (auto& [topic, offsets] : g.committed) {
        for (auto& [part, offset] : offsets) offset = int64_t(poll) * 10 + 5;
      }
    }
  };
  progressMap all;
  // The poll's end offsets, filled once per poll into the same blocks, as a
  // fold keeps them.
  endColumn ends;
  auto observe = [&](int poll) {
    fillEnds(ends, p.topics);
    observeProgress(all, p, ends, base::Time::FromUnixNanos(int64_t(poll) * 10'000'000'000));
  };
  fillEnds(ends, p.topics);  // its blocks apart from what the progress takes
  size_t heapBefore = mallinfo2().uordblks;
  int poll = 0;
  for (; poll < partitionProgress::kWindow; ++poll) {
    advance(poll);
    observe(poll);
  }
  const double partitions = double(groups) * topicsPerGroup * parts;
  const double bytesPerPartition = double(mallinfo2().uordblks - heapBefore) / partitions;
  double evaluateMs = 0;
  int notOk = 0;
  for (auto _ : bench) {
    advance(++poll);
    observe(poll);
    auto start = std::chrono::steady_clock::now();
    for (const auto& [id, g] : all) notOk += evaluateGroup(g, 1).notOk;
    evaluateMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  benchmark::DoNotOptimize(notOk);
  bench.counters["partitions"] = partitions;
  bench.counters["bytes/partition"] = bytesPerPartition;
  bench.counters["evaluate_ms"] = benchmark::Counter(evaluateMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Progress)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kafka
