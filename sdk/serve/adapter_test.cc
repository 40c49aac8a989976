// The adapter's calls, served in-process over a real loopback connection to
// a module that offers every capability.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "sdk/serve/call_context.h"
#include "sdk/serve/serve.h"
#include "sdk/serve/server.h"
#include "sdk/wire/host_side.h"

namespace serve {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Waits, without a time limit that could fail a slow machine, for a
// condition another thread makes true.
class latch {
 public:
  // The flag is set under the mutex, so a waiter that has just found it false cannot miss the
  // notification. It is never cleared: a Wait that starts after Open returns at once.
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True when opened within a generous bound; the bound only keeps a broken
  // test from hanging.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate absorbs spurious wakeups, and its last value is the result, so false means 60
    // seconds passed without an Open.
    return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Builds a topic entity of instance "prod". Padding appends that many dots to the name, the cheap
// way to make one entity large: entity("t0", 400 << 10) has a name of 2 + 409600 characters.
model::Entity entity(const std::string& native, size_t padding = 0) {
  model::Entity e;
  model::Kind kind("kafka/topic");
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(model::NewEntityRef("prod", kind, native, &e.Ref).ok());
  e.Kind = kind;
  e.Name = native + std::string(padding, '.');
  e.Source = model::ModuleID("prod");
  e.Attrs = {{"lag", model::Number(5).In(model::Unit("count"))}};
  return e;
}

// Offers every capability. What each operation answers is set by the test;
// what reached it is recorded. Operations throw when `throw_in` names them.
class FullModule : public module::Module,
                   public module::Discoverer,
                   public module::SeriesQuerier,
                   public module::EventQuerier,
                   public module::Subscriber,
                   public module::Searcher,
                   public module::Actor {
 public:
  // The error every operation that can fail returns.
  base::Error err;
  // Compared with the name each operation passes to enter, so it must be spelled exactly like the
  // method. Like the other settings, it is set before Serve, while no call can be running.
  std::string throw_in;

  // Run: the change sets it hands to the sink, in order, each a snapshot or
  // a delta; then it waits for its context to end.
  std::vector<std::pair<bool, model::ChangeSet>> stream;
  // Subscribe: the batches it sends before waiting for its context.
  std::vector<std::vector<data::Series>> batches;

  // Recorded.
  mutable std::mutex mu;
  // This and the recorded fields below are guarded by mu; a test takes the lock before it reads
  // them.
  module::Config config;
  data::SeriesQuery series_query;
  module::EventQuery event_query;
  std::string search_text;
  int search_limit = 0;
  module::ActionRequest action_request;
  // Overwritten by every call that goes through enter, so it describes the latest one. It is empty
  // when that call's context has no deadline.
  std::optional<base::Context::Clock::time_point> deadline;
  // Both are stored before `ended` opens, so a test waits for that latch and then reads them under
  // mu. Subscribe sets only the first.
  base::Error run_ctx_err, sink_err;
  // A copy of the callback given to Subscribe. It outlives the call, so a test can invoke it after
  // the subscription is over.
  module::SeriesCallback kept_callback;
  // The first opens when everything the test queued has been handed over, the second when the
  // context has ended and the outcome is recorded. Neither closes again, so one module object can
  // signal one Run or Subscribe.
  latch streamed, ended;
  std::atomic<int> touched{0};

  // Taking the lock orders the destruction after every call's last use.
  ~FullModule() override { std::lock_guard<std::mutex> lock(mu); }

  base::Error Configure(const base::Context& ctx, module::Config c) override {
    base::Error e = enter("Configure", ctx);
    // Taken only after enter has returned: enter locks mu itself, and a std::mutex must not be
    // locked twice by one thread. The other operations that record their request keep the same
    // order.
    std::lock_guard<std::mutex> lock(mu);
    config = std::move(c);
    return e;
  }
  data::Health Health() const override { return {}; }
  module::Info Info() const override { return {"full", "1", "offers everything"}; }

  // A configured error or throw ends the call before anything is sent. Otherwise it sends the
  // queued sets, stops at the first send that fails, and then stays in the call until its context
  // ends, which it reports as success.
  base::Error Run(const base::Context& ctx, module::Sink& sink) override {
    base::Error e = enter("Run", ctx);
    if (e) return e;
    // Copied so that mu is not held during the sink calls or the wait. Other operations lock mu in
    // enter and would block for as long as Run lives.
    std::vector<std::pair<bool, model::ChangeSet>> sets;
    {
      std::lock_guard<std::mutex> lock(mu);
      sets = stream;
    }
    for (const auto& [snapshot, cs] : sets) {
      base::Error sent = snapshot ? sink.Snapshot(ctx, cs) : sink.Delta(ctx, cs);
      if (sent) return sent;
    }
    // With an empty stream this opens right after the call arrives, so tests can also use it to
    // learn that Run is active.
    streamed.Open();
    ctx.Wait();
    // A change set handed over after the host left goes nowhere.
    base::Error late = sink.Delta(ctx, {{}, {}, {entity("late")}, {}, {}});
    {
      std::lock_guard<std::mutex> lock(mu);
      // Read after Wait has returned, so it holds the reason the context ended, for example
      // kCanceled.
      run_ctx_err = ctx.Err();
      sink_err = late;
    }
    ended.Open();
    return base::Error();
  }

  // The output is filled in even when an error is returned, so the error tests also cover an
  // answer that arrives together with a failure.
  base::Error Discover(const base::Context& ctx, model::ChangeSet* out) override {
    base::Error e = enter("Discover", ctx);
    out->Upserts = {entity("orders")};
    out->Removes = {model::EntityRef("prod/kafka%2Ftopic/gone")};
    return e;
  }

  // The signature has no way to return an error, so the one from enter is dropped and only a throw
  // can make this fail. The cast is needed because enter changes the recorded fields and this
  // method is const.
  std::vector<module::Metric> Metrics() const override {
    (void)const_cast<FullModule*>(this)->enter("Metrics", base::Background());
    return {{"kafka.lag", model::Unit("count"), "Messages behind", {model::Kind("kafka/group")}, "OffsetFetch"}};
  }

  // Answers one series whose points lie at times -1 and 0, so a test can see that a negative and a
  // zero time both survive encoding.
  base::Error QuerySeries(const base::Context& ctx, const data::SeriesQuery& q,
                          std::vector<data::Series>* out) override {
    base::Error e = enter("QuerySeries", ctx);
    std::lock_guard<std::mutex> lock(mu);
    series_query = q;
    *out = {{{model::EntityRef("prod/kafka%2Ftopic/orders"), "kafka.lag"}, model::Unit("count"), {{-1, 2}, {0, 3}}}};
    return e;
  }

  base::Error QueryEvents(const base::Context& ctx, const module::EventQuery& q,
                          std::vector<model::Event>* out) override {
    base::Error e = enter("QueryEvents", ctx);
    std::lock_guard<std::mutex> lock(mu);
    event_query = q;
    model::Event ev;
    ev.ID = "e1";
    // Seven nanoseconds before the Unix epoch, which checks that event times are carried signed.
    ev.At = base::Time::FromUnixNanos(-7);
    ev.Severity = model::SevError;
    *out = {ev};
    return e;
  }

  base::Error Subscribe(const base::Context& ctx, const data::SeriesQuery& q,
                        const module::SeriesCallback& updates) override {
    base::Error e = enter("Subscribe", ctx);
    {
      std::lock_guard<std::mutex> lock(mu);
      series_query = q;
      // Stored before the error check below, so a subscription that fails at once still leaves its
      // callback for the test to call.
      kept_callback = updates;
    }
    if (e) return e;
    std::vector<std::vector<data::Series>> sends;
    {
      std::lock_guard<std::mutex> lock(mu);
      sends = batches;
    }
    // One callback call for each batch, including an empty one.
    for (const auto& batch : sends) updates(batch);
    streamed.Open();
    ctx.Wait();
    {
      std::lock_guard<std::mutex> lock(mu);
      run_ctx_err = ctx.Err();
    }
    ended.Open();
    return base::Error();
  }

  base::Error Search(const base::Context& ctx, std::string_view text, int limit,
                     std::vector<model::EntityRef>* out) override {
    base::Error e = enter("Search", ctx);
    std::lock_guard<std::mutex> lock(mu);
    // The text and limit are recorded but do not affect the answer, which is the same two
    // references each time.
    search_text = text;
    search_limit = limit;
    *out = {model::EntityRef("prod/kafka%2Ftopic/orders"), model::EntityRef("prod/kafka%2Ftopic/audit")};
    return e;
  }

  std::vector<module::Action> Actions() const override {
    (void)const_cast<FullModule*>(this)->enter("Actions", base::Background());
    return {{"restart", "Restart", "restarts the broker", {model::Kind("kafka/broker")}, {}}};
  }

  base::Error Do(const base::Context& ctx, const module::ActionRequest& req, module::ActionResult* out) override {
    base::Error e = enter("Do", ctx);
    std::lock_guard<std::mutex> lock(mu);
    action_request = req;
    // The entity from the request goes into the message, so the response alone shows that the
    // reference reached the module.
    out->Message = "restarted " + req.Entity.str();
    return e;
  }

 private:
  // Counts the call and records its deadline; returns the error the
  // operation is to return. Everything the test set is read under `mu`,
  // because the test sees the end of a call only through the RPC framework,
  // whose own locks are invisible to the thread sanitizer.
  base::Error enter(const std::string& op, const base::Context& ctx) {
    ++touched;
    std::lock_guard<std::mutex> lock(mu);
    deadline = ctx.Deadline();
    // Thrown after the deadline is recorded and with mu held; unwinding releases the lock, so
    // later calls are not blocked.
    if (throw_in == op) throw std::runtime_error(op + " exploded");
    return err;
  }
};

// Offers series queries only, as the Kafka module does.
class SeriesOnlyModule : public module::Module, public module::SeriesQuerier {
 public:
  base::Error Configure(const base::Context&, module::Config) override { return {}; }
  data::Health Health() const override { return {}; }
  module::Info Info() const override { return {"series", "1", ""}; }
  base::Error Run(const base::Context&, module::Sink&) override { return {}; }
  std::vector<module::Metric> Metrics() const override {
    module::Metric m;
    m.Name = "m";
    return {m};
  }
  base::Error QuerySeries(const base::Context&, const data::SeriesQuery&, std::vector<data::Series>* out) override {
    // Two default series, enough for a successful answer where the content does not matter.
    out->resize(2);
    return {};
  }
};

class AdapterTest : public ::testing::Test {
 protected:
  // Starts the module behind a real server and connects stub_ to it. A test that serves several
  // modules in turn calls Stop between them, because this replaces impl_ and server_.
  void Serve(module::Module& m) {
    impl_ = NewServer(m);
    grpc::ServerBuilder builder;
    DefaultGRPCServer(builder);
    int port = 0;
    // Port 0 lets the system pick a free port. The number is written to `port` only by
    // BuildAndStart, so the channel must be created after it.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    // The builder takes a raw pointer and no ownership, so impl_ has to outlive server_.
    builder.RegisterService(impl_.get());
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    grpc::ChannelArguments args;
    // -1 lifts the client's limit on received messages, so how a large change set is split depends
    // on the sending side alone.
    args.SetMaxReceiveMessageSize(-1);
    stub_ = modulev1::ModuleService::NewStub(
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args));
  }
  // Stops at once, cancelling the calls in flight.
  void Stop() {
    // A deadline of now leaves running calls no grace period. Without it, a Run waiting for its
    // context would hold up the shutdown.
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    // Makes a second Stop do nothing, so a test may stop the server itself and TearDown can still
    // call this.
    server_.reset();
  }
  void TearDown() override { Stop(); }

