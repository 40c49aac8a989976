#include "kafka/module.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kafka/metrics.h"
#include "sdk/module/capabilities.h"
#include "sdk/module/registry.h"
#include "yaml/parse.h"

// libstdc++ 12 guards std::atomic<std::shared_ptr> (the module's health
// record) with a lock bit inside the control block pointer, which
// ThreadSanitizer cannot see; what it reports inside that class is about the
// library's own lock. Without ThreadSanitizer nothing calls this.
extern "C" const char* __tsan_default_suppressions() { return "race:std::_Sp_atomic\n"; }

namespace kafka {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

const base::Duration kWait = 20 * base::kSecond;

// What the scripted cluster answers; the test changes it while a run reads.
struct cluster {
  std::mutex mu;
  clusterMeta meta;
  base::Error metaErr;
  base::Error listErr;
  int64_t end = 0;  // end offset of every partition
  // The deadline of the latest reading's context, from its start.
  std::optional<base::Duration> deadline;
  int reads = 0;
  int clients = 0;  // made so far
  int closed = 0;   // closed so far
  base::Error connectErr;
};

// An administration client that answers from a cluster script.
class scriptedAdmin : public admin {
 public:
  explicit scriptedAdmin(std::shared_ptr<cluster> c) : c_(std::move(c)) {}
  ~scriptedAdmin() override {
    std::lock_guard<std::mutex> lock(c_->mu);
    ++c_->closed;
  }

  base::Error metadata(const base::Context& ctx, clusterMeta* out) override {
    std::lock_guard<std::mutex> lock(c_->mu);
    ++c_->reads;
    if (auto d = ctx.Deadline()) {
      c_->deadline = std::chrono::duration_cast<base::Duration>(*d - base::Context::Clock::now());
    }
    *out = c_->meta;
    return c_->metaErr;
  }
  void listOffsets(const base::Context&, const std::vector<ledTopic>& topics, offsetListings* out) override {
    std::lock_guard<std::mutex> lock(c_->mu);
    offsets(topics, 0, &out->starts);
    offsets(topics, c_->end, &out->ends);
  }
  base::Error listGroups(const base::Context&, std::map<std::string, groupListing>* out) override {
    std::lock_guard<std::mutex> lock(c_->mu);
    out->clear();
    return c_->listErr;
  }
  base::Error describeGroups(const base::Context&, const std::vector<std::string>&,
                             std::vector<groupDescription>* out) override {
    out->clear();
    return {};
  }
  void describeAllGroups(const base::Context&, jointDescription* out) override { *out = {}; }
  std::vector<groupOffsets> fetchOffsets(const base::Context&, const std::vector<std::string>&,
                                         const std::map<std::string, int32_t>&) override {
    return {};
  }
  bool renew() override { return false; }

 private:
  void offsets(const std::vector<ledTopic>& topics, int64_t at, offsetListing* out) {
    for (const ledTopic& t : topics) (*out)[t.name][0].offset = at;
  }
  std::shared_ptr<cluster> c_;
};

// One broker, one topic "orders" of one partition.
std::shared_ptr<cluster> oneBroker() {
  auto c = std::make_shared<cluster>();
  c->meta.cluster = "c1";
  c->meta.controller = 1;
  c->meta.brokers = {{.id = 1, .host = "k1", .port = 9092}};
  c->meta.topics = {{.name = "orders", .partitions = {{.id = 0, .leader = 1, .replicas = {1}, .isr = {1}}}}};
  return c;
}

connectFunc scripted(std::shared_ptr<cluster> c) {
  return [c](const options&, std::unique_ptr<admin>* out) -> base::Error {
    std::lock_guard<std::mutex> lock(c->mu);
    if (c->connectErr) return c->connectErr;
    ++c->clients;
    *out = std::make_unique<scriptedAdmin>(c);
    return {};
  };
}

// The options block as the host hands it over: parsed from YAML, starting
// at `line` of the host's file.
module::Config config(const std::string& yaml, int line = 3, std::string name = "local") {
  module::Config cfg;
  cfg.Name = std::move(name);
  cfg.Line = line;
  yaml::Node doc;
  base::Error err = yaml::Parse(yaml, &doc);
  EXPECT_FALSE(err) << err;
  if (!doc.content.empty()) cfg.Options = doc.content[0];
  return cfg;
}

constexpr char kOptions[] = "brokers: [k1:9092]\ninterval: 2s\n";

// Records the change sets of a run; may fail a send or end the run after a
// given number of them.
class recordingSink : public module::Sink {
 public:
  struct sent {
    bool snapshot;
    model::ChangeSet changes;
  };

