// The live page in a real browser: teldrix-host serve runs the real
// teldrix-kafka against a real Kafka cluster, and headless Chromium loads
// the page and hands back its document once the page's script has run.
// The graph must hold the brokers, this run's topic and group with their
// edges; a stopped broker must turn down on the page, with its broker-lost
// event listed.
//
// Needs the cluster of scripts/kafka/cluster.sh (TELDRIX_KAFKA_ENV=<state
// folder>/env.sh; skipped without it) and Debian's chromium. It stops and
// restarts broker 3, so it runs alone (RUN_SERIAL), and it leaves the
// cluster whole, every replica in sync.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/web/serve_child.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const char kModuleExe[] = TELDRIX_KAFKA_EXE;
const char kHostExe[] = TELDRIX_HOST_EXE;
const char kChromium[] = "/usr/bin/chromium";

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string envFile() {
  const char* path = std::getenv("TELDRIX_KAFKA_ENV");
  return path ? path : "";
}

std::map<std::string, std::string> readEnv() {
  std::map<std::string, std::string> vars;
  std::ifstream in(envFile());
  std::regex line("^export ([A-Z0-9_]+)='([^']*)'$");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) vars[m[1]] = m[2];
  }
  return vars;
}

// Runs a command line with bash to its end; its output (standard error
// too unless `quiet`) and whether it succeeded.
bool shell(const std::string& cmd, std::string* out, bool quiet = false) {
  std::string line = "bash -c " + quoted(cmd) + (quiet ? " 2>/dev/null" : " 2>&1");
  FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) return false;
  out->clear();
  char buf[8192];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
  return pclose(p) == 0;
}

testing::AssertionResult cluster(const std::string& args) {
  std::string out;
  if (shell("source " + quoted(envFile()) + " && exec \"$KAFKA_CLUSTER_SH\" " + args, &out)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "cluster.sh " << args << " failed:\n" << out;
}

// A name of this run, so that runs on a shared cluster do not meet.
std::string unique(const std::string& name) { return "page-" + std::to_string(getpid()) + "-" + name; }

// The page's references: the module instance is "page".
std::string ref(const std::string& kind, const std::string& native) { return "page/kafka%2F" + kind + "/" + native; }

// The page's document after Chromium loaded it and let its script run.
std::string dumpDom(const std::string& url) {
  fs::path profile = fs::temp_directory_path() / unique("chromium-" + std::to_string(std::rand()));
  fs::create_directories(profile);
  std::string cmd = std::string(kChromium) +
                    " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                    " --disable-background-networking --disable-component-update --disable-sync"
                    " --user-data-dir=" +
                    quoted(profile.string()) + " --virtual-time-budget=6000 --dump-dom " + quoted(url);
  std::string dom;
  shell(cmd, &dom, true);
  std::error_code ec;
  fs::remove_all(profile, ec);
  return dom;
}

// Loads the page until `ok` holds for its document, at most for `limit`.
testing::AssertionResult pageUntil(const std::string& url, const std::function<bool(const std::string&)>& ok,
                                   std::chrono::seconds limit, const std::string& what, std::string* dom) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    *dom = dumpDom(url);
    if (ok(*dom)) return testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() > end) {
      return testing::AssertionFailure() << "gave up waiting for " << what << "; the page's document:\n" << *dom;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

bool contains(const std::string& dom, const std::string& text) { return dom.find(text) != std::string::npos; }

// Whether some element's opening tag holds both attribute texts, in
// whatever order the browser wrote them.
bool anyTag(const std::string& dom, const std::string& a, const std::string& b) {
  for (size_t at = dom.find(a); at != std::string::npos; at = dom.find(a, at + 1)) {
    size_t open = dom.rfind('<', at), close = dom.find('>', at);
    if (open == std::string::npos || close == std::string::npos) continue;
    if (dom.substr(open, close - open).find(b) != std::string::npos) return true;
  }
  return false;
}

// The class of the graph's node for `r`, empty when the graph has none.
std::string nodeClass(const std::string& dom, const std::string& r) {
  std::string head = "<g id=\"" + r + "\" class=\"";
  size_t at = dom.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  return dom.substr(at, dom.find('"', at) - at);
}

bool hasEdge(const std::string& dom, const std::string& from, const std::string& rel, const std::string& to) {
  return contains(dom, "<g id=\"" + from + " " + rel + " " + to + "\" class=\"edge link rel_" + rel + "\"");
}

class PageE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (envFile().empty()) {
      GTEST_SKIP() << "TELDRIX_KAFKA_ENV is not set: start a cluster with scripts/kafka/cluster.sh start and "
                      "point TELDRIX_KAFKA_ENV at its env.sh";
    }
    ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is missing: scripts/deps.sh installs Debian's chromium";
    env = readEnv();
    ASSERT_FALSE(env["KAFKA_BOOTSTRAP"].empty()) << "no KAFKA_BOOTSTRAP in " << envFile();
  }
  void TearDown() override {
    if (!envFile().empty()) cluster("topic-delete " + quoted(unique(".*")));
  }

  std::map<std::string, std::string> env;
};

