// teldrix-kafka.exe, the Windows program, driven from Linux by our host
// under Wine (the host starts a ".exe" through wine64): the handshake over
// plain, mutual-TLS and multiplexed connections, the standard streams
// through the stdio service, and the real Kafka cluster of
// scripts/kafka/cluster.sh with a password from the Windows Credential
// Manager.
//
// Run by scripts/windows-test.sh, which builds the Windows tree and sets
// TELDRIX_WINDOWS_BIN (its folder of programs), WINEPREFIX (its Wine
// prefix) and TELDRIX_KAFKA_ENV (the cluster's env.sh). Not a CTest test of
// the Linux tree: without the Windows programs there is nothing to run.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/teldrix-kafka/kafka_e2e_support.h"
#include "host/process.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Wine starts a program in a second or two, more on a busy machine.
const base::Duration kWineStart = 60 * base::kSecond;

std::string windowsBin() {
  const char* dir = std::getenv("TELDRIX_WINDOWS_BIN");
  return dir ? dir : "";
}

std::string kafkaExe() { return windowsBin() + "/teldrix-kafka.exe"; }

class WindowsE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(windowsBin().empty()) << "TELDRIX_WINDOWS_BIN is not set: run scripts/windows-test.sh";
  }
};

std::unique_ptr<host::ModuleProcess> startExe(const std::string& exe, host::StartOptions options) {
  options.path = exe;
  options.handshake_timeout = kWineStart;
  std::unique_ptr<host::ModuleProcess> m;
  base::Error err = host::ModuleProcess::Start(options, &m);
  EXPECT_TRUE(err.ok()) << err.Text();
  return m;
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

void shutdownWithStatusZero(host::ModuleProcess& m) {
  host::ExitStatus status;
  base::Error err = m.Shutdown(30 * base::kSecond, &status);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_TRUE(status.Success()) << status.String() << "; stderr: " << m.Stderr();
}

TEST_F(WindowsE2ETest, StartedByHandItRefuses) {
  host::ProcessSpec launch;
  launch.path = kafkaExe();
  launch.unset = {"QUORVANE_MODULE", "PLUGIN_PROTOCOL_VERSIONS", "PLUGIN_MIN_PORT",
                  "PLUGIN_MAX_PORT", "PLUGIN_CLIENT_CERT",       "PLUGIN_MULTIPLEX_GRPC"};
  std::unique_ptr<host::Process> p;
  ASSERT_TRUE(host::Process::Start(launch, &p).ok());
  std::string out, err;
  p->Drain([&](host::Stream s, std::string_view bytes) { (s == host::Stream::kStdout ? out : err) += bytes; });
  std::optional<host::ExitStatus> status = p->Wait(kWineStart);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->String(), "exit status 1");
  p.reset();  // joins the readers
  EXPECT_EQ(out, "");
  EXPECT_THAT(err, HasSubstr("This binary is a plugin. These are not meant to be executed directly.\n"));
}

// The host's three ways of connecting, each with the handshake line it
// implies, the module service, the health service and a clean end.
struct connection {
  const char* name;
  bool tls;
  bool multiplex;
};

class ConnectionTest : public WindowsE2ETest, public testing::WithParamInterface<connection> {};

TEST_P(ConnectionTest, HandshakeInfoHealthAndShutdown) {
  host::StartOptions options;
  options.tls = GetParam().tls;
  options.multiplex = GetParam().multiplex;
  auto m = startExe(kafkaExe(), options);
  ASSERT_TRUE(m);
  // 1|1|tcp|127.0.0.1:PORT|grpc|CERT[|true]
  std::string line = m->handshake_line();
  EXPECT_THAT(line, StartsWith("1|1|tcp|127.0.0.1:"));
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(m->handshake().server_cert_der.empty(), !GetParam().tls) << line;
  EXPECT_EQ(line.ends_with("|true\n"), GetParam().multiplex) << line;

  modulev1::InfoResponse info;
  grpc::Status st = m->Info(&info);
  ASSERT_TRUE(st.ok()) << st.error_message() << "; stderr: " << m->Stderr();
  EXPECT_EQ(info.kind(), "kafka");
  grpc::health::v1::HealthCheckResponse health;
  ASSERT_TRUE(m->Check("plugin", &health).ok());
  EXPECT_EQ(health.status(), grpc::health::v1::HealthCheckResponse::SERVING);
  // A second channel: a second stream of the one connection when
  // multiplexing.
  std::shared_ptr<grpc::Channel> more;
  ASSERT_TRUE(m->OpenChannel(&more).ok());
  modulev1::HealthResponse h;
  ASSERT_TRUE(m->Health(&h).ok());
  EXPECT_FALSE(h.disconnected());
  shutdownWithStatusZero(*m);
  EXPECT_EQ(m->Stdout(), line) << "nothing but the handshake line on standard output";
}

