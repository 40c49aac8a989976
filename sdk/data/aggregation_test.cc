/*
 * Checks the text of each named code and of two without a name: 6, just past the last, and 255,
 * the largest that fits.
 */
#include "sdk/data/aggregation.h"

#include <gtest/gtest.h>

namespace data {
namespace {

TEST(AggregationTest, Names) {
  struct Case {
    Aggregation a;
    const char* want;
  } cases[] = {
      {AggNone, "none"},
      {AggAvg, "avg"},
      {AggMax, "max"},
      {AggMin, "min"},
      {AggSum, "sum"},
      {AggP95, "p95"},
      {Aggregation(6), "Aggregation(6)"},
      {Aggregation(255), "Aggregation(255)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.a), c.want);
    EXPECT_EQ(fmt::format("{}", c.a), c.want);
  }
}

}  // namespace
}  // namespace data
