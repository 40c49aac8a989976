/*
 * Checks the half-open time range with tables of named cases: membership, length and alignment to
 * a step. The cases concentrate on unset ends, reversed windows, instants before 1970 and the
 * limits of int64, where plain arithmetic would overflow or round the wrong way. Windows are built
 * from nanosecond counts through At, while a default base::Time stands for an end that was not
 * given.
 */
#include "sdk/data/window.h"

#include <limits>

#include <gtest/gtest.h>

namespace data {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

base::Time At(int64_t ns) { return base::Time::FromUnixNanos(ns); }

// 2024-05-01T10:00:00Z in nanoseconds.
constexpr int64_t kTen = 1714557600'000000000;
constexpr int64_t kSec = 1'000000000;

// With both ends unset, kMin passes the From check but is not less than To, so even that instant
// stays outside.
TEST(TimeWindowTest, Contains) {
  struct Case {
    const char* name;
    TimeWindow w;
    int64_t t;
    bool want;
  } cases[] = {
      {"from is included", {At(2), At(4)}, 2, true},
      {"inside", {At(2), At(4)}, 3, true},
      {"to is excluded", {At(2), At(4)}, 4, false},
      {"before from", {At(2), At(4)}, 1, false},
      {"unset to contains nothing", {At(2), base::Time()}, 3, false},
      {"unset to, even at the smallest instant", {base::Time(), base::Time()}, kMin, false},
      {"unset from is open to the past", {base::Time(), At(4)}, -kSec * 1000000000, true},
      {"unset from still excludes to", {base::Time(), At(4)}, 4, false},
      {"epoch is a real instant", {At(0), At(1)}, 0, true},
      {"before 1970", {At(-10), At(-5)}, -7, true},
      {"reversed contains nothing", {At(4), At(2)}, 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.w.Contains(c.t), c.want) << c.name;
}

// From kMin + 1 to kMax is nearly twice what a duration can hold, so the result stops at kMax. An
// unset From counts as kMin, and 0 - kMin is already one too many.
TEST(TimeWindowTest, SpanIsClamped) {
  struct Case {
    const char* name;
    TimeWindow w;
    int64_t want;
  } cases[] = {
      {"plain", {At(kTen), At(kTen + 45 * kSec)}, 45 * kSec},
      {"reversed is negative", {At(10), At(4)}, -6},
      {"both unset", {}, 0},
      {"unset from", {base::Time(), At(0)}, kMax},
      {"unset to", {At(0), base::Time()}, kMin},
      {"whole range", {At(kMin + 1), At(kMax)}, kMax},
      {"whole range reversed", {At(kMax), At(kMin + 1)}, kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(c.w.Span().count(), c.want) << c.name;
}

// With a 15 s step, 10:00:07 falls to 10:00:00 and 10:00:52 rises to 10:01:00. Division truncates
// towards zero, so before 1970 it is From that needs the correction: -1 ns gives quotient 0, which
// must become -1 to reach -1 s. At the limits, rounding up from kMax - 5 stops at kMax, and
// rounding down from kMin + 1 stops at kMin, which is the zero instant.
TEST(TimeWindowTest, Align) {
  struct Case {
    const char* name;
    TimeWindow w;
    base::Duration step;
    TimeWindow want;
  } cases[] = {
      {"widens to whole steps",
       {At(kTen + 7 * kSec), At(kTen + 52 * kSec)},
       15 * base::kSecond,
       {At(kTen), At(kTen + 60 * kSec)}},
      {"aligned window is unchanged",
       {At(kTen), At(kTen + 60 * kSec)},
       15 * base::kSecond,
       {At(kTen), At(kTen + 60 * kSec)}},
      {"one nanosecond before 1970 rounds down", {At(-1), At(1)}, base::kSecond, {At(-kSec), At(kSec)}},
      {"To before 1970 rounds up towards 1970",
       {At(-3 * kSec), At(-kSec - 1)},
       base::kSecond,
       {At(-3 * kSec), At(-kSec)}},
      {"step 0 keeps the instants", {At(kTen + 7), At(kTen + 9)}, base::Duration(0), {At(kTen + 7), At(kTen + 9)}},
      {"negative step keeps the instants", {At(-7), At(9)}, -base::kSecond, {At(-7), At(9)}},
      {"unset ends stay unset", {}, base::kSecond, {}},
      {"only From given", {At(kTen + 7), base::Time()}, base::kMinute, {At(kTen), base::Time()}},
      {"only To given", {base::Time(), At(kTen + 7)}, base::kMinute, {base::Time(), At(kTen + base::kMinute.count())}},
      {"To near the end is clamped", {At(0), At(kMax - 5)}, base::kSecond, {At(0), At(kMax)}},
      {"From near the start reaches the zero instant", {At(kMin + 1), At(0)}, base::kHour, {base::Time(), At(0)}},
  };
  for (const Case& c : cases) {
    TimeWindow got = c.w.Align(c.step);
    // The ends are compared separately so that a failure shows which one was rounded wrongly, with
    // its readable time.
    EXPECT_EQ(got.From, c.want.From) << c.name << ": " << got.From.RFC3339();
    EXPECT_EQ(got.To, c.want.To) << c.name << ": " << got.To.RFC3339();
  }
}

// To sits exactly on the epoch, a multiple of every step, so it must stay there while From moves
// back to a whole second.
TEST(TimeWindowTest, AlignBefore1970PrintsInUTC) {
  TimeWindow w = TimeWindow{At(-1), At(0)}.Align(base::kSecond);
  EXPECT_EQ(w.From.RFC3339(), "1969-12-31T23:59:59Z");
  EXPECT_EQ(w.To.RFC3339(), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace data
