// Reading a real Kafka cluster: the one that scripts/kafka/cluster.sh starts.
// Point TELDRIX_KAFKA_ENV at the env.sh it writes in its state folder; without
// it every test is skipped.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include "kafka/client.h"
#include "kafka/rdkafka_admin.h"
#include "kafka/reading_fixture.h"
#include "testenv/kafka_test.h"

namespace kafka {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The two iterators copy the whole file byte for byte, so a trailing newline stays in the result
// and callers that compare the text must strip it. A file that cannot be opened yields an empty
// string, not an error.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Cuts at commas only, without trimming. For "a,b" the loop pushes "a" and moves from to 2, finds
// no further comma, and the push after the loop adds "b". Empty text gives one empty string, never
// an empty vector.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1) {
    out.push_back(text.substr(from, comma - from));
  }
  out.push_back(text.substr(from));
  return out;
}

// Without a log callback librdkafka writes its log lines to standard error; this one discards
// them.
void dropLog(const rd_kafka_t*, int, const char*, const char*) {}

// Shared by countFailedDelivery and produce, since the callback is a plain function with no object
// behind it. produce resets the counter but not lastDeliveryError, which is printed only when the
// counter is above zero and so has been written since.
std::atomic<int> deliveryFailures{0};
std::string lastDeliveryError;

// librdkafka calls this once per message when its fate is known, from within calls such as
// rd_kafka_flush. Only failures are counted, and the text kept is that of the latest one.
void countFailedDelivery(rd_kafka_t*, const rd_kafka_message_t* m, void*) {
  if (m->err == RD_KAFKA_RESP_ERR_NO_ERROR) return;
  lastDeliveryError = rd_kafka_err2str(m->err);
  ++deliveryFailures;
}

// A librdkafka handle of the test's own, for producing, committing and
// creating topics on the plaintext listener.
struct rawClient {
  rd_kafka_t* rk = nullptr;
  // The settings come in by value so that bootstrap.servers can be added here, overriding any
  // entry of that name. Checks are EXPECT because a constructor cannot hold gtest's ASSERT macros,
  // which return; after a failure rk is null, and the destructor allows for that.
  rawClient(rd_kafka_type_t type, const std::string& bootstrap, std::map<std::string, std::string> settings = {},
            void (*delivered)(rd_kafka_t*, const rd_kafka_message_t*, void*) = nullptr) {
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    if (delivered != nullptr) rd_kafka_conf_set_dr_msg_cb(conf, delivered);
    rd_kafka_conf_set_log_cb(conf, dropLog);
    char errstr[512];
    settings["bootstrap.servers"] = bootstrap;
    for (const auto& [k, v] : settings) {
      EXPECT_EQ(rd_kafka_conf_set(conf, k.c_str(), v.c_str(), errstr, sizeof errstr), RD_KAFKA_CONF_OK) << errstr;
    }
    // On success the handle takes over conf, so nothing here frees it afterwards.
    rk = rd_kafka_new(type, conf, errstr, sizeof errstr);
    EXPECT_NE(rk, nullptr) << errstr;
  }
  ~rawClient() {
    if (rk != nullptr) rd_kafka_destroy(rk);
  }
};

class ClusterTest : public testing::Test {
 protected:
  void SetUp() override {
    TELDRIX_NEED_KAFKA_CLUSTER();
    env_ = testenv::env();
  }

  // Starting point for the tests on the plaintext listener. Tests that then narrow Topics or
  // Groups call validate again on the changed options. An error object converts to true when it
  // holds an error, hence EXPECT_FALSE for success.
  options plaintext() {
    options o;
    o.Brokers = split(env_["KAFKA_BOOTSTRAP"]);
    o.ClientID = "teldrix-integration";
    EXPECT_FALSE(o.validate());
    return o;
  }

  // The prefix selects a pair of entries in env_: "KAFKA_PLAIN" reads KAFKA_PLAIN_USER and
  // KAFKA_PLAIN_PASSWORD_FILE. The password is handed over as a file path, which lets a test swap
  // in a file with another password.
  options saslTLS(const std::string& mechanism, const std::string& prefix) {
    options o;
    o.Brokers = split(env_["KAFKA_SASL_BOOTSTRAP"]);
    o.TLS = true;
    o.CAFile = env_["KAFKA_CA_FILE"];
    o.SASL = mechanism;
    o.Username = env_[prefix + "_USER"];
    o.SecretOptions.SecretFile = env_[prefix + "_PASSWORD_FILE"];
    EXPECT_FALSE(o.validate());
    return o;
  }

