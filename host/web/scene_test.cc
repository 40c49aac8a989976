#include "host/web/scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/web/graph_layout.h"
#include "host/web/json.h"
#include "host/web/page_json.h"
#include "host/web/test_world.h"

namespace web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> refs(const Scene& s) {
  std::vector<std::string> out;
  for (const SceneNode& n : s.nodes) out.push_back(n.ref);
  return out;
}

std::vector<std::string> edgeIds(const Scene& s) {
  std::vector<std::string> out;
  for (const SceneEdge& e : s.edges) out.push_back(s.nodes[e.from].ref + " " + e.rel + " " + s.nodes[e.to].ref);
  return out;
}

TEST(SceneTest, ASmallWorldIsDrawnWholeWithoutTheClustersParentOfClutter) {
  testing::World w;
  host::WorldView view;
  view.Apply(true, w.snapshot());
  Scene s = SelectScene({{&view, {}}}, "");
  EXPECT_EQ(s.mode, "world");
  EXPECT_EQ(s.nodes.size(), 5u);
  EXPECT_TRUE(s.hidden.empty());
  std::vector<std::string> ids = edgeIds(s);
  EXPECT_THAT(ids, ::testing::Contains(w.cluster.Ref.str() + " parent_of " + w.b1.Ref.str()));
  EXPECT_THAT(ids, ::testing::Contains(w.orders.Ref.str() + " talks_to " + w.billing.Ref.str()));
  // The layers say what the cluster's edges to its topics and groups would.
  EXPECT_THAT(ids, Not(::testing::Contains(w.cluster.Ref.str() + " parent_of " + w.orders.Ref.str())));
  for (const SceneEdge& e : s.edges) {
    if (e.rel == "talks_to") {
      EXPECT_EQ(e.label, "20 messages/s");
    }
  }
}

TEST(SceneTest, ALargeWorldIsAnOverviewThatCountsWhatItLeavesOut) {
  host::WorldView view;
  view.Apply(true, testing::LargeWorld(2000, 1000));
  Scene s = SelectScene({{&view, {}}}, "");
  EXPECT_EQ(s.mode, "overview");
  EXPECT_EQ(s.entities, 3004u);
  EXPECT_LE(s.nodes.size(), 1 + 3 + 60u);
  // The cluster and brokers, then what is not ok, the worst first.
  size_t drawn = 0, top = 0;
  for (const SceneNode& n : s.nodes) {
    drawn += n.layer >= 2;
    top += n.layer == 0 || n.layer == 1;
  }
  EXPECT_EQ(top, 4u);
  EXPECT_EQ(s.nodes[4].status, "crit");
  size_t hidden = 0, unhealthy = 0;
  for (const auto& [kind, h] : s.hidden) {
    hidden += h.count;
    unhealthy += h.unhealthy;
  }
  EXPECT_EQ(drawn + hidden, 3000u);
  // 21 topics are under-replicated and 5 groups are behind; all are drawn.
  EXPECT_EQ(drawn, 26u);
  EXPECT_EQ(unhealthy, 0u);
  for (const SceneNode& n : s.nodes) {
    if (n.layer >= 2) {
      EXPECT_NE(n.status, "ok") << n.ref;
    }
  }
}

