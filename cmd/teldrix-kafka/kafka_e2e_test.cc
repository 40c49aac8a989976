// The real teldrix-kafka executable against a real Kafka cluster, driven
// through our host: the handshake with mutual TLS, Configure with an options
// tree, the Run stream put back together into the live world, Health and
// QuerySeries.
//
// Needs the cluster of scripts/kafka/cluster.sh: point TELDRIX_KAFKA_ENV at
// the env.sh it writes. Without it every test is skipped. One test stops and
// restarts a broker, so the suite runs alone (RUN_SERIAL); it leaves the
// cluster with all brokers up and every replica in sync.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/teldrix-kafka/kafka_e2e_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Most tests here run the same loop: a cluster command changes Kafka from outside, a session reads
// change sets from the module into its view, and the test compares that view, the collected events
// and the health with what was done. The fixture skips tests when no cluster is named, gives the
// default options block and removes the run's topics at the end. Topic and group names go through
// unique, so one run does not read another's leftovers. Entity pointers come from the view, so
// tests that read on keep refs as strings instead.
class KafkaE2ETest : public testing::Test {
 protected:
  // Runs once after the last test, even when all were skipped, hence the check that a cluster is
  // named at all. The argument is a pattern: for process 4711 it is e2e-4711-.*, which covers the
  // topics of this run and leaves others alone. It is quoted because it passes through a shell.
  static void TearDownTestSuite() {
    if (!envFile().empty()) cluster("topic-delete " + quoted(unique(".*")));
  }
  void SetUp() override { TELDRIX_NEED_KAFKA_CLUSTER(); }
  // The six spaces put each line one level below the "options:" key that session::start and the
  // host's config files write with four. Lines in extra need the same indentation and a closing
  // newline. The 2 s interval is what the rates test counts its points by.
  std::string options(const std::string& extra = "") {
    return "      brokers: " + plaintextBrokers() + "\n      interval: 2s\n" + extra;
  }
};