  // Reads the cluster with a fresh client under a deadline.
  base::Error read(const options& o, poll* p, std::string* note, base::Duration deadline = 10 * base::kSecond) {
    std::unique_ptr<client> c;
    if (base::Error err = newClient(o, &c)) return err;
    watching r(newAdmin(std::move(c), kRequestTimeout));
    return readWith(r, o, p, note, deadline);
  }

  // One reading with `r` under a deadline.
  static base::Error readWith(watching& r, const options& o, poll* p, std::string* note,
                              base::Duration deadline = 10 * base::kSecond) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), deadline);
    base::Error err = r.read(ctx, o, p, note);
    cancel();
    return err;
  }

  // A topic of its own for each test, so that runs do not meet.
  std::string uniqueName(const std::string& stem) {
    return stem + "-" + std::to_string(getpid()) + "-" +
           std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  }

  // Creates the topic with three replicas per partition, which takes three live brokers, then
  // waits until the metadata shows it complete. Admin requests work on any kind of handle, so a
  // producer does.
  void createTopic(const std::string& name, int partitions) {
    rawClient admin(RD_KAFKA_PRODUCER, env_["KAFKA_BOOTSTRAP"]);
    char errstr[512];
    rd_kafka_NewTopic_t* topic = rd_kafka_NewTopic_new(name.c_str(), partitions, 3, errstr, sizeof errstr);
    rd_kafka_queue_t* q = rd_kafka_queue_new(admin.rk);
    // The request is asynchronous: its outcome arrives as an event on q, awaited for up to 30
    // seconds.
    rd_kafka_CreateTopics(admin.rk, &topic, 1, nullptr, q);
    rd_kafka_event_t* ev = rd_kafka_queue_poll(q, 30000);
    ASSERT_NE(ev, nullptr);
    // Errors come at two levels. The event's error covers the request as a whole, while each topic
    // has a result of its own that can fail even when the request went through.
    ASSERT_EQ(rd_kafka_event_error(ev), RD_KAFKA_RESP_ERR_NO_ERROR) << rd_kafka_event_error_string(ev);
    size_t n = 0;
    const rd_kafka_topic_result_t** results =
        rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(ev), &n);
    ASSERT_EQ(n, 1u);
    ASSERT_EQ(rd_kafka_topic_result_error(results[0]), RD_KAFKA_RESP_ERR_NO_ERROR)
        << rd_kafka_topic_result_error_string(results[0]);
    // The results point into the event, so it may be destroyed only after the last check on them.
    rd_kafka_event_destroy(ev);
    rd_kafka_queue_destroy(q);
    rd_kafka_NewTopic_destroy(topic);

    // Brokers learn of a new topic one after the other; a producer asking
    // one that has not yet would find no such partition.
    int agreeing = 0;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Six good answers in a row are needed, because each one tells only what the broker that was
    // asked knows. A single miss starts the count again: after four good answers and a bad one,
    // agreeing goes 4, 0, and six more are needed.
    while (agreeing < 6 && std::chrono::steady_clock::now() < giveUp) {
      const rd_kafka_metadata_t* md = nullptr;
      bool ready = false;
      if (rd_kafka_metadata(admin.rk, 1, nullptr, &md, 5000) == RD_KAFKA_RESP_ERR_NO_ERROR) {
        for (int i = 0; i < md->topic_cnt; ++i) {
          const auto& t = md->topics[i];
          // An entry counts only with the right name, no error and the full number of partitions;
          // a topic not listed at all leaves ready false.
          if (name != t.topic || t.err || t.partition_cnt != partitions) continue;
          // A partition without an elected leader reports a negative leader id, and producing to
          // it would have to wait.
          ready =
              std::all_of(t.partitions, t.partitions + t.partition_cnt, [](const auto& p) { return p.leader >= 0; });
        }
        rd_kafka_metadata_destroy(md);
      }
      agreeing = ready ? agreeing + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(agreeing, 6) << "topic " << name << " did not settle";
  }

  // Commits `offset` for partition 0 of `topic` in `group` without joining
  // it: the group is then an empty one with offsets.
  void commitWithoutJoining(const std::string& group, const std::string& topic, int64_t offset) {
    rawClient committer(RD_KAFKA_CONSUMER, env_["KAFKA_BOOTSTRAP"], {{"group.id", group}});
    rd_kafka_topic_partition_list_t* commits = rd_kafka_topic_partition_list_new(1);
    rd_kafka_topic_partition_list_add(commits, topic.c_str(), 0)->offset = offset;
    // The last argument 0 makes the commit synchronous, so the offset is stored by the time the
    // helper returns and a reading may follow at once.
    ASSERT_EQ(rd_kafka_commit(committer.rk, commits, 0), RD_KAFKA_RESP_ERR_NO_ERROR);
    rd_kafka_topic_partition_list_destroy(commits);
  }

  // Produces `counts[p]` messages to partition p and waits until each is
  // acknowledged.
  void produce(const std::string& topic, const std::vector<int>& counts) {
    deliveryFailures = 0;
    rawClient producer(RD_KAFKA_PRODUCER, env_["KAFKA_BOOTSTRAP"], {{"acks", "all"}}, countFailedDelivery);
    for (size_t p = 0; p < counts.size(); ++p) {
      for (int i = 0; i < counts[p]; ++i) {
        std::string value = "message " + std::to_string(i);
        // This call only queues the message. The copy flag is needed because value dies at the end
        // of each pass, long before the message is sent, and RD_KAFKA_V_END must close the
        // argument list.
        ASSERT_EQ(rd_kafka_producev(producer.rk, RD_KAFKA_V_TOPIC(topic.c_str()),
                                    RD_KAFKA_V_PARTITION(static_cast<int32_t>(p)),
                                    RD_KAFKA_V_VALUE(value.data(), value.size()),
                                    RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END),
                  RD_KAFKA_RESP_ERR_NO_ERROR);
      }
    }
    // Flush waits for the queue to empty and runs the delivery callback meanwhile. Messages that
    // failed have left the queue too, so success here is not enough and the failure counter is
    // checked next.
    ASSERT_EQ(rd_kafka_flush(producer.rk, 30000), RD_KAFKA_RESP_ERR_NO_ERROR);
    ASSERT_EQ(deliveryFailures.load(), 0) << lastDeliveryError;
  }

  std::map<std::string, std::string> env_;
};

