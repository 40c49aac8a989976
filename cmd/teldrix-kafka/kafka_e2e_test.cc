// The real teldrix-kafka executable against a real Kafka cluster, driven
// through our host: the handshake with mutual TLS, Configure with an options
// tree, the Run stream put back together into the live world, Health and
// QuerySeries.
//
// Needs the cluster of scripts/kafka/cluster.sh: point TELDRIX_KAFKA_ENV at
// the env.sh it writes. Without it every test is skipped. One test stops and
// restarts a broker, so the suite runs alone (RUN_SERIAL); it leaves the
// cluster with all brokers up and every replica in sync.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include "base/time.h"
#include "host/host_config.h"
#include "host/module_process.h"
#include "host/module_session.h"
#include "host/world_view.h"
#include "sdk/model/change_set.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char kExe[] = TELDRIX_KAFKA_EXE;
const char kHostExe[] = TELDRIX_HOST_EXE;

// The exported variables of env.sh (export NAME='value').
std::map<std::string, std::string> readEnvFile(const std::string& path) {
  std::map<std::string, std::string> vars;
  std::ifstream in(path);
  std::regex line("^export ([A-Z0-9_]+)='([^']*)'$");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) vars[m[1]] = m[2];
  }
  return vars;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The cluster's env.sh, or empty when the tests are to be skipped.
std::string envFile() {
  const char* path = std::getenv("TELDRIX_KAFKA_ENV");
  return path ? path : "";
}

std::map<std::string, std::string>& env() {
  static std::map<std::string, std::string> vars = readEnvFile(envFile());
  return vars;
}

// A bash command line that runs cluster.sh with `args` on our cluster.
std::string clusterCommand(const std::string& args) {
  return "source " + quoted(envFile()) + " && exec \"$KAFKA_CLUSTER_SH\" " + args;
}

