// The cost of the module's whole poll cycle on a cluster at scale: thousands
// of topics and a thousand consumer groups with committed offsets, read by
// the real executable under our host library. Not a test of CI:
// scripts/scale-bench.sh starts a cluster of its own (with the brokers' JMX
// ports open) and runs it.
//
//   teldrix-kafka-scale-bench seed    [SHAPE]
//   teldrix-kafka-scale-bench measure [SHAPE] [--refreshes N] --module PATH...
//
// SHAPE: --topics N (2000) --partitions N (5) --rf N (1) --groups N (1000).
// Both read the cluster from TELDRIX_KAFKA_ENV (the env.sh of cluster.sh).
//
// seed creates the topics, fills every partition up to a planned end offset
// and commits each group's offsets on two topics below those ends, so that
// every group has a lag known in advance; a second seed on the same cluster
// only checks and adds what is missing. measure runs each module in turn and
// prints one markdown table row per module: time to the first snapshot and to
// a world whose lags are all right, the cycle's own wall time (the gap
// between deltas less the interval), CPU and peak memory of the module
// process, the requests the brokers received per cycle (their JMX counters,
// read with Kafka's JmxTool) and how many lags differed from the planted
// ones.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <librdkafka/rdkafka.h>

#include "base/time.h"
#include "host/host_config.h"
#include "host/module_process.h"
#include "host/module_session.h"
#include "host/world_view.h"
#include "testenv/cluster_env.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scale-bench: %s\n", what.c_str());
  std::exit(1);
}

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ------------------------------------------------------------------ cluster

// The exported variables of the cluster's env.sh (export NAME='value').
std::map<std::string, std::string> readEnv() {
  if (std::string why = testenv::clusterMissing(); !why.empty()) fail(why);
  std::map<std::string, std::string> vars = testenv::env();
  vars["ENV_FILE"] = testenv::envFile();
  return vars;
}

// What the cluster is seeded with. Every figure is a function of the names'
// numbers, so measure knows the truth without asking the cluster.
struct shape {
  int topics = 2000;
  int partitions = 5;
  int rf = 1;
  int groups = 1000;

  static std::string name(const char* kind, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "scale-%s-%04d", kind, i);
    return buf;
  }
  std::string topic(int t) const { return name("topic", t); }
  std::string group(int g) const { return name("group", g); }
  // 2 to 5 records.
  int64_t end(int t, int p) const { return 2 + (t * 7 + p * 3) % 4; }
  // The topics group g commits on: two when there are two.
  std::vector<int> groupTopics(int g) const {
    int a = g % topics, b = (g * 7 + 3) % topics;
    if (b == a) b = (a + 1) % topics;
    return a == b ? std::vector<int>{a} : std::vector<int>{a, b};
  }
  // One or two behind the end.
  int64_t committed(int g, int t, int p) const { return end(t, p) - 1 - (g + p) % 2; }
  int64_t lag(int g, int t) const {
    int64_t sum = 0;
    for (int p = 0; p < partitions; ++p) sum += end(t, p) - committed(g, t, p);
    return sum;
  }
  int64_t lag(int g) const {
    int64_t sum = 0;
    for (int t : groupTopics(g)) sum += lag(g, t);
    return sum;
  }
  std::string text() const {
    return std::to_string(topics) + " topics x " + std::to_string(partitions) + " partitions (RF " +
           std::to_string(rf) + "), " + std::to_string(groups) + " groups";
  }
};

void dropLog(const rd_kafka_t*, int, const char*, const char*) {}

rd_kafka_t* newClient(const std::string& bootstrap, const std::map<std::string, std::string>& extra = {}) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char errstr[512];
  rd_kafka_conf_set_log_cb(conf, dropLog);
  std::map<std::string, std::string> settings = {{"bootstrap.servers", bootstrap}};
  for (const auto& [k, v] : extra) settings[k] = v;
  for (const auto& [k, v] : settings) {
    if (rd_kafka_conf_set(conf, k.c_str(), v.c_str(), errstr, sizeof errstr) != RD_KAFKA_CONF_OK) fail(errstr);
  }
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (rk == nullptr) fail(errstr);
  return rk;
}

rd_kafka_AdminOptions_t* adminOptions(rd_kafka_t* rk, rd_kafka_admin_op_t op) {
  rd_kafka_AdminOptions_t* o = rd_kafka_AdminOptions_new(rk, op);
  char errstr[256];
  rd_kafka_AdminOptions_set_request_timeout(o, 60000, errstr, sizeof errstr);
  if (op == RD_KAFKA_ADMIN_OP_CREATETOPICS)
    rd_kafka_AdminOptions_set_operation_timeout(o, 60000, errstr, sizeof errstr);
  return o;
}

