// The live page in a real browser (headless Chromium, driven through
// chromedriver).
//
// Synthetic worlds served in this process: 2,000 topics and 1,000 groups
// (search, the status filter, a neighbourhood), and groups with hostile
// names (each drawn as written and opening itself).
//
// The real thing: teldrix-host serve runs the real teldrix-kafka against a
// real Kafka cluster. The graph must hold the brokers, this run's topic and
// group with their edges; a stopped broker must turn down on the page, with
// its broker-lost event listed; a stopped cluster must leave its entities
// drawn as stale, with the time of the last good poll.
//
// The cluster tests need the cluster of scripts/kafka/cluster.sh
// (TELDRIX_KAFKA_ENV=<state folder>/env.sh; skipped without it) and
// Debian's chromium. They stop and restart broker 3 and the whole cluster,
// so they run alone (RUN_SERIAL), and leave the cluster whole.
//
// With TELDRIX_PAGE_SHOTS=<folder> the tests leave screenshots there.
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

#include "host/web/live_world.h"
#include "host/web/serve_child.h"
#include "host/web/server.h"
#include "host/web/site.h"
#include "host/web/test_world.h"
#include "testenv/kafka_test.h"
#include "host/web/webdriver.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const char kModuleExe[] = TELDRIX_KAFKA_EXE;
const char kHostExe[] = TELDRIX_HOST_EXE;
using web::testing::kChromium;

using testenv::cluster;
using testenv::envFile;
using testenv::quoted;
using testenv::shell;

// A name of this run, so that runs on a shared cluster do not meet.
std::string unique(const std::string& name) { return "page-" + std::to_string(getpid()) + "-" + name; }

// A host configuration in `dir` that watches only this process's topics and
// groups: the cluster is shared with the other suites, and their groups
// would take the world past what is drawn whole.
fs::path writeHostConfig(const fs::path& dir, const std::string& bootstrap) {
  fs::path config = dir / "host.yaml";
  std::ofstream(config) << "modules:\n  - name: page\n    kind: kafka\n    path: " << kModuleExe
                        << "\n    options:\n      brokers: [" << bootstrap << "]\n      interval: 2s\n      topics: [\""
                        << unique(".*") << "\"]\n      groups: [\"" << unique(".*") << "\"]\n";
  return config;
}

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

// Where the tests leave screenshots, when asked to.
void shot(web::testing::Browser& b, const std::string& name) {
  const char* dir = std::getenv("TELDRIX_PAGE_SHOTS");
  if (dir == nullptr || *dir == '\0') return;
  EXPECT_TRUE(b.Screenshot((fs::path(dir) / name).string())) << name;
}

// A script on the graph's node for the reference in arguments[0], found by
// its data (no selector escaping): `tail` continues from the node; null
// when there is none.
std::string onNode(const std::string& tail) {
  return "const g = [...document.querySelectorAll('#graph g.node')].find((g) => g.dataset.ref === arguments[0]);"
         "return g ? g" +
         tail + " : null;";
}

