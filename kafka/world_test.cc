/*
 * Checks how a cluster's state becomes a world of entities and edges. Polls written with the
 * polls() builder are folded into the fixture's state by apply, world() turns that state into a
 * world, and the tests look up records in it by reference or key and compare status, attributes
 * and traffic. Time is part of the input: at(n) is n seconds from a common zero, so a test that
 * needs rates, time lag or departed brokers applies older polls at negative times first and folds
 * the last one at 0. Options have to be configured before those polls. The later tests check the
 * order of the lists, on which lookups rest, and the memory of the attribute maps.
 */
#include "kafka/world.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kafka/entities.h"
#include "kafka/fold.h"
#include "kafka/poll_fixture.h"

namespace kafka {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// An attribute as a test reads it: its text form and its unit.
std::string attr(const model::Entity& e, const std::string& key) {
  // A missing key gives the text "absent", so a test can expect absence with the same EXPECT_EQ as
  // a value. An amount reads as "2 count" or "5 per_second"; a value without a unit, such as a
  // node ID or a flag, reads as its bare text, "2" or "false".
  auto it = e.Attrs.find(key);
  if (it == e.Attrs.end()) return "absent";
  std::string out = it->second.String();
  if (!it->second.Unit().empty()) out += " " + it->second.Unit().str();
  return out;
}

// Keeps the map's own iteration order. The tests match the result with ElementsAre, so they check
// that order too, and an expected list has to be written sorted by key.
std::vector<std::string> keys(const model::Entity& e) {
  std::vector<std::string> out;
  for (const auto& [k, v] : e.Attrs) out.push_back(k);
  return out;
}

// Adds building and lookup to the state fixture, whose state `s` lasts through a test: what
// earlier polls left in it is still there when a later world is built, which is how the tests get
// rates and brokers that left.
class WorldTest : public stateTest {
 protected:
  // Folds `p` into a connected state and builds its world.
  module::World build(const poll& p) {
    // Without this the cluster would come out as down, "not connected", whatever the poll says
    // about its partitions. Tests that call apply and world themselves have to set it too.
    s->connected = true;
    apply(p, at(0));
    return world(*s);
  }

  // A missing entity fails the test without stopping it, so the remaining checks still run,
  // against an empty entity. The result otherwise refers into `w`, which has to outlive it and
  // stay unchanged while it is in use.
  const model::Entity& entity(const module::World& w, const model::Kind& kind, const std::string& native) {
    // Static, so that the reference returned for a missing entity stays valid after the call.
    static const model::Entity none;
    const model::Entity* e = w.Find(ref(*s, kind, native));
    EXPECT_NE(e, nullptr) << kind << " " << native;
    return e == nullptr ? none : *e;
  }

  // The same contract as entity(): a missing edge is reported and an empty one returned, and a
  // found one lives in `w`.
  const model::Edge& edge(const module::World& w, const model::EdgeKey& key) {
    static const model::Edge none;
    const model::Edge* e = w.FindEdge(key);
    EXPECT_NE(e, nullptr) << key;
    return e == nullptr ? none : *e;
  }