TEST_F(KafkaE2ETest, SnapshotHoldsTheClusterItsBrokersTopicsAndGroups) {
  std::string topic = unique("snap");
  std::string group = unique("snap-group");
  // Topic, messages and group all exist before the module starts, so the very first change set has
  // to hold them; nothing below waits for them to appear.
  ASSERT_TRUE(cluster("topic-create " + topic + " 3 3"));
  ASSERT_TRUE(cluster("produce " + topic + " 1000 300"));
  ASSERT_TRUE(cluster("consume " + topic + " " + group + " 100"));

  session s;
  ASSERT_TRUE(s.start(options()));
  ASSERT_TRUE(s.next());
  ASSERT_TRUE(s.first.snapshot);
  const host::WorldView& w = s.view;

  std::vector<const model::Entity*> clusters = w.OfKind("kafka/cluster");
  ASSERT_EQ(clusters.size(), 1u) << w.Table();
  const model::Entity* c = clusters[0];
  EXPECT_EQ(c->Status.Level, model::StatusOK) << c->Status.Reason;
  EXPECT_EQ(attr(c, "brokers"), 3);
  EXPECT_FALSE(text(c, "cluster_id").empty());

  // The three brokers as they advertise themselves, one of them the
  // controller, each one linked from the cluster.
  std::vector<std::string> addresses;
  int controllers = 0;
  for (const model::Entity* b : w.OfKind("kafka/broker")) {
    EXPECT_EQ(b->Status.Level, model::StatusOK) << b->Name;
    EXPECT_EQ(text(b, "host"), "127.0.0.1");
    addresses.push_back(text(b, "host") + ":" + text(b, "port"));
    // at() throws when the attribute is missing, so a broker without it fails the test instead of
    // passing as a non-controller.
    if (b->Attrs.at("controller").Bool()) ++controllers;
    EXPECT_TRUE(w.HasEdge(c->Ref.str(), b->Ref.str(), "parent_of")) << b->Name;
  }
  // The comparison is of the whole string, so it checks the number of brokers, their ports and
  // also that the view lists them in the order of KAFKA_BOOTSTRAP.
  std::string bootstrap;
  for (const std::string& a : addresses) bootstrap += (bootstrap.empty() ? "" : ",") + a;
  EXPECT_EQ(bootstrap, env()["KAFKA_BOOTSTRAP"]);
  EXPECT_EQ(controllers, 1);

  // The topic: its partitions, replicas and messages, on every broker.
  const model::Entity* t = s.named("kafka/topic", topic);
  ASSERT_NE(t, nullptr) << w.Table();
  EXPECT_EQ(t->Status.Level, model::StatusOK) << t->Status.Reason;
  EXPECT_EQ(attr(t, "partitions"), 3);
  EXPECT_EQ(attr(t, "replication_factor"), 3);
  EXPECT_EQ(attr(t, "messages"), 300);
  EXPECT_TRUE(w.HasEdge(c->Ref.str(), t->Ref.str(), "parent_of"));
  // With a replication factor of 3 on three brokers, each broker holds a replica of the topic, so
  // each must have its edge.
  for (const model::Entity* b : w.OfKind("kafka/broker")) {
    EXPECT_TRUE(w.HasEdge(t->Ref.str(), b->Ref.str(), "runs_on")) << b->Name;
  }

  // The group that read 100 of the 300 messages and left. The console
  // consumer commits its position when it closes, which may lie past the
  // 100 it printed: the lag is what Kafka's own tool tells.
  const model::Entity* g = s.named("kafka/group", group);
  ASSERT_NE(g, nullptr) << w.Table();
  EXPECT_EQ(text(g, "state"), "Empty");
  int64_t lag = kafkaGroupLag(group);
  // kafkaGroupLag gives -1 when the tool fails, which stops here rather than being compared with
  // the module's value. The upper bound follows from the counts: at least 100 of 300 messages were
  // read, so at most 200 remain.
  ASSERT_GT(lag, 0);
  EXPECT_LE(lag, 200);
  EXPECT_EQ(attr(g, "lag"), lag);
  EXPECT_TRUE(w.HasEdge(t->Ref.str(), g->Ref.str(), "talks_to"));
  EXPECT_TRUE(w.HasEdge(c->Ref.str(), g->Ref.str(), "parent_of"));

  modulev1::HealthResponse h = s.health();
  EXPECT_FALSE(h.disconnected());
  EXPECT_FALSE(h.has_error()) << h.error();

  // Later change sets are deltas.
  ASSERT_TRUE(s.next());
  EXPECT_FALSE(s.received.back());
}

TEST_F(KafkaE2ETest, TopicCreatedAndDeleted) {
  std::string topic = unique("created");
  session s;
  ASSERT_TRUE(s.start(options()));
  ASSERT_TRUE(s.next());
  // The topic must be absent at first, otherwise the wait below would be satisfied at once and
  // prove nothing.
  ASSERT_EQ(s.named("kafka/topic", topic), nullptr);

  ASSERT_TRUE(cluster("topic-create " + topic + " 2 3"));
  ASSERT_TRUE(s.until([&] { return s.named("kafka/topic", topic) != nullptr; }, kSlow, "the new topic"));
  // Copied as a string because the entity leaves the view when the topic is deleted, while the ref
  // is still needed to look for its events and edges.
  std::string ref = s.named("kafka/topic", topic)->Ref.str();
  EXPECT_EQ(s.count("topic-created", ref), 1) << s.eventText();
  EXPECT_EQ(attr(s.named("kafka/topic", topic), "partitions"), 2);

  ASSERT_TRUE(cluster("topic-delete " + topic));
  ASSERT_TRUE(s.until([&] { return s.view.Find(ref) == nullptr; }, kSlow, "the topic to go"));
  EXPECT_EQ(s.count("topic-deleted", ref), 1) << s.eventText();
  // Deleting the topic must also take its edges along. Both ends are checked, since a topic is the
  // target of the cluster's parent_of edge and the source of its runs_on edges.
  for (const auto& [key, edge] : s.view.edges()) {
    EXPECT_NE(key.From.str(), ref);
    EXPECT_NE(key.To.str(), ref);
  }
}

