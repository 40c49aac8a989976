#include "host/web/graph_layout.h"

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/web/graph_dot.h"
#include "host/web/test_world.h"

namespace web {
namespace {

using ::testing::HasSubstr;

TEST(GraphLayoutTest, TheWorldBecomesSvgWithTheIdsAndClassesThePageUses) {
  testing::World world;
  host::WorldView view;
  view.Apply(true, world.snapshot());
  std::string svg;
  base::Error err = LayoutSvg(GraphDot({&view}), &svg);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_THAT(svg, HasSubstr("<svg"));
  EXPECT_THAT(svg, HasSubstr(R"(id="local/kafka%2Fbroker/2")"));
  EXPECT_THAT(svg, HasSubstr(R"(class="node entity status_down kind_kafka_broker")"));
  EXPECT_THAT(svg, HasSubstr(R"(id="local/kafka%2Ftopic/orders talks_to local/kafka%2Fgroup/billing")"));
  EXPECT_THAT(svg, HasSubstr(R"(class="edge link rel_talks_to")"));
  EXPECT_THAT(svg, HasSubstr("20 messages/s"));
}

TEST(GraphLayoutTest, TextThatIsNoGraphFails) {
  std::string svg;
  base::Error err = LayoutSvg("digraph { a -> ", &svg);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("graphviz: not a graph"));
  EXPECT_TRUE(svg.empty());
}

TEST(GraphLayoutTest, CallsFromManyThreadsTakeTurns) {
  std::vector<std::thread> threads;
  std::vector<std::string> out(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&out, i] { EXPECT_FALSE(LayoutSvg("digraph { a -> b; b -> c; }", &out[i])); });
  }
  for (auto& t : threads) t.join();
  for (const std::string& svg : out) EXPECT_THAT(svg, HasSubstr("<svg"));
}

}  // namespace
}  // namespace web
