/*
 * Checks the sorted-array map against std::map, which serves as the model. One test applies the
 * same random operations to both and compares them after each step; the other walks through
 * lookups, insertion by operator[] and equality by hand. Both text overloads print pairs in
 * iteration order, so equal strings mean the same names, values and order.
 */
#include "sdk/model/attr_map.h"

#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace model {
namespace {

std::string text(const AttrMap& m) {
  std::string out;
  for (const auto& [k, v] : m) out += k + "=" + v.String() + " ";
  return out;
}

std::string text(const std::map<std::string, Value>& m) {
  std::string out;
  for (const auto& [k, v] : m) out += k + "=" + v.String() + " ";
  return out;
}

// Random operations on both, with names from a small set so that they meet:
// the flat map must answer as the map does after each.
TEST(AttrMapTest, AnswersAsAMapThroughRandomOperations) {
  // The fixed seed repeats the same sequence on every run, so a reported operation number can be
  // reproduced.
  std::mt19937 rng(5);
  AttrMap flat;
  std::map<std::string, Value> map;
  for (int i = 0; i < 5000; ++i) {
    std::string name = "a" + std::to_string(rng() % 12);
    Value v = Number(static_cast<double>(rng() % 100));
    switch (rng() % 6) {
      case 0: {
        auto [it, inserted] = flat.emplace(name, v);
        auto [mit, minserted] = map.emplace(name, v);
        ASSERT_EQ(inserted, minserted);
        ASSERT_EQ(it->second.String(), mit->second.String());
        break;
      }
      case 1:
        flat.insert_or_assign(name, v);
        map.insert_or_assign(name, v);
        break;
      case 2: ASSERT_EQ(flat.erase(name), map.erase(name)); break;
      case 3:
        flat[name] = v;
        map[name] = v;
        break;
      case 4: ASSERT_EQ(flat.count(name), map.count(name)); break;
      default:
        // Clearing happens in about one operation in 300 (1/6 times 1/50), which leaves the maps
        // time to fill between clears.
        if (rng() % 50 == 0) {
          flat.clear();
          map.clear();
        }
        break;
    }
    ASSERT_EQ(text(flat), text(map)) << "after operation " << i;
    ASSERT_EQ(flat.size(), map.size());
  }
}

TEST(AttrMapTest, ReadsLikeAMap) {
  AttrMap m{{"b", Number(2)}, {"a", Text("x")}, {"b", Number(3)}};
  EXPECT_EQ(text(m), "a=x b=2 ") << "names in order, a repeated name ignored";
  EXPECT_EQ(m.at("b").Num(), 2);
  EXPECT_THROW(m.at("c"), std::out_of_range);
  // This lookup must come before m["c"], which inserts the name.
  EXPECT_EQ(m.find("c"), m.end());
  EXPECT_TRUE(m["c"].Type() == TypeNone) << "operator[] inserts the zero value";
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.rbegin()->first, "c");

  AttrMap same{{"a", Text("x")}, {"b", Number(2)}, {"c", Value()}};
  EXPECT_TRUE(m == same);
  same.insert_or_assign("b", Number(4));
  EXPECT_FALSE(m == same);
  AttrMap nan{{"n", Number(NAN)}};
  // Comparing the map with itself must still compare the values: NaN is unequal to itself, so
  // there can be no shortcut by address.
  EXPECT_FALSE(nan == nan) << "values compare as values do";
}

}  // namespace
}  // namespace model