// Waits for the next admin result of `type` on the queue.
rd_kafka_event_t* awaitEvent(rd_kafka_queue_t* q, rd_kafka_event_type_t type, int timeoutMs = 120000) {
  rd_kafka_event_t* ev = rd_kafka_queue_poll(q, timeoutMs);
  if (ev == nullptr) fail("no answer from the cluster within " + std::to_string(timeoutMs / 1000) + " s");
  if (rd_kafka_event_type(ev) != type) fail(std::string("unexpected admin event ") + rd_kafka_event_name(ev));
  if (rd_kafka_event_error(ev)) fail(std::string(rd_kafka_event_name(ev)) + ": " + rd_kafka_event_error_string(ev));
  return ev;
}

void createTopics(rd_kafka_t* rk, rd_kafka_queue_t* q, const shape& s) {
  int created = 0, present = 0;
  const int batch = 250;
  for (int first = 0; first < s.topics; first += batch) {
    std::vector<rd_kafka_NewTopic_t*> topics;
    char errstr[512];
    for (int t = first; t < std::min(s.topics, first + batch); ++t) {
      rd_kafka_NewTopic_t* nt = rd_kafka_NewTopic_new(s.topic(t).c_str(), s.partitions, s.rf, errstr, sizeof errstr);
      if (nt == nullptr) fail(errstr);
      // The brokers ask for two in-sync replicas; a topic of one replica
      // could then take no acks=all write.
      rd_kafka_NewTopic_set_config(nt, "min.insync.replicas", std::to_string(std::min(s.rf, 2)).c_str());
      topics.push_back(nt);
    }
    rd_kafka_AdminOptions_t* o = adminOptions(rk, RD_KAFKA_ADMIN_OP_CREATETOPICS);
    rd_kafka_CreateTopics(rk, topics.data(), topics.size(), o, q);
    rd_kafka_event_t* ev = awaitEvent(q, RD_KAFKA_EVENT_CREATETOPICS_RESULT);
    size_t n;
    const rd_kafka_topic_result_t** res =
        rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(ev), &n);
    for (size_t i = 0; i < n; ++i) {
      rd_kafka_resp_err_t err = rd_kafka_topic_result_error(res[i]);
      if (err == RD_KAFKA_RESP_ERR_TOPIC_ALREADY_EXISTS) {
        ++present;
      } else if (err) {
        fail(std::string("creating ") + rd_kafka_topic_result_name(res[i]) + ": " + rd_kafka_err2str(err));
      } else {
        ++created;
      }
    }
    rd_kafka_event_destroy(ev);
    rd_kafka_AdminOptions_destroy(o);
    for (auto* nt : topics) rd_kafka_NewTopic_destroy(nt);
    say("  topics: %d created, %d already there (%d of %d)", created, present, created + present, s.topics);
  }
}