  // Gives each edge as "from relation to" by native IDs, and on the way checks what holds for
  // every edge whatever its relation: weight 1 and the state's own source. Callers compare the
  // result unordered, since the order is checked here by InOrder.
  std::vector<std::string> edges(const module::World& w) {
    std::vector<std::string> out;
    EXPECT_TRUE(w.InOrder());
    for (const model::Edge& e : w.Edges) {
      EXPECT_EQ(e.Weight, 1);
      EXPECT_EQ(e.Source, s->src);
      out.push_back(fmt::format("{} {} {}", e.From.Native(), e.Rel, e.To.Native()));
    }
    return out;
  }
};

TEST_F(WorldTest, ClusterStatusFromPartitionHealth) {
  struct testCase {
    std::string name;
    partitions t1, t2;
    model::Status want;
  };
  // A partition is written as its leader, its replicas and its in-sync replicas, with -1 for no
  // leader. Both partitions here have two replicas and one in sync, so this topic counts 2
  // under-replicated. With the second partition of the first case's other topic that makes 3, and
  // the single offline one still decides the status and its text.
  const partitions under2 = {{0, {1, {1, 2}, {1}}}, {1, {2, {1, 2}, {2}}}};
  const std::vector<testCase> cases = {
      {"one offline beats three under-replicated",
       {{0, {-1, {1, 2}, {}}}, {1, {1, {1, 2}, {1}}}},
       under2,
       {model::StatusCrit, "1 partition without a leader"}},
      {"two under-replicated", under2, {{0, led(1, {1, 2})}}, {model::StatusWarn, "2 partitions under-replicated"}},
      {"two offline", {{0, {-1, {1}, {}}}}, {{0, {-1, {1}, {}}}}, {model::StatusCrit, "2 partitions without a leader"}},
      {"healthy", {{0, led(1, {1, 2})}}, {}, {model::StatusOK, ""}},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    configure(options{});
    module::World w = build(polls().cluster("c1", 1).broker(1).broker(2).topic("t1", c.t1).topic("t2", c.t2));
    EXPECT_EQ(entity(w, kClusterKind, "c1").Status, c.want);
  }
}

TEST_F(WorldTest, ClusterEntity) {
  options o;
  // Three topics against a limit of 2: "c" is skipped, so the cluster reports 2 topics and 1
  // skipped.
  o.MaxTopics = 2;
  configure(o);
  module::World w = build(polls()
                              .cluster("c1", 2)
                              .broker(1)
                              .broker(2)
                              .topic("a", {{0, {-1, {1}, {}}}})
                              .topic("b", {{0, {1, {1, 2}, {1}}}})
                              .topic("c")
                              .group("g", "Stable"));
  const model::Entity& c = entity(w, kClusterKind, "c1");
  // The slash inside the kind is escaped as %2F, which leaves the plain slashes to separate
  // source, kind and native ID.
  EXPECT_EQ(c.Ref.str(), "prod/kafka%2Fcluster/c1");
  EXPECT_EQ(c.Kind, kClusterKind);
  EXPECT_EQ(c.Name, "c1");
  EXPECT_EQ(c.Source, model::ModuleID("prod"));
  // Building a world sets no time on its entities.
  EXPECT_TRUE(c.Seen.IsZero());
  EXPECT_THAT(c.Tags, IsEmpty());
  EXPECT_EQ(attr(c, "brokers"), "2 count");
  EXPECT_EQ(attr(c, "topics"), "2 count");
  EXPECT_EQ(attr(c, "groups"), "1 count");
  // The leaderless partition of "a" counts here and the partition of "b" under under_replicated;
  // neither counts in both.
  EXPECT_EQ(attr(c, "offline_partitions"), "1 count");
  EXPECT_EQ(attr(c, "under_replicated"), "1 count");
  EXPECT_EQ(attr(c, "cluster_id"), "c1");
  EXPECT_EQ(attr(c, "controller"), "2");
  EXPECT_EQ(attr(c, "skipped"), "1 count");
}

TEST_F(WorldTest, ClusterWithoutIDControllerOrSkippedTopics) {
  // An empty ID and controller -1 stand for unknown. The cluster is then known by an address that
  // doesn't come from the poll: the next test finds the same one on a state that has read nothing.
  module::World w = build(polls().cluster("", -1).broker(1));
  const model::Entity& c = entity(w, kClusterKind, "k1:9092");
  EXPECT_EQ(c.Name, "k1:9092");
  // cluster_id, controller and skipped are left out when there is nothing to tell, while the
  // counts stay even at zero.
  EXPECT_THAT(keys(c), ElementsAre("brokers", "groups", "offline_partitions", "topics", "under_replicated"));
  EXPECT_EQ(c.Status, (model::Status{model::StatusOK, ""}));
}

TEST_F(WorldTest, NotConnectedClusterIsDownWhileTheRestKeepsItsStatus) {
  // A fresh state: nothing read yet.
  module::World fresh = world(*s);
  EXPECT_EQ(entity(fresh, kClusterKind, "k1:9092").Status, (model::Status{model::StatusDown, "not connected"}));
  EXPECT_EQ(fresh.Entities.size(), 1u);
  EXPECT_THAT(fresh.Edges, IsEmpty());

  // Each kind gets a status that would show if the lost connection touched it: a warning on the
  // topic, ok on the broker, and on the group a down status with a reason of its own.
  build(polls().cluster("c1", 1).broker(1, "k1").topic("t", {{0, {1, {1, 2}, {1}}}}).group("g", "Dead"));
  s->connected = false;  // the next read failed
  module::World w = world(*s);
  EXPECT_EQ(entity(w, kClusterKind, "c1").Status, (model::Status{model::StatusDown, "not connected"}));
  EXPECT_EQ(entity(w, kTopicKind, "t").Status, (model::Status{model::StatusWarn, "1 partition under-replicated"}));
  EXPECT_EQ(entity(w, kBrokerKind, "1").Status, (model::Status{model::StatusOK, ""}));
  EXPECT_EQ(entity(w, kGroupKind, "g").Status, (model::Status{model::StatusDown, "dead"}));
}

TEST_F(WorldTest, TopicEntity) {
  // An earlier reading, 10 s before the one built below, gives the topic a rate.
  apply(polls().topic("orders", {{0, ending(100)}}), at(-10));
  module::World w = build(polls().topic(
      "orders",
      {{0, {1, {1, 2, 3}, {1, 2, 3}, 0, 150}}, {1, {2, {2, 3, 1}, {2, 3}, 10, 60}}, {2, {-1, {3, 1}, {}, -1, -1}}}));
  const model::Entity& t = entity(w, kTopicKind, "orders");
  EXPECT_EQ(t.Ref.str(), "prod/kafka%2Ftopic/orders");
  EXPECT_EQ(t.Name, "orders");
  EXPECT_EQ(attr(t, "partitions"), "3 count");
  EXPECT_EQ(attr(t, "replication_factor"), "3");
  // The last two figures of a partition are its first and its end offset: 150 - 0 plus 60 - 10
  // make 200. Partition 2 has -1 for both and adds nothing.
  EXPECT_EQ(attr(t, "messages"), "200 count");
  // Partition 0 went from 100 to 150 in 10 s, so 5 a second. Partition 1 had no earlier reading,
  // and its offsets add nothing to the rate.
  EXPECT_EQ(attr(t, "messages_in"), "5 per_second");
  EXPECT_EQ(attr(t, "offline_partitions"), "1 count");
  // This is partition 1, with two of three replicas in sync. Partition 2 has none in sync but no
  // leader either, and counts as offline alone.
  EXPECT_EQ(attr(t, "under_replicated"), "1 count");
  EXPECT_EQ(t.Status, (model::Status{model::StatusCrit, "1 partition without a leader"}));
}

TEST_F(WorldTest, TopicWithoutPartitionsOrRate) {
  // A topic with no partitions still gets its figures, as zeros, and is ok rather than in alarm.
  module::World w = build(polls().topic("empty"));
  const model::Entity& t = entity(w, kTopicKind, "empty");
  EXPECT_EQ(attr(t, "partitions"), "0 count");
  EXPECT_EQ(attr(t, "replication_factor"), "0");
  EXPECT_EQ(attr(t, "messages_in"), "0 per_second");
  EXPECT_EQ(t.Status, (model::Status{model::StatusOK, ""}));
}

TEST_F(WorldTest, Brokers) {
  options o;
  // Broker 1 was last seen 10 s before the world is built, well within this minute, so it is kept
  // and shown as down.
  o.StaleAfter = base::kMinute;
  configure(o);
  apply(polls().cluster("c1", 2).broker(1, "k1", 9092, "r1").broker(2, "k2", 9093).broker(3), at(-10));
  // Broker 1 leaves; 7 is named only as a replica; 3 has no host.
  module::World w = build(polls()
                              .cluster("c1", 2)
                              .broker(2, "k2", 9093)
                              .broker(3)
                              .topic("t", {{0, led(2, {2, 7, 1})}, {1, led(2, {2, 3})}, {2, led(3, {3, 7})}}));
  const model::Entity& gone = entity(w, kBrokerKind, "1");
  EXPECT_EQ(gone.Name, "k1:9092");
  EXPECT_EQ(gone.Status, (model::Status{model::StatusDown, "left the cluster's metadata"}));
  // Host, port and rack come from the earlier poll, as the latest one no longer lists the broker.
  EXPECT_EQ(attr(gone, "host"), "k1");
  EXPECT_EQ(attr(gone, "port"), "9092");
  EXPECT_EQ(attr(gone, "rack"), "r1");
  EXPECT_EQ(attr(gone, "controller"), "false");
  // Partition 0 still names node 1 among its replicas {2, 7, 1}, so a broker that left can hold
  // replicas while leading nothing.
  EXPECT_EQ(attr(gone, "replicas"), "1 count");
  EXPECT_EQ(attr(gone, "leaders"), "0 count");

  const model::Entity& controller = entity(w, kBrokerKind, "2");
  EXPECT_EQ(controller.Name, "k2:9093");
  EXPECT_EQ(controller.Status, (model::Status{model::StatusOK, ""}));
  EXPECT_EQ(attr(controller, "node_id"), "2");
  EXPECT_EQ(attr(controller, "controller"), "true");
  // Node 2 leads partitions 0 and 1 and is a replica of the same two; partition 2 belongs to 3 and
  // 7.
  EXPECT_EQ(attr(controller, "leaders"), "2 count");
  EXPECT_EQ(attr(controller, "replicas"), "2 count");
  EXPECT_EQ(attr(controller, "rack"), "absent");

  const model::Entity& noHost = entity(w, kBrokerKind, "3");
  EXPECT_EQ(noHost.Name, "broker 3");
  // Without a host there is no host, port or rack attribute, and the name falls back to the node
  // ID. That alone doesn't change the status, which stays ok.
  EXPECT_THAT(keys(noHost), ElementsAre("controller", "leaders", "node_id", "replicas"));
  EXPECT_EQ(noHost.Status, (model::Status{model::StatusOK, ""}));

  const model::Entity& replicaOnly = entity(w, kBrokerKind, "7");
  EXPECT_EQ(replicaOnly.Name, "broker 7");
  // The reason differs from that of broker 1, which the metadata once listed; node 7 is known from
  // the replica lists of partitions 0 and 2 alone.
  EXPECT_EQ(replicaOnly.Status,
            (model::Status{model::StatusDown, "named as a replica, but not in the cluster's metadata"}));
  EXPECT_THAT(keys(replicaOnly), ElementsAre("controller", "leaders", "node_id", "replicas"));
  EXPECT_EQ(attr(replicaOnly, "replicas"), "2 count");
}

TEST_F(WorldTest, ForgottenBrokerHasNoEntity) {
  options o;
  o.StaleAfter = base::kMinute;
  configure(o);
  // 61 s before the build, one second past the limit of a minute. Broker 2 has the same old
  // reading but is listed again at 0, and so stays.
  apply(polls().broker(1).broker(2), at(-61));
  module::World w = build(polls().broker(2));
  // Calls Find directly, because entity() would report the missing broker as a failure.
  EXPECT_EQ(w.Find(ref(*s, kBrokerKind, "1")), nullptr);
  EXPECT_NE(w.Find(ref(*s, kBrokerKind, "2")), nullptr);
}

TEST(GroupStatusTest, FromStateAndLag) {
  struct testCase {
    std::string state;
    int64_t lag;
    model::Status want;
  };
  // Lag matters for a group without members and not for a stable one, even at 1000. State names
  // match by exact case, so "dead" falls through to ok like a state that isn't known.
  const std::vector<testCase> cases = {
      {"Dead", 5, {model::StatusDown, "dead"}},
      {"Empty", 42, {model::StatusWarn, "no members, 42 behind"}},
      {"Empty", 0, {model::StatusOK, ""}},
      {"PreparingRebalance", 0, {model::StatusWarn, "rebalancing"}},
      {"CompletingRebalance", 0, {model::StatusWarn, "rebalancing"}},
      {"Assigning", 3, {model::StatusWarn, "rebalancing"}},
      {"Reconciling", 0, {model::StatusWarn, "rebalancing"}},
      {"Stable", 1000, {model::StatusOK, ""}},
      {"Unknown", 0, {model::StatusOK, ""}},
      {"dead", 0, {model::StatusOK, ""}},
  };
  for (const testCase& c : cases) {
    EXPECT_EQ(groupStatus(c.state, c.lag), c.want) << c.state << " " << c.lag;
  }
}

TEST_F(WorldTest, GroupEntityAndItsEdges) {
  options o;
  // "hidden" is outside this filter, yet the group below commits to it.
  o.Topics = {"orders", "audit"};
  configure(o);
  apply(polls()
            .topic("orders", {{0, ending(0)}})
            .topic("audit", {{0, ending(-1)}})
            .topic("hidden", {{0, ending(0)}})
            .group("g", "Empty", {{"orders", {{0, 0}}}, {"hidden", {{0, 0}}}}),
        at(-10));
  module::World w =
      build(polls()
                .topic("orders", {{0, ending(142)}})
                .topic("audit", {{0, ending(-1)}})
                .topic("hidden", {{0, ending(500)}})
                .group("g", "Empty", {{"orders", {{0, 100}}}, {"audit", {{0, 3}}}, {"hidden", {{0, 50}}}}));
  const model::Entity& g = entity(w, kGroupKind, "g");
  EXPECT_EQ(g.Name, "g");
  EXPECT_EQ(attr(g, "state"), "Empty");
  EXPECT_EQ(attr(g, "members"), "0 count");
  EXPECT_EQ(attr(g, "coordinator"), "1");
  EXPECT_EQ(attr(g, "protocol"), "consumer");
  // 142 - 100 on "orders". "audit" has no known end (-1) and adds nothing, and neither do the 450
  // messages between commit and end on "hidden", which the filter leaves out.
  EXPECT_EQ(attr(g, "lag"), "42 count");
  EXPECT_EQ(g.Status, (model::Status{model::StatusWarn, "no members, 42 behind"}));

  // The key runs from the topic to the group, the way the messages flow. The commit moved from 0
  // to 100 in 10 s, hence a traffic of 10.
  const model::Edge& orders = edge(w, {ref(*s, kTopicKind, "orders"), g.Ref, model::Relation("talks_to")});
  EXPECT_EQ(attr(model::Entity{.Attrs = orders.Attrs}, "lag"), "42 count");
  EXPECT_EQ(orders.Traffic, (model::Traffic{10, model::TrafficMessages}));
  const model::Edge& audit = edge(w, {ref(*s, kTopicKind, "audit"), g.Ref, model::Relation("talks_to")});
  EXPECT_THAT(audit.Attrs, IsEmpty());  // lag unknown
  // The first commit on "audit" comes with this poll, so there is no earlier one to measure from,
  // and the traffic is 0 messages.
  EXPECT_EQ(audit.Traffic, (model::Traffic{0, model::TrafficMessages}));
  // No edge to the topic the filters leave out, though its reading counts in
  // the group's consumption.
  EXPECT_EQ(w.FindEdge({ref(*s, kTopicKind, "hidden"), g.Ref, model::Relation("talks_to")}), nullptr);
  // The commit went from 0 to 50 in 10 s. The rate is kept in the state even though no edge shows
  // it.
  EXPECT_EQ(s->consumed.at(groupTopic{"g", "hidden"}), 5);
}

TEST_F(WorldTest, TimeLagOnTheGroupAndItsEdges) {
  // "a" and "b" grow by 100 messages every 10 s; "c" stands still.
  auto cycle = [&](int i, commits committed) {
    return polls()
        .topic("a", {{0, ending(100 * i)}, {1, ending(100 * i)}})
        .topic("b", {{0, ending(1000 + 100 * i)}})
        .topic("c", {{0, ending(7)}})
        .group("g", "Stable", std::move(committed));
  };
  apply(cycle(0, {{"a", {{0, 0}}}, {"b", {{0, 0}}}, {"c", {{0, 7}}}}), at(-20));
  apply(cycle(1, {{"a", {{0, 0}}}, {"b", {{0, 0}}}, {"c", {{0, 7}}}}), at(-10));
  // "a": partition 0 at 150 was the end 5 s after -10, partition 1 caught
  // up; "b": 500 is older than every sample, 1,000 at 100 a second before
  // -20; "c": caught up.
  module::World w = build(cycle(2, {{"a", {{0, 150}, {1, 200}}}, {"b", {{0, 500}}}, {"c", {{0, 7}}}}));
  const model::Entity& g = entity(w, kGroupKind, "g");
  // The group shows the largest lag of its edges, and is marked as estimated because that one is.
  // "b" grows by 10 messages a second and 500 lies 500 below its oldest end, 1,000 at -20: 50 s
  // earlier still, so 70 s in all.
  EXPECT_EQ(attr(g, "lag_seconds"), "70 seconds");
  EXPECT_EQ(attr(g, "lag_seconds_estimated"), "true");

  // Wraps an edge's attributes in an entity, since attr() reads those of entities.
  auto edgeAttrs = [&](const std::string& topic) {
    return model::Entity{.Attrs = edge(w, {ref(*s, kTopicKind, topic), g.Ref, model::Relation("talks_to")}).Attrs};
  };
  // On an edge the slowest partition counts as well: 5 s for partition 0 and none for partition 1.
  // The offset 150 lies between two samples, so it isn't marked as estimated.
  EXPECT_EQ(attr(edgeAttrs("a"), "lag_seconds"), "5 seconds");
  EXPECT_EQ(attr(edgeAttrs("a"), "lag_seconds_estimated"), "absent");
  EXPECT_EQ(attr(edgeAttrs("b"), "lag_seconds"), "70 seconds");
  EXPECT_EQ(attr(edgeAttrs("b"), "lag_seconds_estimated"), "true");
  // A partition that is caught up has a known lag of zero, so the attribute is present rather than
  // left out.
  EXPECT_EQ(attr(edgeAttrs("c"), "lag_seconds"), "0 seconds");
}

TEST_F(WorldTest, GroupWithoutLagOrProtocol) {
  poll p = polls().group("g", "Empty");
  // Clears the protocol the builder fills in. An empty one gives no attribute.
  p.groups["g"].protocol = "";
  module::World w = build(p);
  const model::Entity& g = entity(w, kGroupKind, "g");
  EXPECT_THAT(keys(g), ElementsAre("coordinator", "members", "state"));
  // An empty group warns when it is behind; with no commits its lag is unknown, which counts as 0
  // here.
  EXPECT_EQ(g.Status, (model::Status{model::StatusOK, ""}));
}

TEST_F(WorldTest, GroupWithoutIDIsLeftOut) {
  module::World w = build(polls().cluster("c1", 1).topic("t", {{0, ending(5)}}).group("", "Stable", {{"t", {{0, 1}}}}));
  for (const model::Entity& e : w.Entities) EXPECT_NE(e.Kind, kGroupKind) << e.Ref;
  // Neither the cluster's edge to the group nor the topic's is left behind. Broker 1 is here
  // without a broker() call, as the leader of the topic's partition.
  EXPECT_THAT(edges(w), UnorderedElementsAre("c1 parent_of t", "t runs_on 1", "c1 parent_of 1"));
}

TEST_F(WorldTest, Edges) {
  module::World w = build(polls()
                              .cluster("c1", 1)
                              .broker(1)
                              .broker(2)
                              .topic("a", {{0, led(1, {1, 2})}, {1, led(1, {2, 1})}, {2, led(9, {9})}})
                              .topic("b", {{0, {-1, {2}, {}}}})
                              .group("g", "Stable", {{"a", {{0, 0}}}, {"gone", {{0, 0}}}}));
  // runs_on follows leaders and not replicas, with one edge for each leader: "a" has none to 2,
  // and "b", without a leader, has none at all. Node 9 isn't listed as a broker but gets an
  // entity, so the edge to it has both ends. The commit on "gone" gives no edge, as that topic has
  // no entity.
  EXPECT_THAT(edges(w),
              UnorderedElementsAre("c1 parent_of a", "c1 parent_of b", "c1 parent_of 1", "c1 parent_of 2",
                                   "c1 parent_of 9", "c1 parent_of g", "a runs_on 1", "a runs_on 9", "a talks_to g"));
  const model::Edge& runsOn =
      edge(w, {ref(*s, kTopicKind, "a"), ref(*s, kBrokerKind, "1"), model::Relation("runs_on")});
  // Node 1 leads partitions 0 and 1 of "a", which share the one edge.
  EXPECT_EQ(runsOn.Attrs.at("leaders"), model::Number(2).In(model::Unit("count")));
  EXPECT_FALSE(runsOn.Traffic.Known());
  // One cluster, two topics, three brokers (1, 2 and the unlisted 9) and one group.
  EXPECT_EQ(w.Entities.size(), 1u + 2u + 3u + 1u);
}

// Names that escaping moves ('/' and '%' sort before and after '.' and '0')
// and node IDs whose references sort apart from their numbers ("10" before
// "9") still give a world in order, with every record valid.
TEST_F(WorldTest, EveryRecordPassesTheModelChecksAndTheWorldIsInOrder) {
  module::World w = build(polls()
                              .cluster("c1", 1)
                              .broker(1, "k1")
                              .broker(9, "k9")
                              .broker(10, "k10")
                              .topic("a/b%c", {{0, led(1, {1, 4})}})
                              .topic("a.b", {{0, led(9, {9, 10})}, {1, led(10, {10, 9})}})
                              .topic("a0", {{0, led(10, {10})}})
                              .group("g/1", "Stable", {{"a/b%c", {{0, 0}}}, {"a.b", {{0, 0}}}})
                              .group("g%1", "Stable", {{"a.b", {{1, 0}}}})
                              .group("g.1", "Stable", {{"a0", {{0, 0}}}, {"a.b", {{0, 0}}}})
                              .group("g0", "Empty", {{"a.b", {{0, 0}}}}));
  EXPECT_TRUE(w.InOrder());
  // The brokers are 4 rather than the 3 listed, since "a/b%c" names node 4 as a replica.
  EXPECT_EQ(w.Entities.size(), 1u + 3u + 4u + 4u);
  // 11 parent edges, 4 runs_on, 6 talks_to.
  EXPECT_EQ(w.Edges.size(), 11u + 4u + 6u);
  for (const model::Entity& e : w.Entities) {
    base::Error err = e.Validate();
    EXPECT_TRUE(err.ok()) << e.Ref << ": " << err.Text();
  }
  for (const model::Edge& e : w.Edges) {
    base::Error err = e.Validate();
    EXPECT_TRUE(err.ok()) << e.Key() << ": " << err.Text();
  }
}

// A world's attribute maps are most of its heap blocks, and it is rebuilt
// on every poll: each map is one block of its own size, and an edge without
// attributes has none, rather than a block grown entry by entry or one sized
// for the kind with the most.
TEST_F(WorldTest, EachAttributeMapIsOneBlockOfItsSize) {
  module::World w = build(polls()
                              .cluster("c1", 1)
                              .broker(1, "k1")
                              .broker(2)
                              .topic("orders", {{0, led(1, {1, 2})}, {1, led(2, {2, 1})}})
                              .group("g", "Stable", {{"orders", {{0, 0}, {1, 0}}}}));
  // Stops here on an empty world, for which the loops below would pass without checking anything.
  ASSERT_FALSE(w.Entities.empty());
  for (const model::Entity& e : w.Entities) {
    EXPECT_FALSE(e.Attrs.empty()) << e.Ref;
    EXPECT_EQ(e.Attrs.capacity(), e.Attrs.size()) << e.Ref;
  }
  // This covers the edges without attributes too: their size is 0, so their capacity has to be 0.
  for (const model::Edge& e : w.Edges) EXPECT_EQ(e.Attrs.capacity(), e.Attrs.size()) << e.Key();
}

// Where names escape ('/' and '%') and node IDs sort apart from their
// numbers, the topics, groups and brokers stand elsewhere in their
// references' order than in their sources': the world is still in that
// order, the same as a sorted copy, and each edge still joins the entities
// it was found for, with its own figures.
TEST_F(WorldTest, EscapedNamesAndNodeIDsGiveTheWorldOfASortedCopy) {
  // Every commit leaves a different lag, from 1 to 6 apart from one of 10, so an edge joined to
  // the wrong group or topic would show in its text.
  module::World w =
      build(polls()
                .cluster("c1", 2)
                .broker(2, "k2")
                .broker(9, "k9")
                .broker(10, "k10")
                .topic("a/b%c", {{0, led(10, {10, 2}, 0, 100)}, {1, led(2, {2, 10}, 0, 100)}})
                .topic("a.b", {{0, led(2, {2}, 0, 100)}, {1, led(2, {2}, 0, 100)}, {2, led(10, {10}, 0, 100)}})
                .topic("a0", {{0, led(9, {9}, 0, 100)}})
                .group("g/1", "Stable", {{"a/b%c", {{0, 90}}}, {"a.b", {{0, 99}}}})
                .group("g%1", "Stable", {{"a.b", {{1, 98}}}})
                .group("g.1", "Stable", {{"a0", {{0, 97}}}, {"a.b", {{2, 96}}}})
                .group("g0", "Empty", {{"a.b", {{0, 95}}}}));

  std::vector<std::string> entities;
  for (const model::Entity& e : w.Entities) entities.push_back(e.Ref.Native());
  // Kinds come first: brokers, cluster, groups, topics. Within a kind the escaped text decides, so
  // "a/b%c", as "a%2Fb%25c", stands before "a.b", although '/' sorts after '.'. Likewise "g%251"
  // stands before "g%2F1".
  EXPECT_THAT(entities, ElementsAre("10", "2", "9", "c1", "g%1", "g/1", "g.1", "g0", "a/b%c", "a.b", "a0"));

  std::vector<std::string> edgeTexts;
  for (const model::Edge& e : w.Edges) {
    std::string text = fmt::format("{} {} {}", e.From.Native(), e.Rel, e.To.Native());
    for (const auto& [key, value] : e.Attrs) text += fmt::format(" {}={}", key, value.String());
    edgeTexts.push_back(text);
  }
  // Edges are sorted by their source first, then brokers come before groups and groups before
  // topics among the targets. The lag is 100 less the commit: 100 - 90 gives 10 for "g/1" on
  // "a/b%c".
  EXPECT_THAT(edgeTexts, ElementsAre("c1 parent_of 10", "c1 parent_of 2", "c1 parent_of 9", "c1 parent_of g%1",
                                     "c1 parent_of g/1", "c1 parent_of g.1", "c1 parent_of g0", "c1 parent_of a/b%c",
                                     "c1 parent_of a.b", "c1 parent_of a0",  //
                                     "a/b%c runs_on 10 leaders=1", "a/b%c runs_on 2 leaders=1",
                                     "a/b%c talks_to g/1 lag=10",  //
                                     "a.b runs_on 10 leaders=1", "a.b runs_on 2 leaders=2", "a.b talks_to g%1 lag=2",
                                     "a.b talks_to g/1 lag=1", "a.b talks_to g.1 lag=4", "a.b talks_to g0 lag=5",  //
                                     "a0 runs_on 9 leaders=1", "a0 talks_to g.1 lag=3"));

  module::World sorted = w;
  sorted.Order();
  // Asserted rather than expected, because the loops below index both lists by the same position.
  ASSERT_EQ(sorted.Entities.size(), w.Entities.size());
  ASSERT_EQ(sorted.Edges.size(), w.Edges.size());
  for (size_t i = 0; i < w.Entities.size(); ++i) EXPECT_EQ(w.Entities[i].Ref, sorted.Entities[i].Ref) << i;
  for (size_t i = 0; i < w.Edges.size(); ++i) EXPECT_EQ(w.Edges[i].Key(), sorted.Edges[i].Key()) << i;
}

// Worlds come out in order without a sort as the cluster grows, shrinks and
// changes, node 10 included ("10" before "2"), and with every identity once.
TEST_F(WorldTest, WorldsAreInOrderAsBuilt) {
  s->connected = true;
  const std::vector<poll> polls_ = {
      polls()
          .cluster("c1", 1)
          .broker(1, "k1")
          .broker(2, "k2")
          .broker(10, "k10")
          .topic("a", {{0, led(1, {1, 2})}, {1, led(2, {2, 1})}, {2, led(10, {10, 1})}})
          .topic("b", {{0, led(2, {2})}})
          .group("g1", "Stable", {{"a", {{0, 0}, {1, 0}}}, {"b", {{0, 0}}}}, 2)
          .group("g2", "Empty", {{"b", {{0, 0}}}}),
      // Fewer of everything, a group's state and a broker's host changed.
      polls()
          .cluster("c1", 2)
          .broker(2, "k2b")
          .topic("b", {{0, led(2, {2})}})
          .group("g2", "Stable", {{"b", {{0, 0}}}}, 1),
      // No cluster ID, more topics and groups than ever, a topic without
      // a leader.
      polls()
          .cluster("", -1)
          .broker(1)
          .broker(3)
          .topic("a", {{0, led(1, {1})}})
          .topic("c", {{0, {-1, {3}, {}}}})
          .topic("d", {{0, led(3, {3, 1})}})
          .group("g0", "Stable", {{"d", {{0, 0}}}})
          .group("g1", "PreparingRebalance", {{"a", {{0, 0}}}, {"d", {{0, 0}}}})
          .group("g3", "Dead"),
      polls(),
  };
  // Built as the module builds them too: into the lists of the world
  // before, which the tracker took the changed items of.
  module::World kept;
  module::Tracker tracker;
  for (size_t i = 0; i < polls_.size(); ++i) {
    apply(polls_[i], at(static_cast<int>(i)));
    module::World w = world(*s);
    EXPECT_TRUE(w.InOrder()) << "poll " << i;
    // Fills the lists that the tracker was given in the round before. Their items may have been
    // moved from, so this passes only if nothing of them survives into the new world.
    world(*s, kept);
    EXPECT_EQ(kept.Entities, w.Entities) << "poll " << i;
    EXPECT_EQ(kept.Edges, w.Edges) << "poll " << i;
    // Has to come after the comparisons, as it gives away the contents of `kept`.
    tracker.Changes(std::move(kept), at(static_cast<int>(i)));
  }
}

TEST(PluralTest, Words) {
  // The singular is for 1 alone; zero takes the plural.
  EXPECT_EQ(plural(1, "partition"), "1 partition");
  EXPECT_EQ(plural(0, "partition"), "0 partitions");
  EXPECT_EQ(plural(3, "partition"), "3 partitions");
}

// The progress of a group on the group and on each of its edges, once the
// window holds enough polls: "orders" keeps up, "audit" stands still.
TEST_F(WorldTest, ProgressOnTheGroupAndItsEdges) {
  s->connected = true;
  // "orders" is committed right up to its end every time. "audit" stays at 7 while its end grows
  // by 10 a cycle, from 50 to 140, so its lag keeps growing.
  auto cycle = [&](int i) {
    return polls()
        .topic("orders", {{0, ending(100 * i)}, {1, ending(100 * i)}})
        .topic("audit", {{0, ending(10 * i + 50)}})
        .group("g", "Stable", {{"orders", {{0, 100 * i}, {1, 100 * i}}}, {"audit", {{0, 7}}}}, 2);
  };
  // Nine polls, from 0 to 80 s, are one short of what a verdict needs; the tenth, at 90 s,
  // completes the window.
  for (int i = 0; i < 9; ++i) apply(cycle(i), at(10 * i));
  module::World w = world(*s);
  EXPECT_EQ(attr(entity(w, kGroupKind, "g"), "progress"), "absent") << "no verdict before the window is full";

  apply(cycle(9), at(90));
  w = world(*s);
  // Taken after `w` is assigned anew, since the reference points into its lists.
  const model::Entity& g = entity(w, kGroupKind, "g");
  // One stalled edge is enough for the group, although "orders" keeps up. The count is of
  // partitions: the one of "audit" out of three.
  EXPECT_EQ(attr(g, "progress"), "stalled");
  EXPECT_EQ(attr(g, "progress_partitions"), "1 count");
  auto onEdge = [&](const std::string& topic, const std::string& key) {
    return attr(model::Entity{.Attrs = edge(w, {ref(*s, kTopicKind, topic), g.Ref, model::Relation("talks_to")}).Attrs},
                key);
  };
  EXPECT_EQ(onEdge("orders", "progress"), "ok");
  EXPECT_EQ(onEdge("orders", "progress_partitions"), "0 count");
  EXPECT_EQ(onEdge("audit", "progress"), "stalled");
  EXPECT_EQ(onEdge("audit", "progress_partitions"), "1 count");
  // The group's own status stays what its state and lag make it.
  EXPECT_EQ(g.Status.Level, model::StatusOK);
}

}  // namespace
}  // namespace kafka
