/*
 * Checks the address parser and the Host check against tables of inputs, then drives a running
 * server with a cpp-httplib client. Both server tests stack a LiveWorld, a Site reading it and a
 * Server on top, declared in that order so that the server stops before the objects it refers to
 * are destroyed. Each starts on port 0 and learns the bound port from Url(), which keeps runs from
 * colliding on a fixed number. The first test fills the world through Apply and looks at bodies;
 * the second leaves it empty, since statuses and headers are enough there.
 */
#include "host/web/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // Part of the expected message; null in the accepted rows, where it is not read.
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
    // Fresh for each row, so a host or port parsed earlier cannot make a later row pass.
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
  // Stands in for a module that is down, so the series route can be checked for passing a failure
  // through.
  Site site(live, [](const model::EntityRef&, const std::string&, const data::TimeWindow&, std::vector<data::Series>*) {
    return Text(503, "module local is down\n");
  });
  Server server(site);
  ASSERT_FALSE(server.Start({"127.0.0.1", 0}));
  EXPECT_THAT(server.Url(), ::testing::StartsWith("http://127.0.0.1:"));

  // Url() ends in a slash and the client takes scheme, host and port alone, so the last character
  // is cut.
  httplib::Client client(server.Url().substr(0, server.Url().size() - 1));
  auto page = client.Get("/");
  // A result converts to false when no answer arrived. ASSERT ends the test there, before -> is
  // used on an empty result.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("<title>teldrix-host</title>"));

  auto world_json = client.Get("/api/world");
  ASSERT_TRUE(world_json);
  EXPECT_EQ(world_json->get_header_value("Content-Type"), "application/json");
  EXPECT_THAT(world_json->body, HasSubstr(R"("name":"local")"));

  // An entity reference contains an escaped slash of its own, so its percent sign is escaped again
  // for the query: %252F is decoded once to %2F, and Site receives local/kafka%2Ftopic/orders.
  auto graph = client.Get("/api/graph?focus=local%2Fkafka%252Ftopic%2Forders");
  ASSERT_TRUE(graph);
  EXPECT_THAT(graph->body, HasSubstr(R"("mode":"neighbourhood")"));
  auto list = client.Get("/api/entities?q=orders&status=warn");
  ASSERT_TRUE(list);
  // The comma after the 1 keeps a count such as 10 from matching.
  EXPECT_THAT(list->body, HasSubstr(R"("matched":1,)"));
  auto badList = client.Get("/api/entities?limit=0");
  ASSERT_TRUE(badList);
  EXPECT_EQ(badList->status, 400);

  auto entity = client.Get("/api/entity?ref=local%2Fkafka%252Fbroker%2F2");
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->status, 200);
  EXPECT_THAT(entity->body, HasSubstr("left the cluster's metadata"));

  auto unknown = client.Get("/api/entity?ref=local%2Fkafka%252Fbroker%2F9");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "no entity local/kafka%2Fbroker/9 in the world\n");

  // The broker exists, so the request gets past the entity lookup and reaches the source; its 503
  // and text come back unchanged.
  auto series = client.Get("/api/series?ref=local%2Fkafka%252Fbroker%2F2");
  ASSERT_TRUE(series);
  EXPECT_EQ(series->status, 503);
  EXPECT_EQ(series->body, "module local is down\n");

  auto nowhere = client.Get("/nowhere");
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->status, 404);
  // No route matches this path, so the text comes from the server's error handler and not from
  // Site::Asset.
  EXPECT_EQ(nowhere->body, "no such page: /nowhere\n");

  server.Stop();
  EXPECT_FALSE(client.Get("/"));
}

// The port is compared as text, which refuses "08470" and a trailing space. "::1:8470" would split
// into a loopback name and the right port, but an IPv6 literal without brackets is refused. A name
// is compared whole, so one that merely begins with "localhost" fails.
TEST(HostAllowedTest, OnlyLoopbackNamesWithTheServedPort) {
  struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8470", true},     {"127.3.4.5:8470", true},
      {"localhost:8470", true},     {"LocalHost:8470", true},
      {"[::1]:8470", true},         {"127.0.0.1:8471", false},
      {"127.0.0.1", false},         {"localhost", false},
      {"evil.example:8470", false}, {"localhost.evil.example:8470", false},
      {"10.0.0.1:8470", false},     {"[::2]:8470", false},
      {"::1:8470", false},          {"", false},
      {"127.0.0.1:8470 ", false},   {"127.0.0.1:08470", false},
      {"[::1]8470", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HostAllowed(c.host, 8470), c.allowed) << '"' << c.host << '"';
}

