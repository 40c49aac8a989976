/*
 * Holds AttrMap to the behaviour of std::map, which serves as the reference. A long random run
 * applies each operation to both containers and compares return values, the entries reached and,
 * after each step, the whole content through entries(), which turns either container into the same
 * list of texts. Shorter tests then fix by hand what the random run does not reach: construction
 * from a list, equality, and lookups by text that is not a std::string.
 */
#include "sdk/model/attr_map.h"

#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace model {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A map as std::map<std::string, Value> would hold it, in the same
// (ascending) order, with each value as its text.
std::vector<std::pair<std::string, std::string>> entries(const AttrMap& m) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : m) out.emplace_back(k, v.String());
  return out;
}
// The same form made from the reference map, so that the two vectors compare directly, order
// included.
std::vector<std::pair<std::string, std::string>> entries(const std::map<std::string, Value>& m) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : m) out.emplace_back(k, v.String());
  return out;
}

// Keys from few bytes, so that random operations hit present keys often:
// prefixes of each other, the empty key, a NUL byte and bytes above 0x7f,
// which std::string orders as unsigned.
std::string randomKey(std::mt19937& rng) {
  // The length is given because the literal holds a NUL: without it the string would end after
  // "ab".
  static const std::string kBytes = std::string("ab\0\x7f\x80\xff", 6);
  std::string key;
  // A key has 0 to 3 bytes out of 6, so there are 1 + 6 + 36 + 216 = 259 possible keys for 2000
  // steps, and about one key in four is empty.
  for (size_t n = rng() % 4; n > 0; --n) key.push_back(kBytes[rng() % kBytes.size()]);
  return key;
}

// Every way to add, replace, erase and look up, applied at random to an
// AttrMap and a std::map alike: both must answer and hold the same.
TEST(AttrMapTest, AgreesWithStdMapUnderRandomOperations) {
  // Fixed seeds make a failure repeatable: std::mt19937 yields the same numbers on every platform,
  // and the traces name the seed and step to look at.
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    AttrMap flat;
    std::map<std::string, Value> tree;
    for (int step = 0; step < 2000; ++step) {
      const std::string key = randomKey(rng);
      // Each step writes its own number, so a value wrongly kept or wrongly replaced shows up as
      // the number of another step.
      const Value value = Number(step);
      SCOPED_TRACE(step);
      switch (rng() % 9) {
        case 0: {
          auto [it, made] = flat.emplace(key, value);
          auto [want, wantMade] = tree.emplace(key, value);
          EXPECT_EQ(made, wantMade);
          EXPECT_EQ(it->first, key);
          EXPECT_EQ(it->second, want->second);  // an existing value is kept
          break;
        }
        case 1: {
          // try_emplace may take its argument only when it adds the key. The tree is given
          // `value`, since `moved` may be empty by then.
          Value moved = value;
          const bool made = flat.try_emplace(key, std::move(moved)).second;
          EXPECT_EQ(made, tree.try_emplace(key, value).second);
          EXPECT_EQ(moved.Type(), made ? TypeNone : TypeNumber) << "moved from only when made";
          break;
        }
        case 2: {
          EXPECT_EQ(flat.insert({key, value}).second, tree.insert({key, value}).second);
          break;
        }
        case 3: {
          // Unlike emplace, this replaces a present value: `made` is false then, yet the entry
          // must hold the new value either way.
          auto [it, made] = flat.insert_or_assign(key, value);
          EXPECT_EQ(made, tree.insert_or_assign(key, value).second);
          EXPECT_EQ(it->second, value);
          break;
        }
        case 4:
          flat[key] = value;
          tree[key] = value;
          break;
        case 5: EXPECT_EQ(flat.erase(key), tree.erase(key)); break;
        case 6: {
          auto it = flat.find(key);
          // An assertion rather than an expectation: if only the AttrMap had the key, the code
          // below would erase the tree's end iterator, which is undefined.
          ASSERT_EQ(it == flat.end(), tree.find(key) == tree.end());
          if (it != flat.end()) {
            // Erasing returns the entry after the removed one. The old iterator is invalid from
            // here on, so only the returned one is read.
            auto next = flat.erase(it);
            auto want = tree.erase(tree.find(key));
            EXPECT_EQ(next == flat.end(), want == tree.end());
            if (next != flat.end()) {
              EXPECT_EQ(next->first, want->first);
            }
          }
          break;
        }
        case 7: {
          // The first key not below the one asked for: among "a" and "b", "ab" leads to "b".
          auto it = flat.lower_bound(key);
          auto want = tree.lower_bound(key);
          ASSERT_EQ(it == flat.end(), want == tree.end());
          if (it != flat.end()) {
            EXPECT_EQ(it->first, want->first);
          }
          break;
        }
        default: {
          // The const reference selects the const overloads of the lookups, which the cases above
          // do not call.
          const AttrMap& view = flat;
          EXPECT_EQ(view.count(key), tree.count(key));
          EXPECT_EQ(view.contains(key), tree.contains(key));
          if (tree.contains(key)) {
            EXPECT_EQ(view.at(key), tree.at(key));
            EXPECT_EQ(view.find(key)->second, tree.at(key));
          } else {
            EXPECT_THROW(view.at(key), std::out_of_range);
            EXPECT_EQ(view.find(key), view.end());
          }
        }
      }
      // Comparing everything after each step stops the test at the operation that broke the map,
      // not at a later one that merely met the damage.
      ASSERT_EQ(flat.size(), tree.size());
      ASSERT_EQ(entries(flat), entries(tree));
    }
    // Reading backwards, as a reversed copy is built.
    AttrMap reversed;
    // Keys arrive in descending order, so each insert has to go in front of all earlier entries.
    for (auto it = flat.rbegin(); it != flat.rend(); ++it) reversed.insert(*it);
    EXPECT_EQ(reversed, flat);
  }
}

