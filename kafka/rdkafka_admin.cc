#include "kafka/rdkafka_admin.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <librdkafka/rdkafka.h>

#include "kafka/offset_fetches.h"

namespace kafka {

namespace {

using Clock = std::chrono::steady_clock;

// A failed request may leave the client's reason (a refused connection, a
// failed handshake, rejected credentials) only in what it logged, some time
// before: identical connection failures are logged once in a while, not at
// every retry.
constexpr Clock::duration kProblemWindow = std::chrono::seconds(60);

// How much longer than its own timeout an asynchronous request is awaited:
// the client reports the timeout itself, a moment after it passed.
constexpr Clock::duration kAnswerGrace = std::chrono::milliseconds(500);

// The least time a request with a share of the deadline gets.
constexpr std::chrono::milliseconds kLeastShare{250};

// Shares of what is left of a reading's deadline: each offset listing may
// take a third, the group description half of the rest, so that a leader
// or coordinator that died (its requests wait out their time) cannot leave
// the later requests without any.
constexpr double kOffsetsShare = 1.0 / 3;
constexpr double kDescribeShare = 1.0 / 2;

// How often a wait looks at the context.
constexpr Clock::duration kWaitSlice = std::chrono::milliseconds(100);

// The most partitions in one offset listing call. The client merges the
// answers of a call with a search of the whole call per partition, so its
// cost grows with the square of the call's size; small calls keep it linear
// in the partition count, at the price of a request per call.
constexpr size_t kPartitionsPerListing = 250;

// The most offset listing calls in flight to one leader. A broker answers
// the requests of a connection one after the other anyway, and the client
// holds several copies of a call's partitions and answers while it is in
// flight: sending every call at once (84 of them at 10,000 partitions on
// three leaders) took some 15 MiB for the moment of the listing, and set
// the module's peak (61-66 MiB; 57 with four at a time).
constexpr size_t kListingsInFlight = 4;

// The most groups in one description call, for the same reason: the client
// finds each answer's place with a search of the call's groups. Every group
// still costs a request of its own.
constexpr size_t kGroupsPerDescription = 250;

// The most groups in one offset fetch to a known coordinator. The answer's
// size grows with the groups' partitions; the client places each answer in
// the order the groups were asked for, so a large fetch costs no more to
// read than several small ones. A cluster of 1,000 groups takes one fetch
// per coordinator; only the largest take a few.
constexpr size_t kGroupsPerFetch = 1000;

// The share of the time left that a fetch to a known coordinator may take:
// when that coordinator died, its groups are asked for again one by one,
// through a lookup of their coordinator, in the rest.
constexpr double kJointFetchShare = 1.0 / 2;

// The most single-group offset fetches in flight at once to one coordinator:
// a broker answers the requests of a connection one after the other anyway.
// Counted per coordinator, so that one that died holds up only its own
// groups.
constexpr size_t kFetchesInFlight = 64;

// How many times a reading lists the groups while brokers are still loading
// the groups they coordinate, and the pause between two listings.
constexpr int kListingAttempts = 4;
constexpr std::chrono::milliseconds kListingBackoff{250};

// The longest wait for the joint description. It follows a listing that
// every broker has just answered, so the answers come at once; the wait
// cannot be cut short by the context.
constexpr std::chrono::milliseconds kLongestJointDescription{2000};

struct queueDeleter {
  void operator()(rd_kafka_queue_t* q) const { rd_kafka_queue_destroy(q); }
};
struct eventDeleter {
  void operator()(rd_kafka_event_t* e) const { rd_kafka_event_destroy(e); }
};
struct optionsDeleter {
  void operator()(rd_kafka_AdminOptions_t* o) const { rd_kafka_AdminOptions_destroy(o); }
};
struct listDeleter {
  void operator()(rd_kafka_topic_partition_list_t* l) const { rd_kafka_topic_partition_list_destroy(l); }
};
using queuePtr = std::unique_ptr<rd_kafka_queue_t, queueDeleter>;
using eventPtr = std::unique_ptr<rd_kafka_event_t, eventDeleter>;
using optionsPtr = std::unique_ptr<rd_kafka_AdminOptions_t, optionsDeleter>;
using listPtr = std::unique_ptr<rd_kafka_topic_partition_list_t, listDeleter>;

base::Error errorOf(rd_kafka_resp_err_t err) { return base::Error::New(rd_kafka_err2str(err)); }

base::Error errorOf(const rd_kafka_error_t* err) { return base::Error::New(rd_kafka_error_string(err)); }

// Errors after which the group's coordinator must be looked up again. The
// client keeps a coordinator in its cache for as long as it keeps using it,
// so a coordinator that moved while its broker stayed up answers "not
// coordinator" to every later request unless the client is renewed.
bool coordinatorTrouble(rd_kafka_resp_err_t code) {
  return code == RD_KAFKA_RESP_ERR_NOT_COORDINATOR || code == RD_KAFKA_RESP_ERR_COORDINATOR_NOT_AVAILABLE ||
         code == RD_KAFKA_RESP_ERR_COORDINATOR_LOAD_IN_PROGRESS;
}

// A broker that has just become coordinator of some groups answers a listing
// with these until it has read them, mostly within a second.
bool stillLoading(rd_kafka_resp_err_t code) {
  return code == RD_KAFKA_RESP_ERR_COORDINATOR_LOAD_IN_PROGRESS || code == RD_KAFKA_RESP_ERR_COORDINATOR_NOT_AVAILABLE;
}

// The first of a run of failures, and how many more there were.
struct failures {
  std::string first;
  int count = 0;
  void add(std::string text) {
    if (count++ == 0) first = std::move(text);
  }
  base::Error error(const char* more) const {
    if (count == 0) return {};
    if (count == 1) return base::Error::New(first);
    return base::Error::New(first + " (and " + std::to_string(count - 1) + more + ")");
  }
};

// The events of the requests sent on one queue, each marked with its place
// (1 to n) among them: answers come in any order, and one marked twice or
// not at all is passed over.
class answers {
 public:
  answers(rd_kafka_t* rk, size_t n, Clock::time_point until)
      : q_(rd_kafka_queue_new(rk)), until_(until), answered_(n, false) {}

