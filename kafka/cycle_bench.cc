// One whole poll cycle of the module on a large cluster, from the reading to
// the messages of the Run stream: the fold, the world, the tracker's delta,
// the events, and the encoding and cutting into parts as the stream's sink
// sends them (wire::SendParts). The cluster reading itself is measured apart
// (read_bench.cc).
//
//   BM_Cycle       every offset moves between polls, so every topic and
//                  group changes and travels again: the busiest delta
//   BM_QuietCycle  nothing changes between polls: the delta is empty
//   BM_Snapshot    the first cycle of a Run: the whole world travels
// Each reports the time per cycle and the peak resident memory (VmHWM).
//
//   BM_Steps/<busy|quiet>/<topics>x<partitions>/<groups>
//                  the same cycle at the two sizes whose costs must grow no
//                  faster than the cluster: each step's thread CPU time
//                  ("<step>_ms", the least of any cycle, which the other
//                  processes of a busy machine disturb least) and heap
//                  allocations ("<step>_allocs", per cycle). "send" is the
//                  encoding and cutting into parts, each part handed to a
//                  sink that measures it; "drop" is the freeing of the world
//                  and the change set once sent; "release" is the module's
//                  giving back of the memory its cycle freed; "bytes" is the
//                  size of the parts, "world_MiB" the heap the world takes
//                  (where the allocator tells), "held_<part>_MiB" what
//                  the module holds between cycles, part by part (the
//                  latest poll, series, progress windows, end tables,
//                  rates, the tracker's record, the world's lists). A
//                  quiet cycle must send nothing but the header, or the
//                  benchmark fails; its "quiet_allocs_per_item" is what it
//                  allocates per entity and edge beyond building and
//                  freeing the world.
//   BM_StepRatios/<busy|quiet>
//                  each step's CPU time and allocations at the larger size
//                  over those at the smaller ("<step>_x", "<step>_allocs_x");
//                  the cluster doubles, so linear costs give about 2. With
//                  --benchmark_repetitions=N each step's time is its least
//                  over all N; the ratios of the last repetition are those
//                  of all of them. "<step>_median_x" is the same ratio of
//                  the median cycles of all repetitions: the least time
//                  is that of the cycle that found the most of its data in
//                  the cache, which the smaller size does more often.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/alloc_count.h"
#include "base/error.h"
#include "base/memory.h"
#include "base/time.h"
#include "kafka/events.h"
#include "kafka/fold.h"
#include "kafka/poll.h"
#include "kafka/state.h"
#include "kafka/synthetic_cluster.h"
#include "kafka/world.h"
#include "sdk/module/tracker.h"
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
std::unique_ptr<cycler> warm(benchmark::State& bench, const synthetic::shape& size = {}) {
  auto m = std::make_unique<cycler>();
  if (base::Error err = synthetic::WarmState(size, m->now, &m->s)) {
    bench.SkipWithError(err.Text().c_str());
    return nullptr;
  }
  module::World w = world(*m->s);
  m->tracker.Changes(w, m->now);
  return m;
}

// What the stream's sink does with a change set, up to gRPC's writing of
// each part: the parts' count and their bytes.
std::pair<size_t, size_t> sendParts(bool snapshot, const model::ChangeSet& cs) {
  size_t parts = 0, bytes = 0;
  base::Error err = wire::SendParts(snapshot, cs, wire::MaxPart, [&](const modulev1::RunResponse& part) {
    ++parts;
    bytes += part.change_set().ByteSizeLong();
    return base::Error();
  });
  benchmark::DoNotOptimize(err);
  return {parts, bytes};
}

// What the poll cycle does after the reading, up to the stream's messages.
size_t cycle(cycler& m, poll p, bool snapshot) {
  m.now = m.now.Add(kInterval);
  fold(*m.s, std::move(p), m.now);
  module::World w = world(*m.s);
  model::ChangeSet cs = m.tracker.Changes(std::move(w), m.now);
  cs.Events = flush(*m.s, m.now);
  sendParts(snapshot, cs);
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

// The steps of one cycle after the reading, in their order.
enum step { kFold, kWorld, kChanges, kFlush, kSend, kDrop, kRelease, kStepCount };
constexpr std::array<const char*, kStepCount> kStepNames{"fold", "world", "changes", "flush",
                                                         "send", "drop",  "release"};

// The two sizes of the scaling check: the larger has twice the topics and
// twice the groups of the smaller, which has 2,000 topics and half as many
// groups, or the topics that TELDRIX_STEP_TOPICS names (from 100 to 5,000,
// whose larger size has the most groups max_groups admits): to see at which
// size a step's growth departs from the cluster's, and whether it comes
// back to it once both sizes are past the caches.
std::array<synthetic::shape, 2> stepSizes() {
  int topics = 2000;
  if (const char* named = std::getenv("TELDRIX_STEP_TOPICS")) topics = std::clamp(std::atoi(named), 100, 5000);
  return {synthetic::shape{.topics = topics, .partitions = 5, .groups = topics / 2},
          synthetic::shape{.topics = 2 * topics, .partitions = 5, .groups = topics}};
}
const std::array<synthetic::shape, 2> kSizes = stepSizes();

// Bytes the allocator has handed out and not had back, where it tells
// (kHeapTold); 0 elsewhere.
#if defined(__GLIBC__)
constexpr bool kHeapTold = true;
double heapInUse() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}
#else
constexpr bool kHeapTold = false;
double heapInUse() { return 0; }
#endif

