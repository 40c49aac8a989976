/*
 * Folds hand-built polls into a state, flushes it and checks the events that come out. `between`
 * does this for one pair of polls, and `summary` cuts the events down to the fields most tests
 * compare. The state holds the last poll, the queue and the numbering, so the order of `apply`,
 * `flush` and `configure` calls decides what a flush returns. Two plain tests check the broker
 * list helpers without a state, and the last test plays a progress story over many polls.
 */
#include "kafka/events.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kafka/fold.h"
#include "kafka/poll_fixture.h"

namespace kafka {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// What a test compares of an event: the rest follows from these.
struct raised {
  std::string kind;
  model::Severity severity;
  std::string message;

  friend bool operator==(const raised&, const raised&) = default;
  friend std::ostream& operator<<(std::ostream& os, const raised& r) {
    return os << r.kind << " " << model::String(r.severity) << " \"" << r.message << "\"";
  }
};

std::vector<raised> summary(const std::vector<model::Event>& events) {
  std::vector<raised> out;
  for (const model::Event& e : events) out.push_back({e.Kind, e.Severity, e.Message});
  return out;
}

class EventsTest : public stateTest {
 protected:
  // Folds `before` and then `after` ten seconds later, and flushes.
  std::vector<model::Event> between(const poll& before, const poll& after) {
    // Needs a state that has seen no poll: this fold then only sets the baseline. On a used state
    // it would be compared with an older poll, and any event from that would fail the empty flush
    // below.
    apply(before, at(0));
    EXPECT_THAT(flush(*s, at(1)), IsEmpty());
    apply(after, at(10));
    return flush(*s, at(11));
  }
};

TEST_F(EventsTest, FirstPollRaisesNothing) {
  // The poll has a partition without a leader, one with a replica out of sync and a group that is
  // rebalancing, yet with no earlier poll none of them is a change. The counter still at zero
  // shows that no event took a number.
  poll p = polls()
               .cluster("c1", 1)
               .broker(1, "k1")
               .topic("orders", {{0, {-1, {1, 2}, {}}}, {1, {1, {1, 2}, {1}}}})
               .group("g", "PreparingRebalance");
  apply(p, at(0));
  EXPECT_THAT(flush(*s, at(1)), IsEmpty());
  EXPECT_EQ(s->seq, 0);
}

TEST_F(EventsTest, PartitionTransitions) {
  struct testCase {
    std::string name;
    partInfo before, after;
    std::vector<raised> want;
  };
  // Each `partInfo` lists the leader, the replicas and the in-sync replicas; only the first and
  // the third are compared.
  const std::vector<testCase> cases = {
      {"leader lost, in-sync list emptied: offline alone",
       {1, {1, 2, 3}, {1, 2, 3}},
       {-1, {1, 2, 3}, {}},
       {{"offline", model::SevCritical, "orders/0 has no leader"}}},
      {"leader regained, in-sync list refilled: online alone",
       {-1, {1, 2, 3}, {}},
       {2, {1, 2, 3}, {2, 3}},
       {{"online", model::SevInfo, "orders/0 has a leader again, broker 2"}}},
      {"two replicas fall out",
       {1, {1, 2, 3}, {1, 2, 3}},
       {1, {1, 2, 3}, {1}},
       {{"isr-shrink", model::SevWarn, "orders/0: brokers 2, 3 fell out of sync"}}},
      {"one replica falls out",
       {1, {1, 2, 3}, {1, 2, 3}},
       {1, {1, 2, 3}, {1, 3}},
       {{"isr-shrink", model::SevWarn, "orders/0: broker 2 fell out of sync"}}},
      {"replicas back, in the new list's order",
       {1, {1, 2, 3}, {1}},
       {1, {1, 2, 3}, {1, 3, 2}},
       {{"isr-expand", model::SevInfo, "orders/0: brokers 3, 2 back in sync"}}},
      {"one out and another in",
       {1, {1, 2, 3}, {1, 2}},
       {1, {1, 2, 3}, {1, 3}},
       {{"isr-shrink", model::SevWarn, "orders/0: broker 2 fell out of sync"},
        {"isr-expand", model::SevInfo, "orders/0: broker 3 back in sync"}}},
      {"leader moves and the old one falls out",
       {1, {1, 2}, {1, 2}},
       {2, {1, 2}, {2}},
       {{"isr-shrink", model::SevWarn, "orders/0: broker 1 fell out of sync"},
        {"leader", model::SevInfo, "leaders of orders moved: partition 0 (1 \u2192 2)"}}},
      {"still without a leader, in-sync list changing", {-1, {1, 2}, {1}}, {-1, {1, 2}, {2}}, {}},
      {"nothing changed", {1, {1, 2}, {1, 2}}, {1, {1, 2}, {1, 2}}, {}},
      {"only the replica list changed", {1, {1, 2}, {1, 2}}, {1, {1, 2, 3}, {1, 2}}, {}},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the case a fresh state; otherwise its first poll would be compared with the last one
    // of the case before, and events from that would fail the empty flush in `between`.
    configure(options{});
    std::vector<model::Event> got =
        between(polls().topic("orders", {{0, c.before}}), polls().topic("orders", {{0, c.after}}));
    EXPECT_THAT(summary(got), ElementsAreArray(c.want));
  }
}

TEST_F(EventsTest, LeaderMovesOfOneTopicMakeOneEventAfterItsPartitionEvents) {
  // Partition 0 moves from broker 1 to 2 and partition 3 the other way, 1 loses an in-sync replica
  // and 12 stays as it is. The move of partition 0 is found first but reported last, because moves
  // are gathered until all partitions are done.
  poll before =
      polls().topic("orders", {{0, led(1, {1, 2})}, {1, led(1, {1, 2})}, {3, led(2, {1, 2})}, {12, led(2, {1, 2})}});
  poll after =
      polls().topic("orders", {{0, led(2, {1, 2})}, {1, {1, {1, 2}, {1}}}, {3, led(1, {1, 2})}, {12, led(2, {1, 2})}});
  EXPECT_THAT(summary(between(before, after)),
              ElementsAre(raised{"isr-shrink", model::SevWarn, "orders/1: broker 2 fell out of sync"},
                          raised{"leader", model::SevInfo,
                                 "leaders of orders moved: partition 0 (1 \u2192 2), 3 (2 \u2192 1)"}));
}

TEST_F(EventsTest, PartitionsInOnlyOnePollRaiseNothing) {
  poll before = polls().topic("orders", {{0, led(1, {1})}, {1, led(1, {1})}});
  poll after = polls().topic("orders", {{0, led(1, {1})}, {2, {-1, {1}, {}}}});
  EXPECT_THAT(between(before, after), IsEmpty());
}

TEST_F(EventsTest, TopicsCreatedAndDeletedWithoutPartitionEvents) {
  poll before = polls().topic("b", {{0, led(1, {1})}}).topic("d", {{0, led(1, {1})}});
  // Topic c starts without a leader and raises no "offline". It is also added before a, yet the
  // events come out by name.
  poll after = polls().topic("c", {{0, {-1, {1}, {}}}}).topic("a").topic("b", {{0, led(1, {1})}});
  EXPECT_THAT(summary(between(before, after)),
              ElementsAre(raised{"topic-created", model::SevInfo, "topic a was created"},
                          raised{"topic-created", model::SevInfo, "topic c was created"},
                          raised{"topic-deleted", model::SevInfo, "topic d was deleted"}));
}

TEST_F(EventsTest, BrokersComparedByNodeIDOnly) {
  poll before = polls().cluster("c1", 1).broker(1, "k1").broker(4, "k4").broker(10, "k10");
  // Broker 1 keeps its ID under a new address and the cluster's own ID changes, neither of which
  // is reported.
  poll after = polls().cluster("c2", 10).broker(1, "moved", 9093, "r2").broker(10, "k10").broker(5, "k5");
  EXPECT_THAT(summary(between(before, after)),
              ElementsAre(raised{"broker-lost", model::SevError, "broker 4 left the cluster's metadata"},
                          raised{"broker-joined", model::SevInfo, "broker 5 joined the cluster's metadata"}));
}

TEST_F(EventsTest, GroupStateChanges) {
  poll stable = polls().group("g", "Stable").group("gone", "Stable");
  // A vanished group and a new one are both silent, even though the new one starts as "Empty".
  poll rebalancing = polls().group("g", "PreparingRebalance").group("new", "Empty");
  EXPECT_THAT(summary(between(stable, rebalancing)),
              ElementsAre(raised{"group-state", model::SevWarn, "group g went from Stable to PreparingRebalance"}));
  apply(polls().group("g", "Stable"), at(20));
  EXPECT_THAT(summary(flush(*s, at(21))),
              ElementsAre(raised{"group-state", model::SevInfo, "group g went from PreparingRebalance to Stable"}));
}

TEST_F(EventsTest, OneComparisonComesOutInItsFixedOrder) {
  // The polls are built out of order, with group y before x and broker 9 before 3; the numbers in
  // the IDs show the order in which the events were raised.
  poll before =
      polls().broker(2).broker(7).topic("b", {{0, led(1, {1})}}).topic("z").group("y", "Stable").group("x", "Stable");
  poll after =
      polls().broker(9).broker(3).topic("b", {{0, {-1, {1}, {}}}}).topic("a").group("y", "Dead").group("x", "Empty");
  std::vector<model::Event> got = between(before, after);
  std::vector<std::string> ids;
  for (const model::Event& e : got) ids.push_back(e.ID);
  EXPECT_THAT(ids, ElementsAre("topic-created/1", "offline/2", "topic-deleted/3", "broker-lost/4", "broker-lost/5",
                               "broker-joined/6", "broker-joined/7", "group-state/8", "group-state/9"));
  EXPECT_EQ(got[0].Entity.str(), "prod/kafka%2Ftopic/a");
  EXPECT_EQ(got[3].Entity.str(), "prod/kafka%2Fbroker/2");
  EXPECT_EQ(got[7].Entity.str(), "prod/kafka%2Fgroup/x");
}

TEST_F(EventsTest, EventRecordIsFilledIn) {
  // A name with a slash: it is escaped in the reference and kept as written in the message.
  apply(polls().topic("a/b"), at(0));
  apply(polls(), at(10));
  std::vector<model::Event> got = flush(*s, at(11));
  ASSERT_EQ(got.size(), 1u);
  const model::Event& e = got[0];
  EXPECT_EQ(e.ID, "topic-deleted/1");
  EXPECT_EQ(e.Entity.str(), "prod/kafka%2Ftopic/a%2Fb");
  EXPECT_EQ(e.At, at(10));  // the fold that found it, not the flush
  EXPECT_EQ(e.Severity, model::SevInfo);
  EXPECT_EQ(e.Kind, "topic-deleted");
  EXPECT_EQ(e.Message, "topic a/b was deleted");
  EXPECT_THAT(e.Fields, IsEmpty());
  EXPECT_EQ(e.Source, model::ModuleID("prod"));
}

TEST_F(EventsTest, FullQueueDropsAndTheNoticeTakesTheNextNumber) {
  polls many;
  many.cluster("c1", 1);
  // Padded numbers make name order equal counting order, so the 500 queued events are those of
  // t000 to t499 and the last 100 are refused.
  for (int i = 0; i < 600; ++i) many.topic(fmt::format("t{:03}", i));
  apply(polls().cluster("c1", 1), at(0));
  apply(many, at(10));
  EXPECT_EQ(s->pending.size(), 500u);
  EXPECT_EQ(s->dropped, 100);

  std::vector<model::Event> got = flush(*s, at(11));
  ASSERT_EQ(got.size(), 501u);
  EXPECT_EQ(got[0].ID, "topic-created/1");
  EXPECT_EQ(got[499].ID, "topic-created/500");
  EXPECT_EQ(got[499].Message, "topic t499 was created");
  const model::Event& notice = got[500];
  EXPECT_EQ(notice.ID, "dropped/501");
  EXPECT_EQ(notice.Kind, "dropped");
  EXPECT_EQ(notice.Severity, model::SevWarn);
  EXPECT_EQ(notice.Message, "100 more events were dropped");
  EXPECT_EQ(notice.Entity.str(), "prod/kafka%2Fcluster/c1");
  EXPECT_EQ(notice.At, at(11));
  EXPECT_EQ(notice.Source, model::ModuleID("prod"));

  // Neither the queue nor the drop count outlives the flush, so the notice is not repeated.
  EXPECT_THAT(flush(*s, at(12)), IsEmpty());
  // The 100 topics whose events were refused are part of the last poll by now and are not reported
  // later; only u is new. It gets 502, because the notice took 501.
  apply(many.topic("u"), at(20));
  got = flush(*s, at(21));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, "topic-created/502");
}