  rd_kafka_queue_t* queue() const { return q_.get(); }
  static void* mark(size_t i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)); }

  // The next answer and its place; the context's error, or a timeout once
  // `until` passed, when none comes.
  base::Error next(const base::Context& ctx, eventPtr* ev, size_t* at);
  bool answered(size_t i) const { return answered_[i]; }

 private:
  queuePtr q_;
  Clock::time_point until_;
  std::vector<bool> answered_;
};

// Requests queued by the broker they go to, sent in the order queued with
// at most `limit` in flight to any one broker: a broker answers the
// requests of a connection one after the other anyway, and one that died
// holds up only its own.
class brokerWindow {
 public:
  explicit brokerWindow(size_t limit) : limit_(limit) {}

  void queue(int32_t broker, size_t place) { waiting_[broker].push_back(place); }

  // Sends with `send(place)` what may go to `broker` now; returns how many.
  template <typename Send>
  size_t send(int32_t broker, Send&& send) {
    std::deque<size_t>& next = waiting_[broker];
    size_t& inFlight = flying_[broker];
    size_t sent = 0;
    for (; !next.empty() && inFlight < limit_; ++inFlight, ++sent) {
      size_t place = next.front();
      next.pop_front();
      send(place);
    }
    return sent;
  }

  // The same for every broker.
  template <typename Send>
  size_t sendAll(Send&& send) {
    size_t sent = 0;
    for (const auto& entry : waiting_) sent += this->send(entry.first, send);
    return sent;
  }

  // One request to `broker` was answered.
  void answered(int32_t broker) { --flying_[broker]; }

 private:
  const size_t limit_;
  std::map<int32_t, std::deque<size_t>> waiting_;
  std::map<int32_t, size_t> flying_;
};

// The time a request sent later gets: what is left until `until`, at least
// 1 ms (it then fails as the earlier ones did) and at most `ms`.
int leftMs(Clock::time_point until, int ms) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 1, ms));
}

// Waits for the next event on `q` until the context ends or `until`.
base::Error await(const base::Context& ctx, rd_kafka_queue_t* q, Clock::time_point until, eventPtr* ev) {
  for (;;) {
    if (base::Error err = ctx.Err()) return err;
    auto now = Clock::now();
    if (now >= until) return errorOf(RD_KAFKA_RESP_ERR__TIMED_OUT);
    auto slice = std::min<Clock::duration>(kWaitSlice, until - now);
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    if (rd_kafka_event_t* e = rd_kafka_queue_poll(q, ms)) {
      ev->reset(e);
      return {};
    }
  }
}

base::Error answers::next(const base::Context& ctx, eventPtr* ev, size_t* at) {
  for (;;) {
    if (base::Error err = await(ctx, q_.get(), until_, ev)) return err;
    auto mark = reinterpret_cast<uintptr_t>(rd_kafka_event_opaque(ev->get()));
    if (mark == 0 || mark > answered_.size() || answered_[mark - 1]) continue;
    *at = mark - 1;
    answered_[*at] = true;
    return {};
  }
}