TEST_F(ClusterTest, MetadataHasThreeBrokersAndAController) {
  // Other tests share the cluster: a topic deleted or a broker restarted a
  // moment ago can still fail a listing until the brokers agree again, so
  // wait for a quiet cluster before asking for a clean note.
  poll p;
  std::string note;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    // Each attempt starts from an empty poll and note, so the checks below see the last reading
    // only. An outright error fails the test at once; only a non-empty note is worth another try.
    p = poll{};
    note.clear();
    ASSERT_FALSE(read(plaintext(), &p, &note)) << note;
    if (note.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(note, "");
  ASSERT_EQ(p.brokers.size(), 3u);
  std::vector<std::string> addresses;
  for (const auto& [id, b] : p.brokers) addresses.push_back(b.host + ":" + std::to_string(b.port));
  // The vectors are compared position by position, so KAFKA_BOOTSTRAP must list the brokers in the
  // order in which p.brokers yields them.
  EXPECT_EQ(addresses, split(env_["KAFKA_BOOTSTRAP"]));
  EXPECT_EQ(p.brokers.count(p.controller), 1u) << "controller " << p.controller;
  std::string clusterID = readText(env_["KAFKA_STATE_DIR"] + "/cluster-id");
  while (!clusterID.empty() && clusterID.back() == '\n') clusterID.pop_back();
  EXPECT_EQ(p.cluster, clusterID);
}

TEST_F(ClusterTest, OffsetsFollowWhatWasProduced) {
  std::string topic = uniqueName("offsets");
  createTopic(topic, 3);
  produce(topic, {7, 5, 0});

  options o = plaintext();
  o.Topics = {topic};
  ASSERT_FALSE(o.validate());
  poll p;
  std::string note;
  ASSERT_FALSE(read(o, &p, &note)) << note;
  EXPECT_EQ(note, "");
  ASSERT_EQ(p.topics.count(topic), 1u);
  const auto& parts = p.topics[topic].parts;
  ASSERT_EQ(parts.size(), 3u);
  int i = 0;
  for (int64_t want : {7, 5, 0}) {
    const partInfo& part = parts.at(i++);
    EXPECT_EQ(part.start, 0);
    // The end is the offset the next message would get: seven messages take offsets 0 to 6 and
    // give 7. The empty partition has start and end both 0.
    EXPECT_EQ(part.end, want);
    EXPECT_GE(part.leader, 1);
    EXPECT_EQ(part.replicas.size(), 3u);
    EXPECT_EQ(part.isr.size(), 3u);
  }
}

TEST_F(ClusterTest, OffsetsOfManyPartitionsPerLeaderLandOnTheirOwn) {
  // Each leader is asked for some 27 partitions of two topics in one
  // request, and its answer is merged into the results of the whole listing
  // by topic and partition: every partition must get its own offsets.
  constexpr int kPartitions = 40;
  std::string first = uniqueName("many-a");
  std::string second = uniqueName("many-b");
  createTopic(first, kPartitions);
  createTopic(second, kPartitions);
  std::vector<int> firstCounts, secondCounts;
  for (int i = 0; i < kPartitions; ++i) {
    firstCounts.push_back(i % 7);
    secondCounts.push_back((i * 5) % 11 + 1);
  }
  produce(first, firstCounts);
  produce(second, secondCounts);

  options o = plaintext();
  o.Topics = {first, second};
  ASSERT_FALSE(o.validate());
  poll p;
  std::string note;
  ASSERT_FALSE(read(o, &p, &note)) << note;
  EXPECT_EQ(note, "");
  for (const auto& [topic, counts] : {std::pair{first, firstCounts}, std::pair{second, secondCounts}}) {
    ASSERT_EQ(p.topics.count(topic), 1u) << topic;
    const auto& parts = p.topics[topic].parts;
    ASSERT_EQ(parts.size(), static_cast<size_t>(kPartitions)) << topic;
    for (int i = 0; i < kPartitions; ++i) {
      const partInfo& part = parts.at(i);
      EXPECT_EQ(part.start, 0) << topic << " partition " << i;
      EXPECT_EQ(part.end, counts[static_cast<size_t>(i)]) << topic << " partition " << i;
    }
  }
}

TEST_F(ClusterTest, ConsumerGroupShowsItsCommittedOffsets) {
  std::string topic = uniqueName("committed");
  std::string group = uniqueName("readers");
  createTopic(topic, 3);
  produce(topic, {4, 3, 2});

  rawClient consumer(RD_KAFKA_CONSUMER, env_["KAFKA_BOOTSTRAP"],
                     {{"group.id", group}, {"auto.offset.reset", "earliest"}, {"enable.auto.commit", "false"}});
  rd_kafka_topic_partition_list_t* subscription = rd_kafka_topic_partition_list_new(1);
  rd_kafka_topic_partition_list_add(subscription, topic.c_str(), RD_KAFKA_PARTITION_UA);
  ASSERT_EQ(rd_kafka_subscribe(consumer.rk, subscription), RD_KAFKA_RESP_ERR_NO_ERROR);
  rd_kafka_topic_partition_list_destroy(subscription);
  int consumed = 0;
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (consumed < 9 && std::chrono::steady_clock::now() < giveUp) {
    if (rd_kafka_message_t* m = rd_kafka_consumer_poll(consumer.rk, 200)) {
      if (m->err == RD_KAFKA_RESP_ERR_NO_ERROR) ++consumed;
      rd_kafka_message_destroy(m);
    }
  }
  ASSERT_EQ(consumed, 9);
  // Commits for two of the three partitions: the third has none.
  rd_kafka_topic_partition_list_t* commits = rd_kafka_topic_partition_list_new(2);
  rd_kafka_topic_partition_list_add(commits, topic.c_str(), 0)->offset = 4;
  rd_kafka_topic_partition_list_add(commits, topic.c_str(), 1)->offset = 1;
  ASSERT_EQ(rd_kafka_commit(consumer.rk, commits, 0), RD_KAFKA_RESP_ERR_NO_ERROR);
  rd_kafka_topic_partition_list_destroy(commits);

  options o = plaintext();
  o.Topics = {topic};
  o.Groups = {group};
  ASSERT_FALSE(o.validate());
  poll p;
  std::string note;
  ASSERT_FALSE(read(o, &p, &note)) << note;
  EXPECT_EQ(note, "");
  ASSERT_EQ(p.groups.count(group), 1u);
  const groupInfo& g = p.groups[group];
  EXPECT_EQ(g.state, "Stable");
  EXPECT_EQ(g.members, 1);
  EXPECT_EQ(p.brokers.count(g.coordinator), 1u) << "coordinator " << g.coordinator;
  EXPECT_EQ(g.committed, (commitMap{{topic, {{0, 4}, {1, 1}}}}));
  // The cluster's own topic, which holds the commits, is not wanted: it is
  // left out, and its offsets are not read.
  EXPECT_EQ(p.topics.count("__consumer_offsets"), 0u);

  rd_kafka_consumer_close(consumer.rk);
}

// A group missing from a listing that had it is described before it is let
// go: a deleted one is gone without an error, as from any complete listing.
TEST_F(ClusterTest, ADeletedGroupLeavesTheListingOfTheSameClient) {
  std::string topic = uniqueName("deleted");
  std::string group = uniqueName("leaving");
  createTopic(topic, 1);
  produce(topic, {3});
  // A fatal assertion inside a helper ends only the helper; this macro makes it end the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(commitWithoutJoining(group, topic, 2));

  std::unique_ptr<client> c;
  ASSERT_FALSE(newClient(plaintext(), &c));
  // Both readings go through this one object, since the second must notice that a group listed by
  // the first has gone. The read helper would start afresh each time.
  watching r(newAdmin(std::move(c), kRequestTimeout));
  options o = plaintext();
  o.Groups = {group};
  ASSERT_FALSE(o.validate());
  poll p;
  std::string note;
  ASSERT_FALSE(readWith(r, o, &p, &note));
  ASSERT_EQ(p.groups.count(group), 1u);
  // Only complaints about listing groups are ruled out; the note may hold other remarks, as the
  // reading covers a cluster that other tests change.
  EXPECT_EQ(note.find("listing groups"), std::string::npos) << note;

  rawClient deleter(RD_KAFKA_PRODUCER, env_["KAFKA_BOOTSTRAP"]);
  rd_kafka_DeleteGroup_t* del = rd_kafka_DeleteGroup_new(group.c_str());
  rd_kafka_queue_t* q = rd_kafka_queue_new(deleter.rk);
  // Kafka deletes only groups without members, which holds here because the offset was committed
  // without joining.
  rd_kafka_DeleteGroups(deleter.rk, &del, 1, nullptr, q);
  rd_kafka_event_t* ev = rd_kafka_queue_poll(q, 30000);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(rd_kafka_event_error(ev), RD_KAFKA_RESP_ERR_NO_ERROR) << rd_kafka_event_error_string(ev);
  size_t n = 0;
  const rd_kafka_group_result_t** results =
      rd_kafka_DeleteGroups_result_groups(rd_kafka_event_DeleteGroups_result(ev), &n);
  ASSERT_EQ(n, 1u);
  // A null error pointer is how librdkafka reports that the group was deleted.
  EXPECT_EQ(rd_kafka_group_result_error(results[0]), nullptr);
  rd_kafka_event_destroy(ev);
  rd_kafka_queue_destroy(q);
  rd_kafka_DeleteGroup_destroy(del);

  ASSERT_FALSE(readWith(r, o, &p, &note));
  EXPECT_EQ(p.groups.count(group), 0u);
  EXPECT_EQ(note.find("listing groups"), std::string::npos) << note;
}

// The offsets of groups whose coordinators are known are fetched from them
// together; a coordinator named wrongly (another broker, or one that is not
// in the cluster) costs its groups a lookup, never their offsets.
TEST_F(ClusterTest, GroupOffsetsComeRightWhateverCoordinatorIsNamed) {
  std::string topic = uniqueName("fetched");
  createTopic(topic, 1);
  produce(topic, {40});
  std::vector<std::string> groups;
  for (int i = 0; i < 12; ++i) {
    groups.push_back(uniqueName("fetcher" + std::to_string(i)));
    // Group i commits offset i + 1, so the twelve offsets 1 to 12 all differ and an answer given
    // to the wrong group would show.
    ASSERT_NO_FATAL_FAILURE(commitWithoutJoining(groups.back(), topic, i + 1));
  }

  std::unique_ptr<client> c;
  ASSERT_FALSE(newClient(plaintext(), &c));
  // A short request time, so that a request to a broker that never comes
  // up gives way soon.
  std::unique_ptr<admin> a = newAdmin(std::move(c), std::chrono::milliseconds(4000));
  std::map<std::string, int32_t> described;
  {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * base::kSecond);
    std::vector<groupDescription> descriptions;
    ASSERT_FALSE(a->describeGroups(ctx, groups, &descriptions));
    cancel();
    for (const groupDescription& d : descriptions) described[d.id] = d.coordinator;
  }
  ASSERT_EQ(described.size(), groups.size());
  // At least one broker coordinates several of the groups, so that they
  // share a request.
  std::map<int32_t, int> perCoordinator;
  // Twelve groups spread over three brokers put at least four on one of them, so the check for two
  // holds however they fall.
  for (const auto& [id, coordinator] : described) ++perCoordinator[coordinator];
  ASSERT_GE(std::max_element(perCoordinator.begin(), perCoordinator.end(),
                             [](const auto& x, const auto& y) { return x.second < y.second; })
                ->second,
            2);

  std::map<std::string, int32_t> shifted, absent;
  for (const auto& [id, coordinator] : described) {
    // Maps 1 to 2, 2 to 3 and 3 to 1, so every group names a real broker that is not its
    // coordinator.
    shifted[id] = coordinator % 3 + 1;  // the next of brokers 1, 2 and 3
    absent[id] = 99;
  }
  std::map<std::string, int32_t> mixed = described;
  // Group 0 now has no known coordinator, group 1 names a broker that does not exist and group 2
  // names the wrong one, while the other nine stay right.
  mixed.erase(groups[0]);
  mixed[groups[1]] = 99;
  mixed[groups[2]] = shifted[groups[2]];
  struct testCase {
    const char* name;
    std::map<std::string, int32_t> coordinators;
  };
  for (const testCase& tc : std::vector<testCase>{{"as described", described},
                                                  {"none known", {}},
                                                  {"each on another broker", shifted},
                                                  {"all on a broker not in the cluster", absent},
                                                  {"known, unknown and wrong mixed", mixed}}) {
    SCOPED_TRACE(tc.name);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * base::kSecond);
    // Answers come back one per group in the order of groups, whatever the coordinators, so the
    // checks below go by index.
    std::vector<groupOffsets> fetched = a->fetchOffsets(ctx, groups, tc.coordinators);
    cancel();
    ASSERT_EQ(fetched.size(), groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
      const groupOffsets& g = fetched[i];
      EXPECT_EQ(g.id, groups[i]);
      EXPECT_FALSE(g.err) << g.id << ": " << g.err.Text();
      EXPECT_FALSE(g.coordinatorTrouble) << g.id;
      ASSERT_EQ(g.offsets.count(topic), 1u) << g.id;
      ASSERT_EQ(g.offsets.at(topic).count(0), 1u) << g.id;
      EXPECT_EQ(g.offsets.at(topic).at(0).offset, static_cast<int64_t>(i + 1)) << g.id;
    }
  }
}

