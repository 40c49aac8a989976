/*
 * Checks the bounded history through its public calls: rings are filled in time order, pushed past
 * their capacity or fed stale points, then read back through windows. Most tests build a ring with
 * RingOf and compare what In returns, either as whole points or, through Times, as instants only.
 * Len, Cap and Total are checked beside it, because a ring that has wrapped still counts the
 * points it overwrote. The last test covers the conversion of a point's instant to a time.
 */
#include "sdk/data/ring.h"

#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace data {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The zero instant has this nanosecond count, so the smallest real instant is kMin + 1.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Every instant a ring can hold: an unset From and the largest To. (The
// largest instant itself is excluded, which no test relies on.)
TimeWindow AllTime() { return {base::Time(), base::Time::FromUnixNanos(std::numeric_limits<int64_t>::max())}; }

TimeWindow Nanos(int64_t from, int64_t to) { return {base::Time::FromUnixNanos(from), base::Time::FromUnixNanos(to)}; }

std::vector<int64_t> Times(const std::vector<Point>& points) {
  std::vector<int64_t> out;
  for (const Point& p : points) out.push_back(p.T);
  return out;
}

// Give the times in strictly ascending order, since Add drops the others. Each value is ten times
// its instant, so a point paired with the wrong value shows up: instant 4 must carry 40.
Ring RingOf(int capacity, std::vector<int64_t> times) {
  Ring r(capacity);
  for (int64_t t : times) r.Add({t, static_cast<double>(t) * 10});
  return r;
}

// With three slots, the first and fourth points share a slot, so storing instant 4 overwrites
// instant 1.
TEST(RingTest, FullRingWrapsAndKeepsTimeOrder) {
  Ring r = RingOf(3, {1, 2, 3, 4});
  EXPECT_EQ(r.Len(), 3);
  EXPECT_EQ(r.Cap(), 3);
  EXPECT_EQ(r.Total(), 4);
  EXPECT_THAT(r.In(AllTime()), ElementsAre(Point{2, 20}, Point{3, 30}, Point{4, 40}));

  // Many times around: still the newest three, oldest first.
  for (int64_t t = 5; t <= 100; ++t) r.Add({t, 0});
  EXPECT_THAT(Times(r.In(AllTime())), ElementsAre(98, 99, 100));
  EXPECT_EQ(r.Total(), 100);
}

TEST(RingTest, DropsDuplicateAndOutOfOrderPoints) {
  Ring r(4);
  r.Add({5, 1});
  r.Add({5, 2});  // same instant: the first value stays
  r.Add({4, 3});  // older than the newest
  EXPECT_EQ(r.Total(), 1);
  EXPECT_THAT(r.In(AllTime()), ElementsAre(Point{5, 1}));

  // An older point is dropped even when the slot it would take is free.
  r.Add({6, 4});
  r.Add({-1, 5});
  EXPECT_THAT(Times(r.In(AllTime())), ElementsAre(5, 6));
}

// The last case is the smallest real instant. Each instant needs its own ring, because -5 after 0
// would be dropped as out of order.
TEST(RingTest, FirstPointIsAcceptedWhateverItsTime) {
  // An empty ring's zeroed slots are not points: T = 0 and negative instants
  // are stored.
  for (int64_t t : {int64_t{0}, int64_t{-5}, kMin + 1}) {
    Ring r(2);
    r.Add({t, 1});
    EXPECT_EQ(r.Len(), 1) << t;
  }
}

// In the case across the wrap point, five points in three slots leave 4, 5, 3 in slot order, so In
// must start at the last slot and continue at the first to return 3, 4, 5.
TEST(RingTest, InSelectsTheWindow) {
  struct Case {
    const char* name;
    std::vector<int64_t> held;
    int capacity;
    TimeWindow window;
    std::vector<int64_t> want;
  } cases[] = {
      {"from included, to excluded", {1, 2, 3, 4}, 8, Nanos(2, 4), {2, 3}},
      {"same after wrapping", {1, 2, 3, 4, 5, 6}, 4, Nanos(4, 6), {4, 5}},
      {"run across the wrap point", {1, 2, 3, 4, 5}, 3, Nanos(3, 6), {3, 4, 5}},
      {"empty ring", {}, 4, AllTime(), {}},
      {"window before every point", {10, 20}, 4, Nanos(0, 10), {}},
      {"window after every point", {10, 20}, 4, Nanos(21, 30), {}},
      {"window between points", {10, 20}, 4, Nanos(11, 20), {}},
      {"unset To contains nothing", {1, 2}, 4, {base::Time::FromUnixNanos(0), base::Time()}, {}},
      {"unset From reaches the past", {-7, 1, 2}, 4, {base::Time(), base::Time::FromUnixNanos(2)}, {-7, 1}},
      {"both unset", {1}, 4, {}, {}},
      {"reversed window", {1, 2, 3}, 4, Nanos(3, 1), {}},
      {"empty window", {1, 2, 3}, 4, Nanos(2, 2), {}},
      {"overwritten points are gone", {1, 2, 3, 4}, 2, Nanos(0, 10), {3, 4}},
  };
  for (const Case& c : cases) {
    Ring r = RingOf(c.capacity, c.held);
    EXPECT_EQ(Times(r.In(c.window)), c.want) << c.name;
  }
}

// An empty result could still own memory, so the test looks at capacity() as well as the contents.
TEST(RingTest, InAllocatesNothingWhenNothingMatches) {
  Ring r = RingOf(4, {1, 2});
  std::vector<Point> none = r.In(Nanos(5, 9));
  EXPECT_THAT(none, IsEmpty());
  EXPECT_EQ(none.capacity(), 0u);
  EXPECT_EQ(r.In(Nanos(1, 3)).capacity(), 2u);
}

TEST(RingTest, CapacityBelowOneHoldsOnePoint) {
  for (int capacity : {0, -3}) {
    Ring r(capacity);
    r.Add({1, 1});
    r.Add({2, 2});
    EXPECT_EQ(r.Cap(), 1);
    EXPECT_THAT(r.In(AllTime()), ElementsAre(Point{2, 2}));
  }
}

TEST(RingTest, NewRingIsEmpty) {
  std::unique_ptr<Ring> r = NewRing(360);
  EXPECT_EQ(r->Cap(), 360);
  EXPECT_EQ(r->Len(), 0);
  EXPECT_EQ(r->Total(), 0);
}

TEST(PointTest, Time) {
  struct Case {
    int64_t t;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {1714564800'500000000, "2024-05-01T12:00:00.5Z"},
  };
  for (const Case& c : cases) {
    Point p{c.t, 0};
    EXPECT_FALSE(p.Time().IsZero()) << c.t;
    EXPECT_EQ(p.Time().RFC3339(), c.want);
  }
}

}  // namespace
}  // namespace data
