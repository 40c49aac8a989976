// What the host sees while the cluster is in trouble: a group's coordinator
// stopped, killed and started again, a coordinator moved by a leader
// election, a broker down for many cycles. The real executable, through our
// host, against the cluster of scripts/kafka/cluster.sh (TELDRIX_KAFKA_ENV);
// skipped without it.
//
// These tests stop brokers, so the suite runs alone (RUN_SERIAL), and each
// leaves every broker running and every replica in sync.
#include <cctype>
#include <chrono>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/teldrix-kafka/kafka_e2e_support.h"

namespace {

using namespace e2e;

const int kPartitions = 6;
// The most cycles a new coordinator may spend loading its groups.
const int kSettleCycles = 15;
// Groups with committed offsets and no members, watched beside the one with
// a consumer by the tests that give them: with five classic groups wanted,
// the module describes them together, a request per broker; a single group
// is described on its own. Each path goes through a coordinator that goes
// away and a leader election that moves it back.
const int kIdleGroups = 4;

// Gives the offsets topic's partitions back to their preferred leaders, as
// Kafka's automatic leader balancing does some minutes after a broker
// returns: group coordinators move while every broker stays up.
testing::AssertionResult electPreferredLeaders() { return cluster("elect-leaders __consumer_offsets"); }

// Starts a broker again when the test ends, whatever happened.
struct brokerBack {
  int node;
  bool armed = true;
  ~brokerBack() {
    if (armed) {
      EXPECT_TRUE(cluster("start-broker " + std::to_string(node)));
    }
  }
};

class KafkaFaultsTest : public testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (!envFile().empty()) cluster("topic-delete " + quoted(unique("fault.*")));
  }

  void SetUp() override { TELDRIX_NEED_KAFKA_CLUSTER(); }

  void TearDown() override {
    if (envFile().empty()) return;
    consumer_.reset();
    producer_.reset();
    // The next test starts from a whole cluster with every replica in sync.
    for (int attempt = 0; attempt < 120; ++attempt) {
      if (clusterWhole()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ADD_FAILURE() << "the cluster did not get back in sync";
  }

  // A topic with traffic and a classic consumer group reading it, and
  // `idle` groups with offsets on it and no members, watched by a module
  // that reads every 2 s and wants only this test's topic and groups;
  // returns once the groups are there and the one reading shows members
  // and lag.
  void startTraffic(const std::string& name, int idle, const std::string& consume = "consume") {
    topic_ = unique("fault-" + name);
    group_ = unique("fault-" + name + "-group");
    ASSERT_TRUE(cluster("topic-create " + topic_ + " " + std::to_string(kPartitions) + " 3"));
    idle_.clear();
    std::string commit = "group-commit " + topic_;
    for (int i = 0; i < idle; ++i) {
      idle_.push_back(unique("fault-" + name + "-idle-" + std::to_string(i)));
      commit += " " + idle_.back();
    }
    if (idle > 0) {
      ASSERT_TRUE(cluster(commit));
    }
    producer_ = std::make_unique<background>("produce " + topic_ + " 20");
    consumer_ = std::make_unique<background>(consume + " " + topic_ + " " + group_);
    ASSERT_TRUE(s_.start("      brokers: " + plaintextBrokers() +
                         "\n      interval: 2s\n"
                         "      topics: [\"" +
                         unique("fault-" + name + ".*") + "\"]\n      groups: [\"" + unique("fault-" + name + ".*") +
                         "\"]\n"));
    ASSERT_TRUE(s_.until([&] { return idleMissing().empty() && readable(); }, kSlow,
                         "the groups, and the one with a consumer with members and lag"));
  }

  // The first idle group that is not in the world; empty when all are.
  std::string idleMissing() const {
    for (const std::string& id : idle_) {
      if (s_.named("kafka/group", id) == nullptr) return id;
    }
    return "";
  }

  const model::Entity* group() const { return s_.named("kafka/group", group_); }

  // The group shows members and its lag, as Kafka's own tools would.
  bool readable() const {
    const model::Entity* g = group();
    return g != nullptr && attr(g, "members") >= 1 && !std::isnan(attr(g, "lag"));
  }

  int coordinator() const { return static_cast<int>(attr(group(), "coordinator")); }

  // Reads change sets for `seconds`, failing the test the first time a
  // watched group is missing from the world, or the one with a consumer
  // shows 0 members while it runs (a value that could not be read is never
  // 0).
  void watchGroupFor(int seconds, const std::string& during) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      ASSERT_TRUE(s_.next()) << "the Run stream ended " << during;
      const model::Entity* g = group();
      ASSERT_NE(g, nullptr) << "the group left the world " << during << "\n" << s_.view.Table();
      if (g->Attrs.count("members") != 0 && text(g, "state") == "Stable") {
        EXPECT_GE(attr(g, "members"), 1) << during << "\n" << s_.view.Table();
      }
      std::string missing = idleMissing();
      ASSERT_EQ(missing, "") << missing << " left the world " << during;
    }
  }

  // Reads change sets until the group shows members and lag again, for at
  // most `cycles` change sets; then checks that it stays so.
  void backWithin(int cycles, const std::string& after) {
    int seen = 0;
    while (!readable()) {
      ASSERT_LT(seen, cycles) << "members and lag not back " << after << "\nhealth note: " << s_.health().note() << "\n"
                              << s_.view.Table();
      ASSERT_TRUE(s_.next());
      ++seen;
    }
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(s_.next());
      EXPECT_TRUE(readable()) << after << "\n" << s_.view.Table();
    }
    // A broker that has just become a coordinator answers "coordinator load
    // in progress" until it has read its groups, which can take some cycles
    // on a busy machine; a client that kept asking the old coordinator would
    // see "not coordinator" for good.
    for (int i = 0; s_.health().note().find("oordinator") != std::string::npos; ++i) {
      ASSERT_LT(i, kSettleCycles) << "coordinator trouble " << after << ": " << s_.health().note();
      ASSERT_TRUE(s_.next());
      EXPECT_TRUE(readable()) << after << "\n" << s_.view.Table();
    }
  }

  std::string topic_, group_;
  std::vector<std::string> idle_;
  std::unique_ptr<background> producer_, consumer_;
  session s_;
};