TEST_F(EventsTest, NoticeNamesTheSeedBrokerWhenTheClusterHasNoID) {
  // No poll was folded, so the cluster ID is empty and the reference falls back to the first
  // broker address of the options. The 501st call is the one refused.
  for (int i = 0; i < 501; ++i) event(*s, at(0), kTopicKind, "t", model::SevInfo, "x", "m");
  std::vector<model::Event> got = flush(*s, at(1));
  ASSERT_EQ(got.size(), 501u);
  EXPECT_EQ(got.back().Message, "1 more events were dropped");
  EXPECT_EQ(got.back().Entity.str(), "prod/kafka%2Fcluster/k1:9092");
}

TEST_F(EventsTest, FiltersAndLimitsDecideWhatIsCompared) {
  options o;
  o.Topics = {"keep.*"};
  o.MaxTopics = 2;
  configure(o);
  poll before = polls().topic("drop", {{0, led(1, {1})}}).topic("keep-b").topic("keep-c");
  // "drop" goes offline and "keep-a" pushes "keep-c" out of the kept set.
  poll after = polls().topic("drop", {{0, {-1, {1}, {}}}}).topic("keep-a").topic("keep-b").topic("keep-c");
  // Two topics are kept: first keep-b and keep-c, then keep-a and keep-b. The comparison sees only
  // those, so keep-c counts as deleted although the poll still has it, and drop's lost leader goes
  // unreported.
  EXPECT_THAT(summary(between(before, after)),
              ElementsAre(raised{"topic-created", model::SevInfo, "topic keep-a was created"},
                          raised{"topic-deleted", model::SevInfo, "topic keep-c was deleted"}));
}

