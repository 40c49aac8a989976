// The page's work per refresh at 200, 2,000 and 20,000 topics (half as
// many groups, three brokers): what a browser's two-second refresh costs
// the host once the world changed.
//
//   BM_Refresh: a delta with new rates and one status (the structure
//     unchanged), then the answers a page asks for: the world's state, the
//     list (no search), the overview and a topic's neighbourhood, their
//     layouts taken from the cache.
//   BM_LayoutOverview, BM_LayoutNeighbourhood: the same graphs laid out
//     afresh, as when the structure changed (a topic or group came or
//     went): picking, DOT, Graphviz and the JSON.
//   BM_Search: the list for a search that matches one topic.
//
// Counters: bytes of JSON per refresh, nodes drawn.
#include <benchmark/benchmark.h>

#include "host/web/graph_layout.h"
#include "host/web/live_world.h"
#include "host/web/page_json.h"
#include "host/web/scene.h"
#include "host/web/site.h"
#include "host/web/test_world.h"

namespace web {
namespace {

struct bench {
  explicit bench(int topics) : live(testing::modules()), site(live, none()) {
    host::Received got;
    got.snapshot = true;
    got.changes = testing::LargeWorld(topics, topics / 2);
    live.Apply(0, got, base::Time::Now());
    live.SetHealth(0, modulev1::HealthResponse());
    char name[32];
    std::snprintf(name, sizeof name, "topic-%05d", topics / 3);
    focus = std::string("local/kafka%2Ftopic/") + name;
    topic = testing::entity("kafka/topic", name, name, model::StatusOK, "",
                            {{"messages_in", model::Number(1).In(model::Unit("per_second"))}});
  }
  static SeriesSource none() {
    return [](const model::EntityRef&, const std::string&, const data::TimeWindow&, std::vector<data::Series>*) {
      return Answer{};
    };
  }
  LiveWorld live;
  Site site;
  std::string focus;
  model::Entity topic;
};

void BM_Refresh(benchmark::State& state) {
  bench b(int(state.range(0)));
  size_t bytes = 0;
  double tick = 0;
  for (auto _ : state) {
    host::Received delta;
    b.topic.Attrs.insert_or_assign("messages_in", model::Number(++tick).In(model::Unit("per_second")));
    b.topic.Status = {int(tick) % 2 ? model::StatusWarn : model::StatusOK, ""};
    delta.changes.Upserts = {b.topic};
    b.live.Apply(0, delta, base::Time::Now());
    bytes = b.site.World().body.size();
    bytes += b.site.List("", "", "", "").body.size();
    bytes += b.site.Graph("").body.size();
    bytes += b.site.Graph(b.focus).body.size();
  }
  state.counters["json_bytes"] = double(bytes);
  state.counters["layouts"] = double(b.site.layouts());
}

void layoutAfresh(benchmark::State& state, bool neighbourhood) {
  bench b(int(state.range(0)));
  size_t nodes = 0, bytes = 0;
  for (auto _ : state) {
    Scene s = b.live.SceneFor(neighbourhood ? b.focus : "");
    Layout l;
    if (base::Error err = LayoutGraph(SceneDot(s), &l)) state.SkipWithError(err.Text().c_str());
    std::string json = SceneJson(s, l);
    nodes = s.nodes.size();
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["nodes"] = double(nodes);
  state.counters["json_bytes"] = double(bytes);
}

void BM_LayoutOverview(benchmark::State& state) { layoutAfresh(state, false); }
void BM_LayoutNeighbourhood(benchmark::State& state) { layoutAfresh(state, true); }

void BM_Search(benchmark::State& state) {
  bench b(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(b.site.List("topic-00042", "", "", ""));
}

BENCHMARK(BM_Refresh)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutOverview)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutNeighbourhood)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace web
