// The time of one cluster reading (watcher::read: metadata, start and end
// offsets, groups) on the real cluster of scripts/kafka/cluster.sh with
// 2,000 topics. Point TELDRIX_KAFKA_ENV at the cluster's env.sh; without it
// the benchmark is skipped.
//
// The topics ("zz-bench-0000" ... "zz-bench-1999", one partition, one
// replica) are created once, on the first run, and left for the next; their
// names sort after the tests' own topics, so that the default max_topics
// cuts them off first.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <librdkafka/rdkafka.h>

#include "base/context.h"
#include "kafka/client.h"
#include "kafka/module.h"
#include "kafka/options.h"
#include "kafka/poll.h"
#include "kafka/rdkafka_admin.h"
#include "kafka/reading_fixture.h"
#include "testenv/cluster_env.h"

namespace kafka {
namespace {

constexpr int kTopics = 2000;

std::string topicName(int i) { return fmt::format("zz-bench-{:04}", i); }

void dropLog(const rd_kafka_t*, int, const char*, const char*) {}

// Creates the bench topics the cluster lacks; an error text on failure.
std::string createMissing(const std::string& bootstrap, const std::set<std::string>& have) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char errstr[512];
  rd_kafka_conf_set_log_cb(conf, dropLog);
  rd_kafka_conf_set(conf, "bootstrap.servers", bootstrap.c_str(), errstr, sizeof errstr);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (rk == nullptr) return errstr;
  std::vector<rd_kafka_NewTopic_t*> topics;
  for (int i = 0; i < kTopics; ++i) {
    if (have.count(topicName(i))) continue;
    topics.push_back(rd_kafka_NewTopic_new(topicName(i).c_str(), 1, 1, errstr, sizeof errstr));
  }
  std::string failure;
  // A few hundred at a time: the controller takes its time with each batch.
  rd_kafka_queue_t* queue = rd_kafka_queue_new(rk);
  for (size_t from = 0; from < topics.size() && failure.empty(); from += 250) {
    size_t n = std::min<size_t>(250, topics.size() - from);
    rd_kafka_AdminOptions_t* opts = rd_kafka_AdminOptions_new(rk, RD_KAFKA_ADMIN_OP_CREATETOPICS);
    rd_kafka_AdminOptions_set_request_timeout(opts, 60000, errstr, sizeof errstr);
    rd_kafka_AdminOptions_set_operation_timeout(opts, 60000, errstr, sizeof errstr);
    rd_kafka_CreateTopics(rk, topics.data() + from, n, opts, queue);
    rd_kafka_event_t* ev = rd_kafka_queue_poll(queue, 120000);
    if (ev == nullptr) {
      failure = "creating topics timed out";
    } else if (rd_kafka_event_error(ev) != RD_KAFKA_RESP_ERR_NO_ERROR) {
      failure = rd_kafka_event_error_string(ev);
    } else {
      size_t count = 0;
      const rd_kafka_topic_result_t** results =
          rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(ev), &count);
      for (size_t i = 0; i < count && failure.empty(); ++i) {
        rd_kafka_resp_err_t err = rd_kafka_topic_result_error(results[i]);
        if (err != RD_KAFKA_RESP_ERR_NO_ERROR && err != RD_KAFKA_RESP_ERR_TOPIC_ALREADY_EXISTS) {
          failure = rd_kafka_topic_result_error_string(results[i]);
        }
      }
    }
    if (ev != nullptr) rd_kafka_event_destroy(ev);
    rd_kafka_AdminOptions_destroy(opts);
  }
  rd_kafka_queue_destroy(queue);
  rd_kafka_NewTopic_destroy_array(topics.data(), topics.size());
  rd_kafka_destroy(rk);
  return failure;
}

void BM_ReadPoll(benchmark::State& bench) {
  if (std::string why = testenv::clusterMissing(); !why.empty()) {
    bench.SkipWithError(why.c_str());
    return;
  }
  std::string bootstrap = testenv::env()["KAFKA_BOOTSTRAP"];
  options opts;
  for (size_t from = 0; from <= bootstrap.size();) {
    size_t comma = std::min(bootstrap.find(',', from), bootstrap.size());
    opts.Brokers.push_back(bootstrap.substr(from, comma - from));
    from = comma + 1;
  }
  opts.ClientID = "teldrix-bench";
  opts.Topics = {"zz-bench-.*"};
  opts.MaxTopics = kTopics;
  if (base::Error err = opts.validate()) {
    bench.SkipWithError(err.Text().c_str());
    return;
  }
  std::unique_ptr<admin> client;
  if (base::Error err = connect(opts, &client)) {
    bench.SkipWithError(err.Text().c_str());
    return;
  }
  watching r(std::move(client));

  auto readOnce = [&](poll* p, std::string* note) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kMaxReadTime);
    base::Error err = r.read(ctx, opts, p, note);
    cancel();
    return err;
  };
  poll p;
  std::string note;
  if (base::Error err = readOnce(&p, &note)) {
    bench.SkipWithError(("reading the cluster: " + err.Text()).c_str());
    return;
  }
  std::set<std::string> have;
  for (const auto& [name, topic] : p.topics) {
    if (name.rfind("zz-bench-", 0) == 0) have.insert(name);
  }
  if (have.size() < kTopics) {
    if (std::string err = createMissing(bootstrap, have); !err.empty()) {
      bench.SkipWithError(("creating the topics: " + err).c_str());
      return;
    }
    // New topics take a while to have leaders everywhere; time only the
    // settled cluster.
    for (int wait = 0; wait < 120; ++wait) {
      p = poll();
      note.clear();
      size_t ours = 0;
      if (!readOnce(&p, &note)) {
        for (const auto& [name, topic] : p.topics) ours += name.rfind("zz-bench-", 0) == 0;
      }
      if (ours >= kTopics && note.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  size_t topics = 0;
  for (auto _ : bench) {
    p = poll();
    note.clear();
    if (base::Error err = readOnce(&p, &note)) {
      bench.SkipWithError(err.Text().c_str());
      return;
    }
    topics = p.topics.size();
  }
  bench.counters["topics"] = static_cast<double>(topics);
  bench.counters["groups"] = static_cast<double>(p.groups.size());
  if (!note.empty()) bench.SetLabel(note);
}
BENCHMARK(BM_ReadPoll)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kafka
