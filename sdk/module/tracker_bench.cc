// Cost of Tracker::Changes on a world of 100,000 entities with a few
// attributes each and one edge per entity: entities per second, and heap
// allocations per call. An unchanged world must not allocate at all once the
// digest buffer has grown; a world with 1% changed allocates only for the
// copies it sends.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/alloc_count.h"
#include "sdk/module/tracker.h"

namespace {

constexpr int kEntities = 100000;
const base::Time kStart = base::Time::FromUnixNanos(1714564800LL * 1000000000LL);

// Zero-padded, so that the order of the numbers is the order of the texts.
std::string topicName(int i) { return fmt::format("topic-{:07}", i); }

model::EntityRef topicRef(int i) {
  model::EntityRef ref;
  // Names of this form are valid references.
  static_cast<void>(model::NewEntityRef("prod", model::Kind("kafka/topic"), topicName(i), &ref));
  return ref;
}

// Topic i of n, shaped like what the Kafka module reports (a count with a
// unit, a rate, a flag, an instant, a short list), and its edge feeding the
// next topic of the ring.
model::Entity topicEntity(int i) {
  model::Entity e;
  e.Ref = topicRef(i);
  e.Kind = model::Kind("kafka/topic");
  e.Name = topicName(i);
  e.Source = model::ModuleID("prod");
  e.Status = {model::StatusOK, ""};
  e.Tags = {"kafka"};
  e.Attrs = {
      {"partitions", model::Number(12).In(model::Unit("count"))},
      {"messages_in", model::Number(1234.5 + i).In(model::Unit("per_second"))},
      {"internal", model::Bool(false)},
      {"created", model::Timestamp(kStart.Add(base::Duration(i)))},
      {"replicas", model::ListOf({model::Number(1), model::Number(2), model::Number(3)})},
  };
  return e;
}

model::Edge feedEdge(int i, int n) {
  model::Edge edge;
  edge.From = topicRef(i);
  edge.To = topicRef((i + 1) % n);
  edge.Rel = model::Relation("kafka/feeds");
  edge.Weight = 1;
  edge.Source = model::ModuleID("prod");
  edge.Traffic = {100.0 + i, model::TrafficMessages};
  return edge;
}

// Topics in a ring, each feeding the next.
struct World {
  module::EntityMap entities;
  module::EdgeMap edges;
  // Where the changing benchmark writes, in a fixed order.
  std::vector<model::Entity*> entityList;
  std::vector<model::Edge*> edgeList;

  World() {
    entities.reserve(kEntities);
    edges.reserve(kEntities);
    for (int i = 0; i < kEntities; ++i) {
      model::Entity e = topicEntity(i);
      entityList.push_back(&entities.emplace(e.Ref, std::move(e)).first->second);
      model::Edge edge = feedEdge(i, kEntities);
      edgeList.push_back(&edges.emplace(edge.Key(), std::move(edge)).first->second);
    }
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

void report(benchmark::State& state, uint64_t allocated) {
  state.SetItemsProcessed(state.iterations() * kEntities);
  state.counters["allocs_per_iter"] =
      static_cast<double>(allocated) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}

// The steady state of a quiet cluster: everything digested, nothing sent.
void BM_ChangesUnchanged(benchmark::State& state) {
  World& w = world();
  module::Tracker tracker;
  tracker.Changes(w.entities, w.edges, kStart);
  uint64_t allocated = 0;
  for (auto _ : state) {
    uint64_t before = base::AllocationCount();
    model::ChangeSet cs = tracker.Changes(w.entities, w.edges, kStart);
    allocated += base::AllocationCount() - before;
    benchmark::DoNotOptimize(cs);
  }
  report(state, allocated);
}
BENCHMARK(BM_ChangesUnchanged)->Unit(benchmark::kMillisecond);

// A busy poll: 1% of the entities change an attribute and 1% of the edges
// their traffic, a different 1% each time.
void BM_ChangesOnePercent(benchmark::State& state) {
  World& w = world();
  module::Tracker tracker;
  tracker.Changes(w.entities, w.edges, kStart);
  constexpr int kChanged = kEntities / 100;
  uint64_t allocated = 0;
  // Google Benchmark calls this function several times over the one world;
  // the rounds go on across calls so that every round writes new values.
  static int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int j = 0; j < kChanged; ++j) {
      size_t i = static_cast<size_t>((round * kChanged + j) % kEntities);
      w.entityList[i]->Attrs["messages_in"] = model::Number(static_cast<double>(round)).In(model::Unit("per_second"));
      w.edgeList[i]->Traffic.Rate = static_cast<double>(round);
    }
    state.ResumeTiming();

    uint64_t before = base::AllocationCount();
    model::ChangeSet cs = tracker.Changes(w.entities, w.edges, kStart);
    allocated += base::AllocationCount() - before;
    if (cs.Upserts.size() != kChanged || cs.Edges.size() != kChanged) {
      state.SkipWithError("the tracker missed or invented changes");
      break;
    }
    benchmark::DoNotOptimize(cs);
  }
  report(state, allocated);
  state.counters["sent_per_iter"] = 2 * kChanged;
}
BENCHMARK(BM_ChangesOnePercent)->Unit(benchmark::kMillisecond);

// The first change set of a stream: every entity and edge digested, recorded
// and copied.
void BM_ChangesFullWorld(benchmark::State& state) {
  World& w = world();
  module::Tracker tracker;
  uint64_t allocated = 0;
  for (auto _ : state) {
    tracker.Reset();
    uint64_t before = base::AllocationCount();
    model::ChangeSet cs = tracker.Changes(w.entities, w.edges, kStart);
    allocated += base::AllocationCount() - before;
    benchmark::DoNotOptimize(cs);
  }
  report(state, allocated);
}
BENCHMARK(BM_ChangesFullWorld)->Unit(benchmark::kMillisecond);

// The same world as lists in order, at sizes from 5,000 to 160,000 entities
// (and as many edges): the merge walk reads the world and the record front
// to back, so its cost per entity should stay about the same at every size
// (items_per_second), where the maps' lookups grow slower as the world
// outgrows the caches.
module::World listWorld(int n) {
  module::World w;
  w.Entities.reserve(static_cast<size_t>(n));
  w.Edges.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) w.Entities.push_back(topicEntity(i));
  for (int i = 0; i < n; ++i) w.Edges.push_back(feedEdge(i, n));
  return w;
}

void BM_ChangesUnchangedLists(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  module::World w = listWorld(n);
  module::Tracker tracker;
  tracker.Changes(w, kStart);
  uint64_t allocated = 0;
  for (auto _ : state) {
    uint64_t before = base::AllocationCount();
    model::ChangeSet cs = tracker.Changes(w, kStart);
    allocated += base::AllocationCount() - before;
    if (!cs.Upserts.empty() || !cs.Edges.empty()) {
      state.SkipWithError("an unchanged world sent something");
      break;
    }
    benchmark::DoNotOptimize(cs);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["allocs_per_iter"] =
      static_cast<double>(allocated) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_ChangesUnchangedLists)->Unit(benchmark::kMillisecond)->RangeMultiplier(2)->Range(5000, 160000);

}  // namespace