optionsPtr adminOptions(rd_kafka_t* rk, rd_kafka_admin_op_t op, int ms, void* opaque = nullptr) {
  optionsPtr o(rd_kafka_AdminOptions_new(rk, op));
  char errstr[256];
  rd_kafka_AdminOptions_set_request_timeout(o.get(), ms, errstr, sizeof errstr);
  if (opaque != nullptr) rd_kafka_AdminOptions_set_opaque(o.get(), opaque);
  return o;
}

topicMeta topicOf(const rd_kafka_metadata_topic_t& t) {
  topicMeta tm;
  tm.name = t.topic;
  if (t.err) {
    tm.err = errorOf(t.err);
    return tm;
  }
  tm.partitions.reserve(static_cast<size_t>(t.partition_cnt));
  for (int j = 0; j < t.partition_cnt; ++j) {
    const auto& p = t.partitions[j];
    partitionMeta& pm = tm.partitions.emplace_back();
    pm.id = p.id;
    pm.leader = p.leader;
    pm.replicas.assign(p.replicas, p.replicas + p.replica_cnt);
    pm.isr.assign(p.isrs, p.isrs + p.isr_cnt);
  }
  return tm;
}

// The racks of the cluster's description into `racks`, when it came back.
void readRacks(rd_kafka_event_t* ev, std::map<int32_t, std::string>* racks) {
  if (rd_kafka_event_error(ev)) return;
  const rd_kafka_DescribeCluster_result_t* res = rd_kafka_event_DescribeCluster_result(ev);
  if (res == nullptr) return;
  size_t n = 0;
  const rd_kafka_Node_t** nodes = rd_kafka_DescribeCluster_result_nodes(res, &n);
  for (size_t i = 0; i < n; ++i) {
    const char* rack = rd_kafka_Node_rack(nodes[i]);
    (*racks)[rd_kafka_Node_id(nodes[i])] = rack != nullptr ? rack : "";
  }
}

// One offset listing call: the partitions of one leader, at most
// kPartitionsPerListing, for the earliest or the latest offsets.
struct offsetCall {
  bool start;
  int32_t leader;
  listPtr list;
};

// Both listings' calls, each split per leader: the client would otherwise
// make the answers of every leader wait for the slowest, and drop them all
// when one leader does not answer in time.
std::vector<offsetCall> offsetCalls(const std::vector<ledTopic>& topics) {
  std::vector<offsetCall> calls;
  for (bool start : {true, false}) {
    std::map<int32_t, size_t> open;  // leader -> its call being filled
    for (const ledTopic& topic : topics) {
      for (const ledPartition& p : topic.partitions) {
        auto it = open.find(p.leader);
        if (it == open.end() || calls[it->second].list->cnt >= static_cast<int>(kPartitionsPerListing)) {
          calls.push_back(
              {start, p.leader, listPtr(rd_kafka_topic_partition_list_new(static_cast<int>(kPartitionsPerListing)))});
          it = open.insert_or_assign(p.leader, calls.size() - 1).first;
        }
        // The wanted offset stands in the place of a time stamp.
        rd_kafka_topic_partition_list_add(calls[it->second].list.get(), topic.name.c_str(), p.partition)->offset =
            start ? RD_KAFKA_OFFSET_SPEC_EARLIEST : RD_KAFKA_OFFSET_SPEC_LATEST;
      }
    }
  }
  return calls;
}

// Enters the partitions of one offset listing answer into `listing`.
void enterOffsets(rd_kafka_event_t* ev, offsetListing* listing) {
  const rd_kafka_ListOffsets_result_t* res = rd_kafka_event_ListOffsets_result(ev);
  size_t n = 0;
  const rd_kafka_ListOffsetsResultInfo_t** infos =
      res != nullptr ? rd_kafka_ListOffsets_result_infos(res, &n) : nullptr;
  // The answer holds a call's partitions topic by topic: one lookup per run
  // of a topic.
  std::map<int32_t, listedOffset>* parts = nullptr;
  const char* partsOf = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const rd_kafka_topic_partition_t* e = rd_kafka_ListOffsetsResultInfo_topic_partition(infos[i]);
    listedOffset entry{e->offset, {}};
    if (e->err) {
      entry.err = errorOf(e->err);
    } else if (e->offset < 0) {
      entry.err = base::Error::New("no offset given");
    }
    if (parts == nullptr || std::strcmp(partsOf, e->topic) != 0) {
      parts = &(*listing)[e->topic];
      partsOf = e->topic;
    }
    parts->insert_or_assign(e->partition, std::move(entry));
  }
}

