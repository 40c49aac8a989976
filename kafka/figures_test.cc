#include "kafka/figures.h"

#include <gtest/gtest.h>

#include "kafka/poll_fixture.h"

namespace kafka {
namespace {

TEST(DerivedFiguresTest, TopicHealthCountsEachPartitionOnce) {
  partitions parts{
      {0, {-1, {1, 2}, {1}}},    // offline, though also short of replicas
      {1, {1, {1, 2}, {1}}},     // under-replicated
      {2, {1, {1, 2}, {2, 1}}},  // healthy
      {3, {-5, {}, {}}},         // offline
  };
  EXPECT_EQ(topicHealth(parts), (health{2, 1}));
  EXPECT_EQ(topicHealth({}), (health{0, 0}));
}

TEST(DerivedFiguresTest, KeptSkipsUnknownAndInvertedOffsets) {
  partitions parts{
      {0, {1, {}, {}, 10, 25}},  // 15
      {1, {1, {}, {}, -1, 25}},  // unknown start
      {2, {1, {}, {}, 5, -1}},   // unknown end
      {3, {1, {}, {}, 30, 20}},  // end before start
      {4, {1, {}, {}, 0, 5}},    // 5
  };
  EXPECT_EQ(kept(parts), 20);
}

}  // namespace
}  // namespace kafka
