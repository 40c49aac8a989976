/*
 * Checks ParseDuration through two tables: texts with the duration they must give, and texts with
 * the exact message that must refuse them. Both loops put the current text in a scoped trace, so a
 * failure points at its row. The rows cover signs, fractions, joined units and both ends of the
 * 64-bit range.
 */
#include "yaml/duration.h"

#include <limits>

#include <gtest/gtest.h>

namespace yaml {
namespace {

using base::kHour;
using base::kMicrosecond;
using base::kMillisecond;
using base::kMinute;
using base::kNanosecond;
using base::kSecond;

TEST(DurationTest, Parses) {
  struct Case {
    const char* text;
    base::Duration want;
  };
  // The last two rows are the ends of int64_t in nanoseconds, the negative one larger in magnitude
  // by one. The rows .5s and 1.s show that digits on one side of the point are enough.
  const Case cases[] = {
      {"0", base::Duration(0)},
      {"-0", base::Duration(0)},
      {"30s", 30 * kSecond},
      {"1m30s", 90 * kSecond},
      {"2h", 2 * kHour},
      {"1.5h", 90 * kMinute},
      {"500ms", 500 * kMillisecond},
      {"+5s", 5 * kSecond},
      {"-2h45m", -(2 * kHour + 45 * kMinute)},
      {".5s", 500 * kMillisecond},
      {"1.s", kSecond},
      {"3us", 3 * kMicrosecond},
      {"3\u00b5s", 3 * kMicrosecond},
      {"3\u03bcs", 3 * kMicrosecond},
      {"7ns", 7 * kNanosecond},
      {"1h1m1s1ms1us1ns", kHour + kMinute + kSecond + kMillisecond + kMicrosecond + kNanosecond},
      {"0.000000001s", kNanosecond},
      {"9223372036854775807ns", base::Duration(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", base::Duration(std::numeric_limits<int64_t>::min())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Duration got;
    base::Error err = ParseDuration(c.text, &got);
    ASSERT_TRUE(err.ok()) << err;
    EXPECT_EQ(got, c.want);
  }
}

TEST(DurationTest, Refuses) {
  struct Case {
    const char* text;
    const char* why;
  };
  // 3000000h fails when multiplied out, since 2562047 is the most whole hours that fit.
  // 9223372036854775808ns passes the digit loop and fails only at the end, for lack of a minus
  // sign. In "1 s" the space becomes part of the unit.
  const Case cases[] = {
      {"", "not a duration; write one such as 30s, 1m30s or 2h"},
      {"-", "not a duration; write one such as 30s, 1m30s or 2h"},
      {"s", "not a duration; write one such as 30s, 1m30s or 2h"},
      {".s", "not a duration; write one such as 30s, 1m30s or 2h"},
      {"30", "a duration needs a unit (ns, us, ms, s, m or h), such as 30s"},
      {"1m30", "a duration needs a unit (ns, us, ms, s, m or h), such as 30s"},
      {"10x", "unknown unit \"x\"; use ns, us, ms, s, m or h"},
      {"1 s", "unknown unit \" s\"; use ns, us, ms, s, m or h"},
      {"1d", "unknown unit \"d\"; use ns, us, ms, s, m or h"},
      {"9223372036854775808ns", "the duration is out of range"},
      {"3000000h", "the duration is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Duration got;
    EXPECT_EQ(ParseDuration(c.text, &got).Text(), c.why);
  }
}

}  // namespace
}  // namespace yaml
