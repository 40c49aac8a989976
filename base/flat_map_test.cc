/*
 * Checks base::FlatMap's ordering, lookups, erasing and equality with small fixed maps and one
 * randomized comparison. The randomized test applies the same operations to a std::map and takes
 * its answers as the expected ones. Each test builds its own maps, so none depends on another
 * having run.
 */
#include "base/flat_map.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(FlatMapTest, KeepsIdsInOrderWhateverOrderTheyComeIn) {
  FlatMap<int32_t, std::string> m;
  m[5] = "five";
  m[1] = "one";
  // 9 is above the last key, 5, and is appended; 3 below is not, so it goes in before 5 and moves
  // 5 and 9 up.
  m[9] = "nine";
  m[3] = "three";
  m[5] = "FIVE";  // an ID already there is not added again
  EXPECT_THAT(m, ElementsAre(Pair(1, "one"), Pair(3, "three"), Pair(5, "FIVE"), Pair(9, "nine")));

  // Of repeated IDs in a list the first counts, as in a std::map.
  FlatMap<int32_t, int> listed{{2, 20}, {0, 0}, {2, 21}};
  EXPECT_THAT(listed, ElementsAre(Pair(0, 0), Pair(2, 20)));
  EXPECT_FALSE(listed.emplace(2, 22).second);
  EXPECT_EQ(listed.at(2), 20);
}

TEST(FlatMapTest, LooksUpAndErasesAsAStdMap) {
  // Random IDs, with repeats and negatives, into both maps; every lookup of
  // every ID near them must agree, and so must the erasing of half of them.
  std::mt19937 random(7);
  // 200 draws from 81 possible IDs must repeat some, so try_emplace also meets keys already
  // present.
  std::uniform_int_distribution<int32_t> ids(-20, 60);
  FlatMap<int32_t, int64_t> m;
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
  // Runs five past each end of the drawn range, so lower_bound is also asked for keys below the
  // first entry and above the last.
  for (int32_t id = -25; id <= 65; ++id) {
    auto it = m.find(id);
    auto expected = want.find(id);
    // Must be an ASSERT: if only one map had the ID, the code below would dereference an end
    // iterator.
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
  FlatMap<std::string, int> m;
  m["orders"] = 1;
  m["audit"] = 2;
  auto [at, made] = m.try_emplace(std::string_view("payments"), 3);
  EXPECT_TRUE(made);
  EXPECT_EQ(at->first, "payments");
  EXPECT_THAT(m, ElementsAre(Pair("audit", 2), Pair("orders", 1), Pair("payments", 3)));
  EXPECT_EQ(m.find(std::string_view("orders"))->second, 1);
  // The search for "order" stops at "orders", the first key not below it; find must then reject
  // that entry as unequal.
  EXPECT_EQ(m.find(std::string_view("order")), m.end());
  EXPECT_EQ(m.count("payments"), 1u);

  // The end of the range is exclusive, so only "audit" goes.
  m.erase(m.begin(), m.find("orders"));
  EXPECT_THAT(m, ElementsAre(Pair("orders", 1), Pair("payments", 3)));
}

TEST(FlatMapTest, ComparesByContent) {
  FlatMap<int32_t, int> a{{1, 10}, {2, 20}};
  FlatMap<int32_t, int> b;
  b[2] = 20;
  // Goes in before 2, giving b the order a was built in.
  b[1] = 10;
  EXPECT_EQ(a, b);
  b[2] = 21;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace base