TEST_F(KafkaFaultsTest, CoordinatorStoppedAndStartedAgain) {
  ASSERT_NO_FATAL_FAILURE(startTraffic("stop", kIdleGroups));
  int node = coordinator();
  ASSERT_GE(node, 1) << s_.view.Table();
  ASSERT_TRUE(cluster("stop-broker " + std::to_string(node)));
  brokerBack back{node};
  ASSERT_NO_FATAL_FAILURE(watchGroupFor(20, "while its coordinator is stopped"));
  ASSERT_NO_FATAL_FAILURE(backWithin(10, "with its coordinator stopped"));

  back.armed = false;
  ASSERT_TRUE(cluster("start-broker " + std::to_string(node)));
  // Leadership of the offsets topic goes back to the preferred replicas, so
  // the group's coordinator moves while every broker stays up: the client
  // must not keep asking the old one.
  ASSERT_TRUE(electPreferredLeaders());
  ASSERT_NO_FATAL_FAILURE(backWithin(3, "after the coordinator moved back"));
}

TEST_F(KafkaFaultsTest, CoordinatorKilledAndStartedAgain) {
  ASSERT_NO_FATAL_FAILURE(startTraffic("kill", 0));
  int node = coordinator();
  ASSERT_GE(node, 1) << s_.view.Table();
  ASSERT_TRUE(cluster("kill-broker " + std::to_string(node)));
  brokerBack back{node};
  ASSERT_NO_FATAL_FAILURE(watchGroupFor(30, "while its coordinator is dead"));
  ASSERT_NO_FATAL_FAILURE(backWithin(15, "with its coordinator dead"));

  back.armed = false;
  ASSERT_TRUE(cluster("start-broker " + std::to_string(node)));
  ASSERT_TRUE(electPreferredLeaders());
  ASSERT_NO_FATAL_FAILURE(backWithin(3, "after the coordinator moved back"));
}

TEST_F(KafkaFaultsTest, ALeaderElectionMovesTheCoordinator) {
  ASSERT_NO_FATAL_FAILURE(startTraffic("elect", kIdleGroups));
  // Move the offsets topic's leaders away from their preferred replicas by
  // a restart, then back by an election: each move changes coordinators.
  int node = coordinator();
  ASSERT_TRUE(cluster("stop-broker " + std::to_string(node)));
  ASSERT_TRUE(cluster("start-broker " + std::to_string(node)));
  ASSERT_NO_FATAL_FAILURE(backWithin(15, "after a restart of its coordinator"));
  ASSERT_TRUE(electPreferredLeaders());
  ASSERT_NO_FATAL_FAILURE(watchGroupFor(6, "while leaders are elected"));
  ASSERT_NO_FATAL_FAILURE(backWithin(3, "after the election"));
  EXPECT_EQ(coordinator(), node) << s_.view.Table();
}

TEST_F(KafkaFaultsTest, ABrokerDownForManyCyclesCostsNoCycleItsDeadline) {
  ASSERT_NO_FATAL_FAILURE(startTraffic("down", 0));
  // A broker that coordinates none of the watched groups.
  int node = coordinator() % 3 + 1;
  const model::Entity* c = s_.view.OfKind("kafka/cluster").at(0);
  double groups = attr(c, "groups");
  ASSERT_TRUE(cluster("stop-broker " + std::to_string(node)));
  brokerBack back{node};

  // Reads every 2 s: a cycle that waited out its 2 s deadline as well would
  // come every 4 s or more.
  auto start = std::chrono::steady_clock::now();
  int cycles = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
    ASSERT_TRUE(s_.next());
    ++cycles;
    ASSERT_NE(group(), nullptr) << s_.view.Table();
    EXPECT_EQ(attr(s_.view.OfKind("kafka/cluster").at(0), "groups"), groups) << s_.view.Table();
  }
  EXPECT_GE(cycles, 14) << "health note: " << s_.health().note();
  EXPECT_TRUE(readable()) << s_.view.Table();
}

