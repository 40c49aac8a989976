#include "kafka/figures.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

// Small IDs are counted in place and others apart; a walk gives them all
// back in one ascending order either way.
TEST(DerivedFiguresTest, NodeCountsKeepEveryIdInOrder) {
  nodeCounts counts;
  for (int32_t id : {3, 2147483647, 0, 3, -7, 4095, 4096, 1001, 4096, 3}) counts.add(id);
  std::vector<std::pair<int32_t, int64_t>> walked;
  counts.each([&](int32_t id, int64_t n) { walked.emplace_back(id, n); });
  const std::vector<std::pair<int32_t, int64_t>> want{{-7, 1},   {0, 1},    {3, 3},         {1001, 1},
                                                      {4095, 1}, {4096, 2}, {2147483647, 1}};
  EXPECT_EQ(walked, want);
  EXPECT_EQ(counts.of(3), 3);
  EXPECT_EQ(counts.of(4096), 2);
  EXPECT_EQ(counts.of(-7), 1);
  for (int32_t never : {1, 2, 4000, 5000, -1}) EXPECT_EQ(counts.of(never), 0) << never;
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
