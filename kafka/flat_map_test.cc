#include "kafka/flat_map.h"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kafka {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(FlatMapTest, KeepsIdsInOrderWhateverOrderTheyComeIn) {
  flatMap<int32_t, std::string> m;
  m[5] = "five";
  m[1] = "one";
  m[9] = "nine";
  m[3] = "three";
  m[5] = "FIVE";  // an ID already there is not added again
  EXPECT_THAT(m, ElementsAre(Pair(1, "one"), Pair(3, "three"), Pair(5, "FIVE"), Pair(9, "nine")));

  // Of repeated IDs in a list the first counts, as in a std::map.
  flatMap<int32_t, int> listed{{2, 20}, {0, 0}, {2, 21}};
  EXPECT_THAT(listed, ElementsAre(Pair(0, 0), Pair(2, 20)));
  EXPECT_FALSE(listed.emplace(2, 22).second);
  EXPECT_EQ(listed.at(2), 20);
}

TEST(FlatMapTest, LooksUpAndErasesAsAStdMap) {
  // Random IDs, with repeats and negatives, into both maps; every lookup of
  // every ID near them must agree, and so must the erasing of half of them.
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> ids(-20, 60);
  flatMap<int32_t, int64_t> m;
  std::map<int32_t, int64_t> want;
  for (int i = 0; i < 200; ++i) {
    int32_t id = ids(random);
    bool made = m.try_emplace(id, i).second;
    EXPECT_EQ(made, want.try_emplace(id, i).second);
  }
  for (int i = 0; i < 40; ++i) {
    int32_t id = ids(random);
    EXPECT_EQ(m.erase(id), want.erase(id)) << id;
  }
  ASSERT_EQ(m.size(), want.size());
  EXPECT_TRUE(std::equal(m.begin(), m.end(), want.begin(), want.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
  for (int32_t id = -25; id <= 65; ++id) {
    auto it = m.find(id);
    auto expected = want.find(id);
    ASSERT_EQ(it == m.end(), expected == want.end()) << id;
    if (it != m.end()) {
      EXPECT_EQ(it->second, expected->second);
    }
    EXPECT_EQ(m.count(id), want.count(id));
    auto low = m.lower_bound(id);
    auto wantLow = want.lower_bound(id);
    ASSERT_EQ(low == m.end(), wantLow == want.end()) << id;
    if (low != m.end()) {
      EXPECT_EQ(low->first, wantLow->first);
    }
  }
  EXPECT_THROW(m.at(1000), std::out_of_range);
}

TEST(FlatMapTest, FindsTextKeysByAnyTextForm) {
  flatMap<std::string, int> m;
  m["orders"] = 1;
  m["audit"] = 2;
  auto [at, made] = m.try_emplace(std::string_view("payments"), 3);
  EXPECT_TRUE(made);
  EXPECT_EQ(at->first, "payments");
  EXPECT_THAT(m, ElementsAre(Pair("audit", 2), Pair("orders", 1), Pair("payments", 3)));
  EXPECT_EQ(m.find(std::string_view("orders"))->second, 1);
  EXPECT_EQ(m.find(std::string_view("order")), m.end());
  EXPECT_EQ(m.count("payments"), 1u);

  m.erase(m.begin(), m.find("orders"));
  EXPECT_THAT(m, ElementsAre(Pair("orders", 1), Pair("payments", 3)));
}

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

TEST(FlatMapTest, ComparesByContent) {
  flatMap<int32_t, int> a{{1, 10}, {2, 20}};
  flatMap<int32_t, int> b;
  b[2] = 20;
  b[1] = 10;
  EXPECT_EQ(a, b);
  b[2] = 21;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kafka