TEST_F(KafkaE2ETest, ConsumerStoppingAndStartingChangesTheGroupState) {
  std::string topic = unique("groups");
  std::string group = unique("groups-reader");
  ASSERT_TRUE(cluster("topic-create " + topic + " 1 3"));
  session s;
  ASSERT_TRUE(s.start(options()));
  // Gives an empty string while the group is not in the view yet, so the waits below simply read
  // on.
  auto state = [&] { return text(s.named("kafka/group", group), "state"); };

  auto consumer = std::make_unique<background>("consume " + topic + " " + group);
  ASSERT_TRUE(s.until([&] { return state() == "Stable"; }, kSlow, "the group to be stable"));
  // Stopped explicitly, because the group only becomes Empty once its one member is gone. The
  // later assignment would not do: it starts the new consumer before it destroys the old one.
  consumer->stop();
  ASSERT_TRUE(s.until([&] { return state() == "Empty"; }, kSlow, "the group to be empty"));
  consumer = std::make_unique<background>("consume " + topic + " " + group);
  ASSERT_TRUE(s.until([&] { return state() == "Stable"; }, kSlow, "the group to be stable again"));
  consumer->stop();

  std::string ref = s.named("kafka/group", group)->Ref.str();
  std::vector<std::string> states;
  for (const model::Event& e : s.events) {
    if (e.Kind == "group-state" && e.Entity.str() == ref) states.push_back(e.Message);
  }
  // Empty once and Stable again, whatever passes on the way (rebalancing).
  EXPECT_THAT(states, Contains(HasSubstr("Empty"))) << s.eventText();
  EXPECT_THAT(states, Contains(HasSubstr("Stable"))) << s.eventText();
  EXPECT_GE(states.size(), 2u) << s.eventText();
}

TEST_F(KafkaE2ETest, RatesFollowAProducerAndAConsumer) {
  const double rate = 40;
  std::string topic = unique("rates");
  std::string group = unique("rates-reader");
  ASSERT_TRUE(cluster("topic-create " + topic + " 2 3"));
  session s;
  ASSERT_TRUE(s.start(options()));
  // The cast makes the command's argument "40"; to_string on the double would give "40.000000".
  background producer("produce " + topic + " " + std::to_string(int(rate)));
  background consumer("consume " + topic + " " + group);

  // Past the tools' start (JVM, first metadata, first rebalance), then a
  // window of several polls.
  auto consuming = [&] {
    const model::Entity* t = s.named("kafka/topic", topic);
    const model::Entity* g = s.named("kafka/group", group);
    if (!t || !g) return false;
    // Edges are keyed by source, target and relation. A rate above zero on this one means the
    // group's offsets are moving, so both background tools are past their start.
    auto edge = s.view.edges().find({t->Ref, g->Ref, model::Relation("talks_to")});
    return edge != s.view.edges().end() && edge->second.Traffic.Rate > 0;
  };
  ASSERT_TRUE(s.until(consuming, kSlow, "the group to consume"));
  // The window opens 4 s from now, so the difference below is negative at first and the wait lasts
  // about 16 s in all. That leaves a window of a little over 12 s, some six polls of 2 s, of which
  // at least four must show up as points.
  base::Time from = base::Time::Now().Add(4 * base::kSecond);
  ASSERT_TRUE(s.until([&] { return base::Time::Now().Sub(from) > 12 * base::kSecond; }, kSlow, "the window"));
  base::Time to = base::Time::Now();

  const model::Entity* t = s.named("kafka/topic", topic);
  const model::Entity* g = s.named("kafka/group", group);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(g, nullptr);
  data::SeriesQuery q;
  q.Entities = {t->Ref, g->Ref};
  q.Metrics = {"kafka.messages_in", "kafka.consumed"};
  q.Window = {from, to};
  std::vector<data::Series> series;
  grpc::Status st = host::QuerySeries(s.process(), q, &series);
  ASSERT_TRUE(st.ok()) << st.error_message();
  // Keyed by entity and metric, as the query names two of each and the order of the answer is not
  // relied on. A series that is missing reads as a null pointer and is caught below. The pointers
  // lead into series, which must stay unchanged while they are used.
  std::map<std::string, const data::Series*> byMetric;
  for (const data::Series& one : series) byMetric[one.Ref.Entity.str() + " " + one.Ref.Metric] = &one;
  const data::Series* in = byMetric[t->Ref.str() + " kafka.messages_in"];
  const data::Series* consumed = byMetric[g->Ref.str() + " kafka.consumed"];
  ASSERT_NE(in, nullptr);
  ASSERT_NE(consumed, nullptr);

  for (const data::Series* one : {in, consumed}) {
    SCOPED_TRACE(one->Ref.Metric);
    // A point per poll (2 s) inside the window, in order.
    ASSERT_GE(one->Points.size(), 4u);
    double sum = 0;
    // The window is half open: a point at from belongs to it, a point at to does not. Times must
    // rise strictly, so a poll recorded twice would fail.
    for (size_t i = 0; i < one->Points.size(); ++i) {
      EXPECT_GE(one->Points[i].T, from.UnixNanos());
      EXPECT_LT(one->Points[i].T, to.UnixNanos());
      if (i > 0) {
        EXPECT_GT(one->Points[i].T, one->Points[i - 1].T);
      }
      sum += one->Points[i].V;
    }
    double mean = sum / one->Points.size();
    // The tolerance is 40 * 0.3 = 12, so a mean between 28 and 52 messages per second passes.
    EXPECT_NEAR(mean, rate, rate * 0.3);
  }
  EXPECT_EQ(in->Unit.str(), "per_second");
}

