// One whole poll cycle of the module on a large cluster, from the reading to
// the messages of the Run stream: the fold, the world, the tracker's delta,
// the events, the encoding and the cutting into parts. The cluster reading
// itself is measured apart (read_bench.cc).
//
//   BM_Cycle       every offset moves between polls, so every topic and
//                  group changes and travels again: the busiest delta
//   BM_QuietCycle  nothing changes between polls: the delta is empty
//   BM_Snapshot    the first cycle of a Run: the whole world travels
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/time.h"
#include "kafka/events.h"
#include "kafka/fold.h"
#include "kafka/options.h"
#include "kafka/poll.h"
#include "kafka/state.h"
#include "kafka/world.h"
#include "sdk/module/tracker.h"
#include "sdk/wire/encode.h"
#include "sdk/wire/parts.h"

namespace kafka {
namespace {

constexpr int kTopics = 20000;
constexpr int kPartitions = 10;
constexpr int kGroups = 5000;
constexpr int kBrokers = 30;
constexpr int kTopicsPerGroup = 4;
constexpr base::Duration kInterval = 10 * base::kSecond;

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
      topic.parts[i] = partInfo{leader, replicas, replicas, 1000L * cycle, 5000L * (cycle + 1) + t};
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

struct cycler {
  std::unique_ptr<state> s;
  module::Tracker tracker;
  base::Time now = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
};

// A module that has sent its first snapshot.
std::unique_ptr<cycler> warm(benchmark::State& bench) {
  options opts;
  opts.Brokers = {"k1:9092"};
  opts.MaxTopics = kTopics;
  opts.MaxGroups = kGroups;
  if (base::Error err = opts.validate()) {
    bench.SkipWithError(err.Text().c_str());
    return nullptr;
  }
  auto m = std::make_unique<cycler>();
  m->s = newState(model::ModuleID("bench"), std::make_shared<const options>(opts));
  m->s->connected = true;
  fold(*m->s, cluster(0), m->now);
  worldMaps w = world(*m->s);
  m->tracker.Changes(w.entities, w.edges, m->now);
  return m;
}

// What the poll cycle does after the reading, up to the stream's messages.
size_t cycle(cycler& m, poll p, bool snapshot) {
  m.now = m.now.Add(kInterval);
  fold(*m.s, std::move(p), m.now);
  worldMaps w = world(*m.s);
  model::ChangeSet cs = m.tracker.Changes(w.entities, w.edges, m.now);
  cs.Events = flush(*m.s, m.now);
  std::vector<modulev1::RunResponse> parts = wire::Parts(snapshot, wire::EncodeChangeSet(&cs), wire::MaxPart);
  benchmark::DoNotOptimize(parts);
  return cs.Upserts.size() + cs.Edges.size();
}

void run(benchmark::State& bench, bool moving, bool snapshot) {
  std::unique_ptr<cycler> m = warm(bench);
  if (m == nullptr) return;
  int n = 0;
  size_t sent = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    poll p = cluster(moving ? ++n : 0);
    if (snapshot) m->tracker.Reset();
    bench.ResumeTiming();
    sent = cycle(*m, std::move(p), snapshot);
  }
  bench.counters["sent"] = static_cast<double>(sent);
}

void BM_Cycle(benchmark::State& bench) { run(bench, true, false); }
void BM_QuietCycle(benchmark::State& bench) { run(bench, false, false); }
void BM_Snapshot(benchmark::State& bench) { run(bench, false, true); }

BENCHMARK(BM_Cycle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QuietCycle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kafka