// The descriptions of one DescribeConsumerGroups answer, appended to `out`.
void enterDescriptions(rd_kafka_event_t* ev, std::vector<groupDescription>* out) {
  const rd_kafka_DescribeConsumerGroups_result_t* res = rd_kafka_event_DescribeConsumerGroups_result(ev);
  size_t n = 0;
  const rd_kafka_ConsumerGroupDescription_t** groups =
      res != nullptr ? rd_kafka_DescribeConsumerGroups_result_groups(res, &n) : nullptr;
  for (size_t i = 0; i < n; ++i) {
    const rd_kafka_ConsumerGroupDescription_t* g = groups[i];
    groupDescription& d = out->emplace_back();
    d.id = rd_kafka_ConsumerGroupDescription_group_id(g);
    if (const rd_kafka_error_t* err = rd_kafka_ConsumerGroupDescription_error(g)) {
      d.err = errorOf(err);
      d.coordinatorTrouble = coordinatorTrouble(rd_kafka_error_code(err));
    }
    d.state = rd_kafka_consumer_group_state_name(rd_kafka_ConsumerGroupDescription_state(g));
    if (const rd_kafka_Node_t* node = rd_kafka_ConsumerGroupDescription_coordinator(g)) {
      d.coordinator = rd_kafka_Node_id(node);
    }
    d.members = static_cast<int>(rd_kafka_ConsumerGroupDescription_member_count(g));
  }
}

// The group results of an offset fetch answer that did not fail as a whole.
std::span<const rd_kafka_group_result_t*> groupResults(rd_kafka_event_t* ev) {
  const rd_kafka_ListConsumerGroupOffsets_result_t* res = rd_kafka_event_ListConsumerGroupOffsets_result(ev);
  size_t n = 0;
  const rd_kafka_group_result_t** results =
      res != nullptr ? rd_kafka_ListConsumerGroupOffsets_result_groups(res, &n) : nullptr;
  return {results, n};
}

// Enters one group's result of an offset fetch into `g`.
void enterGroupResult(const rd_kafka_group_result_t* result, groupOffsets* g) {
  if (const rd_kafka_error_t* err = rd_kafka_group_result_error(result)) {
    g->err = errorOf(err);
    g->coordinatorTrouble = coordinatorTrouble(rd_kafka_error_code(err));
    return;
  }
  if (const rd_kafka_topic_partition_list_t* parts = rd_kafka_group_result_partitions(result)) {
    for (int j = 0; j < parts->cnt; ++j) {
      const rd_kafka_topic_partition_t& e = parts->elems[j];
      listedOffset entry{e.offset, {}};
      if (e.err) entry.err = errorOf(e.err);
      g->offsets[e.topic][e.partition] = std::move(entry);
    }
  }
}

// Enters the answer to an offset fetch for the one group `g`.
void enterCommitted(rd_kafka_event_t* ev, groupOffsets* g) {
  if (rd_kafka_resp_err_t code = rd_kafka_event_error(ev)) {
    g->err = base::Error::New(rd_kafka_event_error_string(ev));
    g->coordinatorTrouble = coordinatorTrouble(code);
    return;
  }
  std::span<const rd_kafka_group_result_t*> results = groupResults(ev);
  if (results.empty()) {
    g->err = base::Error::New("no answer for the group");
    return;
  }
  enterGroupResult(results[0], g);
}

class rdkafkaAdmin : public admin {
 public:
  rdkafkaAdmin(std::unique_ptr<client> c, std::chrono::milliseconds timeout, clientFactory renew)
      : c_(std::move(c)), timeout_(timeout), renew_(std::move(renew)) {}

  base::Error metadata(const base::Context& ctx, clusterMeta* out) override;
  void listOffsets(const base::Context& ctx, const std::vector<ledTopic>& topics, offsetListings* out) override;
  base::Error listGroups(const base::Context& ctx, std::map<std::string, groupListing>* out) override;
  base::Error describeGroups(const base::Context& ctx, const std::vector<std::string>& ids,
                             std::vector<groupDescription>* out) override;
  void describeAllGroups(const base::Context& ctx, jointDescription* out) override;
  std::vector<groupOffsets> fetchOffsets(const base::Context& ctx, const std::vector<std::string>& ids,
                                         const std::map<std::string, int32_t>& coordinators) override;
  bool renew() override;