TEST_F(KafkaE2ETest, StoppingABrokerAndStartingItAgain) {
  std::string topic = unique("failover");
  ASSERT_TRUE(cluster("topic-create " + topic + " 6 3"));
  // Groups spread over the coordinators, so that the stopped broker
  // coordinates some of them while the module reads their offsets.
  for (int g = 0; g < 12; ++g) ASSERT_TRUE(commitGroup(unique("failover-" + std::to_string(g)), topic, 6));
  session s;
  // Only this run's topics: a cluster that holds many more (the read
  // benchmark leaves 2,000) would bury the broker's events under those of
  // their partitions.
  ASSERT_TRUE(s.start(options("      topics: [\"" + unique(".*") + "\"]\n")));
  ASSERT_TRUE(s.until([&] { return s.named("kafka/topic", topic) != nullptr; }, kSlow, "the topic"));
  const model::Entity* b3 = nullptr;
  for (const model::Entity* b : s.view.OfKind("kafka/broker")) {
    // The node id is compared as text and has to be the number given to stop-broker and
    // start-broker below.
    if (text(b, "node_id") == "3") b3 = b;
  }
  ASSERT_NE(b3, nullptr) << s.view.Table();
  std::string broker = b3->Ref.str();
  std::string topicRef = s.named("kafka/topic", topic)->Ref.str();

  ASSERT_TRUE(cluster("stop-broker 3"));
  // Whatever happens next, the cluster is whole again for the tests after.
  struct restart {
    // A failed ASSERT returns from the test, and this destructor still runs then. Being declared
    // after the session, the guard is destroyed first, so the broker is started again before the
    // session stops. It uses EXPECT because ASSERT cannot return from a destructor.
    ~restart() {
      if (!armed) return;
      EXPECT_TRUE(cluster("start-broker 3"));
    }
    bool armed = true;
  } guard;

  ASSERT_TRUE(s.until([&] { return s.count("broker-lost", broker) > 0; }, kSlow, "broker-lost"));
  // A lost broker stays in the view with status Down instead of being removed, which is why it can
  // still be found by its ref.
  const model::Entity* down = s.view.Find(broker);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->Status.Level, model::StatusDown);
  EXPECT_EQ(down->Status.Reason, "left the cluster's metadata");
  ASSERT_TRUE(s.until([&] { return s.count("isr-shrink", topicRef) > 0; }, kSlow, "isr-shrink"));
  // There is no wait for this one: the leader changes must have arrived by the time the first
  // isr-shrink has.
  EXPECT_GT(s.count("leader", topicRef), 0) << s.eventText();
  EXPECT_EQ(s.named("kafka/topic", topic)->Status.Level, model::StatusWarn);

  // From here the test starts the broker itself, so the guard must not do it a second time.
  guard.armed = false;
  ASSERT_TRUE(cluster("start-broker 3"));
  ASSERT_TRUE(s.until([&] { return s.count("broker-joined", broker) > 0; }, kSlow, "broker-joined"));
  ASSERT_TRUE(s.until(
      [&] {
        // One isr-expand event can concern a single partition while others still lag, so the count
        // of under-replicated partitions has to reach 0 too. When the attribute is missing, attr
        // gives NAN, which never equals 0, and the wait goes on.
        const model::Entity* t = s.named("kafka/topic", topic);
        return s.count("isr-expand", topicRef) > 0 && t && attr(t, "under_replicated") == 0;
      },
      2 * kSlow, "isr-expand and every replica back in sync"));
  EXPECT_EQ(s.view.Find(broker)->Status.Level, model::StatusOK);

  // The whole cluster in sync before the next test.
  ASSERT_TRUE(s.until(
      [&] {
        const std::vector<const model::Entity*> c = s.view.OfKind("kafka/cluster");
        return !c.empty() && attr(c[0], "under_replicated") == 0 && attr(c[0], "offline_partitions") == 0;
      },
      2 * kSlow, "the whole cluster in sync"));
}

