/*
 * Checks the JSON builders on hand-made values, then LiveWorld through its public calls. The
 * PageJson tests compare exact text, so key order and escaping are part of what they pin down. The
 * LiveWorld tests feed change sets with Apply and health with SetHealth or SetProblem, then read
 * the result through WorldJson, Entity and SceneFor. Order matters there, because freshness
 * depends on what was known when each change set came.
 */
#include "host/web/page_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/web/live_world.h"
#include "host/web/test_world.h"

namespace web {
namespace {

using ::testing::HasSubstr;

// The time is a fixed whole second, so expected JSON can spell it out. The id does not appear in
// that JSON.
model::Event event(const std::string& id, const std::string& kind, const model::Entity& about) {
  model::Event e;
  e.ID = id;
  e.Entity = about.Ref;
  e.At = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  e.Severity = model::SevWarn;
  e.Kind = kind;
  e.Message = kind + " happened";
  e.Source = model::ModuleID("local");
  return e;
}

TEST(PageJsonTest, WorldListsModulesWithTheirHealthAndEventsNewestFirst) {
  testing::World w;
  ModuleView up;
  up.name = "local";
  up.kind = "kafka";
  up.received = 3;
  up.answered = true;
  up.hasError = false;
  up.note = "2 groups skipped";
  ModuleView down;
  down.name = "other";
  down.kind = "kafka";
  // This module never answered, so the expected text has no "connected", "error" or "note" for it,
  // and being down alone makes it stale.
  down.down = true;
  down.problem = "its Run stream ended: status 14: Socket closed";
  // The events go in oldest first; the expected text lists isr-shrink before broker-lost.
  std::deque<model::Event> events = {event("1", "broker-lost", w.b2), event("2", "isr-shrink", w.orders)};
  EXPECT_EQ(
      WorldJson(7, {up, down}, events),
      R"({"version":7,"modules":[)"
      R"({"name":"local","kind":"kafka","received":3,"last":"","down":false,"problem":"","answered":true,)"
      R"("connected":true,"error":null,"note":"2 groups skipped","entities":0,"edges":0,)"
      R"("stale":false,"lastGood":"","trouble":"","restarts":[]},)"
      R"({"name":"other","kind":"kafka","received":0,"last":"","down":true,)"
      R"("problem":"its Run stream ended: status 14: Socket closed","answered":false,"entities":0,"edges":0,)"
      R"("stale":true,"lastGood":"","trouble":"the module is down: its Run stream ended: status 14: Socket closed",)"
      R"("restarts":[]}],)"
      R"("events":[)"
      R"({"at":"2023-11-14T22:13:20Z","severity":"warn","kind":"isr-shrink",)"
      R"("entity":"local/kafka%2Ftopic/orders","message":"isr-shrink happened","source":"local"},)"
      R"({"at":"2023-11-14T22:13:20Z","severity":"warn","kind":"broker-lost",)"
      R"("entity":"local/kafka%2Fbroker/2","message":"broker-lost happened","source":"local"}]})");
}

TEST(PageJsonTest, SecondsShowAsADuration) {
  // 133.4 seconds is two minutes and 13.4 seconds, shown as "2m13s" with the fraction dropped and
  // no unit after it.
  model::Entity g = testing::entity("kafka/group", "g", "g", model::StatusOK, "",
                                    {{"lag_seconds", model::Number(133.4).In(model::Unit("seconds"))}});
  EXPECT_THAT(EntityJson(g, {}), HasSubstr(R"("attrs":[{"key":"lag_seconds","value":"2m13s"}])"));
}

TEST(PageJsonTest, EntityHasItsAttributesWithUnitsAndItsEdges) {
  testing::World w;
  // No names are passed, so "peer" falls back to the reference. The traffic of 20 messages ends up
  // in the label.
  std::string json =
      EntityJson(w.orders, {testing::edge(w.orders, w.billing, "talks_to", {20, model::TrafficMessages})});
  EXPECT_EQ(json,
            R"({"ref":"local/kafka%2Ftopic/orders","kind":"kafka/topic","name":"orders","status":"warn",)"
            R"("reason":"1 partition under-replicated","source":"local","seen":"",)"
            R"("attrs":[{"key":"messages_in","value":"20.0 per_second"},{"key":"partitions","value":"3"}],)"
            R"("edges":[{"from":"local/kafka%2Ftopic/orders","to":"local/kafka%2Fgroup/billing","rel":"talks_to",)"
            R"("label":"talks_to 20 messages/s","peer":"local/kafka%2Fgroup/billing"}]})");
  // The names map is keyed by the reference's text, and a match replaces it in "peer".
  EXPECT_THAT(
      EntityJson(w.orders, {testing::edge(w.orders, w.billing, "talks_to")}, {{w.billing.Ref.str(), "billing"}}),
      HasSubstr(R"("peer":"billing")"));
}

TEST(PageJsonTest, ChartsCarryTheirSvg) {
  data::Series s;
  s.Ref = {model::EntityRef("local/kafka%2Ftopic/orders"), "kafka.messages"};
  s.Unit = model::Unit("count");
  s.Points = {{5, 1}, {6, 2}};
  std::string json = ChartsJson({s}, {base::Time::FromUnixNanos(0), base::Time::FromUnixNanos(10)});
  EXPECT_THAT(json, HasSubstr(R"("charts":[{"metric":"kafka.messages","unit":"count","points":2,"svg":"\u003csvg )"));
  EXPECT_EQ(ErrorJson("no \"x\""), R"({"error":"no \"x\""})");
}

TEST(LiveWorldTest, FollowsChangeSetsAndHealth) {
  testing::World w;
  LiveWorld live(testing::modules(), 2);
  uint64_t before = live.version();
  host::Received got;
  got.snapshot = true;
  got.changes = w.snapshot();
  // Three events against the limit of two given to the constructor push out the first one,
  // broker-lost.
  got.changes.Events = {event("1", "broker-lost", w.b2), event("2", "a", w.b1), event("3", "b", w.b1)};
  live.Apply(0, got, base::Time::FromUnixNanos(0));
  EXPECT_GT(live.version(), before);

  std::string world = live.WorldJson();
  EXPECT_THAT(world, HasSubstr(R"("entities":5,"edges":7)"));
  // Only the latest two events are kept.
  EXPECT_THAT(world, HasSubstr(R"("kind":"b")"));
  EXPECT_THAT(world, ::testing::Not(HasSubstr("broker-lost")));

  std::string json, kind;
  ASSERT_TRUE(live.Entity(w.b2.Ref.str(), &json, &kind));
  EXPECT_EQ(kind, "kafka/broker");
  EXPECT_THAT(json, HasSubstr(R"("status":"down","reason":"left the cluster's metadata")"));
  // Seen from the broker, the peer is the topic, shown by its display name, so LiveWorld passes
  // names to EntityJson.
  EXPECT_THAT(json, HasSubstr(R"("rel":"runs_on","label":"runs_on","peer":"orders")"));
  EXPECT_FALSE(live.Entity("local/kafka%2Fbroker/9", &json, &kind));

  modulev1::HealthResponse h;
  // An error is set but disconnected is not: the module still counts as connected, so the error
  // shows while "stale" stays false.
  h.set_error("reading the cluster's metadata: timed out");
  live.SetHealth(0, h);
  EXPECT_THAT(live.WorldJson(), HasSubstr(R"("error":"reading the cluster's metadata: timed out")"));
  // Connected: the world is as of this change set.
  EXPECT_THAT(live.WorldJson(), HasSubstr(R"("stale":false,"lastGood":"1970-01-01T00:00:00Z")"));

  live.SetProblem(0, true, "its Run stream ended: status 14: Socket closed");
  EXPECT_THAT(live.WorldJson(), HasSubstr(R"("down":true,"problem":"its Run stream ended: status 14: Socket closed")"));
  // Down: every entity is stale, as of the last good poll.
  Scene s = live.SceneFor("");
  // Without this check an empty scene would let the loop below pass without testing anything.
  ASSERT_FALSE(s.nodes.empty());
  for (const SceneNode& n : s.nodes) {
    EXPECT_TRUE(n.fresh.stale) << n.ref;
    EXPECT_EQ(n.fresh.asOf, base::Time::FromUnixNanos(0)) << n.ref;
  }
}

TEST(LiveWorldTest, StaleWhenDisconnectedOrTheClusterIsNot) {
  testing::World w;
  LiveWorld live(testing::modules());
  host::Received got;
  got.snapshot = true;
  got.changes = w.snapshot();
  base::Time good = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  live.Apply(0, got, good);
  // A default response means connected and without error, which gives the fresh starting point
  // checked next.
  live.SetHealth(0, modulev1::HealthResponse());
  EXPECT_FALSE(live.SceneFor("").nodes[0].fresh.stale);

  // The cluster entity says it is not connected.
  host::Received lost;
  model::Entity cluster = w.cluster;
  cluster.Status = {model::StatusDown, "not connected"};
  // Only the cluster entity is sent, and this set is not marked as a snapshot, unlike the first.
  lost.changes.Upserts = {cluster};
  // This set arrives a minute later but reports a lost cluster, so asOf must stay at the first
  // set's time.
  live.Apply(0, lost, good.Add(base::kMinute));
  modulev1::HealthResponse h;
  h.set_disconnected(true);
  h.set_error("all brokers are down");
  live.SetHealth(0, h);
  Scene s = live.SceneFor("");
  for (const SceneNode& n : s.nodes) {
    EXPECT_TRUE(n.fresh.stale) << n.ref;
    EXPECT_EQ(n.fresh.asOf, good) << n.ref;
  }
  // Both the module and its cluster are disconnected by now. Trouble tests the module first, so
  // its message wins and carries the error text.
  EXPECT_THAT(live.WorldJson(),
              HasSubstr(R"("trouble":"the module is not connected to its cluster: all brokers are down")"));
}

}  // namespace
}  // namespace web