  // Calls every unary method once and returns the statuses by method name.
  std::vector<std::pair<std::string, grpc::Status>> callAll() {
    // Filled in the order of the calls below, which the refusal test relies on. Health and the two
    // streaming methods are not among them.
    std::vector<std::pair<std::string, grpc::Status>> out;
    auto call = [&](const std::string& name, auto fn) {
      // A ClientContext serves a single call, so each call gets a new one.
      grpc::ClientContext ctx;
      out.emplace_back(name, fn(&ctx));
    };
    call("Configure", [&](grpc::ClientContext* c) {
      modulev1::ConfigureResponse r;
      return stub_->Configure(c, {}, &r);
    });
    call("Discover", [&](grpc::ClientContext* c) {
      modulev1::DiscoverResponse r;
      return stub_->Discover(c, {}, &r);
    });
    call("Metrics", [&](grpc::ClientContext* c) {
      modulev1::MetricsResponse r;
      return stub_->Metrics(c, {}, &r);
    });
    call("QuerySeries", [&](grpc::ClientContext* c) {
      modulev1::QuerySeriesResponse r;
      return stub_->QuerySeries(c, {}, &r);
    });
    call("QueryEvents", [&](grpc::ClientContext* c) {
      modulev1::QueryEventsResponse r;
      return stub_->QueryEvents(c, {}, &r);
    });
    call("Search", [&](grpc::ClientContext* c) {
      modulev1::SearchResponse r;
      return stub_->Search(c, {}, &r);
    });
    call("Actions", [&](grpc::ClientContext* c) {
      modulev1::ActionsResponse r;
      return stub_->Actions(c, {}, &r);
    });
    call("Do", [&](grpc::ClientContext* c) {
      modulev1::DoResponse r;
      return stub_->Do(c, {}, &r);
    });
    return out;
  }