// The password file is the only parameter, so the test with the right password and the one with
// the wrong password differ in nothing else. The lines are indented like those of the fixture's
// options.
std::string scramOptions(const std::string& passwordFile) {
  auto& e = env();
  return "      brokers: [" + e["KAFKA_SASL_BOOTSTRAP"] +
         "]\n"
         "      interval: 2s\n"
         "      tls: true\n"
         "      ca_file: " +
         e["KAFKA_CA_FILE"] +
         "\n"
         "      sasl: SCRAM-SHA-512\n"
         "      username: " +
         e["KAFKA_SCRAM512_USER"] +
         "\n"
         "      secret_file: " +
         passwordFile + "\n";
}

TEST_F(KafkaE2ETest, TLSWithSCRAMSHA512Connects) {
  session s;
  ASSERT_TRUE(s.start(scramOptions(env()["KAFKA_SCRAM512_PASSWORD_FILE"])));
  ASSERT_TRUE(s.next());
  modulev1::HealthResponse h = s.health();
  EXPECT_FALSE(h.disconnected()) << h.error();
  std::vector<const model::Entity*> c = s.view.OfKind("kafka/cluster");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->Status.Level, model::StatusOK) << c[0]->Status.Reason;
  EXPECT_EQ(attr(c[0], "brokers"), 3);
}