TEST_F(PageE2ETest, TheGraphFollowsTheClusterAndABrokerThatStops) {
  std::string topic = unique("orders");
  std::string group = unique("billing");
  ASSERT_TRUE(cluster("topic-create " + topic + " 3 3"));
  ASSERT_TRUE(cluster("produce " + topic + " 500 100"));
  ASSERT_TRUE(cluster("consume " + topic + " " + group + " 50"));

  fs::path dir = fs::temp_directory_path() / unique("host");
  fs::create_directories(dir);
  fs::path config = dir / "host.yaml";
  {
    std::ofstream(config) << "modules:\n  - name: page\n    kind: kafka\n    path: " << kModuleExe
                          << "\n    options:\n      brokers: [" << env["KAFKA_BOOTSTRAP"]
                          << "]\n      interval: 2s\n      topics: [\"" << unique(".*") << "\"]\n      groups: [\""
                          << unique(".*") << "\"]\n";
  }
  web::testing::ServeChild h(kHostExe);
  ASSERT_TRUE(h.Start(config.string()));

  // The graph: the cluster, three brokers, the topic and the group, with
  // the edges between them.
  std::string t = ref("topic", topic), g = ref("group", group);
  std::string dom;
  ASSERT_TRUE(pageUntil(
      h.url, [&](const std::string& d) { return hasEdge(d, t, "talks_to", g) && contains(d, "<g id=\"" + t + " runs_on "); },
      std::chrono::seconds(90), "the topic, its group and their edges", &dom));
  for (const std::string& b : {"1", "2", "3"}) {
    EXPECT_THAT(nodeClass(dom, ref("broker", b)), HasSubstr("status_ok kind_kafka_broker")) << b;
  }
  EXPECT_THAT(nodeClass(dom, t), HasSubstr("kind_kafka_topic"));
  EXPECT_THAT(nodeClass(dom, g), HasSubstr("kind_kafka_group"));
  std::smatch cluster_node;
  ASSERT_TRUE(std::regex_search(dom, cluster_node, std::regex("<g id=\"(page/kafka%2Fcluster/[^\"]+)\" class=\"node entity status_ok")))
      << dom;
  std::string c = cluster_node[1];
  EXPECT_TRUE(hasEdge(dom, c, "parent_of", t));
  EXPECT_TRUE(hasEdge(dom, c, "parent_of", g));
  int leaders = 0;
  for (const std::string& b : {"1", "2", "3"}) {
    EXPECT_TRUE(hasEdge(dom, c, "parent_of", ref("broker", b))) << b;
    if (hasEdge(dom, t, "runs_on", ref("broker", b))) leaders++;
  }
  // Which brokers lead the topic's partitions is Kafka's choice; each of
  // them has its edge.
  EXPECT_GE(leaders, 1);
  EXPECT_THAT(dom, HasSubstr("talks_to"));
  // The module's health.
  EXPECT_TRUE(anyTag(dom, "id=\"module-page\"", "class=\"module healthy\"")) << dom;

  // A selected entity: its attributes and its series as charts.
  ASSERT_TRUE(pageUntil(
      h.url + "#" + web::testing::Encoded(t),
      [&](const std::string& d) { return contains(d, "data-metric=\"kafka.messages\"") && contains(d, "<polyline"); },
      std::chrono::seconds(60), "the topic's charts", &dom));
  EXPECT_THAT(dom, HasSubstr("<th>partitions</th><td>3</td>"));
  EXPECT_THAT(dom, HasSubstr("data-metric=\"kafka.messages_in\""));

  // An unknown entity gets a clear answer.
  ASSERT_TRUE(pageUntil(
      h.url + "#" + web::testing::Encoded(ref("topic", "no-such-topic")),
      [&](const std::string& d) { return contains(d, "class=\"problem\""); }, std::chrono::seconds(30),
      "the unknown entity's answer", &dom));
  EXPECT_THAT(dom, HasSubstr("no entity page/kafka%2Ftopic/no-such-topic in the world"));

  // Broker 3 stops: down on the page, and its broker-lost event listed.
  ASSERT_TRUE(cluster("stop-broker 3"));
  struct restart {
    ~restart() {
      if (armed) EXPECT_TRUE(cluster("start-broker 3"));
    }
    bool armed = true;
  } guard;
  std::string b3 = ref("broker", "3");
  ASSERT_TRUE(pageUntil(
      h.url,
      [&](const std::string& d) {
        return contains(nodeClass(d, b3), "status_down") &&
               anyTag(d, "data-entity=\"" + b3 + "\"", "data-kind=\"broker-lost\"");
      },
      std::chrono::seconds(120), "broker 3 down and its broker-lost event", &dom));
  EXPECT_THAT(dom, HasSubstr("left the cluster's metadata"));

  // Whole again before the next test.
  guard.armed = false;
  ASSERT_TRUE(cluster("start-broker 3"));
  httplib::Client api(h.url.substr(0, h.url.size() - 1));
  auto whole = [&] {
    auto b = api.Get("/api/entity?ref=" + web::testing::Encoded(b3));
    auto top = api.Get("/api/entity?ref=" + web::testing::Encoded(t));
    return b && b->status == 200 && contains(b->body, "\"status\":\"ok\"") && top && top->status == 200 &&
           contains(top->body, "{\"key\":\"under_replicated\",\"value\":\"0\"}");
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!whole() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(whole()) << "broker 3 back and every replica of " << topic << " in sync";

  EXPECT_EQ(h.Stop(), 0);
  fs::remove_all(dir);
}

}  // namespace