  base::Error Delta(const base::Context& ctx, const model::ChangeSet& cs) override { return put(ctx, cs, false); }
  base::Error Snapshot(const base::Context& ctx, const model::ChangeSet& cs) override { return put(ctx, cs, true); }

  // Blocks until `n` change sets arrived; false on timeout.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::nanoseconds(kWait), [&] { return sent_.size() >= n; });
  }
  std::vector<sent> all() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

  base::Error failWith;     // returned by every send from the `failAt`-th on
  size_t failAt = 0;        // 1-based; 0: never
  base::CancelFunc cancel;  // called at the `cancelAt`-th send, before it returns
  size_t cancelAt = 0;

 private:
  base::Error put(const base::Context& ctx, const model::ChangeSet& cs, bool snapshot) {
    size_t n;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sent_.push_back({snapshot, cs});
      n = sent_.size();
    }
    cv_.notify_all();
    if (cancelAt == n && cancel) cancel();
    if (failAt != 0 && n >= failAt) return failWith;
    return ctx.Err();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<sent> sent_;
};

const model::Entity* find(const model::ChangeSet& cs, std::string_view kind) {
  for (const model::Entity& e : cs.Upserts) {
    if (e.Kind == kind) return &e;
  }
  return nullptr;
}

// A Run on its own thread, ended and joined by the destructor.
class running {
 public:
  running(Module& m, recordingSink& sink) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    thread_ = std::thread([&m, &sink, ctx = ctx, this] { result_ = m.Run(ctx, sink); });
  }
  // Run's own result matters only to the tests that ask stop() for it.
  ~running() { static_cast<void>(stop()); }
  base::Error stop() {
    cancel_();
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  base::CancelFunc cancel_;
  std::thread thread_;
  base::Error result_;
};

TEST(KafkaModuleTest, IdentityAndCapabilities) {
  Module m;
  module::Info info = m.Info();
  EXPECT_EQ(info.Kind, "kafka");
  EXPECT_EQ(info.Version, "1");
  EXPECT_EQ(info.Description, "Brokers, topics, partitions and consumer group lag from Kafka clusters");
  EXPECT_THAT(module::Capabilities(&m), ElementsAre("series"));
}

TEST(KafkaModuleTest, UnconfiguredModuleReportsZeroHealthTheCatalogueAndNoSeries) {
  Module m;
  data::Health health = m.Health();
  EXPECT_FALSE(health.Disconnected);
  EXPECT_TRUE(health.Err.ok());
  EXPECT_EQ(health.Note, "");
  EXPECT_EQ(health.Pace, base::Duration::zero());
  EXPECT_EQ(health.Catalogue, 0u);
  EXPECT_EQ(m.Metrics().size(), catalogue().size());
  std::vector<data::Series> series(1);
  EXPECT_TRUE(m.QuerySeries(base::Background(), data::SeriesQuery{}, &series).ok());
  EXPECT_THAT(series, IsEmpty());

  recordingSink sink;
  base::Error err = m.Run(base::Background(), sink);
  EXPECT_THAT(err.Text(), HasSubstr("Configure"));
  EXPECT_THAT(sink.all(), IsEmpty());
}

TEST(KafkaModuleTest, RegisteredUnderItsKindBeforeMain) {
  module::Factory factory = module::Default().Lookup("kafka");
  ASSERT_TRUE(factory);
  std::unique_ptr<module::Module> m = factory();
  ASSERT_NE(dynamic_cast<Module*>(m.get()), nullptr);
  EXPECT_EQ(m->Info().Kind, "kafka");
}

TEST(KafkaModuleTest, ConfigureRefusesBadOptionsAndLeavesTheModuleAsItWas) {
  auto c = oneBroker();
  Module m(scripted(c));
  ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));

  // A decoding error comes back as the decoder made it.
  base::Error err = m.Configure(base::Background(), config("brokers: [k1:9092]\nverify: true\n", 12));
  EXPECT_THAT(err.Text(), StartsWith("line 2: unknown option \"verify\""));

  // A validation error gets the block's line in front; the cause stays.
  err = m.Configure(base::Background(), config("brokers: [k1:9092]\ninterval: 1s\n", 12));
  EXPECT_THAT(err.Text(), StartsWith("line 12: "));
  EXPECT_THAT(err.Text(), HasSubstr("interval 1s must be from 2s to 5m"));

  // Still the first configuration: a run reads its cluster.
  recordingSink sink;
  running run(m, sink);
  ASSERT_TRUE(sink.waitFor(1));
  EXPECT_FALSE(run.stop());
  model::ChangeSet first = sink.all()[0].changes;
  const model::Entity* cl = find(first, "kafka/cluster");
  ASSERT_NE(cl, nullptr);
  EXPECT_EQ(cl->Ref.str(), "local/kafka%2Fcluster/c1");
  EXPECT_EQ(cl->Status.Level, model::StatusOK);
}