TEST_F(KafkaE2ETest, AWrongPasswordIsToldButNeverShown) {
  std::string right = readText(env()["KAFKA_SCRAM512_PASSWORD_FILE"]);
  // An empty password would make the search for it at the end match every text.
  ASSERT_FALSE(right.empty());
  // The wrong password has a form of its own that is easy to find in output, and it holds at most
  // four characters of the right one, so the two searches at the end stay separate.
  std::string wrong = "wrong-" + right.substr(0, 4) + "-Zq8v1x";
  fs::path dir = fs::temp_directory_path() / unique("secret");
  fs::create_directories(dir);
  fs::path file = dir / "password";
  { std::ofstream(file) << wrong; }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

  session s;
  ASSERT_TRUE(s.start(scramOptions(file.string())));
  ASSERT_TRUE(s.next());
  ASSERT_TRUE(s.next());
  modulev1::HealthResponse h = s.health();
  EXPECT_TRUE(h.disconnected());
  EXPECT_THAT(h.error(), StartsWith("reading the cluster's metadata: "));
  // The first letter is left out so that both "Authentication" and "authentication" match.
  EXPECT_THAT(h.error(), HasSubstr("uthentication"));
  std::vector<const model::Entity*> c = s.view.OfKind("kafka/cluster");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->Status.Reason, "not connected");
  // s.out() and s.err() are filled by stop, so it has to come before they are searched, whereas
  // health needs the running process and was read earlier. The session's destructor calls stop
  // again, which then finds no process and returns.
  s.stop();

  // The host's own command, its output captured whole.
  fs::path config = dir / "host.yaml";
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the command reads it.
    std::ofstream(config) << "modules:\n  - name: e2e\n    kind: kafka\n    path: " << kExe << "\n    options:\n"
                          << scramOptions(file.string());
  }
  // Standard error is merged into the pipe so that the search for the passwords covers both
  // outputs.
  std::string cmd = std::string(kHostExe) + " run --cycles 2 --scroll " + quoted(config.string()) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string hostOut;
  char buf[4096];
  // Reads to the end of the pipe before pclose, which then waits for the command and returns its
  // status; closing earlier could break off a command that is still writing.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) hostOut.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << hostOut;
  EXPECT_THAT(hostOut, HasSubstr("disconnected: reading the cluster's metadata: "));
  EXPECT_THAT(hostOut, HasSubstr("not connected"));

  for (const std::string& said : {h.error(), s.out(), s.err(), hostOut}) {
    EXPECT_THAT(said, Not(HasSubstr(wrong)));
    EXPECT_THAT(said, Not(HasSubstr(right)));
  }
  fs::remove_all(dir);
}

TEST_F(KafkaE2ETest, AClusterThatCannotBeReached) {
  session s;
  ASSERT_TRUE(s.start("      brokers: [127.0.0.1:1]\n      interval: 2s\n"));
  // A first change set has to arrive even though no broker answers: the cluster is shown as Down
  // under its configured address instead of being left out.
  ASSERT_TRUE(s.next());
  EXPECT_TRUE(s.first.snapshot);
  std::vector<const model::Entity*> c = s.view.OfKind("kafka/cluster");
  ASSERT_EQ(c.size(), 1u) << s.view.Table();
  EXPECT_EQ(c[0]->Status.Level, model::StatusDown);
  EXPECT_EQ(c[0]->Status.Reason, "not connected");
  EXPECT_EQ(c[0]->Name, "127.0.0.1:1");
  modulev1::HealthResponse h = s.health();
  EXPECT_TRUE(h.disconnected());
  EXPECT_THAT(h.error(), StartsWith("reading the cluster's metadata: "));
  // The text must go on after the prefix, so that the cause of the failure is told as well.
  EXPECT_GT(h.error().size(), std::string("reading the cluster's metadata: ").size());
}

// The host's run command end to end: a table with the cluster, and a clean
// stop.
TEST_F(KafkaE2ETest, HostRunCommandShowsTheWorld) {
  fs::path config = fs::temp_directory_path() / (unique("host") + ".yaml");
  {
    std::ofstream(config) << "modules:\n  - name: e2e\n    kind: kafka\n    path: " << kExe << "\n    options:\n"
                          << options();
  }
  // Two cycles are enough to see both kinds of change set, the snapshot and then a delta, and they
  // let the command end by itself, which the read loop below depends on.
  std::string cmd = std::string(kHostExe) + " run --cycles 2 --scroll " + quoted(config.string()) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  fs::remove(config);
  EXPECT_THAT(out, HasSubstr("== e2e (kafka) snapshot at "));
  EXPECT_THAT(out, HasSubstr("== e2e (kafka) delta at "));
  EXPECT_THAT(out, HasSubstr("; connected\n"));
  // The leading newline ties the match to the start of a line, so a mention of the kind inside
  // another row does not count.
  EXPECT_THAT(out, HasSubstr("\nkafka/cluster "));
  EXPECT_THAT(out, HasSubstr("brokers=3"));
  EXPECT_THAT(out, HasSubstr("e2e: stopped\n"));
}

}  // namespace