double threadCPUNanos() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Per-cycle figures of every step.
struct stepFigures {
  std::array<double, kStepCount> nanos{};
  std::array<double, kStepCount> allocs{};
  // Every cycle's time, for the median.
  std::array<std::vector<double>, kStepCount> cycles;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The least CPU time of each step over the cycles, in nanoseconds.
struct stepLeast {
  std::array<double, kStepCount> nanos;
  stepLeast() { nanos.fill(1e18); }
};

// The figures of each finished BM_Steps run by mode (busy or not) and size
// index, for BM_StepRatios.
std::map<std::pair<bool, int>, stepFigures>& recorded() {
  static std::map<std::pair<bool, int>, stepFigures> figures;
  return figures;
}

// Runs `fn` as step `k`, adding its allocations to `sum` and keeping its
// CPU time in `least` when it is the least yet.
template <typename Fn>
void timed(stepFigures& sum, stepLeast& least, step k, Fn&& fn) {
  int64_t allocs = base::AllocationCount();
  double start = threadCPUNanos();
  fn();
  double took = threadCPUNanos() - start;
  // Counted before the time is kept, whose list may grow.
  sum.allocs[k] += static_cast<double>(base::AllocationCount() - allocs);
  sum.nanos[k] += took;
  sum.cycles[k].push_back(took);
  least.nanos[k] = std::min(least.nanos[k], took);
}

// What the module holds from one cycle to the next, part by part, as
// "held_<part>_MiB": the heap each part gives back as it is let go, so it
// runs last and leaves the state empty. Every cycle reads or writes all of
// it, besides the world it builds and the poll it takes: their sum against
// the processor's cache tells how much of one cycle's data the next still
// finds there.
void heldBetweenCycles(benchmark::State& bench, cycler& m, module::World& w) {
  state& s = *m.s;
  double held = heapInUse();
  auto let = [&](const char* part, auto&& go) {
    go();
    double now = heapInUse();
    bench.counters[fmt::format("held_{}_MiB", part)] = (held - now) / (1024 * 1024);
    held = now;
  };
  // The latest poll: the next cycle's fold reads it, and frees it for the
  // new one.
  let("poll", [&] { s.last = {}; });
  let("series", [&] { s.series = {}; });
  let("progress", [&] { s.progress = {}; });
  let("ends", [&] {
    s.ends = {};
    s.lastEnds = {};
    s.nextEnds = {};
  });
  let("rates", [&] {
    s.topicRate = {};
    s.consumed = {};
  });
  let("tracker", [&] { m.tracker = module::Tracker(); });
  // The lists the world is built into, kept with their capacity.
  let("lists", [&] { w = module::World(); });
}

void steps(benchmark::State& bench, bool moving, int sizeIndex) {
  const synthetic::shape& size = kSizes[sizeIndex];
  std::unique_ptr<cycler> m = warm(bench, size);
  if (m == nullptr) return;
  int n = 0;
  stepFigures sum;
  stepLeast least;
  size_t entities = 0, edges = 0, upserts = 0, sentEdges = 0, events = 0, bytes = 0, parts = 0;
  double worldBytes = 0;
  // As the module does, each cycle builds its world into the same lists.
  module::World w;
  for (auto _ : bench) {
    bench.PauseTiming();
    poll p = Cluster(size, moving ? ++n : 0);
    bench.ResumeTiming();

    m->now = m->now.Add(kInterval);
    model::ChangeSet cs;
    timed(sum, least, kFold, [&] { fold(*m->s, std::move(p), m->now); });
    // The lists' capacity, kept from the cycle before, is part of the world.
    double before = heapInUse() - static_cast<double>(w.Entities.capacity() * sizeof(model::Entity) +
                                                      w.Edges.capacity() * sizeof(model::Edge));
    timed(sum, least, kWorld, [&] { world(*m->s, w); });
    worldBytes = heapInUse() - before;
    timed(sum, least, kChanges, [&] { cs = m->tracker.Changes(std::move(w), m->now); });
    timed(sum, least, kFlush, [&] { cs.Events = flush(*m->s, m->now); });
    timed(sum, least, kSend, [&] { std::tie(parts, bytes) = sendParts(false, cs); });
    entities = w.Entities.size();
    edges = w.Edges.size();
    upserts = cs.Upserts.size() + cs.Removes.size();
    sentEdges = cs.Edges.size() + cs.RemoveEdges.size();
    events = cs.Events.size();
    timed(sum, least, kDrop, [&] {
      w.Entities.clear();
      w.Edges.clear();
      cs = {};
    });
    timed(sum, least, kRelease, [&] { base::ReleaseFreeMemory(); });
  }
  if (!moving && (upserts != 0 || sentEdges != 0 || events != 0 || bytes != 0 || parts != 1)) {
    bench.SkipWithError(fmt::format("a quiet cycle sent {} entities, {} edges, {} events ({} bytes in {} parts)",
                                    upserts, sentEdges, events, bytes, parts)
                            .c_str());
    return;
  }
  double cycles = static_cast<double>(bench.iterations());
  stepFigures per;
  double allocs = 0;
  for (int k = 0; k < kStepCount; ++k) {
    per.nanos[k] = least.nanos[k];
    per.allocs[k] = sum.allocs[k] / cycles;
    per.cycles[k] = std::move(sum.cycles[k]);
    allocs += per.allocs[k];
    bench.counters[fmt::format("{}_ms", kStepNames[k])] = per.nanos[k] / 1e6;
    bench.counters[fmt::format("{}_allocs", kStepNames[k])] = per.allocs[k];
  }
  // Over repetitions (--benchmark_repetitions), each step keeps its least
  // time, so that a burst of the machine's other work in one repetition
  // does not decide the ratio.
  auto [was, first] = recorded().try_emplace({moving, sizeIndex}, per);
  if (!first) {
    for (int k = 0; k < kStepCount; ++k) {
      was->second.nanos[k] = std::min(was->second.nanos[k], per.nanos[k]);
      was->second.cycles[k].insert(was->second.cycles[k].end(), per.cycles[k].begin(), per.cycles[k].end());
    }
  }
  bench.counters["entities"] = static_cast<double>(entities);
  bench.counters["edges"] = static_cast<double>(edges);
  bench.counters["sent"] = static_cast<double>(upserts + sentEdges + events);
  bench.counters["bytes"] = static_cast<double>(bytes);
  bench.counters["allocs"] = allocs;
  if (kHeapTold) {
    bench.counters["world_MiB"] = worldBytes / (1024 * 1024);
    heldBetweenCycles(bench, *m, w);
  }
  if (!moving) {
    double beyond = allocs - per.allocs[kWorld] - per.allocs[kDrop];
    bench.counters["quiet_allocs_per_item"] = beyond / static_cast<double>(entities + edges);
  }
}

void ratios(benchmark::State& bench, bool moving) {
  for (auto _ : bench) {
  }
  auto small = recorded().find({moving, 0});
  auto large = recorded().find({moving, 1});
  if (small == recorded().end() || large == recorded().end()) {
    bench.SkipWithError("needs both sizes of BM_Steps run first");
    return;
  }
  for (int k = 0; k < kStepCount; ++k) {
    const stepFigures& a = small->second;
    const stepFigures& b = large->second;
    bench.counters[fmt::format("{}_x", kStepNames[k])] = a.nanos[k] > 0 ? b.nanos[k] / a.nanos[k] : 0;
    bench.counters[fmt::format("{}_allocs_x", kStepNames[k])] = a.allocs[k] > 0 ? b.allocs[k] / a.allocs[k] : 0;
    const double middle = median(a.cycles[k]);
    bench.counters[fmt::format("{}_median_x", kStepNames[k])] = middle > 0 ? median(b.cycles[k]) / middle : 0;
  }
}

// Registered in order: both sizes of a mode, then their ratios.
const bool kRegistered = [] {
  for (bool moving : {true, false}) {
    const char* mode = moving ? "busy" : "quiet";
    for (int i = 0; i < static_cast<int>(kSizes.size()); ++i) {
      const synthetic::shape& size = kSizes[i];
      benchmark::RegisterBenchmark(
          fmt::format("BM_Steps/{}/{}x{}/{}", mode, size.topics, size.partitions, size.groups).c_str(),
          [moving, i](benchmark::State& bench) { steps(bench, moving, i); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(20);
    }
    benchmark::RegisterBenchmark(fmt::format("BM_StepRatios/{}", mode).c_str(), [moving](benchmark::State& bench) {
      ratios(bench, moving);
    })->Iterations(1);
  }
  return true;
}();

}  // namespace
}  // namespace kafka