TEST(KafkaModuleTest, FirstChangeSetIsTheWholeWorldThenDeltas) {
  auto c = oneBroker();
  Module m(scripted(c));
  ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));
  recordingSink sink;
  running run(m, sink);
  ASSERT_TRUE(sink.waitFor(1));
  {
    std::lock_guard<std::mutex> lock(c->mu);
    c->meta.topics.push_back({.name = "payments", .partitions = {{.id = 0, .leader = 1, .replicas = {1}, .isr = {1}}}});
  }
  ASSERT_TRUE(sink.waitFor(3));
  EXPECT_FALSE(run.stop());

  std::vector<recordingSink::sent> sent = sink.all();
  EXPECT_TRUE(sent[0].snapshot);
  std::vector<std::string> kinds;
  for (const model::Entity& e : sent[0].changes.Upserts) kinds.push_back(e.Kind.str());
  EXPECT_THAT(kinds, ElementsAre("kafka/broker", "kafka/cluster", "kafka/topic"));
  EXPECT_THAT(sent[0].changes.Edges, Not(IsEmpty()));
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_FALSE(sent[i].snapshot) << i;

  // The new topic travels once, with its event, and only what changed with it.
  std::vector<std::string> created;
  for (size_t i = 1; i < sent.size(); ++i) {
    for (const model::Event& e : sent[i].changes.Events) created.push_back(e.Kind + " " + e.Entity.str());
  }
  EXPECT_THAT(created, ElementsAre("topic-created local/kafka%2Ftopic/payments"));
  const model::Entity* topic = find(sent[1].changes, "kafka/topic");
  ASSERT_NE(topic, nullptr);
  EXPECT_EQ(topic->Name, "payments");
}

TEST(KafkaModuleTest, FailedReadingsStillSendWithTheClusterDown) {
  struct failure {
    const char* name;
    base::Error connectErr;
    base::Error metaErr;
    std::string health;  // the health record's error text
    int clients;         // clients made by the first two cycles
  };
  base::Error refused = base::Error::New("ca_file: open /nowhere/ca.pem: no such file or directory");
  base::Error unreachable = base::Error::New("Local: Broker transport failure");
  std::vector<failure> cases = {
      {"client cannot be built", refused, {}, refused.Text(), 0},
      {"cluster cannot be reached", {}, unreachable, "reading the cluster's metadata: " + unreachable.Text(), 1},
  };
  for (const failure& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = oneBroker();
    c->connectErr = tc.connectErr;
    c->metaErr = tc.metaErr;
    Module m(scripted(c));
    ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));
    recordingSink sink;
    running run(m, sink);
    ASSERT_TRUE(sink.waitFor(2));
    EXPECT_FALSE(run.stop());

    std::vector<recordingSink::sent> sent = sink.all();
    ASSERT_TRUE(sent[0].snapshot);
    const model::Entity* cl = find(sent[0].changes, "kafka/cluster");
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->Status.Level, model::StatusDown);
    EXPECT_EQ(cl->Status.Reason, "not connected");
    EXPECT_EQ(cl->Ref.str(), "local/kafka%2Fcluster/k1:9092");

    data::Health h = m.Health();
    EXPECT_TRUE(h.Disconnected);
    EXPECT_EQ(h.Err.Text(), tc.health);
    if (tc.metaErr) {
      EXPECT_TRUE(base::Is(h.Err, tc.metaErr));
    }
    // A client that was made is reused, one that failed is tried again.
    std::lock_guard<std::mutex> lock(c->mu);
    EXPECT_EQ(c->clients, tc.clients);
    EXPECT_EQ(c->closed, tc.clients);
  }
}