// The rules every answer follows, against the real server on a real socket.
TEST(ServerTest, RefusesForeignHostsOtherMethodsLargeBodiesAndASecondListener) {
  testing::World world;
  LiveWorld live(testing::modules());
  Site site(live, [](const model::EntityRef&, const std::string&, const data::TimeWindow&, std::vector<data::Series>*) {
    return Answer{};
  });
  Server server(site);
  ASSERT_FALSE(server.Start({"127.0.0.1", 0}));
  // This local does not hide the namespace in base::Error below: a name before :: is looked up
  // among namespaces, types and templates only.
  std::string base = server.Url().substr(0, server.Url().size() - 1);
  std::string port = base.substr(base.rfind(':') + 1);
  httplib::Client client(base);

  // The server sets these as default headers, so they must also be on answers given before
  // routing.
  auto everyAnswerHeaders = [](const httplib::Result& r, const std::string& what) {
    EXPECT_THAT(r->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'")) << what;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << what;
  };

  // Two foreign names with the right port, one of them beginning like a loopback address, then a
  // right name with the wrong port.
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + port, "127.0.0.1.nip.io:" + port, "localhost:1"}) {
    // The header given here replaces the client's own; the connection still goes to the server's
    // real address.
    auto r = client.Get("/api/world", {{"Host", host}});
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->status, 403) << host;
    EXPECT_THAT(r->body, HasSubstr("answers only to the address it was opened at")) << host;
    everyAnswerHeaders(r, host);
  }
  auto ok = client.Get("/api/world", {{"Host", "localhost:" + port}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  everyAnswerHeaders(ok, "GET /api/world");
  auto head = client.Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);

  // Other methods: 405, whatever the path, the body left unread. A client
  // still sending a large body when the connection closes may see no
  // answer at all; the server goes on serving either way.
  std::string large(4 << 20, 'x');
  // Writing to a connection the server has closed can raise SIGPIPE, which by default would end
  // the test process.
  signal(SIGPIPE, SIG_IGN);
  if (auto r = client.Post("/api/world", large, "text/plain")) {
    EXPECT_EQ(r->status, 405);
  }
  std::vector<std::pair<std::string, httplib::Result>> others;
  // These bodies are tiny, so unlike the large one above each request must get its answer.
  others.emplace_back("POST /api/world", client.Post("/api/world", "{}", "application/json"));
  // 405 and not 404: the method is checked before the path is routed.
  others.emplace_back("POST /nowhere", client.Post("/nowhere", "x", "text/plain"));
  others.emplace_back("PUT /", client.Put("/", "x", "text/plain"));
  others.emplace_back("DELETE /api/world", client.Delete("/api/world"));
  others.emplace_back("OPTIONS /", client.Options("/"));
  for (const auto& [name, result] : others) {
    ASSERT_TRUE(result) << name;
    EXPECT_EQ(result->status, 405) << name;
    EXPECT_EQ(result->get_header_value("Allow"), "GET, HEAD") << name;
    everyAnswerHeaders(result, name);
  }
  // A GET with a body larger than the page ever needs.
  httplib::Request big;
  big.method = "GET";
  big.path = "/api/world";
  // 64 KiB is eight times the server's 8 KiB limit. The request is built by hand in order to give
  // a GET a body.
  big.body = std::string(64 * 1024, 'x');
  big.set_header("Content-Type", "text/plain");
  auto refused = client.send(big);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  everyAnswerHeaders(refused, "GET with a large body");
  auto missing = client.Get("/nowhere");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  everyAnswerHeaders(missing, "GET /nowhere");

  // Ten clients that connect and send nothing leave the page answered,
  // and are dropped after the read time-out.
  std::vector<int> idle;
  // Ten silent connections can hold at most ten of the server's 32 workers, which leaves room for
  // the request below.
  for (int i = 0; i < 10; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(std::stoi(port)));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    idle.push_back(fd);
  }
  auto answered = client.Get("/api/world");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  char byte;
  // Blocks until the server closes the connection, so the test takes a few seconds here; 0 means
  // an orderly close.
  EXPECT_EQ(recv(idle[0], &byte, 1, 0), 0) << "an idle client was never dropped";
  for (int fd : idle) close(fd);

  // A second server on the same port fails instead of sharing it.
  Server second(site);
  // The first server is still listening, so this explicit port must fail to bind; the request
  // after it shows that the first was not disturbed.
  base::Error err = second.Start({"127.0.0.1", std::stoi(port)});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("the port is taken"));
  auto still = client.Get("/api/world");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

}  // namespace
}  // namespace web