TEST(SceneTest, TheNeighbourhoodOfATopicAGroupAndABroker) {
  host::WorldView view;
  view.Apply(true, testing::LargeWorld(2000, 1000));
  const std::string topic = "local/kafka%2Ftopic/topic-00042";
  Scene t = SelectScene({{&view, {}}}, topic);
  EXPECT_EQ(t.mode, "neighbourhood");
  EXPECT_TRUE(t.focusFound);
  EXPECT_TRUE(t.nodes[0].focus);
  EXPECT_EQ(t.nodes[0].detail, "in 42 messages/s");
  // Its two brokers, the cluster and the groups that read it (21 and 1021 % 1000).
  EXPECT_THAT(refs(t), ::testing::UnorderedElementsAre(topic, "local/kafka%2Fbroker/1", "local/kafka%2Fbroker/2",
                                                       "local/kafka%2Fcluster/big", "local/kafka%2Fgroup/group-00021"));
  for (const SceneEdge& e : t.edges) {
    if (e.rel == "talks_to") {
      EXPECT_EQ(e.label, "lag 0.5 (1s)\n21 messages/s");
    }
  }

  // A group: its topics and the brokers they run on.
  Scene g = SelectScene({{&view, {}}}, "local/kafka%2Fgroup/group-00007");
  EXPECT_EQ(g.nodes[0].status, "crit");
  EXPECT_EQ(g.nodes.size(), 1 + 2 + 3 + 1u);

  // A broker with 1,333 topics: 60 neighbours drawn (the cluster among
  // them), the rest counted.
  Scene b = SelectScene({{&view, {}}}, "local/kafka%2Fbroker/1");
  EXPECT_EQ(b.nodes.size(), 61u);
  ASSERT_EQ(b.hidden.count("kafka/topic"), 1u);
  EXPECT_EQ(b.hidden["kafka/topic"].count, 1333u - 59u);
  // The unhealthy ones first.
  EXPECT_EQ(b.nodes[1].status, "warn");

  // An unknown focus: the overview, saying the focus is not there.
  Scene none = SelectScene({{&view, {}}}, "local/kafka%2Ftopic/nope");
  EXPECT_FALSE(none.focusFound);
  EXPECT_EQ(none.mode, "overview");
}

TEST(SceneTest, TheDotTextHoldsNoNameAndDependsOnTheStructureAlone) {
  host::WorldView view;
  view.Apply(true, testing::HostileWorld());
  Scene s = SelectScene({{&view, {}}}, "");
  std::string dot = SceneDot(s);
  for (const std::string& name : testing::HostileNames()) {
    if (name.size() > 3) {
      EXPECT_THAT(dot, Not(HasSubstr(name))) << name;
    }
  }
  EXPECT_THAT(dot, Not(HasSubstr("&")));
  EXPECT_THAT(dot, Not(HasSubstr("<")));

  // Statuses and traffic change; the text does not.
  model::ChangeSet again = testing::HostileWorld();
  for (model::Entity& e : again.Upserts) e.Status = {model::StatusCrit, "changed"};
  for (model::Edge& e : again.Edges) e.Traffic.Rate = 99;
  host::WorldView changed;
  changed.Apply(true, again);
  EXPECT_EQ(SceneDot(SelectScene({{&changed, {}}}, "")), dot);
}

TEST(SceneTest, HostileNamesComeOutOfTheLayoutExactly) {
  host::WorldView view;
  view.Apply(true, testing::HostileWorld());
  Scene s = SelectScene({{&view, {true, base::Time::FromUnixNanos(1'700'000'000'000'000'000)}}}, "");
  Layout l;
  ASSERT_FALSE(LayoutGraph(SceneDot(s), &l));
  std::string json = SceneJson(s, l);
  for (const std::string& name : testing::HostileNames()) {
    EXPECT_THAT(json, HasSubstr("\"name\":" + Quote(name) + ",")) << name;
  }
  // `bill&#105;ng` and `billing` stay two entities.
  EXPECT_THAT(json, HasSubstr(R"("ref":"local/kafka%2Fgroup/bill\u0026#105;ng")"));
  EXPECT_THAT(json, HasSubstr(R"("ref":"local/kafka%2Fgroup/billing")"));
  // Every box has its place, wide enough for a shortened long name only.
  for (const Layout::Box& b : l.nodes) {
    EXPECT_GT(b.w, 0);
    EXPECT_LT(b.w, 260);
  }
  EXPECT_THAT(json, HasSubstr(R"("stale":true,"asOf":"2023-11-14T22:13:20Z")"));
}

}  // namespace
}  // namespace web
