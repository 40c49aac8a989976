// How groups get on with what they read, against a real cluster: a consumer
// that keeps up stays "ok"; one that stays in its group but stops committing
// turns "stalled"; a group without members and with lag "stopped"; a group
// that Kafka's own tool resets to the beginning "rewound", and "ok" again
// once it has caught up and the reset has left the evaluation's window. Each
// turn raises its event once. The real executable, through our host, against
// the cluster of scripts/kafka/cluster.sh (TELDRIX_KAFKA_ENV).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/teldrix-kafka/kafka_e2e_support.h"

namespace {

using namespace e2e;

class ProgressTest : public testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (!envFile().empty()) cluster("topic-delete " + quoted(unique("progress.*")));
  }

  void SetUp() override { TELDRIX_NEED_KAFKA_CLUSTER(); }
};

// A member of a group that reads on. A stuck one commits only once, after
// its first records: its group keeps a member while its committed offsets
// stand still. One that keeps up commits what it has read every second.
class groupMember {
 public:
  groupMember(const std::string& group, const std::string& topic, bool keepUp = false) {
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    char errstr[512];
    rd_kafka_conf_set_log_cb(conf, dropLog);
    for (auto [k, v] : std::map<std::string, std::string>{{"bootstrap.servers", env()["KAFKA_BOOTSTRAP"]},
                                                          {"group.id", group},
                                                          {"enable.auto.commit", keepUp ? "true" : "false"},
                                                          {"auto.commit.interval.ms", "1000"},
                                                          {"auto.offset.reset", "earliest"}}) {
      rd_kafka_conf_set(conf, k.c_str(), v.c_str(), errstr, sizeof errstr);
    }
    rk_ = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
    if (rk_ == nullptr) return;
    rd_kafka_poll_set_consumer(rk_);
    rd_kafka_topic_partition_list_t* topics = rd_kafka_topic_partition_list_new(1);
    rd_kafka_topic_partition_list_add(topics, topic.c_str(), RD_KAFKA_PARTITION_UA);
    rd_kafka_subscribe(rk_, topics);
    rd_kafka_topic_partition_list_destroy(topics);
    thread_ = std::thread([this, keepUp] {
      bool committed = false;
      while (!stop_) {
        rd_kafka_message_t* m = rd_kafka_consumer_poll(rk_, 200);
        if (m == nullptr) continue;
        bool record = m->err == RD_KAFKA_RESP_ERR_NO_ERROR;
        rd_kafka_message_destroy(m);
        // The positions of every assigned partition, once.
        if (record && !committed && !keepUp) committed = rd_kafka_commit(rk_, nullptr, 0) == RD_KAFKA_RESP_ERR_NO_ERROR;
      }
    });
  }
  ~groupMember() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (rk_ != nullptr) {
      rd_kafka_consumer_close(rk_);
      rd_kafka_destroy(rk_);
    }
  }
  bool started() const { return rk_ != nullptr; }

 private:
  rd_kafka_t* rk_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ProgressTest, StalledStoppedRewoundAndKeepingUp) {
  const std::string busy = unique("progress-busy"), quiet = unique("progress-quiet");
  const std::string keeping = unique("progress-keeping"), stuck = unique("progress-stuck"),
                    stopped = unique("progress-stopped"), reset = unique("progress-reset");
  ASSERT_TRUE(cluster("topic-create " + busy + " 3 3"));
  ASSERT_TRUE(cluster("topic-create " + quiet + " 1 3"));
  // The reset group reads all of a topic that then stays quiet.
  ASSERT_TRUE(cluster("produce " + quiet + " 1000 50"));
  ASSERT_TRUE(cluster("consume " + quiet + " " + reset + " 50"));
  // The stopped group commits the beginning without ever joining.
  ASSERT_TRUE(commitGroup(stopped, busy, 3));

  background producer("produce " + busy + " 20");
  groupMember keeper(keeping, busy, /*keepUp=*/true);
  groupMember stuckOne(stuck, busy);
  ASSERT_TRUE(keeper.started());
  ASSERT_TRUE(stuckOne.started());

  session s;
  ASSERT_TRUE(s.start("      brokers: " + plaintextBrokers() +
                      "\n      interval: 2s\n"
                      "      topics: [\"" +
                      unique("progress.*") + "\"]\n      groups: [\"" + unique("progress.*") + "\"]\n"));
  auto progressOf = [&](const std::string& group) { return text(s.named("kafka/group", group), "progress"); };
  // Every world the module sends must show the keeping group "ok" or
  // without a verdict yet; keeperSeen takes the first other verdict, with
  // what the group showed beside it.
  std::string keeperSeen;
  const auto started = std::chrono::steady_clock::now();
  auto watch = [&](auto&& done) {
    return [&, done] {
      std::string p = progressOf(keeping);
      if (!p.empty() && p != "ok" && keeperSeen.empty()) {
        const model::Entity* g = s.named("kafka/group", keeping);
        keeperSeen = fmt::format(
            "{} after {} s: lag {}, {} members, state {}, {} partitions; {}", p,
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count(),
            attr(g, "lag"), attr(g, "members"), text(g, "state"), attr(g, "progress_partitions"), s.healthText());
      }
      return done();
    };
  };

  // About a minute of two-second polls fills the window.
  ASSERT_TRUE(s.until(watch([&] {
                        return progressOf(keeping) == "ok" && progressOf(stuck) == "stalled" &&
                               progressOf(stopped) == "stopped" && progressOf(reset) == "ok";
                      }),
                      3 * kSlow, "each group's verdict"));
  EXPECT_EQ(s.count("group-stalled", s.named("kafka/group", stuck)->Ref.str()), 1) << s.eventText();
  EXPECT_EQ(s.count("group-stopped", s.named("kafka/group", stopped)->Ref.str()), 1) << s.eventText();
  EXPECT_EQ(s.count("group-stalled") + s.count("group-stopped"), 2) << s.eventText();
  // The partitions it had read from when it committed.
  EXPECT_GE(attr(s.named("kafka/group", stuck), "progress_partitions"), 1);
  // The stalled group's edge from its topic says so too.
  const model::Entity* stuckGroup = s.named("kafka/group", stuck);
  const model::Entity* busyTopic = s.named("kafka/topic", busy);
  ASSERT_NE(busyTopic, nullptr);
  auto edge = s.view.edges().find({busyTopic->Ref, stuckGroup->Ref, model::Relation("talks_to")});
  ASSERT_NE(edge, s.view.edges().end());
  ASSERT_EQ(edge->second.Attrs.count("progress"), 1u) << "the edge's attributes came with the group's verdict";
  EXPECT_EQ(edge->second.Attrs.at("progress").String(), "stalled");

  // Kafka's own tool sets the reset group back to the beginning.
  ASSERT_TRUE(cluster("group-commit " + quiet + " " + reset));
  ASSERT_TRUE(s.until(watch([&] { return progressOf(reset) == "rewound"; }), kSlow, "the reset group rewound"));
  EXPECT_EQ(s.count("group-rewound", s.named("kafka/group", reset)->Ref.str()), 1) << s.eventText();

  // It reads to the end again; once the reset has left the window it is
  // "ok", and says so once.
  ASSERT_TRUE(cluster("consume " + quiet + " " + reset + " 50"));
  ASSERT_TRUE(s.until(watch([&] { return progressOf(reset) == "ok"; }), 2 * kSlow, "the reset group ok again"));
  EXPECT_EQ(s.count("group-progressing", s.named("kafka/group", reset)->Ref.str()), 1) << s.eventText();
  EXPECT_EQ(keeperSeen, "") << "the keeping group left ok";
}

}  // namespace