// Wanting most of the cluster's groups describes the classic ones together,
// a request per broker, and those of the new protocol one by one: either way
// each group shows its own state, members and coordinator.
TEST_F(ClusterTest, GroupsOfBothProtocolsAreDescribedAlike) {
  std::string topic = uniqueName("described");
  createTopic(topic, 2);
  produce(topic, {2, 2});

  std::vector<std::string> empties;
  for (int i = 0; i < 5; ++i) {
    empties.push_back(uniqueName("idle-" + std::to_string(i)));
    ASSERT_NO_FATAL_FAILURE(commitWithoutJoining(empties.back(), topic, 1));
  }

  // Consumers that hold an assignment: a classic one and, where the cluster
  // speaks it, one of the new protocol.
  std::map<std::string, std::unique_ptr<rawClient>> members;
  // Starts a consumer and polls until it holds partitions, for at most 60 seconds, because a group
  // is not yet Stable while it is still assigning them. The ASSERT macros return from the lambda
  // alone, hence the wrapper macro around its calls.
  auto join = [&](const std::string& group, const std::string& protocol) {
    auto consumer = std::make_unique<rawClient>(
        RD_KAFKA_CONSUMER, env_["KAFKA_BOOTSTRAP"],
        std::map<std::string, std::string>{{"group.id", group}, {"group.protocol", protocol}});
    rd_kafka_topic_partition_list_t* subscription = rd_kafka_topic_partition_list_new(1);
    rd_kafka_topic_partition_list_add(subscription, topic.c_str(), RD_KAFKA_PARTITION_UA);
    ASSERT_EQ(rd_kafka_subscribe(consumer->rk, subscription), RD_KAFKA_RESP_ERR_NO_ERROR);
    rd_kafka_topic_partition_list_destroy(subscription);
    int assigned = 0;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (assigned == 0 && std::chrono::steady_clock::now() < giveUp) {
      if (rd_kafka_message_t* m = rd_kafka_consumer_poll(consumer->rk, 200)) rd_kafka_message_destroy(m);
      rd_kafka_topic_partition_list_t* assignment = nullptr;
      // The list returned is the caller's to free, and it is empty until the group has handed out
      // its partitions.
      if (rd_kafka_assignment(consumer->rk, &assignment) == RD_KAFKA_RESP_ERR_NO_ERROR) {
        assigned = assignment->cnt;
        rd_kafka_topic_partition_list_destroy(assignment);
      }
    }
    ASSERT_GT(assigned, 0) << group << " got no partitions";
    // Keeps the consumer alive past the lambda: destroying it would make it leave the group before
    // the reading.
    members[group] = std::move(consumer);
  };
  std::string classic = uniqueName("classic");
  ASSERT_NO_FATAL_FAILURE(join(classic, "classic"));
  std::string fresh;
  // True unless the version starts with "3.": "3.9.0" gives position 0 and skips the second
  // consumer, while "4.0.0" gives npos and starts it. An empty fresh then leaves out the matching
  // check below.
  if (env_["KAFKA_VERSION"].rfind("3.", 0) != 0) {
    fresh = uniqueName("consumer");
    ASSERT_NO_FATAL_FAILURE(join(fresh, "consumer"));
  }

  // Every group of the cluster wanted: the classic ones are then described
  // together.
  options o = plaintext();
  o.MaxGroups = 1000000;
  poll p;
  std::string note;
  ASSERT_FALSE(read(o, &p, &note, 20 * base::kSecond));
  EXPECT_EQ(note.find("describing groups"), std::string::npos) << note;

  auto expect = [&](const std::string& id, const std::string& state, int memberCount) {
    SCOPED_TRACE(id);
    ASSERT_EQ(p.groups.count(id), 1u);
    const groupInfo& g = p.groups[id];
    EXPECT_FALSE(g.describeFailed) << note;
    EXPECT_EQ(g.state, state);
    EXPECT_EQ(g.members, memberCount);
    EXPECT_GE(g.coordinator, 1);
    EXPECT_LE(g.coordinator, 3);
  };
  for (const std::string& id : empties) expect(id, "Empty", 0);
  expect(classic, "Stable", 1);
  if (!fresh.empty()) expect(fresh, "Stable", 1);

  for (auto& [group, consumer] : members) rd_kafka_consumer_close(consumer->rk);
}