INSTANTIATE_TEST_SUITE_P(AllConnections, ConnectionTest,
                         testing::Values(connection{"plain", false, false}, connection{"mutual_tls", true, false},
                                         connection{"multiplexed", true, true},
                                         connection{"multiplexed_plain", false, true}),
                         [](const testing::TestParamInfo<connection>& c) { return std::string(c.param.name); });

// After the handshake, the standard streams are the write ends of anonymous
// pipes whose other ends the stdio service reads: what the module prints,
// and a failure the guard catches, reach the host on their channels and
// never the process's real standard output.
class StdioTest : public WindowsE2ETest, public testing::WithParamInterface<bool> {};

TEST_P(StdioTest, WhatTheModuleWritesReachesTheHostOnItsChannel) {
  host::StartOptions options;
  options.multiplex = GetParam();
  auto m = startExe(windowsBin() + "/teldrix-stdio-test-module.exe", options);
  ASSERT_TRUE(m);
  modulev1::HealthResponse health;
  ASSERT_TRUE(m->Health(&health).ok());
  EXPECT_EQ(health.error(), "panic: health exploded");
  EXPECT_TRUE(eventually([&] {
    return m->Forwarded(plugin::StdioData::STDOUT) == "printed by the module, after the handshake\n";
  })) << m->Forwarded(plugin::StdioData::STDOUT);
  EXPECT_TRUE(eventually([&] { return m->Forwarded(plugin::StdioData::STDERR).size() > 30; }));
  EXPECT_THAT(m->Forwarded(plugin::StdioData::STDERR), StartsWith("panic: health exploded\n"));
  shutdownWithStatusZero(*m);
  EXPECT_EQ(m->Stdout(), m->handshake_line());
}

INSTANTIATE_TEST_SUITE_P(DirectAndMultiplexed, StdioTest, testing::Bool());

// --- the real cluster ---

class WindowsKafkaTest : public WindowsE2ETest {
 protected:
  static void TearDownTestSuite() {
    if (!envFile().empty()) cluster("topic-delete " + quoted(unique(".*")));
  }
  void SetUp() override {
    WindowsE2ETest::SetUp();
    // Run only by scripts/windows-test.sh, which always has a cluster.
    ASSERT_EQ(testenv::clusterMissing(), "");
  }
};