TEST(AttrMapTest, BuiltFromAListAsAStdMap) {
  // Unsorted, with "b" twice: the first value given, 1, must stay and 3 be dropped.
  const std::vector<std::pair<std::string, Value>> list = {
      {"b", Number(1)}, {"a", Number(2)}, {"b", Number(3)}, {"", Number(4)}, {"ab", Number(5)}};
  AttrMap flat{list[0], list[1], list[2], list[3], list[4]};
  std::map<std::string, Value> tree{list[0], list[1], list[2], list[3], list[4]};
  EXPECT_EQ(entries(flat), entries(tree));
  EXPECT_THAT(entries(flat), ElementsAre(Pair("", "4"), Pair("a", "2"), Pair("ab", "5"), Pair("b", "1")));
}

TEST(AttrMapTest, EqualWhenTheSameKeysHoldEqualValues) {
  const AttrMap base{{"lag", Number(5)}, {"state", Text("Stable")}, {"up", Bool(true)}};
  struct Case {
    std::string name;
    AttrMap other;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"the same entries given in another order",
       {{"up", Bool(true)}, {"lag", Number(5)}, {"state", Text("Stable")}},
       true},
      {"another value", {{"lag", Number(6)}, {"state", Text("Stable")}, {"up", Bool(true)}}, false},
      {"the same text of another type", {{"lag", Text("5")}, {"state", Text("Stable")}, {"up", Bool(true)}}, false},
      {"another key", {{"lags", Number(5)}, {"state", Text("Stable")}, {"up", Bool(true)}}, false},
      {"one more key", {{"lag", Number(5)}, {"state", Text("Stable")}, {"up", Bool(true)}, {"x", Value()}}, false},
      {"one key fewer", {{"lag", Number(5)}, {"state", Text("Stable")}}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared both ways because "one key fewer" is a prefix of base: a comparison that stops at
    // the end of one side would call the two equal in one direction.
    EXPECT_EQ(base == c.other, c.equal);
    EXPECT_EQ(c.other == base, c.equal);
  }
  // As with std::map, values compare by Value's ==, which a NaN fails.
  const AttrMap nan{{"rate", Number(std::nan(""))}};
  // Even an object compared with itself must differ here, so equality may not take a shortcut by
  // address.
  EXPECT_NE(nan, nan);
  EXPECT_EQ(AttrMap(), AttrMap());
}

TEST(AttrMapTest, LooksUpByAnyTextWithoutAString) {
  AttrMap m;
  m.emplace(std::string("a\0b", 3), Number(1));
  m.emplace("a", Number(2));
  m.emplace(std::string_view("lag_seconds"), Number(3));

  // A view into a longer text reads only its own bytes.
  const std::string text = "lag_seconds_estimated";
  // These are the first 11 bytes of the text. No NUL follows them, the next byte being '_', so a
  // lookup that ignored the view's length would read on.
  const std::string_view lagSeconds = std::string_view(text).substr(0, 11);
  EXPECT_EQ(m.at(lagSeconds), Number(3));
  EXPECT_FALSE(m.contains(std::string_view(text).substr(0, 4)));
  EXPECT_EQ(m.count(std::string_view(text)), 0u);
  // A NUL byte is part of a key, not its end.
  EXPECT_EQ(m.at(std::string_view("a\0b", 3)), Number(1));
  EXPECT_EQ(m.at("a"), Number(2));
  // "a" plus a NUL sorts between the keys "a" and "a\0b" and equals neither.
  EXPECT_EQ(m.find(std::string("a\0", 2)), m.end());
  EXPECT_EQ(m.erase(std::string_view("a\0b", 3)), 1u);
  EXPECT_THAT(entries(m), ElementsAre(Pair("a", "2"), Pair("lag_seconds", "3")));
}

}  // namespace
}  // namespace model
