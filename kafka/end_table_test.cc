#include "kafka/end_table.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kafka/poll_fixture.h"

namespace kafka {
namespace {

class EndTableTest : public stateTest {
 protected:
  // Samples end offsets of "t" partition 0, read by a group, at the given
  // seconds.
  void see(const std::vector<std::pair<double, int64_t>>& ends) {
    for (const auto& [seconds, end] : ends) {
      // The commit is what makes sampleEnds keep a table for the topic; its value 0 plays no part,
      // since the offset under test goes to partitionLag.
      poll p = polls().topic("t", {{0, ending(end)}}).group("g", "Stable", {{"t", {{0, 0}}}});
      sampleEnds(h, p, at(seconds));
    }
  }
  timeLag lagOf(int64_t committed, double now) { return partitionLag(h, "t", 0, committed, at(now)); }

  endHistory h;
};

TEST_F(EndTableTest, PlacesTheCommittedOffsetAmongTheSamples) {
  struct testCase {
    std::string name;
    std::vector<std::pair<double, int64_t>> ends;
    int64_t committed;
    double now;
    timeLag want;
  };
  const std::vector<testCase> cases = {
      {"between two samples", {{0, 100}, {10, 200}, {20, 300}}, 150, 20, {15, true, false}},
      {"on a sample", {{0, 100}, {10, 200}, {20, 300}}, 200, 20, {10, true, false}},
      {"at the end is caught up", {{0, 100}, {10, 200}, {20, 300}}, 300, 25, {0, true, false}},
      {"past the end is caught up", {{0, 100}, {10, 200}}, 900, 10, {0, true, false}},
      {"no traffic since the commit is not the commit's age",
       {{0, 100}, {10, 100}, {600, 100}},
       100,
       600,
       {0, true, false}},
      // The end stood at 100 until 50 s, so the unread message came after.
      {"traffic after a quiet spell counts from the spell's end",
       {{0, 100}, {50, 100}, {60, 110}},
       100,
       60,
       {10, true, false}},
      {"older than every sample is extrapolated", {{0, 100}, {10, 200}, {20, 300}}, 50, 20, {25, true, true}},
      {"one sample cannot be extrapolated", {{0, 100}}, 50, 10, {}},
      {"one sample still tells caught up", {{0, 100}}, 100, 10, {0, true, false}},
      {"no growth cannot be extrapolated", {{0, 100}, {10, 100}}, 50, 10, {}},
      {"unknown ends are no samples", {{0, -1}, {10, -1}}, 50, 10, {}},
      {"unknown ends are passed over", {{0, 100}, {10, -1}, {20, 300}}, 200, 20, {10, true, false}},
      {"an unknown latest end leaves the samples before it",
       {{0, 100}, {10, 200}, {20, -1}},
       150,
       20,
       {15, true, false}},
      {"an unknown latest end is not caught up", {{0, 100}, {10, 200}, {20, -1}}, 200, 20, {0, true, false}},
      {"never negative", {{0, 100}, {10, 200}}, 150, 2, {0, true, false}},
      {"a topic that shrank forgets what came before",
       {{0, 1000}, {10, 2000}, {20, 10}, {30, 20}},
       15,
       30,
       {5, true, false}},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    h = endHistory{};
    see(c.ends);
    timeLag got = lagOf(c.committed, c.now);
    EXPECT_EQ(got.known, c.want.known);
    EXPECT_EQ(got.estimated, c.want.estimated);
    EXPECT_NEAR(got.seconds, c.want.seconds, 1e-6);
  }
}

TEST_F(EndTableTest, KeepsOnlyTheLatestSamples) {
  // One sample a second, 10 messages each: after the ring wrapped, offsets
  // of the last kEndSamples seconds are placed, older ones extrapolated.
  for (int i = 0; i < 3 * kEndSamples; ++i) see({{static_cast<double>(i), 10 * i}});
  const double now = 3 * kEndSamples - 1;
  // Offset 435 lies between 430 at 43 s and 440 at 44 s, so 43.5 s against a now of 47 s.
  timeLag recent = lagOf(10 * (3 * kEndSamples - 5) + 5, now);
  EXPECT_FALSE(recent.estimated);
  EXPECT_NEAR(recent.seconds, 3.5, 1e-6);
  // The oldest sample left is 320 at 32 s; at 10 messages a second, offset 0 falls at 0 s.
  timeLag old = lagOf(0, now);
  EXPECT_TRUE(old.estimated);
  EXPECT_NEAR(old.seconds, now, 1e-6);
}

TEST_F(EndTableTest, TablesFollowTheTopicsGroupsRead) {
  auto cycle = [&](commits committed, partitions parts, double seconds) {
    sampleEnds(h, polls().topic("t", parts).topic("u", {{0, ending(5)}}).group("g", "Stable", committed), at(seconds));
  };
  cycle({{"t", {{0, 0}}}, {"gone", {{0, 0}}}}, {{0, ending(100)}, {1, ending(10)}}, 0);
  EXPECT_EQ(h.topics.size(), 1u);  // "u" is read by no one, "gone" is not in the poll
  ASSERT_EQ(h.topics.count("t"), 1u);
  EXPECT_EQ(h.topics.at("t").ends.size(), 2u * kEndSamples);

  // Partition 1 went away and 2 came: 0 keeps its samples, 2 starts empty.
  cycle({{"t", {{0, 0}}}}, {{0, ending(200)}, {2, ending(7)}}, 10);
  EXPECT_EQ(partitionLag(h, "t", 0, 150, at(10)), (timeLag{5, true, false}));
  EXPECT_EQ(partitionLag(h, "t", 1, 0, at(10)), timeLag{});
  // Its single sample, 7, is past offset 3 and shows no rate, so the lag stays unknown.
  EXPECT_EQ(partitionLag(h, "t", 2, 3, at(10)), timeLag{});

  cycle({{"u", {{0, 0}}}}, {{0, ending(300)}}, 20);
  EXPECT_EQ(h.topics.count("t"), 0u);
  EXPECT_EQ(h.topics.count("u"), 1u);
  // The poll still holds "t", but no group committed on it, so its samples are gone.
  EXPECT_EQ(partitionLag(h, "t", 0, 150, at(20)), timeLag{});
}

// A partition keeps its own samples while others come before it and while
// another one's end goes back.
TEST_F(EndTableTest, EachPartitionKeepsItsOwnSamplesAsOthersComeAndGo) {
  auto cycle = [&](partitions parts, double seconds) {
    sampleEnds(h, polls().topic("t", parts).group("g", "Stable", {{"t", {{0, 0}, {1, 0}, {2, 0}}}}), at(seconds));
  };
  cycle({{0, ending(100)}, {2, ending(10)}}, 0);
  cycle({{0, ending(150)}, {2, ending(20)}}, 5);
  // Partition 1 comes between the two.
  cycle({{0, ending(200)}, {1, ending(50)}, {2, ending(30)}}, 10);
  EXPECT_EQ(partitionLag(h, "t", 0, 120, at(10)), (timeLag{8, true, false}));
  EXPECT_EQ(partitionLag(h, "t", 2, 14, at(10)), (timeLag{8, true, false}));
  EXPECT_EQ(partitionLag(h, "t", 2, 25, at(10)), (timeLag{2.5, true, false}));
  EXPECT_EQ(partitionLag(h, "t", 1, 50, at(10)), (timeLag{0, true, false}));
  EXPECT_EQ(partitionLag(h, "t", 1, 40, at(10)), timeLag{});  // one sample: no rate to go back by

  // Partition 2's end goes back: it forgets its samples, the others do not.
  cycle({{0, ending(300)}, {1, ending(60)}, {2, ending(5)}}, 20);
  EXPECT_EQ(partitionLag(h, "t", 2, 3, at(20)), timeLag{});
  EXPECT_EQ(partitionLag(h, "t", 0, 250, at(20)), (timeLag{5, true, false}));
  EXPECT_EQ(partitionLag(h, "t", 1, 55, at(20)), (timeLag{5, true, false}));
}

TEST(LaterTest, TheLargerKnownLagWins) {
  timeLag none, small{1, true, false}, big{9, true, false}, bigEstimated{9, true, true};
  EXPECT_EQ(later(none, small), small);
  EXPECT_EQ(later(small, none), small);
  EXPECT_EQ(later(small, big), big);
  EXPECT_EQ(later(big, small), big);
  EXPECT_EQ(later(big, bigEstimated), bigEstimated);
  EXPECT_EQ(later(none, none), none);
}

}  // namespace
}  // namespace kafka