TEST_F(ClusterTest, TLSWithEachSASLMechanismConnects) {
  for (const auto& [mechanism, prefix] : std::vector<std::pair<std::string, std::string>>{
           {"SCRAM-SHA-512", "KAFKA_SCRAM512"}, {"SCRAM-SHA-256", "KAFKA_SCRAM256"}, {"PLAIN", "KAFKA_PLAIN"}}) {
    poll p;
    std::string note;
    base::Error err = read(saslTLS(mechanism, prefix), &p, &note);
    ASSERT_FALSE(err) << mechanism << ": " << err;
    EXPECT_EQ(note, "") << mechanism;
    std::vector<int32_t> ports;
    for (const auto& [id, b] : p.brokers) ports.push_back(b.port);
    std::vector<std::string> seeds = split(env_["KAFKA_SASL_BOOTSTRAP"]);
    ASSERT_EQ(ports.size(), 3u) << mechanism;
    // The brokers must advertise the address of the listener that was asked, so the first port has
    // to be that of the first SASL seed and not a plaintext one.
    EXPECT_EQ("127.0.0.1:" + std::to_string(ports[0]), seeds[0]) << mechanism;
  }
}

// Sends the process's standard error to a file while it lives.
class stderrCapture {
 public:
  // Redirects descriptor 2 itself, so output that bypasses the C stream is caught as well. The
  // flush first sends text already buffered to the old target, and saved_ keeps that target open
  // for finish. Closing f is harmless, since descriptor 2 is by then a duplicate of its own.
  stderrCapture() : path_(fs::temp_directory_path() / ("kafka-it-stderr-" + std::to_string(getpid()))) {
    fflush(stderr);
    saved_ = dup(2);
    FILE* f = fopen(path_.c_str(), "w");
    dup2(fileno(f), 2);
    fclose(f);
  }
  // Restores standard error and hands back what was captured; to be called once, as it closes
  // saved_ and removes the file. The flush must precede dup2, or buffered text would go to the
  // restored target and be missing from the result.
  std::string finish() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::string text = readText(path_);
    fs::remove(path_);
    return text;
  }

 private:
  fs::path path_;
  int saved_ = -1;
};