class PageE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    TELDRIX_NEED_KAFKA_CLUSTER();
    ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is missing: scripts/deps.sh installs Debian's chromium";
    env = testenv::env();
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
  fs::path config = writeHostConfig(dir, env["KAFKA_BOOTSTRAP"]);
  web::testing::ServeChild h(kHostExe);
  ASSERT_TRUE(h.Start(config.string()));

  // The graph: the cluster, three brokers, the topic and the group, with
  // the edges between them.
  std::string t = ref("topic", topic), g = ref("group", group);
  std::string dom;
  ASSERT_TRUE(pageUntil(
      h.url,
      [&](const std::string& d) { return hasEdge(d, t, "talks_to", g) && contains(d, "<g id=\"" + t + " runs_on "); },
      std::chrono::seconds(90), "the topic, its group and their edges", &dom));
  for (const char* b : {"1", "2", "3"}) {
    EXPECT_THAT(nodeClass(dom, ref("broker", b)), HasSubstr("status_ok kind_kafka_broker")) << b;
  }
  EXPECT_THAT(nodeClass(dom, t), HasSubstr("kind_kafka_topic"));
  EXPECT_THAT(nodeClass(dom, g), HasSubstr("kind_kafka_group"));
  std::smatch cluster_node;
  ASSERT_TRUE(std::regex_search(dom, cluster_node,
                                std::regex("<g id=\"(page/kafka%2Fcluster/[^\"]+)\" class=\"node entity status_ok")))
      << dom;
  std::string c = cluster_node[1];
  // The layers say which cluster a topic or group is part of; only the
  // brokers get a line.
  EXPECT_FALSE(hasEdge(dom, c, "parent_of", t));
  EXPECT_FALSE(hasEdge(dom, c, "parent_of", g));
  int leaders = 0;
  for (const char* b : {"1", "2", "3"}) {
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
      if (armed) {
        EXPECT_TRUE(cluster("start-broker 3"));
      }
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
  if (std::getenv("TELDRIX_PAGE_SHOTS") != nullptr) {
    web::testing::Browser b;
    ASSERT_TRUE(b.Start(1500, 900));
    b.Go(h.url);
    ASSERT_TRUE(b.Until(onNode(".classList.contains('status_down')"), std::chrono::seconds(30), "broker 3 drawn down",
                        "[" + web::Quote(b3) + "]"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    shot(b, "page-broker-down.png");
  }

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

// A stopped cluster: the page keeps the world as of the last good poll,
// muted and marked with that time, and says in plain words what is wrong.
TEST_F(PageE2ETest, AStoppedClusterIsDrawnStale) {
  std::string topic = unique("stale");
  ASSERT_TRUE(cluster("topic-create " + topic + " 2 3"));
  fs::path dir = fs::temp_directory_path() / unique("stale-host");
  fs::create_directories(dir);
  fs::path config = writeHostConfig(dir, env["KAFKA_BOOTSTRAP"]);
  web::testing::ServeChild h(kHostExe);
  ASSERT_TRUE(h.Start(config.string()));
  std::string t = ref("topic", topic);
  web::testing::Browser b;
  ASSERT_TRUE(b.Start(1500, 900));
  b.Go(h.url + "#" + web::testing::Encoded(t));
  ASSERT_TRUE(
      b.Until("return !!document.querySelector('#graph g.node.focus.status_ok') && "
              "!document.querySelector('#graph g.node.stale');",
              std::chrono::seconds(90), "the topic drawn, fresh"));

  ASSERT_TRUE(cluster("stop"));
  struct resume {
    ~resume() {
      if (armed) {
        EXPECT_TRUE(cluster("resume"));
      }
    }
    bool armed = true;
  } guard;
  ASSERT_TRUE(
      b.Until("const n = document.querySelectorAll('#graph g.node');"
              "return n.length > 1 && [...n].every((g) => g.classList.contains('stale'));",
              std::chrono::seconds(120), "every entity drawn stale"));
  std::string focus = b.Text("return document.querySelector('#graph g.node.focus').textContent;");
  EXPECT_THAT(focus, ::testing::ContainsRegex("as of [0-9]{2}:[0-9]{2}:[0-9]{2} UTC"));
  std::string trouble = b.Text("return document.querySelector('#trouble').textContent;");
  EXPECT_THAT(trouble,
              ::testing::ContainsRegex("page: the (module is not connected to its cluster|cluster is not connected)"));
  EXPECT_THAT(trouble, ::testing::ContainsRegex("as of [0-9]{2}:[0-9]{2}:[0-9]{2} UTC, its last good poll"));
  // The list marks them too. It is fetched apart from the graph, so it may
  // show the world of the poll before until the page's next refresh.
  EXPECT_TRUE(b.Until("return document.querySelectorAll('#results li.stale').length > 0;", std::chrono::seconds(10),
                      "the list marked stale"));
  // The whole world, stale, as the screenshot shows it.
  b.Go(h.url);
  ASSERT_TRUE(
      b.Until("const n = document.querySelectorAll('#graph g.node');"
              "return document.querySelector('#graph svg')?.dataset.mode === 'world' && n.length > 1 && "
              "[...n].every((g) => g.classList.contains('stale'));",
              std::chrono::seconds(30), "the whole world drawn stale"));
  shot(b, "page-cluster-stopped.png");

  guard.armed = false;
  ASSERT_TRUE(cluster("resume"));
  b.Go(h.url + "#" + web::testing::Encoded(t));
  EXPECT_TRUE(
      b.Until("return !!document.querySelector('#graph g.node.focus') && "
              "!document.querySelector('#graph g.node.stale') && document.querySelector('#trouble').hidden;",
              std::chrono::seconds(120), "the world fresh again"));
  b.Stop();
  EXPECT_EQ(h.Stop(), 0);
  fs::remove_all(dir);
}

// A world served from this process, as `serve` serves its modules'.
class SyntheticPage {
 public:
  explicit SyntheticPage(const model::ChangeSet& world) : live_(web::testing::modules()) {
    host::Received got;
    got.snapshot = true;
    got.changes = world;
    live_.Apply(0, got, base::Time::Now());
    live_.SetHealth(0, modulev1::HealthResponse());
  }
  ::testing::AssertionResult Start() {
    if (base::Error err = server_.Start({"127.0.0.1", 0})) return ::testing::AssertionFailure() << err.Text();
    return ::testing::AssertionSuccess();
  }
  std::string url() const { return server_.Url(); }

 private:
  web::LiveWorld live_;
  web::Site site_{live_, [](const model::EntityRef&, const std::string&, const data::TimeWindow&,
                            std::vector<data::Series>*) { return web::Answer{}; }};
  web::Server server_{site_};
};

TEST(PageLargeWorldTest, SearchFilterAndNeighbourhoodAt2000TopicsAnd1000Groups) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is missing: scripts/deps.sh installs Debian's chromium";
  SyntheticPage page(web::testing::LargeWorld(2000, 1000));
  ASSERT_TRUE(page.Start());
  web::testing::Browser b;
  ASSERT_TRUE(b.Start());
  b.Go(page.url());

  // The overview: drawn are the cluster, its brokers and what is not ok;
  // counted is the rest.
  ASSERT_TRUE(b.Until("return document.querySelector('#graph svg')?.dataset.mode === 'overview';",
                      std::chrono::seconds(30), "the overview"));
  EXPECT_EQ(b.Run("return document.querySelectorAll('#graph g.node').length;").number_value(), 1 + 3 + 26);
  EXPECT_THAT(b.Text("return document.querySelector('#graph-note').textContent;"),
              HasSubstr("Not drawn: 995 groups, 1979 topics."));
  EXPECT_THAT(b.Text("return document.querySelector('#counts').textContent;"),
              HasSubstr("3004 of 3004 entities, 26 not ok; the first 200 listed"));
  // The list puts the unhealthy first: the five groups behind, then the
  // under-replicated topics.
  EXPECT_EQ(b.Text("return document.querySelector('#results li .dot').className;"), "dot status_crit");

  // A search finds one topic; selecting it draws its neighbourhood.
  ASSERT_TRUE(b.Type(b.Find("return document.querySelector('#search');"), "topic-01234"));
  ASSERT_TRUE(
      b.Until("const l = document.querySelectorAll('#results li');"
              "return l.length === 1 && l[0].dataset.ref === 'local/kafka%2Ftopic/topic-01234';",
              std::chrono::seconds(10), "the topic found"));
  ASSERT_TRUE(b.Click(b.Find("return document.querySelector('#results li');")));
  ASSERT_TRUE(b.Until("return document.querySelector('#graph svg')?.dataset.mode === 'neighbourhood';",
                      std::chrono::seconds(10), "the topic's neighbourhood"));
  std::string nodes =
      b.Text("return [...document.querySelectorAll('#graph g.node')].map((g) => g.dataset.ref).sort().join(' ');");
  EXPECT_EQ(nodes,
            "local/kafka%2Fbroker/2 local/kafka%2Fbroker/3 local/kafka%2Fcluster/big "
            "local/kafka%2Fgroup/group-00617 local/kafka%2Ftopic/topic-01234");
  EXPECT_EQ(b.Text("return document.querySelector('#graph g.node.focus').dataset.ref;"),
            "local/kafka%2Ftopic/topic-01234");
  // The produce rate on the topic, lag and lag in time on the edge.
  EXPECT_THAT(b.Text("return document.querySelector('#graph g.node.focus').textContent;"),
              HasSubstr("in 34 messages/s"));
  EXPECT_THAT(b.Text("return document.querySelector('#graph g.edge.rel_talks_to').textContent;"),
              HasSubstr("lag 1 (1s)"));
  ASSERT_TRUE(b.Until("return document.querySelector('#entity h2').textContent === 'topic-01234';",
                      std::chrono::seconds(10), "the topic's attributes"));
  EXPECT_EQ(b.Text("return location.hash;"), "#local%2Fkafka%252Ftopic%2Ftopic-01234");
  // Zoom: the drawing's view narrows.
  double before = b.Run("return document.querySelector('#graph svg').viewBox.baseVal.width;").number_value();
  ASSERT_TRUE(b.Click(b.Find("return document.querySelector('#zoom-in');")));
  EXPECT_LT(b.Run("return document.querySelector('#graph svg').viewBox.baseVal.width;").number_value(), before);
  ASSERT_TRUE(b.Click(b.Find("return document.querySelector('#zoom-fit');")));
  ASSERT_TRUE(
      b.Until("return document.querySelector('#graph svg')?.viewBox.baseVal.width === " + std::to_string(before) + ";",
              std::chrono::seconds(10), "the drawing fitted again"));
  shot(b, "page-large-search.png");

  // The status filter: only what is not ok, the worst first.
  b.Run(
      "const s = document.querySelector('#search'); s.value = ''; s.dispatchEvent(new Event('input'));"
      "const f = document.querySelector('#status'); f.value = 'unhealthy'; f.dispatchEvent(new Event('change'));");
  ASSERT_TRUE(b.Until("return document.querySelectorAll('#results li').length === 26;", std::chrono::seconds(10),
                      "the 26 unhealthy entities"));
  EXPECT_EQ(b.Run("return document.querySelectorAll('#results li .dot.status_ok').length;").number_value(), 0);
  EXPECT_EQ(b.Text("return [...document.querySelectorAll('#results li .dot')].slice(0, 6)"
                   ".map((d) => d.className).join(' ');"),
            "dot status_crit dot status_crit dot status_crit dot status_crit dot status_crit dot status_warn");
  b.Stop();
}

TEST(PageNamesTest, HostileNamesAreDrawnAsWrittenAndOpenThemselves) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is missing: scripts/deps.sh installs Debian's chromium";
  SyntheticPage page(web::testing::HostileWorld());
  ASSERT_TRUE(page.Start());
  web::testing::Browser b;
  ASSERT_TRUE(b.Start());
  b.Go(page.url());
  ASSERT_TRUE(b.Until("return document.querySelector('#graph svg')?.dataset.mode === 'world';",
                      std::chrono::seconds(30), "the whole world"));
  shot(b, "page-hostile-names.png");
  for (const std::string& name : web::testing::HostileNames()) {
    model::EntityRef r;
    ASSERT_FALSE(model::NewEntityRef("local", model::Kind("kafka/group"), name, &r));
    std::string args = "[" + web::Quote(r.str()) + "]";
    b.Go(page.url());
    ASSERT_TRUE(b.Until(onNode(" !== null"), std::chrono::seconds(20), "the node of " + name, args)) << name;
    // Drawn as written (shortened when long), the whole name on hover.
    std::string title = b.Text(onNode(".querySelector('title').textContent"), args);
    EXPECT_EQ(title.substr(0, name.size() + 1), name + "\n") << name;
    std::string shown = b.Text(onNode(".querySelector('text.name').textContent"), args);
    if (name.size() <= 28) {
      EXPECT_EQ(shown, name);
    } else {
      EXPECT_EQ(shown, name.substr(0, 27) + "\u2026") << name;
    }
    // Selecting it opens that very entity.
    ASSERT_TRUE(b.Click(b.Find(onNode(""), args))) << name;
    ASSERT_TRUE(b.Until("return document.querySelector('#entity h2')?.textContent === arguments[0];",
                        std::chrono::seconds(10), "the entity " + name, "[" + web::Quote(name) + "]"))
        << name;
    EXPECT_EQ(b.Text("return [...document.querySelectorAll('#entity table.attrs tr')]"
                     ".find((r) => r.firstChild.textContent === 'ref').lastChild.textContent;"),
              r.str())
        << name;
  }
  // Nothing a name holds ran or became markup.
  EXPECT_EQ(b.Run("return document.querySelectorAll('img, script:not([src=\"/page.js\"])').length;").number_value(), 0);
  // `bill&#105;ng` and `billing` are two nodes.
  b.Go(page.url());
  ASSERT_TRUE(b.Until("return document.querySelector('#graph svg')?.dataset.mode === 'world';",
                      std::chrono::seconds(30), "the whole world again"));
  for (const char* name : {"billing", "bill&#105;ng"}) {
    EXPECT_EQ(b.Run("return [...document.querySelectorAll('#graph g.node text.name')]"
                    ".filter((t) => t.textContent === arguments[0]).length;",
                    "[" + web::Quote(name) + "]")
                  .number_value(),
              1)
        << name;
  }

  // An address whose fragment is no valid percent-encoding.
  b.Go(page.url() + "#%");
  ASSERT_TRUE(
      b.Until("return document.body.dataset.state === 'ready' && "
              "document.querySelector('#entity p.problem')?.textContent === 'no entity % in the world';",
              std::chrono::seconds(20), "the page ready with its answer for %"));
  b.Stop();
}

}  // namespace
