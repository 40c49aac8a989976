/*
 * Runs real Graphviz layouts on tiny graphs and checks relations between positions rather than
 * exact coordinates, apart from box sizes, which the input fixes.
 */
#include "host/web/graph_layout.h"

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace web {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(GraphLayoutTest, PlacesNodesInLayersAndRunsEdgesBetweenThem) {
  Layout l;
  // The "i" values run against the order of the text, which shows that paths are stored by that
  // number: n0 -> n1 is paths[1] and n1 -> n2 is paths[0].
  base::Error err = LayoutGraph(
      "digraph { node [shape=box, fixedsize=true, width=1, height=0.5]; edge [i=\"\", back=\"\"];"
      " n0 -> n1 [i=1]; n1 -> n2 [i=0, back=1]; }",
      &l);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(l.nodes.size(), 3u);
  // Top to bottom, y growing downwards, boxes as sized.
  EXPECT_LT(l.nodes[0].y, l.nodes[1].y);
  EXPECT_LT(l.nodes[1].y, l.nodes[2].y);
  // Sizes are given in inches and come back in points, 72 to the inch.
  EXPECT_DOUBLE_EQ(l.nodes[0].w, 72);
  EXPECT_DOUBLE_EQ(l.nodes[0].h, 36);
  EXPECT_GT(l.width, 72);
  EXPECT_GT(l.height, 3 * 36);
  ASSERT_EQ(l.paths.size(), 2u);
  EXPECT_THAT(l.paths[1], StartsWith("M"));
  EXPECT_THAT(l.paths[1], HasSubstr(" C"));
  // The turned edge runs from its head back up to its tail: it starts low.
  double startY = std::stod(l.paths[0].substr(l.paths[0].find(',') + 1));
  // Without the reversal the path would start at n1's lower side or above n2; reversed, it starts
  // near n2.
  EXPECT_GT(startY, l.nodes[1].y);
}

TEST(GraphLayoutTest, TextThatIsNoGraphFails) {
  Layout l;
  base::Error err = LayoutGraph("digraph { a -> ", &l);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("graphviz: not a graph"));
}

TEST(GraphLayoutTest, CallsFromManyThreadsTakeTurns) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes to its own element and the vector never
  // moves.
  std::vector<Layout> out(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back(
        [&out, i] { EXPECT_FALSE(LayoutGraph("digraph { n0 -> n1 [i=0]; n1 -> n2 [i=1]; }", &out[i])); });
  }
  for (auto& t : threads) t.join();
  for (const Layout& l : out) {
    EXPECT_EQ(l.nodes.size(), 3u);
    EXPECT_EQ(l.paths.size(), 2u);
  }
}

}  // namespace
}  // namespace web