// Waits until every partition of the seeded topics has a leader.
void awaitLeaders(rd_kafka_t* rk, const shape& s) {
  auto deadline = Clock::now() + std::chrono::minutes(3);
  for (;;) {
    const rd_kafka_metadata_t* md = nullptr;
    int led = 0;
    if (rd_kafka_metadata(rk, 1, nullptr, &md, 30000) == RD_KAFKA_RESP_ERR_NO_ERROR) {
      for (int t = 0; t < md->topic_cnt; ++t) {
        if (std::strncmp(md->topics[t].topic, "scale-topic-", 12) != 0 || md->topics[t].err) continue;
        for (int p = 0; p < md->topics[t].partition_cnt; ++p) led += md->topics[t].partitions[p].leader >= 0;
      }
      rd_kafka_metadata_destroy(md);
    }
    if (led >= s.topics * s.partitions) return;
    if (Clock::now() > deadline) fail("partitions still without a leader after 3 minutes: " + std::to_string(led));
    say("  leaders: %d of %d partitions", led, s.topics * s.partitions);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

// The end offsets of every seeded partition, by topic number and partition;
// false with the first partition's error when one failed.
bool tryEndOffsets(rd_kafka_t* rk, rd_kafka_queue_t* q, const shape& s, std::map<std::pair<int, int>, int64_t>* out,
                   std::string* why) {
  rd_kafka_topic_partition_list_t* want = rd_kafka_topic_partition_list_new(s.topics * s.partitions);
  for (int t = 0; t < s.topics; ++t) {
    for (int p = 0; p < s.partitions; ++p) {
      rd_kafka_topic_partition_list_add(want, s.topic(t).c_str(), p)->offset = RD_KAFKA_OFFSET_SPEC_LATEST;
    }
  }
  rd_kafka_AdminOptions_t* o = adminOptions(rk, RD_KAFKA_ADMIN_OP_LISTOFFSETS);
  rd_kafka_ListOffsets(rk, want, o, q);
  rd_kafka_event_t* ev = awaitEvent(q, RD_KAFKA_EVENT_LISTOFFSETS_RESULT);
  size_t n;
  const rd_kafka_ListOffsetsResultInfo_t** infos =
      rd_kafka_ListOffsets_result_infos(rd_kafka_event_ListOffsets_result(ev), &n);
  out->clear();
  why->clear();
  for (size_t i = 0; i < n; ++i) {
    const rd_kafka_topic_partition_t* tp = rd_kafka_ListOffsetsResultInfo_topic_partition(infos[i]);
    if (tp->err && why->empty()) *why = std::string(tp->topic) + ": " + rd_kafka_err2str(tp->err);
    (*out)[{std::atoi(tp->topic + 12), tp->partition}] = tp->offset;
  }
  rd_kafka_event_destroy(ev);
  rd_kafka_AdminOptions_destroy(o);
  rd_kafka_topic_partition_list_destroy(want);
  return why->empty();
}

// Right after the topics are made, brokers may not lead what the metadata
// says they lead yet: asks again for up to three minutes, each time with a
// new client, since a client keeps the leaders it learnt and may go on
// asking the wrong broker.
std::map<std::pair<int, int>, int64_t> endOffsets(const std::string& bootstrap, const shape& s) {
  auto deadline = Clock::now() + std::chrono::minutes(3);
  std::map<std::pair<int, int>, int64_t> out;
  for (;;) {
    rd_kafka_t* rk = newClient(bootstrap);
    rd_kafka_queue_t* q = rd_kafka_queue_new(rk);
    std::string why;
    bool ok = tryEndOffsets(rk, q, s, &out, &why);
    rd_kafka_queue_destroy(q);
    rd_kafka_destroy(rk);
    if (ok) return out;
    if (Clock::now() > deadline) fail("end offset of " + why);
    say("  end offsets: not yet (%s)", why.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
}

int deliveryFailures = 0;
void onDelivery(rd_kafka_t*, const rd_kafka_message_t* m, void*) {
  if (m->err && deliveryFailures++ == 0) say("  delivery failed: %s", rd_kafka_err2str(m->err));
}

// Produces up to the planned end of every partition.
void fill(const std::string& bootstrap, const std::map<std::pair<int, int>, int64_t>& ends, const shape& s) {
  int64_t missing = 0;
  for (int t = 0; t < s.topics; ++t) {
    for (int p = 0; p < s.partitions; ++p) {
      int64_t have = ends.at({t, p});
      if (have > s.end(t, p)) {
        fail(s.topic(t) + " partition " + std::to_string(p) + " holds " + std::to_string(have) +
             " records, more than the planned " + std::to_string(s.end(t, p)) +
             "; wipe the cluster (scripts/scale-bench.sh --fresh)");
      }
      missing += s.end(t, p) - have;
    }
  }
  if (missing == 0) {
    say("  records: every partition is at its planned end offset already");
    return;
  }
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char errstr[512];
  rd_kafka_conf_set_log_cb(conf, dropLog);
  rd_kafka_conf_set_dr_msg_cb(conf, onDelivery);
  for (auto [k, v] : std::map<std::string, std::string>{{"bootstrap.servers", bootstrap},
                                                        {"acks", "all"},
                                                        {"enable.idempotence", "true"},
                                                        {"linger.ms", "50"},
                                                        {"message.timeout.ms", "120000"}}) {
    if (rd_kafka_conf_set(conf, k.c_str(), v.c_str(), errstr, sizeof errstr) != RD_KAFKA_CONF_OK) fail(errstr);
  }
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (rk == nullptr) fail(errstr);
  int64_t sent = 0;
  auto began = Clock::now();
  const char value[] = "scale-bench record";
  for (int t = 0; t < s.topics; ++t) {
    std::string topic = s.topic(t);
    for (int p = 0; p < s.partitions; ++p) {
      for (int64_t i = ends.at({t, p}); i < s.end(t, p); ++i) {
        rd_kafka_resp_err_t err;
        while ((err = rd_kafka_producev(rk, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(p),
                                        RD_KAFKA_V_VALUE(const_cast<char*>(value), sizeof value - 1),
                                        RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_END)) ==
               RD_KAFKA_RESP_ERR__QUEUE_FULL) {
          rd_kafka_poll(rk, 100);
        }
        if (err) fail("producing to " + topic + ": " + rd_kafka_err2str(err));
        ++sent;
      }
    }
    rd_kafka_poll(rk, 0);
    if ((t + 1) % 500 == 0)
      say("  records: %lld of %lld queued", static_cast<long long>(sent), static_cast<long long>(missing));
  }
  while (rd_kafka_outq_len(rk) > 0) {
    rd_kafka_flush(rk, 5000);
    say("  records: %d still in flight", rd_kafka_outq_len(rk));
  }
  rd_kafka_destroy(rk);
  if (deliveryFailures > 0) fail(std::to_string(deliveryFailures) + " records were not delivered");
  say("  records: %lld produced (acks=all) in %.1f s", static_cast<long long>(sent), seconds(Clock::now() - began));
}

// Commits every group's planned offsets with AlterConsumerGroupOffsets, a
// few groups at a time (librdkafka takes one group per call); groups whose
// coordinator is not ready yet are tried again.
void commitGroups(rd_kafka_t* rk, rd_kafka_queue_t* q, const shape& s) {
  auto began = Clock::now();
  std::vector<int> todo;
  for (int g = s.groups - 1; g >= 0; --g) todo.push_back(g);
  std::map<std::string, int> attempts;
  int inflight = 0, done = 0;
  const int window = 32;
  while (!todo.empty() || inflight > 0) {
    while (!todo.empty() && inflight < window) {
      int g = todo.back();
      todo.pop_back();
      rd_kafka_topic_partition_list_t* offsets = rd_kafka_topic_partition_list_new(2 * s.partitions);
      for (int t : s.groupTopics(g)) {
        for (int p = 0; p < s.partitions; ++p) {
          rd_kafka_topic_partition_list_add(offsets, s.topic(t).c_str(), p)->offset = s.committed(g, t, p);
        }
      }
      rd_kafka_AlterConsumerGroupOffsets_t* alter = rd_kafka_AlterConsumerGroupOffsets_new(s.group(g).c_str(), offsets);
      rd_kafka_AdminOptions_t* o = adminOptions(rk, RD_KAFKA_ADMIN_OP_ALTERCONSUMERGROUPOFFSETS);
      rd_kafka_AlterConsumerGroupOffsets(rk, &alter, 1, o, q);
      rd_kafka_AdminOptions_destroy(o);
      rd_kafka_AlterConsumerGroupOffsets_destroy(alter);
      rd_kafka_topic_partition_list_destroy(offsets);
      ++inflight;
    }
    rd_kafka_event_t* ev = rd_kafka_queue_poll(q, 120000);
    if (ev == nullptr) fail("no answer to AlterConsumerGroupOffsets within 120 s");
    --inflight;
    if (rd_kafka_event_type(ev) != RD_KAFKA_EVENT_ALTERCONSUMERGROUPOFFSETS_RESULT) fail("unexpected admin event");
    size_t n;
    const rd_kafka_group_result_t** res =
        rd_kafka_AlterConsumerGroupOffsets_result_groups(rd_kafka_event_AlterConsumerGroupOffsets_result(ev), &n);
    std::string problem = rd_kafka_event_error(ev) ? rd_kafka_event_error_string(ev) : "";
    for (size_t i = 0; i < n; ++i) {
      std::string group = rd_kafka_group_result_name(res[i]);
      std::string why = problem;
      if (const rd_kafka_error_t* e = rd_kafka_group_result_error(res[i])) why = rd_kafka_error_string(e);
      const rd_kafka_topic_partition_list_t* parts = rd_kafka_group_result_partitions(res[i]);
      for (int j = 0; parts != nullptr && j < parts->cnt && why.empty(); ++j) {
        if (parts->elems[j].err) why = rd_kafka_err2str(parts->elems[j].err);
      }
      if (why.empty()) {
        if (++done % 100 == 0) say("  groups: %d of %d committed", done, s.groups);
      } else if (++attempts[group] < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        todo.push_back(std::atoi(group.c_str() + 12));
      } else {
        fail("committing for " + group + ": " + why);
      }
    }
    if (n == 0)
      fail("AlterConsumerGroupOffsets: " + (problem.empty() ? std::string("no group in the answer") : problem));
    rd_kafka_event_destroy(ev);
  }
  say("  groups: %d committed in %.1f s", done, seconds(Clock::now() - began));
}

int seed(const shape& s) {
  auto env = readEnv();
  auto began = Clock::now();
  say("seeding %s on %s", s.text().c_str(), env["KAFKA_BOOTSTRAP"].c_str());
  rd_kafka_t* rk = newClient(env["KAFKA_BOOTSTRAP"]);
  rd_kafka_queue_t* q = rd_kafka_queue_new(rk);
  createTopics(rk, q, s);
  awaitLeaders(rk, s);
  fill(env["KAFKA_BOOTSTRAP"], endOffsets(env["KAFKA_BOOTSTRAP"], s), s);
  auto ends = endOffsets(env["KAFKA_BOOTSTRAP"], s);
  for (int t = 0; t < s.topics; ++t) {
    for (int p = 0; p < s.partitions; ++p) {
      if (ends[{t, p}] != s.end(t, p)) {
        fail(s.topic(t) + " partition " + std::to_string(p) + " ends at " + std::to_string(ends[{t, p}]) +
             " instead of " + std::to_string(s.end(t, p)));
      }
    }
  }
  say("  end offsets: all %d partitions as planned", s.topics * s.partitions);
  commitGroups(rk, q, s);
  rd_kafka_queue_destroy(q);
  rd_kafka_destroy(rk);
  say("seeded in %.1f s", seconds(Clock::now() - began));
  return 0;
}

// ---------------------------------------------------------- broker counters

// One reading of a broker's request counters: the time of JmxTool's sample
// (ms since the epoch) and the count of each request type, over its
// versions.
struct sample {
  int64_t ms = 0;
  std::map<std::string, int64_t> count;
};

// JmxTool following kafka.network RequestsPerSec of one broker every 500 ms,
// its csv output ("time,\"ms\"" opens a sample, then one line per meter) in
// a file. Started once the module has sent its first requests: JmxTool
// resolves the meters' names when it starts, and each (request, version)
// meter exists only once a request of it came.
class counterFollower {
 public:
  counterFollower(const std::map<std::string, std::string>& env, int port, const std::string& file) : file_(file) {
    std::string cmd =
        "source '" + env.at("ENV_FILE") + "' && exec \"$KAFKA_CLUSTER_SH\" run-class " +
        "org.apache.kafka.tools.JmxTool --jmx-url service:jmx:rmi:///jndi/rmi://127.0.0.1:" + std::to_string(port) +
        "/jmxrmi --object-name 'kafka.network:type=RequestMetrics,name=RequestsPerSec,*' "
        "--attributes Count --reporting-interval 500 --report-format csv";
    const char* argv[] = {"bash", "-c", cmd.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, "/bin/bash", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) fail("cannot start JmxTool");
  }
  ~counterFollower() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::vector<sample> samples() const {
    std::vector<sample> out;
    std::ifstream in(file_);
    std::regex timeLine("^time,\"([0-9]+)\"$");
    std::regex meterLine(R"re(^kafka\.network:.*request=([A-Za-z]+).*:Count,"([0-9]+)"$)re");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, timeLine)) {
        out.push_back(sample{std::stoll(m[1]), {}});
      } else if (!out.empty() && std::regex_match(line, m, meterLine)) {
        out.back().count[m[1]] += std::stoll(m[2]);
      }
    }
    // The last sample may have been cut off by the stop.
    if (!out.empty()) out.pop_back();
    return out;
  }

  // The first whole sample taken at or after `ms`; null when there is none.
  static const sample* at(const std::vector<sample>& samples, int64_t ms) {
    for (const sample& s : samples) {
      if (s.ms >= ms) return &s;
    }
    return nullptr;
  }

 private:
  std::string file_;
  pid_t pid_ = -1;
};

// One follower per broker.
class counters {
 public:
  counters(const std::map<std::string, std::string>& env, const std::string& dir) {
    auto it = env.find("KAFKA_JMX_PORT_BASE");
    if (it == env.end()) fail("the cluster was started without KAFKA_JMX_PORT_BASE; the brokers have no JMX port");
    for (int n = 1; n <= 3; ++n) {
      followers_.push_back(std::make_unique<counterFollower>(env, std::stoi(it->second) + n,
                                                             dir + "/requests-" + std::to_string(n) + ".csv"));
    }
  }
  // Whether every broker has given a few samples.
  bool ready() const {
    for (const auto& f : followers_) {
      if (f->samples().size() < 2) return false;
    }
    return true;
  }
  void stop() {
    for (auto& f : followers_) f->stop();
  }
  // The requests of each type all brokers received from `from` to `to` (the
  // first samples at or after each); false when a sample is missing. `late`
  // is how long after its moment the latest of those samples was taken.
  bool between(int64_t from, int64_t to, std::map<std::string, int64_t>* out, int64_t* spanMs,
               int64_t* late = nullptr) const {
    out->clear();
    *spanMs = 0;
    if (late) *late = 0;
    for (const auto& f : followers_) {
      std::vector<sample> all = f->samples();
      const sample* a = counterFollower::at(all, from);
      const sample* b = counterFollower::at(all, to);
      if (a == nullptr || b == nullptr) return false;
      if (late) *late = std::max({*late, a->ms - from, b->ms - to});
      for (const auto& [type, n] : b->count) {
        auto old = a->count.find(type);
        (*out)[type] += n - (old == a->count.end() ? 0 : old->second);
      }
      *spanMs = std::max(*spanMs, b->ms - a->ms);
    }
    return true;
  }
  int64_t lastMs() const {
    int64_t last = INT64_MAX;
    for (const auto& f : followers_) {
      auto all = f->samples();
      last = std::min(last, all.empty() ? 0 : all.back().ms);
    }
    return last;
  }
  int64_t firstMs() const {
    int64_t first = 0;
    for (const auto& f : followers_) {
      auto all = f->samples();
      if (!all.empty()) first = std::max(first, all.front().ms);
    }
    return first;
  }

 private:
  std::vector<std::unique_ptr<counterFollower>> followers_;
};

// ----------------------------------------------------------------- measure

struct procTimes {
  double cpu = 0;  // utime + stime, seconds
  double hwmMiB = 0;
};

procTimes readProc(int64_t pid) {
  procTimes out;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::vector<std::string> fields;
    std::string rest = text.substr(close + 2);
    for (size_t pos = 0; pos < rest.size();) {
      size_t space = rest.find(' ', pos);
      if (space == std::string::npos) space = rest.size();
      fields.push_back(rest.substr(pos, space - pos));
      pos = space + 1;
    }
    // Fields 14 and 15 of the whole line; the third and later after ")".
    if (fields.size() > 12) {
      out.cpu = (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) out.hwmMiB = std::atof(line.c_str() + 6) / 1024;
  }
  return out;
}

// How the module's world differs from the planted lags: groups without an
// entity, groups whose "lag" differs, and topic-to-group edges whose "lag"
// differs or is missing.
struct verdict {
  int groupsMissing = 0, groupLags = 0, edgeLags = 0, topics = 0;
  int total() const { return groupsMissing + groupLags + edgeLags; }
};

verdict check(const host::WorldView& view, const shape& s) {
  verdict v;
  std::map<std::string, const model::Entity*> groups, topics;
  for (const model::Entity* e : view.OfKind("kafka/group")) groups[e->Name] = e;
  for (const model::Entity* e : view.OfKind("kafka/topic")) topics[e->Name] = e;
  for (int t = 0; t < s.topics; ++t) v.topics += topics.count(s.topic(t));
  std::map<std::pair<std::string, std::string>, double> edgeLag;  // (topic ref, group ref)
  for (const auto& [key, edge] : view.edges()) {
    if (edge.Rel.str() != "talks_to") continue;
    auto it = edge.Attrs.find("lag");
    edgeLag[{edge.From.str(), edge.To.str()}] = it == edge.Attrs.end() ? NAN : it->second.Num();
  }
  for (int g = 0; g < s.groups; ++g) {
    auto it = groups.find(s.group(g));
    if (it == groups.end()) {
      ++v.groupsMissing;
      continue;
    }
    auto lag = it->second->Attrs.find("lag");
    if (lag == it->second->Attrs.end() || lag->second.Num() != static_cast<double>(s.lag(g))) ++v.groupLags;
    for (int t : s.groupTopics(g)) {
      auto topic = topics.find(s.topic(t));
      double got = NAN;
      if (topic != topics.end()) {
        auto e = edgeLag.find({topic->second->Ref.str(), it->second->Ref.str()});
        if (e != edgeLag.end()) got = e->second;
      }
      if (got != static_cast<double>(s.lag(g, t))) ++v.edgeLags;
    }
  }
  return v;
}

// A health note cut to its first phrases; a slow read leaves one phrase per
// group.
std::string brief(const std::string& note) {
  if (note.empty()) return "(none)";
  if (note.size() <= 200) return note;
  size_t phrases = 1;
  for (size_t at = note.find("; "); at != std::string::npos; at = note.find("; ", at + 2)) ++phrases;
  return note.substr(0, 200) + "... (" + std::to_string(phrases) + " phrases)";
}

struct result {
  std::string module;
  double firstAnswer = NAN, complete = NAN;
  double wallMedianMs = NAN, wallMaxMs = NAN, cpuMs = NAN, hwmMiB = NAN;
  std::map<std::string, double> perRefresh;  // requests by type
  double requests = NAN;
  verdict v;
  std::string firstNote, note;  // the health notes after the snapshot and at the end
  int refreshes = 0;
};

double median(std::vector<double> xs) {
  if (xs.empty()) return NAN;
  std::sort(xs.begin(), xs.end());
  size_t n = xs.size();
  return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

// The brokers' own traffic (replication, the controller quorum) per second
// and request type, taken with no module running.
std::map<std::string, double> background(const std::map<std::string, std::string>& env, const std::string& dir) {
  say("reading the brokers' own request rates for 12 s (no module running)");
  counters c(env, dir);
  auto deadline = Clock::now() + std::chrono::seconds(90);
  while (!c.ready()) {
    if (Clock::now() > deadline) fail("JmxTool gave no samples within 90 s; is JMX on (KAFKA_JMX_PORT_BASE)?");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  int64_t from = wallMs(), to = from + 12000;
  while (c.lastMs() < to) {
    if (wallMs() > to + 60000) fail("JmxTool stopped giving samples");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::map<std::string, int64_t> counts;
  int64_t span;
  bool ok = c.between(from, to, &counts, &span);
  c.stop();
  std::map<std::string, double> rate;
  if (!ok || span <= 0) fail("the baseline counters have no samples");
  for (const auto& [type, n] : counts) {
    if (n > 0) rate[type] = n * 1000.0 / static_cast<double>(span);
  }
  return rate;
}

result measure(const std::map<std::string, std::string>& env, const std::string& dir, const shape& s,
               const std::string& exe, int refreshes, const std::map<std::string, double>& noise,
               bool warmUpOnly = false) {
  result r;
  r.module = exe;
  const double intervalMs = 2000;
  say("module %s: starting", exe.c_str());
  host::StartOptions so;
  so.path = exe;
  std::unique_ptr<host::ModuleProcess> process;
  if (base::Error err = host::ModuleProcess::Start(so, &process)) fail("starting " + exe + ": " + err.Text());
  host::HostConfig config;
  std::string file = "modules:\n  - name: scale\n    kind: kafka\n    options:\n      brokers: [" +
                     env.at("KAFKA_BOOTSTRAP") +
                     "]\n      interval: 2s\n      max_topics: " + std::to_string(s.topics + 100) +
                     "\n      max_groups: " + std::to_string(s.groups + 100) + "\n";
  if (base::Error err = host::ParseHostConfig(file, ".", ".", &config)) fail("config: " + err.Text());

  auto t0 = Clock::now();
  grpc::Status status = host::Configure(*process, config.modules[0]);
  if (!status.ok()) fail("Configure: " + status.error_message());
  host::RunStream stream(*process);
  host::WorldView view;
  host::Received got;
  if (!stream.Next(&got)) fail("the Run stream ended before the snapshot");
  r.firstAnswer = seconds(Clock::now() - t0);
  view.Apply(got.snapshot, got.changes);
  modulev1::HealthResponse h;
  if (process->Health(&h).ok()) r.firstNote = h.disconnected() ? "disconnected: " + h.error() : h.note();
  say("module %s: snapshot after %.2f s (%zu entities, %zu edges; health note: %s)", exe.c_str(), r.firstAnswer,
      view.entities().size(), view.edges().size(), brief(r.firstNote).c_str());
  auto next = [&] {
    if (!stream.Next(&got)) fail("the Run stream ended; stderr: " + process->Stderr());
    view.Apply(got.snapshot, got.changes);
  };
  // Until every planted lag is there, at most two minutes.
  for (verdict v = check(view, s); v.total() > 0 || v.topics < s.topics; v = check(view, s)) {
    if (Clock::now() - t0 > std::chrono::minutes(2)) {
      say("module %s: the world is still not right after 2 minutes (%d groups missing, %d group lags, %d edge lags "
          "wrong)",
          exe.c_str(), v.groupsMissing, v.groupLags, v.edgeLags);
      break;
    }
    next();
  }
  r.complete = seconds(Clock::now() - t0);
  say("module %s: all lags right after %.2f s", exe.c_str(), r.complete);
  auto finish = [&] {
    stream.Cancel();
    while (stream.Next(&got)) {
    }
    stream.Finish();
    host::ExitStatus exit;
    if (base::Error err = process->Shutdown(10 * base::kSecond, &exit))
      say("module %s: %s", exe.c_str(), err.Text().c_str());
    say("module %s: done", exe.c_str());
  };
  if (warmUpOnly) {
    for (int k = 0; k < 5; ++k) next();
    finish();
    return r;
  }
  next();  // one more cycle before the counters start

  counters c(env, dir);
  for (auto begun = Clock::now(); !c.ready(); next()) {
    if (Clock::now() - begun > std::chrono::seconds(90)) fail("JmxTool gave no samples within 90 s");
  }
  next();
  // The window: from the arrival of delta 0 to that of delta N. Cycle k reads
  // the cluster between delta k-1 and delta k, after `interval` of waiting,
  // so a counter sample shortly after each delta's arrival falls into the
  // idle part of the wait.
  std::vector<int64_t> arrivedMs = {wallMs()};
  std::vector<Clock::time_point> arrived = {Clock::now()};
  procTimes before = readProc(process->pid());
  for (int k = 1; k <= refreshes; ++k) {
    next();
    arrived.push_back(Clock::now());
    arrivedMs.push_back(wallMs());
  }
  procTimes after = readProc(process->pid());
  // Let the followers take their sample after the last delta.
  while (c.lastMs() < arrivedMs.back() + 600) {
    if (wallMs() > arrivedMs.back() + 60000) fail("JmxTool stopped giving samples");
    next();
  }
  c.stop();

  std::vector<double> walls;
  for (size_t k = 1; k < arrived.size(); ++k) walls.push_back(seconds(arrived[k] - arrived[k - 1]) * 1000 - intervalMs);
  r.refreshes = refreshes;
  r.wallMedianMs = median(walls);
  r.wallMaxMs = *std::max_element(walls.begin(), walls.end());
  r.cpuMs = (after.cpu - before.cpu) * 1000 / refreshes;
  std::map<std::string, int64_t> counts;
  int64_t span;
  int64_t late;
  if (c.between(arrivedMs.front() + 100, arrivedMs.back() + 100, &counts, &span, &late)) {
    if (late > 1500) {
      say("module %s: a counter sample came %lld ms after its delta; the next cycle may have begun", exe.c_str(),
          static_cast<long long>(late));
    }
    r.requests = 0;
    for (const auto& [type, n] : counts) {
      auto it = noise.find(type);
      double own = static_cast<double>(n) - (it == noise.end() ? 0 : it->second * span / 1000.0);
      double per = own / refreshes;
      // What is left of the brokers' own traffic after the subtraction is
      // noise, not the module's.
      if (per >= (it == noise.end() ? 0.05 : 1.0)) {
        r.perRefresh[type] = per;
        r.requests += per;
      }
    }
  } else {
    say("module %s: the broker counters lack samples for the window", exe.c_str());
  }
  r.v = check(view, s);
  if (process->Health(&h).ok()) r.note = h.disconnected() ? "disconnected: " + h.error() : h.note();
  r.hwmMiB = readProc(process->pid()).hwmMiB;
  finish();
  return r;
}

std::string fixed(double x, int digits) {
  if (std::isnan(x)) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, x);
  return buf;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int measureAll(const shape& s, const std::vector<std::string>& modules, int refreshes) {
  auto env = readEnv();
  std::string dir = env["KAFKA_STATE_DIR"] + "/scale-bench";
  std::filesystem::create_directories(dir);
  // Brokers that just started answer the first rounds of group requests
  // slowly (their JIT is cold): one unmeasured round with the first module,
  // so that it meets the brokers as warm as the others do.
  say("warming the brokers up with %s (not measured)", modules[0].c_str());
  measure(env, dir, s, modules[0], 0, {}, true);
  std::string loadBefore = loadAverage();
  auto noise = background(env, dir);
  std::vector<result> results;
  for (const std::string& m : modules) results.push_back(measure(env, dir, s, m, refreshes, noise));

  char date[64];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("\n%s; Kafka %s, 3 brokers; %s; interval 2 s, %d refreshes per module\n", date,
              env["KAFKA_VERSION"].c_str(), s.text().c_str(), refreshes);
  std::printf("machine: %ld cores, load average %s before, %s after\n\n", sysconf(_SC_NPROCESSORS_ONLN),
              loadBefore.c_str(), loadAverage().c_str());
  std::printf(
      "| module | first answer (s) | all lags right (s) | refresh wall, median (max) (ms) | CPU per refresh (ms) | "
      "peak RSS (MiB) | requests per refresh | lag mismatches |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const result& r : results) {
    std::printf("| %s | %s | %s | %s (%s) | %s | %s | %s | %d |\n", r.module.c_str(), fixed(r.firstAnswer, 2).c_str(),
                fixed(r.complete, 2).c_str(), fixed(r.wallMedianMs, 0).c_str(), fixed(r.wallMaxMs, 0).c_str(),
                fixed(r.cpuMs, 0).c_str(), fixed(r.hwmMiB, 1).c_str(), fixed(r.requests, 1).c_str(), r.v.total());
  }
  std::set<std::string> types;
  for (const result& r : results) {
    for (const auto& [type, n] : r.perRefresh) types.insert(type);
  }
  std::printf("\nrequests per refresh by type (all three brokers):\n\n| request |");
  for (size_t i = 0; i < results.size(); ++i) std::printf(" %s |", results[i].module.c_str());
  std::printf("\n|---|");
  for (size_t i = 0; i < results.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const std::string& type : types) {
    std::printf("| %s |", type.c_str());
    for (const result& r : results) {
      auto it = r.perRefresh.find(type);
      std::printf(" %s |", it == r.perRefresh.end() ? "0" : fixed(it->second, 1).c_str());
    }
    std::printf("\n");
  }
  std::printf("\nbrokers' own requests per second, subtracted:");
  for (const auto& [type, rate] : noise) std::printf(" %s %.1f", type.c_str(), rate);
  std::printf("\n");
  for (const result& r : results) {
    std::printf(
        "%s: %d topics of %d seen; %d groups missing, %d group lags and %d topic lags wrong; "
        "health note after the snapshot: %s; at the end: %s\n",
        r.module.c_str(), r.v.topics, s.topics, r.v.groupsMissing, r.v.groupLags, r.v.edgeLags,
        brief(r.firstNote).c_str(), brief(r.note).c_str());
  }
  return 0;
}

int number(const std::string& flag, const char* v) {
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*v == '\0' || *end != '\0' || n < 1 || n > 1000000) fail(flag + " takes a positive number (got '" + v + "')");
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    fail(
        "usage: teldrix-kafka-scale-bench seed|measure [--topics N] [--partitions N] [--rf N] "
        "[--groups N] [--refreshes N] [--module PATH]...");
  std::string cmd = argv[1];
  shape s;
  int refreshes = 10;
  std::vector<std::string> modules;
  for (int i = 2; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) fail(flag + " needs a value");
    const char* v = argv[++i];
    if (flag == "--topics")
      s.topics = number(flag, v);
    else if (flag == "--partitions")
      s.partitions = number(flag, v);
    else if (flag == "--rf")
      s.rf = number(flag, v);
    else if (flag == "--groups")
      s.groups = number(flag, v);
    else if (flag == "--refreshes")
      refreshes = number(flag, v);
    else if (flag == "--module")
      modules.push_back(v);
    else
      fail("unknown flag " + flag);
  }
  if (s.topics > 9999 || s.groups > 9999) fail("at most 9999 topics and 9999 groups (four-digit names)");
  if (cmd == "seed") return seed(s);
  if (cmd == "measure") {
    if (modules.empty()) fail("measure needs at least one --module PATH");
    return measureAll(s, modules, refreshes);
  }
  fail("unknown command " + cmd);
}