 private:
  // The client of this moment. A renewal on the groups' thread replaces it
  // while the offsets' thread may still be using the old one, which the
  // caller's reference keeps alive until it is done.
  std::shared_ptr<client> current() const {
    std::lock_guard<std::mutex> lock(clientMu_);
    return c_;
  }

  // The time a request may take: the request timeout, cut short by the
  // context's deadline, of which it takes at most `share` (a fraction) so
  // that the requests after it keep time of their own when it waits on a
  // broker that died. Fails when the context has ended.
  base::Error budget(const base::Context& ctx, int* ms, double share = 1) const;

  // One listing into `out`; `loading` tells whether every broker that failed
  // it is still loading its groups (or has no coordinator ready), which
  // passes.
  base::Error listOnce(const base::Context& ctx, std::map<std::string, groupListing>* out, bool* loading);

  mutable std::mutex clientMu_;
  std::shared_ptr<client> c_;  // guarded by clientMu_
  std::chrono::milliseconds timeout_;
  clientFactory renew_;
};

base::Error rdkafkaAdmin::budget(const base::Context& ctx, int* ms, double share) const {
  if (base::Error err = ctx.Err()) return err;
  auto limit = timeout_;
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return base::kDeadlineExceeded;
    auto part = std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(left.count()) * share));
    limit = std::min({limit, left, std::max(part, kLeastShare)});
  }
  *ms = static_cast<int>(limit.count());
  return {};
}

bool rdkafkaAdmin::renew() {
  if (!renew_) return false;
  std::unique_ptr<client> next;
  if (renew_(&next)) return false;
  std::shared_ptr<client> old;
  {
    std::lock_guard<std::mutex> lock(clientMu_);
    old = std::exchange(c_, std::move(next));
  }
  // `old` closes here unless the offsets' thread still holds it.
  return true;
}

base::Error rdkafkaAdmin::metadata(const base::Context& ctx, clusterMeta* out) {
  *out = clusterMeta{};
  int ms = 0;
  if (base::Error err = budget(ctx, &ms)) return err;
  auto started = Clock::now();
  std::shared_ptr<client> c = current();
  rd_kafka_t* rk = c->handle();

  // The racks come only with the cluster's description, asked for beside
  // the metadata so that both travel at once.
  queuePtr described(rd_kafka_queue_new(rk));
  rd_kafka_DescribeCluster(rk, adminOptions(rk, RD_KAFKA_ADMIN_OP_DESCRIBECLUSTER, ms).get(), described.get());

  const rd_kafka_metadata_t* md = nullptr;
  if (rd_kafka_resp_err_t err = rd_kafka_metadata(rk, 1, nullptr, &md, ms)) {
    std::string text = rd_kafka_err2str(err);
    std::string problem = c->problemSince(started - kProblemWindow);
    if (!problem.empty()) text += " (" + problem + ")";
    return base::Error::New(text);
  }
  out->topics.reserve(static_cast<size_t>(md->topic_cnt));
  for (int i = 0; i < md->topic_cnt; ++i) out->topics.push_back(topicOf(md->topics[i]));
  for (int i = 0; i < md->broker_cnt; ++i) {
    const auto& b = md->brokers[i];
    out->brokers.push_back(brokerMeta{b.id, b.host != nullptr ? b.host : "", b.port});
  }
  rd_kafka_metadata_destroy(md);

  eventPtr ev;
  if (!await(ctx, described.get(), started + std::chrono::milliseconds(ms) + kAnswerGrace, &ev)) {
    readRacks(ev.get(), &out->racks);
  }
  // Both come with the metadata answer that was just read.
  out->controller = rd_kafka_controllerid(rk, 0);
  if (char* id = rd_kafka_clusterid(rk, 0)) {
    out->cluster = id;
    rd_kafka_mem_free(rk, id);
  }
  return {};
}

