// One poll cycle's pure work on a large cluster: folding a poll of 20,000
// topics of 10 partitions and 5,000 consumer groups into the state, and
// building the world from it. Reports the time per cycle and the peak
// resident memory of the process (VmHWM), which the series rings dominate.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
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

void BM_FoldAndWorld(benchmark::State& bench) {
  options opts;
  opts.Brokers = {"k1:9092"};
  opts.MaxTopics = kTopics;
  opts.MaxGroups = kGroups;
  if (base::Error err = opts.validate()) {
    bench.SkipWithError(err.Text().c_str());
    return;
  }
  std::unique_ptr<state> s = newState(model::ModuleID("bench"), std::make_shared<const options>(opts));
  s->connected = true;
  base::Time now = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  // The first fold allocates every ring; cycles after it are the steady state.
  fold(*s, cluster(0), now);

  int cycle = 0;
  size_t entities = 0, edges = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    poll p = cluster(++cycle);
    now = now.Add(kInterval);
    bench.ResumeTiming();

    fold(*s, std::move(p), now);
    worldMaps w = world(*s);
    entities = w.entities.size();
    edges = w.edges.size();
    benchmark::DoNotOptimize(w);
  }
  bench.counters["entities"] = static_cast<double>(entities);
  bench.counters["edges"] = static_cast<double>(edges);
  bench.counters["series"] = static_cast<double>(s->series.size());
  bench.counters["peak_MiB"] = peakKiB() / 1024;
}
BENCHMARK(BM_FoldAndWorld)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kafka