TEST_F(EventsTest, ReplacedStateNumbersFromOneAgain) {
  apply(polls().topic("a"), at(0));
  apply(polls(), at(10));
  // Replacing the state discards the queued deletion event together with the last poll and the
  // counter, so the next poll is a first one again.
  configure(options{});
  EXPECT_THAT(flush(*s, at(11)), IsEmpty());
  apply(polls().topic("a"), at(20));
  apply(polls(), at(30));
  std::vector<model::Event> got = flush(*s, at(31));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, "topic-deleted/1");
}

TEST_F(EventsTest, GroupWithoutIDRaisesNothing) {
  // The states differ, so an event is attempted, but the empty ID yields no reference and `event`
  // returns before it takes a number.
  EXPECT_THAT(between(polls().group("", "Stable"), polls().group("", "Dead")), IsEmpty());
  EXPECT_EQ(s->seq, 0);
}

TEST(BrokerListTest, Text) {
  EXPECT_EQ(brokers({2}), "broker 2");
  EXPECT_EQ(brokers({3, 2}), "brokers 3, 2");
  EXPECT_EQ(brokers({1, 2, 3}), "brokers 1, 2, 3");
}

TEST(BrokerListTest, MissingKeepsTheOrderOfItsFirstList) {
  EXPECT_THAT(missing({3, 1, 2}, {1}), ElementsAre(3, 2));
  // Membership counts, not position: the same brokers in another order are not missing.
  EXPECT_THAT(missing({1, 2}, {2, 1}), IsEmpty());
  EXPECT_THAT(missing({}, {1}), IsEmpty());
}