void rdkafkaAdmin::listOffsets(const base::Context& ctx, const std::vector<ledTopic>& topics, offsetListings* out) {
  *out = offsetListings{};
  int ms = 0;
  if (base::Error err = budget(ctx, &ms, kOffsetsShare)) {
    out->startsErr = out->endsErr = err;
    return;
  }
  std::shared_ptr<client> c = current();
  rd_kafka_t* rk = c->handle();
  std::vector<offsetCall> calls = offsetCalls(topics);
  if (calls.empty()) return;

  // Each leader's calls go out kListingsInFlight at a time, the next as one
  // is answered with what is left of the listing's time.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  answers answered(rk, calls.size(), until + kAnswerGrace);
  brokerWindow window(kListingsInFlight);
  for (size_t i = 0; i < calls.size(); ++i) window.queue(calls[i].leader, i);
  auto send = [&](size_t i) {
    optionsPtr o = adminOptions(rk, RD_KAFKA_ADMIN_OP_LISTOFFSETS, leftMs(until, ms), answers::mark(i));
    if (rd_kafka_error_t* err =
            rd_kafka_AdminOptions_set_isolation_level(o.get(), RD_KAFKA_ISOLATION_LEVEL_READ_UNCOMMITTED)) {
      rd_kafka_error_destroy(err);
    }
    rd_kafka_ListOffsets(rk, calls[i].list.get(), o.get(), answered.queue());
  };
  window.sendAll(send);

  // Per listing: the first failure and how many calls failed.
  failures startFailures, endFailures;
  for (size_t pending = calls.size(); pending > 0; --pending) {
    eventPtr ev;
    size_t at = 0;
    if (base::Error err = answered.next(ctx, &ev, &at)) {
      // The calls that were not answered in time, and those never sent.
      for (size_t i = 0; i < calls.size(); ++i) {
        if (!answered.answered(i)) (calls[i].start ? startFailures : endFailures).add(err.Text());
      }
      break;
    }
    bool start = calls[at].start;
    // A failed call may still bring the partitions it could list.
    if (rd_kafka_event_error(ev.get())) {
      (start ? startFailures : endFailures).add(rd_kafka_event_error_string(ev.get()));
    }
    enterOffsets(ev.get(), start ? &out->starts : &out->ends);
    ev.reset();
    window.answered(calls[at].leader);
    window.send(calls[at].leader, send);
  }
  out->startsErr = startFailures.error(" more requests");
  out->endsErr = endFailures.error(" more requests");
}

base::Error rdkafkaAdmin::listGroups(const base::Context& ctx, std::map<std::string, groupListing>* out) {
  int ms = 0;
  if (base::Error err = budget(ctx, &ms)) return err;
  auto giveUp = Clock::now() + std::chrono::milliseconds(ms) / 2;
  for (int attempt = 1;; ++attempt) {
    bool loading = false;
    base::Error err = listOnce(ctx, out, &loading);
    if (!err) return {};
    // A broker still loading the groups it has just taken over is asked
    // again, as Kafka's own client does, while half of the time the listing
    // had is left.
    if (!loading || attempt >= kListingAttempts || Clock::now() + kListingBackoff > giveUp) return err;
    if (ctx.WaitFor(kListingBackoff)) return err;
  }
}

base::Error rdkafkaAdmin::listOnce(const base::Context& ctx, std::map<std::string, groupListing>* out, bool* loading) {
  out->clear();
  int ms = 0;
  if (base::Error err = budget(ctx, &ms)) return err;
  std::shared_ptr<client> c = current();
  rd_kafka_t* rk = c->handle();
  queuePtr q(rd_kafka_queue_new(rk));
  auto until = Clock::now() + std::chrono::milliseconds(ms) + kAnswerGrace;
  rd_kafka_ListConsumerGroups(rk, adminOptions(rk, RD_KAFKA_ADMIN_OP_LISTCONSUMERGROUPS, ms).get(), q.get());
  eventPtr ev;
  if (base::Error err = await(ctx, q.get(), until, &ev)) return err;
  if (rd_kafka_event_error(ev.get())) return base::Error::New(rd_kafka_event_error_string(ev.get()));
  const rd_kafka_ListConsumerGroups_result_t* res = rd_kafka_event_ListConsumerGroups_result(ev.get());
  size_t n = 0;
  const rd_kafka_ConsumerGroupListing_t** valid = rd_kafka_ListConsumerGroups_result_valid(res, &n);
  for (size_t i = 0; i < n; ++i) {
    groupListing& g = (*out)[rd_kafka_ConsumerGroupListing_group_id(valid[i])];
    g.state = rd_kafka_consumer_group_state_name(rd_kafka_ConsumerGroupListing_state(valid[i]));
    // The client lists only groups of the "consumer" protocol type and
    // simple groups, which have none.
    if (!rd_kafka_ConsumerGroupListing_is_simple_consumer_group(valid[i])) g.protocol = "consumer";
    g.classic = rd_kafka_ConsumerGroupListing_type(valid[i]) == RD_KAFKA_CONSUMER_GROUP_TYPE_CLASSIC;
  }
  size_t nerr = 0;
  const rd_kafka_error_t** errs = rd_kafka_ListConsumerGroups_result_errors(res, &nerr);
  if (nerr == 0) return {};
  *loading =
      std::all_of(errs, errs + nerr, [](const rd_kafka_error_t* e) { return stillLoading(rd_kafka_error_code(e)); });
  // The groups of the brokers that did answer are kept.
  failures failed;
  for (size_t i = 0; i < nerr; ++i) failed.add(rd_kafka_error_string(errs[i]));
  return failed.error(" more");
}