// Runs cluster.sh to the end; its output when it fails.
testing::AssertionResult cluster(const std::string& args) {
  std::string cmd = "bash -c " + quoted(clusterCommand(args)) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  if (status == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "cluster.sh " << args << " failed:\n" << out;
}

// A cluster.sh command running in the background (producer, consumer),
// stopped with SIGTERM so that a consumer leaves its group at once.
class background {
 public:
  explicit background(const std::string& args) {
    std::string cmd = clusterCommand(args);
    const char* argv[] = {"bash", "-c", cmd.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, "/bin/bash", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~background() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

void dropLog(const rd_kafka_t*, int, const char*, const char*) {}

// Commits offset 0 of every partition of `topic` for the group, without
// joining it: the group then exists, Empty, with its coordinator somewhere.
testing::AssertionResult commitGroup(const std::string& group, const std::string& topic, int partitions) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char errstr[512];
  rd_kafka_conf_set_log_cb(conf, dropLog);
  for (auto [k, v] : std::map<std::string, std::string>{{"bootstrap.servers", env()["KAFKA_BOOTSTRAP"]},
                                                        {"group.id", group},
                                                        {"enable.auto.commit", "false"}}) {
    rd_kafka_conf_set(conf, k.c_str(), v.c_str(), errstr, sizeof errstr);
  }
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
  if (rk == nullptr) return testing::AssertionFailure() << errstr;
  rd_kafka_topic_partition_list_t* offsets = rd_kafka_topic_partition_list_new(partitions);
  for (int p = 0; p < partitions; ++p) rd_kafka_topic_partition_list_add(offsets, topic.c_str(), p)->offset = 0;
  // A topic just created may not be known everywhere yet.
  rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR_NO_ERROR;
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (!(err = rd_kafka_commit(rk, offsets, 0))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  rd_kafka_topic_partition_list_destroy(offsets);
  rd_kafka_destroy(rk);
  if (err) return testing::AssertionFailure() << "committing for " << group << ": " << rd_kafka_err2str(err);
  return testing::AssertionSuccess();
}

// A name of this run, so that runs on a long-lived cluster do not meet.
std::string unique(const std::string& name) {
  static const std::string run = std::to_string(getpid());
  return "e2e-" + run + "-" + name;
}

// The plaintext listeners as a YAML list.
std::string plaintextBrokers() { return "[" + env()["KAFKA_BOOTSTRAP"] + "]"; }

// One module started by the host library, configured with an options block,
// its Run stream open, and the world and events it sent so far.
class session {
 public:
  ~session() { stop(); }

  testing::AssertionResult start(const std::string& options, const std::string& name = "e2e") {
    host::StartOptions so;
    so.path = kExe;
    if (base::Error err = host::ModuleProcess::Start(so, &process_)) {
      return testing::AssertionFailure() << "start: " << err.Text();
    }
    host::HostConfig config;
    std::string file = "modules:\n  - name: " + name + "\n    kind: kafka\n    options:\n" + options;
    if (base::Error err = host::ParseHostConfig(file, ".", ".", &config)) {
      return testing::AssertionFailure() << "config: " << err.Text() << "\n" << file;
    }
    grpc::Status status = host::Configure(*process_, config.modules[0]);
    if (!status.ok()) return testing::AssertionFailure() << "Configure: " << status.error_message();
    stream_ = std::make_unique<host::RunStream>(*process_);
    return testing::AssertionSuccess();
  }

  // Reads the next change set into the world; false when the stream ended.
  bool next() {
    host::Received got;
    if (!stream_->Next(&got)) return false;
    if (received.empty()) first = got;
    received.push_back(got.snapshot);
    view.Apply(got.snapshot, got.changes);
    for (const model::Event& e : got.changes.Events) events.push_back(e);
    return true;
  }

  // Reads change sets until `done` holds, at most for `timeout`.
  testing::AssertionResult until(const std::function<bool()>& done, base::Duration timeout,
                                 const std::string& what) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        return testing::AssertionFailure() << "gave up waiting for " << what << "; world:\n"
                                           << view.Table() << "events:\n"
                                           << eventText();
      }
      if (!next()) return testing::AssertionFailure() << "the Run stream ended while waiting for " << what;
    }
    return testing::AssertionSuccess();
  }

  // The number of events of `kind` about `ref` so far.
  int count(const std::string& kind, const std::string& ref = "") const {
    int n = 0;
    for (const model::Event& e : events) {
      if (e.Kind == kind && (ref.empty() || e.Entity.str() == ref)) ++n;
    }
    return n;
  }

  std::string eventText() const {
    std::string out;
    for (const model::Event& e : events) out += host::EventLine(e) + "\n";
    return out;
  }

  const model::Entity* named(const std::string& kind, const std::string& name) const {
    for (const model::Entity* e : view.OfKind(kind)) {
      if (e->Name == name) return e;
    }
    return nullptr;
  }

  modulev1::HealthResponse health() {
    modulev1::HealthResponse h;
    grpc::Status s = process_->Health(&h);
    EXPECT_TRUE(s.ok()) << s.error_message();
    return h;
  }

  host::ModuleProcess& process() { return *process_; }

  void stop() {
    if (!process_) return;
    if (stream_) {
      stream_->Cancel();
      while (next()) {
      }
      stream_->Finish();
      stream_.reset();
    }
    host::ExitStatus status;
    base::Error err = process_->Shutdown(10 * base::kSecond, &status);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(status.Success()) << status.String() << "; stderr: " << process_->Stderr();
    stdout_ = process_->Stdout();
    stderr_ = process_->Stderr();
    process_.reset();
  }

  // What the module wrote, after stop.
  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

  host::WorldView view;
  std::vector<model::Event> events;
  std::vector<bool> received;  // the snapshot flag of each change set
  host::Received first;

 private:
  std::unique_ptr<host::ModuleProcess> process_;
  std::unique_ptr<host::RunStream> stream_;
  std::string stdout_, stderr_;
};

double attr(const model::Entity* e, const std::string& key) {
  if (e == nullptr) return NAN;
  auto it = e->Attrs.find(key);
  return it == e->Attrs.end() ? NAN : it->second.Num();
}

std::string text(const model::Entity* e, const std::string& key) {
  if (e == nullptr) return "";
  auto it = e->Attrs.find(key);
  return it == e->Attrs.end() ? "" : it->second.String();
}

const base::Duration kSlow = 60 * base::kSecond;

class KafkaE2ETest : public testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (!envFile().empty()) cluster("topic-delete " + quoted(unique(".*")));
  }
  void SetUp() override {
    if (envFile().empty()) {
      GTEST_SKIP() << "TELDRIX_KAFKA_ENV is not set: start a cluster with scripts/kafka/cluster.sh start and "
                      "point TELDRIX_KAFKA_ENV at its env.sh";
    }
    ASSERT_FALSE(env()["KAFKA_BOOTSTRAP"].empty()) << "no KAFKA_BOOTSTRAP in " << envFile();
  }
  std::string options(const std::string& extra = "") {
    return "      brokers: " + plaintextBrokers() + "\n      interval: 2s\n" + extra;
  }
};

