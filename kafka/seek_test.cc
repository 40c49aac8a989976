#include "kafka/seek.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kafka {
namespace {

// Each sequence of lookups must find what map::find finds: keys in order,
// keys skipped past the walk's few steps, keys going back, and keys before,
// between and after the entries.
TEST(SeekTest, FindsWhatFindFindsInAnyOrder) {
  std::map<int, int> m;
  for (int k = 10; k < 400; k += 10) m[k] = k;
  const std::vector<std::vector<int>> sequences{
      {10, 20, 30, 40, 50}, {5, 10, 15, 20, 395, 400, 1000},     {10, 300, 310, 20, 20, 25, 390, 0},
      {390, 380, 370, 10},  {150, 150, 151, 160, 245, 250, 320},
  };
  for (const std::vector<int>& keys : sequences) {
    seeker s(m);
    for (int key : keys) {
      auto want = m.find(key);
      auto got = s.find(key);
      EXPECT_EQ(got, want) << "key " << key;
    }
  }
  std::map<std::string, int> empty;
  seeker none(empty);
  EXPECT_EQ(none.find("a"), empty.end());
}

}  // namespace
}  // namespace kafka