TEST_F(KafkaFaultsTest, BrokersShowTheirRack) {
  if (env()["KAFKA_RACKS"].empty()) GTEST_SKIP() << "this cluster's brokers have no rack";
  session s;
  ASSERT_TRUE(s.start("      brokers: " + plaintextBrokers() + "\n      interval: 2s\n"));
  ASSERT_TRUE(s.next());
  std::vector<const model::Entity*> brokers = s.view.OfKind("kafka/broker");
  ASSERT_EQ(brokers.size(), 3u) << s.view.Table();
  for (const model::Entity* b : brokers) {
    EXPECT_EQ(text(b, "rack"), "rack-" + text(b, "node_id")) << s.view.Table();
  }
}

TEST_F(KafkaFaultsTest, AGroupOnTheConsumerProtocolIsShownAsKafkaSeesIt) {
  if (env()["KAFKA_VERSION"].rfind("3.", 0) == 0) GTEST_SKIP() << "the consumer protocol needs Kafka 4";
  ASSERT_NO_FATAL_FAILURE(startTraffic("kip848", 0, "consume-new"));
  const model::Entity* g = group();
  EXPECT_EQ(text(g, "state"), "Stable") << s_.view.Table();
  EXPECT_EQ(attr(g, "members"), 1) << s_.view.Table();
  EXPECT_NE(g->Status.Level, model::StatusDown) << g->Status.Reason;
  EXPECT_EQ(text(g, "protocol"), "consumer");
}

// Kafka's own view of a group: its state and member count, and its lag
// summed over the partitions it committed.
struct kafkaView {
  std::string state;
  int members = -1;
  int64_t lag = -1;
};

kafkaView askKafka(const std::string& group) {
  kafkaView v;
  std::string out;
  if (clusterOutput("group-state " + group, &out)) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
      if (w.size() >= 3 && w[0] == group) {
        v.state = w[w.size() - 2];
        v.members = std::atoi(w.back().c_str());
      }
    }
  }
  v.lag = kafkaGroupLag(group);
  return v;
}

TEST_F(KafkaFaultsTest, BothGroupProtocolsShowWhatKafkasOwnToolShows) {
  if (env()["KAFKA_VERSION"].rfind("3.", 0) == 0) GTEST_SKIP() << "the consumer protocol needs Kafka 4";
  ASSERT_NO_FATAL_FAILURE(startTraffic("agree", 0));
  std::string modern = unique("fault-agree-modern");
  auto second = std::make_unique<background>("consume-new " + topic_ + " " + modern);
  const std::vector<std::string> groups = {group_, modern};
  // Kafka's tool starts a Java VM for every question, seconds on a busy
  // machine: it is asked again only every few seconds, so that the change
  // sets the module sends meanwhile are read rather than left to queue up
  // behind the questions.
  std::map<std::string, kafkaView> kafka;
  std::chrono::steady_clock::time_point askedAt;
  auto agrees = [&](bool withLag) {
    if (std::chrono::steady_clock::now() - askedAt > std::chrono::seconds(5)) {
      for (const std::string& id : groups) kafka[id] = askKafka(id);
      askedAt = std::chrono::steady_clock::now();
    }
    for (const std::string& id : groups) {
      const model::Entity* g = s_.named("kafka/group", id);
      const kafkaView& k = kafka[id];
      if (g == nullptr || text(g, "state") != k.state || attr(g, "members") != k.members) return false;
      if (withLag && attr(g, "lag") != static_cast<double>(k.lag)) return false;
    }
    return true;
  };
  ASSERT_TRUE(s_.until([&] { return agrees(false); }, kSlow, "state and members as Kafka tells them"));
  for (const std::string& id : groups) {
    const model::Entity* g = s_.named("kafka/group", id);
    EXPECT_EQ(text(g, "state"), "Stable") << s_.view.Table();
    EXPECT_NE(g->Status.Level, model::StatusDown) << g->Status.Reason;
  }

  // Still, with a lag to read: the consumers leave, then more is written.
  consumer_.reset();
  second.reset();
  producer_.reset();
  ASSERT_TRUE(cluster("produce " + topic_ + " 500 200"));
  askedAt = {};
  ASSERT_TRUE(s_.until([&] { return agrees(true); }, kSlow, "state, members and lag as Kafka tells them"));
  for (const std::string& id : groups) EXPECT_GE(attr(s_.named("kafka/group", id), "lag"), 200) << s_.view.Table();
}

}  // namespace
