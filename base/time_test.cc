/*
 * Checks the edges of Time: the unset instant against the epoch, formatting and truncation on both
 * sides of 1970, and differences of either sign.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(TimeTest, ZeroIsNotTheEpoch) {
  Time zero;
  Time epoch = Time::FromUnixNanos(0);
  EXPECT_TRUE(zero.IsZero());
  EXPECT_FALSE(epoch.IsZero());
  EXPECT_LT(zero, epoch);
  // About 31.7 years before the epoch: the unset instant orders below negative counts too.
  EXPECT_LT(zero, Time::FromUnixNanos(-1'000'000'000'000'000'000));
  EXPECT_TRUE(zero.Add(kHour).IsZero());
}

TEST(TimeTest, RFC3339) {
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1714564800'000000000, "2024-05-01T12:00:00Z"},
      {1714564800'500000000, "2024-05-01T12:00:00.5Z"},
      {1'000000001, "1970-01-01T00:00:01.000000001Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {-86400'000000000, "1969-12-31T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(Time::FromUnixNanos(c.ns).RFC3339(), c.want);
  EXPECT_EQ(Time().RFC3339(), "0001-01-01T00:00:00Z");
}

TEST(TimeTest, TruncateRoundsDownBefore1970) {
  // The remainder -1 is lifted to 999999999, so subtracting it lands on the second below and not
  // on 0.
  EXPECT_EQ(Time::FromUnixNanos(-1).Truncate(kSecond).UnixNanos(), -1'000000000);
  EXPECT_EQ(Time::FromUnixNanos(1'500000000).Truncate(kSecond).UnixNanos(), 1'000000000);
  // An exact multiple has remainder 0 and must not slip down another second.
  EXPECT_EQ(Time::FromUnixNanos(-1'000000000).Truncate(kSecond).UnixNanos(), -1'000000000);
}

TEST(TimeTest, SubAndAdd) {
  Time a = Time::FromUnixNanos(5'000000000);
  EXPECT_EQ(a.Add(2 * kSecond).Sub(a), 2 * kSecond);
  EXPECT_EQ(a.Sub(a.Add(kSecond)), -kSecond);
}

}  // namespace
}  // namespace base
