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
      api, "/api/world", [](const httplib::Response& r) { return r.body.find("\"connected\":false") != std::string::npos; },
      std::chrono::seconds(60));
  ASSERT_TRUE(world);
  EXPECT_THAT(world->body, HasSubstr(R"("name":"lonely","kind":"kafka")"));
  EXPECT_THAT(world->body, HasSubstr(R"("error":"reading the cluster's metadata: )"));

  // The cluster entity is there, down; the series of an entity come back.
  std::smatch cluster;
  auto graph = api.Get("/api/graph.svg");
  ASSERT_TRUE(graph);
  ASSERT_TRUE(std::regex_search(graph->body, cluster, std::regex("id=\"(lonely/kafka%2Fcluster/[^\"]+)\"")))
      << graph->body;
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

  // The module dies: the page marks it down, says why, and its series
  // cannot be had.
  ASSERT_EQ(kill(std::stoi(pid[1]), SIGKILL), 0);
  world = until(
      api, "/api/world", [](const httplib::Response& r) { return r.body.find("\"down\":true") != std::string::npos; },
      std::chrono::seconds(30));
  ASSERT_TRUE(world);
  EXPECT_THAT(world->body, HasSubstr(R"("down":true,"problem":"its Run stream ended: status 14: )"));
  series = api.Get("/api/series?ref=" + web::testing::Encoded(ref));
  ASSERT_TRUE(series);
  EXPECT_EQ(series->status, 503);
  EXPECT_THAT(series->body, StartsWith("module lonely is down: its Run stream ended: status 14: "));
  // What the module knew stays on the page.
  entity = api.Get("/api/entity?ref=" + web::testing::Encoded(ref));
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->status, 200);

  // A module that died is a failure the exit status reports.
  EXPECT_EQ(host.Stop(), 1);
  fs::remove_all(dir);
}

}  // namespace