TEST_F(KafkaE2ETest, SnapshotHoldsTheClusterItsBrokersTopicsAndGroups) {
  std::string topic = unique("snap");
  std::string group = unique("snap-group");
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
    if (b->Attrs.at("controller").Bool()) ++controllers;
    EXPECT_TRUE(w.HasEdge(c->Ref.str(), b->Ref.str(), "parent_of")) << b->Name;
  }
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
  for (const model::Entity* b : w.OfKind("kafka/broker")) {
    EXPECT_TRUE(w.HasEdge(t->Ref.str(), b->Ref.str(), "runs_on")) << b->Name;
  }

  // The group that read 100 of the 300 messages and left.
  const model::Entity* g = s.named("kafka/group", group);
  ASSERT_NE(g, nullptr) << w.Table();
  EXPECT_EQ(text(g, "state"), "Empty");
  EXPECT_EQ(attr(g, "lag"), 200);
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
  ASSERT_EQ(s.named("kafka/topic", topic), nullptr);

  ASSERT_TRUE(cluster("topic-create " + topic + " 2 3"));
  ASSERT_TRUE(s.until([&] { return s.named("kafka/topic", topic) != nullptr; }, kSlow, "the new topic"));
  std::string ref = s.named("kafka/topic", topic)->Ref.str();
  EXPECT_EQ(s.count("topic-created", ref), 1) << s.eventText();
  EXPECT_EQ(attr(s.named("kafka/topic", topic), "partitions"), 2);

  ASSERT_TRUE(cluster("topic-delete " + topic));
  ASSERT_TRUE(s.until([&] { return s.view.Find(ref) == nullptr; }, kSlow, "the topic to go"));
  EXPECT_EQ(s.count("topic-deleted", ref), 1) << s.eventText();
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
  auto state = [&] { return text(s.named("kafka/group", group), "state"); };

  auto consumer = std::make_unique<background>("consume " + topic + " " + group);
  ASSERT_TRUE(s.until([&] { return state() == "Stable"; }, kSlow, "the group to be stable"));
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
  background producer("produce " + topic + " " + std::to_string(int(rate)));
  background consumer("consume " + topic + " " + group);

  // Past the tools' start (JVM, first metadata, first rebalance), then a
  // window of several polls.
  auto consuming = [&] {
    const model::Entity* t = s.named("kafka/topic", topic);
    const model::Entity* g = s.named("kafka/group", group);
    if (!t || !g) return false;
    auto edge = s.view.edges().find({t->Ref, g->Ref, model::Relation("talks_to")});
    return edge != s.view.edges().end() && edge->second.Traffic.Rate > 0;
  };
  ASSERT_TRUE(s.until(consuming, kSlow, "the group to consume"));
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
    for (size_t i = 0; i < one->Points.size(); ++i) {
      EXPECT_GE(one->Points[i].T, from.UnixNanos());
      EXPECT_LT(one->Points[i].T, to.UnixNanos());
      if (i > 0) EXPECT_GT(one->Points[i].T, one->Points[i - 1].T);
      sum += one->Points[i].V;
    }
    double mean = sum / one->Points.size();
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
    if (text(b, "node_id") == "3") b3 = b;
  }
  ASSERT_NE(b3, nullptr) << s.view.Table();
  std::string broker = b3->Ref.str();
  std::string topicRef = s.named("kafka/topic", topic)->Ref.str();

  ASSERT_TRUE(cluster("stop-broker 3"));
  // Whatever happens next, the cluster is whole again for the tests after.
  struct restart {
    ~restart() {
      if (!armed) return;
      EXPECT_TRUE(cluster("start-broker 3"));
    }
    bool armed = true;
  } guard;

  ASSERT_TRUE(s.until([&] { return s.count("broker-lost", broker) > 0; }, kSlow, "broker-lost"));
  const model::Entity* down = s.view.Find(broker);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->Status.Level, model::StatusDown);
  EXPECT_EQ(down->Status.Reason, "left the cluster's metadata");
  ASSERT_TRUE(s.until([&] { return s.count("isr-shrink", topicRef) > 0; }, kSlow, "isr-shrink"));
  EXPECT_GT(s.count("leader", topicRef), 0) << s.eventText();
  EXPECT_EQ(s.named("kafka/topic", topic)->Status.Level, model::StatusWarn);

  guard.armed = false;
  ASSERT_TRUE(cluster("start-broker 3"));
  ASSERT_TRUE(s.until([&] { return s.count("broker-joined", broker) > 0; }, kSlow, "broker-joined"));
  ASSERT_TRUE(s.until(
      [&] {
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
  ASSERT_FALSE(right.empty());
  std::string wrong = "wrong-" + right.substr(0, 4) + "-Zq8v1x";
  fs::path dir = fs::temp_directory_path() / unique("secret");
  fs::create_directories(dir);
  fs::path file = dir / "password";
  {
    std::ofstream(file) << wrong;
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

  session s;
  ASSERT_TRUE(s.start(scramOptions(file.string())));
  ASSERT_TRUE(s.next());
  ASSERT_TRUE(s.next());
  modulev1::HealthResponse h = s.health();
  EXPECT_TRUE(h.disconnected());
  EXPECT_THAT(h.error(), StartsWith("reading the cluster's metadata: "));
  EXPECT_THAT(h.error(), HasSubstr("uthentication"));
  std::vector<const model::Entity*> c = s.view.OfKind("kafka/cluster");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->Status.Reason, "not connected");
  s.stop();

  // The host's own command, its output captured whole.
  fs::path config = dir / "host.yaml";
  {
    std::ofstream(config) << "modules:\n  - name: e2e\n    kind: kafka\n    path: " << kExe << "\n    options:\n"
                          << scramOptions(file.string());
  }
  std::string cmd = std::string(kHostExe) + " run --cycles 2 --scroll " + quoted(config.string()) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string hostOut;
  char buf[4096];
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
  EXPECT_THAT(out, HasSubstr("\nkafka/cluster "));
  EXPECT_THAT(out, HasSubstr("brokers=3"));
  EXPECT_THAT(out, HasSubstr("e2e: stopped\n"));
}

}  // namespace
