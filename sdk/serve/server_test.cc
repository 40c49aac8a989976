/*
 * Exercises the module service through a generated client stub, so requests pass through real gRPC
 * encoding and server threads. A test sets up a fake module, hands it to the fixture's Serve,
 * which starts the server and connects the stub, and then compares the replies with what the
 * module was given. The module's plain fields are set before Serve, because the handlers read them
 * without a lock. The last test looks at the plug-in set directly and starts no server.
 */
#include "sdk/serve/server.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "sdk/serve/serve.h"

namespace serve {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A module whose answers the test sets, and which counts what reaches it.
class TestModule : public module::Module {
 public:
  base::Error Configure(const base::Context&, module::Config) override { return {}; }
  data::Health Health() const override {
    // Counts before the possible throw, so a call that fails is counted too.
    ++health_calls;
    if (throw_in_health) throw std::runtime_error("health exploded");
    return health;
  }
  module::Info Info() const override { return {"test", "2", "A module for tests"}; }
  base::Error Run(const base::Context&, module::Sink&) override { return {}; }

  data::Health health;
  bool throw_in_health = false;
  // Mutable because Health() is const, and atomic because server threads increment it while the
  // test thread reads it.
  mutable std::atomic<int> health_calls{0};
};

// Adds two optional interfaces to the base module, which the server has to discover from the
// object itself, since it holds only a module::Module reference. The bodies do nothing because the
// test asks only for the capabilities.
class SearchingModule : public TestModule, public module::Searcher, public module::SeriesQuerier {
 public:
  base::Error Search(const base::Context&, std::string_view, int, std::vector<model::EntityRef>*) override {
    return {};
  }
  std::vector<module::Metric> Metrics() const override { return {}; }
  base::Error QuerySeries(const base::Context&, const data::SeriesQuery&, std::vector<data::Series>*) override {
    return {};
  }
};

// The server around a module, served in-process over a real loopback
// connection.
class ServerTest : public ::testing::Test {
 protected:
  void Serve(module::Module& m) {
    impl_ = NewServer(m);
    grpc::ServerBuilder builder;
    DefaultGRPCServer(builder);
    int port = 0;
    // Port 0 lets the system pick a free port. The builder stores the chosen number in `port`
    // during BuildAndStart, so the channel can be created only after that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(impl_.get());
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    stub_ = modulev1::ModuleService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }
  void TearDown() override {
    // Null when a test never called Serve, as in the plug-in set test.
    if (server_) server_->Shutdown();
  }