  // Members are destroyed in reverse order, so the server goes before the service object it points
  // to.
  std::shared_ptr<server> impl_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<modulev1::ModuleService::Stub> stub_;
};

// Builds the options as a YAML tree by hand: a mapping whose content alternates key and value,
// here "brokers" and an alias node.
TEST_F(AdapterTest, ConfigureHandsTheModuleTheDecodedRequest) {
  FullModule m;
  Serve(m);
  modulev1::ConfigureRequest req;
  req.set_name("prod");
  req.set_line(14);
  modulev1::YamlNode* root = req.mutable_options();
  root->set_kind(yaml::kMapping);
  modulev1::YamlNode* key = root->add_content();
  key->set_kind(yaml::kScalar);
  key->set_value("brokers");
  modulev1::YamlNode* alias = root->add_content();
  alias->set_kind(yaml::kAlias);
  // On the wire the alias carries its target as its first child. After decoding, the target is
  // reached through the node's `alias` pointer, as the last check shows.
  alias->add_content()->set_value("a:9092");
  grpc::ClientContext ctx;
  modulev1::ConfigureResponse resp;
  ASSERT_TRUE(stub_->Configure(&ctx, req, &resp).ok());
  std::lock_guard<std::mutex> lock(m.mu);
  EXPECT_EQ(m.config.Name, "prod");
  EXPECT_EQ(m.config.Line, 14);
  ASSERT_EQ(m.config.Options.content.size(), 2u);
  ASSERT_NE(m.config.Options.content[1].alias, nullptr);
  EXPECT_EQ(m.config.Options.content[1].alias->value, "a:9092");
}

// Each block has its own scope because a client context cannot be reused and because the lock on
// m.mu must be gone before the next call.
TEST_F(AdapterTest, EachCallAnswersWithItsResultEncoded) {
  FullModule m;
  Serve(m);
  {
    grpc::ClientContext ctx;
    modulev1::DiscoverResponse resp;
    ASSERT_TRUE(stub_->Discover(&ctx, {}, &resp).ok());
    // Decoded with the host's side of the wire code and compared as a whole entity, so the name,
    // source and attributes must all survive the round trip.
    model::ChangeSet cs = wire::DecodeChangeSet(resp.change_set());
    EXPECT_THAT(cs.Removes, ElementsAre(model::EntityRef("prod/kafka%2Ftopic/gone")));
    ASSERT_EQ(cs.Upserts.size(), 1u);
    EXPECT_EQ(cs.Upserts[0], entity("orders"));
  }
  {
    grpc::ClientContext ctx;
    modulev1::MetricsResponse resp;
    ASSERT_TRUE(stub_->Metrics(&ctx, {}, &resp).ok());
    ASSERT_EQ(resp.metrics_size(), 1);
    EXPECT_EQ(resp.metrics(0).name(), "kafka.lag");
    EXPECT_EQ(resp.metrics(0).native(), "OffsetFetch");
  }
  {
    grpc::ClientContext ctx;
    modulev1::QuerySeriesRequest req;
    req.mutable_query()->add_metrics("kafka.lag");
    // A negative top reaches the module as 0, while the negative event limit further down arrives
    // unchanged as -5.
    req.mutable_query()->set_top(-5);
    // `from` is set to 0 and `to` is left unset. The module must see the first as the epoch and
    // the second as the zero time, so an explicit 0 is not confused with an absent value.
    req.mutable_query()->mutable_window()->set_from(0);
    modulev1::QuerySeriesResponse resp;
    ASSERT_TRUE(stub_->QuerySeries(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.series_size(), 1);
    EXPECT_THAT(resp.series(0).times(), ElementsAre(-1, 0));
    EXPECT_THAT(resp.series(0).values(), ElementsAre(2, 3));
    // Released at the end of the block. If it were still held, the next call would block in enter
    // and the test would wait on itself.
    std::lock_guard<std::mutex> lock(m.mu);
    EXPECT_THAT(m.series_query.Metrics, ElementsAre("kafka.lag"));
    EXPECT_EQ(m.series_query.Top, 0);
    EXPECT_EQ(m.series_query.Window.From, base::Time::FromUnixNanos(0));
    EXPECT_TRUE(m.series_query.Window.To.IsZero());
  }
  {
    grpc::ClientContext ctx;
    modulev1::QueryEventsRequest req;
    req.mutable_query()->set_limit(-5);
    req.mutable_query()->add_kinds("broker-left");
    modulev1::QueryEventsResponse resp;
    ASSERT_TRUE(stub_->QueryEvents(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.events_size(), 1);
    EXPECT_EQ(resp.events(0).id(), "e1");
    EXPECT_EQ(resp.events(0).at(), -7);
    EXPECT_EQ(resp.events(0).severity(), modulev1::SEVERITY_ERROR);
    std::lock_guard<std::mutex> lock(m.mu);
    EXPECT_EQ(m.event_query.Limit, -5);
    EXPECT_THAT(m.event_query.Kinds, ElementsAre("broker-left"));
  }
  {
    grpc::ClientContext ctx;
    modulev1::SearchRequest req;
    req.set_text("ord");
    req.set_limit(7);
    modulev1::SearchResponse resp;
    ASSERT_TRUE(stub_->Search(&ctx, req, &resp).ok());
    EXPECT_THAT(resp.refs(), ElementsAre("prod/kafka%2Ftopic/orders", "prod/kafka%2Ftopic/audit"));
    std::lock_guard<std::mutex> lock(m.mu);
    EXPECT_EQ(m.search_text, "ord");
    EXPECT_EQ(m.search_limit, 7);
  }
  {
    grpc::ClientContext ctx;
    modulev1::ActionsResponse resp;
    ASSERT_TRUE(stub_->Actions(&ctx, {}, &resp).ok());
    ASSERT_EQ(resp.actions_size(), 1);
    EXPECT_EQ(resp.actions(0).id(), "restart");
    EXPECT_THAT(resp.actions(0).kinds(), ElementsAre("kafka/broker"));
  }
  {
    grpc::ClientContext ctx;
    modulev1::DoRequest req;
    req.set_instance("prod");
    req.set_action("restart");
    req.set_entity("prod/kafka%2Fbroker/1");
    (*req.mutable_params())["after"] = "10s";
    modulev1::DoResponse resp;
    ASSERT_TRUE(stub_->Do(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.message(), "restarted prod/kafka%2Fbroker/1");
    std::lock_guard<std::mutex> lock(m.mu);
    EXPECT_EQ(m.action_request.Instance, model::ModuleID("prod"));
    EXPECT_EQ(m.action_request.Params.at("after"), "10s");
  }
}

TEST_F(AdapterTest, AnEmptyDiscoveryIsAPresentEmptyChangeSet) {
  class Empty : public SeriesOnlyModule, public module::Discoverer {
    // Succeeds without touching the output. The response must still contain the change set
    // message, so the host can tell "nothing found" from "no answer".
    base::Error Discover(const base::Context&, model::ChangeSet*) override { return {}; }
  } m;
  Serve(m);
  grpc::ClientContext ctx;
  modulev1::DiscoverResponse resp;
  ASSERT_TRUE(stub_->Discover(&ctx, {}, &resp).ok());
  EXPECT_TRUE(resp.has_change_set());
}

// An error with a status keeps its code, also when wrapped: "looking up: " around status 5 stays
// NOT_FOUND and only the message grows. An error without one becomes UNKNOWN, even a context's
// deadline error. Configure overrides the code but keeps the message.
TEST_F(AdapterTest, ErrorsKeepTheirStatusOrBecomeUnknownButConfigureIsAlwaysInvalidArgument) {
  // 5 is the gRPC number for NOT_FOUND.
  const base::Error not_found = base::Error::WithStatus(5, "no such topic");
  struct Case {
    std::string name;
    base::Error err;
    grpc::StatusCode code;
    std::string message;
  };
  const Case cases[] = {
      {"plain", base::Error::New("the cluster is away"), grpc::StatusCode::UNKNOWN, "the cluster is away"},
      {"with a status", not_found, grpc::StatusCode::NOT_FOUND, "no such topic"},
      {"wrapping a status", base::Wrap("looking up: ", not_found), grpc::StatusCode::NOT_FOUND,
       "looking up: no such topic"},
      {"a context's end", base::kDeadlineExceeded, grpc::StatusCode::UNKNOWN, "context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FullModule m;
    m.err = c.err;
    Serve(m);
    for (const auto& [method, status] : callAll()) {
      SCOPED_TRACE(method);
      if (method == "Metrics" || method == "Actions") {
        EXPECT_TRUE(status.ok());  // these cannot fail
        continue;
      }
      EXPECT_EQ(status.error_code(), method == "Configure" ? grpc::StatusCode::INVALID_ARGUMENT : c.code);
      EXPECT_EQ(status.error_message(), c.message);
    }
    // Stops the server while the module it refers to still exists; `m` is destroyed at the end of
    // each round.
    Stop();
  }
}

// Each of the eight methods throws in turn while all eight are called. The other seven must still
// succeed, which shows that an exception is contained in its own call and does not bring the
// server down.
TEST_F(AdapterTest, AFailureInsideTheModuleBecomesAPanicError) {
  const std::string methods[] = {"Configure",   "Discover", "Metrics", "QuerySeries",
                                 "QueryEvents", "Search",   "Actions", "Do"};
  for (const std::string& failing : methods) {
    SCOPED_TRACE(failing);
    FullModule m;
    m.throw_in = failing;
    Serve(m);
    // The panic text is written to stderr by the server, which runs in this process, so the
    // capture has to span the calls. Only one capture can be active at a time, so it is ended in
    // every round.
    testing::internal::CaptureStderr();
    auto statuses = callAll();
    std::string written = testing::internal::GetCapturedStderr();
    for (const auto& [method, status] : statuses) {
      if (method != failing) {
        EXPECT_TRUE(status.ok()) << method;
        continue;
      }
      EXPECT_EQ(status.error_code(),
                failing == "Configure" ? grpc::StatusCode::INVALID_ARGUMENT : grpc::StatusCode::UNKNOWN);
      EXPECT_EQ(status.error_message(), "panic: " + failing + " exploded");
    }
    // The description, then a trace of the stack.
    EXPECT_THAT(written, StartsWith("panic: " + failing + " exploded\n"));
    // Longer than the description alone, so something must follow it. The trace's content is not
    // checked, as it differs between builds.
    EXPECT_GT(written.size(), ("panic: " + failing + " exploded\n").size());
    Stop();
  }
}

// Methods the module implements are served and the others answer UNIMPLEMENTED with a message
// naming the capability. Actions and Do belong to one capability and share one message.
TEST_F(AdapterTest, RefusalsNameWhatTheModuleDoesNotOffer) {
  SeriesOnlyModule m;
  Serve(m);
  using P = std::pair<std::string, std::string>;
  std::vector<P> got;
  for (const auto& [method, status] : callAll()) {
    if (status.ok()) {
      got.emplace_back(method, "served");
      continue;
    }
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << method;
    got.emplace_back(method, status.error_message());
  }
  grpc::ClientContext ctx;
  auto reader = stub_->Subscribe(&ctx, {});
  modulev1::SubscribeResponse r;
  // A refused stream shows up as a first Read that fails; the status is available only from
  // Finish.
  EXPECT_FALSE(reader->Read(&r));
  grpc::Status sub = reader->Finish();
  EXPECT_EQ(sub.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  got.emplace_back("Subscribe", sub.error_message());

  EXPECT_THAT(
      got, ElementsAre(P{"Configure", "served"}, P{"Discover", "the module does not offer discovery"},
                       P{"Metrics", "served"}, P{"QuerySeries", "served"},
                       P{"QueryEvents", "the module does not offer event queries"},
                       P{"Search", "the module does not offer search"},
                       P{"Actions", "the module does not offer actions"}, P{"Do", "the module does not offer actions"},
                       P{"Subscribe", "the module does not offer subscriptions"}));
}

// A call without a deadline must leave the module's context without one, rather than with some
// default. The second call sets one hour and expects about that much to arrive.
TEST_F(AdapterTest, CallsCarryTheHostsDeadlineToTheModule) {
  FullModule m;
  Serve(m);
  {
    grpc::ClientContext ctx;
    modulev1::SearchResponse resp;
    ASSERT_TRUE(stub_->Search(&ctx, {}, &resp).ok());
    std::lock_guard<std::mutex> lock(m.mu);
    EXPECT_FALSE(m.deadline.has_value());
  }
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::hours(1));
  modulev1::SearchResponse resp;
  // The deadline is set on the system clock but read back on the context's clock, so it is
  // compared with a margin of ten minutes either way instead of exactly.
  const auto before = base::Context::Clock::now();
  ASSERT_TRUE(stub_->Search(&ctx, {}, &resp).ok());
  std::lock_guard<std::mutex> lock(m.mu);
  ASSERT_TRUE(m.deadline.has_value());
  EXPECT_GT(*m.deadline, before + std::chrono::minutes(50));
  EXPECT_LT(*m.deadline, before + std::chrono::minutes(70));
}

// What the Run test keeps of one response: its two flags and how many upserts it carried.
struct received {
  bool snapshot;
  bool continued;
  size_t upserts;
};

bool operator==(const received& a, const received& b) {
  return a.snapshot == b.snapshot && a.continued == b.continued && a.upserts == b.upserts;
}

// Lets the matcher print readable values when the sequences differ.
std::ostream& operator<<(std::ostream& os, const received& r) {
  return os << "{" << r.snapshot << " " << r.continued << " " << r.upserts << "}";
}

// The snapshot holds five entities of about 400 KiB each and must arrive in parts of 2, 2 and 1.
// Every part but the last is marked continued, and all three are marked as snapshot. The two
// deltas fit in one message each.
TEST_F(AdapterTest, RunStreamsASnapshotThenDeltasUntilTheHostCancels) {
  FullModule m;
  model::ChangeSet snapshot;
  for (int i = 0; i < 5; ++i) snapshot.Upserts.push_back(entity("t" + std::to_string(i), 400 << 10));
  model::ChangeSet delta;
  delta.Upserts = {entity("t0")};
  delta.Removes = {model::EntityRef("prod/kafka%2Ftopic/t4")};
  // The last set is empty and must still arrive, as a message with no upserts.
  m.stream = {{true, snapshot}, {false, delta}, {false, model::ChangeSet()}};
  Serve(m);

  grpc::ClientContext ctx;
  auto reader = stub_->Run(&ctx, {});
  std::vector<received> got;
  std::vector<model::ChangeSet> sets;
  model::ChangeSet current;
  modulev1::RunResponse resp;
  // Stops at the five expected messages. The module keeps the stream open until it is cancelled,
  // so a sixth Read would block.
  while (got.size() < 5 && reader->Read(&resp)) {
    got.push_back({resp.snapshot(), resp.continued(), static_cast<size_t>(resp.change_set().upserts_size())});
    model::ChangeSet part = wire::DecodeChangeSet(resp.change_set());
    current.Removes.insert(current.Removes.end(), part.Removes.begin(), part.Removes.end());
    current.Upserts.insert(current.Upserts.end(), part.Upserts.begin(), part.Upserts.end());
    // A part without the continued flag completes a set. The exchange stores it and leaves
    // `current` empty for the next one.
    if (!resp.continued()) sets.push_back(std::exchange(current, {}));
  }
  EXPECT_THAT(got, ElementsAre(received{true, true, 2}, received{true, true, 2}, received{true, false, 1},
                               received{false, false, 1}, received{false, false, 0}));
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0], snapshot);
  EXPECT_EQ(sets[1], delta);
  EXPECT_EQ(sets[2], model::ChangeSet());

  // The last message can be read before the module's send has returned. Waiting here keeps the
  // cancellation from hitting that send, which would make Run return early and never open `ended`.
  ASSERT_TRUE(m.streamed.Wait());
  ctx.TryCancel();
  ASSERT_TRUE(m.ended.Wait());
  std::lock_guard<std::mutex> lock(m.mu);
  EXPECT_TRUE(base::Is(m.run_ctx_err, base::kCanceled)) << m.run_ctx_err.Text();
  EXPECT_FALSE(m.sink_err.ok());  // nothing is sent once the host has gone
}

// Covers an error without a status, one with status 9, which is FAILED_PRECONDITION, and an
// exception. All three happen before anything is sent, so the first Read must fail.
TEST_F(AdapterTest, RunEndsWithTheModulesResult) {
  struct Case {
    base::Error err;
    std::string throw_in;
    grpc::StatusCode code;
    std::string message;
  };
  const Case cases[] = {
      {base::Error::New("not configured"), "", grpc::StatusCode::UNKNOWN, "not configured"},
      {base::Error::WithStatus(9, "configure first"), "", grpc::StatusCode::FAILED_PRECONDITION, "configure first"},
      {base::Error(), "Run", grpc::StatusCode::UNKNOWN, "panic: Run exploded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FullModule m;
    m.err = c.err;
    m.throw_in = c.throw_in;
    Serve(m);
    // Keeps the trace of the throwing case out of the test's output; the text itself is discarded.
    testing::internal::CaptureStderr();
    grpc::ClientContext ctx;
    auto reader = stub_->Run(&ctx, {});
    modulev1::RunResponse resp;
    EXPECT_FALSE(reader->Read(&resp));
    grpc::Status status = reader->Finish();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    Stop();
  }
}

// The host neither cancels nor finishes here, so the server's shutdown is the only thing that can
// end the module's context.
TEST_F(AdapterTest, ShuttingTheServerDownEndsTheRunContext) {
  FullModule m;
  Serve(m);
  grpc::ClientContext ctx;
  auto reader = stub_->Run(&ctx, {});
  ASSERT_TRUE(m.streamed.Wait());
  Stop();
  EXPECT_TRUE(m.ended.Wait());
  modulev1::RunResponse resp;
  // Reads until the stream is exhausted, as a streaming call has to be before Finish.
  while (reader->Read(&resp)) {
  }
  reader->Finish();
}

// Ends the calls' contexts while the server keeps running. The module returns success after its
// wait, yet the host must see CANCELLED, so an interrupted run is not mistaken for one that
// completed.
TEST_F(AdapterTest, EndingEveryCallEndsTheRunForTheHostAndTheModule) {
  FullModule m;
  Serve(m);
  grpc::ClientContext ctx;
  auto reader = stub_->Run(&ctx, {});
  ASSERT_TRUE(m.streamed.Wait());
  callContext::EndAll();
  ASSERT_TRUE(m.ended.Wait());
  {
    std::lock_guard<std::mutex> lock(m.mu);
    EXPECT_TRUE(base::Is(m.run_ctx_err, base::kCanceled)) << m.run_ctx_err.Text();
  }
  modulev1::RunResponse resp;
  while (reader->Read(&resp)) {
  }
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
}

// The batches hold two, zero and one series and must arrive as three responses, neither merged nor
// split, with the empty one kept.
TEST_F(AdapterTest, SubscribeSendsEachBatchAsOneResponse) {
  FullModule m;
  data::Series lag{{model::EntityRef("prod/kafka%2Fgroup/g"), "kafka.lag"}, model::Unit("count"), {{1, 10}, {2, 12}}};
  data::Series rate{{model::EntityRef("prod/kafka%2Ftopic/t"), "kafka.messages_in"}, model::Unit("per_second"), {}};
  m.batches = {{lag, rate}, {}, {lag}};
  Serve(m);

  grpc::ClientContext ctx;
  modulev1::SubscribeRequest req;
  req.mutable_query()->add_metrics("kafka.lag");
  req.mutable_query()->set_top(-1);
  auto reader = stub_->Subscribe(&ctx, req);
  std::vector<std::vector<data::Series>> got;
  modulev1::SubscribeResponse resp;
  while (got.size() < 3 && reader->Read(&resp)) got.push_back(wire::DecodeSeries(resp.series()));
  // Read without the lock: nothing changes `batches` once serving has begun, and the module only
  // copies it.
  EXPECT_EQ(got, m.batches);
  {
    std::lock_guard<std::mutex> lock(m.mu);
    EXPECT_THAT(m.series_query.Metrics, ElementsAre("kafka.lag"));
    EXPECT_EQ(m.series_query.Top, 0);
  }

  ASSERT_TRUE(m.streamed.Wait());
  ctx.TryCancel();
  ASSERT_TRUE(m.ended.Wait());
  // The module sends nothing more and the call is cancelled, so this Read fails instead of
  // waiting.
  EXPECT_FALSE(reader->Read(&resp));
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  std::lock_guard<std::mutex> lock(m.mu);
  EXPECT_TRUE(base::Is(m.run_ctx_err, base::kCanceled));
}

TEST_F(AdapterTest, ABatchAfterTheSubscriptionEndedGoesNowhere) {
  FullModule m;
  m.err = base::Error::New("bad query");  // Subscribe returns at once
  Serve(m);
  grpc::ClientContext ctx;
  auto reader = stub_->Subscribe(&ctx, {});
  modulev1::SubscribeResponse resp;
  EXPECT_FALSE(reader->Read(&resp));
  grpc::Status status = reader->Finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status.error_message(), "bad query");
  // The module kept its callback; calling it now must neither write to the
  // finished call nor fail.
  module::SeriesCallback kept;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    // Copied out so that the callback runs without mu held.
    kept = m.kept_callback;
  }
  ASSERT_TRUE(kept);
  kept({data::Series{}});
}

TEST_F(AdapterTest, CallsArriveConcurrentlyWhileRunStreams) {
  FullModule m;
  model::ChangeSet snapshot;
  snapshot.Upserts = {entity("a"), entity("b")};
  m.stream = {{true, snapshot}};
  Serve(m);
  grpc::ClientContext run_ctx;
  auto reader = stub_->Run(&run_ctx, {});
  modulev1::RunResponse first;
  // Having read a message, the test knows Run is under way before the other calls begin.
  ASSERT_TRUE(reader->Read(&first));
  EXPECT_TRUE(first.snapshot());

  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads of twenty rounds make 80 series queries and 80 health checks, all while the Run
  // handler is still waiting for its context.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        grpc::ClientContext ctx;
        modulev1::QuerySeriesResponse resp;
        if (!stub_->QuerySeries(&ctx, {}, &resp).ok() || resp.series_size() != 1) ++failures;
        grpc::ClientContext hctx;
        modulev1::HealthResponse health;
        if (!stub_->Health(&hctx, {}, &health).ok()) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Run stays in its handler until its context ends, so this cancellation is what lets it finish.
  run_ctx.TryCancel();
  EXPECT_TRUE(m.ended.Wait());
}

}  // namespace
}  // namespace serve
