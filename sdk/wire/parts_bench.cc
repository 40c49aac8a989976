// How fast a world of 100,000 entities turns into Run stream messages: the
// conversion of the change set and its split into parts.
#include <string>

#include <benchmark/benchmark.h>

#include "sdk/model/change_set.h"
#include "sdk/wire/encode.h"
#include "sdk/wire/parts.h"

namespace {

// Entities shaped like a Kafka module's topics: a few attributes of each
// value type, a status and the time they were seen.
model::ChangeSet world(int n) {
  model::ChangeSet cs;
  cs.Upserts.reserve(n);
  for (int i = 0; i < n; ++i) {
    model::Entity e;
    std::string name = "topic-" + std::to_string(i);
    e.Ref = model::EntityRef("prod/kafka%2Ftopic/" + name);
    e.Kind = model::Kind("kafka/topic");
    e.Name = name;
    e.Attrs = {{"partitions", model::Number(12).In(model::Unit("count"))},
               {"replication", model::Number(3)},
               {"messages_in", model::Number(i * 0.5).In(model::Unit("per_second"))},
               {"internal", model::Bool(false)},
               {"leaders", model::ListOf({model::Number(1), model::Number(2), model::Number(3)})},
               {"cluster", model::Text("c1")}};
    e.Status = {model::StatusOK, "all partitions in sync"};
    e.Source = model::ModuleID("prod");
    e.Seen = base::Time::FromUnixNanos(1714564800'000'000'000 + i);
    cs.Upserts.push_back(std::move(e));
  }
  return cs;
}

void BM_EncodeChangeSetAndParts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const model::ChangeSet cs = world(n);
  size_t parts = 0;
  for (auto _ : state) {
    std::vector<modulev1::RunResponse> out = wire::Parts(true, wire::EncodeChangeSet(&cs), wire::MaxPart);
    parts = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["parts"] = static_cast<double>(parts);
}
BENCHMARK(BM_EncodeChangeSetAndParts)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The split alone, over an already encoded change set.
void BM_Parts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const model::ChangeSet cs = world(n);
  const modulev1::ChangeSet encoded = wire::EncodeChangeSet(&cs);
  for (auto _ : state) {
    state.PauseTiming();
    modulev1::ChangeSet copy = encoded;
    state.ResumeTiming();
    std::vector<modulev1::RunResponse> out = wire::Parts(true, std::move(copy), wire::MaxPart);
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    out.clear();  // freeing the parts is not the split's cost
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Parts)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