base::Error rdkafkaAdmin::describeGroups(const base::Context& ctx, const std::vector<std::string>& ids,
                                         std::vector<groupDescription>* out) {
  out->clear();
  int ms = 0;
  if (base::Error err = budget(ctx, &ms, kDescribeShare)) return err;
  std::shared_ptr<client> c = current();
  rd_kafka_t* rk = c->handle();
  queuePtr q(rd_kafka_queue_new(rk));
  auto until = Clock::now() + std::chrono::milliseconds(ms) + kAnswerGrace;
  size_t calls = 0;
  for (size_t first = 0; first < ids.size(); first += kGroupsPerDescription, ++calls) {
    size_t last = std::min(ids.size(), first + kGroupsPerDescription);
    std::vector<const char*> names;
    names.reserve(last - first);
    for (size_t i = first; i < last; ++i) names.push_back(ids[i].c_str());
    rd_kafka_DescribeConsumerGroups(rk, names.data(), names.size(),
                                    adminOptions(rk, RD_KAFKA_ADMIN_OP_DESCRIBECONSUMERGROUPS, ms).get(), q.get());
  }

  base::Error overall;
  for (size_t pending = calls; pending > 0; --pending) {
    eventPtr ev;
    if (base::Error err = await(ctx, q.get(), until, &ev)) return overall ? overall : err;
    if (rd_kafka_event_error(ev.get()) && !overall) overall = base::Error::New(rd_kafka_event_error_string(ev.get()));
    enterDescriptions(ev.get(), out);
  }
  return overall;
}

void rdkafkaAdmin::describeAllGroups(const base::Context& ctx, jointDescription* out) {
  *out = jointDescription{};
  int ms = 0;
  if (budget(ctx, &ms, kDescribeShare)) return;
  ms = std::min<int>(ms, kLongestJointDescription.count());
  out->asked = true;

  // The client lists the groups of every broker it knows and describes them
  // with one request to each; a group comes back from the broker that
  // listed it, its coordinator. A broker that does not answer in time leaves
  // its groups out ("partial").
  std::shared_ptr<client> c = current();
  const rd_kafka_group_list* list = nullptr;
  rd_kafka_resp_err_t err = rd_kafka_list_groups(c->handle(), nullptr, &list, ms);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) out->err = errorOf(err);
  if ((err == RD_KAFKA_RESP_ERR_NO_ERROR || err == RD_KAFKA_RESP_ERR__PARTIAL) && list != nullptr) {
    for (int i = 0; i < list->group_cnt; ++i) {
      const rd_kafka_group_info& g = list->groups[i];
      if (g.err != RD_KAFKA_RESP_ERR_NO_ERROR || g.group == nullptr) continue;
      groupDescription& d = out->groups.emplace_back();
      d.id = g.group;
      d.state =
          rd_kafka_consumer_group_state_name(rd_kafka_consumer_group_state_code(g.state != nullptr ? g.state : ""));
      d.coordinator = g.broker.id;
      d.members = g.member_cnt;
    }
  }
  if (list != nullptr) rd_kafka_group_list_destroy(list);
}

