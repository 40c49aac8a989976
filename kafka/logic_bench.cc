// One poll cycle's pure work on a large cluster: folding a poll of 20,000
// topics of 10 partitions and 5,000 consumer groups into the state, and
// building the world from it. Reports the time and the allocations per cycle
// and the peak resident memory of the process (VmHWM), which the series
// rings dominate. Allocations are counted by replacing the global
// allocation functions of this binary.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "base/alloc_count.h"
#include <fmt/format.h>

#include "base/time.h"
#include "kafka/fold.h"
#include "kafka/options.h"
#include "kafka/poll.h"
#include "kafka/state.h"
#include "kafka/world.h"

namespace kafka {
namespace {

constexpr int kTopics = 20000;
constexpr int kPartitions = 10;
constexpr int kGroups = 5000;
constexpr int kBrokers = 30;
constexpr int kTopicsPerGroup = 4;
constexpr base::Duration kInterval = 10 * base::kSecond;

// Peak resident set size of this process in kibibytes, or -1 when the system
// does not tell.
double peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  }
  return -1;
}

// The cluster as one poll reads it, with every offset `cycle` steps further.
poll cluster(int cycle) {
  poll p;
  p.cluster = "bench-cluster";
  p.controller = 1;
  for (int b = 1; b <= kBrokers; ++b) p.brokers[b] = brokerInfo{fmt::format("kafka-{}.example", b), 9092, "r1"};
  for (int t = 0; t < kTopics; ++t) {
    topicInfo& topic = p.topics[fmt::format("topic-{:05}", t)];
    for (int i = 0; i < kPartitions; ++i) {
      int32_t leader = 1 + (t + i) % kBrokers;
      std::vector<int32_t> replicas{leader, 1 + (leader % kBrokers), 1 + ((leader + 1) % kBrokers)};
      partInfo& part = topic.parts[i];
      part.leader = leader;
      part.replicas = replicas;
      part.isr = replicas;
      part.start = 1000L * cycle;
      part.end = 5000L * (cycle + 1) + t;
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    groupInfo& group = p.groups[fmt::format("group-{:04}", g)];
    group.state = "Stable";
    group.protocol = "consumer";
    group.members = 3;
    group.coordinator = 1 + g % kBrokers;
    for (int k = 0; k < kTopicsPerGroup; ++k) {
      auto& offsets = group.committed[fmt::format("topic-{:05}", (g * kTopicsPerGroup + k) % kTopics)];
      for (int i = 0; i < kPartitions; ++i) offsets[i] = 4000L * (cycle + 1);
    }
  }
  return p;
}

// A state that has folded one poll of the cluster: every ring is allocated,
// so later cycles show the steady state.
std::unique_ptr<state> warmState(benchmark::State& bench, base::Time now) {
  options opts;
  opts.Brokers = {"k1:9092"};
  opts.MaxTopics = kTopics;
  opts.MaxGroups = kGroups;
  if (base::Error err = opts.validate()) {
    bench.SkipWithError(err.Text().c_str());
    return nullptr;
  }
  std::unique_ptr<state> s = newState(model::ModuleID("bench"), std::make_shared<const options>(opts));
  s->connected = true;
  fold(*s, cluster(0), now);
  return s;
}

void report(benchmark::State& bench, const state& s, const worldMaps& w, int64_t allocs) {
  bench.counters["allocs/op"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  bench.counters["entities"] = static_cast<double>(w.entities.size());
  bench.counters["edges"] = static_cast<double>(w.edges.size());
  bench.counters["series"] = static_cast<double>(s.series.size());
  bench.counters["peak_MiB"] = peakKiB() / 1024;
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
    poll p = cluster(++cycle);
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
    poll p = cluster(++cycle);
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

}  // namespace
}  // namespace kafka