TEST_F(ClusterTest, WrongPasswordFailsTheMetadataReadWithoutShowingIt) {
  options o = saslTLS("SCRAM-SHA-512", "KAFKA_SCRAM512");
  const std::string wrong = "not-the-password-7f3a9c";
  std::string secretFile = (fs::temp_directory_path() / ("kafka-it-wrong-" + std::to_string(getpid()))).string();
  // The unnamed stream is destroyed at the end of this statement, which writes the file out before
  // the client reads it.
  std::ofstream(secretFile) << wrong << "\n";
  o.SecretOptions.SecretFile = secretFile;

  stderrCapture capture;
  poll p;
  std::string note;
  base::Error err = read(o, &p, &note, 5 * base::kSecond);
  // Ends the capture before the first assertion, because a fatal one would return with standard
  // error still redirected.
  std::string written = capture.finish();
  fs::remove(secretFile);

  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("Authentication failed"));
  EXPECT_THAT(err.Text(), Not(HasSubstr(wrong)));
  // A failed reading must leave the caller's poll as it was, with no half-filled parts.
  EXPECT_EQ(p, poll{});
  EXPECT_EQ(note, "");
  EXPECT_EQ(written, "");
}

TEST_F(ClusterTest, UntrustedBrokerCertificateFails) {
  // Trusting only the system's roots, the test cluster's own CA is unknown.
  options o = saslTLS("SCRAM-SHA-512", "KAFKA_SCRAM512");
  o.CAFile = "";
  poll p;
  std::string note;
  base::Error err = read(o, &p, &note, 5 * base::kSecond);
  ASSERT_TRUE(err);
  // User and password are the right ones here, and the text of the error shows that the handshake
  // failed on the certificate and not on the login or the deadline.
  EXPECT_THAT(err.Text(), HasSubstr("certificate verify failed"));
}

