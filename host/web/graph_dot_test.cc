/*
 * Compares fragments of the DOT text made from a small shared world, and calls the label and
 * quoting helpers directly for odd input. Raw strings matter here: inside them \n is the two
 * characters that DOT reads, while in a plain string it is a real line break.
 */
#include "host/web/graph_dot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "host/web/test_world.h"

namespace web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets a fresh view already filled with the world's snapshot; tests that need other
// content build a view of their own.
class GraphDotTest : public ::testing::Test {
 protected:
  GraphDotTest() { view.Apply(true, world.snapshot()); }
  testing::World world;
  host::WorldView view;
};

TEST_F(GraphDotTest, NodesCarryTheirReferenceStatusAndKind) {
  std::string dot = GraphDot({&view});
  EXPECT_THAT(dot, HasSubstr(R"(id="local/kafka%2Fbroker/2", class="entity status_down kind_kafka_broker")"));
  EXPECT_THAT(dot, HasSubstr(R"(label="127.0.0.1:9093\nbroker\nleft the cluster's metadata")"));
  EXPECT_THAT(dot, HasSubstr(R"(class="entity status_warn kind_kafka_topic")"));
  // The colour is taken from ColoursOf, so a change of palette does not break this test.
  EXPECT_THAT(dot, HasSubstr("fillcolor=\"" + std::string(ColoursOf(model::StatusDown).fill) + "\""));
}

TEST_F(GraphDotTest, KindsSitInLayersAndWhatRunsOnSomethingIsDrawnBelowIt) {
  std::string dot = GraphDot({&view});
  // Nodes are numbered in reference order: broker 1, broker 2, cluster,
  // group, topic.
  EXPECT_THAT(dot, HasSubstr("{ rank=same; n0; n1; }"));  // the brokers
  // A row is written even for a layer with a single node.
  EXPECT_THAT(dot, HasSubstr("{ rank=same; n2; }"));      // the cluster
  // orders runs_on broker 1: laid out from the broker, drawn backwards.
  EXPECT_THAT(dot, HasSubstr(R"(n0 -> n4 [id="local/kafka%2Ftopic/orders runs_on local/kafka%2Fbroker/1")"));
  EXPECT_THAT(dot, HasSubstr("dir=back"));
  // Other relations keep their direction: the topic n4 comes before the group n3 that it talks to.
  EXPECT_THAT(dot, HasSubstr(R"(n4 -> n3 [id="local/kafka%2Ftopic/orders talks_to local/kafka%2Fgroup/billing")"));
}

TEST_F(GraphDotTest, EdgesAreLabelledWithRelationAndTraffic) {
  std::string dot = GraphDot({&view});
  EXPECT_THAT(dot, HasSubstr(R"(class="link rel_talks_to", label="talks_to\n20 messages/s")"));
  EXPECT_THAT(dot, HasSubstr(R"(class="link rel_parent_of", label="parent_of")"));
  // 2.25 lies exactly halfway between two decimals and is rounded to the even one, 2.2.
  EXPECT_EQ(EdgeLabel(testing::edge(world.orders, world.billing, "talks_to", {2.25, model::TrafficMessages})),
            "talks_to\n2.2 messages/s");
  // A whole number far beyond int64_t must take the decimal form instead of being cast.
  EXPECT_EQ(EdgeLabel(testing::edge(world.orders, world.billing, "talks_to", {1e300, model::TrafficBytes})),
            "talks_to\n" + fmt::format("{:.1f}", 1e300) + " bytes/s");
}

// The broker appears only as the end of an edge and never among the upserts, so the edge step has
// to create its node.
TEST_F(GraphDotTest, AnEdgeToAnEntityOutsideTheWorldShowsItsEndAsAnOutline) {
  host::WorldView partial;
  model::ChangeSet cs;
  cs.Upserts = {world.orders};
  cs.Edges = {testing::edge(world.orders, world.b1, "runs_on")};
  partial.Apply(true, cs);
  std::string dot = GraphDot({&partial});
  EXPECT_THAT(dot, HasSubstr(R"(id="local/kafka%2Fbroker/1", class="entity missing")"));
  EXPECT_THAT(dot, HasSubstr("(not in the world)"));
}

TEST_F(GraphDotTest, NamesAreQuotedForDot) {
  model::Entity odd = testing::entity("kafka/topic", "odd", "say \"hi\" \\ bye", model::StatusOK);
  host::WorldView w;
  model::ChangeSet cs;
  cs.Upserts = {odd};
  w.Apply(true, cs);
  // The name's own quotes and backslash are escaped, while the break before the kind becomes \n.
  EXPECT_THAT(GraphDot({&w}), HasSubstr(R"(label="say \"hi\" \\ bye\ntopic")"));
  EXPECT_EQ(DotQuote("a\nb"), R"("a\nb")");
  EXPECT_EQ(ClassWord("kafka/topic"), "kafka_topic");
  EXPECT_EQ(ClassWord("my-mod/a-b"), "my_mod_a_b");
}

// With no entities and no edges, just the header and the closing brace are written.
TEST_F(GraphDotTest, AnEmptyWorldIsAnEmptyGraph) {
  host::WorldView empty;
  std::string dot = GraphDot({&empty});
  EXPECT_THAT(dot, HasSubstr("digraph world {"));
  EXPECT_THAT(dot, Not(HasSubstr("->")));
}

}  // namespace
}  // namespace web
