#include "kafka/flat_map.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kafka {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(SortedRewriteTest, KeepsAddsAndDropsAsTheWalkSays) {
  // Random rounds over one map: each round's walk keeps some keys, adds
  // others and leaves the rest out; the map must then hold exactly the keys
  // of the walk, the kept ones with their values.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> roll(0, 3);
  flatMap<int32_t, std::string> m;
  std::map<int32_t, std::string> want;
  for (int round = 0; round < 50; ++round) {
    sortedRewrite<int32_t, std::string> w(m.entries());
    std::map<int32_t, std::string> next;
    for (int32_t key = 0; key < 40; ++key) {
      int what = roll(random);  // 0: leave out; 1-3: keep, or add when new
      if (what == 0) continue;
      std::string* v = w.keep(key);
      ASSERT_EQ(v != nullptr, want.count(key) == 1) << round << " " << key;
      if (v == nullptr) {
        v = &w.add(key);
        *v = std::to_string(round);
      }
      next[key] = *v;
    }
    w.finish();
    want = std::move(next);
    ASSERT_TRUE(std::equal(m.begin(), m.end(), want.begin(), want.end(), [](const auto& a, const auto& b) {
      return a.first == b.first && a.second == b.second;
    })) << round;
  }
}

TEST(SortedRewriteTest, KeepsARunAndDropsWhatComesBeforeIt) {
  flatMap<int32_t, std::string> m{{1, "a"}, {3, "b"}, {4, "c"}, {5, "d"}, {8, "e"}, {9, "f"}};
  sortedRewrite<int32_t, std::string> w(m.entries());
  w.dropBefore(3);
  w.keepWhile([](int32_t key) { return key < 6; });  // 3, 4 and 5
  w.add(7) = "new";
  ASSERT_NE(w.keep(9), nullptr);  // 8 is left out on the way
  w.finish();
  EXPECT_THAT(m, ElementsAre(Pair(3, "b"), Pair(4, "c"), Pair(5, "d"), Pair(7, "new"), Pair(9, "f")));
}

}  // namespace
}  // namespace kafka