// A name of this machine, other than localhost, that resolves to 127.0.0.1;
// empty when there is none.
std::string otherLoopbackName() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zero fill still ends the string when a long
  // name is cut off.
  if (gethostname(name, sizeof name - 1) != 0 || std::string(name) == "localhost") return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return "";
  bool loopback = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // The hints limit the answer to IPv4, which makes this cast valid for every entry. One
    // loopback address among several is enough.
    auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    loopback = loopback || in->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  freeaddrinfo(found);
  return loopback ? name : "";
}

TEST_F(ClusterTest, TheHostNameDialledIsVerified) {
  // The brokers' certificate names localhost and 127.0.0.1 only.
  options o = saslTLS("SCRAM-SHA-512", "KAFKA_SCRAM512");
  for (std::string& b : o.Brokers) b.replace(0, b.find(':'), "localhost");
  poll p;
  std::string note;
  // This reading must succeed first: it proves that certificate, user and password work, so that
  // the failure below can only come from the changed name.
  ASSERT_FALSE(read(o, &p, &note, 5 * base::kSecond));

  std::string other = otherLoopbackName();
  if (other.empty()) GTEST_SKIP() << "no other name of this machine resolves to 127.0.0.1";
  for (std::string& b : o.Brokers) b.replace(0, b.find(':'), other);
  // The name resolves to the same loopback address and the ports are unchanged, so the same
  // brokers answer. Only the comparison of the dialled name with the certificate can turn the
  // connection down.
  base::Error err = read(o, &p, &note, 5 * base::kSecond);
  ASSERT_TRUE(err) << "dialled " << other;
  EXPECT_THAT(err.Text(), HasSubstr("certificate verify failed"));
}

}  // namespace
}  // namespace kafka
