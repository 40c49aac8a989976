#include "host/web/server.h"

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/web/test_world.h"

namespace web {
namespace {

using ::testing::HasSubstr;

TEST(ParseListenTest, LoopbackOnly) {
  struct {
    const char* text;
    const char* host;  // null: refused
    int port;
    const char* error;
  } cases[] = {
      {"127.0.0.1:8470", "127.0.0.1", 8470, nullptr},
      {"127.8.9.10:0", "127.8.9.10", 0, nullptr},
      {"localhost:80", "localhost", 80, nullptr},
      {"[::1]:9000", "::1", 9000, nullptr},
      {"0.0.0.0:8470", nullptr, 0, "refusing to serve the page beyond this machine"},
      {"192.168.1.5:8470", nullptr, 0, "refusing to serve the page beyond this machine"},
      {"[::]:8470", nullptr, 0, "refusing to serve the page beyond this machine"},
      {"example.org:80", nullptr, 0, "refusing to serve the page beyond this machine"},
      {":8470", nullptr, 0, "refusing to serve the page beyond this machine"},
      {"127.0.0.1", nullptr, 0, "want HOST:PORT"},
      {"[::1]9000", nullptr, 0, "want [HOST]:PORT"},
      {"127.0.0.1:http", nullptr, 0, "the port must be a number from 0 to 65535"},
      {"127.0.0.1:65536", nullptr, 0, "the port must be a number from 0 to 65535"},
      {"127.0.0.1:", nullptr, 0, "the port must be a number from 0 to 65535"},
  };
  for (const auto& c : cases) {
    Listen at;
    base::Error err = ParseListen(c.text, &at);
    if (c.host != nullptr) {
      EXPECT_FALSE(err) << c.text << ": " << err.Text();
      EXPECT_EQ(at.host, c.host) << c.text;
      EXPECT_EQ(at.port, c.port) << c.text;
    } else {
      ASSERT_TRUE(err) << c.text;
      EXPECT_THAT(err.Text(), HasSubstr(c.error)) << c.text;
    }
  }
}

// The real server on a free loopback port, asked by a real client.
TEST(ServerTest, ServesThePageItsDataAndClearRefusals) {
  testing::World world;
  LiveWorld live(testing::modules());
  host::Received got;
  got.snapshot = true;
  got.changes = world.snapshot();
  live.Apply(0, got, base::Time::Now());
  Site site(live, [](const model::EntityRef&, const std::string&, const data::TimeWindow&,
                     std::vector<data::Series>*) { return Text(503, "module local is down\n"); });
  Server server(site);
  ASSERT_FALSE(server.Start({"127.0.0.1", 0}));
  EXPECT_THAT(server.Url(), ::testing::StartsWith("http://127.0.0.1:"));

  httplib::Client client(server.Url().substr(0, server.Url().size() - 1));
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("<title>teldrix-host</title>"));

  auto world_json = client.Get("/api/world");
  ASSERT_TRUE(world_json);
  EXPECT_EQ(world_json->get_header_value("Content-Type"), "application/json");
  EXPECT_THAT(world_json->body, HasSubstr(R"("name":"local")"));

  auto graph = client.Get("/api/graph.svg");
  ASSERT_TRUE(graph);
  EXPECT_THAT(graph->body, HasSubstr("<svg"));

  auto entity = client.Get("/api/entity?ref=local%2Fkafka%252Fbroker%2F2");
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->status, 200);
  EXPECT_THAT(entity->body, HasSubstr("left the cluster's metadata"));

  auto unknown = client.Get("/api/entity?ref=local%2Fkafka%252Fbroker%2F9");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "no entity local/kafka%2Fbroker/9 in the world\n");

  auto series = client.Get("/api/series?ref=local%2Fkafka%252Fbroker%2F2");
  ASSERT_TRUE(series);
  EXPECT_EQ(series->status, 503);
  EXPECT_EQ(series->body, "module local is down\n");

  auto nowhere = client.Get("/nowhere");
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->status, 404);
  EXPECT_EQ(nowhere->body, "no such page: /nowhere\n");

  server.Stop();
  EXPECT_FALSE(client.Get("/"));
}

}  // namespace
}  // namespace web