TEST(KafkaModuleTest, HealthFollowsTheReadings) {
  auto c = oneBroker();
  c->listErr = base::Error::New("Local: Timed out");
  Module m(scripted(c));
  ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));
  EXPECT_FALSE(m.Health().Disconnected);

  recordingSink sink;
  {
    running run(m, sink);
    ASSERT_TRUE(sink.waitFor(1));
  }
  data::Health h = m.Health();
  EXPECT_FALSE(h.Disconnected);
  EXPECT_TRUE(h.Err.ok());
  EXPECT_THAT(h.Note, StartsWith("listing groups: "));

  // The cluster goes away: the next run reports it, and the world keeps what
  // was last read.
  {
    std::lock_guard<std::mutex> lock(c->mu);
    c->metaErr = base::Error::New("Local: All broker connections are down");
  }
  recordingSink again;
  {
    running run(m, again);
    ASSERT_TRUE(again.waitFor(1));
  }
  h = m.Health();
  EXPECT_TRUE(h.Disconnected);
  EXPECT_EQ(h.Err.Text(), "reading the cluster's metadata: Local: All broker connections are down");
  EXPECT_EQ(h.Note, "");
  model::ChangeSet cs = again.all()[0].changes;
  EXPECT_TRUE(again.all()[0].snapshot);
  ASSERT_NE(find(cs, "kafka/topic"), nullptr);
  EXPECT_EQ(find(cs, "kafka/cluster")->Status.Reason, "not connected");

  // Reconfiguring starts over: zero health, a cluster not yet read.
  ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));
  h = m.Health();
  EXPECT_FALSE(h.Disconnected);
  EXPECT_TRUE(h.Err.ok());
}

TEST(KafkaModuleTest, ReadingDeadlineIsTheIntervalAtMostTenSeconds) {
  EXPECT_EQ(readDeadline(30 * base::kSecond), 10 * base::kSecond);
  EXPECT_EQ(readDeadline(5 * base::kSecond), 5 * base::kSecond);
  EXPECT_EQ(readDeadline(10 * base::kSecond), 10 * base::kSecond);

  for (auto [yaml, want] : std::vector<std::pair<std::string, base::Duration>>{
           {"brokers: [k1:9092]\ninterval: 5s\n", 5 * base::kSecond},
           {"brokers: [k1:9092]\ninterval: 30s\n", 10 * base::kSecond},
       }) {
    auto c = oneBroker();
    Module m(scripted(c));
    ASSERT_FALSE(m.Configure(base::Background(), config(yaml)));
    recordingSink sink;
    running run(m, sink);
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_FALSE(run.stop());
    std::lock_guard<std::mutex> lock(c->mu);
    ASSERT_TRUE(c->deadline.has_value());
    EXPECT_LE(*c->deadline, want);
    EXPECT_GT(*c->deadline, want - base::kSecond);
  }
}

TEST(KafkaModuleTest, EndingTheContextEndsRunAndClosesTheClient) {
  auto c = oneBroker();
  Module m(scripted(c));
  ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));
  recordingSink sink;
  running run(m, sink);
  ASSERT_TRUE(sink.waitFor(1));
  // Waiting for the next cycle: the end comes at once, not after 2 s.
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(run.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  std::lock_guard<std::mutex> lock(c->mu);
  EXPECT_EQ(c->clients, 1);
  EXPECT_EQ(c->closed, 1);
}

TEST(KafkaModuleTest, SinkFailures) {
  auto c = oneBroker();
  Module m(scripted(c));
  ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));

  // While the run's context lives, the sink's error ends the run with it.
  recordingSink broken;
  broken.failWith = base::Error::New("the Run stream is closed");
  broken.failAt = 1;
  base::Error err = m.Run(base::Background(), broken);
  EXPECT_EQ(err.Text(), "the Run stream is closed");
  EXPECT_THAT(broken.all(), SizeIs(1));

  // A failure that comes with the end of the context is no error of the run.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  recordingSink ending;
  ending.cancel = cancel;
  ending.cancelAt = 1;
  EXPECT_FALSE(m.Run(ctx, ending));

  // Every run starts with the whole world again.
  recordingSink fresh;
  {
    running run(m, fresh);
    ASSERT_TRUE(fresh.waitFor(1));
  }
  std::vector<recordingSink::sent> sent = fresh.all();
  EXPECT_TRUE(sent[0].snapshot);
  EXPECT_NE(find(sent[0].changes, "kafka/cluster"), nullptr);
  EXPECT_NE(find(sent[0].changes, "kafka/topic"), nullptr);
  std::lock_guard<std::mutex> lock(c->mu);
  EXPECT_EQ(c->clients, c->closed);
}