  // The builder is given only a raw pointer to the service, so this must outlive server_. Members
  // are destroyed in reverse order, which puts it last.
  std::shared_ptr<server> impl_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<modulev1::ModuleService::Stub> stub_;
};

TEST_F(ServerTest, InfoReportsTheModuleProtocolVersionAndCapabilities) {
  SearchingModule m;
  Serve(m);
  grpc::ClientContext ctx;
  modulev1::InfoRequest req;
  req.mutable_host()->set_major(9);  // the host's version is not looked at
  modulev1::InfoResponse resp;
  ASSERT_TRUE(stub_->Info(&ctx, req, &resp).ok());
  EXPECT_EQ(resp.kind(), "test");
  EXPECT_EQ(resp.version(), "2");
  EXPECT_EQ(resp.description(), "A module for tests");
  EXPECT_EQ(resp.module().major(), 1u);
  EXPECT_EQ(resp.module().minor(), 7u);
  // ElementsAre checks the order as well: "series" comes first although SearchingModule lists
  // Searcher before SeriesQuerier.
  EXPECT_THAT(resp.capabilities(), ElementsAre("series", "search"));
}

TEST_F(ServerTest, HealthCopiesTheRecord) {
  TestModule m;
  m.health.Disconnected = true;
  m.health.Err = base::Error::New("not connected");
  m.health.Note = "poll 3";
  Serve(m);
  grpc::ClientContext ctx;
  modulev1::HealthResponse resp;
  ASSERT_TRUE(stub_->Health(&ctx, modulev1::HealthRequest(), &resp).ok());
  EXPECT_TRUE(resp.disconnected());
  EXPECT_EQ(resp.error(), "not connected");
  EXPECT_EQ(resp.note(), "poll 3");
}

TEST_F(ServerTest, HealthThatThrowsStillAnswersWithThePanicAsError) {
  TestModule m;
  m.health.Note = "must not leak into the answer";
  m.throw_in_health = true;
  Serve(m);
  for (int i = 0; i < 2; ++i) {  // the server keeps serving after a failure
    // The server runs in this process, so what it writes to stderr lands in this capture. The
    // capture is closed before the assertions, since an ASSERT that returned early would otherwise
    // leave stderr redirected.
    testing::internal::CaptureStderr();
    grpc::ClientContext ctx;
    modulev1::HealthResponse resp;
    grpc::Status status = stub_->Health(&ctx, modulev1::HealthRequest(), &resp);
    std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_TRUE(resp.has_error());
    EXPECT_EQ(resp.error(), "panic: health exploded");
    EXPECT_FALSE(resp.disconnected());
    EXPECT_EQ(resp.note(), "");
    EXPECT_THAT(written, StartsWith("panic: health exploded\n"));
  }
  // One count for each of the two passes: both requests reached the module, and neither was
  // repeated.
  EXPECT_EQ(m.health_calls.load(), 2);
}

TEST_F(ServerTest, CallsOutsideTheCapabilitiesAreRefusedWithoutTouchingTheModule) {
  TestModule m;
  Serve(m);
  struct Case {
    // The end of the expected message: "search" stands for "the module does not offer search".
    std::string word;
    std::function<grpc::Status(grpc::ClientContext*)> call;
  };
  auto& stub = *stub_;
  const Case cases[] = {
      {"discovery",
       [&](grpc::ClientContext* c) {
         modulev1::DiscoverResponse r;
         return stub.Discover(c, {}, &r);
       }},
      {"series queries",
       [&](grpc::ClientContext* c) {
         modulev1::MetricsResponse r;
         return stub.Metrics(c, {}, &r);
       }},
      {"series queries",
       [&](grpc::ClientContext* c) {
         modulev1::QuerySeriesResponse r;
         return stub.QuerySeries(c, {}, &r);
       }},
      {"event queries",
       [&](grpc::ClientContext* c) {
         modulev1::QueryEventsResponse r;
         return stub.QueryEvents(c, {}, &r);
       }},
      {"subscriptions",
       [&](grpc::ClientContext* c) {
         auto reader = stub.Subscribe(c, {});
         modulev1::SubscribeResponse r;
         // Reads until the stream ends, because Finish yields the final status once no messages
         // are left. With a refused call the first Read already returns false.
         while (reader->Read(&r)) {
         }
         return reader->Finish();
       }},
      {"search",
       [&](grpc::ClientContext* c) {
         modulev1::SearchResponse r;
         return stub.Search(c, {}, &r);
       }},
      {"actions",
       [&](grpc::ClientContext* c) {
         modulev1::ActionsResponse r;
         return stub.Actions(c, {}, &r);
       }},
      {"actions",
       [&](grpc::ClientContext* c) {
         modulev1::DoResponse r;
         return stub.Do(c, {}, &r);
       }},
  };
  for (const Case& c : cases) {
    // A ClientContext serves a single call, so each case gets its own.
    grpc::ClientContext ctx;
    grpc::Status status = c.call(&ctx);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << c.word;
    EXPECT_EQ(status.error_message(), "the module does not offer " + c.word);
  }
  EXPECT_EQ(m.health_calls.load(), 0);
}

TEST_F(ServerTest, PluginSetHoldsTheModulePluginOnly) {
  TestModule m;
  auto impl = NewServer(m);
  PluginSet set = Plugins(impl);
  // Stops the test on an empty set, where dereferencing begin() below would be undefined.
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.begin()->first, "module");
  EXPECT_EQ(set.begin()->second.Impl, impl);
  EXPECT_FALSE(set.begin()->second.Server(nullptr).ok());
  EXPECT_FALSE(set.begin()->second.Client(nullptr).ok());
}

}  // namespace
}  // namespace serve
