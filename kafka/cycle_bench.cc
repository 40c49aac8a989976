// One whole poll cycle of the module on a large cluster, from the reading to
// the messages of the Run stream: the fold, the world, the tracker's delta,
// the events, the encoding and the cutting into parts. The cluster reading
// itself is measured apart (read_bench.cc).
//
//   BM_Cycle       every offset moves between polls, so every topic and
//                  group changes and travels again: the busiest delta
//   BM_QuietCycle  nothing changes between polls: the delta is empty
//   BM_Snapshot    the first cycle of a Run: the whole world travels
// Each reports the time per cycle and the peak resident memory (VmHWM).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/time.h"
#include "kafka/events.h"
#include "kafka/fold.h"
#include "kafka/poll.h"
#include "kafka/state.h"
#include "kafka/synthetic_cluster.h"
#include "kafka/world.h"
#include "sdk/module/tracker.h"
#include "sdk/wire/encode.h"
#include "sdk/wire/parts.h"

namespace kafka {
namespace {

using synthetic::Cluster;
using synthetic::kInterval;

struct cycler {
  std::unique_ptr<state> s;
  module::Tracker tracker;
  base::Time now = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
};

// A module that has sent its first snapshot.
std::unique_ptr<cycler> warm(benchmark::State& bench) {
  auto m = std::make_unique<cycler>();
  if (base::Error err = synthetic::WarmState(m->now, &m->s)) {
    bench.SkipWithError(err.Text().c_str());
    return nullptr;
  }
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
    poll p = Cluster(moving ? ++n : 0);
    if (snapshot) m->tracker.Reset();
    bench.ResumeTiming();
    sent = cycle(*m, std::move(p), snapshot);
  }
  bench.counters["sent"] = static_cast<double>(sent);
  bench.counters["peak_MiB"] = synthetic::PeakKiB() / 1024;
}

void BM_Cycle(benchmark::State& bench) { run(bench, true, false); }
void BM_QuietCycle(benchmark::State& bench) { run(bench, false, false); }
void BM_Snapshot(benchmark::State& bench) { run(bench, false, true); }

BENCHMARK(BM_Cycle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QuietCycle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kafka