TEST_F(WindowsKafkaTest, SnapshotLagDeltaSeriesAndABrokerStop) {
  std::string topic = unique("win");
  std::string group = unique("win-group");
  ASSERT_TRUE(cluster("topic-create " + topic + " 3 3"));
  ASSERT_TRUE(cluster("produce " + topic + " 1000 300"));
  ASSERT_TRUE(cluster("consume " + topic + " " + group + " 100"));

  session s;
  s.exe = kafkaExe();
  s.handshake_timeout = kWineStart;
  ASSERT_TRUE(s.start("      brokers: " + plaintextBrokers() + "\n      interval: 2s\n      topics: [\"" +
                      unique(".*") + "\"]\n"));
  ASSERT_TRUE(s.next());
  ASSERT_TRUE(s.first.snapshot);
  const host::WorldView& w = s.view;
  std::vector<const model::Entity*> clusters = w.OfKind("kafka/cluster");
  ASSERT_EQ(clusters.size(), 1u) << w.Table();
  EXPECT_EQ(clusters[0]->Status.Level, model::StatusOK) << clusters[0]->Status.Reason;
  EXPECT_EQ(attr(clusters[0], "brokers"), 3);

  // The brokers with their racks (rack-N for broker N in cluster.sh).
  std::string broker3;
  for (const model::Entity* b : w.OfKind("kafka/broker")) {
    EXPECT_EQ(text(b, "rack"), "rack-" + text(b, "node_id")) << b->Name;
    if (text(b, "node_id") == "3") broker3 = b->Ref.str();
  }
  ASSERT_FALSE(broker3.empty()) << w.Table();

  const model::Entity* t = s.named("kafka/topic", topic);
  ASSERT_NE(t, nullptr) << w.Table();
  EXPECT_EQ(attr(t, "partitions"), 3);
  EXPECT_EQ(attr(t, "messages"), 300);
  const model::Entity* g = s.named("kafka/group", group);
  ASSERT_NE(g, nullptr) << w.Table();
  int64_t lag = kafkaGroupLag(group);
  ASSERT_GT(lag, 0);
  EXPECT_EQ(attr(g, "lag"), lag);
  EXPECT_TRUE(w.HasEdge(t->Ref.str(), g->Ref.str(), "talks_to"));
  std::string topicRef = t->Ref.str();

  // Deltas follow, and the series fill with a point per poll.
  base::Time from = base::Time::Now();
  ASSERT_TRUE(s.next());
  EXPECT_FALSE(s.received.back());
  ASSERT_TRUE(s.next());
  ASSERT_TRUE(s.next());
  data::SeriesQuery q;
  q.Entities = {s.view.Find(topicRef)->Ref};
  q.Metrics = {"kafka.messages"};
  q.Window = {from.Add(-10 * base::kSecond), base::Time::Now().Add(base::kSecond)};
  std::vector<data::Series> series;
  grpc::Status st = host::QuerySeries(s.process(), q, &series);
  ASSERT_TRUE(st.ok()) << st.error_message();
  ASSERT_EQ(series.size(), 1u);
  ASSERT_GE(series[0].Points.size(), 2u);
  EXPECT_EQ(series[0].Points.back().V, 300);

  // A broker stops: the module tells it.
  ASSERT_TRUE(cluster("stop-broker 3"));
  struct restart {
    ~restart() { EXPECT_TRUE(cluster("start-broker 3")); }
  } guard;
  ASSERT_TRUE(s.until([&] { return s.count("broker-lost", broker3) > 0; }, kSlow, "broker-lost"));
  EXPECT_EQ(s.view.Find(broker3)->Status.Level, model::StatusDown);
  s.stop();  // Shutdown, status 0
}

// SASL_SSL with SCRAM-SHA-512, the password read from the Credential
// Manager of the Wine prefix, where the test writes it first.
TEST_F(WindowsKafkaTest, SASLSSLWithThePasswordFromTheCredentialManager) {
  auto& e = env();
  const std::string service = unique("kafka-scram");
  const std::string user = e["KAFKA_SCRAM512_USER"];
  ASSERT_FALSE(user.empty());
  // The password travels on standard input, from the cluster's file.
  host::ProcessSpec write;
  write.path = "/bin/sh";
  // Started through Wine's loader, as the host starts the module.
  write.args = {"-c",
                "wine=$(command -v wine64 || echo /usr/lib/wine/wine64); exec \"$wine\" \"$0\" \"$1\" \"$2\" < \"$3\"",
                windowsBin() + "/credential_write.exe",
                service,
                user,
                e["KAFKA_SCRAM512_PASSWORD_FILE"]};
  std::unique_ptr<host::Process> p;
  ASSERT_TRUE(host::Process::Start(write, &p).ok());
  std::string err;
  p->Drain([&](host::Stream, std::string_view bytes) { err += bytes; });
  std::optional<host::ExitStatus> status = p->Wait(kWineStart);
  ASSERT_TRUE(status && status->Success()) << (status ? status->String() : "still running") << ": " << err;
  p.reset();

  session s;
  s.exe = kafkaExe();
  s.handshake_timeout = kWineStart;
  ASSERT_TRUE(s.start("      brokers: [" + e["KAFKA_SASL_BOOTSTRAP"] +
                      "]\n"
                      "      interval: 2s\n"
                      "      tls: true\n"
                      "      ca_file: " +
                      e["KAFKA_CA_FILE"] +
                      "\n"
                      "      sasl: SCRAM-SHA-512\n"
                      "      username: " +
                      user +
                      "\n"
                      "      secret_keyring: " +
                      service + "/" + user + "\n"));
  ASSERT_TRUE(s.next());
  modulev1::HealthResponse h = s.health();
  EXPECT_FALSE(h.disconnected()) << h.error();
  std::vector<const model::Entity*> c = s.view.OfKind("kafka/cluster");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->Status.Level, model::StatusOK) << c[0]->Status.Reason;
  EXPECT_EQ(attr(c[0], "brokers"), 3);
  s.stop();
}

}  // namespace
