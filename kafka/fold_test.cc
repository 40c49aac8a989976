/*
 * Feeds made-up polls through the fold at chosen times and checks what the state then holds:
 * rates, lags, carried group data, remembered brokers and recorded series. A test that needs
 * options sets them with configure() first, then applies its polls in order of time, because a
 * rate is the growth of offsets divided by the seconds since the earlier poll. A first poll has
 * nothing to compare with and gives rates of 0, so many expected series open with a 0. Current
 * figures are read from the state, and the history of a metric through values(). Later steps of a
 * test depend on the earlier ones, which set the offsets and ages they are measured against.
 */
#include "kafka/fold.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kafka/entities.h"
#include "kafka/figures.h"
#include "kafka/metrics.h"
#include "kafka/poll_fixture.h"
#include "sdk/data/point.h"

namespace kafka {
namespace {

using ::testing::Contains;
using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

class FoldTest : public stateTest {
 protected:
  // The values recorded for an entity and metric, oldest first.
  std::vector<double> values(const model::Kind& kind, const std::string& native, const std::string& metric) {
    // A series is keyed by the entity's reference and the metric together. One that does not exist
    // reads as an empty list, the same as one without points in the range; hasSeries() tells
    // whether it exists.
    auto it = s->series.find({ref(*s, kind, native), metric});
    if (it == s->series.end()) return {};
    std::vector<double> out;
    for (const data::Point& p : it->second->In({base::Time::FromUnixNanos(0), at(1e6)})) out.push_back(p.V);
    return out;
  }
  bool hasSeries(const model::Kind& kind, const std::string& native, const std::string& metric) {
    return s->series.count({ref(*s, kind, native), metric}) > 0;
  }
  // What groupLags gives for a kept group: its totals and the topics it has
  // a lag on.
  struct lags {
    lagSum messages;
    timeLag time;
    std::vector<std::string> topics;
  };
  // Takes the groupLags overload with a plain topicSeeker, while record() takes the one with
  // lagSeekers, so a test that checks this result beside the series exercises both. The group must
  // be in the kept poll, or at() throws.
  lags lagsOf(const std::string& group) {
    std::vector<topicLag> perTopic;
    lags out;
    topicSeeker held(s->last.topics);
    groupLags(*s, s->last.groups.at(group), held, &perTopic, &out.messages, &out.time);
    // The entries point at keys inside the group's committed offsets, which the next fold
    // replaces; copying the names lets the result outlive it.
    for (const topicLag& l : perTopic) out.topics.push_back(*l.topic);
    return out;
  }
};

TEST_F(FoldTest, MessageRateFromTheGrowthOfEndOffsets) {
  apply(polls().topic("orders", {{0, ending(1000)}, {1, ending(40)}}), at(0));
  // Partition 0 grows by 200 and partition 1 by 300: 500 messages in 10 seconds make 50 a second.
  // The cluster's figure is the sum over its topics, here just this one.
  apply(polls().topic("orders", {{0, ending(1200)}, {1, ending(340)}}), at(10));
  EXPECT_THAT(s->topicRate, ElementsAre(Pair("orders", DoubleEq(50))));
  EXPECT_THAT(values(kTopicKind, "orders", kMessagesIn), ElementsAre(0, 50));
  EXPECT_THAT(values(kClusterKind, "k1:9092", kMessagesIn), ElementsAre(0, 50));
}

TEST_F(FoldTest, PartitionsThatCannotBeComparedAddNothingToTheRate) {
  partitions before{{0, ending(100)}, {1, ending(100)}, {2, ending(100)}, {3, ending(-1)}, {4, ending(100)}};
  // 0 grows by 30; 1 shrank (recreated); 2 became unknown; 3 was unknown; 4
  // is gone and 5 is new.
  partitions after{{0, ending(130)}, {1, ending(10)}, {2, ending(-1)}, {3, ending(500)}, {5, ending(900)}};
  apply(polls().topic("t", before).topic("old"), at(0));
  // Of "t" partition 0 alone counts: 30 messages in 2 seconds are 15 a second. Partition 5 has no
  // earlier offset, so its 900 are not taken for growth. "new" gets a rate of 0 for the same
  // reason, and "old" loses its entry because the rewrite of the rates does not keep it.
  apply(polls().topic("t", after).topic("new", {{0, ending(50)}}), at(2));
  EXPECT_THAT(s->topicRate, UnorderedElementsAre(Pair("t", DoubleEq(15)), Pair("new", DoubleEq(0))));
}

TEST_F(FoldTest, ConsumptionFromTheGrowthOfCommittedOffsets) {
  options o;
  o.Topics = {"orders"};
  configure(o);
  poll before = polls()
                    .topic("orders", {{0, ending(100)}})
                    .topic("audit", {{0, ending(100)}})
                    .group("g", "Stable", {{"orders", {{0, 10}, {1, 50}}}, {"audit", {{0, 5}}}});
  // orders: partition 0 moves on by 40, partition 1 moves back; audit (left
  // out by the filters) moves on by 15. The new group counts from the next
  // poll on.
  poll after = polls()
                   .topic("orders", {{0, ending(100)}})
                   .topic("audit", {{0, ending(100)}})
                   .group("g", "Stable", {{"orders", {{0, 50}, {1, 20}, {2, 7}}}, {"audit", {{0, 20}}}})
                   .group("h", "Stable", {{"orders", {{0, 99}}}});
  apply(before, at(0));
  apply(after, at(5));
  // Over 5 seconds, 40 messages of "orders" give 8 and 15 of "audit" give 3. Partition 2 of
  // "orders" has no earlier commit and adds nothing.
  EXPECT_THAT(s->consumed, UnorderedElementsAre(Pair(groupTopic{"g", "orders"}, DoubleEq(8)),
                                                Pair(groupTopic{"g", "audit"}, DoubleEq(3)),
                                                Pair(groupTopic{"h", "orders"}, DoubleEq(0))));
  // The group's figure is 8 + 3 = 11: consumption is summed over the committed topics without
  // asking whether the filters kept them, unlike the lag.
  EXPECT_THAT(values(kGroupKind, "g", kConsumed), ElementsAre(0, 11));
  EXPECT_THAT(values(kGroupKind, "h", kConsumed), ElementsAre(0));
}

TEST_F(FoldTest, OffsetsThatCouldNotBeReadGiveNoFigureRatherThanZero) {
  apply(polls().topic("t", {{0, ending(100)}}).topic("u", {{0, ending(100)}}), at(0));
  // The listing failed for every partition of "u".
  apply(polls().topic("t", {{0, ending(200)}}).topic("u", {{0, partInfo{1, {1}, {1}, -1, -1}}}), at(10));
  // "u" drops out of the rates altogether, so its series gain no second point and the cluster's
  // sum is that of "t" alone: 100 messages in 10 seconds.
  EXPECT_THAT(s->topicRate, ElementsAre(Pair("t", DoubleEq(10))));
  EXPECT_THAT(values(kTopicKind, "u", kMessagesIn), ElementsAre(0));
  EXPECT_THAT(values(kTopicKind, "u", kMessages), ElementsAre(100));
  EXPECT_THAT(values(kClusterKind, "k1:9092", kMessagesIn), ElementsAre(0, 10));
  EXPECT_EQ(kept(partitions{{0, partInfo{1, {1}, {1}, -1, -1}}}), std::nullopt);
}

TEST_F(FoldTest, AFailedGroupListingRemovesNoGroup) {
  options o;
  o.StaleAfter = 60 * base::kSecond;
  configure(o);
  apply(polls().group("gone", "Stable", {}, 2).group("kept", "Stable", {}, 1).group("lost", "Empty", {}, 0), at(0));
  // A complete listing without "gone" removes it; a failed one does not.
  // The groups put back take their places on either side of those listed.
  apply(polls().group("kept", "Stable", {}, 1).listingFailed(), at(10));
  ASSERT_THAT(s->last.groups, ElementsAre(Key("gone"), Key("kept"), Key("lost")));
  EXPECT_EQ(s->last.groups.at("gone").state, "Stable");
  EXPECT_EQ(s->last.groups.at("gone").members, 2);
  EXPECT_EQ(s->last.groups.at("lost").state, "Empty");
  // Putting a group back must not look like a change: no event may be pending for the two that
  // were not listed.
  EXPECT_THAT(s->pending, IsEmpty());
  // Not listed for longer than stale_after: forgotten even so.
  apply(polls().group("kept", "Stable", {}, 1).listingFailed(), at(71));
  EXPECT_THAT(s->last.groups, ElementsAre(Key("kept")));
  // The failed listing at 72 still leaves "kept" in place; the complete but empty one at 73
  // removes it at once, though it was listed a second earlier. The stale_after grace covers failed
  // listings, not complete ones.
  apply(polls().group("kept", "Stable", {}, 1).listingFailed(), at(72));
  apply(polls(), at(73));
  EXPECT_THAT(s->last.groups, IsEmpty());
}

TEST_F(FoldTest, AGroupThatCouldNotBeReadKeepsWhatWasReadLately) {
  options o;
  o.StaleAfter = 60 * base::kSecond;
  configure(o);
  auto topic = [](int64_t end) { return polls().topic("orders", {{0, ending(end)}}); };
  apply(topic(100).group("g", "Stable", {{"orders", {{0, 40}}}}, 3), at(0));
  apply(topic(200).group("g", "Stable", {{"orders", {{0, 90}}}}, 3), at(10));
  ASSERT_THAT(s->consumed, ElementsAre(Pair(groupTopic{"g", "orders"}, DoubleEq(5))));

  // The coordinator moves: neither description nor offsets come back.
  apply(topic(300).group("g", "Stable", {}, 0).undescribed("g").unfetched("g"), at(20));
  // Good until the next apply(), which moves a new poll into s->last; the checks after that look
  // the group up again.
  const groupInfo& g = s->last.groups.at("g");
  EXPECT_EQ(g.members, 3);
  EXPECT_EQ(g.coordinator, 1);
  EXPECT_THAT(g.committed, ElementsAre(Pair("orders", ElementsAre(Pair(0, 90)))));
  EXPECT_THAT(s->consumed, ElementsAre(Pair(groupTopic{"g", "orders"}, DoubleEq(5))));
  // The carried commit of 90 is measured against the fresh end offset, so the lag goes on growing
  // while the group cannot be read: 300 - 90 = 210.
  EXPECT_THAT(values(kGroupKind, "g", kLag), ElementsAre(60, 110, 210));
  // The third point repeats the rate of 5 worked out from the last offsets read; a carried commit
  // compared with itself would have shown a false 0.
  EXPECT_THAT(values(kGroupKind, "g", kConsumed), ElementsAre(0, 5, 5));

  // Back: the rate spans the time since the offsets were last read.
  apply(topic(400).group("g", "Stable", {{"orders", {{0, 290}}}}, 2), at(30));
  // The commit moved from 90, read at 10, to 290 at 30: 200 messages in 20 seconds. Dividing by
  // the 10 seconds since the previous poll would double the rate.
  EXPECT_THAT(s->consumed, ElementsAre(Pair(groupTopic{"g", "orders"}, DoubleEq(10))));
  EXPECT_EQ(s->last.groups.at("g").members, 2);

  // Too long without a description: the members are unknown, not 0; no
  // rate without offsets.
  apply(topic(500).group("g", "Stable", {}, 0).undescribed("g").unfetched("g"), at(95));
  // The last good reading was at 30, 65 seconds ago and past the 60 of stale_after, so neither
  // members nor offsets are carried.
  EXPECT_EQ(s->last.groups.at("g").members, -1);
  EXPECT_THAT(s->last.groups.at("g").committed, IsEmpty());
  EXPECT_THAT(s->consumed, IsEmpty());
  EXPECT_THAT(values(kGroupKind, "g", kConsumed), ElementsAre(0, 5, 5, 10));
}

TEST_F(FoldTest, RatesStayWhenNoTimePassed) {
  apply(polls().topic("t", {{0, ending(0)}}), at(0));
  apply(polls().topic("t", {{0, ending(100)}}), at(10));
  // With 0 seconds since the previous poll the rates are left alone, which also avoids a division
  // by zero: 10 a second remains from the 100 messages of the first interval.
  apply(polls().topic("t", {{0, ending(900)}}), at(10));
  EXPECT_THAT(s->topicRate, ElementsAre(Pair("t", DoubleEq(10))));
}

TEST_F(FoldTest, Lag) {
  // The flag in `want` matters as much as the sum: {0, true} is a group that has caught up, {0,
  // false} one whose lag cannot be told.
  struct testCase {
    std::string name;
    commits committed;
    lagSum want;
  };
  // "t" has partitions 0 (end 100), 1 (end unknown) and 2 (end 30); "u" has
  // partition 0 with an unknown end; "filtered" is not watched.
  const std::vector<testCase> cases = {
      {"behind on two partitions", {{"t", {{0, 60}, {2, 10}}}}, {60, true}},
      {"caught up", {{"t", {{0, 100}}}}, {0, true}},
      {"committed past the end adds nothing", {{"t", {{0, 150}, {2, 10}}}}, {20, true}},
      {"only unknown ends", {{"t", {{1, 5}}}, {"u", {{0, 1}}}}, {0, false}},
      {"partitions the topic lacks", {{"t", {{7, 5}}}}, {0, false}},
      {"a topic the filters leave out", {{"filtered", {{0, 0}}}}, {0, false}},
      {"unknown topics do not hide known ones", {{"t", {{0, 99}}}, {"u", {{0, 1}}}, {"filtered", {{0, 0}}}}, {1, true}},
      {"nothing committed", {}, {0, false}},
  };
  options o;
  o.Topics = {"t", "u"};
  configure(o);
  // The first case, for one, is behind by 100 - 60 on partition 0 and 30 - 10 on partition 2, 60
  // in all. In the third, a commit 50 past the end counts as 0 and does not reduce the 20 of the
  // other partition.
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    apply(polls()
              .topic("t", {{0, ending(100)}, {1, ending(-1)}, {2, ending(30)}})
              .topic("u", {{0, ending(-1)}})
              .topic("filtered", {{0, ending(10)}})
              .group("g", "Stable", c.committed),
          at(0));
    lags got = lagsOf("g");
    EXPECT_EQ(got.messages, c.want);
    EXPECT_EQ(hasSeries(kGroupKind, "g", kLag), c.want.known);
    EXPECT_THAT(got.topics, Not(Contains("filtered")));
    // The next case starts from a new state: the cases share one group name and one time, and a
    // lag series left by this one would fail those that expect none.
    configure(o);
  }
}

TEST_F(FoldTest, LagSeriesSurvivesPollsWithoutALag) {
  poll known = polls().topic("t", {{0, ending(100)}}).group("g", "Stable", {{"t", {{0, 58}}}});
  poll unknown = polls().topic("t", {{0, ending(-1)}}).group("g", "Stable", {{"t", {{0, 58}}}});
  apply(known, at(0));
  // The end offset is unknown here, so the poll adds no lag point. The group is still recorded as
  // an entity, which keeps its series from being dropped, and consumption gets its point because
  // it needs no end offsets.
  apply(unknown, at(10));
  apply(known, at(20));
  EXPECT_THAT(values(kGroupKind, "g", kLag), ElementsAre(42, 42));
  EXPECT_THAT(values(kGroupKind, "g", kConsumed), ElementsAre(0, 0, 0));
}

TEST_F(FoldTest, LagTimeSeriesIsTheLargestOverThePartitions) {
  // 10 messages a second on partition 0; partition 1 gets nothing.
  auto cycle = [](int i, int64_t committed0) {
    return polls()
        .topic("t", {{0, ending(100 * i)}, {1, ending(3)}})
        .group("g", "Empty", {{"t", {{0, committed0}, {1, 3}}}});
  };
  // One sample: 50 cannot be placed yet, and the partition caught up does
  // not stand for the group.
  apply(cycle(1, 50), at(10));
  apply(cycle(2, 100), at(20));
  apply(cycle(3, 100), at(30));  // the group stopped at 100
  apply(cycle(4, 400), at(40));  // and caught up
  // Offset 100 was the end at 10, so the group is 10 seconds behind at 20 and 20 seconds behind at
  // 30; at 40 its commit equals the end. The poll at 10 gives no point, hence three values for
  // four polls.
  EXPECT_THAT(values(kGroupKind, "g", kLagTime), ElementsAre(10, 20, 0));
  EXPECT_EQ(lagsOf("g").time, (timeLag{0, true, false}));
}

TEST_F(FoldTest, LimitsKeepTheFirstWantedNamesAndCountTheRest) {
  options o;
  o.MaxTopics = 2;
  o.MaxGroups = 1;
  configure(o);
  poll p =
      polls().topic("c").topic("b").topic("__consumer_offsets").topic("a").group("y", "Stable").group("x", "Stable");
  apply(p, at(0));
  EXPECT_THAT(s->last.topics, ElementsAre(Key("a"), Key("b")));
  EXPECT_THAT(s->last.groups, ElementsAre(Key("x")));
  // The two are topic "c" and group "y", left out by their limits. The internal topic is not
  // wanted by default and does not count.
  EXPECT_EQ(s->skipped, 2);

  // The count describes the latest poll only.
  apply(polls().topic("a").group("x", "Stable"), at(10));
  EXPECT_EQ(s->skipped, 0);
}

TEST_F(FoldTest, FiltersAreNotCountedAsSkipped) {
  options o;
  o.Topics = {"keep.*"};
  o.Groups = {"app-.*"};
  // Lets internal topics in, so that "__x" is left out by the name pattern alone.
  o.Internal = true;
  o.MaxTopics = 1;
  configure(o);
  apply(
      polls().topic("keep1").topic("keep2").topic("other").topic("__x").group("app-1", "Stable").group("ops", "Stable"),
      at(0));
  EXPECT_THAT(s->last.topics, ElementsAre(Key("keep1")));
  EXPECT_THAT(s->last.groups, ElementsAre(Key("app-1")));
  // Just "keep2" is counted: it matches the pattern but exceeds the limit of one topic.
  EXPECT_EQ(s->skipped, 1);
}

TEST_F(FoldTest, BrokersAreRememberedUntilStaleAfter) {
  options o;
  o.StaleAfter = base::kMinute;
  configure(o);
  apply(polls().broker(1, "k1").broker(2, "k2"), at(0));
  apply(polls().broker(1, "k1"), at(30));
  ASSERT_EQ(s->brokers.count(2), 1u);
  // A broker absent from the poll keeps its info and the time it was last seen; only its live flag
  // changes.
  EXPECT_FALSE(s->brokers.at(2)->live);
  EXPECT_EQ(s->brokers.at(2)->seen, at(0));
  EXPECT_EQ(s->brokers.at(2)->info.host, "k2");
  EXPECT_TRUE(s->brokers.at(1)->live);
  EXPECT_EQ(s->brokers.at(1)->seen, at(30));

  apply(polls().broker(1, "k1"), at(60));  // exactly stale_after: still there
  EXPECT_EQ(s->brokers.count(2), 1u);
  // Broker 2 was last seen at 0, and the age must exceed the 60 seconds to forget it: 60 keeps it,
  // 60.5 does not.
  apply(polls().broker(1, "k1"), at(60.5));
  EXPECT_EQ(s->brokers.count(2), 0u);
  EXPECT_THAT(s->brokers, ElementsAre(Key(1)));
}

TEST_F(FoldTest, SeriesOfEveryEntityAndMetric) {
  poll p = polls()
               .cluster("c1", 1)
               .broker(1, "k1")
               .broker(2, "k2")
               .topic("t", {{0, {1, {1, 2}, {1, 2}, 10, 25}}, {1, {1, {1, 2}, {1}, -1, 7}}, {2, {-1, {2}, {}}}})
               .group("g", "Stable", {{"t", {{0, 20}}}});
  apply(p, at(0));
  EXPECT_THAT(values(kTopicKind, "t", kMessagesIn), ElementsAre(0));
  // Partition 0 alone has both offsets known: 25 - 10 = 15.
  EXPECT_THAT(values(kTopicKind, "t", kMessages), ElementsAre(15));
  // Partition 1 has a leader but one of its two replicas in sync. Partition 2 has no leader and
  // counts as offline, not as under-replicated too.
  EXPECT_THAT(values(kTopicKind, "t", kUnderReplicated), ElementsAre(1));
  EXPECT_THAT(values(kTopicKind, "t", kOfflinePartitions), ElementsAre(1));
  EXPECT_THAT(values(kBrokerKind, "1", kLeaders), ElementsAre(2));
  EXPECT_THAT(values(kBrokerKind, "2", kLeaders), ElementsAre(0));
  EXPECT_THAT(values(kGroupKind, "g", kLag), ElementsAre(5));
  EXPECT_THAT(values(kGroupKind, "g", kConsumed), ElementsAre(0));
  EXPECT_THAT(values(kClusterKind, "c1", kUnderReplicated), ElementsAre(1));
  EXPECT_THAT(values(kClusterKind, "c1", kOfflinePartitions), ElementsAre(1));
  EXPECT_THAT(values(kClusterKind, "c1", kMessagesIn), ElementsAre(0));
  // Four metrics for the topic, one for each of two brokers, lag and consumption for the group,
  // three for the cluster. The group has no lag time yet: a single sample of end offsets cannot
  // place a commit of 20 below the end of 25.
  EXPECT_EQ(s->series.size(), 4u + 2u + 2u + 3u);
  for (const auto& [key, ring] : s->series) EXPECT_EQ(ring->Cap(), kSeriesPoints) << key.Metric;
}

TEST_F(FoldTest, SeriesOfVanishedEntitiesArePruned) {
  apply(polls().broker(1).broker(2).topic("a").topic("b").group("g", "Stable"), at(0));
  EXPECT_TRUE(hasSeries(kTopicKind, "b", kMessages));
  EXPECT_TRUE(hasSeries(kClusterKind, "k1:9092", kMessagesIn));
  // The cluster reports an ID from now on, so its reference changes.
  apply(polls().cluster("c1", 1).broker(1).topic("a"), at(10));
  std::vector<std::string> left;
  for (const auto& [key, ring] : s->series) left.push_back(key.Entity.str() + " " + key.Metric);
  // Gone are broker 2, topic "b", group "g" and the cluster under its former reference "k1:9092";
  // the cluster's history starts anew under "c1".
  EXPECT_THAT(
      left, UnorderedElementsAre(
                "prod/kafka%2Ftopic/a kafka.messages_in", "prod/kafka%2Ftopic/a kafka.messages",
                "prod/kafka%2Ftopic/a kafka.under_replicated", "prod/kafka%2Ftopic/a kafka.offline_partitions",
                "prod/kafka%2Fbroker/1 kafka.leaders", "prod/kafka%2Fcluster/c1 kafka.messages_in",
                "prod/kafka%2Fcluster/c1 kafka.under_replicated", "prod/kafka%2Fcluster/c1 kafka.offline_partitions"));
  // The new cluster ID is not part of a topic's reference, so the series of "a" runs on with both
  // points.
  EXPECT_THAT(values(kTopicKind, "a", kMessages), ElementsAre(0, 0));
}

TEST_F(FoldTest, LastKeepsTheFullBrokerMapAndTheBoundedTopics) {
  options o;
  o.MaxTopics = 1;
  configure(o);
  apply(polls().cluster("c1", 3).broker(1).broker(3).topic("a").topic("b"), at(0));
  EXPECT_EQ(s->last.cluster, "c1");
  EXPECT_EQ(s->last.controller, 3);
  // The limit bounds topics, not brokers: both stay in the kept poll under a limit of 1.
  EXPECT_THAT(s->last.brokers, ElementsAre(Key(1), Key(3)));
  EXPECT_THAT(s->last.topics, ElementsAre(Key("a")));
  EXPECT_EQ(s->at, at(0));
}

}  // namespace
}  // namespace kafka