std::vector<groupOffsets> rdkafkaAdmin::fetchOffsets(const base::Context& ctx, const std::vector<std::string>& ids,
                                                     const std::map<std::string, int32_t>& coordinators) {
  std::vector<groupOffsets> out(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) out[i].id = ids[i];
  if (ids.empty()) return out;
  int ms = 0;
  if (base::Error err = budget(ctx, &ms)) {
    for (groupOffsets& g : out) g.err = err;
    return out;
  }

  // The groups of a known coordinator go to it together, in one request per
  // batch, without a lookup of their coordinator. A group that such a
  // request could not answer (its coordinator moved, died or is too old for
  // requests of several groups) is asked for again on its own, as is every
  // group of unknown coordinator: one request per group, after a lookup,
  // at most kFetchesInFlight at a time per coordinator. Everything goes out
  // on one queue, the batches marked with their places (0 to B-1), the
  // single-group requests with B plus the group's place in `out`.
  std::shared_ptr<client> c = current();
  rd_kafka_t* rk = c->handle();
  auto started = Clock::now();
  auto until = started + std::chrono::milliseconds(ms) + kAnswerGrace;
  offsetFetches plan = planOffsetFetches(ids, coordinators, kGroupsPerFetch);
  const size_t batches = plan.batches.size();
  answers answered(rk, batches + ids.size(), until);
  std::vector<bool> done(ids.size(), false);
  size_t pending = 0;

  int jointMs = std::clamp<int>(static_cast<int>(ms * kJointFetchShare), std::min<int>(ms, kLeastShare.count()), ms);
  for (size_t b = 0; b < batches; ++b) {
    const groupBatch& batch = plan.batches[b];
    std::vector<rd_kafka_ListConsumerGroupOffsets_t*> reqs;
    reqs.reserve(batch.groups.size());
    for (size_t i : batch.groups) reqs.push_back(rd_kafka_ListConsumerGroupOffsets_new(ids[i].c_str(), nullptr));
    optionsPtr o = adminOptions(rk, RD_KAFKA_ADMIN_OP_LISTCONSUMERGROUPOFFSETS, jointMs, answers::mark(b));
    char errstr[256];
    rd_kafka_AdminOptions_set_broker(o.get(), batch.coordinator, errstr, sizeof errstr);
    rd_kafka_ListConsumerGroupOffsets(rk, reqs.data(), reqs.size(), o.get(), answered.queue());
    rd_kafka_ListConsumerGroupOffsets_destroy_array(reqs.data(), reqs.size());
    ++pending;
  }

  std::vector<int32_t> coordinatorOf(ids.size(), -1);
  brokerWindow window(kFetchesInFlight);  // by the coordinator each group was thought to have
  auto send = [&](size_t i) {
    // A later request gets what is left of the first ones' time.
    rd_kafka_ListConsumerGroupOffsets_t* req = rd_kafka_ListConsumerGroupOffsets_new(ids[i].c_str(), nullptr);
    optionsPtr o = adminOptions(rk, RD_KAFKA_ADMIN_OP_LISTCONSUMERGROUPOFFSETS, leftMs(until - kAnswerGrace, ms),
                                answers::mark(batches + i));
    rd_kafka_ListConsumerGroupOffsets(rk, &req, 1, o.get(), answered.queue());
    rd_kafka_ListConsumerGroupOffsets_destroy(req);
  };
  // Queues the groups at `places` for requests of their own, spread by the
  // coordinator each was thought to have, and sends what may go.
  auto alone = [&](const std::vector<size_t>& places, int32_t coordinator) {
    for (size_t i : places) {
      out[i] = groupOffsets();
      out[i].id = ids[i];
      coordinatorOf[i] = coordinator;
      window.queue(coordinator, i);
    }
    pending += window.send(coordinator, send);
  };
  alone(plan.alone, -1);

  while (pending > 0) {
    eventPtr ev;
    size_t at = 0;
    if (base::Error err = answered.next(ctx, &ev, &at)) {
      for (size_t i = 0; i < ids.size(); ++i) {
        if (done[i]) continue;
        out[i] = groupOffsets();
        out[i].id = ids[i];
        out[i].err = err;
      }
      break;
    }
    --pending;
    if (at >= batches) {
      size_t i = at - batches;
      window.answered(coordinatorOf[i]);
      pending += window.send(coordinatorOf[i], send);
      enterCommitted(ev.get(), &out[i]);
      done[i] = true;
      continue;
    }
    // A batch: each group's answer is kept, apart from those its broker
    // could not give, which are asked for again.
    const groupBatch& batch = plan.batches[at];
    std::vector<size_t> again;
    std::span<const rd_kafka_group_result_t*> results;
    if (!rd_kafka_event_error(ev.get())) results = groupResults(ev.get());
    for (size_t k = 0; k < batch.groups.size(); ++k) {
      size_t i = batch.groups[k];
      // The results come in the order asked for.
      if (k >= results.size() || ids[i] != rd_kafka_group_result_name(results[k])) {
        again.push_back(i);
        continue;
      }
      enterGroupResult(results[k], &out[i]);
      if (out[i].coordinatorTrouble) {
        again.push_back(i);
      } else {
        done[i] = true;
      }
    }
    alone(again, batch.coordinator);
  }
  return out;
}

}  // namespace

std::unique_ptr<admin> newAdmin(std::unique_ptr<client> c, std::chrono::milliseconds requestTimeout,
                                clientFactory renew) {
  return std::make_unique<rdkafkaAdmin>(std::move(c), requestTimeout, std::move(renew));
}

}  // namespace kafka
