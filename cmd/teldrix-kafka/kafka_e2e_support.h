// What the tests of the real executable against a real Kafka cluster share:
// the cluster of scripts/kafka/cluster.sh (TELDRIX_KAFKA_ENV names the env.sh
// it writes), its commands, background producers and consumers, and a module
// session driven through the host library with the world it was sent.
#ifndef TELDRIX_CMD_TELDRIX_KAFKA_KAFKA_E2E_SUPPORT_H_
#define TELDRIX_CMD_TELDRIX_KAFKA_KAFKA_E2E_SUPPORT_H_

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>

#include "base/time.h"
#include "host/host_config.h"
#include "host/module_process.h"
#include "host/module_session.h"
#include "host/world_view.h"
#include "sdk/model/change_set.h"
#include "testenv/kafka_test.h"

namespace e2e {

inline const char kExe[] = TELDRIX_KAFKA_EXE;
inline const char kHostExe[] = TELDRIX_HOST_EXE;

using testenv::background;
using testenv::cluster;
using testenv::clusterOutput;
using testenv::env;
using testenv::envFile;
using testenv::quoted;

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lag of `group` as Kafka's own tool tells it, summed over the
// partitions the group committed; -1 when the tool fails or tells none.
inline int64_t kafkaGroupLag(const std::string& group) {
  int64_t lag = -1;
  std::string out;
  if (!clusterOutput("group-describe " + group, &out)) return lag;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    // GROUP TOPIC PARTITION CURRENT-OFFSET LOG-END-OFFSET LAG ...
    if (w.size() >= 6 && w[0] == group && std::isdigit(static_cast<unsigned char>(w[5][0]))) {
      lag = (lag < 0 ? 0 : lag) + std::atoll(w[5].c_str());
    }
  }
  return lag;
}

inline void dropLog(const rd_kafka_t*, int, const char*, const char*) {}

// Commits offset 0 of every partition of `topic` for the group, without
// joining it: the group then exists, Empty, with its coordinator somewhere.
inline testing::AssertionResult commitGroup(const std::string& group, const std::string& topic, int partitions) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char errstr[512];
  rd_kafka_conf_set_log_cb(conf, dropLog);
  for (auto [k, v] : std::map<std::string, std::string>{
           {"bootstrap.servers", env()["KAFKA_BOOTSTRAP"]}, {"group.id", group}, {"enable.auto.commit", "false"}}) {
    rd_kafka_conf_set(conf, k.c_str(), v.c_str(), errstr, sizeof errstr);
  }
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, errstr, sizeof errstr);
  if (rk == nullptr) return testing::AssertionFailure() << errstr;
  rd_kafka_topic_partition_list_t* offsets = rd_kafka_topic_partition_list_new(partitions);
  for (int p = 0; p < partitions; ++p) rd_kafka_topic_partition_list_add(offsets, topic.c_str(), p)->offset = 0;
  // A topic just created may not be known everywhere yet.
  rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR_NO_ERROR;
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (!(err = rd_kafka_commit(rk, offsets, 0))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  rd_kafka_topic_partition_list_destroy(offsets);
  rd_kafka_destroy(rk);
  if (err) return testing::AssertionFailure() << "committing for " << group << ": " << rd_kafka_err2str(err);
  return testing::AssertionSuccess();
}

// Whether all three brokers are in the metadata and every partition has a
// leader and all its replicas in sync.
inline bool clusterWhole() {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char errstr[512];
  rd_kafka_conf_set_log_cb(conf, dropLog);
  rd_kafka_conf_set(conf, "bootstrap.servers", env()["KAFKA_BOOTSTRAP"].c_str(), errstr, sizeof errstr);
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (rk == nullptr) return false;
  const rd_kafka_metadata_t* md = nullptr;
  bool whole = rd_kafka_metadata(rk, 1, nullptr, &md, 5000) == RD_KAFKA_RESP_ERR_NO_ERROR;
  if (whole) {
    whole = md->broker_cnt == 3;
    for (int t = 0; whole && t < md->topic_cnt; ++t) {
      for (int p = 0; whole && p < md->topics[t].partition_cnt; ++p) {
        const rd_kafka_metadata_partition_t& part = md->topics[t].partitions[p];
        whole = part.leader >= 0 && part.isr_cnt == part.replica_cnt;
      }
    }
    rd_kafka_metadata_destroy(md);
  }
  rd_kafka_destroy(rk);
  return whole;
}

// A name of this run, so that runs on a long-lived cluster do not meet.
inline std::string unique(const std::string& name) {
  static const std::string run = std::to_string(getpid());
  return "e2e-" + run + "-" + name;
}

// The plaintext listeners as a YAML list.
inline std::string plaintextBrokers() { return "[" + env()["KAFKA_BOOTSTRAP"] + "]"; }