// A group's progress through its events: a stall, its end, a stop and a
// rewind, each raised once, when the evaluation turns.
TEST_F(EventsTest, ProgressOfAGroup) {
  struct step {
    int polls;         // how many polls of 10 s
    int64_t produced;  // messages written per poll
    int64_t consumed;  // messages committed per poll
    int members;
    std::vector<raised> want;
  };
  // Starts at offset 1000, consumer at the end.
  int64_t end = 1000, committed = 1000;
  // The durations follow from the poll times. The first step makes its last commit at 110 s and
  // the stall is raised at 210 s, hence 1m40s. The catch-up poll at 270 s ends it after 1m0s.
  // Commits then go on until 390 s, and the group without members is called stopped at 490 s,
  // again 1m40s later.
  const std::vector<step> story = {
      // Keeps up: no event, ever.
      {12, 10, 10, 1, {}},
      // Stuck with members present: stalled once every poll of the window
      // has seen lag and no commit.
      {9, 10, 0, 1, {}},
      {1, 10, 0, 1, {{"group-stalled", model::SevWarn, "group g stalled: no commit on orders/0 for 1m40s"}}},
      {5, 10, 0, 1, {}},
      // Catches up: progressing again.
      {1, 10, 400, 1, {{"group-progressing", model::SevInfo, "group g is progressing again after 1m0s stalled"}}},
      {12, 10, 10, 1, {}},
      // Everyone leaves while messages keep coming: stopped.
      {10,
       10,
       0,
       0,
       {{"group-stopped", model::SevWarn,
         "group g stopped: no members, and orders/0 behind with no commit for 1m40s"}}},
      // Reset to the beginning: rewound.
      {1,
       0,
       -2000,
       1,
       {{"group-rewound", model::SevWarn, "group g rewound: the committed offset of orders/0 went backwards"}}},
  };
  // Runs on across the steps, so lag and silence built up in one step count in the next.
  int t = 0;
  for (const step& st : story) {
    std::vector<model::Event> events;
    for (int i = 0; i < st.polls; ++i, t += 10) {
      end += st.produced;
      // Keeps the commit between zero and the end: catching up turns 1120 + 400 into the end,
      // 1280, and the reset turns 1400 - 2000 into 0.
      committed = std::max<int64_t>(0, std::min(end, committed + st.consumed));
      poll p = polls()
                   .cluster("c1", 1)
                   .broker(1, "k1")
                   .topic("orders", {{0, ending(end)}})
                   .group("g", st.members > 0 ? "Stable" : "Empty", {{"orders", {{0, committed}}}}, st.members);
      apply(p, at(t));
      for (model::Event& e : flush(*s, at(t + 1))) {
        // The steps that change the member count to or from zero also switch the group between
        // "Stable" and "Empty", which raises an event of its own.
        if (e.Kind != "group-state") events.push_back(std::move(e));
      }
    }
    EXPECT_THAT(summary(events), ElementsAreArray(st.want)) << "at " << t << " s";
  }
}

}  // namespace
}  // namespace kafka
