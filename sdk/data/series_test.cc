/*
 * Checks that a series reference works as a key in ordered and hashed maps, with equality, order
 * and hash agreeing.
 */
#include "sdk/data/series.h"

#include <map>
#include <unordered_map>

#include <gtest/gtest.h>

namespace data {
namespace {

TEST(SeriesRefTest, IsAMapKey) {
  SeriesRef lag{model::EntityRef("prod/kafka%2Ftopic/orders"), "kafka.lag"};
  SeriesRef rate{model::EntityRef("prod/kafka%2Ftopic/orders"), "kafka.rate"};
  SeriesRef other{model::EntityRef("prod/kafka%2Ftopic/payments"), "kafka.lag"};
  // The texts swapped between the fields are a different series.
  SeriesRef swapped{model::EntityRef("kafka.lag"), "prod/kafka%2Ftopic/orders"};

  std::map<SeriesRef, int> ordered;
  std::unordered_map<SeriesRef, int> hashed;
  int i = 0;
  // The second lag overwrites its first entry, 1, with 5, so five assignments leave four keys.
  for (const SeriesRef& r : {lag, rate, other, swapped, lag}) {
    ordered[r] = ++i;
    hashed[r] = i;
  }
  EXPECT_EQ(ordered.size(), 4u);
  EXPECT_EQ(hashed.size(), 4u);
  EXPECT_EQ(ordered[lag], 5);
  EXPECT_EQ(hashed[lag], 5);
  EXPECT_EQ(hashed[swapped], 4);
  EXPECT_LT(lag, rate);
  // The entity decides before the metric: orders sorts before payments although kafka.rate sorts
  // after kafka.lag.
  EXPECT_LT(rate, other);
}

}  // namespace
}  // namespace data