TEST(KafkaModuleTest, SeriesFollowTheReadings) {
  auto c = oneBroker();
  Module m(scripted(c));
  ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));
  recordingSink sink;
  {
    running run(m, sink);
    ASSERT_TRUE(sink.waitFor(1));
    {
      std::lock_guard<std::mutex> lock(c->mu);
      c->end = 40;
    }
    ASSERT_TRUE(sink.waitFor(2));
  }
  data::SeriesQuery q;
  q.Entities = {model::EntityRef("local/kafka%2Ftopic/orders")};
  q.Metrics = {kMessages};
  q.Window = {base::Time::FromUnixNanos(1), base::Time::Now().Add(base::kHour)};
  std::vector<data::Series> out;
  ASSERT_FALSE(m.QuerySeries(base::Background(), q, &out));
  ASSERT_THAT(out, SizeIs(1));
  ASSERT_GE(out[0].Points.size(), 2u);
  EXPECT_EQ(out[0].Points.front().V, 0);
  EXPECT_EQ(out[0].Points.back().V, 40);
}

TEST(KafkaModuleTest, QuerySeriesOnAnEndedContextAnswersItsError) {
  auto c = oneBroker();
  Module m(scripted(c));
  ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));
  recordingSink sink;
  {
    running run(m, sink);
    ASSERT_TRUE(sink.waitFor(1));
  }
  data::SeriesQuery q;
  q.Entities = {model::EntityRef("local/kafka%2Ftopic/orders")};
  q.Metrics = {kMessages};
  q.Window = {base::Time::FromUnixNanos(1), base::Time::Now().Add(base::kHour)};
  std::vector<data::Series> out;
  ASSERT_FALSE(m.QuerySeries(base::Background(), q, &out));
  ASSERT_THAT(out, SizeIs(1));

  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_EQ(m.QuerySeries(ctx, q, &out), base::kCanceled);
  EXPECT_THAT(out, IsEmpty());
}

TEST(KafkaModuleTest, ReconfiguringWhileRunningTakesEffectAtTheNextReading) {
  auto c = oneBroker();
  Module m(scripted(c));
  ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));
  recordingSink sink;
  running run(m, sink);
  ASSERT_TRUE(sink.waitFor(1));
  size_t before = sink.all().size();
  ASSERT_FALSE(m.Configure(base::Background(), config("brokers: [k2:9092]\ninterval: 2s\ntopics: [payments]\n")));
  ASSERT_TRUE(sink.waitFor(before + 1));
  EXPECT_FALSE(run.stop());

  // The run goes on with its connection and streams deltas; the new filter
  // drops the topic from the world at once.
  recordingSink::sent next = sink.all()[before];
  EXPECT_FALSE(next.snapshot);
  EXPECT_THAT(next.changes.Removes, ElementsAre(model::EntityRef("local/kafka%2Ftopic/orders")));
  std::lock_guard<std::mutex> lock(c->mu);
  EXPECT_EQ(c->clients, 1);
}

// Everything the host may call while a run streams; ThreadSanitizer watches.
TEST(KafkaModuleTest, CallsDuringARun) {
  auto c = oneBroker();
  Module m(scripted(c));
  ASSERT_FALSE(m.Configure(base::Background(), config(kOptions)));
  recordingSink sink;
  running run(m, sink);
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  callers.emplace_back([&] {
    while (!stop) {
      data::Health h = m.Health();
      EXPECT_FALSE(h.Disconnected);
    }
  });
  callers.emplace_back([&] {
    data::SeriesQuery q;
    q.Entities = {model::EntityRef("local/kafka%2Ftopic/orders")};
    q.Metrics = {kMessages, kMessagesIn};
    while (!stop) {
      std::vector<data::Series> out;
      EXPECT_FALSE(m.QuerySeries(base::Background(), q, &out));
      EXPECT_FALSE(m.Metrics().empty());
    }
  });
  callers.emplace_back([&] {
    for (int i = 0; i < 20 && !stop; ++i) {
      EXPECT_FALSE(m.Configure(base::Background(), config(kOptions)));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(sink.waitFor(2));
  stop = true;
  for (std::thread& t : callers) t.join();
  EXPECT_FALSE(run.stop());
  EXPECT_TRUE(sink.all()[0].snapshot);
}

}  // namespace
}  // namespace kafka