// One module started by the host library, configured with an options block,
// its Run stream open, and the world and events it sent so far.
class session {
 public:
  ~session() { stop(); }

  testing::AssertionResult start(const std::string& options, const std::string& name = "e2e") {
    host::StartOptions so;
    so.path = exe;
    so.multiplex = multiplex;
    so.handshake_timeout = handshake_timeout;
    if (base::Error err = host::ModuleProcess::Start(so, &process_)) {
      return testing::AssertionFailure() << "start: " << err.Text();
    }
    host::HostConfig config;
    std::string file = "modules:\n  - name: " + name + "\n    kind: kafka\n    options:\n" + options;
    if (base::Error err = host::ParseHostConfig(file, ".", ".", &config)) {
      return testing::AssertionFailure() << "config: " << err.Text() << "\n" << file;
    }
    grpc::Status status = host::Configure(*process_, config.modules[0]);
    if (!status.ok()) return testing::AssertionFailure() << "Configure: " << status.error_message();
    stream_ = std::make_unique<host::RunStream>(*process_);
    return testing::AssertionSuccess();
  }

  // Reads the next change set into the world; false when the stream ended.
  bool next() {
    host::Received got;
    if (!stream_->Next(&got)) return false;
    if (received.empty()) first = got;
    received.push_back(got.snapshot);
    view.Apply(got.snapshot, got.changes);
    for (const model::Event& e : got.changes.Events) events.push_back(e);
    return true;
  }

  // Reads change sets until `done` holds, at most for `timeout`.
  testing::AssertionResult until(const std::function<bool()>& done, base::Duration timeout, const std::string& what) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        return testing::AssertionFailure()
               << "gave up waiting for " << what << " after " << received.size() << " change sets; world:\n"
               << view.Table() << "events:\n"
               << eventText() << healthText();
      }
      if (!next()) return testing::AssertionFailure() << "the Run stream ended while waiting for " << what;
    }
    return testing::AssertionSuccess();
  }

  // The number of events of `kind` about `ref` so far.
  int count(const std::string& kind, const std::string& ref = "") const {
    int n = 0;
    for (const model::Event& e : events) {
      if (e.Kind == kind && (ref.empty() || e.Entity.str() == ref)) ++n;
    }
    return n;
  }

  // The module's health as one line, for a failure's message.
  std::string healthText() {
    modulev1::HealthResponse h;
    grpc::Status status = process_->Health(&h);
    if (!status.ok()) return "health: " + status.error_message() + "\n";
    return "health: " + std::string(h.disconnected() ? "disconnected" : "connected") + "; error: " + h.error() +
           "; note: " + h.note() + "\n";
  }

  std::string eventText() const {
    std::string out;
    for (const model::Event& e : events) out += host::EventLine(e) + "\n";
    return out;
  }

  const model::Entity* named(const std::string& kind, const std::string& name) const {
    for (const model::Entity* e : view.OfKind(kind)) {
      if (e->Name == name) return e;
    }
    return nullptr;
  }

  modulev1::HealthResponse health() {
    modulev1::HealthResponse h;
    grpc::Status s = process_->Health(&h);
    EXPECT_TRUE(s.ok()) << s.error_message();
    return h;
  }

  host::ModuleProcess& process() { return *process_; }
  int64_t pid() const { return process_->pid(); }

  void stop() {
    if (!process_) return;
    if (stream_) {
      stream_->Cancel();
      while (next()) {
      }
      stream_->Finish();
      stream_.reset();
    }
    host::ExitStatus status;
    base::Error err = process_->Shutdown(10 * base::kSecond, &status);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(status.Success()) << status.String() << "; stderr: " << process_->Stderr();
    stdout_ = process_->Stdout();
    stderr_ = process_->Stderr();
    process_.reset();
  }

  // What the module wrote, after stop.
  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

  // The module executable and how the host connects to it.
  std::string exe = kExe;
  bool multiplex = false;
  base::Duration handshake_timeout = 10 * base::kSecond;

  host::WorldView view;
  std::vector<model::Event> events;
  std::vector<bool> received;  // the snapshot flag of each change set
  host::Received first;

 private:
  std::unique_ptr<host::ModuleProcess> process_;
  std::unique_ptr<host::RunStream> stream_;
  std::string stdout_, stderr_;
};

inline double attr(const model::Entity* e, const std::string& key) {
  if (e == nullptr) return NAN;
  auto it = e->Attrs.find(key);
  return it == e->Attrs.end() ? NAN : it->second.Num();
}

inline std::string text(const model::Entity* e, const std::string& key) {
  if (e == nullptr) return "";
  auto it = e->Attrs.find(key);
  return it == e->Attrs.end() ? "" : it->second.String();
}

inline const base::Duration kSlow = 60 * base::kSecond;

}  // namespace e2e

#endif  // TELDRIX_CMD_TELDRIX_KAFKA_KAFKA_E2E_SUPPORT_H_
