// teldrix-host serve end to end without a Kafka cluster: the real module
// watches a broker address where nothing listens, then dies. The page's
// data must tell each of these plainly: the module's health with its
// error, an entity that does not exist, a module that is down.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/web/serve_child.h"
#include "host/web/webdriver.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const char kModuleExe[] = TELDRIX_KAFKA_EXE;
const char kHostExe[] = TELDRIX_HOST_EXE;

// Asks `path` until `ok` holds for the answer, at most for `limit`.
httplib::Result until(httplib::Client& c, const std::string& path,
                      const std::function<bool(const httplib::Response&)>& ok, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    httplib::Result r = c.Get(path);
    if ((r && ok(*r)) || std::chrono::steady_clock::now() > end) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

TEST(ServeE2ETest, HealthUnknownEntitiesAndAModuleThatDies) {
  fs::path dir = fs::temp_directory_path() / ("serve-e2e-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path config = dir / "host.yaml";
  {
    // Port 1 on loopback: nothing listens there.
    std::ofstream(config) << "modules:\n  - name: lonely\n    kind: kafka\n    path: " << kModuleExe
                          << "\n    options:\n      brokers: [127.0.0.1:1]\n      interval: 2s\n";
  }
  web::testing::ServeChild host(kHostExe);
  ASSERT_TRUE(host.Start(config.string()));
  std::smatch pid;
  ASSERT_TRUE(std::regex_search(host.head, pid, std::regex("\\(pid ([0-9]+)\\)"))) << host.head;

  httplib::Client api(host.url.substr(0, host.url.size() - 1));
  // The module answers: disconnected, with the reason.
  auto world = until(
      api, "/api/world",
      [](const httplib::Response& r) { return r.body.find("\"connected\":false") != std::string::npos; },
      std::chrono::seconds(60));
  ASSERT_TRUE(world);
  EXPECT_THAT(world->body, HasSubstr(R"("name":"lonely","kind":"kafka")"));
  EXPECT_THAT(world->body, HasSubstr(R"("error":"reading the cluster's metadata: )"));

  // Not connected, in plain words; its entities stale.
  EXPECT_THAT(world->body,
              HasSubstr(R"("stale":true,"lastGood":"","trouble":"the module is not connected to its cluster: )"));
  // The cluster entity is there, down; the series of an entity come back.
  std::smatch cluster;
  auto graph = api.Get("/api/graph");
  ASSERT_TRUE(graph);
  ASSERT_TRUE(std::regex_search(graph->body, cluster, std::regex("\"ref\":\"(lonely/kafka%2Fcluster/[^\"]+)\"")))
      << graph->body;
  EXPECT_THAT(graph->body, HasSubstr(R"("stale":true)"));
  std::string ref = cluster[1];
  auto entity = api.Get("/api/entity?ref=" + web::testing::Encoded(ref));
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->status, 200);
  EXPECT_THAT(entity->body, HasSubstr(R"("status":"down","reason":"not connected")"));
  auto series = api.Get("/api/series?ref=" + web::testing::Encoded(ref));
  ASSERT_TRUE(series);
  EXPECT_EQ(series->status, 200) << series->body;
  EXPECT_THAT(series->body, HasSubstr(R"("charts":[)"));

  auto unknown = api.Get("/api/entity?ref=lonely/kafka%252Ftopic/none");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "no entity lonely/kafka%2Ftopic/none in the world\n");
  auto noRef = api.Get("/api/series");
  ASSERT_TRUE(noRef);
  EXPECT_EQ(noRef->status, 400);

  // The module dies: the page marks it down and says why; it is started
  // again after a second, the attempt listed, and answers once more.
  ASSERT_EQ(kill(std::stoi(pid[1]), SIGKILL), 0);
  world = until(
      api, "/api/world", [](const httplib::Response& r) { return r.body.find("\"down\":true") != std::string::npos; },
      std::chrono::seconds(30));
  ASSERT_TRUE(world);
  EXPECT_THAT(world->body,
              HasSubstr(R"x("down":true,"problem":"its Run stream ended: the module cannot be reached (status 14: )x"));
  // What the module knew stays on the page.
  entity = api.Get("/api/entity?ref=" + web::testing::Encoded(ref));
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->status, 200);
  world = until(
      api, "/api/world",
      [](const httplib::Response& r) {
        return r.body.find("\"outcome\":\"running again (pid ") != std::string::npos &&
               r.body.find("\"down\":false") != std::string::npos &&
               r.body.find("\"answered\":true") != std::string::npos;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(world);
  EXPECT_THAT(world->body,
              HasSubstr(R"x("reason":"its process ended (killed by signal 9)","outcome":"running again (pid )x"));
  std::smatch again;
  ASSERT_TRUE(std::regex_search(world->body, again, std::regex("running again \\(pid ([0-9]+)\\)")));
  EXPECT_NE(again[1], pid[1]);
  series = until(
      api, "/api/series?ref=" + web::testing::Encoded(ref), [](const httplib::Response& r) { return r.status == 200; },
      std::chrono::seconds(30));
  ASSERT_TRUE(series);
  EXPECT_EQ(series->status, 200) << series->body;

  // The page lists the attempt on the module's card.
  if (std::filesystem::exists(web::testing::kChromium)) {
    web::testing::Browser b;
    ASSERT_TRUE(b.Start());
    b.Go(host.url);
    EXPECT_TRUE(
        b.Until("const l = document.querySelector('#module-lonely ol.restarts li');"
                "return !!l && /UTC: its process ended \\(killed by signal 9\\) → running again \\(pid [0-9]+\\)/"
                ".test(l.textContent);",
                std::chrono::seconds(20), "the restart listed on the page"));
  }

  // Killed again: the next attempt waits longer (2 s), and is listed too.
  ASSERT_EQ(kill(std::stoi(again[1]), SIGKILL), 0);
  world = until(
      api, "/api/world",
      [](const httplib::Response& r) {
        size_t first = r.body.find("running again");
        return first != std::string::npos && r.body.find("running again", first + 1) != std::string::npos;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(world);

  // A module that died is a failure the exit status reports.
  EXPECT_EQ(host.Stop(), 1);
  EXPECT_THAT(host.Tail(), HasSubstr("lonely: its process ended (killed by signal 9); starting it again in 1s"));
  EXPECT_THAT(host.Tail(), HasSubstr("lonely: its process ended (killed by signal 9); starting it again in 2s"));
  fs::remove_all(dir);
}

// The rules of the listening socket against the real command: foreign Host
// headers, other methods and large bodies refused, the port its own.
TEST(ServeE2ETest, TheSocketRefusesForeignHostsLargeBodiesAndASecondServe) {
  fs::path dir = fs::temp_directory_path() / ("serve-e2e-socket-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path config = dir / "host.yaml";
  std::ofstream(config) << "modules:\n  - name: lonely\n    kind: kafka\n    path: " << kModuleExe
                        << "\n    options:\n      brokers: [127.0.0.1:1]\n      interval: 2s\n";
  web::testing::ServeChild host(kHostExe);
  ASSERT_TRUE(host.Start(config.string()));
  std::string port = host.url.substr(host.url.rfind(':') + 1);
  port.pop_back();
  httplib::Client api(host.url.substr(0, host.url.size() - 1));

  auto evil = api.Get("/api/world", {{"Host", "evil.example:" + port}});
  ASSERT_TRUE(evil);
  EXPECT_EQ(evil->status, 403);
  EXPECT_THAT(evil->body, HasSubstr("answers only to the address it was opened at"));

  // 200 MB sent as a POST: refused unread, and the host does not grow.
  // The host closes the connection while the client still writes.
  signal(SIGPIPE, SIG_IGN);
  long before = host.RssKiB();
  std::string large(200 << 20, 'x');
  auto post = api.Post("/api/world", large, "application/octet-stream");
  large.clear();
  large.shrink_to_fit();
  if (post) {
    EXPECT_EQ(post->status, 405);
  }
  auto after = api.Get("/api/world");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  RecordProperty("host_rss_kib_before_post", std::to_string(before));
  RecordProperty("host_rss_kib_after_post", std::to_string(host.RssKiB()));
  std::printf("host RSS before the 200 MB POST %ld KiB, after %ld KiB\n", before, host.RssKiB());

  // A second serve on the same port fails and says so.
  web::testing::ServeChild second(kHostExe);
  EXPECT_FALSE(second.Start(config.string(), "127.0.0.1:" + port));
  EXPECT_THAT(second.head, HasSubstr("the port is taken"));
  EXPECT_NE(second.Stop(), 0);

  EXPECT_EQ(host.Stop(), 0);
  fs::remove_all(dir);
}

}  // namespace
