// The lag in seconds against a real cluster: a group that stopped falls
// behind by one second per second while a producer writes at a fixed rate, a
// consumer that keeps up stays near 0, and a group caught up on a topic that
// gets no more traffic shows 0 however old its commit; the lag agrees with
// the timestamp of the record the stopped group reads next. The real executable,
// through our host, against the cluster of scripts/kafka/cluster.sh
// (TELDRIX_KAFKA_ENV); skipped without it.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/teldrix-kafka/kafka_e2e_support.h"

namespace {

using namespace e2e;

// The module reads every 10 s: the test needs no finer view, and a console
// consumer commits every 5 s, well inside one interval.
const double kIntervalSeconds = 10;

class LagTimeTest : public testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (!envFile().empty()) cluster("topic-delete " + quoted(unique("lag.*")));
  }

  void SetUp() override { TELDRIX_NEED_KAFKA_CLUSTER(); }
};

double lagSeconds(const model::Entity* e) { return attr(e, "lag_seconds"); }

// The time, in milliseconds since the epoch, at which the record at `offset`
// of partition 0 was written; -1 when it cannot be read.
int64_t recordTime(const std::string& topic, int64_t offset) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char errstr[512];
  rd_kafka_conf_set_log_cb(conf, dropLog);
  rd_kafka_conf_set(conf, "bootstrap.servers", env()["KAFKA_BOOTSTRAP"].c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set(conf, "group.id", unique("lag-probe").c_str(), errstr, sizeof errstr);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
  if (rk == nullptr) return -1;
  rd_kafka_topic_partition_list_t* parts = rd_kafka_topic_partition_list_new(1);
  rd_kafka_topic_partition_list_add(parts, topic.c_str(), 0)->offset = offset;
  rd_kafka_assign(rk, parts);
  rd_kafka_topic_partition_list_destroy(parts);
  int64_t at = -1;
  for (int attempt = 0; attempt < 60 && at < 0; ++attempt) {
    rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 500);
    if (m == nullptr) continue;
    if (m->err == RD_KAFKA_RESP_ERR_NO_ERROR && m->offset == offset) at = rd_kafka_message_timestamp(m, nullptr);
    rd_kafka_message_destroy(m);
  }
  rd_kafka_consumer_close(rk);
  rd_kafka_destroy(rk);
  return at;
}

TEST_F(LagTimeTest, GrowsWithWallTimeForAStoppedGroupAndStaysAtZeroWhenCaughtUp) {
  const std::string busy = unique("lag-busy"), quiet = unique("lag-quiet");
  const std::string stopped = unique("lag-stopped"), reader = unique("lag-reader"), idle = unique("lag-idle");
  ASSERT_TRUE(cluster("topic-create " + busy + " 1 3"));
  ASSERT_TRUE(cluster("topic-create " + quiet + " 1 3"));
  // The idle group reads all there is of a topic that then stays quiet.
  ASSERT_TRUE(cluster("produce " + quiet + " 1000 50"));
  ASSERT_TRUE(cluster("consume " + quiet + " " + idle + " 50"));
  // The stopped group commits before anything is written, and never again.
  ASSERT_TRUE(commitGroup(stopped, busy, 1));

  session s;
  ASSERT_TRUE(s.start("      brokers: " + plaintextBrokers() +
                      "\n      interval: 10s\n"
                      "      topics: [\"" +
                      unique("lag.*") + "\"]\n      groups: [\"" + unique("lag.*") + "\"]\n"));
  auto known = [&](const std::string& group) { return !std::isnan(lagSeconds(s.named("kafka/group", group))); };
  ASSERT_TRUE(s.until([&] { return known(stopped) && known(idle); }, kSlow, "the time lag of both groups"));
  EXPECT_EQ(lagSeconds(s.named("kafka/group", stopped)), 0);  // nothing written yet

  background producer("produce " + busy + " 20");
  background consumer("consume " + busy + " " + reader);
  ASSERT_TRUE(s.until([&] { return known(reader) && lagSeconds(s.named("kafka/group", stopped)) > 0; }, 2 * kSlow,
                      "the stopped group falling behind"));

  // From here on, one lag per cycle of the stopped group and the time it
  // came; the idle group stays at 0 all along.
  struct seen {
    std::chrono::steady_clock::time_point at;
    std::chrono::system_clock::time_point wall;
    double lag;
  };
  std::vector<seen> stoppedLags;
  const auto start = std::chrono::steady_clock::now();
  double last = NAN;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(65)) {
    ASSERT_TRUE(s.next());
    double lag = lagSeconds(s.named("kafka/group", stopped));
    if (lag != last) stoppedLags.push_back({std::chrono::steady_clock::now(), std::chrono::system_clock::now(), lag});
    last = lag;
    EXPECT_EQ(lagSeconds(s.named("kafka/group", idle)), 0) << s.view.Table();
  }
  ASSERT_GE(stoppedLags.size(), 5u) << s.view.Table();
  const seen& first = stoppedLags.front();
  const seen& latest = stoppedLags.back();
  double wall = std::chrono::duration<double>(latest.at - first.at).count();
  ASSERT_GT(wall, 45);
  EXPECT_NEAR((latest.lag - first.lag) / wall, 1.0, 0.1)
      << "from " << first.lag << " s to " << latest.lag << " s in " << wall << " s of wall time";

  // The stopped group's next record was written how long ago the lag said
  // when it came, to within the interval in which the first records came.
  int64_t written = recordTime(busy, 0);
  ASSERT_GE(written, 0) << "could not read the record at offset 0 of " << busy;
  double age =
      std::chrono::duration<double>(latest.wall.time_since_epoch()).count() - static_cast<double>(written) / 1e3;
  EXPECT_NEAR(latest.lag, age, kIntervalSeconds) << "the record at offset 0 was written " << age << " s before";

  const model::Entity* keeping = s.named("kafka/group", reader);
  EXPECT_LE(lagSeconds(keeping), kIntervalSeconds) << s.view.Table();
  EXPECT_GE(lagSeconds(keeping), 0);
}

}  // namespace
